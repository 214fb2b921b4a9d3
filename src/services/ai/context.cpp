#include "services/ai/context.hpp"

#include <fmt/format.h>

#include "database/chapter_store.hpp"
#include "database/character_store.hpp"
#include "database/project_store.hpp"
#include "database/timeline_store.hpp"
#include "database/worldbuilding_store.hpp"
#include "services/app_state.hpp"
#include "services/bible/story_bible.hpp"
#include "shared/log.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::ai::context";

// Weights are counted in quarters of a token so sums stay exact integers.
std::uint64_t quarter_weight(char32_t c) {
  return is_cjk_char(c) ? 4 : 1;
}

std::uint64_t quarters_of(std::string_view text) {
  std::uint64_t q = 0;
  utf8::for_each_char(text, [&](char32_t c) { q += quarter_weight(c); });
  return q;
}

std::uint64_t tokens_from_quarters(std::uint64_t q) {
  return (q + 3) / 4;
}

std::string_view trimmed(const std::string& s) {
  return utf8::trim(s);
}

void append_character_line(std::string& out, const Character& c) {
  out += "- ";
  out += trimmed(c.name);
  if (auto role = trimmed(c.role); !role.empty()) out += fmt::format("（{}）", role);
  if (auto one = trimmed(c.one_liner); !one.empty()) out += fmt::format("：{}", one);
  std::vector<std::string> parts;
  if (auto v = trimmed(c.personality); !v.empty()) parts.push_back(fmt::format("性格 {}", v));
  if (auto v = trimmed(c.appearance); !v.empty()) parts.push_back(fmt::format("外貌 {}", v));
  if (auto v = trimmed(c.relations); !v.empty()) parts.push_back(fmt::format("关系 {}", v));
  if (!c.traits.empty()) parts.push_back(fmt::format("标签 {}", fmt::join(c.traits, "/")));
  if (auto v = trimmed(c.notes); !v.empty()) parts.push_back(fmt::format("备注 {}", v));
  if (!parts.empty()) out += fmt::format("｜{}", fmt::join(parts, "；"));
  out += '\n';
}

void append_world_line(std::string& out, const Worldbuilding& w) {
  out += "- ";
  out += trimmed(w.term);
  if (auto cat = trimmed(w.category); !cat.empty()) out += fmt::format("（{}）", cat);
  if (auto desc = trimmed(w.description); !desc.empty()) out += fmt::format("：{}", desc);
  out += '\n';
}

// The story-bible block, or an empty text when the work has none.
Result<std::string> story_bible_block(db::Database& db, std::int64_t project_id, std::uint64_t budget) {
  auto bible = load_story_bible(db, project_id);
  if (!bible) return fail(bible.error());
  const auto& characters = bible->characters;
  const auto& world = bible->worldbuilding;
  const auto& timeline = bible->timeline;

  const auto take = [budget](std::size_t n) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(n, budget));
  };
  std::string buf;
  if (!characters.empty()) {
    buf += "【设定集·角色】\n";
    for (std::size_t i = 0; i < take(characters.size()); ++i) append_character_line(buf, characters[i]);
  }
  if (!world.empty()) {
    buf += "【设定集·世界观】\n";
    for (std::size_t i = 0; i < take(world.size()); ++i) append_world_line(buf, world[i]);
  }
  if (!timeline.empty()) {
    buf += "【设定集·时间线】\n";
    for (std::size_t i = 0; i < take(timeline.size()); ++i) {
      const Timeline& t = timeline[i];
      buf += fmt::format("- {}：{}\n", trimmed(t.time_label), trimmed(t.event));
    }
  }
  return std::string(utf8::trim_end(buf));
}

// The previous chapter's ending within `budget` estimated tokens, marked "……" when cut.
std::string chapter_ending(const std::string& content, std::uint64_t budget) {
  if (budget == 0) return {};
  if (estimate_tokens(content) <= budget) return content;
  return "……" + std::string(tail_within_tokens(content, budget));
}

// The parts of 【前文脉络】 read before its list: the previous chapter, its paragraph, and how many chapters
// come before it.
struct Preceding {
  Chapter previous;
  std::size_t listed = 0;
  std::string paragraph;
};

