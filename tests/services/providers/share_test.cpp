/*
 * Checks how provider settings become a share string and are read back from it. Envelopes are
 * built as ordered JSON, wrapped into prefix plus base64, and handed to the decode, preview and
 * import calls, so single fields can be damaged on the way. The decode and preview tests need no
 * state; the store tests create, export and import providers in a state fixture and then look at
 * the stored rows. Error texts are compared word for word, so rewording a message means changing
 * the matching row here.
 */
#include "services/providers/share.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/app_state.hpp"
#include "services/providers/crypto.hpp"
#include "services/providers/provider.hpp"
#include "shared/base64.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using nlohmann::ordered_json;
using testing::StateFixture;

// Writes two lowercase digits per byte, high half first: 0xac gives 10 and 12, so "ac". A 32-byte
// key becomes 64 characters.
std::string hex(const std::array<std::uint8_t, 32>& h) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto c : h) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Adds the outer layer only. The dump keeps the order in which the envelope's fields were
// inserted, and no field is checked, so a damaged envelope reaches the reader as it is.
std::string share_of(const ordered_json& envelope) {
  return std::string(kSharePrefix) + base64::encode(envelope.dump());
}

// The content is encoded here and again with the whole envelope in share_of, so it sits under two
// layers of base64. It need not be JSON; the tests also pass broken text through here.
ordered_json plain_envelope(const std::string& content) {
  return {{"format", "tessalycomic-provider"},
          {"version", 1},
          {"enc", "none"},
          {"data", base64::encode(content)}};
}

// A sealed envelope made here, so single fields can be damaged.
ordered_json sealed_envelope(const std::string& content, const std::string& passphrase,
                             const std::string& salt, const std::string& nonce) {
  // The key comes from passphrase and salt together. Salt and nonce travel beside the ciphertext,
  // because the reader needs both, plus the passphrase, to open it.
  KeyCipher c(derive_share_key(passphrase, salt));
  return {{"format", "tessalycomic-provider"},
          {"version", 1},
          {"enc", "pw-aes-gcm"},
          {"salt", base64::encode(salt)},
          {"nonce", base64::encode(nonce)},
          {"data", base64::encode(*c.seal(nonce, content))}};
}

// Folds success into "(ok)", so one table column can hold either an error text or a success. Each
// failure that passes through here must also be of kind InvalidInput.
std::string decode_error(std::string_view share, std::optional<std::string_view> pass = std::nullopt) {
  auto r = decode_provider_share(share, pass);
  if (r) return "(ok)";
  EXPECT_EQ(r.error().kind(), AppError::Kind::InvalidInput);
  return r.error().text();
}

// Complete content with all six fields. Rows that damage the envelope use it, so the content
// cannot be what made them fail.
const char* kContent =
    R"({"name":"N","endpoint":"https://e","model":"m","kind":"chat","extra":"{}","api_key":"k"})";

// Pins the derivation to fixed results. Sealing and opening use the same function, so a changed
// derivation would still pass the round trips while shares made earlier stopped opening.
TEST(ShareKeyTest, DerivationMatchesTheFormat) {
  // Values from an independent SHA-256 chain (first hash plus 200000 rounds).
  EXPECT_EQ(hex(derive_share_key("口令 1", "0123456789abcdef")),
            "acdeb19704b7aa1e008a223c969aa42b38d66b4d9b66b622ef58685275039a6b");
  // A passphrase of one space is hashed like any other; it is neither trimmed nor refused.
  EXPECT_EQ(hex(derive_share_key(" ", "")),
            "7af6c3c8c164405ccbbcc34d4c002908e0decf30ca8ab720411b33dc32438eb4");
}

