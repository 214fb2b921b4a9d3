/*
 * Turns the short vocabulary words stored on a shot into descriptive prompt phrases through fixed
 * tables. One entry point gives the camera phrases alone; the other builds the full video prompt,
 * reusing those phrases and adding size, movement, picture, scene, speech and consistency
 * sentences. Nothing is stored or changed: the result depends on the shot's fields alone, and
 * unknown or blank words are skipped or replaced by a fallback.
 */
#include "services/media/shot_language.hpp"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "database/storyboard_store.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

// Both views point at string literals, so a phrase handed out stays valid for the whole run.
struct PhraseRow {
  std::string_view word;
  std::string_view phrase;
};

constexpr PhraseRow kAngles[] = {{"俯视", "俯拍机位，居高俯视"},
                                 {"平视", "平视机位，客观自然"},
                                 {"仰视", "低角度仰拍，增强气势与压迫感"},
                                 {"侧视", "侧面机位，展现轮廓与纵深"}};

constexpr PhraseRow kCompositions[] = {{"对称", "对称构图，庄重稳定"},
                                       {"引导线", "引导线构图，视线聚焦主体"},
                                       {"三角形", "三角形构图，均衡沉稳"},
                                       {"对角线", "对角线构图，动感张力"}};

constexpr PhraseRow kLenses[] = {{"广角", "35mm广角镜头，强透视、大场面"},
                                 {"标准", "50mm标准镜头，自然视角"},
                                 {"中焦", "85mm中焦镜头，背景虚化、突出主体"},
                                 {"长焦", "135mm长焦镜头，压缩空间、浅景深"}};

constexpr PhraseRow kLightings[] = {{"顺光", "顺光，均匀明亮"},
                                    {"侧光", "侧光，立体感强、层次分明"},
                                    {"逆光", "逆光，轮廓光、氛围感"},
                                    {"环形光", "环形光，柔和均匀、少阴影"}};

constexpr PhraseRow kCameraMoves[] = {{"固定", "镜头固定不动，构图稳定"},
                                      {"推镜", "镜头缓慢推进，拉近主体"},
                                      {"急推", "镜头快速推近，强调情绪冲击"},
                                      {"拉镜", "镜头缓慢拉远，交代环境与人物关系"},
                                      {"摇镜", "镜头水平摇移，扫视场景"},
                                      {"移镜", "镜头平稳横移，跟随画面"},
                                      {"跟镜", "镜头跟随人物运动，主体保持居中"},
                                      {"升降", "镜头缓慢升降，展现空间纵深"},
                                      {"环绕", "镜头环绕主体缓慢移动"},
                                      {"手持", "手持镜头轻微晃动，纪实临场感"},
                                      {"变焦", "镜头变焦配合对焦变化"}};

// Tried in this order; the first size word the shot type holds wins.
constexpr PhraseRow kMovesBySize[] = {{"特写", "镜头缓慢轻推，聚焦面部表情"},
                                      {"近", "镜头轻微手持微晃，贴近人物"},
                                      {"中", "镜头平稳，轻微跟随人物动作"},
                                      {"全", "镜头缓慢平移，展现全身动作"},
                                      {"远", "镜头缓慢拉远或横移，交代环境"}};

// Last resort, when neither the camera word nor the shot size names a move.
constexpr std::string_view kSteadyMove = "镜头平稳自然";
constexpr std::string_view kPictureFallback = "人物自然的细微动态与表情";
// Both speech sentences forbid generated voices; this one additionally lets the lips move.
constexpr std::string_view kWithDialogue =
    "人物可随台词自然开合嘴唇做出说话口型，但不要生成任何语音 / 旁白 / 人声（可保留环境背景音）";
constexpr std::string_view kWithoutDialogue = "不要生成任何语音 / 旁白 / 人声（可保留环境背景音）";
constexpr std::string_view kConsistency =
    "保持首帧的人物形象、构图与光线一致，运动自然流畅，避免画面跳变或角色变形";

// Matches the whole trimmed word, so " 俯视 " finds its row but "俯视角" does not; no match gives an
// empty view, which callers test for.
template <std::size_t N>
std::string_view phrase_of(const PhraseRow (&table)[N], std::string_view value) {
  const std::string_view word = utf8::trim(value);
  for (const PhraseRow& row : table) {
    if (row.word == word) return row.phrase;
  }
  return {};
}

// A known camera word wins over the shot size. The size is searched for a contained word, so "中近景"
// without a camera word takes the "近" row, which stands before "中".
std::string_view move_of(const StoryboardShot& shot) {
  if (auto move = phrase_of(kCameraMoves, shot.camera); !move.empty()) return move;
  const std::string_view size = utf8::trim(shot.shot_type);
  for (const PhraseRow& row : kMovesBySize) {
    if (size.find(row.word) != std::string_view::npos) return row.phrase;
  }
  return kSteadyMove;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

// Angle "俯视" and lens "广角" with the other two blank give "俯拍机位，居高俯视，35mm广角镜头，强透视、大场面".
std::string shot_camera_phrases(const StoryboardShot& shot) {
  std::vector<std::string> parts;
  for (std::string_view p : {phrase_of(kAngles, shot.angle), phrase_of(kCompositions, shot.composition),
                             phrase_of(kLenses, shot.lens), phrase_of(kLightings, shot.lighting)}) {
    if (!p.empty()) parts.emplace_back(p);
  }
  return join(parts, "，");
}

// Move, picture, speech and consistency are added unconditionally, so a shot with all fields blank
// still yields four sentences.
std::string build_video_prompt(const StoryboardShot& shot) {
  std::vector<std::string> parts;
  if (auto size = utf8::trim(shot.shot_type); !size.empty()) parts.push_back(fmt::format("{}镜头", size));
  if (auto phrases = shot_camera_phrases(shot); !phrases.empty()) parts.push_back(std::move(phrases));
  parts.emplace_back(move_of(shot));
  const std::string_view action = utf8::trim(shot.action);
  parts.push_back(action.empty() ? std::string(kPictureFallback) : fmt::format("画面：{}", action));
  if (auto scene = utf8::trim(shot.scene); !scene.empty()) parts.push_back(fmt::format("场景：{}", scene));
  // Dialogue is tested for presence; its words do not enter the prompt.
  parts.emplace_back(utf8::trim(shot.dialogue).empty() ? kWithoutDialogue : kWithDialogue);
  parts.emplace_back(kConsistency);
  return join(parts, "。");
}

}  // namespace tz
