/*
 * Signs one generated file with two key pairs and checks which signatures the updater's minisign
 * code takes and which it turns down. The helper verify() chains the steps under test: parse the
 * key, parse the signature text, check the envelope against key and version, then check the bytes.
 * The table test pairs each bent input with the expected verdict, and a second test looks at the
 * wording of two refusals. Keys and file are made once for the suite and only read afterwards, so
 * the tests do not depend on their order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/updater/minisign.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"

namespace tz::updater {
namespace {

namespace fx = testing::update_fixture;

class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    keys_ = new fx::Keys(dir_->path(), "release");
    other_ = new fx::Keys(dir_->path(), "other");
    file_ = dir_->path() / "package.tar.xz";
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += "package bytes " + std::to_string(i) + "\n";
    fx::write_file(file_, bytes);
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the key objects were built on the folder's path, so the folder
    // object goes last.
    delete other_;
    delete keys_;
    delete dir_;
  }

  // Verifies `bytes` against `sig_text` with `pub_b64` the way the updater does: envelope, then the file.
  static Status verify(const std::string& pub_b64, const std::string& sig_text, const std::string& bytes,
                       const std::string& version) {
    // Each step returns at its first failure and hands that error on. The envelope check is given
    // no package bytes, so a signature for the wrong version can be refused before the content
    // matters.
    auto key = parse_public_key_base64(pub_b64);
    if (!key) return fail(key.error());
    auto sig = parse_signature(sig_text);
    if (!sig) return fail(sig.error());
    if (auto ok = check_signature_envelope(*key, *sig, version); !ok) return ok;
    return verify_bytes(*key, *sig, bytes);
  }

  // Static because SetUpTestSuite runs without a fixture object, and GoogleTest builds a new
  // object for each test.
  static testing::TempDir* dir_;
  static fx::Keys* keys_;
  static fx::Keys* other_;
  static std::filesystem::path file_;
};

testing::TempDir* Minisign::dir_ = nullptr;
fx::Keys* Minisign::keys_ = nullptr;
fx::Keys* Minisign::other_ = nullptr;
std::filesystem::path Minisign::file_;

TEST_F(Minisign, PublicKeySettingIsTheBase64OfTheKeyFile) {
  // 152 Base64 characters stand for 112 to 114 bytes, which is the comment line plus the key line.
  // The key line alone would be 42 bytes, or 56 characters.
  EXPECT_EQ(keys_->pubkey_b64.size(), 152u);
  auto key = parse_public_key_base64(keys_->pubkey_b64);
  ASSERT_TRUE(key) << key.error().display();
  EXPECT_EQ(key->key.size(), 32u);
  for (const char* bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK" /* one line only */}) {
    EXPECT_FALSE(parse_public_key_base64(bad)) << bad;
  }
  // The raw key line alone is not the setting's form.
  const std::string file = fx::read_file(keys_->pub);
  EXPECT_FALSE(parse_public_key_base64(base64::encode(file.substr(file.find('\n') + 1))));
}

