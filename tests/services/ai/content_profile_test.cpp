// Content profiles: selection, then each member across the five profiles as tables of requests against the
// messages built, a few whole prompts against literals kept apart from the profile's own texts, and the
// storyboard prompts that read the work from a real database.
#include "services/ai/content_profile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "database/chapter_store.hpp"
#include "database/character_store.hpp"
#include "database/project_store.hpp"
#include "services/ai/context.hpp"
#include "services/app_state.hpp"
#include "shared/utf8.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

// Checks the prompts that the content profiles build: a test fills a request, gets a profile by
// its word from get_content_profile, and compares the chat messages it returns with texts written
// out here. The string constants are a second copy of the expected prompts, so a wording changed
// in a profile has to be changed here too. system_of and user_of take the two messages apart, and
// the table tests run the same steps over one row per profile or form. Storyboard prompts also
// depend on stored works and chapters, so those tests use a fixture that first writes rows to a
// database.
const std::string kNovelTopicSystem8 =
    R"TXT(你是资深网文选题策划。请基于用户的灵感与偏好，构思 8 个有市场潜力、爽点清晰的网文选题。
这 8 个选题要彼此拉开差距：金手指类型、主角处境、爽点来源各不相同，不要围着同一个套路做变体。
严格只输出一个 JSON 数组，不要任何解释、开场白、Markdown 代码围栏。数组每个元素为对象，字段：
title(书名,要有钩子), genre(题材标签,如「都市·系统流」), audience(男频或女频), logline(一句话设定), selling_point(核心卖点/爽点), cheat(主角金手指), edge(与同题材作品的差异化亮点), recommended(布尔,仅最值得写的一个为 true)。)TXT";
// Expected only for the exact mode "single"; the course's series form is checked by its opening
// words alone. The "# " line and the numbered lines with " | " are the answer format the prompt
// asks for.
const std::string kCourseOutlineSingleSystem =
    R"TXT(你是资深课程脚本策划。把用户给的主题拆成一节课的讲稿结构（线性段落）。
结构建议顺序：导入(痛点/为什么学) → 讲解(核心知识点,可多段,由浅入深) → 示例/演示 → 小结/作业。
严格按以下格式输出，不要任何额外解释：第一行输出卷名「# 讲稿」；其后每段一行「序号. 段落名 | 一句话说明这段讲什么」。)TXT";
// Three of these lines end in a comma and a blank. An editor that strips trailing blanks would
// change the literal and make the whole-text comparison fail.
const std::string kKidsStoryboardSystem =
    R"TXT(你是资深儿童绘本插画分镜师。请把给定绘本故事拆成一页页画面（每页一图），供文生图逐页出图。严格只输出一个 JSON 数组，不要任何解释或 Markdown 代码围栏。每个元素字段：
narration(该页绘本文字:这一页配的一两句话,从故事切分,简单童趣), 
image_prompt(该页插画的出图提示词:中文自然语言画面描述,含主角外貌特征+场景+动作+情绪,统一为温暖可爱的儿童绘本插画风格;同一主角在各页外貌必须一致), 
scene(场景/地点), action(画面动作), characters(出场角色名字符串数组,须与设定集角色名一致,无则空数组), 
negative_prompt(可留空)。
以下字段绘本一般不用,留空即可：dialogue、speaker、emotion、camera、angle、composition、lens、lighting。
要求：① 忠实故事顺序,把整篇故事无遗漏分配进各页 narration；② 一页一个清晰画面,画面温馨、色彩明快、适龄、无惊吓；③ 主角形象在所有页保持一致（外貌/服饰/配色）；④ 页数随故事长度,通常 8-24 页。)TXT";
// Seven lines: the opening with points 1 to 5, the five circled notes, and point 6. The chapter
// task test compares the text whole and also counts its six line breaks.
const std::string kNovelTaskSystem =
    R"TXT(你是资深中文网络小说写手。请根据提供的作品设定、前文与本章章纲，写出本章完整正文。要求：1) 设定一致性是【最高优先级】，高于辞藻与情节流畅：每写到一个出场角色，先回想上文【设定集】里该角色的外貌（发色/瞳色/身高等）、称谓、能力与性格，严格照其角色卡写，严禁为了好看或顺势擅自更改；人物口吻、称谓与已发生情节也不得矛盾——若情节与设定冲突，以设定为准、宁可调整情节；2) 以场景、动作、对白和细节推进剧情（show, don't tell），少用概括性叙述和成段心理独白堆砌；3) 有画面感与节奏，张弛有度地铺垫并交付爽点，不平铺直叙地「报流水账」；4) 遣词造句要有个人手感：同一段里句子长短交错，短句用来收力；情绪一律通过具体动作、对白内容、以及人物对环境注意力的偏移来呈现，让读者自己感受到；描写用确定语气直陈事实；每个比喻、每种句式在本章内只用一次。另外，本章不重复前文已用过的比喻、句式与桥段；5) 叙事质感：
