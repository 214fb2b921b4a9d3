// Conversions of one command argument to its kind, with the JSON reader's wording for mismatches.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tz::cmd::conv {

using Json = nlohmann::ordered_json;

std::string describe_mismatch(const Json& v, const std::string& expected);
std::expected<std::int64_t, std::string> read_i64(const Json& v);
std::expected<std::uint32_t, std::string> read_u32(const Json& v);
std::expected<double, std::string> read_f64(const Json& v);
std::expected<bool, std::string> read_bool(const Json& v);
std::expected<std::string, std::string> read_string(const Json& v);
std::expected<std::vector<std::string>, std::string> read_string_list(const Json& v);
std::expected<std::vector<std::int64_t>, std::string> read_i64_list(const Json& v);

}  // namespace tz::cmd::conv
