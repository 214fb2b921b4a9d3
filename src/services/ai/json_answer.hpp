// Answers that must hold JSON (a character card, a list of conflicts, review findings...): the block is cut
// out of whatever the model wrapped around it, read into the service's record, and when that fails the model
// is asked once more, shown its own answer and told to give bare JSON. There is never a third request.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/providers/chat.hpp"
#include "services/providers/retry.hpp"
#include "shared/json_reader.hpp"

namespace tz {

enum class JsonShape { Object, Array };

inline constexpr std::uint32_t kJsonAnswerAttempts = 2;
inline constexpr float kJsonRepairTemperature = 0.2f;

// "对象" or "数组".
const char* json_shape_word(JsonShape shape);
// The user message of the repair round for `shape`.
std::string json_repair_request(JsonShape shape);

// Fence and surrounding prose removed: the text from the first opening bracket of the shape to the last
// closing one, or the unfenced text when there is no such pair.
std::string extract_json_block(std::string_view answer, JsonShape shape);

// Tries to read one cut block; answers the reading error's text, or nothing on success.
using JsonBlockReader = std::function<std::optional<std::string>(const std::string& block)>;

// The procedure without the record type: ask, read, repair once, read again. `env` carries the breaker,
// clock and stop check of both requests (defaults: the process-wide ones).
Status request_json_answer_with(const ChatProviderConfig& config, const std::vector<ChatMessage>& messages,
                                std::string_view label, JsonShape shape, std::optional<float> temperature,
                                const JsonBlockReader& read_block, const RetryEnv& env = {});

// The record of type T read by `read_fn` (json::Read<T>(const json::Value&)) with the reader's usual rules.
template <class T, class F>
Result<T> request_json_answer(const ChatProviderConfig& config, const std::vector<ChatMessage>& messages,
                              std::string_view label, JsonShape shape, std::optional<float> temperature,
                              F&& read_fn, const RetryEnv& env = {}) {
  std::optional<T> record;
  auto done = request_json_answer_with(
      config, messages, label, shape, temperature,
      [&](const std::string& block) -> std::optional<std::string> {
        json::Read<T> r = json::read_text<T>(block, read_fn);
        if (!r) return std::move(r.error());
        record = std::move(*r);
        return std::nullopt;
      },
      env);
  if (!done) return fail(done.error());
  return std::move(*record);
}

}  // namespace tz
