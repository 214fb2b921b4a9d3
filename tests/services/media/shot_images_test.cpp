// Shot stills end to end through the commands against the fake image provider: what is sent, what is
// stored, the rows and events, batches with a failing and a cancelled shot, the chapter check, the readers.
#include "services/media/shot_images.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "database/character_store.hpp"
#include "database/media_task_store.hpp"
#include "fake_provider.hpp"
#include "media_fake.hpp"
#include "services/app_state.hpp"
#include "shared/media_clock.hpp"
#include "services/media/shot_image_prompt.hpp"
#include "services/providers/provider.hpp"
#include "shared/base64.hpp"
#include "support/files.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

namespace fs = std::filesystem;
using fake::FakeProvider;
using nlohmann::ordered_json;
using testing::read_file;
using testing::stamped;
using testing::StateFixture;

// Runs the shot picture commands against a local fake provider and follows each result through
// four places: the request body, the file in the data folder, the shot with its media task row,
// and the events on the handle. Helpers insert characters and shots straight into the store, then
// a command does the work. Prompts carry "fake:" directives that make the fake refuse or delay.
// The batch tests use a second thread, because the command returns only when its batch has ended.
const std::string kRealisticNegative =
    "真人照片，写实摄影，实拍，photorealistic，realistic "
    "photo，真人脸，写实五官，真实皮肤质感，皮肤毛孔，semi-"
    "realistic，hyperrealistic，3D render，写真，肖像照，人脸写实特写，浅景深，背景虚化，bokeh，证件照，"
    "低质量，模糊，畸形，比例失调，多余手指，多余肢体，水印，文字，签名";

// The manual clock is reached through a global pointer, so it is installed for each test and
// removed before the fixture is destroyed. No provider is set up here: some tests need the answer
// given without one.
class ShotImages : public ::testing::Test {
 protected:
  void SetUp() override {
    set_media_clock(&clock_);
    project_ = f_.call("create_project", {{"input", {{"title", "夜航"}}}}).value.get<std::int64_t>();
  }
  void TearDown() override { set_media_clock(nullptr); }

  // Call this before any command that should reach the fake; preview works without it.
  void add_image_provider() {
    ApiProviderInput in{"图", fake_.url("/v1"), "img-model", "image", true, true, "sk-shot-key-0001", {}};
    ASSERT_TRUE(create_provider(*f_.state, in));
  }
  // A file under the data folder; answers its stored (relative) path.
  std::string put(const std::string& rel, const std::string& bytes) {
    fs::create_directories((f_.data_dir() / rel).parent_path());
    std::ofstream(f_.data_dir() / rel, std::ios::binary) << bytes;
    return rel;
  }
  // The look is the text that anchors the character in the prompt, and the portrait is the stored
  // path of the reference picture. An empty portrait leaves that path unset. A path is stored as
  // given, which lets a test plant one that must not be read.
  std::int64_t character(const std::string& name, const std::string& look, const std::string& portrait) {
    CharacterInput in;
    in.project_id = project_;
    in.name = name;
    const auto id = insert_character(f_.state->db, in).value();
    EXPECT_TRUE(store_character_image_prompt(f_.state->db, id, look));
    if (!portrait.empty()) {
      EXPECT_TRUE(store_character_ref_image_path(f_.state->db, id, portrait));
    }
    return id;
  }
  // Shots of one chapter run in the order they are inserted here. The kind decides whether a batch
  // draws the shot at all.
  std::int64_t shot(std::int64_t chapter, const std::string& prompt, const std::string& kind = "") {
    StoryboardShotInput in;
    in.project_id = project_;
    in.chapter_id = chapter;
    in.image_prompt = prompt;
    in.visual_kind = kind;
    return insert_shot(f_.state->db, in).value();
  }
  // Keeps the order of emission, which the tests rely on when they read events by index.
  std::vector<std::string> events_of(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& [event, payload] : f_.handle->events())
      if (event == name) out.push_back(payload);
    return out;
  }

  ManualClock clock_;
  StateFixture f_;
  FakeProvider fake_;
  std::int64_t project_ = 0;
};

