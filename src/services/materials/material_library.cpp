/*
 * Copies the user's media into the library folder and pairs library items with storyboard shots by
 * counting shared text tokens. Items become lower-cased records and a shot becomes a query;
 * best_material scores the records behind a MatchIndex against that query, and
 * material_fill_chapter runs this over a whole chapter. The fill makes its choices in memory first
 * and writes them afterwards. The records must outlive the index and stay unchanged, because the
 * index holds a reference to them and caches its findings by token.
 */
#include "services/materials/material_library.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "database/db.hpp"
#include "database/media_task_store.hpp"
#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"
#include "platform/unicode_text.hpp"
#include "services/ai/content_profile.hpp"
#include "services/io/media_files.hpp"
#include "shared/time_stamp.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz::materials {

namespace fs = std::filesystem;

namespace {

// Relative to the data folder and also the head of the stored file path, so a row holds
// "materials/mat_..." and not an absolute path.
constexpr const char* kMaterialsDir = "materials";
constexpr const char* kNotMaterialWork = "一键铺满仅用于素材类作品（科普 / 带货 / 课程）";
// Names taken in one millisecond are rare; this many later stamps are tried before giving up.
constexpr int kStampTries = 1000;

// Compared with the lowered extension, so entries must be lower-case. An extension not listed here
// is stored as "image"; the content is not looked at.
constexpr std::string_view kVideoExtensions[] = {"mp4", "mov", "mkv", "webm", "avi", "m4v", "flv", "wmv"};

struct KindRow {
  std::string_view kind;
  std::initializer_list<std::string_view> keywords;
};
// Row order decides: the first row with a keyword in the text wins, so an item titled "课件图表" is
// 图表, not 课件. The search is case-sensitive, which is why PPT stands here in two spellings.
const KindRow kKindTable[] = {
    {"图表", {"图表", "柱状", "折线", "饼图", "曲线", "数据可视"}},
    {"文字卡", {"文字卡", "字幕", "标题卡", "要点卡"}},
    {"课件", {"课件", "PPT", "ppt", "幻灯"}},
    {"板书", {"板书", "手写"}},
    {"录屏", {"录屏", "屏幕录制", "界面操作", "操作演示"}},
    {"示意", {"示意图", "原理图", "示意"}},
};

// The space keeps the end of one tag and the start of the next from reading as one word in a text
// search.
std::string join_spaced(const std::vector<std::string>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ' ';
    out += list[i];
  }
  return out;
}

// The next stamp of the same 17-digit form: one millisecond later as a number.
std::string next_stamp(const std::string& stamp) {
  std::string s = stamp;
  // Adds one from the right: a 9 turns to 0 and carries, so "129" becomes "130". The carry is
  // decimal, not calendar: seconds and milliseconds of 59999 become 60000, which makes a new name
  // but not a real time.
  for (std::size_t i = s.size(); i-- > 0;) {
    if (s[i] < '9') {
      ++s[i];
      return s;
    }
    s[i] = '0';
  }
  // Reached only when every digit was 9 (or the text was empty); the result is one digit longer.
  return "1" + s;
}

// Han characters from U+3400 to U+9FFF and Japanese kana from U+3040 to U+30FF. These are cut into
// pairs because such text has no spaces between words; letters outside the ranges go to the word
// branch.
bool is_cjk(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF);
}

}  // namespace

