/*
 * Builds the texts and kinds of failed provider calls and cleans them of keys. A status or a
 * transport error is first mapped to a ProviderErrorKind, then make_provider_error puts the label,
 * the status and the detail into one message. The kind stays in the error next to the text, and
 * is_retryable later decides from it alone. Masking is a separate step that callers apply
 * themselves; the constructors do not mask.
 */
#include "services/providers/provider_error.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "shared/utf8.hpp"

namespace tz {

const char* provider_error_label(ProviderErrorKind kind) {
  return provider_error_kind_label(kind);
}

bool is_retryable_kind(ProviderErrorKind kind) {
  return kind == ProviderErrorKind::Network || kind == ProviderErrorKind::Timeout ||
         kind == ProviderErrorKind::RateLimited || kind == ProviderErrorKind::ServerError;
}

bool is_retryable(const AppError& err) {
  return err.is(AppError::Kind::Provider) && is_retryable_kind(err.provider_error_kind());
}

AppError make_provider_error(ProviderErrorKind kind, std::optional<std::uint16_t> status,
                             std::string_view detail) {
  std::string msg = status ? fmt::format("{}（HTTP {}）: {}", provider_error_label(kind), *status, detail)
                           : fmt::format("{}: {}", provider_error_label(kind), detail);
  return AppError::provider(status, kind, std::move(msg));
}

AppError provider_error_from_status(int status, std::string_view text) {
  ProviderErrorKind kind = ProviderErrorKind::ClientError;
  if (status == 429)
    kind = ProviderErrorKind::RateLimited;
  else if (status >= 500 && status <= 599)
    kind = ProviderErrorKind::ServerError;
  return make_provider_error(kind, static_cast<std::uint16_t>(status), truncate_chars(text, 200));
}

AppError provider_error_from_transport(const http::Error& err, std::string_view context) {
  const ProviderErrorKind kind = err.is_timeout() ? ProviderErrorKind::Timeout : ProviderErrorKind::Network;
  const std::string chain = error_chain_text(err);
  std::string detail = chain.empty() ? fmt::format("{}: {}", context, err.text)
                                     : fmt::format("{}: {} —— 底层原因: {}", context, err.text, chain);
  return make_provider_error(kind, std::nullopt, detail);
}

std::string extract_error_message(std::string_view body) {
  // With exceptions switched off, a body that is not JSON, such as an HTML error page, gives a
  // discarded value and falls through to the cut body below.
  auto v = nlohmann::json::parse(body, nullptr, false);
  if (!v.is_discarded() && v.is_object()) {
    auto e = v.find("error");
    if (e != v.end() && e->is_object()) {
      auto m = e->find("message");
      if (m != e->end() && m->is_string()) return m->get<std::string>();
    }
  }
  return truncate_chars(body, 200);
}

std::string truncate_chars(std::string_view text, std::size_t max) {
  // The limit counts characters, not bytes, and the appended mark comes on top of it.
  if (utf8::count(text) <= max) return std::string(text);
  // An answer quoted here may hold broken bytes; the cut keeps whole scalar values and stays valid text.
  std::string out = utf8::to_valid_lossy(utf8::truncate(text, max));
  out += "…";
  return out;
}

namespace {

// Characters keys are written with (and the "*" of the partly hidden keys some providers echo).
bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '*';
}

constexpr std::string_view kMask = "***";
// Shorter keys cannot be told from ordinary words of a message.
constexpr std::size_t kMinMaskedKey = 4;
// "sk-" and at least this many key characters make a key run.
constexpr std::size_t kMinKeyRunTail = 4;

// Collects the result in a second string, so a mask just written is never searched again.
void replace_all(std::string& text, std::string_view what) {
  if (what.empty()) return;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
    out.append(text, from, at - from);
    out.append(kMask);
    from = at + what.size();
  }
  // A match leaves `from` behind its end, hence above 0; a 0 here means nothing was found and the
  // text stays untouched.
  if (from == 0) return;
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

void mask_key_runs(std::string& text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find("sk-"); at != std::string::npos; at = text.find("sk-", at + 1)) {
    // A run must begin a word: in "task-list" the "sk-" follows the key character "a" and is left
    // alone. A hit inside a run that is already masked is passed over too.
    if (at < from || (at > 0 && is_key_char(text[at - 1]))) continue;
    std::size_t end = at + 3;
    while (end < text.size() && is_key_char(text[end])) ++end;
    // "sk-abcd" has a tail of 4 and is masked; "sk-abc" has 3 and stays.
    if (end - (at + 3) < kMinKeyRunTail) continue;
    out.append(text, from, at - from);
    out.append(kMask);
    from = end;
  }
  if (from == 0) return;
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string mask_api_key(std::string_view text, std::string_view key) {
  std::string out(text);
  const std::string_view trimmed = utf8::trim(key);
  if (trimmed.size() >= kMinMaskedKey) {
    // The untrimmed form goes first, so its surrounding blanks vanish with it; once the trimmed
    // key is replaced, the longer form could no longer be found.
    if (key.size() > trimmed.size()) replace_all(out, key);
    replace_all(out, trimmed);
  }
  // Runs whatever `key` is, so "sk-" keys are hidden even when the given key is empty or too short
  // to search for.
  mask_key_runs(out);
  return out;
}

// Rebuilds the error around the masked text; status and kind are carried over, so is_retryable
// answers the same before and after.
AppError mask_api_key(AppError err, std::string_view key) {
  if (err.is(AppError::Kind::Provider))
    return AppError::provider(err.status(), err.provider_error_kind(), mask_api_key(err.text(), key));
  if (err.is(AppError::Kind::Custom)) return AppError::custom(mask_api_key(err.text(), key));
  return err;
}

}  // namespace tz
