/*
 * Small text helpers for building prompts: they load a work's style, attach it to a system
 * message, fill placeholders and filter out blank optional values.
 */
#include "services/ai/prompt_helpers.hpp"

#include <fmt/format.h>

#include "database/project_store.hpp"
#include "services/app_state.hpp"
#include "services/providers/provider_error.hpp"
#include "shared/utf8.hpp"

namespace tz {

std::pair<std::string, std::string> load_project_style(AppState& state, std::int64_t project_id) {
  auto project = load_project_fields(state.db, project_id);
  if (!project || !*project) return {};
  return {(*project)->style_prompt, (*project)->style_sample};
}

// Each call appends again, so call it once per message list. The sample is cut to
// kStyleSampleMaxChars, while the style instruction goes in at full length.
void append_style_to_system(std::vector<ChatMessage>& messages, std::string_view style,
                            std::string_view sample) {
  const std::string_view s = utf8::trim(style);
  const std::string_view sm = utf8::trim(sample);
  if (messages.empty() || (s.empty() && sm.empty()) || messages.front().role != "system") return;
  std::string& content = messages.front().content;
  if (!s.empty())
    content += fmt::format("\n\n【本作品写作风格】{}\n（在不违反上述规则的前提下，全篇文风遵循此要求。）", s);
  if (!sm.empty())
    content += fmt::format(
        "\n\n【本作品文风样本】以下是本作品期望的文风范例，请模仿其句式节奏、用词习惯与叙述语气；"
        "只学文风，不要照搬其中的人物、情节或具体内容：\n---\n{}\n---",
        truncate_chars(sm, kStyleSampleMaxChars));
}

// Only the template is searched, so a "{}" inside a value is kept literally. "a{}b{}" with the
// single value "x" gives "axb{}"; surplus values are ignored.
std::string fill_marks(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(tmpl.size() + 64);
  auto next = values.begin();
  std::size_t pos = 0;
  for (std::size_t mark; next != values.end() && (mark = tmpl.find("{}", pos)) != std::string_view::npos;
       pos = mark + 2) {
    out.append(tmpl.substr(pos, mark - pos));
    out.append(*next++);
  }
  out.append(tmpl.substr(pos));
  return out;
}

// The result is a view into `value`, which must outlive it.
std::optional<std::string_view> supplied_text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view t = utf8::trim(*value);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace tz