① 不同角色的情绪走不同通道——有人靠动作、有人靠说话方式的变化、有人靠沉默和走神，同一章里不要都用心跳/呼吸/手心这类身体反应；
② 场景之间强度要有落差，允许出现平缓甚至无事发生的段落，不必每场都推进或升级；
③ 主题藏在情节和对白里，不写「他明白了…」「从此他懂得…」这类总结句；
④ 允许留白：次要角色的去向可以不交代，人物的犹豫和自相矛盾可以不解释；
⑤ 贴着视点人物写，只写他此刻能看到、想到的，不越到他脑袋外面去做旁观评述。
6) 篇幅约 2000-4000 字。只输出本章正文，不要输出章节标题、大纲、解释、作者按或任何旁白。)TXT";
// Holds the JSON shape of the answer in its own text. The blurb test looks for that same shape in
// the prompt of every profile, so the three keys must stay the same across all five.
const std::string kNovelBlurbSystem =
    R"TXT(你是资深网文编辑。请根据给定小说正文节选，为这部作品产出三样：一个更有记忆点、有钩子的书名建议；最贴切的题材标签；一句话简介（卖点钩子，40-60 字，吸引读者点开）。严格只输出一个 JSON 对象，不要任何解释或 Markdown 代码围栏。结构：{"title":"","genre":"","summary":""}。title 凝练有钩子；genre 用常见网文题材词（玄幻/武侠/都市/科幻/悬疑/奇幻/历史/言情/游戏 等）；summary 一句话、不剧透结局、突出爽点与差异化；只依据正文，不杜撰未出现的设定。)TXT";
const std::string kProductBlurbSystem =
    R"TXT(你是资深带货内容编辑。请根据给定带货口播稿节选，为这个作品产出三样：一个更有钩子的标题；最贴切的品类标签；一句话简介（40-60 字，点明卖点/适合谁，吸引点开）。
严格只输出一个 JSON 对象，不要任何解释或 Markdown 代码围栏。结构：{"title":"","genre":"","summary":""}。
title 有钩子（痛点/反差/悬念）；genre 用品类词（美妆/数码/家居/服饰/食品/母婴 等）；
summary 一句话、突出核心卖点与人群，真实不夸大、不编造功效。)TXT";
// Expected even when the request asks for the "single" mode, because the novel profile does not
// look at the mode.
const std::string kNovelOutlineSystem = R"TXT(你是资深网文大纲策划。根据用户设定生成分卷大纲与章节纲要。
每卷的节奏要有起伏，不要每章都在升级或反转；允许有过渡章、日常章。
严格按以下格式输出，不要任何额外解释、开场白或结语：
每一卷单独一行，以「# 」开头写卷名（例：# 第一卷 微末少年）；
该卷下每章单独一行，格式为「序号. 章节标题 | 一句话章纲」（例：1. 青石镇的雨 | 林夜归镇，雨夜遇袭，断剑初现异象）。)TXT";
// Contains 遣词造句, the words the writer test searches for to tell the novel's texts from those of
// the other profiles.
const std::string kNovelContinue =
    R"TXT(你是中文网络小说写作助手。请基于给定正文与设定，自然续写后续情节，保持人物口吻、文风与设定一致；多用动作、对白和细节推进。遣词造句要有个人手感：同一段里句子长短交错，短句用来收力；情绪一律通过具体动作、对白内容、以及人物对环境注意力的偏移来呈现，让读者自己感受到；描写用确定语气直陈事实；每个比喻、每种句式在本章内只用一次。续写内容与已有正文的句式、桥段各不相同。只输出续写正文，不要解释。)TXT";
const std::string kScienceUnblock =
    R"TXT(你是科普视频脚本教练。作者在此处卡住了，请基于已有口播稿，给出 2-3 个可行的往下讲的方向或过渡方式（每个 1-2 句），帮助自然衔接下一段。)TXT";
// Expected at the very end of the novel's chapter task, one blank line after the task or, when
// there is one, after the extra instruction. The other four profiles add no such closing.
const std::string kNovelReminder =
    R"TXT(动笔前请再次对照上文【设定集】：确保每个出场角色的外貌、称谓、能力、性格与其角色卡完全一致；若情节与设定冲突，以设定为准、宁可调整情节，也不要改写角色设定。)TXT";
// The {} is where the trimmed art style goes. The test fills it in itself and adds the line break
// in front, as the literal has neither.
const std::string kKidsStoryboardArt =
    R"TXT(全片画风：{}。每页 image_prompt 都要体现这一画风，保证全本风格统一。)TXT";
const std::string kScienceStoryboardArt =
    R"TXT(全片画风：{}。需 AI 出图的镜头（示意/图表/文字卡）的 image_prompt 都体现这一画风，保证全片统一。)TXT";
const std::string kCourseStoryboardArt =
    R"TXT(全片画风：{}。需 AI 出图的镜头（图表/文字卡/板书）的 image_prompt 都体现这一画风，保证全片统一。)TXT";
