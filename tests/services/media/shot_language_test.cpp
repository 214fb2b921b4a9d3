// Film-language words as prompt phrases, and the video prompt built from them.
#include "services/media/shot_language.hpp"

#include <gtest/gtest.h>

#include "database/storyboard_store.hpp"

namespace tz {
namespace {

// A test shot with dialogue ends in this text and one without it in the next constant. Both forbid
// generated voice and keep ambient sound, and only this one lets the lips move.
const std::string kWithDialogue =
    "人物可随台词自然开合嘴唇做出说话口型，但不要生成任何语音 / 旁白 / 人声（可保留环境背景音）";
const std::string kWithoutDialogue = "不要生成任何语音 / 旁白 / 人声（可保留环境背景音）";
const std::string kConsistency = "保持首帧的人物形象、构图与光线一致，运动自然流畅，避免画面跳变或角色变形";

// The padded size, camera move and action must come out trimmed. The narration must not appear at
// all, since only dialogue affects the speech rule.
TEST(ShotLanguage, FullShotGivesEveryPartInOrder) {
  StoryboardShot s;
  s.shot_type = " 近景 ";
  s.camera = "推镜 ";
  s.angle = "平视";
  s.lighting = "逆光";
  s.action = " 她回头 ";
  s.scene = "码头";
  s.dialogue = "走吧";
  s.narration = "夜深了";
  EXPECT_EQ(shot_camera_phrases(s), "平视机位，客观自然，逆光，轮廓光、氛围感");
  EXPECT_EQ(build_video_prompt(s),
            "近景镜头。平视机位，客观自然，逆光，轮廓光、氛围感。镜头缓慢推进，拉近主体。画面：她回头。场景："
            "码头。" +
                kWithDialogue + "。" + kConsistency);
}

// A scene or action of nothing but spaces counts as empty, so its label is left out too. Narration
// alone still selects the text without lip movement.
TEST(ShotLanguage, EmptyShotGetsTheFallbacks) {
  StoryboardShot s;
  s.scene = "  ";
  s.action = " ";
  s.narration = "旁白只有旁白";
  EXPECT_EQ(shot_camera_phrases(s), "");
  EXPECT_EQ(build_video_prompt(s),
            "镜头平稳自然。人物自然的细微动态与表情。" + kWithoutDialogue + "。" + kConsistency);
}

struct MoveCase {
  const char* name;
  const char* shot_type;
  const char* camera;
  const char* move;
};

class CameraMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(CameraMove, TableFirstThenShotSize) {
  StoryboardShot s;
  s.shot_type = GetParam().shot_type;
  s.camera = GetParam().camera;
  // The added full stop lets the move be matched as a whole sentence even when it opens the
  // prompt, as in the Handheld case, which has no shot size before it.
  const std::string prompt = "。" + build_video_prompt(s);
  EXPECT_NE(prompt.find(std::string("。") + GetParam().move + "。"), std::string::npos) << prompt;
}

// 推拉 is not a known camera word, so that case gets the same move as 大特写 with no camera at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraMove,
    ::testing::Values(MoveCase{"UnknownCameraFallsBack", "特写", "推拉", "镜头缓慢轻推，聚焦面部表情"},
                      MoveCase{"CloseBeforeMedium", "中近景", "", "镜头轻微手持微晃，贴近人物"},
                      MoveCase{"BigLong", "大远景", "", "镜头缓慢拉远或横移，交代环境"},
                      MoveCase{"BigCloseUp", "大特写", "", "镜头缓慢轻推，聚焦面部表情"},
                      MoveCase{"Full", "全景", "", "镜头缓慢平移，展现全身动作"},
                      MoveCase{"Handheld", "", " 手持 ", "手持镜头轻微晃动，纪实临场感"}),
    [](const auto& info) { return std::string(info.param.name); });

// 俯拍 adds nothing to the phrases, not even the raw word. Composition comes before the lens,
// whichever was set first.
TEST(ShotLanguage, OnlyExactWordsHavePhrases) {
  StoryboardShot s;
  s.angle = "俯拍";
  s.lens = "长焦";
  EXPECT_EQ(shot_camera_phrases(s), "135mm长焦镜头，压缩空间、浅景深");
  s.composition = "对角线";
  EXPECT_EQ(shot_camera_phrases(s), "对角线构图，动感张力，135mm长焦镜头，压缩空间、浅景深");
}

}  // namespace
}  // namespace tz