// Nothing when there is no previous chapter or it has nothing to show.
Result<std::optional<Preceding>> read_preceding(db::Database& db, const StoryContextOptions& o) {
  auto place = locate_chapter(db, o.project_id, o.chapter_id);
  if (!place) return fail(place.error());
  if (place->before == 0 || !place->previous) return std::optional<Preceding>();

  Preceding out;
  out.previous = std::move(*place->previous);
  out.listed = place->before - 1;
  const Chapter& prev = out.previous;
  const std::string_view prev_title = trimmed(prev.title);
  const std::string ending = chapter_ending(prev.content, o.preceding_budget);
  if (auto e = utf8::trim(ending); !e.empty()) {
    out.paragraph = fmt::format("上一章「{}」结尾：\n{}", prev_title, e);
  } else if (auto s = trimmed(prev.summary); !s.empty()) {
    out.paragraph = fmt::format("上一章「{}」摘要：{}", prev_title, s);
  } else if (auto ol = trimmed(prev.outline); !ol.empty()) {
    out.paragraph = fmt::format("上一章「{}」章纲：{}", prev_title, ol);
  } else {
    return std::optional<Preceding>();
  }
  return std::optional<Preceding>(std::move(out));
}

// The section with the earlier-chapter list held to `budget_quarters`: when the whole list does not fit, the
// chapters nearest the current one are kept and a note says how many earlier ones were left out. The lines
// are read nearest first and only as far as the budget reaches, so a chapter of a long book costs no more
// than one of a short book.
Result<std::string> preceding_text(db::Database& db, std::int64_t project_id, const Preceding& pre,
                                   std::uint64_t budget_quarters) {
  std::string section = "【前文脉络】";
  if (pre.listed > 0) {
    section += '\n';
    // Room for the note itself ("（前 N 章从略）" weighs under 10 tokens) when the list is cut.
    const std::uint64_t cut_limit = budget_quarters > 40 ? budget_quarters - 40 : 0;
    std::vector<std::string> lines;  // nearest first
    std::size_t within_cut = 0;      // how many of them a cut list keeps
    std::uint64_t used = 0;
    bool over = false;
    auto walked = for_each_head_before(
        db, project_id, pre.previous, [&](std::string_view title, std::string_view summary) {
          if (lines.size() == pre.listed) return false;
          const std::size_t number = pre.listed - lines.size();
          const std::string_view s = utf8::trim(summary);
          std::string line = s.empty() ? fmt::format("{}. {}\n", number, utf8::trim(title))
                                       : fmt::format("{}. {} — {}\n", number, utf8::trim(title), s);
          used += quarters_of(line);
          if (used > budget_quarters) {
            over = true;
            return false;
          }
          lines.push_back(std::move(line));
          if (used <= cut_limit) within_cut = lines.size();
          return true;
        });
    if (!walked) return fail(walked.error());
    if (over) {
      lines.resize(within_cut);
      section += fmt::format("（前 {} 章从略）\n", pre.listed - within_cut);
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) section += *it;
  }
  section += pre.paragraph;
  return section;
}

// The list may use what the other sections leave under the soft limit, within its own floor and ceiling.
std::uint64_t earlier_list_budget_quarters(std::uint64_t others_quarters) {
  const std::uint64_t soft = kContextSoftLimitTokens * 4;
  std::uint64_t room = others_quarters < soft ? soft - others_quarters : 0;
  room = std::min(room, kEarlierChaptersMaxTokens * 4);
  return std::max(room, kEarlierChaptersMinTokens * 4);
}

}  // namespace

StoryContextOptions chapter_context_options(std::int64_t project_id, std::optional<std::int64_t> chapter_id) {
  StoryContextOptions o;
  o.chapter_id = chapter_id;
  o.project_id = project_id;
  o.preceding_budget = 1800;
  o.settings_budget = 12;
  o.include_preceding = true;
  o.include_outline = true;
  return o;
}

StoryContextOptions work_context_options(std::int64_t project_id, std::uint64_t settings_budget) {
  StoryContextOptions o;
  o.project_id = project_id;
  o.settings_budget = settings_budget;
  return o;
}

