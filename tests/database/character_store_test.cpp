/*
 * Checks how character records are written, read, changed and soft-deleted, by calling the store
 * functions on the database inside a StateFixture built afresh in each test. Expected values are
 * mostly read back through the same store functions, while two small SQL helpers reach past them
 * to plant or inspect raw column text. A trait list passes through three forms on the way: an
 * optional list in the input, JSON text in the column, and a plain list in the loaded record. The
 * last test leaves the database out and feeds JSON straight to the record reader.
 */
#include "database/character_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/app_state.hpp"
#include "shared/json_reader.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using testing::StateFixture;
using List = std::vector<std::string>;

// Runs raw SQL on the store's own connection, to put rows into states that the store functions do
// not produce.
Status exec(StateFixture& f, const std::string& sql) {
  return f.state->db.with([&](db::Connection& c) { return c.exec(sql); });
}

// Reads the column text without parsing it, so a test can compare the exact stored form. A parsed
// list would hide differences in spacing or escaping.
std::string stored_traits(StateFixture& f, std::int64_t id) {
  return f.state->db
      .with([&](db::Connection& c) -> Result<std::string> {
        auto st = c.prepare("SELECT traits FROM character WHERE id = ?1");
        if (!st) return fail(st.error());
        st->bind(1, id);
        // An error from step() and a plain "no more rows" are folded into one failure. The row may
        // be read only after step() has returned true.
        if (auto has = st->step(); !has || !*has) return fail(AppError::custom("no row"));
        db::Row row(*st);
        return row.text(0);
      })
      .value();
}

// Fills in just the project and the name. The other fields stay at their defaults, and project 1
// is the one the listings below ask for.
CharacterInput input(std::string name) {
  CharacterInput in;
  in.project_id = 1;
  in.name = std::move(name);
  return in;
}

TEST(CharacterStoreTest, BadTraitsTextReadsAsEmptyListAndKeepsTheRecord) {
  StateFixture f;
  auto in = input("林七");
  in.role = "主角";
  in.traits = List{"冷静"};
  const auto id = add_character(f.state->db, in).value();
  // Not one of these is a JSON array of strings. "[1,2]" is a valid array, but its numbers make
  // the whole list unusable, so it also reads as empty.
  const char* bad[] = {"a,b", "", "null", "[1,2]", "\"x\""};
  for (const char* text : bad) {
    ASSERT_TRUE(exec(
        f, "UPDATE character SET traits = '" + std::string(text) + "' WHERE id = " + std::to_string(id)));
    auto c = load_character(f.state->db, id).value();
    ASSERT_TRUE(c.has_value()) << text;
    EXPECT_EQ(c->traits, List{}) << text;
    // Name and role are checked again after each bad text, because damage in one column must not
    // cost the user the rest of the record.
    EXPECT_EQ(c->name, "林七");
    EXPECT_EQ(c->role, "主角");
    auto list = load_characters(f.state->db, 1).value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].traits, List{});
  }
  // A value that is not text at all (the column refuses NULL) makes the row unreadable, and the list too.
  ASSERT_TRUE(exec(f, "UPDATE character SET traits = X'5B5D' WHERE id = " + std::to_string(id)));
  // The X'..' literal is a blob, which SQLite keeps as a blob whatever the column's declared type,
  // so reading it as text fails. One such row is enough to fail the listing of its whole project.
  EXPECT_EQ(load_character(f.state->db, id).error().kind(), AppError::Kind::Database);
  EXPECT_EQ(load_characters(f.state->db, 1).error().kind(), AppError::Kind::Database);
}

TEST(CharacterStoreTest, TraitsAreStoredCompactAndUnescaped) {
  StateFixture f;
  auto a = input("甲");
  a.traits = List{"冷静", " 果断 ", ""};
  const auto id_a = add_character(f.state->db, a).value();
  EXPECT_EQ(stored_traits(f, id_a), R"(["冷静"," 果断 ",""])");
  // An absent list and a given empty one both end up as "[]", so a reader cannot tell them apart
  // afterwards.
  EXPECT_EQ(stored_traits(f, add_character(f.state->db, input("乙")).value()), "[]");
  auto c = input("丙");
  c.traits = List{};
  EXPECT_EQ(stored_traits(f, add_character(f.state->db, c).value()), "[]");
}

TEST(CharacterStoreTest, NamesAreCheckedTrimmedButStoredAsGiven) {
  StateFixture f;
  for (const char* blank : {"", "  ", "\t\n", "\u3000\u3000"}) {
    auto r = add_character(f.state->db, input(blank));
    ASSERT_FALSE(r.has_value()) << blank;
    EXPECT_EQ(r.error().kind(), AppError::Kind::InvalidInput);
    EXPECT_EQ(r.error().text(), "角色名不能为空");
  }
  EXPECT_TRUE(load_characters(f.state->db, 1).value().empty());
  const auto id = add_character(f.state->db, input(" 林七 ")).value();
  // Trimming serves the check alone: the outer spaces are still there after loading.
  EXPECT_EQ(load_character(f.state->db, id).value()->name, " 林七 ");
  // The package import stores records without the check.
  EXPECT_TRUE(insert_character(f.state->db, input("")).has_value());
  // The name is checked before the row is looked for.
  EXPECT_EQ(update_character_fields(f.state->db, 9999, input(" ")).error().text(), "角色名不能为空");
}

