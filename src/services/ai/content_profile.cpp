/*
 * Builds the system and user messages for each kind of AI request, in the wording of the work's
 * content type. get_content_profile picks one of five shared, read-only profiles: the novel has
 * its own class, while the other four are one class filled from a table of texts. Both classes
 * send topic and writer requests through common builders, and every request ends as one system
 * message followed by one user message. Optional inputs add a line only when supplied. The readers
 * at the end turn JSON into the request structs the profiles take.
 */
#include "services/ai/content_profile.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "database/project_store.hpp"
#include "services/ai/context.hpp"
#include "services/ai/prompt_helpers.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

#include "services/ai/content_profile_texts.inc"

// Limits on how much chapter text goes into a prompt. The novel's two are spent on an excerpt from
// the head and the tail, the script blurb's on the beginning alone. A script storyboard has no
// limit, since its text is sent whole.
constexpr std::size_t kNovelBlurbExcerptChars = 6000;
constexpr std::size_t kScriptBlurbExcerptChars = 4000;
constexpr std::size_t kNovelStoryboardExcerptChars = 8000;

// Genre and audience lines leave out the "no preference" word.
std::optional<std::string_view> supplied_preference(const std::optional<std::string>& v) {
  // Used for topic requests only. An outline's genre goes through supplied_text, so there the same
  // word would be kept and written out.
  auto t = supplied_text(v);
  if (t && *t == kUnlimited) return std::nullopt;
  return t;
}

// Adds the line break before the line and none after it, so optional lines can follow one another
// in any combination without leaving a gap. The template takes exactly one value; lines with more
// are filled by their callers.
void line_if(std::string& out, std::string_view tmpl, std::optional<std::string_view> value) {
  if (!value) return;
  out += '\n';
  out += fill_marks(tmpl, {*value});
}

// The single exit of all the builders here. The system message comes first, and code that later
// adds a writing style expects one to be there.
std::vector<ChatMessage> two_messages(std::string system, std::string user) {
  std::vector<ChatMessage> m;
  m.reserve(2);
  m.push_back(system_message(std::move(system)));
  m.push_back(user_message(std::move(user)));
  return m;
}

// Shared by both profile classes so that every content type asks for a blurb with the same three
// keys. The values are empty because only the shape is being shown.
std::string blurb_shape() {
  return R"({"title":"","genre":"","summary":""})";
}

// The status line of a blurb request: the work's trimmed title and genre, or their placeholders.
std::string blurb_status(std::string_view tmpl, const Project& work) {
  // The views point into the work and are copied by fill_marks before it can go away. A title of
  // spaces only trims to nothing and becomes the placeholder, so the line never has a hole in it.
  std::string_view title = utf8::trim(work.title);
  std::string_view genre = utf8::trim(work.genre);
  return fill_marks(tmpl, {title.empty() ? kUnnamed : title, genre.empty() ? kUnfilled : genre});
}

// A failed read, a missing work and a blank style all give an empty string. Callers then leave the
// style line out, so a storyboard request still goes ahead without it.
std::string storyboard_art_style(db::Database& db, std::int64_t project_id) {
  auto work = load_project(db, project_id);
  if (!work || !*work) return {};
  return std::string(utf8::trim((*work)->art_style));
}

// ---- the topic and writer texts all five profiles share the shape of ----

struct TopicTexts {
  std::string_view system;  // the count goes in at its marks (one or two)
  std::string_view idea, no_idea, genre, audience, length, market;
};

// The system text carries the count, the user text the idea and the preferences. With no idea
// supplied, a fixed sentence takes its place, so the user message still has an opening for the
// optional lines to follow.
std::vector<ChatMessage> build_topic_messages(const TopicTexts& t, const TopicRequest& r) {
  // Already limited by topic_count: an absent count is written as "4" and a request for 20 as "8".
  const std::string count = std::to_string(topic_count(r.count));
  std::string user;
  if (auto idea = supplied_text(r.idea))
    user = fill_marks(t.idea, {*idea});
  else
    user = std::string(t.no_idea);
  // Genre and audience drop the "no preference" word; length and market are written as supplied,
  // whatever they say.
  line_if(user, t.genre, supplied_preference(r.genre));
  line_if(user, t.audience, supplied_preference(r.audience));
  line_if(user, t.length, supplied_text(r.length));
  line_if(user, t.market, supplied_text(r.market));
  // The count is handed over twice to serve system texts with one mark and those with two.
  return two_messages(fill_marks(t.system, {count, count}), std::move(user));
}

