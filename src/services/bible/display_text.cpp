/*
 * Turns loosely shaped JSON into plain text for story-bible items. value_to_display_text calls
 * itself for nested arrays and objects and hands floating-point numbers to float_text;
 * collect_display_texts applies it item by item. read_seed_text_list picks the route by shape: a
 * string goes through split_trait_text, an array through collect_display_texts, and other non-null
 * values become at most one text. The functions keep no state and may be called in any order.
 */
#include "services/bible/display_text.hpp"

#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "shared/utf8.hpp"

namespace tz {

namespace {

using Value = nlohmann::ordered_json;

// Shortest round-trip digits laid out as serde's float writer does: plain decimals with ".0" for whole
// numbers up to 16 integer digits, "0.000ddd" down to four leading zeros, otherwise "de±x" without padding.
std::string float_text(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return "";
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int sci_exp = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars takes a leading minus but no plus, so the plus of an exponent such as +03 has to go
  // first.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), sci_exp);

  // For 1500 the scientific text 1.5e+03 gives digits 15 and exponent 3, so length is 2, k is 2
  // and kk is 4, and the first branch writes 1500.0. For 0.25 the digits are 25 and the exponent
  // -1, so kk is 0 and the third branch writes 0.25.
  const int length = static_cast<int>(digits.size());
  const int k = sci_exp - (length - 1);  // value = digits * 10^k
  const int kk = length + k;             // position of the decimal point
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // Reached for 1e16, where kk is 17, and for 1e-6, where kk is -5. The exponent written is kk -
    // 1 because one digit stands before the point.
    out += digits.front();
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

bool is_trait_separator(char32_t c) {
  switch (c) {
    case U'\u3001':  // 、
    case U'\uFF0C':  // ，
    case U',':
    case U'\uFF1B':  // ；
    case U';':
    case U'/':
    case U'|':
      return true;
    default:
      return false;
  }
}

void push_trimmed(std::vector<std::string>& out, std::string_view piece) {
  std::string_view t = utf8::trim(piece);
  if (!t.empty()) out.emplace_back(t);
}

}  // namespace

std::string value_to_display_text(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "";
    case Value::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Value::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case Value::value_t::number_float:
      return float_text(v.get<double>());
    case Value::value_t::string:
      return v.get_ref<const std::string&>();
    case Value::value_t::array: {
      std::string out;
      for (const auto& item : v) {
        std::string t = value_to_display_text(item);
        if (t.empty()) continue;
        if (!out.empty()) out += "、";
        out += t;
      }
      return out;
    }
    case Value::value_t::object: {
      // Byte order of the keys; a key given twice keeps its later value.
      std::map<std::string, const Value*> members;
      // The map holds pointers into v, which outlives it, so no member value is copied. With b = 1
      // and a = null the result is a；b：1.
      for (auto it = v.begin(); it != v.end(); ++it) members[it.key()] = &it.value();
      std::string out;
      for (const auto& [key, value] : members) {
        if (!out.empty()) out += "；";
        out += key;
        std::string t = value_to_display_text(*value);
        if (!t.empty()) {
          out += "：";
          out += t;
        }
      }
      return out;
    }
    case Value::value_t::binary:
      return "";
  }
  return "";
}

std::vector<std::string> collect_display_texts(const Value& items) {
  std::vector<std::string> out;
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    std::string t = value_to_display_text(item);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> split_trait_text(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8::Step st = utf8::decode_step(text, pos);
    if (st.ok && is_trait_separator(st.value)) {
      push_trimmed(out, text.substr(start, pos - start));
      // The next piece starts after the whole separator, which is three bytes long for 、 and one
      // for a plain comma.
      start = pos + st.length;
    }
    pos += st.length;
  }
  push_trimmed(out, text.substr(start));
  return out;
}

std::vector<std::string> read_seed_text_list(const Value& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return split_trait_text(v.get_ref<const std::string&>());
  // Strings inside an array are neither split nor trimmed: an array holding 勇敢、冷静 gives one trait,
  // while the same text as a bare string gives two.
  if (v.is_array()) return collect_display_texts(v);
  std::string t = value_to_display_text(v);
  if (t.empty()) return {};
  return {std::move(t)};
}

}  // namespace tz
