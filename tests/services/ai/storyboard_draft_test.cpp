// The shot count of a storyboard answer that arrives in pieces, against a plain search over the whole text;
// the progress events it drives; and the reading of the answer as drafts.
#include "services/ai/storyboard_draft.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "shared/app_handle.hpp"

namespace tz {
namespace {

using Json = nlohmann::ordered_json;

// What a search over the whole text finds: non-overlapping, from the start.
std::size_t whole_text_count(std::string_view text) {
  const std::string_view key = "\"image_prompt\"";
  std::size_t n = 0;
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + key.size()))
    ++n;
  return n;
}

std::size_t fed_in_pieces(std::string_view text, const std::vector<std::size_t>& sizes) {
  ImagePromptCounter c;
  std::size_t at = 0;
  for (std::size_t i = 0; at < text.size(); ++i) {
    const std::size_t n = std::min(sizes[i % sizes.size()], text.size() - at);
    c.feed(text.substr(at, n));
    at += n;
  }
  return c.count();
}

const char* const kCountTexts[] = {
    "",
    R"("image_prompt")",
    R"(image_prompt)",
    R"("image_prompt)",
    R"({"image_prompt":"a"},{"image_prompt":"b"})",
    // The closing quotation mark of one key opens the next: a whole-text search counts one.
    R"("image_prompt"image_prompt")",
    R"("image_prompt""image_prompt")",
    R"(""image_prompt""")",
    R"("image_prompt"image_prompt""image_prompt")",
    R"(他在 "image_prompt" 里写道："image_prompt"……)",
    R"("IMAGE_PROMPT" "image_promp" "mage_prompt" "image_prompt ")",
};

TEST(ImagePromptCounter, EverySplitCountsAsTheWholeText) {
  for (const std::string_view text : kCountTexts) {
    const std::size_t expected = whole_text_count(text);
    EXPECT_EQ(count_image_prompt_keys(text), expected) << text;
    for (std::size_t size = 1; size <= text.size(); ++size)
      EXPECT_EQ(fed_in_pieces(text, {size}), expected) << text << " in pieces of " << size;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      ImagePromptCounter c;
      c.feed(text.substr(0, cut));
      EXPECT_EQ(c.feed(text.substr(cut)), expected) << text << " cut at " << cut;
    }
  }
  EXPECT_EQ(whole_text_count(R"("image_prompt"image_prompt")"), 1u);
}

TEST(ImagePromptCounter, RandomAnswersInRandomPieces) {
  std::mt19937 rng(20261216);
  const std::string_view parts[] = {"\"image_prompt\"", "\"image_prompt", "image_prompt\"", "\"", "x", ":"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < n; ++i) text += parts[std::uniform_int_distribution<std::size_t>(0, 5)(rng)];
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 7; ++i) sizes.push_back(std::uniform_int_distribution<std::size_t>(1, 20)(rng));
    EXPECT_EQ(fed_in_pieces(text, sizes), whole_text_count(text)) << text;
  }
}

class RecordingHandle final : public AppHandle {
 public:
  Result<std::filesystem::path> data_dir() const override { return std::filesystem::path("/nonexistent"); }
  void emit(const std::string& event, const std::string& payload) override {
    events.emplace_back(event, Json::parse(payload));
  }
  std::vector<std::pair<std::string, Json>> events;
};

TEST(StoryboardProgress, OneEventPerChangeOfTheCount) {
  RecordingHandle handle;
  StoryboardProgress p;
  p.handle = &handle;
  p.chapter_id = 42;
  for (std::string_view piece : {R"([{"scene":"a","image_)", R"(prompt":"x"},)", R"({"scene":"b",)",
                                 R"("image_prompt":"y"}, {"image_prompt")", R"(:"z"}])"})
    EXPECT_EQ(emit_storyboard_progress(p, piece), StreamControl::Continue);
  // The fourth piece completes two keys at once: one event, and the count jumps.
  const std::size_t shots[] = {1, 3};
  ASSERT_EQ(handle.events.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(handle.events[i].first, kEventStoryboardProgress);
    EXPECT_EQ(handle.events[i].second.dump(),
              Json({{"chapterId", 42}, {"shots", shots[i]}, {"done", false}}).dump());
  }

  StoryboardProgress silent;  // no window: nothing to tell
  EXPECT_EQ(emit_storyboard_progress(silent, R"("image_prompt")"), StreamControl::Continue);
  EXPECT_EQ(silent.last_sent, 0u);
}

TEST(StoryboardAnswer, CutOutOfProseAndFences) {
  struct Case {
    const char* answer;
    int drafts;  // -1: unreadable
  };
  const Case cases[] = {
      {"```json\n[{\"scene\":\"雨夜\",\"image_prompt\":\"p\"}]\n```", 1},
      {"好的，分镜如下：\n[{\"scene\":\"a\"},{\"scene\":\"b\"}]\n希望有帮助。", 2},
      {"[]", 0},
      {"[{\"scene\":\"a\"}", -1},                            // cut off
      {"[{\"characters\":\"林夜\"}]", -1},                   // a single string for the list
      {"[{\"dialogue\":null}]", -1},                         // null text
      {"[{\"scene\":\"a\",\"scene\":\"b\"}]", -1},           // a key twice
      {"[{\"scene\":\"a\",\"shot\":7,\"extra\":null}]", 1},  // other keys ignored
      {"没有分镜", -1},
  };
  for (const auto& c : cases) {
    auto r = read_storyboard_answer(c.answer);
    if (c.drafts < 0) {
      EXPECT_FALSE(r) << c.answer;
    } else {
      ASSERT_TRUE(r) << c.answer << ": " << r.error();
      EXPECT_EQ(r->size(), static_cast<std::size_t>(c.drafts)) << c.answer;
    }
  }
}

}  // namespace
}  // namespace tz