struct WriterTexts {
  // Views, so they must point at text that outlives the profile, as the constants do. The five
  // action texts below are owned strings because the novel puts some of them together at run time.
  std::string_view reference, main;
  std::string continue_, polish, expand, unblock, default_;
};

// The user message is built as reference heading and context, blank line, main heading and text,
// blank line, extra request. The first and last blocks vanish when nothing was supplied for them.
std::vector<ChatMessage> build_writer_messages(const WriterTexts& t, std::string_view action,
                                               std::string_view text,
                                               const std::optional<std::string>& context,
                                               const std::optional<std::string>& instruction) {
  // Starts at the default, so an action that matches none of the four names is treated as a free
  // request and not refused. The pointer leads into t, which outlives the call, and only the
  // chosen text is copied.
  const std::string* system = &t.default_;
  if (action == kActionContinue)
    system = &t.continue_;
  else if (action == kActionPolish)
    system = &t.polish;
  else if (action == kActionExpand)
    system = &t.expand;
  else if (action == kActionUnblock)
    system = &t.unblock;
  std::string user;
  if (auto c = supplied_text(context)) {
    user.append(t.reference).append("\n").append(*c).append("\n\n");
  }
  // The text goes in untrimmed, so line breaks at its end, which can matter when continuing a
  // passage, reach the model.
  user.append(t.main).append("\n").append(text);
  if (auto i = supplied_text(instruction)) user.append("\n\n").append(kExtraRequest).append(*i);
  return two_messages(*system, std::move(user));
}

// The user message of a whole-chapter request; `reminder` closes it after a blank line when not empty.
std::string chapter_task_user(std::string_view with_title, std::string_view no_title,
                              std::string_view outline, std::string_view reminder, std::string_view context,
                              std::string_view title, const std::optional<std::string>& instruction) {
  // The order is context, title line, outline text, extra request, reminder. Context and title are
  // tested after trimming, so a value of spaces only counts as absent.
  std::string user;
  const std::string_view c = utf8::trim(context);
  if (!c.empty()) user.append(c).append("\n\n");
  const std::string_view t = utf8::trim(title);
  user += t.empty() ? std::string(no_title) : fill_marks(with_title, {t});
  // Joined directly to the title line, so any break between the two has to come from the texts
  // themselves.
  user.append(outline);
  line_if(user, kExtraRequestLine, supplied_text(instruction));
  if (!reminder.empty()) user.append("\n\n").append(reminder);
  return user;
}

// ---- the novel ----

class NovelProfile final : public ContentProfile {
 public:
  // Puts the long system texts together once, since they do not depend on a request. Continue,
  // polish and expand get the texture note through their mark; unblock and default are used as
  // they stand. The values in writer_ are matched to the WriterTexts fields by position.
  NovelProfile()
      : writer_{kNovelWriterReference,
                kNovelWriterMain,
                fill_marks(kNovelWriterContinue, {kWritingTextureNote}),
                fill_marks(kNovelWriterPolish, {kWritingTextureNote}),
                fill_marks(kNovelWriterExpand, {kWritingTextureNote}),
                std::string(kNovelWriterUnblock),
                std::string(kNovelWriterDefault)},
        task_system_(fill_marks(kNovelTaskSystem1, {kWritingTextureNote, kNarrativeTextureNote}) + "\n" +
                     std::string(kNovelTaskSystem2)),
        blurb_system_(std::string(kNovelBlurbSystemHead) + blurb_shape() +
                      std::string(kNovelBlurbSystemTail)),
        storyboard_system_(novel_storyboard_text()) {}

  std::string_view name() const override { return "novel"; }

  std::vector<ChatMessage> topic_messages(const TopicRequest& r) const override {
    return build_topic_messages({kNovelTopicSystem, kNovelTopicIdea, kNovelTopicNoIdea, kNovelTopicGenre,
                                 kNovelTopicAudience, kNovelTopicLength, kNovelTopicMarket},
                                r);
  }