TEST_F(ShotImages, PreviewAndDrawWithStyleSceneCameraCharactersAndReferences) {
  const std::string pa = put("character_refs/a.png", "portrait-a"),
                    pb = put("character_refs/b.JPG", "portrait-b"),
                    pc = put("character_refs/c.webp", "portrait-c"),
                    pd = put("character_refs/d.png", "portrait-d");
  character("林七", "银发少女", pa);
  character("阿九", "黑衣少年", pb);
  character("老周", "白胡子船夫", pc);
  character("小满", "红裙女孩", pd);
  const auto earlier = shot(5, "码头远景");
  // The helper gives this shot no scene, so one is written by SQL further down. Being done, with a
  // file on disk, it can then serve as the reference for the place.
  ASSERT_TRUE(set_shot_image(f_.state->db, earlier, put("storyboard_images/1/5/old.png", "earlier-still"),
                             "done", std::nullopt));
  StoryboardShotInput in;
  in.project_id = project_;
  in.chapter_id = 5;
  in.scene = " 雨夜码头 ";
  in.shot_type = "近景";
  in.camera = "推镜";
  in.angle = "平视";
  in.lighting = "逆光";
  // A repeated name and one with a leading space. In the prompt the repeated character is
  // described twice, but its portrait is sent once.
  in.characters = std::vector<std::string>{"林七", " 阿九", "林七", "老周", "小满"};
  in.image_prompt = " 少女回望灯塔 ";
  in.negative_prompt = " 雨伞变形 ";
  const auto id = insert_shot(f_.state->db, in).value();
  // The seed is stored as text with spaces and must reach the provider as the number 42. The
  // reply's own seed, 7, then takes its place on the shot.
  ASSERT_TRUE(set_shot_image(f_.state->db, id, std::nullopt, "pending", std::string(" 42 ")));
  // The earlier still shares the scene only once its scene is set.
  ASSERT_TRUE(f_.state->db.with([&](db::Connection& c) -> Status {
    // Written without the spaces that the new shot's scene has, so the two match only if the scene
    // is trimmed before it is compared.
    return c.run("UPDATE storyboard_shot SET scene = '雨夜码头' WHERE id = ?1", earlier);
  }));

  // The parts stand in a fixed order with a blank line between them. The camera part is built from
  // angle and lighting; the shot type and the camera move given above do not appear in it.
  const std::string prompt =
      std::string("【全片统一画风（务必遵守）】") + std::string(kBuiltInArtStyle) +
      "\n\n【场景锚定（同一地点务必保持一致）】雨夜码头\n\n【镜头语言】平视机位，客观自然，逆光，"
      "轮廓光、氛围感\n\n【角色形象锚定（务必保持一致）】\n林七：银发少女\n阿九：黑衣少年\n林七："
      "银发少女\n老周：白胡子船夫\n小满：红裙女孩\n\n【画面】少女回望灯塔";
  // Portraits come first, in the order of the names, and the still of the same scene last. The
  // portrait of 小满 is not among them, though her description stays in the prompt.
  const ordered_json refs = {"data:image/png;base64," + base64::encode("portrait-a"),
                             "data:image/jpeg;base64," + base64::encode("portrait-b"),
                             "data:image/webp;base64," + base64::encode("portrait-c"),
                             "data:image/png;base64," + base64::encode("earlier-still")};
  // Preview runs before a provider exists. The request below is compared with the same values, so
  // what the user previews is what is sent.
  auto preview = f_.call("preview_shot_image", {{"shotId", id}});
  ASSERT_TRUE(preview.ok) << preview.value.dump();
  EXPECT_EQ(preview.value["prompt"], prompt);
  // The shot's own negative text is trimmed and added after the built-in list, not put in its
  // place.
  EXPECT_EQ(preview.value["negative_prompt"], kRealisticNegative + "，雨伞变形");
  EXPECT_EQ(preview.value["ref_images"], refs);

  add_image_provider();
  auto drawn = f_.call("generate_shot_image", {{"shotId", id}});
  ASSERT_TRUE(drawn.ok) << drawn.value.dump();
  EXPECT_EQ(drawn.value["status"], "done");
  EXPECT_EQ(drawn.value["seed"], "7");
  const std::string rel = drawn.value["image_path"];
  EXPECT_TRUE(stamped(
      rel, "storyboard_images/" + std::to_string(project_) + "/5/shot_" + std::to_string(id) + "_", ".png"))
      << rel;
  EXPECT_EQ(read_file(f_.data_dir() / rel), fake::builtin_png());

  const auto body = ordered_json::parse(fake_.requests().at(0).body);
  EXPECT_EQ(body["prompt"], prompt);
  EXPECT_EQ(body["negative_prompt"], kRealisticNegative + "，雨伞变形");
  EXPECT_EQ(body["seed"], 42);
  EXPECT_EQ(body["image"], refs);

  const auto rows = load_shot_media_tasks(f_.state->db, id, "image").value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "done");
  EXPECT_EQ(rows[0].result_path, rel);
  const auto task = std::to_string(rows[0].id), sid = std::to_string(id);
  // The task id is the id of the media task row, which ties the events to it. The path is empty at
  // submit and relative to the data folder once done.
  EXPECT_EQ(events_of("media://task-progress"),
            (std::vector<std::string>{R"({"taskId":)" + task + R"(,"shotId":)" + sid +
                                          R"(,"kind":"image","phase":"submit","resultPath":"","error":""})",
                                      R"({"taskId":)" + task + R"(,"shotId":)" + sid +
                                          R"(,"kind":"image","phase":"done","resultPath":")" + rel +
                                          R"(","error":""})"}));
}

