// AI provider records (table api_provider): reads, writes, the flags that are exclusive within a kind, and
// the choice of the provider of a kind. Keys are sealed before they reach the table; the plain key is never
// stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace tz {

namespace db {
class Connection;
class Database;
}  // namespace db

struct ApiProvider {
  std::int64_t id = 0;
  std::string name;
  std::string endpoint;
  std::string model;
  std::string kind;
  bool enabled = false;
  bool is_default = false;
  bool has_key = false;
  std::string extra;
  std::string created_at;
  std::string updated_at;
};

struct ApiProviderInput {
  std::string name;
  std::string endpoint;
  std::string model;
  std::optional<std::string> kind;
  std::optional<bool> enabled;
  std::optional<bool> is_default;
  std::optional<std::string> api_key;  // create only; update ignores it
  std::optional<std::string> extra;
};

// Refuses a (trimmed) key holding a control character: it would split or cut the header it travels in.
// The key itself never goes into the message.
Status check_provider_key_text(std::string_view trimmed_key);

// "供应商 '{id}' 不存在"
AppError provider_not_found(std::int64_t id);

// Every provider, default ones first, then by id.
Result<std::vector<ApiProvider>> list_provider_rows(db::Database& db);

// The record with that id, or nothing. The connection forms run on a connection the caller holds.
Result<std::optional<ApiProvider>> load_provider_row(db::Connection& conn, std::int64_t id);
Result<std::optional<ApiProvider>> load_provider_row(db::Database& db, std::int64_t id);
Result<ApiProvider> get_provider_or_not_found(db::Connection& conn, std::int64_t id);
Result<ApiProvider> get_provider_or_not_found(db::Database& db, std::int64_t id);

// The provider of a kind: an enabled one first, then the default one, then the lowest id. Nothing only when
// no provider of the kind exists.
Result<std::optional<std::int64_t>> resolve_provider_id_for_kind(db::Connection& conn, std::string_view kind);
Result<std::optional<std::int64_t>> resolve_provider_id_for_kind(db::Database& db, std::string_view kind);

// Refuses a blank name ("供应商名称不能为空") and an endpoint holding a control character.
Status check_provider_input(const ApiProviderInput& input);
// Inserts a provider (input checked as above) with its key already sealed by the caller, none for no key;
// `input.api_key` is not looked at. The first provider of its kind becomes the active one. Answers the new
// id.
Result<std::int64_t> create_provider_row(db::Database& db, const ApiProviderInput& input,
                                         const std::optional<std::string>& sealed_key);
// Rewrites name, endpoint and model; enabled, kind and extra only when given. Answers whether a row changed.
Result<bool> update_provider_row(db::Database& db, std::int64_t id, const ApiProviderInput& input);
// Makes the provider the default (or the active one) of its kind, clearing the flag on the others.
Status set_default_provider_row(db::Database& db, std::int64_t id);
Status activate_provider_row(db::Database& db, std::int64_t id);
// As activate_provider_row, NOT_FOUND for an unknown id.
Status set_active_provider_row(db::Database& db, std::int64_t id);
// Stores a sealed key, or removes the stored one for none. NOT_FOUND for an unknown id.
Status set_provider_key_row(db::Database& db, std::int64_t id, const std::optional<std::string>& sealed_key);
Status delete_provider_row(db::Database& db, std::int64_t id);

}  // namespace tz