  std::vector<ChatMessage> outline_messages(const OutlineRequest& r) const override {
    // The premise is trimmed but not checked, so a blank one still gives a message. Perspective
    // and tone are used only by this profile, and content_mode is not looked at here, so a novel
    // has one outline form.
    std::string user = fill_marks(kNovelOutlinePremise, {utf8::trim(r.premise)});
    line_if(user, kNovelOutlineGenre, supplied_text(r.genre));
    line_if(user, kNovelOutlineLength, supplied_text(r.length));
    line_if(user, kNovelOutlinePerspective, supplied_text(r.perspective));
    line_if(user, kNovelOutlineTone, supplied_text(r.tone));
    // Zero counts as not supplied, so the model is never asked for no chapters. The temporary
    // string made from the number lives until line_if returns, which is long enough, as line_if
    // copies it into the message.
    if (r.chapter_count && *r.chapter_count != 0)
      line_if(user, kNovelOutlineCount, std::to_string(*r.chapter_count));
    return two_messages(std::string(kNovelOutlineSystem), std::move(user));
  }

  std::vector<ChatMessage> writer_messages(std::string_view action, std::string_view text,
                                           const std::optional<std::string>& context,
                                           const std::optional<std::string>& instruction) const override {
    return build_writer_messages(writer_, action, text, context, instruction);
  }

  std::vector<ChatMessage> chapter_task_messages(
      std::string_view context, std::string_view title,
      const std::optional<std::string>& instruction) const override {
    // Only the novel passes a reminder; placed at the very end, it is the last thing the model
    // reads.
    return two_messages(task_system_,
                        chapter_task_user(kNovelTaskWithTitle, kNovelTaskNoTitle, kNovelTaskOutline,
                                          kNovelTaskReminder, context, title, instruction));
  }

  std::vector<ChatMessage> blurb_messages(const Project& work, std::string_view text) const override {
    std::string user = blurb_status(kNovelBlurbStatus, work);
    user.append("\n\n").append(kNovelBlurbLabel).append("\n");
    // Takes from both ends of the text, so the blurb can draw on how the story closes as well as
    // on how it opens.
    user += excerpt_head_tail(text, kNovelBlurbExcerptChars);
    return two_messages(blurb_system_, std::move(user));
  }

  std::vector<ChatMessage> storyboard_messages(db::Database& db, const StoryboardGenRequest& r,
                                               std::string_view chapter_text) const override {
    // A copy, because the stored text is shared by every call and the art style belongs to this
    // work only.
    std::string system = storyboard_system_;
    if (auto style = storyboard_art_style(db, r.project_id); !style.empty())
      system.append("\n").append(fill_marks(kNovelStoryboardArtStyle, {style}));
    std::string user;
    // Context that cannot be built, or that is blank, is left out without failing the request; the
    // chapter text alone is enough for a storyboard.
    auto context = build_story_context(db, chapter_context_options(r.project_id, r.chapter_id));
    if (context) {
      const std::string_view c = utf8::trim(*context);
      if (!c.empty()) user.append(c).append("\n\n");
    }
    user.append(kNovelStoryboardLabel).append("\n");
    user += excerpt_head_tail(chapter_text, kNovelStoryboardExcerptChars);
    // The extra request closes the user message here, whereas the script profiles add it to the
    // system message.
    if (auto i = supplied_text(r.instruction))
      user.append("\n\n").append(fill_marks(kExtraRequestLine, {*i}));
    return two_messages(std::move(system), std::move(user));
  }

  MaterialKind material_kind() const override { return MaterialKind::none; }