TEST_F(ShotImages, StoredPathsOutsideTheMediaFoldersAreNeverSent) {
  // Lies beside the data folder, so both the absolute path and "../secret.png" lead to a real
  // file. Leaving them out is therefore a refusal and not a failed read.
  const auto outside = f_.data_dir().parent_path() / "secret.png";
  std::ofstream(outside) << "not for providers";
  character("林七", "银发少女", outside.string());
  character("阿九", "黑衣少年", "../secret.png");
  // This path stays inside the data folder but in none of the media folders, so being under the
  // data folder is not enough.
  character("老周", "船夫", "master.key");
  StoryboardShotInput in;
  in.project_id = project_;
  in.chapter_id = 5;
  in.characters = std::vector<std::string>{"林七", "阿九", "老周"};
  in.image_prompt = "p";
  const auto id = insert_shot(f_.state->db, in).value();
  // A refused portrait does not fail the command; the shot just goes without references.
  EXPECT_EQ(f_.call("preview_shot_image", {{"shotId", id}}).value["ref_images"], ordered_json::array());
  // A file the user picks is read where it is.
  const auto extras =
      extra_ref_images(f_.state->db, f_.data_dir(), id, {}, std::vector<std::string>{outside.string()});
  EXPECT_EQ(extras, std::vector<std::string>{"data:image/png;base64," + base64::encode("not for providers")});
}