Result<MaterialLibraryItem> material_add(db::Database& db, const fs::path& data_dir,
                                         const std::string& src_path,
                                         std::chrono::system_clock::time_point now) {
  std::string stamp = time_stamp::compact_millis(now);
  // Checked before the folder is made, so a wrong path leaves nothing behind.
  if (!user_file::is_regular_file(src_path)) return fail(AppError::invalid_input("素材文件不存在"));
  const fs::path src(src_path);
  const std::string ext = io::lowered_extension(src, "mp4");
  const bool video =
      std::find(std::begin(kVideoExtensions), std::end(kVideoExtensions), ext) != std::end(kVideoExtensions);
  const std::string stem = src.filename().stem().string();
  // A file name can hold bytes that are not UTF-8; the row then gets a fixed title instead.
  const std::string title = utf8::is_valid(stem) && !stem.empty() ? stem : std::string("素材");

  const fs::path folder = data_dir / kMaterialsDir;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::from_errno(ec.value()));
  std::string rel;
  // The copy itself tests whether the name is free: EEXIST moves on to the next stamp, any other
  // error ends the call. The source is opened anew for each try, so each copy starts from a fresh
  // file object.
  for (int attempt = 0;; ++attempt) {
    rel = fmt::format("{}/mat_{}.{}", kMaterialsDir, stamp, ext);
    auto file = user_file::open(src, user_file::kMediaMaxBytes);
    if (!file) return fail(file.error());
    auto copied = file->copy_to_new(data_dir / rel);
    if (copied) break;
    if (copied.error().code() != EEXIST || attempt + 1 >= kStampTries) return fail(copied.error());
    stamp = next_stamp(stamp);
  }

  // The row is added only after the copy has succeeded, so it never names a file that was not
  // written.
  auto id = insert_material(db, rel, video ? "video" : "image", title);
  if (!id) return fail(id.error());
  auto item = load_material(db, *id);
  if (!item) return fail(item.error());
  if (!*item) return fail(AppError::custom("素材入库后读取失败"));
  return std::move(**item);
}

// At most one of `run` and `word` is pending, since each branch ends the other. "AI 城市夜景 x" gives
// "ai", 城市, 市夜 and 夜景; the single letter x is dropped.
std::vector<std::string> shot_match_tokens(std::string_view prompt) {
  std::vector<std::string> tokens;
  std::vector<std::string> run;  // the pending CJK characters, each as UTF-8
  std::string word;
  const auto end_run = [&] {
    if (run.size() == 1) {
      tokens.push_back(run[0]);
    } else {
      // Pairs overlap, so n characters give n - 1 tokens. Writing the test as i + 1 < size keeps
      // an empty run from wrapping below zero.
      for (std::size_t i = 0; i + 1 < run.size(); ++i) tokens.push_back(run[i] + run[i + 1]);
    }
    run.clear();
  };
  const auto end_word = [&] {
    if (word.empty()) return;
    std::string w = unicode_text::to_lower(utf8::trim(word));
    // Counts characters, not bytes, so a single accented letter is dropped too.
    if (utf8::count(w) >= 2) tokens.push_back(std::move(w));
    word.clear();
  };
  std::size_t pos = 0;
  while (pos < prompt.size()) {
    const auto step = utf8::decode_step(prompt, pos);
    const std::string_view bytes = prompt.substr(pos, step.length);
    pos += step.length;
    // Bytes that do not decode fall to the last branch and separate tokens as punctuation does.
    const char32_t c = step.ok ? step.value : U'\uFFFD';
    if (step.ok && is_cjk(c)) {
      end_word();
      run.emplace_back(bytes);
    } else if (step.ok && unicode_text::is_alphanumeric(c)) {
      end_run();
      word += bytes;
    } else {
      end_run();
      end_word();
    }
  }
  end_run();
  end_word();
  if (tokens.size() >= 2) {
    std::sort(tokens.begin(), tokens.end());
    // unique removes only neighbours, hence the sort. A repeated token would count twice in the
    // score and in the half-of-tokens test of best_material.
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  }
  return tokens;
}

std::string item_visual_kind(const MaterialLibraryItem& item) {
  const std::string_view own = utf8::trim(item.visual_kind);
  if (!own.empty()) return std::string(own);
  const std::string text = fmt::format("{} {} {}", item.title, item.keywords, join_spaced(item.tags));
  for (const KindRow& row : kKindTable) {
    for (std::string_view k : row.keywords) {
      if (text.find(k) != std::string::npos) return std::string(row.kind);
    }
  }
  return {};
}

// Keeps the order of `items`, on which the tie rule of best_material rests. The text is lowered
// because the query's tokens are; the kind is taken from the item before lowering.
std::vector<MatchRecord> build_match_records(const std::vector<MaterialLibraryItem>& items) {
  std::vector<MatchRecord> out;
  out.reserve(items.size());
  for (const MaterialLibraryItem& m : items) {
    out.push_back({unicode_text::to_lower(fmt::format("{} {} {} {} {}", m.title, m.keywords,
                                                      join_spaced(m.tags), m.description, m.visual_kind)),
                   item_visual_kind(m), m.file_path});
  }
  return out;
}