 private:
  // One line: the role, the fifteen fields separated by ", ", the requirements and the shot count.
  static std::string novel_storyboard_text() {
    // Gives one field in the form name(rule), for example shot_type followed by its rule in
    // brackets. The whole function is static and uses no members, so the constructor can call it
    // while the profile is still being built.
    auto f = [](std::string_view field, std::string_view rule) {
      return std::string(field) + "(" + std::string(rule) + ")";
    };
    // The size is written out: a sixteenth entry without a larger size does not compile, but
    // removing one without lowering it leaves an empty string at the end, which the loop below
    // would still join with a separator.
    const std::array<std::string, 15> fields = {
        f("scene",
          "场景：写成具体的地点描述，由地点+空间布局+光线+"
          "色调组成，例：「开放式办公区，落地窗边一排白色工位，午后阳光斜照，"
          "整体偏冷的蓝灰色调」；禁止只写「办公室」这类笼统标签"),
        f("shot_type", kShotTypeRule),
        f("characters", kCharactersRule),
        f("action", kActionRule),
        f("dialogue", kDialogueRule),
        f("speaker",
          "说话人：必须是 characters "
          "中的某一个，只填真正开口说这句对白的角色；无对白或纯旁白时为空字符串；用于匹配该角色的配音音色"),
        f("narration", "旁白/字幕：绝大多数镜头留空字符串，只在下方旁白规则允许时填写"),
        f("emotion", "情绪：一个中文词，如 " + std::string(kEmotionValues) +
                         "，用于配音；纯旁白或平静的镜头填「" + std::string(kEmotionCalm) + "」"),
        f("camera",
          "运镜，只能取 " + std::string(kCameraValues) + " 之一，依据本镜情绪与动作选择，用于图生视频"),
        f("angle", "机位角度，只能取 " + std::string(kAngleValues) + " 之一"),
        f("composition", "构图，只能取 " + std::string(kCompositionValues) + " 之一"),
        f("lens", "镜头焦段，只能取 " + std::string(kLensValues) + " 之一"),
        f("lighting", "光线，只能取 " + std::string(kLightingValues) + " 之一"),
        f("image_prompt",
          "出图提示词：中文自然语言画面描述，写清场景、在画角色的外貌锚点、动作与景别，并注明「" +
              std::string(kVertical) + "」"),
        f("negative_prompt", "负面提示词，可留空，系统会自动填入标准负面提示词"),
    };
    std::string text(kNovelStoryboardRole);
    // The separator goes before each field except the first, so fifteen fields get fourteen
    // separators and the full stop follows the last field directly.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) text.append(kFieldSeparator);
      text += fields[i];
    }
    text += "。";
    text.append(kRequirements);
    // The rules lean on field names from the list above, such as scene, image_prompt and
    // narration. Renaming a field there means renaming it here too, or the model is given rules
    // for a field it was not asked for.
    text +=
        "① 忠实原文情节与先后顺序，不增删关键情节；"
        "② 角色外貌严格以【设定集】角色卡为准，每个 image_prompt "
        "都要写出在画角色的关键外貌特征（发色/瞳色/服饰等）；"
        "🔴 场景一致：同一地点的连续镜头，scene 必须逐字相同，image_prompt "
        "的背景描述也要与之一致；只有地点真正变化时才更换 scene；"
        "🔴 "
        "运镜服务叙事：运镜要为剧情服务，不要全片单调重复同一种运镜；平静对话用「固定」，每种情境选一种最典型"
        "的运镜"
        "（如紧张逼近用「急推」、揭示全貌用「拉镜」、追逐用「跟镜」）；"
        "🔴 旁白克制：1. 绝大多数镜头 narration 为空字符串；2. "
        "只有时间或地点跳转、必要的背景交代、无法用画面表达的关键内心独白才写旁白；"
        "3. 不要把环境、动作、心理描写写成旁白；4. 拿不准时一律不写；"
        "🔴 画面构图（图生视频审核会拒绝写实人脸）：1. 优先中景、近景、全景，少用面部特写；"
        "2. 不要使用「真实皮肤质感」「浅景深」等摄影写实措辞；3. 人物面部一律采用清晰的动漫画风；";
    text.append(kNovelStoryboardCount);
    return text;
  }

  // Set by the constructor and afterwards only read or copied by const methods, which is what lets
  // one instance serve every novel.
  WriterTexts writer_;
  std::string task_system_;
  std::string blurb_system_;
  std::string storyboard_system_;
};

// ---- picture book and the three short-video kinds ----

struct OutlineForm {
  // The parts are not all used alike: genre is a whole template with its own mark, main and length
  // are labels put into a common label line, and count and unit stand on either side of the number
  // in a common count line.
  std::string_view main, genre, length, count, unit, system;
};

// Says which optional line comes first in the storyboard's system text. The last value takes the
// same branch as the second; what really keeps the art style out is an empty storyboard_art_style.
enum class ExtraOrder { ArtStyleThenInstruction, InstructionThenArtStyle, InstructionOnly };