// Each envelope below starts from a good one and has one field changed, so the expected message
// can be traced to that field.
TEST(ShareDecodeTest, EnvelopeFailures) {
  const std::string nonce(12, 'n');
  ordered_json no_version = plain_envelope(kContent);
  no_version.erase("version");
  ordered_json version2 = plain_envelope(kContent);
  // The version has to be present, but 2 is read without complaint. Leaving the field out fails as
  // an unreadable envelope.
  version2["version"] = 2;
  ordered_json other_format = plain_envelope(kContent);
  other_format["format"] = "other";
  ordered_json other_enc = plain_envelope(kContent);
  other_enc["enc"] = "rot13";
  ordered_json bad_data = plain_envelope(kContent);
  bad_data["data"] = "???";
  ordered_json short_nonce = sealed_envelope(kContent, "pw", "salt", nonce);
  // This is valid base64 of eight bytes instead of twelve: a wrong length gets the same message as
  // a nonce that cannot be decoded.
  short_nonce["nonce"] = base64::encode("12345678");
  ordered_json bad_salt = sealed_envelope(kContent, "pw", "salt", nonce);
  bad_salt["salt"] = "!";
  ordered_json bad_cipher = sealed_envelope(kContent, "pw", "salt", nonce);
  // One base64 character carries six bits, less than a byte, so the ciphertext fails to decode and
  // the message differs from the one for a wrong passphrase.
  bad_cipher["data"] = "a";
  ordered_json no_salt = sealed_envelope(kContent, "pw", "", nonce);
  no_salt.erase("salt");
  // Salts that every round of the derivation would hash again: past 1 KiB the share reads as damaged.
  ordered_json top_salt = sealed_envelope(kContent, "pw", std::string(kMaxShareSalt, 's'), nonce);
  ordered_json long_salt = sealed_envelope(kContent, "pw", "salt", nonce);
  // The salt is swapped after sealing, so opening would fail anyway. The expected message names
  // the salt and not the passphrase, which shows that the length is judged before opening is
  // tried.
  long_salt["salt"] = base64::encode(std::string(kMaxShareSalt + 1, 's'));
  ordered_json huge_salt = long_salt;
  huge_salt["salt"] = base64::encode(std::string(128 * 1024, 's'));
  const std::string good = share_of(plain_envelope(kContent));

  // A pass of nullopt means that no passphrase was given. The expected column holds the error text
  // or "(ok)".
  struct Case {
    std::string share;
    std::optional<std::string> pass;
    std::string expected;
  };
  // "e30" is the base64 of {} without its closing "=", and missing padding counts as a decoding
  // failure. A line break inside the string fails too, while blanks and line breaks around it are
  // accepted. The passphrase "PW" against "pw" shows that letter case matters, and a passphrase
  // given for a plain share is ignored.
  const Case cases[] = {
      {"hello", {}, "不是有效的分享串（既非 TessalyAI漫剧创作 串，也非 ai.profile 互通格式）"},
      {"", {}, "不是有效的分享串（既非 TessalyAI漫剧创作 串，也非 ai.profile 互通格式）"},
      {std::string(kSharePrefix) + "e30", {}, "分享串损坏（base64 解码失败）"},
      {good.substr(0, 40) + "\n" + good.substr(40), {}, "分享串损坏（base64 解码失败）"},
      {std::string(kSharePrefix) + base64::encode("not json"), {}, "分享串损坏（信封解析失败）"},
      {share_of(no_version), {}, "分享串损坏（信封解析失败）"},
      {share_of(other_format), {}, "分享串格式不匹配"},
      {share_of(other_enc), {}, "不支持的分享加密方式: rot13"},
      {share_of(bad_data), {}, "分享串损坏（数据解码失败）"},
      {share_of(plain_envelope(R"({"name":"N"})")), {}, "分享内容解析失败"},
      {share_of(plain_envelope("[1,")), {}, "分享内容解析失败"},
      {share_of(sealed_envelope(kContent, "pw", "salt", nonce)), {}, "该分享串已加密，请输入分享口令"},
      {share_of(sealed_envelope(kContent, "pw", "salt", nonce)), "", "该分享串已加密，请输入分享口令"},
      {share_of(sealed_envelope(kContent, "pw", "salt", nonce)), "PW", "口令错误或分享串已损坏"},
      {share_of(short_nonce), "pw", "分享串损坏（nonce 解码失败）"},
      {share_of(bad_salt), "pw", "分享串损坏（salt 解码失败）"},
      {share_of(bad_cipher), "pw", "分享串损坏（密文解码失败）"},
      {share_of(long_salt), "pw", "分享串损坏（salt 解码失败）"},
      {share_of(huge_salt), "pw", "分享串损坏（salt 解码失败）"},
      {share_of(sealed_envelope(kContent, "pw", "salt", nonce)), std::string(kMaxSharePassphrase + 1, 'p'),
       "分享口令过长（最多 4096 字节）"},
      {share_of(sealed_envelope(kContent, "pw", "salt", nonce)), std::string(1 << 20, 'p'),
       "分享口令过长（最多 4096 字节）"},
      // Readable ones.
      {share_of(version2), {}, "(ok)"},
      {"  \r\n" + good + "\n ", {}, "(ok)"},
      {share_of(no_salt), "pw", "(ok)"},
      {share_of(top_salt), "pw", "(ok)"},
      {share_of(plain_envelope(kContent)), "ignored", "(ok)"},
  };
  for (const auto& k : cases) {
    // The view points into the cases array, which outlives the call. A failure prints only the
    // first 200 bytes, because the share with the huge salt is over 200,000 characters long.
    EXPECT_EQ(decode_error(k.share, k.pass ? std::optional<std::string_view>(*k.pass) : std::nullopt),
              k.expected)
        << k.share.substr(0, 200);
  }
}