// With no visual kind, "【图表】销量增长" gives the kind 图表 and the tokens 销量, 量增 and 增长. With a visual
// kind set, the head stays in the prompt and its words become tokens as well. A head without its
// closing bracket gives no kind, and the whole prompt is cut into tokens.
ShotQuery shot_query(std::string_view visual_kind, std::string_view image_prompt,
                     std::string_view shot_type) {
  ShotQuery q;
  const std::string_view vk = utf8::trim(visual_kind);
  const std::string_view ip = utf8::trim(image_prompt);
  std::string_view prompt = ip;
  constexpr std::string_view kOpen = "【", kClose = "】";
  if (!vk.empty()) {
    q.kind_text = std::string(vk);
  } else if (ip.starts_with(kOpen)) {
    if (const auto close = ip.find(kClose, kOpen.size()); close != std::string_view::npos) {
      q.kind_text = std::string(utf8::trim(ip.substr(kOpen.size(), close - kOpen.size())));
      prompt = utf8::trim(ip.substr(close + kClose.size()));
    }
  }
  q.tokens = shot_match_tokens(prompt);
  q.shot_type = unicode_text::to_lower(utf8::trim(shot_type));
  return q;
}

const std::vector<char>& MatchIndex::holders(const std::string& token) {
  // One lookup both finds and inserts. The returned reference survives later insertions, since
  // unordered_map does not move its elements when it grows.
  auto [it, added] = holders_.try_emplace(token);
  if (added) {
    it->second.reserve(records_.size());
    for (const MatchRecord& r : records_) it->second.push_back(r.text.find(token) != std::string::npos);
  }
  return it->second;
}

std::optional<MatchChoice> best_material(const ShotQuery& shot, const std::vector<MatchRecord>& records) {
  // This index lasts for one call; for many shots over the same records, share one MatchIndex to
  // keep its cache.
  MatchIndex index(records);
  return best_material(shot, index);
}

// One point per token held, two for the shot type, 100 for the same kind. Three token hits plus
// the type give 5, or 105 with a matching kind. Items of a different kind compete apart in
// `reserve`, so even a high score there cannot beat a candidate in `main`.
std::optional<MatchChoice> best_material(const ShotQuery& shot, MatchIndex& index) {
  struct Best {
    std::size_t record = 0;
    float score = 0;
    std::size_t hits = 0;
    bool found = false;
    void offer(std::size_t i, float s, std::size_t h) {
      // Only a strictly higher score replaces the holder, so the earlier record wins a tie.
      if (found && !(s > score)) return;
      record = i;
      score = s;
      hits = h;
      found = true;
    }
  } main, reserve;
  const std::vector<MatchRecord>& records = index.records();
  std::vector<std::size_t> token_hits(records.size(), 0);
  for (const std::string& t : shot.tokens) {
    const std::vector<char>& held = index.holders(t);
    for (std::size_t i = 0; i < records.size(); ++i) token_hits[i] += held[i] != 0;
  }
  const std::vector<char>* type_held = shot.shot_type.empty() ? nullptr : &index.holders(shot.shot_type);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const MatchRecord& r = records[i];
    const std::size_t hits = token_hits[i];
    const bool type_hit = type_held && (*type_held)[i] != 0;
    // A matching kind alone does not make a candidate; some token or the shot type must be in the
    // text.
    if (hits == 0 && !type_hit) continue;
    const float base = static_cast<float>(hits) + (type_hit ? 2.0f : 0.0f);
    // An unknown kind on either side is not a mismatch: the item stays in the main group, without
    // the bonus.
    if (shot.kind_text.empty() || r.kind.empty()) {
      main.offer(i, base, hits);
    } else if (r.kind == shot.kind_text) {
      main.offer(i, base + 100.0f, hits);
    } else {
      reserve.offer(i, base, hits);
    }
  }
  if (main.found) {
    // Weak means under half the tokens were hit: of 5 tokens, 2 hits are weak and 3 are not. The
    // bonuses do not count here, and a query without tokens is never weak.
    const bool weak =
        !shot.tokens.empty() && 0.5f * static_cast<float>(shot.tokens.size()) > static_cast<float>(main.hits);
    return MatchChoice{main.record, weak};
  }
  if (reserve.found) return MatchChoice{reserve.record, true};
  return std::nullopt;
}

