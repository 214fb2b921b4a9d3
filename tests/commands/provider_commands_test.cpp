/*
 * Runs the commands that create, list, change, delete, share and import providers, and compares
 * the JSON or error text they return with what is stored afterwards. The first fixture holds the
 * application state and small helpers: one creates a row and gives its id, others read rows back
 * or turn a refusal into one line of text. A second fixture builds on it for the relay command,
 * which maintains one provider per kind in a single save. Tests act through commands, except that
 * the choice of provider for a kind is asked of its function directly and damaged keys are written
 * with SQL. Most tests build on earlier calls in their own body, so the order of calls matters.
 */
#include <gtest/gtest.h>

#include "database/provider_store.hpp"
#include "services/app_state.hpp"
#include "services/providers/provider.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using nlohmann::ordered_json;
using testing::StateFixture;

// The test framework builds a new object for each test, so no rows carry over from one test to the
// next.
class ProviderCommandsTest : public ::testing::Test {
 protected:
  std::int64_t create(ordered_json input) {
    auto r = f.call("create_provider", {{"input", std::move(input)}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    // A failed create is recorded and gives 0, so the test runs on and its later checks fail too.
    return r.ok ? r.value.get<std::int64_t>() : 0;
  }
  ordered_json get(std::int64_t id) { return f.call("get_provider", {{"id", id}}).value; }
  ordered_json list() { return f.call("list_providers").value; }
  // A call that unexpectedly succeeds is recorded as a failure here. Refusals with a code become
  // "CODE message"; anything else is dumped as JSON, so a bare string comes back with its quotes.
  std::string error_of(const std::string& name, const ordered_json& args) {
    auto r = f.call(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args.dump();
    return r.value.is_object()
               ? r.value["code"].get<std::string>() + " " + r.value["message"].get<std::string>()
               : r.value.dump();
  }
  // An empty optional means that no provider of this kind can be chosen, which is a normal answer
  // and not an error.
  std::optional<std::int64_t> chosen(const char* kind) {
    return *resolve_provider_id_for_kind(f.state->db, kind);
  }

  StateFixture f;
};

TEST_F(ProviderCommandsTest, CreateListRevealAndFirstOfKind) {
  EXPECT_EQ(list(), ordered_json::array());
  // The three rows differ in what they leave out: only the first has a key, and only the third
  // names a kind, so the first two become chat providers.
  const auto a = create({{"name", "A"}, {"endpoint", "https://a"}, {"model", "ma"}, {"api_key", "  sk-1  "}});
  const auto b = create({{"name", "B"}, {"endpoint", "https://b"}, {"model", "mb"}});
  const auto img = create({{"name", "I"}, {"endpoint", "https://i"}, {"model", "mi"}, {"kind", "image"}});
  EXPECT_EQ(a, 7);  // the seeded rows the migrations removed keep their ids
  EXPECT_EQ(b, a + 1);

  auto rows = list();
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> keys;
  // The JSON type keeps its keys in order, so this checks the order of the fields as well as their
  // names. The list says whether there is a key but does not contain it.
  for (auto& [k, v] : rows[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "endpoint", "model", "kind", "enabled",
                                            "is_default", "has_key", "extra", "created_at", "updated_at"}));
  EXPECT_EQ(rows[0]["id"], a);
  EXPECT_EQ(rows[0]["kind"], "chat");
  EXPECT_EQ(rows[0]["has_key"], true);
  EXPECT_EQ(rows[0]["enabled"], true);
  EXPECT_EQ(rows[0]["extra"], "{}");
  EXPECT_EQ(rows[1]["has_key"], false);
  // The first chat provider was enabled on creation; a later one of the same kind starts disabled,
  // so adding it does not change which provider is in use.
  EXPECT_EQ(rows[1]["enabled"], false);
  EXPECT_EQ(rows[2]["enabled"], true);  // first of its own kind

  EXPECT_EQ(f.call("reveal_provider_key", {{"id", a}}).value, "sk-1");
  EXPECT_EQ(f.call("reveal_provider_key", {{"id", b}}).value, "");
  // An unknown id reads as an empty key, the same as a provider without one, while get_provider
  // refuses it with NOT_FOUND.
  EXPECT_EQ(f.call("reveal_provider_key", {{"id", 999}}).value, "");
  EXPECT_EQ(chosen("chat"), a);
  EXPECT_EQ(chosen("image"), img);
  EXPECT_EQ(chosen("video"), std::nullopt);
  EXPECT_EQ(get(b)["name"], "B");
  EXPECT_EQ(error_of("get_provider", {{"id", 999}}), "NOT_FOUND 未找到: 供应商 '999' 不存在");
}

TEST_F(ProviderCommandsTest, InputIsCheckedBeforeAnyWork) {
  // Input of the wrong shape is answered with a plain string instead of an object with code and
  // message, so the value is compared directly.
  EXPECT_EQ(f.call("create_provider", {{"input", {{"name", "A"}, {"endpoint", "e"}}}}).value,
            "invalid args `input` for command `create_provider`: missing field `model`");
  // The number 1 is not taken for true.
  EXPECT_EQ(
      f.call("create_provider",
             {{"input", {{"name", "A"}, {"endpoint", "e"}, {"model", "m"}, {"enabled", 1}}}})
          .value,
      "invalid args `input` for command `create_provider`: invalid type: integer `1`, expected a boolean");
  // The name consists of an ordinary space and an ideographic one, U+3000. Both count as white
  // space, so the name is blank.
  EXPECT_EQ(
      error_of("create_provider", {{"input", {{"name", " \u3000"}, {"endpoint", "e"}, {"model", "m"}}}}),
      "INVALID_INPUT 参数无效: 供应商名称不能为空");
  // The array form and unknown keys are read too.
  EXPECT_TRUE(
      f.call("create_provider", {{"input", {"N", "e", "m", nullptr, nullptr, nullptr, nullptr, nullptr}}})
          .ok);
  EXPECT_TRUE(
      f.call("create_provider", {{"input", {{"name", "N"}, {"endpoint", "e"}, {"model", "m"}, {"x", 1}}}})
          .ok);
  // Of the five calls, only the last two stored a row.
  EXPECT_EQ(list().size(), 2u);
}

TEST_F(ProviderCommandsTest, ControlCharactersInKeysAndEndpointsAreRefused) {
  // This row has a good key and endpoint, so the refused changes below have something they could
  // have damaged.
  const auto id = create({{"name", "A"}, {"endpoint", "https://a"}, {"model", "m"}, {"api_key", "sk-ok"}});
  const std::string key_text = "INVALID_INPUT 参数无效: API Key 含有控制字符（如换行），请检查后重新填写";
  const std::string endpoint_text =
      "INVALID_INPUT 参数无效: 端点地址含有控制字符（如换行），请检查后重新填写";
  EXPECT_EQ(
      error_of("create_provider",
               {{"input", {{"name", "B"}, {"endpoint", "e"}, {"model", "m"}, {"api_key", "sk-se\ncret"}}}}),
      key_text);
  EXPECT_EQ(error_of("create_provider",
                     {{"input", {{"name", "B"}, {"endpoint", "https://b\r\nX: y"}, {"model", "m"}}}}),
            endpoint_text);
  // The explicit length keeps the zero byte and the "x" after it. Built from the literal alone,
  // the string would stop at "sk" and be an acceptable key.
  EXPECT_EQ(error_of("set_provider_key", {{"id", id}, {"key", std::string("sk\0x", 4)}}), key_text);
  EXPECT_EQ(error_of("update_provider",
                     {{"id", id}, {"input", {{"name", "A"}, {"endpoint", "https://a\n"}, {"model", "m"}}}}),
            endpoint_text);
  // Surrounding white space of a key is trimmed, not refused; nothing else changed.
  EXPECT_TRUE(f.call("set_provider_key", {{"id", id}, {"key", "\r\n sk-new \t"}}).ok);
  EXPECT_EQ(f.call("reveal_provider_key", {{"id", id}}).value, "sk-new");
  // Neither refused create left a row behind.
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(get(id)["endpoint"], "https://a");
}

TEST_F(ProviderCommandsTest, DefaultAndActiveFlagsAreExclusivePerKind) {
  // As the first chat provider this one is also enabled, while the second chat provider below
  // starts disabled. The image provider in between shows that flags are exclusive only within a
  // kind.
  const auto a = create({{"name", "A"}, {"endpoint", "e"}, {"model", "m"}, {"is_default", true}});
  const auto img =
      create({{"name", "I"}, {"endpoint", "e"}, {"model", "m"}, {"kind", "image"}, {"is_default", true}});
  const auto b = create({{"name", "B"}, {"endpoint", "e"}, {"model", "m"}, {"is_default", true}});
  EXPECT_FALSE(get(a)["is_default"]);
  EXPECT_TRUE(get(b)["is_default"]);
  EXPECT_TRUE(get(img)["is_default"]);
  // Defaults first, then by id.
  auto rows = list();
  // The image row has a lower id than B, and A has the lowest of all but lost its default flag to
  // B. The two defaults therefore come first and A last.
  EXPECT_EQ(rows[0]["id"], img);
  EXPECT_EQ(rows[1]["id"], b);
  EXPECT_EQ(rows[2]["id"], a);

  // Enabling the second by update keeps both enabled; the choice then takes the default one.
  EXPECT_EQ(
      f.call("update_provider",
             {{"id", b}, {"input", {{"name", "B"}, {"endpoint", "e"}, {"model", "m"}, {"enabled", true}}}})
          .value,
      nullptr);
  EXPECT_TRUE(get(a)["enabled"]);
  EXPECT_TRUE(get(b)["enabled"]);
  EXPECT_EQ(chosen("chat"), b);
  // With both chat providers enabled, the default flag decides, so moving it from B to A moves the
  // choice as well.
  EXPECT_TRUE(f.call("set_default_provider", {{"id", a}}).ok);
  EXPECT_EQ(chosen("chat"), a);
  EXPECT_TRUE(get(img)["is_default"]);

  EXPECT_TRUE(f.call("set_active_provider", {{"id", b}}).ok);
  EXPECT_FALSE(get(a)["enabled"]);
  // A is still the default, but B is now the only enabled chat provider: being enabled counts
  // before being the default.
  EXPECT_EQ(chosen("chat"), b);
  EXPECT_TRUE(get(img)["enabled"]);

  // Deleting the active one leaves no enabled provider: the default is chosen.
  EXPECT_EQ(f.call("delete_provider", {{"id", b}}).value, nullptr);
  EXPECT_EQ(chosen("chat"), a);
  // Deleting the active provider does not enable another one; A is chosen while still disabled.
  EXPECT_FALSE(get(a)["enabled"]);

  // B is gone by now, so all three commands must refuse its id. Deleting twice is an error, not a
  // silent success.
  for (const char* name : {"set_default_provider", "set_active_provider", "delete_provider"}) {
    EXPECT_EQ(error_of(name, {{"id", b}}), "NOT_FOUND 未找到: 供应商 '" + std::to_string(b) + "' 不存在")
        << name;
  }
}

TEST_F(ProviderCommandsTest, UpdateRewritesOnlyWhatIsGiven) {
  // Every optional field the update leaves out gets a value that differs from the default, so a
  // reset would show.
  const auto id = create({{"name", "A"},
                          {"endpoint", "e"},
                          {"model", "m"},
                          {"kind", "video"},
                          {"extra", R"({"video_api":"x"})"},
                          {"api_key", "sk-keep"}});
  ASSERT_TRUE(
      f.call("update_provider",
             {{"id", id},
              {"input", {{"name", " A2 "}, {"endpoint", " e2"}, {"model", ""}, {"api_key", "sk-other"}}}})
          .ok);
  // Name, endpoint and model are required and overwrite what was stored, even with blanks or an
  // empty model. Kind, enabled and extra were not given and stay.
  auto p = get(id);
  EXPECT_EQ(p["name"], " A2 ");  // stored as given
  EXPECT_EQ(p["endpoint"], " e2");
  EXPECT_EQ(p["model"], "");
  EXPECT_EQ(p["kind"], "video");
  EXPECT_EQ(p["enabled"], true);
  EXPECT_EQ(p["extra"], R"({"video_api":"x"})");
  // The update carried "sk-other", yet the old key remains: a key is changed through
  // set_provider_key, not by an update.
  EXPECT_EQ(f.call("reveal_provider_key", {{"id", id}}).value, "sk-keep");

  EXPECT_EQ(error_of("update_provider",
                     {{"id", id}, {"input", {{"name", "  "}, {"endpoint", "e"}, {"model", "m"}}}}),
            "INVALID_INPUT 参数无效: 供应商名称不能为空");
  EXPECT_EQ(error_of("update_provider",
                     {{"id", 999}, {"input", {{"name", "x"}, {"endpoint", "e"}, {"model", "m"}}}}),
            "NOT_FOUND 未找到: 供应商 '999' 不存在");

  // A blank key removes the stored one; an unknown id is NOT_FOUND.
  EXPECT_TRUE(f.call("set_provider_key", {{"id", id}, {"key", "   "}}).ok);
  EXPECT_FALSE(get(id)["has_key"]);
  EXPECT_EQ(error_of("set_provider_key", {{"id", 999}, {"key", "k"}}),
            "NOT_FOUND 未找到: 供应商 '999' 不存在");
}

TEST_F(ProviderCommandsTest, DamagedStoredKeys) {
  const auto id = create({{"name", "A"}, {"endpoint", "e"}, {"model", "m"}});
  // The column is written directly, since the commands offer no way to store a broken value. The
  // placeholders are numbered, so the id binds to ?1 and the text to ?2 although ?2 comes first in
  // the statement.
  auto store = [&](const char* sealed) {
    ASSERT_TRUE(f.state->db.with([&](db::Connection& c) {
      return c.run("UPDATE api_provider SET api_key_enc = ?2 WHERE id = ?1", id, sealed);
    }));
  };
  // Valid base64, but it decodes to just three bytes, so it fails the length check before any
  // decryption.
  store("AAAA");
  EXPECT_EQ(error_of("reveal_provider_key", {{"id", id}}), "INTERNAL 密文长度异常");
  // The flag tells only that something is stored, not that it can be decrypted.
  EXPECT_TRUE(get(id)["has_key"]);
  // The space makes this invalid base64, so decoding itself fails.
  store("AAAA AAA");
  EXPECT_TRUE(error_of("reveal_provider_key", {{"id", id}}).starts_with("INTERNAL base64 解码失败: "));
  // This one decodes and is long enough, so the failure comes from the decryption. Exporting needs
  // the key as well and reports the same error.
  store("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  EXPECT_TRUE(error_of("reveal_provider_key", {{"id", id}}).starts_with("INTERNAL 解密失败: "));
  EXPECT_TRUE(error_of("export_provider_config", {{"id", id}}).starts_with("INTERNAL 解密失败: "));
  // A new key repairs the provider.
  EXPECT_TRUE(f.call("set_provider_key", {{"id", id}, {"key", "sk-2"}}).ok);
  EXPECT_EQ(f.call("reveal_provider_key", {{"id", id}}).value, "sk-2");
}

TEST_F(ProviderCommandsTest, ShareCommands) {
  const auto id =
      create({{"name", "A"}, {"endpoint", "https://api.anthropic.com"}, {"model", "m"}, {"api_key", "sk-1"}});
  auto share = f.call("export_provider_config", {{"id", id}, {"passphrase", nullptr}});
  ASSERT_TRUE(share.ok);
  auto preview = f.call("preview_provider_share", {{"share", share.value}});
  ASSERT_TRUE(preview.ok);
  // The preview shows that a key is present without giving it. The provider was created without
  // extra settings, so "anthropic" here goes with its endpoint.
  EXPECT_EQ(preview.value.dump(),
            R"({"name":"A","endpoint":"https://api.anthropic.com","model":"m","kind":"chat","hasKey":true,)"
            R"("format":"tessalycomic","protocol":"anthropic"})");
  // The passphrase may be left out for a share made without one. The copy arrives disabled because
  // the original is already the first chat provider.
  auto imported = f.call("import_provider_config", {{"share", share.value}});
  ASSERT_TRUE(imported.ok);
  EXPECT_EQ(imported.value["name"], "A");
  EXPECT_EQ(imported.value["has_key"], true);
  EXPECT_EQ(imported.value["enabled"], false);

  auto sealed = f.call("export_provider_config", {{"id", id}, {"passphrase", "pw"}});
  // A wrong passphrase and a damaged share give the same text, as the message itself says.
  EXPECT_EQ(error_of("import_provider_config", {{"share", sealed.value}, {"passphrase", "nope"}}),
            "INVALID_INPUT 参数无效: 口令错误或分享串已损坏");
  EXPECT_EQ(
      error_of("import_provider_share",
               {{"share", sealed.value}, {"name", ""}, {"endpoint", ""}, {"model", ""}, {"protocol", ""}}),
      "INVALID_INPUT 参数无效: 该分享串已加密，请输入分享口令");
  // Name and model replace those of the share, while the empty endpoint keeps the one it holds.
  // Choosing "openai" leaves extra at "{}".
  auto via_share = f.call(
      "import_provider_share",
      {{"share", share.value}, {"name", "B"}, {"endpoint", ""}, {"model", "m2"}, {"protocol", "openai"}});
  ASSERT_TRUE(via_share.ok);
  EXPECT_EQ(via_share.value["name"], "B");
  EXPECT_EQ(via_share.value["endpoint"], "https://api.anthropic.com");
  EXPECT_EQ(via_share.value["extra"], "{}");
  // The original and two imports; the refused calls stored nothing.
  EXPECT_EQ(list().size(), 3u);
  // Nothing of the secret reaches a failure text.
  auto bad = f.call("preview_provider_share", {{"share", "sk-secret-value"}});
  EXPECT_EQ(bad.value["message"].get<std::string>().find("sk-secret"), std::string::npos);
}

// Adds the relay's input and a view of its rows to the helpers above.
class RelayTest : public ProviderCommandsTest {
 protected:
  // No endpoint is given, so the default one applies on a first save, and the key has blanks
  // around it to show that it is trimmed.
  ordered_json full_input() {
    return {{"api_key", " sk-relay "},
            {"chat_model", "c1"},
            {"image_model", "i1"},
            {"video_model", "v1"},
            {"tts_model", "t1"}};
  }
  std::map<std::string, ordered_json> relay_rows() {
    std::map<std::string, ordered_json> out;
    for (auto& p : list()) {
      // A row counts as the relay's here when its endpoint contains the word in lower case. The
      // map holds one row per kind, so duplicates would overwrite each other; the tests compare
      // the length of the full list as well.
      if (p["endpoint"].get<std::string>().find("orvanta") != std::string::npos) out[p["kind"]] = p;
    }
    return out;
  }
};

TEST_F(RelayTest, SaveTwiceLeavesOneEnabledRelayProviderPerKind) {
  // The user's provider is the first of its kind and so enabled, which gives the relay save
  // something to switch off.
  const auto own =
      create({{"name", "Mine"}, {"endpoint", "https://mine"}, {"model", "m"}, {"is_default", true}});
  ASSERT_EQ(f.call("save_orvanta_config", {{"input", full_input()}}).value, nullptr);
  ASSERT_TRUE(f.call("save_orvanta_config", {{"input", full_input()}}).ok);
  auto rows = list();
  // One row of the user's and four of the relay's. Had the second save created rows instead of
  // updating them, there would be nine.
  EXPECT_EQ(rows.size(), 5u);
  auto relay = relay_rows();
  ASSERT_EQ(relay.size(), 4u);
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"chat", {"TessalyAIVelmora", "c1"}},
      {"image", {"TessalyAIVelmora 生图", "i1"}},
      {"video", {"TessalyAIVelmora 视频", "v1"}},
      {"tts", {"TessalyAIVelmora 配音", "t1"}}};
  for (const auto& [kind, nm] : expected) {
    const auto& p = relay.at(kind);
    EXPECT_EQ(p["name"], nm.first);
    EXPECT_EQ(p["model"], nm.second);
    EXPECT_EQ(p["enabled"], true);
    EXPECT_EQ(p["extra"], "{}");
    EXPECT_EQ(f.call("reveal_provider_key", {{"id", p["id"]}}).value, "sk-relay");
    // The count runs over all rows of the kind, so for chat it includes the user's own provider
    // and reaches 1 only if that one was disabled.
    int enabled = 0;
    for (auto& r : rows) enabled += r["kind"] == kind && r["enabled"].get<bool>();
    EXPECT_EQ(enabled, 1) << kind;
    // For chat the user's provider is still the default, yet the relay's is chosen because it is
    // the enabled one.
    EXPECT_EQ(chosen(kind.c_str()), p["id"].get<std::int64_t>());
  }
  // The user's own chat provider loses enabled but keeps its default flag.
  EXPECT_FALSE(get(own)["enabled"]);
  EXPECT_TRUE(get(own)["is_default"]);
}

TEST_F(RelayTest, PartialSavesKeepWhatIsNotGiven) {
  // Key only: four providers with empty models.
  ASSERT_TRUE(f.call("save_orvanta_config", {{"input", {{"api_key", "k1"}}}}).ok);
  auto relay = relay_rows();
  ASSERT_EQ(relay.size(), 4u);
  EXPECT_EQ(relay["video"]["model"], "");
  // Models later; an empty chat model keeps the stored one; no key keeps the stored keys.
  ASSERT_TRUE(f.call("save_orvanta_config",
                     {{"input", {{"chat_model", "c"}, {"video_model", "v"}, {"tts_model", nullptr}}}})
                  .ok);
  // The blank model and the empty key both count as not given. This differs from set_provider_key,
  // where a blank key removes the stored one.
  ASSERT_TRUE(f.call("save_orvanta_config", {{"input", {{"chat_model", " "}, {"api_key", ""}}}}).ok);
  relay = relay_rows();
  EXPECT_EQ(relay.size(), 4u);
  EXPECT_EQ(relay["chat"]["model"], "c");
  EXPECT_EQ(relay["video"]["model"], "v");
  // None of the three saves named an endpoint, so this is the default.
  EXPECT_EQ(relay["chat"]["endpoint"], "https://api.orvanta.ai/v1");
  EXPECT_EQ(f.call("reveal_provider_key", {{"id", relay["tts"]["id"]}}).value, "k1");
}

TEST_F(RelayTest, UnsendableKeyIsRefusedBeforeAnyProviderChanges) {
  ASSERT_TRUE(f.call("save_orvanta_config", {{"input", full_input()}}).ok);
  // The snapshot is taken after a full save, so comparing the whole list later covers every field
  // of all four rows.
  const auto before = list();
  // Endpoint and model are acceptable here and differ from the stored ones. If anything were
  // written before the key is checked, the list would change.
  EXPECT_EQ(error_of("save_orvanta_config", {{"input",
                                              {{"endpoint", "https://other.orvanta.test/v1"},
                                               {"api_key", "sk-new\nX: y"},
                                               {"chat_model", "c2"}}}}),
            "INVALID_INPUT 参数无效: API Key 含有控制字符（如换行），请检查后重新填写");
  EXPECT_EQ(list(), before);
  // The list shows only whether a key exists, so its text has to be compared separately.
  EXPECT_EQ(f.call("reveal_provider_key", {{"id", relay_rows()["chat"]["id"]}}).value, "sk-relay");
}

TEST_F(RelayTest, WhichProvidersAreTakenOver) {
  // The name is the user's own and the relay word is in capitals, so this row can be recognised
  // only by its endpoint, without regard to case.
  const auto taken = create(
      {{"name", "Mine"}, {"endpoint", "https://X.ORVANTA.example"}, {"model", "keep"}, {"kind", "image"}});
  // A save may come without a key. The blanks around the endpoint are trimmed, unlike in
  // update_provider, which stores them.
  ASSERT_TRUE(
      f.call("save_orvanta_config", {{"input", {{"endpoint", " https://relay.orvanta.test/v1 "}}}}).ok);
  auto p = get(taken);
  EXPECT_EQ(p["name"], "TessalyAIVelmora 生图");
  EXPECT_EQ(p["endpoint"], "https://relay.orvanta.test/v1");
  // No image model was given, so the row taken over keeps its own.
  EXPECT_EQ(p["model"], "keep");
  // The image provider was reused and only the other three kinds were created; without the
  // takeover there would be five rows.
  EXPECT_EQ(list().size(), 4u);

  // An endpoint without the relay word moves the relay providers there; they keep their names, so every
  // later save finds the same four rows again.
  ASSERT_TRUE(
      f.call("save_orvanta_config", {{"input", {{"endpoint", "https://elsewhere/v1"}, {"api_key", "k9"}}}})
          .ok);
  EXPECT_EQ(list().size(), 4u);
  EXPECT_EQ(get(taken)["endpoint"], "https://elsewhere/v1");
  // Both passes start from rows whose endpoint no longer holds the relay word, so they can be
  // found only by name. A save that missed them would add rows and leave "keep" as the model of
  // the first one.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(f.call("save_orvanta_config",
                       {{"input", {{"endpoint", "https://elsewhere/v1"}, {"image_model", "i2"}}}})
                    .ok);
  }
  auto rows = list();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(get(taken)["model"], "i2");
  for (auto& r : rows) {
    // The first save had no key, so the keys of all four rows come from the one that moved them,
    // and the saves in the loop left them in place.
    EXPECT_TRUE(r["has_key"]) << r["kind"];
    EXPECT_TRUE(r["enabled"]) << r["kind"];
  }
}

