// Sorting the relay's model list into chat, image, video and speech models, and where the list is asked for.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/providers/relay.hpp"

namespace tz {
namespace {

using Lists = std::vector<std::string>;

TEST(RelayModels, EachModelGoesToTheFirstMatchingCategory) {
  struct Case {
    const char* element;
    const char* category;  // nullptr: dropped or skipped
  };
  const Case cases[] = {
      {R"({"id":"gpt-4o"})", "chat"},
      {R"({"id":"  deepseek-v3 \t"})", "chat"},
      {R"({"id":"tts-1-hd"})", "tts"},
      {R"({"id":"whisper-ASR-large"})", nullptr},
      {R"({"id":"asr-tts-bundle"})", nullptr},  // "asr" is looked at before "tts"
      {R"({"id":"TTS-Image-Mix"})", "tts"},     // "tts" before "image"
      {R"({"id":"gpt-image-1"})", "image"},
      {R"({"id":"flux-pro","supported_endpoint_types":["openai","IMAGE-Generation"]})", "image"},
      {R"({"id":"asr-tts","supported_endpoint_types":["image-generation"]})", "image"},  // types first
      {R"({"id":"doubao-seedance-1-0-pro"})", "video"},
      {R"({"id":"Kling-v2"})", "video"},
      {R"({"id":"wan2.1-t2v"})", "video"},
      {R"({"id":"wan2.1-I2V"})", "video"},
      {R"({"id":"veo-video-3"})", "video"},
      {R"({"id":"image-to-video"})", "image"},  // "image" before "video"
      {R"({"id":"claude","supported_endpoint_types":[7,null,"anthropic"]})", "chat"},
      {R"({"id":"qwen","supported_endpoint_types":"image-generation"})", "chat"},  // not a list
      {R"({"id":42})", nullptr},
      {R"({"id":null})", nullptr},
      {R"({"name":"no-id"})", nullptr},
      {R"({"id":"   "})", nullptr},
      {R"("gpt-4o")", nullptr},
  };
  for (const auto& c : cases) {
    auto r = read_orvanta_models(std::string(R"({"data":[)") + c.element + "]}");
    ASSERT_TRUE(r) << c.element << ": " << r.error().display();
    const std::pair<const char*, const Lists*> lists[] = {
        {"chat", &r->chat}, {"image", &r->image}, {"video", &r->video}, {"tts", &r->tts}};
    std::size_t total = 0;
    for (const auto& [name, list] : lists) {
      total += list->size();
      if (c.category && std::string(name) == c.category) {
        EXPECT_EQ(list->size(), 1u) << c.element;
      }
    }
    EXPECT_EQ(total, c.category ? 1u : 0u) << c.element;
  }
}

TEST(RelayModels, IdsAreTrimmedAndKeepTheRelaysOrderAndDuplicates) {
  auto r = read_orvanta_models(
      R"({"object":"list","data":[{"id":" b-chat "},{"id":"Z-TTS"},{"id":"a-chat"},{"id":"b-chat"},)"
      R"({"id":"x-image"},{"id":"y-image","supported_endpoint_types":[]}]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->chat, (Lists{"b-chat", "a-chat", "b-chat"}));
  EXPECT_EQ(r->tts, (Lists{"Z-TTS"}));
  EXPECT_EQ(r->image, (Lists{"x-image", "y-image"}));
  EXPECT_TRUE(r->video.empty());
  nlohmann::ordered_json j = *r;
  EXPECT_EQ(
      j.dump(),
      R"({"chat":["b-chat","a-chat","b-chat"],"image":["x-image","y-image"],"video":[],"tts":["Z-TTS"]})");
}

TEST(RelayModels, AnswersWithoutAListGiveEmptyListsAndNonJsonFails) {
  for (const char* body : {R"({})", R"({"data":null})", R"({"data":{"id":"m"}})", R"([{"id":"m"}])", "7"}) {
    auto r = read_orvanta_models(body);
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(*r, OrvantaModels{}) << body;
  }
  for (const char* body : {"", "<html>502</html>", R"({"data":[)", "{\"data\":[]}\xff"}) {
    auto r = read_orvanta_models(body);
    ASSERT_FALSE(r) << body;
    EXPECT_TRUE(r.error().display().starts_with("模型列表解析失败: ")) << r.error().display();
    EXPECT_EQ(to_command_error(r.error()).code, "INTERNAL");
  }
}

TEST(RelayModels, ListAddress) {
  EXPECT_EQ(orvanta_models_url(std::nullopt), std::string(kOrvantaDefaultEndpoint) + "/models");
  EXPECT_EQ(orvanta_models_url(std::string(" \t ")), std::string(kOrvantaDefaultEndpoint) + "/models");
  EXPECT_EQ(orvanta_models_url(std::string(" http://relay.test/v1/// ")), "http://relay.test/v1/models");
  // The default is an https address on "/v1" whose host carries the relay word.
  const std::string_view d = kOrvantaDefaultEndpoint;
  EXPECT_TRUE(d.starts_with("https://")) << d;
  EXPECT_TRUE(d.ends_with("/v1")) << d;
  EXPECT_NE(d.substr(0, d.find('/', 8)).find(kOrvantaWord), std::string_view::npos) << d;
}

}  // namespace
}  // namespace tz