// This line ends the novel's system prompt. The novel's extra instruction goes into the user
// message, so here the two have no order to keep, unlike in the other profiles.
const std::string kNovelStoryboardArt =
    R"TXT(全片画风：{}。每个 image_prompt 都要体现这一画风，保证全片风格统一。)TXT";

// Besides reading the text, each call checks the shape that the tests rely on: exactly two
// messages, the system one first and the user one second.
std::string system_of(const std::vector<ChatMessage>& m) {
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].role, "system");
  EXPECT_EQ(m[1].role, "user");
  return m.empty() ? "" : m[0].content;
}
// Makes no check of its own. A list that is too short gives "", which then fails the comparison
// with the expected text.
std::string user_of(const std::vector<ChatMessage>& m) {
  return m.size() < 2 ? "" : m[1].content;
}

// substr stops at the end of s, so a text shorter than the prefix compares unequal and needs no
// length check.
bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}
// The length is checked first because the sizes are unsigned: with a suffix longer than the text,
// the subtraction would wrap to a huge position and substr would throw.
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The word is matched as it stands, with no trimming and no change of case: "Kids", " kids" and
// "science-video" all fall back to novel, as do the empty word and an unknown one.
TEST(ContentProfileSelection, ExactWordElseNovel) {
  const std::pair<const char*, const char*> cases[] = {
      {"novel", "novel"},     {"kids", "kids"},     {"science_video", "science_video"},
      {"product", "product"}, {"course", "course"}, {"", "novel"},
      {"Kids", "novel"},      {" kids", "novel"},   {"course ", "novel"},
      {"PRODUCT", "novel"},   {"comic", "novel"},   {"science-video", "novel"},
  };
  for (const auto& [word, name] : cases) EXPECT_EQ(get_content_profile(word).name(), name) << word;
  EXPECT_EQ(get_content_profile("novel").material_kind(), MaterialKind::none);
  EXPECT_EQ(get_content_profile("kids").material_kind(), MaterialKind::none);
  // product has a material kind to itself, while science_video and course share explainer. The two
  // story profiles have none.
  EXPECT_EQ(get_content_profile("product").material_kind(), MaterialKind::product);
  EXPECT_EQ(get_content_profile("science_video").material_kind(), MaterialKind::explainer);
  EXPECT_EQ(get_content_profile("course").material_kind(), MaterialKind::explainer);
}

// No count means 4, and a given count is brought into 1 to 8, so 0 becomes 1 and 20 becomes 8. The
// largest 32-bit value also gives 8, which shows that nothing wraps on the way.
TEST(ContentProfileTopic, CountIsClampedToOneToEight) {
  const std::pair<std::optional<std::uint32_t>, std::uint32_t> cases[] = {
      {std::nullopt, 4}, {0u, 1}, {1u, 1}, {7u, 7}, {8u, 8}, {9u, 8}, {20u, 8}, {4294967295u, 8}};
  for (const auto& [in, out] : cases) EXPECT_EQ(topic_count(in), out);
}

// Covers cleaning and clamping in one prompt. Count 20 becomes 8, which the system text names
// twice; the idea loses its blanks, and the audience 不限 is dropped once it is trimmed. The fields
// left keep a fixed order, one to a line.
TEST(ContentProfileTopic, NovelWholePrompt) {
  TopicRequest r;
  r.idea = "  重生回到高考前 ";
  r.genre = "都市";
  r.audience = " 不限 ";
  r.length = "百万字";
  r.market = "\u3000";  // blank after trimming: left out
  r.count = 20;
  auto m = get_content_profile("novel").topic_messages(r);
  EXPECT_EQ(system_of(m), kNovelTopicSystem8);
  EXPECT_EQ(user_of(m), "灵感：重生回到高考前\n题材倾向：都市\n篇幅：百万字");
}

// One row per profile. The labels differ between profiles, but the five fields and their order are
// the same, so a single request serves all the rows.
struct TopicCase {
  std::string word;
  std::string
      with_idea;  // the user message for {idea "甲", genre "乙", audience "丙", length "丁", market "戊"}
  std::string without;  // the user message for {}
  // Ends with the number 4 because the request sets no count, and topic_count gives 4 for that.
  std::string system_head;
};

