// A data folder with a dispatcher and a fake provider on loopback, for the AI commands: chat providers
// pointing at the fake, the events the commands sent, and the requests the fake received.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "database/chapter_store.hpp"
#include "database/project_store.hpp"
#include "fake_provider.hpp"
#include "services/providers/circuit.hpp"
#include "services/providers/provider.hpp"
#include "support/test_state.hpp"

namespace tz::testing {

class AiFixture {
 public:
  using Json = nlohmann::ordered_json;

  // A chat provider at the fake: OpenAI style under "/v1", or Anthropic style when asked.
  std::int64_t add_chat(bool anthropic = false, const std::string& model = "m-1",
                        const std::string& key = "sk-test") {
    ApiProviderInput in;
    in.name = anthropic ? "claude" : "gpt";
    in.endpoint = fake.url("/v1");
    in.model = model;
    in.kind = "chat";
    in.api_key = key;
    if (anthropic) in.extra = R"({"protocol":"anthropic"})";
    auto id = create_provider(*fx.state, in);
    EXPECT_TRUE(id) << id.error().display();
    return id.value_or(0);
  }

  std::int64_t add_work(const std::string& content_type = "novel", const std::string& style = "",
                        const std::string& art_style = "") {
    ProjectInput in;
    in.title = "作品";
    in.content_type = content_type;
    in.style_prompt = style;
    in.art_style = art_style;
    return add_project(fx.state->db, in).value();
  }

  std::int64_t add_chapter_row(std::int64_t work, const std::string& title, const std::string& content,
                               const std::string& outline = "") {
    ChapterInput in;
    in.project_id = work;
    in.title = title;
    in.content = content;
    in.outline = outline;
    return add_chapter(fx.state->db, in).value();
  }

  Reply call(const std::string& name, const Json& args) { return fx.call(name, args); }

  // The payloads sent under `event`, in order.
  std::vector<Json> events(const std::string& event) const {
    std::vector<Json> out;
    for (const auto& [name, payload] : fx.handle->events())
      if (name == event) out.push_back(Json::parse(payload));
    return out;
  }

  // The body of the `i`-th request the fake received, parsed.
  Json body(std::size_t i) const {
    auto reqs = fake.requests();
    if (i >= reqs.size()) return Json();
    return Json::parse(reqs[i].body);
  }

  StateFixture fx;
  fake::FakeProvider fake;
};

// A test of chapter writing over an AiFixture: the circuit breaker, one for the whole process, closed before
// and after each test, and the chapter rows the tests start from and read back.
struct ChapterAiTest : ::testing::Test {
  void SetUp() override { circuit_breaker().reset(); }
  void TearDown() override { circuit_breaker().reset(); }

  std::int64_t chapter(std::int64_t work, const std::string& title, const std::string& content,
                       const std::string& outline = "") {
    return ai.add_chapter_row(work, title, content, outline);
  }
  Chapter stored(std::int64_t id) { return get_chapter_or_not_found(ai.fx.state->db, id).value(); }

  AiFixture ai;
};

// {"kind": kind, "text": text}
inline nlohmann::ordered_json stream_event(const std::string& kind, const std::string& text) {
  return {{"kind", kind}, {"text", text}};
}

}  // namespace tz::testing