// Everything in which the four script kinds differ. The tables below fill it by position, and many
// neighbouring fields are plain text views, so two swapped entries would compile and simply put
// the wrong text in a prompt.
struct ScriptTexts {
  std::string_view name;
  MaterialKind material;
  TopicTexts topic;
  OutlineForm single, series;
  WriterTexts writer;
  std::string_view task_with_title, task_no_title, task_outline, task_system;
  // The blurb's system text has four lines; the second is missing from the names because the
  // constructor makes it from the shared head and the JSON shape.
  std::string_view blurb_status, blurb_label, blurb_system1, blurb_system3, blurb_system4;
  std::string storyboard_system;
  ExtraOrder storyboard_order;
  std::string_view storyboard_art_style;  // empty for none
  std::string_view storyboard_label;
};

class ScriptProfile final : public ContentProfile {
 public:
  // The texts are moved into t_, so the blurb text has to be read from t_ and not from t, which is
  // empty-handed by then.
  explicit ScriptProfile(ScriptTexts t)
      : t_(std::move(t)),
        blurb_system_(std::string(t_.blurb_system1) + "\n" + std::string(kScriptBlurbJsonHead) +
                      blurb_shape() + std::string(kFullStop) + "\n" + std::string(t_.blurb_system3) + "\n" +
                      std::string(t_.blurb_system4)) {}

  std::string_view name() const override { return t_.name; }

  std::vector<ChatMessage> topic_messages(const TopicRequest& r) const override {
    return build_topic_messages(t_.topic, r);
  }

  std::vector<ChatMessage> outline_messages(const OutlineRequest& r) const override {
    // Only the exact single-mode word selects the single form; an absent or unknown mode gives the
    // series form. Both choices are existing members, so the reference binds without a copy.
    const OutlineForm& f = r.content_mode && *r.content_mode == kSingleMode ? t_.single : t_.series;
    std::string user = fill_marks(kLabelLine, {f.main, utf8::trim(r.premise)});
    line_if(user, f.genre, supplied_text(r.genre));
    // Label and value are both filled in, which is more than the one mark line_if handles.
    // Perspective and tone from the request are not used by the script kinds.
    if (auto len = supplied_text(r.length))
      user.append("\n").append(fill_marks(kLabelLine, {f.length, *len}));
    // For a count of 12 the line is filled with the form's label, "12" and its unit. Zero is
    // passed over just like an absent count.
    if (r.chapter_count && *r.chapter_count != 0)
      user.append("\n").append(fill_marks(kCountLine, {f.count, std::to_string(*r.chapter_count), f.unit}));
    return two_messages(std::string(f.system), std::move(user));
  }

  std::vector<ChatMessage> writer_messages(std::string_view action, std::string_view text,
                                           const std::optional<std::string>& context,
                                           const std::optional<std::string>& instruction) const override {
    return build_writer_messages(t_.writer, action, text, context, instruction);
  }

  std::vector<ChatMessage> chapter_task_messages(
      std::string_view context, std::string_view title,
      const std::optional<std::string>& instruction) const override {
    // The empty argument is the reminder, so these messages end with the outline text or the extra
    // request.
    return two_messages(std::string(t_.task_system),
                        chapter_task_user(t_.task_with_title, t_.task_no_title, t_.task_outline, {}, context,
                                          title, instruction));
  }

  std::vector<ChatMessage> blurb_messages(const Project& work, std::string_view text) const override {
    std::string user = blurb_status(t_.blurb_status, work);
    user.append("\n\n").append(t_.blurb_label).append("\n");
    // Keeps the beginning only, cut by characters and not by bytes, so a Chinese character is not
    // split in the middle.
    user.append(utf8::truncate(text, kScriptBlurbExcerptChars));
    return two_messages(blurb_system_, std::move(user));
  }

  std::vector<ChatMessage> storyboard_messages(db::Database& db, const StoryboardGenRequest& r,
                                               std::string_view chapter_text) const override {
    // Copied for this request, since both additions below would otherwise pile up in the shared
    // profile.
    std::string system = t_.storyboard_system;
    const auto instruction = supplied_text(r.instruction);
    auto add_instruction = [&] {
      if (instruction) system.append("\n").append(fill_marks(kScriptInstructionLine, {*instruction}));
    };
    // The template is tested before the work is loaded, so a kind without an art style line does
    // not touch the database.
    auto add_art_style = [&] {
      if (t_.storyboard_art_style.empty()) return;
      if (auto style = storyboard_art_style(db, r.project_id); !style.empty())
        system.append("\n").append(fill_marks(t_.storyboard_art_style, {style}));
    };
    // Each helper adds its own line break and adds nothing when its value is absent, so the order
    // can be switched without leaving blank lines.
    if (t_.storyboard_order == ExtraOrder::ArtStyleThenInstruction) {
      add_art_style();
      add_instruction();
    } else {
      add_instruction();
      add_art_style();
    }
    // The whole script is sent without an excerpt, because a storyboard has to cover it from start
    // to end. The story context is not added here, unlike for the novel.
    std::string user(t_.storyboard_label);
    user.append("\n").append(utf8::trim(chapter_text));
    return two_messages(std::move(system), std::move(user));
  }