TEST(ContentProfileTopic, LabelsOfEveryProfile) {
  const TopicCase cases[] = {
      {"novel", "灵感：甲\n题材倾向：乙\n目标读者：丙\n篇幅：丁\n市场倾向：戊",
       "灵感：（无，请全自动推荐当下流行且适合新人上手的方向）",
       "你是资深网文选题策划。请基于用户的灵感与偏好，构思 4 个"},
      {"kids", "想法/主题：甲\n主题类型：乙\n适龄：丙\n篇幅：丁\n偏好：戊",
       "想法：（无，请推荐适合低幼、温暖有教育意义、好画成插画的绘本方向）",
       "你是资深儿童绘本策划。请基于用户的想法，构思 4 个"},
      {"science_video", "灵感/主题：甲\n领域倾向：乙\n目标受众：丙\n期望时长/篇幅：丁\n偏好：戊",
       "灵感/主题：（无，请推荐当下大众感兴趣、适合入门创作者上手的科普方向）",
       "你是资深科普视频选题策划。请基于用户的灵感与偏好，构思 4 个"},
      {"product", "产品/品类/卖点：甲\n品类倾向：乙\n目标人群：丙\n期望时长：丁\n偏好：戊",
       "产品/品类：（无，请推荐当下好带、转化高、适合新手做的品类方向）",
       "你是资深带货/种草短视频选题策划。请基于用户的产品或品类，构思 4 个"},
      {"course", "想教的主题/技能：甲\n学科领域：乙\n目标学员：丙\n期望单节时长：丁\n偏好：戊",
       "主题：（无，请推荐当下需求大、适合做成短视频课的实用技能方向）",
       "你是资深在线课程/知识付费策划。请基于用户的主题，构思 4 个"},
  };
  for (const auto& c : cases) {
    const ContentProfile& p = get_content_profile(c.word);
    TopicRequest full;
    full.idea = " 甲 ";
    full.genre = "乙";
    full.audience = "丙";
    full.length = "丁";
    full.market = "戊";
    auto m = p.topic_messages(full);
    EXPECT_EQ(user_of(m), c.with_idea) << c.word;
    EXPECT_TRUE(starts_with(system_of(m), c.system_head)) << c.word;
    // The count can stand at more than one place in a text, so no placeholder may be left
    // anywhere, not just in the opening.
    EXPECT_EQ(system_of(m).find("{}"), std::string::npos) << c.word;
    // "不限" drops only genre and audience, with or without blanks around it.
    TopicRequest unlimited = full;
    unlimited.genre = "不限";
    unlimited.audience = " 不限\t";
    unlimited.length = "不限";
    unlimited.market = "不限";
    auto u = user_of(p.topic_messages(unlimited));
    EXPECT_EQ(u.find("乙"), std::string::npos);
    EXPECT_EQ(u.find("丙"), std::string::npos);
    // Two line breaks mean three lines: idea, length and market. Genre and audience are gone
    // together with their labels.
    EXPECT_EQ(std::count(u.begin(), u.end(), '\n'), 2) << u;  // length and market keep the word
    EXPECT_TRUE(ends_with(u, "：不限")) << u;
    // With nothing filled in, the message is one line that asks the model to recommend a
    // direction, not an empty label.
    EXPECT_EQ(user_of(p.topic_messages(TopicRequest{})), c.without) << c.word;
  }
}

// The mode "single" changes nothing for the novel. The blank length leaves out its whole line,
// while perspective and tone do appear, which they don't in the other profiles.
TEST(ContentProfileOutline, NovelWholePromptIgnoresMode) {
  OutlineRequest r;
  r.premise = "  少年捡到断剑 ";
  r.genre = "玄幻";
  r.length = " ";
  r.perspective = "第三人称";
  r.tone = "热血";
  r.chapter_count = 30;
  r.content_mode = "single";
  auto m = get_content_profile("novel").outline_messages(r);
  EXPECT_EQ(system_of(m), kNovelOutlineSystem);
  EXPECT_EQ(user_of(m),
            "一句话设定：少年捡到断剑\n题材：玄幻\n视角：第三人称\n基调：热血\n期望章节数：约 30 "
            "章（请据此控制分卷数量与每卷章数）");
  // A chapter count of 0 is treated like no count, so no line about chapters appears. The premise
  // label stays even with nothing behind it.
  OutlineRequest bare;
  bare.chapter_count = 0;
  EXPECT_EQ(user_of(get_content_profile("novel").outline_messages(bare)), "一句话设定：");
}

// One row per profile and form. The labels depend on the form too, so single and series each have
// their own expected user message.
struct OutlineCase {
  std::string word;
  std::optional<std::string> mode;
  std::string user;  // premise "主题", genre "类", length "长", perspective and tone set, count 12
  std::string system_head;
};

