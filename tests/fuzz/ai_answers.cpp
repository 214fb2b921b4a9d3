// A model's answer as the drafting services read it: the storyboard array (with the shot count of the same
// text fed in pieces, which must equal the count over the whole), topic ideas and a blurb. Input: the first
// byte sets the piece size of the count, the rest is the answer.
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "services/ai/json_answer.hpp"
#include "services/ai/storyboard_draft.hpp"
#include "services/ai/topic_ideas.hpp"
#include "shared/json_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 32 + 1;
  const std::string_view answer = fuzz::as_text(data + 1, size - 1);

  ImagePromptCounter counter;
  for (std::size_t at = 0; at < answer.size(); at += piece) counter.feed(answer.substr(at, piece));
  fuzz::require(counter.count() == count_image_prompt_keys(answer), "count in pieces equals whole count");

  auto drafts = read_storyboard_answer(answer);
  if (drafts) fuzz::require(drafts->size() <= answer.size(), "no more drafts than bytes");

  auto ideas = json::read_text<std::vector<TopicSuggestion>>(
      extract_json_block(answer, JsonShape::Array), json::list_of<TopicSuggestion>(read_topic_suggestion));
  (void)ideas;
  auto blurb = json::read_text<BlurbDraft>(extract_json_block(answer, JsonShape::Object), read_blurb_draft);
  (void)blurb;
  return 0;
}