// Decoding does not trim or fill in defaults; that happens on import. A missing extra reads as an
// empty string and a missing key as no value, so the two must be tested differently by callers.
TEST(ShareDecodeTest, ContentIsReturnedUnchanged) {
  auto sp = decode_provider_share(
      share_of(plain_envelope(R"({"name":" N ","endpoint":"e","model":"m","kind":" x "})")), std::nullopt);
  ASSERT_TRUE(sp);
  EXPECT_EQ(sp->name, " N ");
  EXPECT_EQ(sp->kind, " x ");
  EXPECT_EQ(sp->extra, "");
  EXPECT_FALSE(sp->api_key);
}

// The second accepted form is bare JSON with no prefix and no base64. Unlike the prefixed form,
// its values come back trimmed and with defaults filled in.
TEST(ShareDecodeTest, AiProfile) {
  struct Case {
    std::string json;
    std::string name, endpoint, model, extra;
    std::optional<std::string> key;
  };
  // The word claude in the provider, the model or the tool hint selects the anthropic protocol, in
  // mixed case too. The default model is filled in only when none is given: the second row keeps
  // its own. "cursor" matches nothing, so model stays empty and extra is {}. Both spellings of the
  // address, key and tool fields are read, and a key of blanks counts as none.
  const Case cases[] = {
      {R"({"kind":"ai.profile","data":{"provider":"Claude-Code","baseURL":" https://a ","apiKey":" k "}})",
       "导入的供应商", "https://a", "claude-opus-4-8", R"({"protocol":"anthropic"})", "k"},
      {R"({"kind":"ai.profile","data":{"name":" X ","provider":"openrouter","model":" Claude-3-haiku "}})",
       "X", "", "Claude-3-haiku", R"({"protocol":"anthropic"})", std::nullopt},
      {R"({"kind":"ai.profile","data":{"provider":"openai","apiKey":"  "}})", "导入的供应商", "", "", "{}",
       std::nullopt},
      {R"({"kind":"ai.profile","data":{"base_url":"u","api_key":"k","hints":{"tool_id":"my-Claude-tool"}}})",
       "导入的供应商", "u", "claude-opus-4-8", R"({"protocol":"anthropic"})", "k"},
      {R"({"kind":"ai.profile","data":{"baseURL":"u","apiKey":"k","hints":{"toolId":"cursor"}}})",
       "导入的供应商", "u", "", "{}", "k"},
      {R"({"kind":"ai.profile"})", "导入的供应商", "", "", "{}", std::nullopt},
  };
  for (const auto& k : cases) {
    // The leading blanks must not stop the text from being recognised as JSON.
    auto sp = decode_provider_share("  " + k.json, std::nullopt);
    ASSERT_TRUE(sp) << k.json << ": " << sp.error().text();
    EXPECT_EQ(sp->name, k.name) << k.json;
    EXPECT_EQ(sp->endpoint, k.endpoint) << k.json;
    EXPECT_EQ(sp->model, k.model) << k.json;
    EXPECT_EQ(sp->extra, k.extra) << k.json;
    EXPECT_EQ(sp->kind, "chat");
    EXPECT_EQ(sp->api_key, k.key) << k.json;
  }

  // A readable object of another kind is named in the message. With no kind at all the same
  // message appears with nothing between the quotes.
  EXPECT_EQ(decode_error(R"({"kind":"other"})"), "不支持的分享类型「other」（仅支持 ai.profile 互通格式）");
  EXPECT_EQ(decode_error(R"({"data":{}})"), "不支持的分享类型「」（仅支持 ai.profile 互通格式）");
  // Only the first of these is broken JSON. The others have a number as kind, an array as data,
  // and both spellings of the address at once, and they all end in the same message.
  for (const char* bad : {R"({"kind":"ai.profile")", R"({"kind":5})", R"({"kind":"ai.profile","data":[1]})",
                          R"({"kind":"ai.profile","data":{"baseURL":"a","base_url":"b"}})"}) {
    EXPECT_EQ(decode_error(bad), "分享串不是有效 JSON（无法识别为 ai.profile）") << bad;
  }
}