// Only the exact word "single" selects the single form. No mode, "series", "Single" and " single"
// all give the series form, where the count 12 stands for stories, episodes, clips or lessons
// instead of pages or paragraphs.
TEST(ContentProfileOutline, SingleAndSeriesFormsOfEveryOtherProfile) {
  const OutlineCase cases[] = {
      {"kids", "single", "故事主题：主题\n主题类型：类\n篇幅：长\n期望页数：约 12 页",
       "你是资深儿童绘本作者。"},
      {"kids", std::nullopt, "合集主题：主题\n主题类型：类\n每集篇幅：长\n期望故事数：约 12 个故事",
       "你是资深儿童绘本策划。"},
      {"science_video", "single", "选题核心：主题\n领域：类\n目标时长：长\n期望段落数：约 12 段",
       "你是资深科普视频脚本策划。"},
      {"science_video", "series", "系列主题：主题\n领域：类\n每集时长：长\n期望分集数：约 12 集",
       "你是资深科普短视频系列策划。"},
      {"product", "single", "产品/核心卖点：主题\n品类：类\n目标时长：长\n期望段落数：约 12 段",
       "你是资深带货短视频脚本策划。"},
      {"product", "Single", "系列产品/品类：主题\n品类：类\n每条时长：长\n期望条数：约 12 条",
       "你是资深带货短视频系列策划。"},
      {"course", "single", "课程主题/本节核心：主题\n学科领域：类\n目标时长：长\n期望段落数：约 12 段",
       "你是资深课程脚本策划。"},
      {"course", " single", "课程主题：主题\n学科领域：类\n每节时长：长\n期望节数：约 12 节",
       "你是资深在线课程大纲策划。"},
  };
  for (const auto& c : cases) {
    OutlineRequest r;
    // The line break after the premise has to be trimmed, or it would put a blank line between the
    // first label line and the next.
    r.premise = " 主题\n";
    r.genre = "类";
    r.length = "长";
    // Perspective and tone are set but appear in none of the expected messages: these four
    // profiles leave them out.
    r.perspective = "第一人称";
    r.tone = "轻松";
    r.chapter_count = 12;
    r.content_mode = c.mode;
    auto m = get_content_profile(c.word).outline_messages(r);
    EXPECT_EQ(user_of(m), c.user) << c.word;
    EXPECT_TRUE(starts_with(system_of(m), c.system_head)) << c.word << " " << c.mode.value_or("-");
  }
  OutlineRequest single;
  single.premise = "x";
  single.content_mode = "single";
  EXPECT_EQ(system_of(get_content_profile("course").outline_messages(single)), kCourseOutlineSingleSystem);
  // Count 0 and a blank genre drop their lines, just as unset fields do, which leaves the premise
  // line alone.
  single.chapter_count = 0;
  single.genre = "  ";
  EXPECT_EQ(user_of(get_content_profile("course").outline_messages(single)), "课程主题/本节核心：x");
}

// The two labels go before the reference and the main text in the user message; default_head opens
// the system text used for an action word that is not known.
struct WriterCase {
  std::string word;
  std::string reference;
  std::string main;
  std::string default_head;
};

// The action word picks the system text, while the user message is put together the same way for
// all actions: reference, main text, extra instruction.
TEST(ContentProfileWriter, ActionsAndLabelsOfEveryProfile) {
  const WriterCase cases[] = {
      {"novel", "【设定参考】", "【正文】", "你是中文网络小说写作助手，请根据要求协助创作"},
      {"kids", "【设定/前文参考】", "【绘本正文】", "你是儿童绘本作者，请按要求协助创作"},
      {"science_video", "【资料参考】", "【口播稿】", "你是科普视频口播稿撰稿人，请按要求协助创作"},
      {"product", "【资料参考】", "【口播稿】", "你是带货口播撰稿人，请按要求协助创作"},
      {"course", "【资料参考】", "【讲稿】", "你是课程讲师，请按要求协助创作"},
  };
  for (const auto& c : cases) {
    const ContentProfile& p = get_content_profile(c.word);
    // 改写 is not one of the four known actions, so this gives the default text. Reference and
    // instruction are trimmed, but the main text is passed on as it is: its own line break plus
    // the two of the separator make three before 【额外要求】.
    auto m = p.writer_messages("改写", "  原文\n", std::string(" 设定 "), std::string(" 更紧凑 "));
    EXPECT_TRUE(starts_with(system_of(m), c.default_head)) << c.word;
    EXPECT_EQ(user_of(m), c.reference + "\n设定\n\n" + c.main + "\n  原文\n\n\n【额外要求】更紧凑") << c.word;
    // A reference of blanks only counts as none, so its label and the blank line after it
    // disappear as well.
    auto bare = p.writer_messages("续写", "文", std::string("   "), std::nullopt);
    EXPECT_EQ(user_of(bare), c.main + "\n文") << c.word;
    // The four action words each choose a text of their own; a near miss gets the default.
    std::set<std::string> systems;
    for (const char* action : {"续写", "润色", "扩写", "卡文"})
      systems.insert(system_of(p.writer_messages(action, "文", {}, {})));
    // A set keeps equal texts once, so a size of 4 proves that no two actions share a text.
    EXPECT_EQ(systems.size(), 4u) << c.word;
    EXPECT_EQ(systems.count(system_of(m)), 0u) << c.word;
    // The leading blank is enough to miss the action, because the word is not trimmed.
    EXPECT_EQ(system_of(p.writer_messages(" 续写", "文", {}, {})), system_of(m)) << c.word;
    // Only the novel's texts carry the writing-texture note.
    const bool noted =
        system_of(p.writer_messages("续写", "文", {}, {})).find("遣词造句") != std::string::npos;
    EXPECT_EQ(noted, c.word == "novel") << c.word;
  }
  EXPECT_EQ(system_of(get_content_profile("novel").writer_messages("续写", "x", {}, {})), kNovelContinue);
  EXPECT_EQ(system_of(get_content_profile("science_video").writer_messages("卡文", "x", {}, {})),
            kScienceUnblock);
}