Result<std::string> build_story_context(db::Database& db, const StoryContextOptions& o) {
  auto project = load_project_fields(db, o.project_id);
  if (!project) return fail(project.error());
  if (!*project) return std::string();
  const Project& p = **project;

  std::vector<std::string> sections;
  std::string work = fmt::format("【作品】《{}》", trimmed(p.title));
  if (auto g = trimmed(p.genre); !g.empty()) work += fmt::format(" · {}", g);
  if (auto s = trimmed(p.summary); !s.empty()) work += fmt::format("\n简介：{}", s);
  sections.push_back(std::move(work));

  if (o.settings_budget > 0) {
    auto bible = story_bible_block(db, o.project_id, o.settings_budget);
    if (!bible) return fail(bible.error());
    if (!bible->empty()) sections.push_back(std::move(*bible));
  }

  std::optional<Preceding> preceding;
  if (o.include_preceding) {
    auto pre = read_preceding(db, o);
    if (!pre) return fail(pre.error());
    preceding = std::move(*pre);
  }

  std::optional<std::string> outline;
  if (o.include_outline && o.chapter_id) {
    auto chapter = load_chapter(db, *o.chapter_id);
    if (!chapter) return fail(chapter.error());
    if (*chapter) {
      if (auto ol = trimmed((*chapter)->outline); !ol.empty()) outline = fmt::format("【本章章纲】{}", ol);
    }
  }

  if (preceding) {
    // Everything but the earlier-chapter list, separators included, decides how much room the list has.
    std::uint64_t others = quarters_of(preceding->paragraph) + quarters_of("【前文脉络】\n");
    for (const auto& sec : sections) others += quarters_of(sec) + 2;
    if (outline) others += quarters_of(*outline) + 2;
    auto section = preceding_text(db, o.project_id, *preceding, earlier_list_budget_quarters(others));
    if (!section) return fail(section.error());
    sections.push_back(std::move(*section));
  }
  if (outline) sections.push_back(std::move(*outline));

  std::string out = fmt::format("{}", fmt::join(sections, "\n\n"));
  const std::uint64_t tokens = estimate_tokens(out);
  if (tokens > kContextSoftLimitTokens) {
    log_warn(
        kLogTarget,
        fmt::format("组装上下文约 {} tokens，超过软上限 {}（作品 {}）；如频繁出现可调小 settings_budget / "
                    "preceding_budget",
                    tokens, kContextSoftLimitTokens, o.project_id));
  }
  return out;
}

bool is_cjk_char(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

std::uint64_t estimate_tokens(std::string_view text) {
  return tokens_from_quarters(quarters_of(text));
}

std::string_view tail_within_tokens(std::string_view text, std::uint64_t budget) {
  const std::uint64_t limit = budget * 4;
  std::uint64_t sum = 0;
  std::size_t start = text.size();
  // Walk back one character at a time; a stray byte of broken text counts as one character of its own.
  while (start > 0) {
    std::size_t prev = utf8::floor_char_boundary(text, start - 1);
    const utf8::Step st = utf8::decode_step(text, prev);
    char32_t c = utf8::kReplacementChar;
    if (st.ok && prev + st.length == start)
      c = st.value;
    else
      prev = start - 1;
    const std::uint64_t w = quarter_weight(c);
    if (sum + w > limit) break;
    sum += w;
    start = prev;
  }
  return text.substr(start);
}

namespace {

// Where the last `k` scalar values of `text` begin, counted as the forward decoder counts them, read from the
// end so a long text is not decoded whole. A byte that is not a continuation byte always starts a decoded
// unit, so the text splits there into pieces that decode on their own.
std::size_t start_of_last_chars(std::string_view text, std::size_t k) {
  auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  std::size_t start = text.size();
  std::size_t have = 0;
  while (have < k && start > 0) {
    std::size_t s = start - 1;
    while (s > 0 && continuation(s)) --s;
    const std::string_view piece = text.substr(s, start - s);
    const std::size_t in_piece = utf8::count(piece);
    if (have + in_piece <= k) {
      have += in_piece;
      start = s;
    } else {
      start = s + utf8::byte_offset_of_char(piece, in_piece - (k - have));
      have = k;
    }
  }
  return start;
}

}  // namespace

std::string excerpt_head_tail(std::string_view text, std::size_t max_chars) {
  // Only the head and the tail are decoded: a book of millions of characters costs no more than its excerpt.
  if (utf8::byte_offset_of_char(text, max_chars) == text.size()) return std::string(text);
  const std::size_t k = 2 * max_chars / 3;
  const std::size_t head_end = utf8::byte_offset_of_char(text, k);
  const std::size_t tail_start = start_of_last_chars(text, max_chars - k);
  std::string out(text.substr(0, head_end));
  out += "\n……（中间略）……\n";
  out += text.substr(tail_start);
  return out;
}

std::string kinds_instruction(const std::optional<std::vector<std::string>>& kinds) {
  if (!kinds || kinds->empty()) return {};
  std::vector<std::string_view> names;
  for (const auto& k : *kinds) {
    if (k == "character")
      names.push_back("角色");
    else if (k == "worldbuilding")
      names.push_back("世界观");
    else if (k == "timeline")
      names.push_back("时间线");
  }
  if (names.empty()) return {};
  return fmt::format("\n\n本次只需产出以下类别：{}；其余类别一律返回空数组 []。", fmt::join(names, "、"));
}

Result<std::string> build_story_context(AppState& state, const StoryContextOptions& options) {
  return build_story_context(state.db, options);
}

}  // namespace tz
