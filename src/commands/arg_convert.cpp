/*
 * Turns one JSON value into a C++ integer, double, boolean, string or list, or into an error text.
 * Kinds are not coerced, except that read_f64 also takes integers. A wrong kind is worded by
 * describe_mismatch, while an integer of the right kind that does not fit gets an "invalid value"
 * text. The list readers apply the single-value readers to each element.
 */
#include "commands/arg_convert.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace tz::cmd::conv {

namespace {
std::string float_text(double d) {
  // Keeps a whole number recognisable as floating point: 3 stored as a double prints as 3.0.
  // Fractions, huge values and non-finite ones take fmt's default form.
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) return fmt::format("{:.1f}", d);
  return fmt::format("{}", d);
}
}  // namespace

// `expected` is inserted as given, so callers supply the article themselves, as in "a string".
std::string describe_mismatch(const Json& v, const std::string& expected) {
  std::string found;
  switch (v.type()) {
    case Json::value_t::null:
      found = "null";
      break;
    case Json::value_t::boolean:
      found = fmt::format("boolean `{}`", v.get<bool>());
      break;
    case Json::value_t::number_integer:
      found = fmt::format("integer `{}`", v.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      found = fmt::format("integer `{}`", v.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      found = fmt::format("floating point `{}`", float_text(v.get<double>()));
      break;
    case Json::value_t::string:
      found = fmt::format("string \"{}\"", v.get_ref<const std::string&>());
      break;
    case Json::value_t::array:
      found = "sequence";
      break;
    case Json::value_t::object:
      found = "map";
      break;
    // Reached by the library's binary and discarded kinds.
    default:
      found = "value";
  }
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::expected<std::int64_t, std::string> read_i64(const Json& v) {
  // is_number_integer is also true for unsigned values, hence the second test. Without it
  // 9223372036854775808 would be converted here and come out negative instead of reaching the
  // range check below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", u));
  }
  return std::unexpected(describe_mismatch(v, "i64"));
}

std::expected<std::uint32_t, std::string> read_u32(const Json& v) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(u);
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", u));
    }
    auto i = v.get<std::int64_t>();
    // Signed storage can hold positive numbers too, so both bounds are checked: 7 passes, -1 and
    // 4294967296 fail. The comparison is done in 64-bit signed arithmetic, so a negative value
    // does not wrap.
    if (i >= 0 && i <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(i);
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", i));
  }
  return std::unexpected(describe_mismatch(v, "u32"));
}

std::expected<double, std::string> read_f64(const Json& v) {
  // Integers are accepted and converted, and those beyond 2^53 may be rounded. The reverse does
  // not hold: read_i64 refuses 1.0.
  if (v.is_number()) return v.get<double>();
  return std::unexpected(describe_mismatch(v, "f64"));
}

std::expected<bool, std::string> read_bool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::unexpected(describe_mismatch(v, "a boolean"));
}

std::expected<std::string, std::string> read_string(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::unexpected(describe_mismatch(v, "a string"));
}

std::expected<std::vector<std::string>, std::string> read_string_list(const Json& v) {
  if (!v.is_array()) return std::unexpected(describe_mismatch(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto s = read_string(item);
    // The first bad element discards the whole list, and the message describes that element
    // without its position: ["a", 5] yields "invalid type: integer `5`, expected a string". An
    // empty array gives an empty list.
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

std::expected<std::vector<std::int64_t>, std::string> read_i64_list(const Json& v) {
  if (!v.is_array()) return std::unexpected(describe_mismatch(v, "a sequence"));
  std::vector<std::int64_t> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto i = read_i64(item);
    // Range errors pass through as well, so one oversized integer fails the list.
    if (!i) return std::unexpected(i.error());
    out.push_back(*i);
  }
  return out;
}

}  // namespace tz::cmd::conv