// Both task lines are written out in full because more than the title changes between them: kids,
// for example, says 这一集 with a title and 这一本 without one.
struct TaskCase {
  std::string word;
  std::string with_title;
  std::string without_title;
  std::string system_head;
};

// The user message is the story context, the task line and the extra instruction, in that order.
// The instruction follows the task after a single line break, not after a blank line.
TEST(ContentProfileChapterTask, TaskLinesOfEveryProfile) {
  const TaskCase cases[] = {
      {"novel",
       "【写作任务】请写出本章《雨夜》的完整正文。若上文提供了【本章章纲】，请严格按章纲推进情节；若无章纲，"
       "则基于前文与设定自然展开。",
       "【写作任务】请写出本章的完整正文。若上文提供了【本章章纲】，请严格按章纲推进情节；若无章纲，则基于前"
       "文与设定自然展开。",
       "你是资深中文网络小说写手。"},
      {"kids",
       "【任务】请写出《雨夜》这一集绘本的完整故事文字。若上文提供了【本章章纲】，按它讲这个小故事即可，简单"
       "温暖、不跑题。",
       "【任务】请写出这一本绘本的完整故事文字。若上文提供了【本章章纲】，按它讲这个小故事即可，简单温暖、不"
       "跑题。",
       "你是资深儿童绘本作者。请根据提供的设定"},
      {"science_video",
       "【任务】请写出《雨夜》这一集的完整口播稿。若上文提供了【本章章纲】，按它讲清这一个点即可，不要展开成"
       "长文。",
       "【任务】请写出这一条科普短视频的完整口播稿。若上文提供了【本章章纲】，按它讲清这一个点即可，不要展开"
       "成长文。",
       "你是资深科普视频口播稿撰稿人。"},
      {"product",
       "【任务】请写出《雨夜》这一条的完整带货口播稿。若上文提供了【本章章纲】，按它主打的卖点讲清即可，不要"
       "展开成长文。",
       "【任务】请写出这一条带货短视频的完整口播稿。若上文提供了【本章章纲】，按它主打的卖点讲清即可，不要展"
       "开成长文。",
       "你是资深带货口播撰稿人。"},
      {"course",
       "【任务】请写出《雨夜》这一节的完整讲稿。若上文提供了【本章章纲】，按它要教的点讲清即可，循序渐进、不"
       "跑题。",
       "【任务】请写出这一节课的完整讲稿。若上文提供了【本章章纲】，按它要教的点讲清即可，循序渐进、不跑题。",
       "你是资深课程讲师/撰稿人。"},
  };
  for (const auto& c : cases) {
    const ContentProfile& p = get_content_profile(c.word);
    // Empty for the other profiles, so one expected expression serves all five rows.
    const std::string reminder = c.word == "novel" ? "\n\n" + kNovelReminder : "";
    auto m = p.chapter_task_messages(" 上下文 \n", " 雨夜 ", std::string(" 多写对白 "));
    EXPECT_EQ(user_of(m), "上下文\n\n" + c.with_title + "\n【额外要求】多写对白" + reminder) << c.word;
    EXPECT_TRUE(starts_with(system_of(m), c.system_head)) << c.word;
    // A context of blanks leaves no separator in front of the task, and a title of blanks selects
    // the wording without 《》.
    EXPECT_EQ(user_of(p.chapter_task_messages("\n ", "  ", std::nullopt)), c.without_title + reminder)
        << c.word;
  }
  EXPECT_EQ(system_of(get_content_profile("novel").chapter_task_messages("", "", {})), kNovelTaskSystem);
  EXPECT_EQ(std::count(kNovelTaskSystem.begin(), kNovelTaskSystem.end(), '\n'), 6);
}

// The words for title and genre differ by profile, for example 书名 and 题材 for the novel but 标题 and
// 品类 for product, so the whole status line is listed.
struct BlurbCase {
  std::string word;
  std::string status;  // for title "" and genre "  "
  std::string label;
};

