// Character portraits through the commands against the fake providers: the prompt a portrait is drawn
// from (the character's own image prompt, one asked of the AI, or the description), what is stored, and
// the import, export and read of the portrait file.
#include "services/media/character_portraits.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "database/character_store.hpp"
#include "database/project_store.hpp"
#include "fake_provider.hpp"
#include "media_fake.hpp"
#include "services/app_state.hpp"
#include "services/media/shot_image_prompt.hpp"
#include "services/providers/provider.hpp"
#include "shared/base64.hpp"
#include "support/files.hpp"
#include "support/hostile_pictures.hpp"
#include "support/test_state.hpp"
#include "support/warn_log.hpp"

namespace tz {
namespace {

namespace fs = std::filesystem;
using fake::FakeProvider;
using fake::Reply;
using nlohmann::ordered_json;
using testing::read_file;
using testing::stamped;
using testing::StateFixture;

// Runs the portrait commands on a fresh state whose chat and image providers both point at one
// fake server, then checks three things: the request that was sent, the picture file under the
// data folder and the path in the character's row. Drawing settles on a prompt, sends it to the
// image provider, saves the returned bytes and only then stores the path, so a failure on the way
// leaves the last portrait in place. Providers have to be added before the calls that need them.
// The server records requests in order, so tests that pick one by index depend on the order of
// their calls.
constexpr const char* kChatRoute = "POST /v1/chat/completions";
// Leads the prompts that carry the work's style: header, style, an empty line, then the subject. A
// std::string, so that the expected texts can be joined with +.
const std::string kHeader = "【全片统一画风（务必遵守）】";

// Fixed words count only as the whole trimmed text, so 无 is a placeholder and 无名 is not. Marks
// such as 未详 may stand anywhere, but only in a short text: six characters plus the mark make 8 and
// still count, seven plus the mark make 9 and do not. The length is in characters, as 8 of these
// already take 24 bytes in UTF-8. Blank text is not a placeholder, so callers have to test for it
// separately.
TEST(PlaceholderText, Table) {
  const struct {
    const char* text;
    bool placeholder;
  } cases[] = {
      {"无", true},
      {" 暂无 ", true},
      {"未知", true},
      {"待补充", true},
      {"略", true},
      {"-", true},
      {"/", true},
      {"", false},
      {"  ", false},
      {"外貌未详", true},
      {"一二三未详五", true},
      {"一二三四五六未详", true},
      {"一二三四五六七未详", false},
      {"身世未描述", true},
      {"待补", true},
      {"未填写", true},
      {"银发少女", false},
      {"无名", false},
      {"--", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_placeholder_text(c.text), c.placeholder) << "'" << c.text << "'";
}

// Gives each test its own database, data folder and fake server, with one work that owns the
// characters. No provider is set up, because several tests are about one being absent.
class Portraits : public ::testing::Test {
 protected:
  void SetUp() override {
    ProjectInput in;
    in.title = "夜航";
    project_ = add_project(f_.state->db, in).value();
  }

  // The kind also builds the model name, so image gives image-model, which is looked for in the
  // request body. A failed ASSERT in here leaves only this helper; the calling test runs on.
  void add_provider(const std::string& kind) {
    ApiProviderInput in{kind, fake_.url("/v1"), kind + "-model", kind, true, true, "sk-portrait-0001", {}};
    ASSERT_TRUE(create_provider(*f_.state, in));
  }
  // The two traits are the same for every character, so a chat request still has something to
  // describe when the other parts are blank or placeholders. Leaving look empty keeps the image
  // prompt blank, which is what makes the commands ask the AI or fall back to the description.
  std::int64_t character(const std::string& name, const std::string& one_liner, const std::string& relations,
                         const std::string& appearance, const std::string& look = "") {
    CharacterInput in;
    in.project_id = project_;
    in.name = name;
    in.one_liner = one_liner;
    in.relations = relations;
    in.appearance = appearance;
    in.traits = std::vector<std::string>{"冷静", "倔强"};
    const auto id = insert_character(f_.state->db, in).value();
    if (!look.empty()) {
      // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
      // function that has to return the id.
      EXPECT_TRUE(store_character_image_prompt(f_.state->db, id, look));
    }
    return id;
  }
  // The first value() unwraps the query and the second the row, so this is only for characters
  // that are known to exist.
  Character load(std::int64_t id) { return load_character(f_.state->db, id).value().value(); }
  // Matches the end of the path, since the providers' base address puts /v1 in front. The order of
  // sending is kept.
  std::vector<fake::RecordedRequest> requests_to(std::string_view suffix) {
    std::vector<fake::RecordedRequest> out;
    for (auto& r : fake_.requests())
      if (r.path.ends_with(suffix)) out.push_back(std::move(r));
    return out;
  }
  // A folder that does not exist counts as 0, which is the state before the first portrait is
  // stored.
  std::size_t files_in(const fs::path& dir) {
    std::error_code ec;
    return fs::exists(dir, ec) ? static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})) : 0;
  }