TEST_F(ShotImages, ABatchGoesOnPastAFailedShot) {
  add_image_provider();
  const auto s1 = shot(9, "一");
  // The middle shot fails, so the third one shows whether the batch carries on.
  const auto s2 = shot(9, "二 sensitive fake:status=400");
  // Live footage and a blank prompt are both passed over. They stand between drawable shots on
  // purpose, so that a position among the drawable ones differs from a position in the chapter.
  shot(9, "实拍素材", "实拍");
  shot(9, "  ");
  const auto s3 = shot(9, "三");
  auto r = f_.call("generate_chapter_images", {{"chapterId", 9}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The reply lists the whole chapter, including the two shots that were passed over, so the third
  // drawn shot sits at index 4.
  ASSERT_EQ(r.value.size(), 5u);
  EXPECT_EQ(r.value[1]["status"], "failed");
  const std::string error =
      "出图失败（HTTP "
      "400）：该出图请求被供应商拒绝（通常是内容安全审核：提示词/参考图含露肤、暴力、政治等敏感元素）。"
      "建议：① 调整提示词与参考图重试；② 或改用其他生图供应商（如火山方舟）。原始响应：fake refusal: ";
  const auto progress = events_of("storyboard://image-progress");
  // Three drawable shots with a start and a done each. Shot i has its pair at 2i and 2i+1, which
  // holds only if the shots run one after the other.
  ASSERT_EQ(progress.size(), 6u);
  const std::vector<std::int64_t> ids = {s1, s2, s3};
  for (int i = 0; i < 3; ++i) {
    auto start = ordered_json::parse(progress[2 * i]);
    auto done = ordered_json::parse(progress[2 * i + 1]);
    // The index counts from 1 among the drawable shots, and a start says ok with an empty error
    // because nothing has been tried yet. Comparing ordered_json objects also compares the order
    // of their keys.
    EXPECT_EQ(start, ordered_json({{"shotId", ids[i]},
                                   {"index", i + 1},
                                   {"total", 3},
                                   {"phase", "start"},
                                   {"ok", true},
                                   {"error", ""}}));
    EXPECT_EQ(done["phase"], "done");
    // A failed shot still ends in phase "done"; only ok and error tell it apart.
    EXPECT_EQ(done["ok"], i != 1);
    if (i == 1) {
      EXPECT_TRUE(done["error"].get<std::string>().starts_with(error)) << done.dump();
    } else {
      EXPECT_EQ(done["error"], "");
    }
  }
  EXPECT_EQ(load_shot_media_tasks(f_.state->db, s1, "image").value()[0].status, "done");
  EXPECT_EQ(load_shot_media_tasks(f_.state->db, s2, "image").value()[0].status, "failed");
  EXPECT_EQ(load_shot_media_tasks(f_.state->db, s3, "image").value()[0].status, "done");
  EXPECT_TRUE(r.value[0]["image_path"].get<std::string>().ends_with("_0.png"));
  EXPECT_EQ(r.value[1]["image_path"], nullptr);
  // The file suffix is the position among the drawable shots counted from 0: the last one has
  // index 3 in its events and _2 in its name.
  EXPECT_TRUE(r.value[4]["image_path"].get<std::string>().ends_with("_2.png"));

  auto none = f_.call("generate_chapter_images", {{"chapterId", 404}});
  EXPECT_EQ(none.value["message"],
            "参数无效: 本章没有可 AI 出图的分镜（实拍类镜头请用「一键铺满/填充素材」）");
}

TEST_F(ShotImages, CancellingABatchAbandonsTheShotInFlight) {
  add_image_provider();
  shot(9, "一");
  // The long delay keeps this request open until the stop arrives.
  const auto s2 = shot(9, "二 fake:delay=10000");
  shot(9, "三");
  // The stop has to come from another thread, since the batch call below blocks. It waits until
  // the second request has reached the fake, for at most 1000 times 10 ms, so a batch that never
  // gets there cannot hang the test.
  std::thread canceller([&] {
    for (int i = 0; i < 1000 && fake_.request_count() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    f_.call("cancel_chapter_images", {{"chapterId", 9}});
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = f_.call("generate_chapter_images", {{"chapterId", 9}});
  canceller.join();
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));  // hang guard
  // The third shot was never sent.
  EXPECT_EQ(fake_.request_count(), 2u);
  const auto row = load_shot_media_tasks(f_.state->db, s2, "image").value().at(0);
  EXPECT_EQ(row.status, "cancelled");
  EXPECT_EQ(row.error, "已取消");
  // The task row keeps the cancellation, but the shot itself goes back to pending instead of
  // counting as failed.
  EXPECT_EQ(r.value[1]["status"], "pending");
  const auto progress = events_of("storyboard://image-progress");
  ASSERT_EQ(progress.size(), 3u);  // start/done of the first, start of the second
  EXPECT_EQ(ordered_json::parse(progress[2])["phase"], "start");
}

TEST_F(ShotImages, AChapterRunsOnePictureBatchAndAStopReachesTheRunningOne) {
  add_image_provider();
  shot(9, "一 fake:delay=10000");
  shot(9, "二");
  shot(9, "三");
  // decltype takes the reply type from the call without running it. The runner thread fills the
  // optional, which is read only after join.
  std::optional<decltype(f_.call("", {}))> first;
  std::thread runner([&] { first = f_.call("generate_chapter_images", {{"chapterId", 9}}); });
  // Waits until the first shot is in flight. A second start made earlier could win the chapter and
  // run the batch itself.
  for (int i = 0; i < 1000 && fake_.request_count() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A second start answers that the batch runs and leaves its flag alone: the stop still ends the first.
  auto second = f_.call("generate_chapter_images", {{"chapterId", 9}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value["message"], "参数无效: 本章的全章出图正在进行中，请等它完成或先停止");
  f_.call("cancel_chapter_images", {{"chapterId", 9}});
  runner.join();
  // A stopped batch still answers ok; the stop is not an error of the command.
  ASSERT_TRUE(first && first->ok) << (first ? first->value.dump() : "");
  EXPECT_EQ(fake_.request_count(), 1u);
  // The chapter is free again, and the stop of the batch that ended does not stop the next one.
  auto next = f_.call("generate_chapter_images", {{"chapterId", 9}});
  ASSERT_TRUE(next.ok) << next.value.dump();
  // One request from the stopped batch and three from the new one, which draws the abandoned shot
  // again.
  EXPECT_EQ(fake_.request_count(), 4u);
}

TEST_F(ShotImages, RefusedBeforeTheProviderAndAnOverrideDrawsAlone) {
  // A blank prompt, so the first call is refused for the prompt even though no provider exists
  // either: the prompt is checked first.
  const auto id = shot(3, " ");
  auto r = f_.call("generate_shot_image", {{"shotId", id}});
  EXPECT_EQ(r.value["message"], "参数无效: 该分镜还没有出图提示词，请先生成/填写");
  // The override stands in for the missing prompt, and the call now gets as far as looking for a
  // provider.
  r = f_.call("generate_shot_image", {{"shotId", id}, {"promptOverride", " 只画海 "}});
  EXPECT_EQ(r.value["code"], "PROVIDER_NOT_CONFIGURED");
  EXPECT_EQ(r.value["kind"], "image");
  add_image_provider();
  r = f_.call("generate_shot_image",
              {{"shotId", id}, {"promptOverride", " 只画海 "}, {"modelOverride", " m2 "}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  const auto body = ordered_json::parse(fake_.requests().at(0).body);
  // Trimmed and otherwise sent as it is: no style, scene or character text is put around an
  // override.
  EXPECT_EQ(body["prompt"], "只画海");
  EXPECT_EQ(body["model"], "m2");
  // Without a stored seed or any reference the keys are left out of the body, not sent as null or
  // as an empty list.
  EXPECT_FALSE(body.contains("seed"));
  EXPECT_FALSE(body.contains("image"));
  EXPECT_EQ(f_.call("generate_shot_image", {{"shotId", 999}}).value["message"], "未找到: 分镜 '999' 不存在");
}

TEST_F(ShotImages, AFailedWriteFailsTheRowAndLeavesTheShot) {
  add_image_provider();
  const auto id = shot(3, "海");
  // Blocks the folder with a plain file. The provider has already answered when the write fails,
  // so a task row and a submit event exist and both need an ending.
  std::ofstream(f_.data_dir() / "storyboard_images") << "a file where the folder goes";
  auto r = f_.call("generate_shot_image", {{"shotId", id}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "IO_ERROR");
  const auto row = load_shot_media_tasks(f_.state->db, id, "image").value().at(0);
  EXPECT_EQ(row.status, "failed");
  EXPECT_EQ(row.error, r.value["message"]);
  const auto events = events_of("media://task-progress");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(ordered_json::parse(events[1])["phase"], "failed");
  // The shot stays pending and can be drawn again; the failure is kept on the task row.
  EXPECT_EQ(load_shot(f_.state->db, id).value()->status, "pending");
}

TEST_F(ShotImages, ReconcileFailsDoneShotsWhoseFileIsDamaged) {
  // Only the first should be hit. The second is large enough, the third is not marked done
  // although its file is missing, and the fourth is done but has no path to check.
  const auto cut = shot(4, "a"), sound = shot(4, "b"), failed = shot(4, "c"), no_path = shot(4, "d");
  ASSERT_TRUE(set_shot_image(f_.state->db, cut, put("storyboard_images/1/4/a.png", std::string(500, 'x')),
                             "done", "3"));
  // Filler and not a picture, so the check goes by size and does not decode: 500 bytes count as
  // damaged, 1024 as whole.
  ASSERT_TRUE(set_shot_image(f_.state->db, sound, put("storyboard_images/1/4/b.png", std::string(1024, 'x')),
                             "done", {}));
  ASSERT_TRUE(
      set_shot_image(f_.state->db, failed, std::string("storyboard_images/1/4/gone.png"), "failed", {}));
  ASSERT_TRUE(set_shot_image(f_.state->db, no_path, std::nullopt, "done", {}));
  // A finished task row for the damaged shot, so the test can see that the reason is written there
  // as well.
  const auto row = insert_media_task(f_.state->db, cut, "image", std::nullopt).value();
  ASSERT_TRUE(mark_media_task_done(f_.state->db, row, "storyboard_images/1/4/a.png"));
  auto r = f_.call("reconcile_chapter_images", {{"chapterId", 4}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, 1);
  const auto after = load_shot(f_.state->db, cut).value().value();
  EXPECT_EQ(after.status, "failed");
  // The path and the seed are cleared, so nothing goes on pointing at the damaged file.
  EXPECT_EQ(after.image_path, std::nullopt);
  EXPECT_EQ(after.seed, std::nullopt);
  EXPECT_EQ(load_media_task(f_.state->db, row).value()->error,
            "出图文件缺失或损坏（0 字节/内容不完整），已标为失败，请重新出图");
  EXPECT_EQ(load_shot(f_.state->db, sound).value()->status, "done");
}

TEST_F(ShotImages, Readers) {
  const auto id = shot(4, "a");
  EXPECT_EQ(f_.call("read_storyboard_image", {{"shotId", id}}).value["message"],
            "参数无效: 该分镜还没有出图");
  // One byte that is no picture: the type in the data URL comes from the extension, whatever its
  // case.
  ASSERT_TRUE(set_shot_image(f_.state->db, id, put("storyboard_images/x.WEBP", "w"), "done", {}));
  EXPECT_EQ(f_.call("read_storyboard_image", {{"shotId", id}}).value,
            "data:image/webp;base64," + base64::encode("w"));
  // A stored path that leads out of the media folders is refused here too.
  ASSERT_TRUE(set_shot_image(f_.state->db, id, std::string("/etc/hostname"), "done", {}));
  EXPECT_FALSE(f_.call("read_storyboard_image", {{"shotId", id}}).ok);

  const auto dir = f_.data_dir().parent_path();
  // The limit is 20 * 1024 * 1024 = 20971520 bytes and is itself allowed; this file is one byte
  // over it.
  std::ofstream(dir / "big.png", std::ios::binary) << std::string(20971521, 'x');
  std::ofstream(dir / "edge.png", std::ios::binary) << std::string(20971520, 'x');
  std::ofstream(dir / "a.GIF", std::ios::binary) << "GIF89a";
  fs::create_directories(dir / "folder.png");
  EXPECT_EQ(f_.call("read_image_file_as_data_url", {{"path", (dir / "big.png").string()}}).value["message"],
            "参数无效: 图片过大（超过 20MB）");
  EXPECT_TRUE(f_.call("read_image_file_as_data_url", {{"path", (dir / "edge.png").string()}}).ok);
  // The path is trimmed before use. These files lie outside the data folder, since this command
  // takes a path the user picked.
  EXPECT_EQ(f_.call("read_image_file_as_data_url", {{"path", " " + (dir / "a.GIF").string() + " "}}).value,
            "data:image/gif;base64," + base64::encode("GIF89a"));
  EXPECT_EQ(f_.call("read_image_file_as_data_url", {{"path", (dir / "none.png").string()}}).value["message"],
            "参数无效: 图片文件不存在");
  // A folder passes the check for existence and fails only when it is read, so it gives an IO
  // error where a missing file gives a parameter error.
  EXPECT_EQ(f_.call("read_image_file_as_data_url", {{"path", (dir / "folder.png").string()}}).value["code"],
            "IO_ERROR");
}

}  // namespace
}  // namespace tz