// A preview shows what a share holds before it is stored. It takes no passphrase, so a sealed
// share can only answer with the request for one.
TEST(SharePreviewTest, Fields) {
  auto p = preview_provider_share(
      R"({"kind":"ai.profile","data":{"name":"C","provider":"anthropic","apiKey":"k"}})");
  ASSERT_TRUE(p);
  ordered_json j = *p;
  // Comparing the whole dump fixes the names and order of the fields, and shows that the key is
  // reported as hasKey and not by its value.
  EXPECT_EQ(j.dump(), R"({"name":"C","endpoint":"","model":"claude-opus-4-8","kind":"chat","hasKey":true,)"
                      R"("format":"ai.profile","protocol":"anthropic"})");

  // The host is written with a capital letter and still selects the protocol, so the match ignores
  // letter case.
  auto ours = preview_provider_share(share_of(plain_envelope(
      R"({"name":"N","endpoint":"https://api.Anthropic.com","model":"m","kind":"image","extra":"x","api_key":" "})")));
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->format, "tessalycomic");
  EXPECT_EQ(ours->protocol, "anthropic");  // extra unreadable: the endpoint decides
  EXPECT_FALSE(ours->has_key);             // a blank key counts as none
  EXPECT_EQ(ours->kind, "image");

  auto sealed = preview_provider_share(share_of(sealed_envelope(kContent, "pw", "s", std::string(12, 'n'))));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().text(), "该分享串已加密，请输入分享口令");
}

// Googletest builds a new fixture object for each test, so the row counts and the
// first-of-its-kind checks below start from a state without providers.
class ShareStoreTest : public ::testing::Test {
 protected:
  // ASSERT macros need a function returning void, so a failed create is recorded with EXPECT and
  // the test goes on with id 0.
  std::int64_t add(const ApiProviderInput& in) {
    auto id = create_provider(*f.state, in);
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or(0);
  }
  StateFixture f;
};

// Exports one provider and imports it under each form of passphrase. Each import adds a row beside
// the original, so three rounds leave four rows.
TEST_F(ShareStoreTest, ExportImportRoundTrip) {
  const std::int64_t id = add({"名", "https://e/v1", "m1", "image", {}, {}, "  sk-1  ", R"({"a":1})"});
  for (std::optional<std::string> pass :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{" "}}) {
    auto share = export_provider_config(*f.state, id, pass);
    ASSERT_TRUE(share);
    ASSERT_TRUE(share->starts_with(kSharePrefix));
    auto imported = import_provider_config(*f.state, *share, pass);
    ASSERT_TRUE(imported) << imported.error().text();
    EXPECT_NE(imported->id, id);
    EXPECT_EQ(imported->name, "名");
    EXPECT_EQ(imported->endpoint, "https://e/v1");
    EXPECT_EQ(imported->model, "m1");
    EXPECT_EQ(imported->kind, "image");
    EXPECT_EQ(imported->extra, R"({"a":1})");
    EXPECT_FALSE(imported->enabled);  // not the first of its kind
    // The key was entered with blanks around it and comes back trimmed. It is read through a
    // separate call, because the import result is only asked whether there is a key.
    EXPECT_EQ(reveal_provider_key(*f.state, imported->id).value(), "sk-1");
  }

  // A one-space passphrase seals; without it or with an empty one the share does not open.
  auto sealed = export_provider_config(*f.state, id, std::string(" "));
  auto again = export_provider_config(*f.state, id, std::string(" "));
  ASSERT_TRUE(sealed && again);
  // AES-GCM gives the same output for the same key, nonce and content, so two equal exports would
  // mean that salt and nonce had both been reused.
  EXPECT_NE(*sealed, *again);
  for (std::optional<std::string> pass : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    auto r = import_provider_config(*f.state, *sealed, pass);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "该分享串已加密，请输入分享口令");
  }
  // Two blanks are a different passphrase from one, so nothing is trimmed here. A wrong passphrase
  // has its own message, apart from the one for a missing passphrase.
  auto wrong = import_provider_config(*f.state, *sealed, std::string("  "));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "口令错误或分享串已损坏");
  // The failures stored nothing.
  EXPECT_EQ(list_provider_rows(f.state->db)->size(), 4u);
}

