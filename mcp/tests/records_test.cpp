// Input schemas and the argument reader of the tool table.
#include <gtest/gtest.h>

#include <set>

#include "records.hpp"
#include "tools.hpp"

namespace tessaly_zoriv_mcp {
namespace {

using nlohmann::json;

// Resolves a name through find_tool, so the tests below reach a record the way a call does,
// through the table entry, and never name a record object themselves. The entry also carries the
// `renamed` pairs that rpc_args needs, which is why the whole ToolDef is returned and not just its
// record.
const ToolDef& tool(std::string_view name) {
  const ToolDef* t = find_tool(name);
  EXPECT_NE(t, nullptr) << name;
  return *t;
}

TEST(ToolTable, ListsSeventyFourToolsSortedWithOnlyNameDescriptionAndSchema) {
  const auto list = tools_list();
  // Fatal on purpose: with a wrong count the per-entry checks below would only add noise.
  ASSERT_EQ(list.size(), 74u);
  std::string previous;
  for (const auto& entry : list) {
    // Three members in total, together with the reads of name, description and inputSchema below,
    // leave no room for a further key in an entry.
    EXPECT_EQ(entry.size(), 3u);
    const std::string name = entry["name"];
    // Strictly less, so a repeated name fails as well as a misplaced one. `previous` starts as the
    // empty text, which sorts before any non-empty name, so the first entry needs no special case.
    // std::string compares bytes, the order tool_table promises.
    EXPECT_LT(previous, name);
    previous = name;
    EXPECT_FALSE(entry["description"].get<std::string>().empty());
    const auto& schema = entry["inputSchema"];
    EXPECT_EQ(schema["type"], "object") << name;
    EXPECT_EQ(schema["$schema"], "https://json-schema.org/draft/2020-12/schema") << name;
    // An equality of two booleans checks both directions: the draft tool must carry $defs, and the
    // other 73 tools must not.
    EXPECT_EQ(schema.contains("$defs"), name == "save_storyboard_from_draft") << name;
  }
}

TEST(ToolTable, RecordsAreDistinctAndSharedAsDeclared) {
  std::set<const Record*> records;
  std::set<const Record*> single_use;
  std::map<const Record*, int> uses;
  // Counts by record address, not by content: two records with identical fields at different
  // addresses are two keys. A new key starts at 0, so the first use makes it 1.
  for (const ToolDef& t : tool_table()) ++uses[t.record];
  int shared = 0, fields = 0, undocumented = 0;
  // Splits the records by use count. With 56 distinct records and 6 of them shared, 50 belong to a
  // single tool, so the remaining 74 - 50 = 24 tools divide the 6 shared ones among them.
  for (const auto& [record, count] : uses) {
    // Shared records are the ones more than one tool uses (plus NoArgs-style singletons are not counted
    // here).
    if (count > 1) {
      ++shared;
      // In a shared record a field without a doc text is an error, while in a single-use record it
      // is merely counted below.
      for (const Field& f : record->fields) EXPECT_FALSE(f.doc.empty()) << record->name << "." << f.name;
      // Keeps shared records out of the field totals, so `fields` and `undocumented` describe
      // single-use records only.
      continue;
    }
    for (const Field& f : record->fields) {
      ++fields;
      if (f.doc.empty()) ++undocumented;
    }
  }
  // The chapter list and the chapter read have records of their own (their page), with three fields each.
  EXPECT_EQ(uses.size(), 56u);
  EXPECT_EQ(shared, 6);
  // Adding or removing a field in a single-use record changes this total. So does giving such a
  // record a second tool, because its fields then leave the count and `shared` rises by one.
  EXPECT_EQ(fields, 209);
  // Of the 209 fields, 209 - 82 = 127 have a doc text. Documenting one more field lowers this
  // number, so it has to be updated along with the table.
  EXPECT_EQ(undocumented, 82);
  for (const auto& [record, count] : uses) {
    std::string name(record->name);
    // Covers only records that a tool names directly. ShotDraftArg, the item type of the drafts
    // list, is reached through a field and so is not among these keys.
    EXPECT_TRUE(name.ends_with("Args")) << name;
  }
}

TEST(Schemas, ShotIdArgsIsExact) {
  const json expected = json::parse(R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "description": "仅分镜 id（generate_shot_image / generate_shot_video / generate_shot_audio 复用）。",
    "properties": {"shot_id": {"description": "分镜 id（用 list_storyboard_shots 拿）。", "format": "int64", "type": "integer"}},
    "required": ["shot_id"],
    "title": "ShotIdArgs",
    "type": "object"})");
  // Compares whole JSON values, so an additional or absent key at any depth fails. Object
  // comparison ignores the order in which keys were written, which is why the text of the dump is
  // checked separately below.
  EXPECT_EQ(*record_schema(*tool("generate_shot_image").record), expected);
  // Keys are written in ascending byte order.
  EXPECT_EQ(record_schema(*tool("generate_shot_image").record)->dump().substr(0, 12), R"({"$schema":")");
}

TEST(Schemas, NoArgsHasOnlyDialectTitleAndType) {
  // The nested pairs build an object because each inner list has two elements and starts with a
  // string. The comparison is exact, so a record without fields must leave out `properties` and
  // `required` altogether rather than write them empty.
  const json expected = {
      {"$schema", "https://json-schema.org/draft/2020-12/schema"}, {"title", "NoArgs"}, {"type", "object"}};
  EXPECT_EQ(*record_schema(*tool("list_projects").record), expected);
}

TEST(Schemas, ChapterToolsShareOneSchemaWithoutDescription) {
  const auto shared = record_schema(*tool("list_chapter_versions").record);
  for (auto name : {"list_storyboard_shots", "clear_chapter_storyboard", "list_chapter_media_tasks",
                    "list_film_tasks", "generate_chapter_images", "generate_chapter_videos"}) {
    // Compares addresses, not contents. It holds only if the tools point to the same record and
    // record_schema hands out one stored schema per record; building an equal schema on each call
    // would fail here.
    EXPECT_EQ(record_schema(*tool(name).record).get(), shared.get()) << name;
  }
  EXPECT_EQ((*shared)["title"], "GetChapterArgs");
  // A record without a text of its own leaves the key out, rather than writing an empty
  // description.
  EXPECT_FALSE(shared->contains("description"));
}

// The two tools that can answer more than one reply holds read in pages; their schemas say how.
TEST(Schemas, ChapterListAndChapterTextTakeAnOptionalPage) {
  for (auto name : {"list_chapters", "get_chapter"}) {
    const json schema = *record_schema(*tool(name).record);
    // One required name is the project or chapter id, so both page fields can be left out.
    EXPECT_EQ(schema["required"].size(), 1u) << name;
    for (auto field : {"offset", "limit"}) {
      const json& f = schema["properties"][field];
      // The order inside the array counts in a JSON comparison: the value type comes first, then
      // "null".
      EXPECT_EQ(f["type"], json::array({"integer", "null"})) << name << " " << field;
      // The lower bound matches the reader, which refuses an offset of -1 with "expected u32".
      EXPECT_EQ(f["minimum"], 0) << name << " " << field;
      EXPECT_FALSE(f["description"].get<std::string>().empty()) << name << " " << field;
    }
  }
  // Searches the whole serialized schema, so the word may stand in any description. It guards the
  // hint a caller needs to know how far to page.
  EXPECT_NE(record_schema(*tool("list_chapters").record)->dump().find("total"), std::string::npos);
  EXPECT_NE(record_schema(*tool("get_chapter").record)->dump().find("content_length"), std::string::npos);
}

// Pins how a field's kind shows in its schema. An optional field gets a type pair with "null" and
// a null default; a text setter gets a plain string type with "" as default; a required field is
// listed in `required`. The reader cases further down show the same kinds at work on values.
TEST(Schemas, FieldKindsFollowTheirRules) {
  const json ctx = *record_schema(*tool("build_story_context").record);
  EXPECT_EQ(ctx["required"], json::array({"project_id"}));
  EXPECT_EQ(ctx["properties"]["chapter_id"]["type"], json::array({"integer", "null"}));
  EXPECT_EQ(ctx["properties"]["chapter_id"]["format"], "int64");
  // `ctx` is const, and that matters: on a mutable json, operator[] would insert a missing key as
  // null and this check would pass without any default in the schema.
  EXPECT_TRUE(ctx["properties"]["chapter_id"]["default"].is_null());
  // The doc text holds two ASCII double quotes and is 116 bytes long.
  EXPECT_EQ(ctx["properties"]["chapter_id"]["description"].get<std::string>().size(), 116u);
  // The schema states the lower bound but no `maximum`; the upper limit appears only as the uint32
  // format. The reader enforces it: 4294967295 is accepted and 4294967296 is refused.
  EXPECT_EQ(
      ctx["properties"]["settings_budget"],
      json::parse(R"({"default":null,"description":"可选：设定集每类条数上限（默认 12）。","format":"uint32",
                            "minimum":0,"type":["integer","null"]})"));
  EXPECT_EQ(ctx["properties"]["include_preceding"]["type"], json::array({"boolean", "null"}));

  const json voice = *record_schema(*tool("set_character_voice").record);
  // The default is empty text and not null, in line with the reader: an absent voice_id is sent as
  // "", an explicit null is refused.
  EXPECT_EQ(voice["properties"]["voice_id"]["default"], "");
  EXPECT_EQ(voice["properties"]["voice_id"]["type"], "string");
  EXPECT_EQ(voice["required"], json::array({"character_id"}));

  const json character = *record_schema(*tool("create_character").record);
  // Null is allowed for the list as a whole but not for its items. The reader then treats the two
  // empty forms differently: null traits are dropped from the call, while [] is sent.
  EXPECT_EQ(character["properties"]["traits"],
            json::parse(R"({"default":null,"items":{"type":"string"},"type":["array","null"]})"));
  EXPECT_FALSE(character["properties"]["role"].contains("description"));
  EXPECT_EQ(character["required"], json::array({"project_id", "name"}));

  const json reorder = *record_schema(*tool("reorder_storyboard_shots").record);
  EXPECT_EQ(reorder["properties"]["ids"]["items"], json::parse(R"({"format":"int64","type":"integer"})"));
  EXPECT_EQ(reorder["required"], json::array({"chapter_id", "ids"}));

  const json film = *record_schema(*tool("export_chapter_film").record);
  // In a raw literal each backslash stands for itself, so the doc text really holds two in a row.
  // get returns the decoded text, so they don't come from JSON escaping.
  EXPECT_NE(film["properties"]["dest"]["description"].get<std::string>().find(R"(D:\\out\\第一章.mp4)"),
            std::string::npos);
}

TEST(Schemas, DraftItemsAreReferencedFromDefs) {
  const json s = *record_schema(*tool("save_storyboard_from_draft").record);
  // The item must be the reference alone, with nothing inlined beside it. It resolves inside the
  // same schema, so it depends on the $defs entry read below.
  EXPECT_EQ(s["properties"]["drafts"]["items"], json({{"$ref", "#/$defs/ShotDraftArg"}}));
  EXPECT_EQ(s["required"], json::array({"project_id", "chapter_id", "drafts"}));
  const json& item = s["$defs"]["ShotDraftArg"];
  EXPECT_EQ(item["type"], "object");
  // No draft field is required, because the reader fills in what is absent. A draft holding only
  // `scene` comes out with all nine keys.
  EXPECT_FALSE(item.contains("required"));
  EXPECT_FALSE(item.contains("title"));
  EXPECT_EQ(item["properties"].size(), 9u);
  EXPECT_EQ(item["properties"]["scene"], json({{"default", ""}, {"type", "string"}}));
  // An empty list, not null: the default the reader puts in when a draft names no characters.
  EXPECT_EQ(item["properties"]["characters"]["default"], json::array());
  EXPECT_EQ(item["description"],
            "单条分镜草稿（save_storyboard_from_draft 的 drafts 数组项；字段与 ai_generate_storyboard "
            "返回一致）。");
}

// One row of the table below. An empty `error` marks a case that must succeed, so a row fills
// either `error` or `rpc_args` and leaves the other as "".
struct ReadCase {
  // Becomes the test name through the lambda at the end of the table, so it must be unique and use
  // only letters, digits and underscores.
  const char* name;
  const char* tool;
  const char* arguments;  // JSON, or "" for no "arguments" member
  const char* error;      // expected detail; "" when the read succeeds
  const char* rpc_args;   // expected RPC args when the read succeeds
};

class ReadArguments : public ::testing::TestWithParam<ReadCase> {};

// Runs a call's arguments through both stages. For get_chapter, {"chapter_id":5,"extra":"x"}
// passes read_record, which ignores `extra`, and rpc_args then applies the tool's renaming to give
// {"id":5}. Without a renaming the key turns to lowerCamelCase, as in project_id to projectId for
// list_chapters.
TEST_P(ReadArguments, ReadsOrRefuses) {
  const ReadCase& c = GetParam();
  const ToolDef& t = tool(c.tool);
  const json arguments = std::string_view(c.arguments).empty() ? json(nullptr) : json::parse(c.arguments);
  // The result depends on the kind of JSON number, not just its value: 5 is an i64, but 5.0 is
  // refused as floating point, and 9223372036854775808, one above the i64 maximum, is refused as
  // out of range.
  const ReadResult r = read_record(*t.record, arguments);
  if (std::string_view(c.error).empty()) {
    // Fatal, so that rpc_args is not given the value of a failed read; the reader's message is
    // printed instead.
    ASSERT_TRUE(r.ok()) << r.error;
    // Key order in the expected text is irrelevant, but presence is not: a dropped null must be
    // missing, while false, 0, "" and [] must be there.
    EXPECT_EQ(rpc_args(t, r.value), json::parse(c.rpc_args));
  } else {
    // The full message is compared, including the backticks, the quoted value and the expected
    // type, so rewording an error in the reader means changing these rows too.
    EXPECT_EQ(r.error, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadArguments,
    ::testing::Values(
        // shared records and renamed keys
        ReadCase{"list_projects_without_arguments", "list_projects", "", "", "{}"},
        ReadCase{"list_projects_empty_object", "list_projects", "{}", "", "{}"},
        ReadCase{"list_projects_unknown_keys_dropped", "list_projects", R"({"x":1,"search":"a"})", "", "{}"},
        ReadCase{"get_chapter_renamed_key_extra_ignored", "get_chapter", R"({"chapter_id":5,"extra":"x"})",
                 "", R"({"id":5})"},
        ReadCase{"list_chapter_versions_renamed_key", "list_chapter_versions", R"({"chapter_id":12})", "",
                 R"({"chapterId":12})"},
        ReadCase{"get_project_renamed_key", "get_project", R"({"project_id":3})", "", R"({"id":3})"},
        ReadCase{"list_chapters_renamed_key", "list_chapters", R"({"project_id":3})", "",
                 R"({"projectId":3})"},
        ReadCase{"list_chapters_page", "list_chapters", R"({"project_id":3,"offset":2000,"limit":1000})", "",
                 R"({"limit":1000,"offset":2000,"projectId":3})"},
        ReadCase{"get_chapter_character_range", "get_chapter", R"({"chapter_id":5,"offset":0,"limit":null})",
                 "", R"({"id":5,"offset":0})"},
        ReadCase{"get_chapter_negative_offset", "get_chapter", R"({"chapter_id":5,"offset":-1})",
                 "invalid value: integer `-1`, expected u32", ""},
        ReadCase{"update_chapter_content_empty_text", "update_chapter_content",
                 R"({"chapter_id":12,"content":""})", "", R"({"id":12,"content":""})"},
        ReadCase{"restore_chapter_version_renamed_key", "restore_chapter_version", R"({"version_id":7})", "",
                 R"({"versionId":7})"},
        ReadCase{"delete_character_plain_id", "delete_character", R"({"id":5})", "", R"({"id":5})"},
        // integer reading
        ReadCase{"get_chapter_missing_id", "get_chapter", "{}", "missing field `chapter_id`", ""},
        ReadCase{"get_chapter_id_as_string", "get_chapter", R"({"chapter_id":"5"})",
                 "invalid type: string \"5\", expected i64", ""},
        ReadCase{"get_chapter_id_with_fraction", "get_chapter", R"({"chapter_id":5.5})",
                 "invalid type: floating point `5.5`, expected i64", ""},
        ReadCase{"get_chapter_id_written_as_float", "get_chapter", R"({"chapter_id":5.0})",
                 "invalid type: floating point `5.0`, expected i64", ""},
        ReadCase{"get_chapter_id_null", "get_chapter", R"({"chapter_id":null})",
                 "invalid type: null, expected i64", ""},
        ReadCase{"get_chapter_id_beyond_i64", "get_chapter", R"({"chapter_id":9223372036854775808})",
                 "invalid value: integer `9223372036854775808`, expected i64", ""},
        ReadCase{"get_chapter_id_at_i64_minimum", "get_chapter", R"({"chapter_id":-9223372036854775808})", "",
                 R"({"id":-9223372036854775808})"},
        // optional fields
        ReadCase{"story_context_required_only", "build_story_context", R"({"project_id":1})", "",
                 R"({"projectId":1})"},
        ReadCase{"story_context_null_optional_dropped", "build_story_context",
                 R"({"project_id":1,"chapter_id":null})", "", R"({"projectId":1})"},
        ReadCase{"story_context_false_and_zero_sent", "build_story_context",
                 R"({"project_id":1,"include_preceding":false,"settings_budget":0})", "",
                 R"({"projectId":1,"includePreceding":false,"settingsBudget":0})"},
        ReadCase{"story_context_bool_as_string", "build_story_context",
                 R"({"project_id":1,"include_preceding":"false"})",
                 "invalid type: string \"false\", expected a boolean", ""},
        ReadCase{"story_context_negative_u32", "build_story_context",
                 R"({"project_id":1,"settings_budget":-1})", "invalid value: integer `-1`, expected u32", ""},
        ReadCase{"story_context_u32_overflow", "build_story_context",
                 R"({"project_id":1,"settings_budget":4294967296})",
                 "invalid value: integer `4294967296`, expected u32", ""},
        ReadCase{"story_context_u32_maximum", "build_story_context",
                 R"({"project_id":1,"settings_budget":4294967295})", "",
                 R"({"projectId":1,"settingsBudget":4294967295})"},
        ReadCase{"suggest_topics_no_fields", "ai_suggest_topics", "{}", "", "{}"},
        ReadCase{"generate_outline_renamed_count", "ai_generate_outline",
                 R"({"premise":"p","chapter_count":12})", "", R"({"premise":"p","chapterCount":12})"},
        ReadCase{"split_preview_null_custom_dropped", "import_split_preview",
                 R"({"path":"","rule":"blank","custom":null})", "", R"({"path":"","rule":"blank"})"},
        // lists
        ReadCase{"update_character_null_traits_dropped", "update_character",
                 R"({"id":1,"project_id":2,"traits":null})", "", R"({"id":1,"projectId":2})"},
        ReadCase{"update_character_empty_traits_sent", "update_character",
                 R"({"id":1,"project_id":2,"traits":[]})", "", R"({"id":1,"projectId":2,"traits":[]})"},
        ReadCase{"update_character_trait_not_text", "update_character",
                 R"({"id":1,"project_id":2,"traits":["a",5]})",
                 "invalid type: integer `5`, expected a string", ""},
        ReadCase{"extract_settings_kinds_not_list", "ai_extract_settings",
                 R"({"text":"t","kinds":"character"})",
                 "invalid type: string \"character\", expected a sequence", ""},
        ReadCase{"reorder_shots_id_list", "reorder_storyboard_shots", R"({"chapter_id":1,"ids":[3,1,2]})", "",
                 R"({"chapterId":1,"ids":[3,1,2]})"},
        ReadCase{"reorder_shots_id_as_string", "reorder_storyboard_shots",
                 R"({"chapter_id":1,"ids":[3,"1"]})", "invalid type: string \"1\", expected i64", ""},
        // text setters: absent is the empty text, null is refused
        ReadCase{"set_voice_absent_is_empty_text", "set_character_voice", R"({"character_id":4})", "",
                 R"({"characterId":4,"voiceId":""})"},
        ReadCase{"set_voice_null_refused", "set_character_voice", R"({"character_id":4,"voice_id":null})",
                 "invalid type: null, expected a string", ""},
        // storyboard drafts
        ReadCase{
            "save_drafts_filled_with_defaults", "save_storyboard_from_draft",
            R"({"project_id":1,"chapter_id":2,"drafts":[{"scene":"s","camera":"c","speaker":"x"}]})", "",
            R"({"projectId":1,"chapterId":2,"drafts":[{"scene":"s","shot_type":"","characters":[],"action":"",
                     "dialogue":"","narration":"","emotion":"","image_prompt":"","negative_prompt":""}]})"},
        ReadCase{"save_drafts_empty_with_replace_false", "save_storyboard_from_draft",
                 R"({"project_id":1,"chapter_id":2,"drafts":[],"replace":false})", "",
                 R"({"projectId":1,"chapterId":2,"drafts":[],"replace":false})"},
        ReadCase{"save_drafts_null_field_refused", "save_storyboard_from_draft",
                 R"({"project_id":1,"chapter_id":2,"drafts":[{"shot_type":null}]})",
                 "invalid type: null, expected a string", ""},
        ReadCase{"save_drafts_item_not_object", "save_storyboard_from_draft",
                 R"({"project_id":1,"chapter_id":2,"drafts":["x"]})",
                 "invalid type: string \"x\", expected struct ShotDraftArg", ""},
        ReadCase{"save_drafts_missing_list", "save_storyboard_from_draft",
                 R"({"project_id":1,"chapter_id":2})", "missing field `drafts`", ""},
        ReadCase{"create_shot_null_scene_dropped", "create_storyboard_shot",
                 R"({"project_id":1,"chapter_id":2,"scene":null,"shot_no":3})", "",
                 R"({"projectId":1,"chapterId":2,"shotNo":3})"},
        // media and export flags: false is sent, absence is not
        ReadCase{"chapter_audios_flag_absent", "generate_chapter_audios", R"({"chapter_id":3})", "",
                 R"({"chapterId":3})"},
        ReadCase{"chapter_audios_false_flag_sent", "generate_chapter_audios",
                 R"({"chapter_id":3,"allow_unconfigured":false})", "",
                 R"({"chapterId":3,"allowUnconfigured":false})"},
        ReadCase{"export_novel_false_flag_sent", "export_novel",
                 R"({"project_id":1,"format":"txt","dest":"/tmp/a","normalize_titles":false})", "",
                 R"({"projectId":1,"format":"txt","dest":"/tmp/a","normalizeTitles":false})"},
        ReadCase{"export_media_file_renamed_keys", "export_media_file",
                 R"({"rel_path":"a/b.png","dest":"/tmp/b.png"})", "",
                 R"({"relPath":"a/b.png","dest":"/tmp/b.png"})"},
        ReadCase{"create_timeline_missing_label", "create_timeline", R"({"project_id":1,"event":"e"})",
                 "missing field `time_label`", ""},
        ReadCase{"get_chapter_arguments_not_object", "get_chapter", R"("x")",
                 "invalid type: string \"x\", expected struct ReadChapterArgs", ""}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaly_zoriv_mcp