TEST_F(RelayTest, EndpointMustBeAnHttpUrl) {
  ASSERT_TRUE(f.call("save_orvanta_config", {{"input", full_input()}}).ok);
  const auto before = list();
  // The cases cover a missing scheme, a scheme other than http or https, an empty host, missing
  // slashes and a space inside the address. Several contain the relay word, which does not excuse
  // the form.
  for (const char* endpoint :
       {"not a url", "api.orvanta.ai/v1", "ftp://api.orvanta.ai/v1", "https://", "https:api.orvanta.ai",
        "https://api.orvanta.ai/v1 x", "file:///etc/orvanta"}) {
    // Each attempt also brings a new chat model, so a save applied in part would show in the
    // comparison after the loop.
    EXPECT_EQ(error_of("save_orvanta_config", {{"input", {{"endpoint", endpoint}, {"chat_model", "other"}}}}),
              "INVALID_INPUT 参数无效: API 端点必须是以 http:// 或 https:// 开头的网址")
        << endpoint;
  }
  EXPECT_EQ(list(), before);
  // Plain http with a port is accepted, and so are capitals in the scheme and host. Neither
  // address contains the relay word, yet the row count stays at four because the rows are found by
  // name.
  for (const char* endpoint : {"http://127.0.0.1:8080/v1", "HTTPS://Relay.Example/v1/"}) {
    EXPECT_TRUE(f.call("save_orvanta_config", {{"input", {{"endpoint", endpoint}}}}).ok) << endpoint;
    EXPECT_EQ(list().size(), 4u) << endpoint;
  }
}

}  // namespace
}  // namespace tz