// Each shot is counted once as filled, already or unmatched, so these add up to total. The
// low_confidence ids are among the filled shots.
void to_json(nlohmann::ordered_json& j, const MaterialFillResult& r) {
  j = nlohmann::ordered_json{{"total", r.total},
                             {"filled", r.filled},
                             {"already", r.already},
                             {"low_confidence", r.low_confidence},
                             {"unmatched", r.unmatched}};
}

Result<MaterialFillResult> material_fill_chapter(db::Database& db, std::int64_t chapter_id) {
  auto shots = load_chapter_shot_prompts(db, chapter_id);
  if (!shots) return fail(shots.error());
  if (shots->empty()) return fail(AppError::invalid_input(kNotMaterialWork));
  auto project = load_project(db, shots->front().project_id);
  if (!project || !*project ||
      get_content_profile((*project)->content_type).material_kind() == MaterialKind::none) {
    return fail(AppError::invalid_input(kNotMaterialWork));
  }
  auto items = query_material_library(db, std::nullopt);
  if (!items) return fail(items.error());
  const std::vector<MatchRecord> records = build_match_records(*items);
  MatchIndex index(records);

  MaterialFillResult result;
  result.total = shots->size();
  // The chapter's tasks are read once and the choices made from them; the finished videos are then written in
  // one transaction, so a chapter costs one read and one disk sync instead of a read and two syncs per shot.
  // A failed write commits the rows written before it.
  auto tasks = load_chapter_media_tasks(db, chapter_id);
  if (!tasks) return fail(tasks.error());
  std::unordered_set<std::int64_t> has_video;
  for (const MediaTask& t : *tasks) {
    // A done task without a usable path does not count, so its shot is filled again.
    if (t.kind == "video" && t.status == "done" && t.result_path && !utf8::trim(*t.result_path).empty())
      has_video.insert(t.shot_id);
  }
  struct Fill {
    std::int64_t shot_id;
    // Points into `records`, which must therefore stay unchanged until the transaction has run.
    const std::string* file_path;
  };
  std::vector<Fill> fills;
  std::optional<AppError> failure;
  for (const ShotPrompt& shot : *shots) {
    if (has_video.count(shot.id)) {
      ++result.already;
      continue;
    }
    const ShotQuery query = shot_query(shot.visual_kind, shot.image_prompt, shot.shot_type);
    // The shot type alone is not enough to choose by, though it adds to the score of a shot that
    // has words or a kind.
    if (query.tokens.empty() && query.kind_text.empty()) {
      result.unmatched.push_back(shot.id);
      continue;
    }
    const auto choice = best_material(query, index);
    if (!choice) {
      result.unmatched.push_back(shot.id);
      continue;
    }
    fills.push_back({shot.id, &records[choice->record].file_path});
    ++result.filled;
    if (choice->low_confidence) result.low_confidence.push_back(shot.id);
  }
  if (!fills.empty()) {
    auto written = db.transaction([&]() -> Status {
      for (const Fill& fill : fills) {
        auto task = insert_media_task(db, fill.shot_id, "video", std::nullopt);
        if (!task) {
          failure = task.error();
          break;
        }
        if (auto done = mark_media_task_done(db, *task, *fill.file_path); !done) {
          failure = done.error();
          break;
        }
      }
      // Success is answered even after a break, so that the rows already written are kept; the
      // error travels in `failure`. A later run counts the shots finished here as already done.
      return {};
    });
    // The transaction's own error is reported only when no write failed before it.
    if (!written && !failure) failure = written.error();
  }
  if (failure) return fail(std::move(*failure));
  return result;
}

}  // namespace tz::materials
