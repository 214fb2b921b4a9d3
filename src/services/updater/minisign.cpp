/*
 * Turns the text of minisign key and signature files into structs, then checks a package against
 * them with Ed25519. Parsing proves only layout and lengths: a parsed signature means nothing
 * until check_signature_envelope has tied it to the key and to a version, and verify_bytes or
 * verify_digest has tied it to the package. The envelope check needs no package bytes, so it can
 * run before the package is fetched. Failures come back as error results, and no state is kept
 * between calls.
 */
#include "services/updater/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "shared/base64.hpp"

namespace tz::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

AppError bad(std::string what) {
  return AppError::custom(std::move(what));
}

// The lines of a small text file: LF or CRLF ends, a final line end optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text` and must not outlive it. A final line end adds no empty line, but
  // a blank line does: "a\n\n" gives "a" and "", which is why the parsers drop empty lines at the
  // end.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Reads 8 bytes without a length check; callers test the decoded size first.
KeyId key_id_of(std::string_view bytes) {
  KeyId id{};
  std::memcpy(id.data(), bytes.data(), id.size());
  return id;
}

std::string hex_id(const KeyId& id) {
  // Shown as minisign shows it: the little-endian number in upper-case hex.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The bytes 01 02 03 04 05 06 07 08 come out as "0807060504030201". The index must stay signed,
  // or the countdown would not end below 0.
  for (int i = 7; i >= 0; --i) {
    out.push_back(kDigits[id[i] >> 4]);
    out.push_back(kDigits[id[i] & 0x0f]);
  }
  return out;
}

// Whether the comment holds the word `version:<v>` (words are separated by spaces or tabs).
bool names_version(std::string_view comment, std::string_view version) {
  std::size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < comment.size() && comment[j] != ' ' && comment[j] != '\t') ++j;
    const std::string_view word = comment.substr(i, j - i);
    // The rest of the word must equal the version exactly, so "version:1.2.0" does not satisfy 1.2
    // and "version:1.2.01" does not satisfy 1.2.0.
    if (word.starts_with("version:") && word.substr(8) == version) return true;
    i = j;
  }
  return false;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return fail(bad("更新公钥格式无效：应为两行的 minisign 公钥文件"));
  auto raw = base64::decode(lines[1]);
  // 42 bytes are the 2-byte tag, the 8-byte id and the 32-byte key; the fixed offsets used below
  // rely on this check.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return fail(bad("更新公钥格式无效：不是 Ed25519 的 minisign 公钥"));
  return PublicKey{key_id_of(std::string_view(*raw).substr(2, 8)), raw->substr(10)};
}

// Two layers of base64: the outer one wraps the whole file text, the inner one its second line.
// The result owns its bytes, so the decoded text may go.
Result<PublicKey> parse_public_key_base64(std::string_view base64_text) {
  if (base64_text.empty()) return fail(bad("未配置更新公钥"));
  auto text = base64::decode(base64_text);
  if (!text) return fail(bad("更新公钥格式无效：不是 base64 文本"));
  return parse_public_key(*text);
}

Result<Signature> parse_signature(std::string_view file_text) {
  if (file_text.size() > kMaxSignatureText) return fail(bad("更新签名无效：签名文本过长"));
  auto lines = lines_of(file_text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail(bad("更新签名无效：应为四行的 minisign 签名文件"));
  auto sig = base64::decode(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!sig || sig->size() != 74) return fail(bad("更新签名无效：签名行无法解码"));
  Signature out;
  const std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg == "ED")
    out.prehashed = true;
  else if (alg == "Ed")
    out.prehashed = false;
  else
    return fail(bad("更新签名无效：不支持的签名算法"));
  out.key_id = key_id_of(std::string_view(*sig).substr(2, 8));
  out.signature = sig->substr(10);
  // The prefix includes its space, so the comment starts right after it. It must stay byte for
  // byte as written, since the global signature covers it.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64::decode(lines[3]);
  if (!global || global->size() != 64) return fail(bad("更新签名无效：全局签名行无法解码"));
  out.global_signature = std::move(*global);
  return out;
}

Status check_signature_envelope(const PublicKey& key, const Signature& sig,
                                std::string_view expected_version) {
  // A matching id only tells which key was meant; the proof is the signature check that follows.
  if (sig.key_id != key.key_id)
    return fail(
        bad("更新签名校验失败：签名密钥 " + hex_id(sig.key_id) + " 不是内置公钥 " + hex_id(key.key_id)));
  if (!crypto::ed25519_verify(key.key, sig.signature + sig.trusted_comment, sig.global_signature))
    return fail(bad("更新签名校验失败：可信注释的签名不成立"));
  // The manifest itself is not signed: binding the version into the signed comment keeps an older signed
  // package from being offered as a newer version.
  if (!names_version(sig.trusted_comment, expected_version))
    return fail(bad("更新签名校验失败：签名的可信注释未注明版本 version:" + std::string(expected_version)));
  return {};
}

Status verify_digest(const PublicKey& key, const Signature& sig, const crypto::Digest512& digest) {
  // A legacy signature covers the file's own bytes, which a digest cannot give back.
  if (!sig.prehashed) return fail(bad("更新签名校验失败：旧式签名需要整个文件"));
  const std::string_view message(reinterpret_cast<const char*>(digest.data()), digest.size());
  if (!crypto::ed25519_verify(key.key, message, sig.signature))
    return fail(bad("更新签名校验失败：更新包与签名不符"));
  return {};
}

Status verify_bytes(const PublicKey& key, const Signature& sig, std::string_view bytes) {
  // Hashing here leads to the same check as a digest computed while downloading.
  if (sig.prehashed) {
    crypto::Blake2b512 h;
    h.update(bytes);
    return verify_digest(key, sig, h.finish());
  }
  if (!crypto::ed25519_verify(key.key, bytes, sig.signature))
    return fail(bad("更新签名校验失败：更新包与签名不符"));
  return {};
}

}  // namespace tz::updater