  StateFixture f_;
  FakeProvider fake_;
  std::int64_t project_ = 0;
};

TEST_F(Portraits, WithoutAChatProviderTheDescriptionIsDrawnAndStored) {
  // Has to exist before the command runs, or the warning checked below would be missed.
  testing::WarnLog warnings("tessaly_zoriv_lib::services::storyboard");
  add_provider("image");
  // The one-liner and the relations are placeholders and drop out, and the appearance is trimmed.
  // That leaves 林七 and 银发少女, joined by a full-width comma and followed by the fixed half-length
  // portrait wording.
  const auto id = character("林七", "-", "暂无", " 银发少女 ");
  auto r = f_.call("generate_character_ref_image", {{"characterId", id}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  const std::string rel = r.value;
  // The answer is a path relative to the data folder, and the row stores the same string.
  EXPECT_TRUE(stamped(rel, "character_refs/" + std::to_string(id) + "_", ".png")) << rel;
  EXPECT_EQ(read_file(f_.data_dir() / rel), fake::builtin_png());
  EXPECT_EQ(load(id).ref_image_path, rel);

  const auto sent = requests_to("/images/generations");
  ASSERT_EQ(sent.size(), 1u);
  const auto body = ordered_json::parse(sent[0].body);
  EXPECT_EQ(body["prompt"],
            kHeader + std::string(kBuiltInArtStyle) + "\n\n林七，银发少女，正面半身肖像，面部清晰自然");
  EXPECT_EQ(body["negative_prompt"], negative_prompt_for_style(kBuiltInArtStyle));
  EXPECT_EQ(body["model"], "image-model");
  EXPECT_EQ(body["image_size"], "720x1280");
  EXPECT_FALSE(body.contains("seed"));
  EXPECT_FALSE(body.contains("image"));
  // The missing chat provider is only a warning; the character keeps its blank image prompt.
  ASSERT_EQ(warnings.lines().size(), 1u);
  EXPECT_TRUE(
      warnings.lines()[0].starts_with(fmt::format("自动生成角色 {} 出图提示词失败（退化身份兜底）: ", id)))
      << warnings.lines()[0];
  EXPECT_EQ(load(id).image_prompt, "");

  EXPECT_EQ(f_.call("read_character_ref_image", {{"characterId", id}}).value,
            "data:image/png;base64," + base64::encode(fake::builtin_png()));
}

TEST_F(Portraits, ABlankImagePromptIsAskedOfTheAiOnceAndKept) {
  add_provider("chat");
  add_provider("image");
  // Written straight into the table with blanks around it; they must be gone from both the prompt
  // and the style that the negative prompt is chosen by.
  ASSERT_TRUE(f_.state->db.with([&](db::Connection& c) -> Status {
    return c.run("UPDATE project SET art_style = ' 电影写实 ' WHERE id = ?1", project_);
  }));
  // The one-liner has five characters plus the mark, 7 in all, so it is short enough to count as a
  // placeholder.
  const auto id = character("阿九", "一二三四五未详", "暂无", "暂无");
  fake_.push(kChatRoute, Reply::chat_text("  黑衣少年，短发，目光锐利  "));

  auto preview = f_.call("preview_character_ref_prompt", {{"characterId", id}});
  ASSERT_TRUE(preview.ok) << preview.value.dump();
  EXPECT_EQ(preview.value, kHeader + "电影写实\n\n黑衣少年，短发，目光锐利");
  // The preview also writes: the trimmed reply is now the character's own image prompt, and the
  // drawing below relies on it.
  EXPECT_EQ(load(id).image_prompt, "黑衣少年，短发，目光锐利");
  const auto asked = requests_to("/chat/completions");
  ASSERT_EQ(asked.size(), 1u);
  // The facts about the character are in the last message, so anything sent before it does not
  // matter here.
  const std::string user = ordered_json::parse(asked[0].body)["messages"].back()["content"];
  EXPECT_EQ(user, "角色名：阿九\n特征标签：冷静、倔强");  // every description part is a placeholder

  // Now the character has a prompt: the AI is not asked again, and the suffix is not added.
  auto r = f_.call("generate_character_ref_image", {{"characterId", id}, {"modelOverride", " m9 "}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(requests_to("/chat/completions").size(), 1u);
  const auto body = ordered_json::parse(requests_to("/images/generations").at(0).body);
  EXPECT_EQ(body["prompt"], kHeader + "电影写实\n\n黑衣少年，短发，目光锐利");
  // The override is trimmed and takes the place of the provider's image-model.
  EXPECT_EQ(body["model"], "m9");
  EXPECT_EQ(body["negative_prompt"], negative_prompt_for_style("电影写实"));
}

TEST_F(Portraits, AnAiFailureFallsBackToTheDescription) {
  add_provider("chat");
  // With no name and no description the subject is empty, so the prompt is just the fixed wording
  // with its leading comma. This is still a success and not a refusal.
  const auto id = character("  ", "", "", "");
  // The one-liner contains 未详 but is 10 characters long, over the limit of 8, so it is kept as
  // real text. The parts then follow in the order name, one-liner, relations, appearance.
  const auto described = character("老周", "九个字的一句话未详啊", "船夫", "白胡子");
  // One refusal for each of the two previews.
  fake_.set_chat_script({Reply::json(400, R"({"error":{"message":"bad"}})"),
                         Reply::json(400, R"({"error":{"message":"bad"}})")});
  auto p = f_.call("preview_character_ref_prompt", {{"characterId", id}});
  ASSERT_TRUE(p.ok) << p.value.dump();
  EXPECT_EQ(p.value, kHeader + std::string(kBuiltInArtStyle) + "\n\n，正面半身肖像，面部清晰自然");
  p = f_.call("preview_character_ref_prompt", {{"characterId", described}});
  ASSERT_TRUE(p.ok) << p.value.dump();
  EXPECT_EQ(p.value, kHeader + std::string(kBuiltInArtStyle) +
                         "\n\n老周，九个字的一句话未详啊，船夫，白胡子，正面半身肖像，面部清晰自然");
}

TEST_F(Portraits, RefusalsBeforeTheProviderIsPaid) {
  const auto id = character("林七", "", "", "银发");
  // The override supplies the whole prompt, yet a missing image provider is still reported, with
  // the kind that has to be configured.
  auto r = f_.call("generate_character_ref_image", {{"characterId", id}, {"promptOverride", "只画脸"}});
  EXPECT_EQ(r.value["code"], "PROVIDER_NOT_CONFIGURED");
  EXPECT_EQ(r.value["kind"], "image");
  add_provider("image");
  ASSERT_TRUE(soft_delete_character(f_.state->db, id));
  // The first two name the deleted character, the last an id that was never there, and the answers
  // must read alike. An override needs nothing from the row for its prompt, but the character is
  // looked up all the same.
  for (const ordered_json& args : {ordered_json{{"characterId", id}, {"promptOverride", "只画脸"}},
                                   ordered_json{{"characterId", id}}, ordered_json{{"characterId", 999}}}) {
    r = f_.call("generate_character_ref_image", args);
    EXPECT_EQ(r.value["code"], "NOT_FOUND") << args.dump();
    EXPECT_EQ(r.value["message"],
              fmt::format("未找到: 角色 '{}' 不存在", args["characterId"].get<std::int64_t>()));
  }
  EXPECT_EQ(f_.call("preview_character_ref_prompt", {{"characterId", 999}}).value["code"], "NOT_FOUND");
  // The image provider is configured by now, so the count of 0 shows that the lookup comes before
  // the paid call.
  EXPECT_EQ(fake_.request_count(), 0u);
  EXPECT_EQ(files_in(f_.data_dir() / "character_refs"), 0u);
}

TEST_F(Portraits, AnOverrideIsDrawnAloneAndAFailedCallKeepsThePortrait) {
  add_provider("image");
  // The character has an image prompt of its own, so no chat provider is needed in this test.
  const auto id = character("林七", "", "", "银发", "银发少女");
  ASSERT_TRUE(store_character_ref_image_path(f_.state->db, id, std::string("character_refs/old.png")));
  auto r = f_.call("generate_character_ref_image", {{"characterId", id}, {"promptOverride", "  "}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(ordered_json::parse(fake_.requests().at(0).body)["prompt"],
            kHeader + std::string(kBuiltInArtStyle) + "\n\n银发少女");  // a blank override is none
  const std::string drawn = r.value;

  // The override is sent trimmed, without the style header. Its fake:status=400 part makes the
  // fake server answer with that status.
  r = f_.call("generate_character_ref_image",
              {{"characterId", id}, {"promptOverride", " 只画脸 fake:status=400 "}});
  EXPECT_EQ(r.value["code"], "INTERNAL");
  EXPECT_EQ(ordered_json::parse(fake_.requests().at(1).body)["prompt"], "只画脸 fake:status=400");
  EXPECT_EQ(load(id).ref_image_path, drawn);
  // The one file is the portrait from the first call. old.png was only ever a path in the row, and
  // the failed call left nothing behind.
  EXPECT_EQ(files_in(f_.data_dir() / "character_refs"), 1u);

  // A file where the folder goes: the picture cannot be kept, and the row still names the last one.
  fs::remove_all(f_.data_dir() / "character_refs");
  // A plain file of that name keeps the folder from being created, so this call fails at saving
  // the picture.
  std::ofstream(f_.data_dir() / "character_refs") << "x";
  r = f_.call("generate_character_ref_image", {{"characterId", id}});
  EXPECT_EQ(r.value["code"], "IO_ERROR");
  EXPECT_EQ(load(id).ref_image_path, drawn);
}

TEST_F(Portraits, ImportExportAndRead) {
  const auto id = character("林七", "", "", "");
  const fs::path outside = f_.data_dir().parent_path();
  const std::string jpeg = testing::small_jpeg(8, false);
  const std::string png = testing::lying_png(2, 3);
  // Each stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before a command reads them.
  std::ofstream(outside / "Face.JPG", std::ios::binary) << jpeg;
  std::ofstream(outside / "face", std::ios::binary) << png;

  EXPECT_EQ(f_.call("read_character_ref_image", {{"characterId", id}}).value["message"],
            "参数无效: 该角色还没有参考图");
  EXPECT_EQ(
      f_.call("export_character_ref_image", {{"characterId", id}, {"destPath", (outside / "o").string()}})
          .value["message"],
      "参数无效: 该角色还没有参考图");

  // The capital .JPG comes out as .jpg, and the bytes are copied unchanged.
  auto r = f_.call("import_character_ref_image",
                   {{"characterId", id}, {"srcPath", (outside / "Face.JPG").string()}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_TRUE(stamped(r.value, "character_refs/" + std::to_string(id) + "_", ".jpg")) << r.value;
  EXPECT_EQ(read_file(f_.data_dir() / r.value.get<std::string>()), jpeg);
  EXPECT_EQ(f_.call("read_character_ref_image", {{"characterId", id}}).value,
            "data:image/jpeg;base64," + base64::encode(jpeg));

  // The source has no extension, so .png can only come from the content or a default.
  r = f_.call("import_character_ref_image", {{"characterId", id}, {"srcPath", (outside / "face").string()}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_TRUE(r.value.get<std::string>().ends_with(".png")) << r.value;
  EXPECT_EQ(load(id).ref_image_path, r.value.get<std::string>());

  // An existing target is overwritten, and the longer new content must replace the old completely.
  std::ofstream(outside / "dest.png") << "older";
  ASSERT_TRUE(f_.call("export_character_ref_image",
                      {{"characterId", id}, {"destPath", (outside / "dest.png").string()}})
                  .ok);
  EXPECT_EQ(read_file(outside / "dest.png"), png);
  // Export does not create missing folders at the target.
  auto e = f_.call("export_character_ref_image",
                   {{"characterId", id}, {"destPath", (outside / "no-such-folder" / "d.png").string()}});
  EXPECT_EQ(e.value["code"], "INTERNAL");
  EXPECT_TRUE(e.value["message"].get<std::string>().starts_with("导出参考图失败: ")) << e.value;

  fs::create_directories(outside / "folder");
  // A folder exists but is no file, so it gets the same answer as a path that leads nowhere.
  for (const fs::path& src : {outside / "folder", outside / "none.png"}) {
    EXPECT_EQ(f_.call("import_character_ref_image", {{"characterId", id}, {"srcPath", src.string()}})
                  .value["message"],
              "参数无效: 参考图文件不存在");
  }
  // The picture itself is fine here; only the character is missing.
  EXPECT_EQ(
      f_.call("import_character_ref_image", {{"characterId", 999}, {"srcPath", (outside / "face").string()}})
          .value["code"],
      "NOT_FOUND");
  // Judged by the bytes: a file that is no readable picture is refused, and the stored portrait stays.
  const std::string kept = load(id).ref_image_path.value_or("");
  std::ofstream(outside / "words.png", std::ios::binary) << "不是图片";
  // Four bytes are enough to look like the start of a JPEG but hold no picture, so checking the
  // first bytes alone would accept it.
  std::ofstream(outside / "cut.jpg", std::ios::binary) << jpeg.substr(0, 4);
  for (const char* name : {"words.png", "cut.jpg"}) {
    auto refused =
        f_.call("import_character_ref_image", {{"characterId", id}, {"srcPath", (outside / name).string()}});
    EXPECT_EQ(refused.value["code"], "INVALID_INPUT") << name;
    EXPECT_TRUE(refused.value["message"].get<std::string>().starts_with("参数无效: 参考图无法使用: "))
        << refused.value;
    EXPECT_EQ(load(id).ref_image_path.value_or(""), kept) << name;
  }

  // Stored paths: the extension in capitals, none at all, a file that went missing, one outside the media
  // folders.
  const auto put = [&](const std::string& rel, const std::string& bytes) {
    // Writes the file and the row directly, past the checks of the import, so that reading meets
    // names and contents an import would not produce.
    std::ofstream(f_.data_dir() / rel, std::ios::binary) << bytes;
    EXPECT_TRUE(store_character_ref_image_path(f_.state->db, id, rel));
  };
  // One letter is no WebP picture, so the type in the answer comes from the extension, whatever
  // its case.
  put("character_refs/p.WEBP", "w");
  EXPECT_EQ(f_.call("read_character_ref_image", {{"characterId", id}}).value,
            "data:image/webp;base64," + base64::encode("w"));
  // Without an extension the type falls back to PNG.
  put("character_refs/plain", "n");
  EXPECT_EQ(f_.call("read_character_ref_image", {{"characterId", id}}).value,
            "data:image/png;base64," + base64::encode("n"));
  ASSERT_TRUE(store_character_ref_image_path(f_.state->db, id, std::string("character_refs/gone.png")));
  EXPECT_EQ(f_.call("read_character_ref_image", {{"characterId", id}}).value["code"], "IO_ERROR");
  // This file exists and was imported above, so the failure is due to where the stored path points
  // and not to a missing file.
  ASSERT_TRUE(store_character_ref_image_path(f_.state->db, id, (outside / "face").string()));
  EXPECT_EQ(f_.call("read_character_ref_image", {{"characterId", id}}).value["code"], "IO_ERROR");
  EXPECT_EQ(
      f_.call("export_character_ref_image", {{"characterId", id}, {"destPath", (outside / "leak").string()}})
          .value["code"],
      "INTERNAL");
  // The refused export must not leave a target file, not even an empty one.
  EXPECT_FALSE(fs::exists(outside / "leak"));
}

}  // namespace
}  // namespace tz