// Without a key the exported content has no api_key field at all, rather than an empty or null
// one. Kind and extra were left out on create and are exported as their defaults.
TEST_F(ShareStoreTest, ExportWithoutKey) {
  const std::int64_t id = add({"无钥", "e", "m", {}, {}, {}, {}, {}});
  auto share = export_provider_config(*f.state, id, std::nullopt);
  ASSERT_TRUE(share);
  // Takes the layers off by hand, first the prefix and then the outer base64, so that the written
  // format is checked without the reader's help.
  auto env = ordered_json::parse(*base64::decode(share->substr(kSharePrefix.size())));
  // The data value is copied from the envelope itself, so this line checks only the other fields
  // and their order. A plain envelope carries no salt and no nonce. The data is decoded and
  // checked next.
  EXPECT_EQ(env.dump(), R"({"format":"tessalycomic-provider","version":1,"enc":"none","data":")" +
                            env["data"].get<std::string>() + R"("})");
  EXPECT_EQ(*base64::decode(env["data"].get<std::string>()),
            R"({"name":"无钥","endpoint":"e","model":"m","kind":"chat","extra":"{}"})");
  auto imported = import_provider_config(*f.state, *share, std::nullopt);
  ASSERT_TRUE(imported);
  EXPECT_FALSE(imported->has_key);
  EXPECT_FALSE(preview_provider_share(*share)->has_key);

  auto missing = export_provider_config(*f.state, 999, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "供应商 '999' 不存在");
}