TEST(CharacterStoreTest, UpdateReplacesEditableFieldsAndKeepsTheRest) {
  StateFixture f;
  // Each text field gets a value that is not empty, so that the reset by the update further down
  // is visible.
  auto full = input("林七");
  full.role = "主角";
  full.one_liner = "一";
  full.appearance = "二";
  full.personality = "三";
  full.relations = "四";
  full.notes = "五";
  full.traits = List{"x"};
  const auto id = add_character(f.state->db, full).value();
  // These four values are set through their own functions and not through the input, which is why
  // an update of the editable fields has to leave them alone.
  ASSERT_TRUE(assign_character_image_prompt(f.state->db, id, "prompt"));
  ASSERT_TRUE(assign_character_voice(f.state->db, id, "v1"));
  ASSERT_TRUE(assign_character_voice_style(f.state->db, id, "温柔"));
  ASSERT_TRUE(store_character_ref_image_path(f.state->db, id, std::string("character_refs/a.png")).value());

  // Carries a name and a different project, with the rest absent. The name is taken over, the
  // project is ignored and stays 1.
  auto moved = input("新名");
  moved.project_id = 2;
  ASSERT_TRUE(update_character_fields(f.state->db, id, moved));
  auto c = load_character(f.state->db, id).value().value();
  EXPECT_EQ(c.project_id, 1);
  EXPECT_EQ(c.name, "新名");
  // An absent field in an update is written as empty text. It does not mean "keep the old value",
  // so a caller must send the full set.
  for (const auto* s : {&c.role, &c.one_liner, &c.appearance, &c.personality, &c.relations, &c.notes}) {
    EXPECT_EQ(*s, "");
  }
  EXPECT_EQ(c.traits, List{});
  EXPECT_EQ(c.image_prompt, "prompt");
  EXPECT_EQ(c.voice_id, "v1");
  EXPECT_EQ(c.voice_style, "温柔");
  EXPECT_EQ(c.ref_image_path, "character_refs/a.png");
  EXPECT_EQ(c.seed, std::nullopt);
  EXPECT_EQ(c.lora_tag, std::nullopt);

  // Clearing the portrait of a live character always counts as a change.
  ASSERT_TRUE(clear_character_ref_image(f.state->db, id));
  ASSERT_TRUE(clear_character_ref_image(f.state->db, id));
  EXPECT_EQ(load_character(f.state->db, id).value()->ref_image_path, std::nullopt);
  // Clearing the voice means storing empty text, unlike the portrait path, which goes back to
  // null.
  ASSERT_TRUE(assign_character_voice(f.state->db, id, ""));
  EXPECT_EQ(load_character(f.state->db, id).value()->voice_id, "");
}

TEST(CharacterStoreTest, SoftDeletedCharactersAreGoneForEveryOperation) {
  StateFixture f;
  const auto keep = add_character(f.state->db, input("留")).value();
  const auto gone = add_character(f.state->db, input("去")).value();
  ASSERT_TRUE(soft_delete_character(f.state->db, gone));
  const std::string missing = "角色 '" + std::to_string(gone) + "' 不存在";
  EXPECT_EQ(soft_delete_character(f.state->db, gone).error().text(), missing);
  EXPECT_EQ(update_character_fields(f.state->db, gone, input("x")).error().text(), missing);
  EXPECT_EQ(assign_character_voice(f.state->db, gone, "v").error().kind(), AppError::Kind::NotFound);
  EXPECT_EQ(assign_character_image_prompt(f.state->db, gone, "p").error().text(), missing);
  EXPECT_EQ(assign_character_voice_style(f.state->db, gone, "s").error().text(), missing);
  EXPECT_EQ(clear_character_ref_image(f.state->db, gone).error().text(), missing);
  // The store_ form answers false when no live row matches, where the assign_ forms return a
  // NotFound error.
  EXPECT_FALSE(store_character_voice_id(f.state->db, gone, "v").value());
  // Loading a deleted id is a success holding no record, not an error.
  EXPECT_EQ(load_character(f.state->db, gone).value(), std::nullopt);
  auto list = load_characters(f.state->db, 1).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, keep);
}

TEST(CharacterStoreTest, ReadBackFromJson) {
  auto v = json::parse(R"({"id":1,"project_id":2,"name":"n","role":"","one_liner":"","appearance":"",
      "personality":"","relations":"","traits":["a"],"notes":"","image_prompt":"p","voice_id":"v",
      "created_at":"t","updated_at":"u","ref_image_path":null})");
  // voice_style, seed and lora_tag are not in the JSON at all, and reading still succeeds, with
  // voice_style coming out as empty text.
  auto c = read_character(*v);
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->voice_style, "");
  EXPECT_EQ(c->ref_image_path, std::nullopt);
  EXPECT_EQ(c->traits, List{"a"});
  auto missing = json::parse(R"({"id":1,"project_id":2,"name":"n"})");
  // Several required fields are absent here, and the message names just one, `role`.
  EXPECT_EQ(read_character(*missing).error(), "missing field `role`");
}

}  // namespace
}  // namespace tz