// The novel quotes the text from both ends within 6,000 characters, the others only its first
// 4,000. The sample of 7,000 is longer than both limits, so each profile has to cut.
TEST(ContentProfileBlurb, StatusLinesLabelsAndExcerpts) {
  const BlurbCase cases[] = {
      {"novel", "【作品现状】当前书名：（未命名）；当前题材：（未填）", "【小说正文节选】"},
      {"kids", "【作品现状】当前书名：（未命名）；当前主题：（未填）", "【绘本故事节选】"},
      {"science_video", "【作品现状】当前标题：（未命名）；当前领域：（未填）", "【口播稿节选】"},
      {"product", "【作品现状】当前标题：（未命名）；当前品类：（未填）", "【口播稿节选】"},
      {"course", "【作品现状】当前标题：（未命名）；当前学科：（未填）", "【讲稿节选】"},
  };
  // 7,000 distinct characters, so the cut is visible by position.
  std::u32string chars;
  for (char32_t c = 0x4E00; chars.size() < 7000; ++c) chars.push_back(c);
  const std::string text = utf8::encode(chars);
  for (const auto& c : cases) {
    Project work;
    // The title is left empty and the genre is only blanks; both must show as not filled in.
    work.genre = "  ";
    auto m = get_content_profile(c.word).blurb_messages(work, text);
    const std::string head = c.status + "\n\n" + c.label + "\n";
    // This has to stop the test on failure, since the next step cuts the message at the length of
    // head.
    ASSERT_TRUE(starts_with(user_of(m), head)) << c.word;
    const std::string excerpt = user_of(m).substr(head.size());
    if (c.word == "novel") {
      // For 7,000 characters this is the first 4,000, the mark for the gap and the last 2,000. The
      // helper has tests of its own, so here it can serve as the expected value.
      EXPECT_EQ(excerpt, excerpt_head_tail(text, 6000));
    } else {
      EXPECT_EQ(excerpt, std::string(utf8::truncate(text, 4000)));
    }
    EXPECT_NE(system_of(m).find(R"({"title":"","genre":"","summary":""})"), std::string::npos) << c.word;
  }
  Project named;
  named.title = " 斩龙 ";
  named.genre = "玄幻";
  auto m = get_content_profile("novel").blurb_messages(named, "正文");
  EXPECT_EQ(system_of(m), kNovelBlurbSystem);
  EXPECT_EQ(user_of(m), "【作品现状】当前书名：斩龙；当前题材：玄幻\n\n【小说正文节选】\n正文");
  EXPECT_EQ(system_of(get_content_profile("product").blurb_messages(named, "x")), kProductBlurbSystem);
}

// The storyboard prompts read the work (art style) and, for the novel, the story context.
class ContentProfileStoryboard : public ::testing::Test {
 protected:
  // Adds a work with the given type and art style and returns its id. The title is the same for
  // all, as these tests tell works apart by id.
  std::int64_t work(const std::string& content_type, const std::string& art_style) {
    ProjectInput in;
    in.title = "作品";
    in.art_style = art_style;
    in.content_type = content_type;
    return add_project(fx_.state->db, in).value();
  }
  std::int64_t chapter(std::int64_t project, const std::string& content, const std::string& outline = "") {
    ChapterInput in;
    in.project_id = project;
    in.title = "第一章";
    in.content = content;
    in.outline = outline;
    return add_chapter(fx_.state->db, in).value();
  }
  // The text is handed over apart from the chapter row. The prompt quotes the argument: one test
  // below stores "x" and passes 300,000 letters, and the letters are what comes back.
  std::vector<ChatMessage> build(const std::string& word, std::int64_t project, std::int64_t chapter_id,
                                 std::optional<std::string> instruction, const std::string& text) {
    StoryboardGenRequest r;
    r.project_id = project;
    r.chapter_id = chapter_id;
    r.instruction = std::move(instruction);
    return get_content_profile(word).storyboard_messages(fx_.state->db, r, text);
  }
  // googletest makes a new fixture object for each test, so each one gets its own StateFixture.
  testing::StateFixture fx_;
};

// Kids puts the art line before the extra instruction, while science_video and course put it
// after. For product the work has an art style as well, yet no line about it may appear.
TEST_F(ContentProfileStoryboard, ExtraLinesInEachProfilesOrder) {
  struct Case {
    std::string word;
    std::string art_line;  // "" when the profile has none
    bool art_first;
    std::string label;
  };
  const Case cases[] = {
      {"kids", kKidsStoryboardArt, true, "【绘本故事】"},
      {"science_video", kScienceStoryboardArt, false, "【口播稿】"},
      {"product", "", false, "【口播稿】"},
      {"course", kCourseStoryboardArt, false, "【讲稿】"},
  };
  // These four profiles trim the text but do not shorten it, so all 300,000 letters must come
  // through.
  const std::string long_text = "\n  " + std::string(300000, 'a') + "  \n";
  for (const auto& c : cases) {
    const auto id = work(c.word, " 水彩 ");
    const auto ch = chapter(id, "x");
    auto m = build(c.word, id, ch, std::string(" 少一点 "), long_text);
    std::string system = system_of(m);
    const std::string instruction = "\n补充要求：少一点";
    std::string art;
    if (!c.art_line.empty()) {
      // The style is filled in first and the line break is put in front of the result. The 2 is
      // the length of {}; without a placeholder, replace would throw.
      art = c.art_line;
      art = "\n" + art.replace(art.find("{}"), 2, "水彩");
    }
    const std::string tail = c.art_first ? art + instruction : instruction + art;
    // Must stop the test on failure, because the length of tail is taken off the prompt further
    // down.
    ASSERT_TRUE(ends_with(system, tail)) << c.word << "\n" << system.substr(system.size() - 300);
    EXPECT_EQ(user_of(m), c.label + "\n" + std::string(300000, 'a')) << c.word;
    // Without instruction and art style only the fixed text is left.
    const auto plain = work(c.word, "  ");
    EXPECT_EQ(system_of(build(c.word, plain, ch, std::nullopt, "x")),
              system.substr(0, system.size() - tail.size()));
  }
  // An empty style and no instruction leave the bare text, which can then be compared whole.
  // Chapter id 0 makes no difference to it.
  EXPECT_EQ(system_of(build("kids", work("kids", ""), 0, {}, "x")), kKidsStoryboardSystem);
  // The lines that end in ", " keep it.
  EXPECT_NE(kKidsStoryboardSystem.find("简单童趣), \n"), std::string::npos);
}