  MaterialKind material_kind() const override { return t_.material; }

 private:
  // Must stay declared before blurb_system_: members are initialised in the order of declaration,
  // and the blurb text is built from this one.
  ScriptTexts t_;
  std::string blurb_system_;
};

// Makes owned copies of five fixed texts, for kinds whose writer texts need no filling in. All
// seven parameters have the same type, so their order, which is that of the WriterTexts fields, is
// not checked by the compiler.
WriterTexts plain_writer(std::string_view reference, std::string_view main, std::string_view c,
                         std::string_view p, std::string_view e, std::string_view u, std::string_view d) {
  return {reference, main, std::string(c), std::string(p), std::string(e), std::string(u), std::string(d)};
}

// Three parts "a", "b" and "c" give two line breaks and none at the end. The test looks at the
// output so far, so empty parts at the front add no break, while an empty part in the middle
// leaves a blank line.
std::string lines(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += '\n';
    out.append(p);
  }
  return out;
}

// Built on the first call and kept until the program ends, so the reference may be held; the
// language makes sure that two threads calling at once build it only once. This is the one kind
// that puts the art style ahead of the instruction.
const ContentProfile& kids_profile() {
  static const ScriptProfile p({
      "kids",
      MaterialKind::none,
      {kKidsTopicSystem, kKidsTopicIdea, kKidsTopicNoIdea, kKidsTopicGenre, kKidsTopicAudience,
       kKidsTopicLength, kKidsTopicMarket},
      {kKidsOutlineSingleMain, kKidsOutlineSingleGenre, kKidsOutlineSingleLength, kKidsOutlineSingleCount,
       kKidsOutlineSingleUnit, kKidsOutlineSingleSystem},
      {kKidsOutlineSeriesMain, kKidsOutlineSeriesGenre, kKidsOutlineSeriesLength, kKidsOutlineSeriesCount,
       kKidsOutlineSeriesUnit, kKidsOutlineSeriesSystem},
      plain_writer(kKidsWriterReference, kKidsWriterMain, kKidsWriterContinue, kKidsWriterPolish,
                   kKidsWriterExpand, kKidsWriterUnblock, kKidsWriterDefault),
      kKidsTaskWithTitle,
      kKidsTaskNoTitle,
      kKidsTaskOutline,
      kKidsTaskSystem,
      kKidsBlurbStatus,
      kKidsBlurbLabel,
      kKidsBlurbSystem1,
      kKidsBlurbSystem3,
      kKidsBlurbSystem4,
      std::string(kKidsStoryboardSystem),
      ExtraOrder::ArtStyleThenInstruction,
      kKidsStoryboardArtStyle,
      kKidsStoryboardLabel,
  });
  return p;
}

