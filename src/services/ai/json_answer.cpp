/*
 * Gets JSON out of a model's reply, with one repair round when the reply cannot be read.
 * request_json_answer_with sends the messages, cuts the block with extract_json_block and hands it
 * to the caller's reader; on a reading error it sends the conversation again, extended by the bad
 * reply and a correction request. A failed chat call ends the procedure at once, without a repair
 * round.
 */
#include "services/ai/json_answer.hpp"

#include <fmt/format.h>

#include "services/providers/provider_error.hpp"
#include "shared/log.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {
constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::ai";
constexpr std::size_t kQuotedAnswerChars = 200;
}  // namespace

const char* json_shape_word(JsonShape shape) {
  return shape == JsonShape::Array ? "数组" : "对象";
}

std::string json_repair_request(JsonShape shape) {
  const char* w = json_shape_word(shape);
  return fmt::format(
      "你上面的输出不是合法的 JSON{}，无法被程序解析。请严格只重新输出合法的 "
      "JSON{}，不要任何解释、前后缀文字或 "
      "Markdown 代码围栏。",
      w, w);
}

std::string extract_json_block(std::string_view answer, JsonShape shape) {
  std::string_view s = utf8::trim(answer);
  // The tag test is case-sensitive on purpose: "```JSON" loses only its backquotes, and the bracket cut
  // below still finds the block.
  if (s.starts_with("```json"))
    s.remove_prefix(7);
  else if (s.starts_with("```"))
    s.remove_prefix(3);
  if (s.ends_with("```")) s.remove_suffix(3);
  // Removing the fence leaves its line breaks behind; they matter when no bracket pair is found
  // and the text is returned as it is.
  s = utf8::trim(s);
  const char open = shape == JsonShape::Object ? '{' : '[';
  const char close = shape == JsonShape::Object ? '}' : ']';
  const std::size_t first = s.find(open);
  const std::size_t last = s.rfind(close);
  // Example: "Result: {"a":1} done" with Object gives {"a":1}. A closing bracket that comes only
  // before the first opening one is no pair, so the text stays whole.
  if (first != std::string_view::npos && last != std::string_view::npos && last >= first)
    s = s.substr(first, last - first + 1);
  return std::string(s);
}

Status request_json_answer_with(const ChatProviderConfig& config, const std::vector<ChatMessage>& messages,
                                std::string_view label, JsonShape shape, std::optional<float> temperature,
                                const JsonBlockReader& read_block, const RetryEnv& env) {
  ChatParams first_params;
  first_params.temperature = temperature;
  auto first = chat_with_retry(config, messages, first_params, kJsonAnswerAttempts, env);
  if (!first) return fail(first.error());
  // The reader returns an error text, so an empty optional means success.
  if (!read_block(extract_json_block(*first, shape))) return {};

  log_warn(kLogTarget, fmt::format("{} JSON 解析失败，发起一次修复重试", label));
  std::vector<ChatMessage> repair = messages;
  // The reply goes in as the assistant's turn ahead of the request, which refers to it as the
  // output above. It can be moved because its block was already copied out.
  repair.push_back(assistant_message(std::move(*first)));
  repair.push_back(user_message(json_repair_request(shape)));

  ChatParams repair_params;
  repair_params.temperature = kJsonRepairTemperature;
  auto second = chat_with_retry(config, repair, repair_params, kJsonAnswerAttempts, env);
  if (!second) return fail(second.error());
  auto err = read_block(extract_json_block(*second, shape));
  if (!err) return {};
  // Reports the second reading error and quotes the second reply, cut to kQuotedAnswerChars.
  return fail(AppError::custom(fmt::format("{}解析失败（已修复重试）: {}；模型原文: {}", label, *err,
                                           truncate_chars(*second, kQuotedAnswerChars))));
}

}  // namespace tz
