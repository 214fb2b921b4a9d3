// Chat providers' answers as the writing services read them: whole answers in both styles, streamed pieces,
// and the JSON block cut out of a model's prose. Input: the answer text.
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "services/ai/json_answer.hpp"
#include "services/providers/answer_limits.hpp"
#include "services/providers/chat.hpp"
#include "services/providers/stream.hpp"
#include "shared/json_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  const std::string_view text = fuzz::as_text(data, size);
  (void)read_openai_answer(text);
  (void)read_anthropic_answer(text);
  (void)read_openai_reply(text);
  (void)read_anthropic_reply(text);
  (void)read_openai_piece_strictly(text);
  for (JsonShape shape : {JsonShape::Object, JsonShape::Array}) {
    const std::string block = extract_json_block(text, shape);
    fuzz::require(block.size() <= text.size(), "a block is cut out of the answer");
    auto parsed = json::parse(block, kAnswerMaxValues);
    (void)parsed;
  }
  return 0;
}