// The storyboard text is joined from eight parts, two of them written out here; the image_prompt
// rule stands between the third and fifth constants and has to keep that place, as it is one entry
// in the list of fields.
const ContentProfile& science_profile() {
  static const ScriptProfile p({
      "science_video",
      MaterialKind::explainer,
      {kScienceTopicSystem, kScienceTopicIdea, kScienceTopicNoIdea, kScienceTopicGenre, kScienceTopicAudience,
       kScienceTopicLength, kScienceTopicMarket},
      {kScienceOutlineSingleMain, kScienceOutlineSingleGenre, kScienceOutlineSingleLength,
       kScienceOutlineSingleCount, kScienceOutlineSingleUnit, kScienceOutlineSingleSystem},
      {kScienceOutlineSeriesMain, kScienceOutlineSeriesGenre, kScienceOutlineSeriesLength,
       kScienceOutlineSeriesCount, kScienceOutlineSeriesUnit, kScienceOutlineSeriesSystem},
      plain_writer(kScienceWriterReference, kScienceWriterMain, kScienceWriterContinue, kScienceWriterPolish,
                   kScienceWriterExpand, kScienceWriterUnblock, kScienceWriterDefault),
      kScienceTaskWithTitle,
      kScienceTaskNoTitle,
      kScienceTaskOutline,
      kScienceTaskSystem,
      kScienceBlurbStatus,
      kScienceBlurbLabel,
      kScienceBlurbSystem1,
      kScienceBlurbSystem3,
      kScienceBlurbSystem4,
      lines({kScienceStoryboard1, kScienceStoryboard2, kScienceStoryboard3,
             "image_prompt(画面描述：这段配什么画面，写成一句自然的画面描述+关键词，**不要**加【】前缀。"
             "示意/图表/文字卡类据此 AI 出图（写清主体+构图+风格），实拍类据此检索素材（写清检索关键词）。"
             "例：示意→「地球绕太阳公转 轨道示意 简洁扁平风」；图表→「折线图 气温逐年上升 简洁扁平风」；"
             "文字卡→「大字金句 深色背景 简洁排版」；实拍→「城市夜景 车流 延时摄影」), ",
             kScienceStoryboard5, kScienceStoryboard6, kScienceStoryboard7,
             "要求：① 把整段口播稿无遗漏地分配进各镜 narration，各镜合起来约等于全文；"
             "② 按意思、知识点或句子节奏切镜，一镜对应 1-2 句，镜头数随口播稿长度而定；"
             "③ 画面贴合这句话，抽象概念优先用「图表」或「文字卡」，具体事物用「实拍」；"
             "④ 不要配容易误导的画面，拿不准时用中性空镜或「文字卡」。"}),
      ExtraOrder::InstructionThenArtStyle,
      kScienceStoryboardArtStyle,
      kScriptStoryboardLabel,
  });
  return p;
}

// The empty braces are the art style template, so a work's art style is never read for this kind.
// The instruction is still added when supplied.
const ContentProfile& product_profile() {
  static const ScriptProfile p({
      "product",
      MaterialKind::product,
      {kProductTopicSystem, kProductTopicIdea, kProductTopicNoIdea, kProductTopicGenre, kProductTopicAudience,
       kProductTopicLength, kProductTopicMarket},
      {kProductOutlineSingleMain, kProductOutlineSingleGenre, kProductOutlineSingleLength,
       kProductOutlineSingleCount, kProductOutlineSingleUnit, kProductOutlineSingleSystem},
      {kProductOutlineSeriesMain, kProductOutlineSeriesGenre, kProductOutlineSeriesLength,
       kProductOutlineSeriesCount, kProductOutlineSeriesUnit, kProductOutlineSeriesSystem},
      plain_writer(kProductWriterReference, kProductWriterMain, kProductWriterContinue, kProductWriterPolish,
                   kProductWriterExpand, kProductWriterUnblock, kProductWriterDefault),
      kProductTaskWithTitle,
      kProductTaskNoTitle,
      kProductTaskOutline,
      kProductTaskSystem,
      kProductBlurbStatus,
      kProductBlurbLabel,
      kProductBlurbSystem1,
      kProductBlurbSystem3,
      kProductBlurbSystem4,
      std::string(kProductStoryboardSystem),
      ExtraOrder::InstructionOnly,
      {},
      kScriptStoryboardLabel,
  });
  return p;
}

// Shares the explainer material and the instruction-first order with the science kind, but has its
// own storyboard label and a storyboard text that is a single constant.
const ContentProfile& course_profile() {
  static const ScriptProfile p({
      "course",
      MaterialKind::explainer,
      {kCourseTopicSystem, kCourseTopicIdea, kCourseTopicNoIdea, kCourseTopicGenre, kCourseTopicAudience,
       kCourseTopicLength, kCourseTopicMarket},
      {kCourseOutlineSingleMain, kCourseOutlineSingleGenre, kCourseOutlineSingleLength,
       kCourseOutlineSingleCount, kCourseOutlineSingleUnit, kCourseOutlineSingleSystem},
      {kCourseOutlineSeriesMain, kCourseOutlineSeriesGenre, kCourseOutlineSeriesLength,
       kCourseOutlineSeriesCount, kCourseOutlineSeriesUnit, kCourseOutlineSeriesSystem},
      plain_writer(kCourseWriterReference, kCourseWriterMain, kCourseWriterContinue, kCourseWriterPolish,
                   kCourseWriterExpand, kCourseWriterUnblock, kCourseWriterDefault),
      kCourseTaskWithTitle,
      kCourseTaskNoTitle,
      kCourseTaskOutline,
      kCourseTaskSystem,
      kCourseBlurbStatus,
      kCourseBlurbLabel,
      kCourseBlurbSystem1,
      kCourseBlurbSystem3,
      kCourseBlurbSystem4,
      std::string(kCourseStoryboardSystem),
      ExtraOrder::InstructionThenArtStyle,
      kCourseStoryboardArtStyle,
      kCourseStoryboardLabel,
  });
  return p;
}