// For the novel the user message holds the story context, the chapter excerpt and the instruction,
// separated by blank lines, and the system prompt holds only the fixed text and the art line.
TEST_F(ContentProfileStoryboard, NovelCarriesContextExcerptAndInstruction) {
  const auto id = work("novel", " 赛博朋克 ");
  CharacterInput hero;
  hero.project_id = id;
  hero.name = "林夜";
  hero.appearance = "银发";
  ASSERT_TRUE(insert_character(fx_.state->db, hero));
  std::u32string chars;
  for (char32_t c = 0x4E00; chars.size() < 9000; ++c) chars.push_back(c);
  // The leading blank makes 9,001 characters. It is kept and counted in the excerpt, unlike in the
  // other profiles, which trim the text.
  const std::string text = " " + utf8::encode(chars);
  const auto ch = chapter(id, text, "林夜雨夜遇袭");
  auto m = build("novel", id, ch, std::string(" 多用特写 "), text);
  std::string art = kNovelStoryboardArt;
  art.replace(art.find("{}"), 2, "赛博朋克");
  EXPECT_TRUE(ends_with(system_of(m), "\n" + art));
  EXPECT_TRUE(starts_with(system_of(m), "你是资深影视分镜师。请把给定小说章节正文拆解为分镜脚本"));
  EXPECT_TRUE(ends_with(system_of(m), "按关键画面/对白切镜，数量控制在 10-30 个。\n" + art));
  // Every field in order, with the value lists the answer is held to.
  std::size_t at = 0;
  // Each search begins where the last field was found, so a field that moved ahead of its
  // neighbour is not found and stops the test.
  for (const char* field :
       {"scene(", "shot_type(景别，取值 远景/全景/中景/近景/特写)",
        "characters(出场角色名字符串数组，须与设定集角色名一致)", "action(画面动作描述)",
        "dialogue(该镜对白，无则空字符串)", "speaker(", "narration(", "emotion(", "camera(", "angle(",
        "composition(", "lens(", "lighting(", "image_prompt(", "negative_prompt("}) {
    const auto next = system_of(m).find(field, at);
    ASSERT_NE(next, std::string::npos) << field;
    at = next;
  }
  for (const char* values : {"固定/推镜/拉镜/摇镜/移镜/跟镜/升降/环绕/手持/急推/变焦", "俯视/平视/仰视/侧视",
                             "对称/引导线/三角形/对角线", "广角/标准/中焦/长焦", "顺光/侧光/逆光/环形光",
                             "开心/愤怒/悲伤/惊讶/恐惧/平静等", "竖屏 9:16", "🔴"})
    EXPECT_NE(system_of(m).find(values), std::string::npos) << values;
  // The first and the last line break are the same one, the break before the art line.
  EXPECT_EQ(system_of(m).find('\n'), system_of(m).rfind('\n'));  // the fixed text is one line

  // Built with the same options the profile is expected to use, so this test pins how the parts
  // are joined; the content of the context has its own tests.
  auto context = build_story_context(fx_.state->db, chapter_context_options(id, ch)).value();
  const std::string expected_user = std::string(utf8::trim(context)) + "\n\n【本章正文】\n" +
                                    excerpt_head_tail(text, 8000) + "\n\n【额外要求】多用特写";
  // Makes sure the context really read the database. Two empty contexts would also compare equal.
  EXPECT_NE(context.find("林夜"), std::string::npos);
  EXPECT_EQ(user_of(m), expected_user);
  // A work that cannot be read: no art style, no context, only the excerpt.
  auto bare = build("novel", 999, 998, std::nullopt, "正文 ");
  EXPECT_EQ(user_of(bare), "【本章正文】\n正文 ");
  EXPECT_TRUE(ends_with(system_of(bare), "数量控制在 10-30 个。"));
}

}  // namespace
}  // namespace tz