TEST_F(ShareStoreTest, ImportDefaultsAndFirstOfKind) {
  // Blank kind and extra become "chat" and "{}"; a blank name is refused like any other create.
  const std::string share =
      share_of(plain_envelope(R"({"name":"S","endpoint":"e","model":"m","kind":" ","extra":" "})"));
  // The same share may be imported twice. The first row becomes the enabled one of its kind; the
  // second gets its own id and stays disabled.
  auto a = import_provider_config(*f.state, share, std::nullopt);
  auto b = import_provider_config(*f.state, share, std::nullopt);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->kind, "chat");
  EXPECT_EQ(a->extra, "{}");
  EXPECT_TRUE(a->enabled);
  EXPECT_FALSE(b->enabled);
  EXPECT_NE(a->id, b->id);

  // This path refuses a blank name, while import_provider_share puts a default name in its place.
  auto blank = import_provider_config(
      *f.state, share_of(plain_envelope(R"({"name":"  ","endpoint":"e","model":"m","kind":"chat"})")),
      std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "供应商名称不能为空");

  // A key with a line break inside would end up in a request header: refused, nothing stored.
  auto broken = import_provider_config(
      *f.state,
      share_of(plain_envelope(
          R"({"name":"K","endpoint":"e","model":"m","kind":"chat","api_key":"sk-1\r\nX: y"})")),
      std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), AppError::Kind::InvalidInput);
  // The refusal must not quote the key, although the key is what was refused.
  EXPECT_EQ(broken.error().text().find("sk-1"), std::string::npos);
  // The two rows are the good imports at the top; neither refused share added one.
  EXPECT_EQ(list_provider_rows(f.state->db)->size(), 2u);
}

TEST_F(ShareStoreTest, ExportRefusesAPassphraseNoImportCouldTake) {
  const std::int64_t id = add({"名", "https://e/v1", "m1", "chat", {}, {}, "sk-1", "{}"});
  // One byte past the limit: 4097 by the 4096 in the message. Export gives the same text as
  // decoding does, so the limit is met before a share exists that could not be opened.
  auto r = export_provider_config(*f.state, id, std::string(kMaxSharePassphrase + 1, 'p'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::InvalidInput);
  EXPECT_EQ(r.error().text(), "分享口令过长（最多 4096 字节）");
}

// Settings nested deeper than the reader's limit are a damaged share, never a crash; up to the limit they
// are read and written back sorted.
struct DeepExtraCase {
  // Becomes part of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Counts the brackets around the innermost 1. The content object outside is not included.
  std::size_t depth;
  bool object;         // {"a":{"a":...}} rather than [[...]]
  const char* stored;  // the stored settings, or nullptr when refused
};

// Names the case in test listings.
void PrintTo(const DeepExtraCase& c, std::ostream* os) {
  *os << c.name;
}

// Has no state of its own; the test body creates a fresh StateFixture for each case.
class ShareDeepExtra : public ::testing::TestWithParam<DeepExtraCase> {};

// Depth 2 gives [[1]] for arrays and {"a":{"a":1}} for objects. It is built with loops, so a depth
// of 70000 costs no recursion here.
std::string nested(std::size_t depth, bool object) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += object ? "{\"a\":" : "[";
  out += "1";
  for (std::size_t i = 0; i < depth; ++i) out += object ? "}" : "]";
  return out;
}

TEST_P(ShareDeepExtra, ReadWithinTheNestingLimit) {
  const DeepExtraCase& c = GetParam();
  StateFixture f;
  // The nested text goes in as a JSON string, so it does not deepen the content around it. The
  // limit is met only when the settings text itself is parsed.
  ordered_json content = {{"name", "N"},
                          {"endpoint", "https://e"},
                          {"model", "m"},
                          {"kind", "chat"},
                          {"extra", nested(c.depth, c.object)}};
  const std::string share = share_of(plain_envelope(content.dump()));
  auto r = import_provider_share(*f.state, share, "", "", "", "");
  if (!c.stored) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::InvalidInput);
    EXPECT_EQ(r.error().text(), "分享内容解析失败");
    // A refused share must leave no row behind.
    EXPECT_TRUE(list_provider_rows(f.state->db)->empty());
    return;
  }
  ASSERT_TRUE(r) << r.error().text();
  // "(nested)" is a marker in the table meaning that the input comes back unchanged. It saves
  // writing out 127 levels.
  if (std::string(c.stored) == "(nested)") {
    EXPECT_EQ(r->extra, nested(c.depth, c.object));
  } else {
    EXPECT_EQ(r->extra, c.stored);
  }
}