// Needs no table, as the novel's class takes its texts from the constants directly. It is also
// what unknown content types end up with.
const ContentProfile& novel_profile() {
  static const NovelProfile p;
  return p;
}

}  // namespace

// Keeps the number between 1 and 8: absent gives 4, 0 gives 1, 3 stays 3 and 20 gives 8.
// Out-of-range values are pulled in and not refused, so a request never fails over its count.
std::uint32_t topic_count(const std::optional<std::uint32_t>& count) {
  const std::uint32_t n = count.value_or(4);
  return n == 0 ? 1 : (n > 8 ? 8 : n);
}

// Names are compared exactly, including case. Anything else, an empty string included, gives the
// novel profile, so callers always get a usable reference and need no check. A new kind needs its
// own line here or it is silently treated as a novel.
const ContentProfile& get_content_profile(std::string_view content_type) {
  if (content_type == "kids") return kids_profile();
  if (content_type == "science_video") return science_profile();
  if (content_type == "product") return product_profile();
  if (content_type == "course") return course_profile();
  return novel_profile();
}

// Every field is optional, because a topic can be asked for with no idea or preference at all. The
// count is kept as sent and limited only when the messages are built.
std::expected<TopicRequest, std::string> read_topic_request(const nlohmann::ordered_json& v) {
  json::ObjectReader r(
      v, "TopicRequest",
      {"provider_id", "model", "idea", "genre", "audience", "length", "market", "count", "content_type"});
  TopicRequest t;
  t.provider_id = r.opt<std::int64_t>("provider_id");
  t.model = r.opt<std::string>("model");
  t.idea = r.opt<std::string>("idea");
  t.genre = r.opt<std::string>("genre");
  t.audience = r.opt<std::string>("audience");
  t.length = r.opt<std::string>("length");
  t.market = r.opt<std::string>("market");
  t.count = r.opt<std::uint32_t>("count");
  t.content_type = r.opt<std::string>("content_type");
  return r.finish(std::move(t));
}

// The premise is the only required field. Being present is enough for the reader; whether it is
// blank is not tested here.
std::expected<OutlineRequest, std::string> read_outline_request(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "OutlineRequest",
                       {"provider_id", "model", "project_id", "premise", "genre", "length", "perspective",
                        "tone", "chapter_count", "content_type", "content_mode"});
  OutlineRequest o;
  o.provider_id = r.opt<std::int64_t>("provider_id");
  o.model = r.opt<std::string>("model");
  o.project_id = r.opt<std::int64_t>("project_id");
  o.premise = r.req<std::string>("premise");
  o.genre = r.opt<std::string>("genre");
  o.length = r.opt<std::string>("length");
  o.perspective = r.opt<std::string>("perspective");
  o.tone = r.opt<std::string>("tone");
  o.chapter_count = r.opt<std::uint32_t>("chapter_count");
  o.content_type = r.opt<std::string>("content_type");
  o.content_mode = r.opt<std::string>("content_mode");
  return r.finish(std::move(o));
}

// Both ids are required: the project leads to the art style and, for a novel, the two together
// select the story context. The request has no model field, unlike the other two read here.
std::expected<StoryboardGenRequest, std::string> read_storyboard_gen_request(
    const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "StoryboardGenRequest", {"provider_id", "project_id", "chapter_id", "instruction"});
  StoryboardGenRequest s;
  s.provider_id = r.opt<std::int64_t>("provider_id");
  s.project_id = r.req<std::int64_t>("project_id");
  s.chapter_id = r.req<std::int64_t>("chapter_id");
  s.instruction = r.opt<std::string>("instruction");
  return r.finish(std::move(s));
}

}  // namespace tz