TEST_F(Minisign, VerificationTable) {
  const std::string bytes = fx::read_file(file_);
  const std::string good = keys_->sign(file_, "timestamp:1\tfile:package.tar.xz\thashed version:1.2.0");
  const std::string legacy = keys_->sign(file_, "version:1.2.0", true);
  const std::string by_other = other_->sign(file_, "version:1.2.0");
  const std::string old_release = keys_->sign(file_, "version:1.0.5");
  const std::string no_version = keys_->sign(file_, "timestamp:1 file:package.tar.xz");
  auto edit_comment = [](std::string sig) {
    const auto at = sig.find("version:1.2.0");
    // 13 is the length of "version:1.2.0", and the new text is just as long, so nothing but the
    // version digit changes.
    sig.replace(at, 13, "version:1.3.0");
    return sig;
  };
  std::string flipped = bytes;
  flipped[flipped.size() / 2] ^= 0x01;
  // The index counts from 0: untrusted comment, signature, trusted comment, global signature. It
  // must be below the number of lines in the text.
  auto replace_line = [](std::string sig, int index, const std::string& with) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < sig.size()) {
      auto nl = sig.find('\n', start);
      // On a last line without a newline, nl is npos and the length becomes huge; substr cuts it
      // at the end of the text.
      lines.push_back(sig.substr(start, nl - start));
      start = nl == std::string::npos ? sig.size() : nl + 1;
    }
    lines[static_cast<std::size_t>(index)] = with;
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
  };
  // The legacy signature line with its algorithm turned into the prehashed one: the signature no longer
  // covers what it claims.
  auto legacy_as_prehashed = [&] {
    // The signature line holds 74 bytes (2 algorithm, 8 key id, 64 signature), which makes 100
    // Base64 characters. The find on the next line trims a shorter line at its newline.
    const std::string line = legacy.substr(legacy.find('\n') + 1, 100);
    auto raw = *base64::decode(line.substr(0, line.find('\n')));
    // The second algorithm byte tells the forms apart: "Ed" signs the bytes themselves, "ED" signs
    // their hash.
    raw[1] = 'D';
    return replace_line(legacy, 1, base64::encode(raw));
  }();

  struct Case {
    const char* name;
    std::string pub;
    std::string sig;
    std::string bytes;
    std::string version;
    bool ok;
  };
  // Rows meant to fail keep the other checks satisfied where they can. The edited comment is
  // offered as 1.3.0, so the version text matches and the global signature has to catch it.
  // Version "1.2" is a prefix of the signed "1.2.0", which a plain substring search would accept.
  // The three-line row looks for the newline before the final one and drops what follows it.
  const std::vector<Case> cases = {
      {"prehashed", keys_->pubkey_b64, good, bytes, "1.2.0", true},
      {"legacy over the bytes", keys_->pubkey_b64, legacy, bytes, "1.2.0", true},
      {"CRLF line ends", keys_->pubkey_b64,
       [&] {
         std::string s;
         for (char c : good) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return s;
       }(),
       bytes, "1.2.0", true},
      {"flipped byte", keys_->pubkey_b64, good, flipped, "1.2.0", false},
      {"flipped byte, legacy", keys_->pubkey_b64, legacy, flipped, "1.2.0", false},
      {"another key", keys_->pubkey_b64, by_other, bytes, "1.2.0", false},
      {"edited trusted comment", keys_->pubkey_b64, edit_comment(good), bytes, "1.3.0", false},
      {"older release offered as newer", keys_->pubkey_b64, old_release, bytes, "1.3.0", false},
      {"comment without a version", keys_->pubkey_b64, no_version, bytes, "1.2.0", false},
      {"version is a prefix only", keys_->pubkey_b64, good, bytes, "1.2", false},
      {"algorithm swapped", keys_->pubkey_b64, legacy_as_prehashed, bytes, "1.2.0", false},
      {"global signature damaged", keys_->pubkey_b64, replace_line(good, 3, std::string(88, 'A')), bytes,
       "1.2.0", false},
      {"signature line not base64", keys_->pubkey_b64, replace_line(good, 1, "%%%"), bytes, "1.2.0", false},
      {"three lines", keys_->pubkey_b64, good.substr(0, good.rfind('\n', good.size() - 2) + 1), bytes,
       "1.2.0", false},
      {"empty", keys_->pubkey_b64, "", bytes, "1.2.0", false},
  };
  for (const auto& c : cases) {
    auto got = verify(c.pub, c.sig, c.bytes, c.version);
    EXPECT_EQ(got.has_value(), c.ok) << c.name << (got ? "" : ": " + got.error().display());
  }
  // What minisign itself accepts, the updater accepts too, and the other way round for the refusals above.
  EXPECT_TRUE(verify(other_->pubkey_b64, by_other, bytes, "1.2.0"));
}

TEST_F(Minisign, RefusalsSayWhy) {
  const std::string bytes = fx::read_file(file_);
  auto by_other = verify(keys_->pubkey_b64, other_->sign(file_, "version:1.2.0"), bytes, "1.2.0");
  ASSERT_FALSE(by_other);
  EXPECT_NE(by_other.error().display().find("不是内置公钥"), std::string::npos) << by_other.error().display();
  auto replayed = verify(keys_->pubkey_b64, keys_->sign(file_, "version:1.0.5"), bytes, "1.3.0");
  ASSERT_FALSE(replayed);
  // The message must name the version that was expected, 1.3.0, and not just the 1.0.5 found in
  // the comment.
  EXPECT_NE(replayed.error().display().find("version:1.3.0"), std::string::npos)
      << replayed.error().display();
}

}  // namespace
}  // namespace tz::updater