// 127 levels are read and 128 are refused. An array at the limit parses, but settings have to be
// an object, so {} is stored in its place.
const DeepExtraCase kDeepExtraCases[] = {
    {"ArrayAtTheLimit", 127, false, "{}"},     {"ObjectAtTheLimit", 127, true, "(nested)"},
    {"ArrayOneDeeper", 128, false, nullptr},   {"ObjectOneDeeper", 128, true, nullptr},
    {"Array70000Deep", 70000, false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Share, ShareDeepExtra, ::testing::ValuesIn(kDeepExtraCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Non-empty arguments replace the share's name, endpoint and model, after trimming. The protocol
// argument is worked into the settings of chat providers only.
TEST_F(ShareStoreTest, ImportShareWithOverrides) {
  const std::string chat = share_of(plain_envelope(
      R"({"name":" 分享名 ","endpoint":" https://share ","model":"share-model","kind":"chat",)"
      R"("extra":"{\"zeta\":1,\"protocol\":\"anthropic\",\"alpha\":\"a\"}","api_key":"sk-9"})"));
  // Choosing OpenAI removes the protocol entry from the settings instead of writing another value.
  // The remaining keys come back sorted, alpha before zeta.
  auto openai = import_provider_share(*f.state, chat, "", "", "", "OpenAI");
  ASSERT_TRUE(openai) << openai.error().text();
  EXPECT_EQ(openai->name, "分享名");
  EXPECT_EQ(openai->endpoint, "https://share");
  EXPECT_EQ(openai->model, "");  // the share's model is never used
  EXPECT_EQ(openai->extra, R"({"alpha":"a","zeta":1})");
  EXPECT_EQ(reveal_provider_key(*f.state, openai->id).value(), "sk-9");

  // The arguments carry blanks on purpose: all four are trimmed, and anthropic is written into the
  // settings as the protocol.
  auto anthropic = import_provider_share(*f.state, chat, " 我的 ", " https://mine ", " m2 ", " anthropic ");
  ASSERT_TRUE(anthropic);
  EXPECT_EQ(anthropic->name, "我的");
  EXPECT_EQ(anthropic->endpoint, "https://mine");
  EXPECT_EQ(anthropic->model, "m2");
  EXPECT_EQ(anthropic->extra, R"({"alpha":"a","protocol":"anthropic","zeta":1})");

  const std::string odd =
      share_of(plain_envelope(R"({"name":"","endpoint":"","model":"x","kind":"","extra":"nope"})"));
  // Settings that are not JSON at all are replaced by a new object, unlike settings nested too
  // deep, which are refused. The empty name and kind get their defaults.
  auto nameless = import_provider_share(*f.state, odd, "", "", "", "anthropic");
  ASSERT_TRUE(nameless);
  EXPECT_EQ(nameless->name, "导入的供应商");
  EXPECT_EQ(nameless->kind, "chat");
  EXPECT_EQ(nameless->extra, R"({"protocol":"anthropic"})");

  // Other kinds keep their extra as written.
  const std::string image = share_of(
      plain_envelope(R"({"name":"I","endpoint":"e","model":"x","kind":" image ","extra":" {\"b\":2} "})"));
  auto img = import_provider_share(*f.state, image, "", "", "", "anthropic");
  ASSERT_TRUE(img);
  EXPECT_EQ(img->kind, "image");
  EXPECT_EQ(img->extra, R"( {"b":2} )");
  // Three chat rows exist by now, but this is the first of kind image, so it starts enabled.
  EXPECT_TRUE(img->enabled);
}

}  // namespace
}  // namespace tz
