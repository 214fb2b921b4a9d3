/*
 * Pins down how JSON text becomes typed C++ values, largely by comparing exact error messages, so
 * a change of wording or of a reported column breaks a test. parse turns text into a Value or an
 * error string; the read functions and ObjectReader turn that Value into numbers, lists and
 * records; read_text does both and adds a line and column to a reader's refusal; arg and opt_arg
 * pick one key out of a command's payload. The Shot reader is shared by the tests of records,
 * command arguments and read_text.
 */
#include "shared/json_reader.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/json_out.hpp"

namespace tz::json {
namespace {

// The check is non-fatal: after a failed parse the calling test goes on with a default Value and
// may report further failures.
Value parsed(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
  return r ? *r : Value();
}

// The members a, b and a give a size of 3. ObjectReader depends on this, as it could not report a
// duplicate field if the parser had merged the two.
TEST(JsonParseTest, KeepsRepeatedKeysInDocumentOrder) {
  const Value v = parsed(R"({"a":1,"b":{"x":true,"x":false},"a":"2"})");
  EXPECT_EQ(dump(v), R"({"a":1,"b":{"x":true,"x":false},"a":"2"})");
  EXPECT_EQ(v.size(), 3u);
}

// Columns count bytes from 1 on the current line, and a refused token is placed at its last byte.
// In {"a":1 "b":2} the string "b" covers bytes 8 to 10, so the missing comma is reported at column
// 10. When the text runs out, the column is that of the last byte read, which gives 0 for an empty
// text.
TEST(JsonParseTest, SyntaxErrorsNameTheCauseAndPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 10"},
      {"tru", "expected ident at line 1 column 3"},
      {"\n\n  [1,\n  x]", "expected value at line 4 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {R"("ab)", "EOF while parsing a string at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"1 x", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // no byte-order mark
      // A NUL byte is not the end of the text: what follows it is not passed over.
      {std::string("{}\0junk", 7), "trailing characters at line 1 column 3"},
      {std::string("[1]\0", 4), "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << testing::PrintToString(c.text);
  }
}

TEST(JsonParseTest, RefusesNestingPastTheLimit) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(ok).has_value());
  // Objects and arrays count alike; the 128th opening bracket (byte 384) is refused.
  std::string deep;
  // Each round adds two levels in six bytes, so 64 rounds make 128 levels in 64 * 6 = 384 bytes,
  // one level more than the 127 accepted above.
  for (int i = 0; i < 64; ++i) deep += "{\"k\":[";
  for (int i = 0; i < 64; ++i) deep += "]}";
  auto r = parse(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 384");
}

TEST(JsonParseTest, RefusesValuesPastTheBudget) {
  // Six values: the outer array, 1, the inner array, 2, the object and 3 (keys are not values).
  const std::string text = R"([1,[2],{"a":3}])";
  // The budget is inclusive: six values pass with 6 and fail with 5. A budget of 0 refuses even
  // the outermost value, so it does not mean unlimited.
  EXPECT_TRUE(parse(text, 6).has_value());
  for (std::size_t budget : {std::size_t{0}, std::size_t{3}, std::size_t{5}}) {
    auto r = parse(text, budget);
    ASSERT_FALSE(r.has_value()) << budget;
    EXPECT_EQ(r.error(), "too many values (more than " + std::to_string(budget) + ")");
  }
  // The list counts as a value beside its three numbers, so 3 is one short and 4 is enough. The
  // budget error carries no line and column, unlike a reader's refusal.
  auto read = read_text<std::vector<std::int64_t>>("[1, 2, 3]", &read_i64_list, 3);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "too many values (more than 3)");
  EXPECT_EQ(read_text<std::vector<std::int64_t>>("[1, 2, 3]", &read_i64_list, 4).value().size(), 3u);
}

// Long strings are read ahead of the library in runs; what they read must be what the library reads.
TEST(JsonParseTest, LongStringsReadAsTheLibraryReadsThem) {
  const std::string snow = "雪夜里，他推开门。";
  std::string long_text;
  while (long_text.size() < 3000) long_text += snow;
  struct Case {
    std::string body;  // as written between the quotes
    std::string value;
  };
  std::vector<Case> cases = {
      {long_text, long_text},
      {"", ""},
      {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {R"(\u0041\u00e9\u4E2D\u0000z)", std::string("A\xC3\xA9\xE4\xB8\xAD\0z", 8)},
      {R"(\ud83d\ude00 \uD834\uDD1E)", "\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E"},
      {"\x7F" + snow + R"(\\)", "\x7F" + snow + "\\"},
  };
  // An escape on every side of an eight-byte word: the runs between escapes are checked a word at a time.
  for (std::size_t n = 0; n < 18; ++n) {
    cases.push_back({std::string(n, 'a') + R"(\n)" + snow + std::string(n, 'b') + R"(\"\\)",
                     std::string(n, 'a') + "\n" + snow + std::string(n, 'b') + "\"\\"});
  }
  for (const auto& c : cases) {
    const std::string text = "{\"" + c.body + "\":[\"" + c.body + "\"],\"next\":\"" + c.body + "\"}";
    // lift_from is the length from which strings are read ahead. 0 takes in even the shortest,
    // 1024 leaves those to the library while long_text is still lifted, and kNoValueLimit stands
    // for the plain library read that the others must match.
    for (std::size_t lift_from : {std::size_t{0}, std::size_t{1024}, kNoValueLimit}) {
      auto r = detail::parse_lifting(text, kNoValueLimit, lift_from);
      ASSERT_TRUE(r.has_value()) << c.body << " " << lift_from << ": " << r.error();
      ASSERT_EQ(r->size(), 2u);
      EXPECT_EQ(r->begin().key(), c.value);
      EXPECT_EQ((*r)[c.value][0].get<std::string>(), c.value);
      EXPECT_EQ((*r)["next"].get<std::string>(), c.value);
    }
  }
  // Repeated keys stay apart when their strings are lifted.
  const std::string k(2000, 'k');
  const Value v = parsed("{\"" + k + "\":1,\"" + k + "\":\"" + long_text + "\"}");
  EXPECT_EQ(dump(v), "{\"" + k + "\":1,\"" + k + "\":\"" + long_text + "\"}");
}

// A long string the library would refuse, or a fault elsewhere in a text with long strings, gives the
// library's text at the place in the text as sent.
TEST(JsonParseTest, LongStringsKeepTheLibrarysErrors) {
  const std::string pad(2000, 'a');
  const std::string head = "{\"a\":\"" + pad;  // 2006 bytes
  struct Case {
    std::string text;
    std::string error;
  };
  // The bytes ED A0 80 would encode a surrogate: ED passes at 2007 and A0 is refused at 2008,
  // whereas FF is refused at once. With two long strings the column must include both: 2006 + 7 +
  // 2000 + 3 = 4016 for the brace after the trailing comma.
  const std::vector<Case> cases = {
      {head + "\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2007"},
      {head + std::string("\0\"}", 3),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2007"},
      {head + R"(\x"})", "invalid escape at line 1 column 2008"},
      {head + R"(\u12"})", "invalid escape at line 1 column 2011"},
      {head + R"(\ud800"})", "lone leading surrogate in hex escape at line 1 column 2013"},
      {head + R"(\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 2018"},
      {head + R"(\udc00"})", "invalid unicode code point at line 1 column 2012"},
      {head + "\xFF\"}", "invalid unicode code point at line 1 column 2007"},
      {head + "\xED\xA0\x80\"}", "invalid unicode code point at line 1 column 2008"},
      {head, "EOF while parsing a string at line 1 column 2006"},
      {head + "\" \"b\":1}", "expected `,` or `}` at line 1 column 2011"},
      {head + "\",\"b\":\"" + pad + "\",}", "trailing comma at line 1 column 4016"},
      {head + "\"}\n[\"" + pad + "\"]", "trailing characters at line 2 column 1"},
      {head + "\"}" + std::string("\0x", 2), "trailing characters at line 1 column 2009"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    // Parsing again without lifting checks the message against the library's own path, so lifting
    // may not shift a column or change a word.
    auto plain = detail::parse_lifting(c.text, kNoValueLimit, kNoValueLimit);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), r.error());
  }
  // The value budget counts the same with long strings lifted.
  const std::string text = "[\"" + pad + "\",[\"" + pad + "\"],{\"" + pad + "\":3}]";
  EXPECT_TRUE(parse(text, 6).has_value());
  auto r = parse(text, 5);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "too many values (more than 5)");
}

TEST(JsonValueTest, IntegerReadsAreStrict) {
  struct Case {
    std::string json;
    std::string i64;  // empty: accepted
    std::string u32;
  };
  // 9223372036854775808 still fits an unsigned 64-bit integer, so it is quoted digit for digit as
  // an invalid value. One below the smallest i64 fits no 64-bit integer and arrives as a double,
  // hence the type error and the rounded digits. A point or an exponent makes a number floating
  // point even when it is whole, like 2.0 or 1e3.
  const std::vector<Case> cases = {
      {"-1", "", "invalid value: integer `-1`, expected u32"},
      {"4294967295", "", ""},
      {"4294967296", "", "invalid value: integer `4294967296`, expected u32"},
      {"9223372036854775807", "", "invalid value: integer `9223372036854775807`, expected u32"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64",
       "invalid value: integer `9223372036854775808`, expected u32"},
      {"-9223372036854775808", "", "invalid value: integer `-9223372036854775808`, expected u32"},
      {"-9223372036854775809", "invalid type: floating point `-9223372036854776000.0`, expected i64",
       "invalid type: floating point `-9223372036854776000.0`, expected u32"},
      {"1.5", "invalid type: floating point `1.5`, expected i64",
       "invalid type: floating point `1.5`, expected u32"},
      {"1e3", "invalid type: floating point `1000.0`, expected i64",
       "invalid type: floating point `1000.0`, expected u32"},
      {"2.0", "invalid type: floating point `2.0`, expected i64",
       "invalid type: floating point `2.0`, expected u32"},
      {"1e-7", "invalid type: floating point `0.0000001`, expected i64",
       "invalid type: floating point `0.0000001`, expected u32"},
      {R"("5")", R"(invalid type: string "5", expected i64)", R"(invalid type: string "5", expected u32)"},
      {"true", "invalid type: boolean `true`, expected i64", "invalid type: boolean `true`, expected u32"},
      {"null", "invalid type: null, expected i64", "invalid type: null, expected u32"},
      {"[1]", "invalid type: sequence, expected i64", "invalid type: sequence, expected u32"},
      {"{}", "invalid type: map, expected i64", "invalid type: map, expected u32"},
  };
  for (const auto& c : cases) {
    const Value v = parsed(c.json);
    auto a = read_i64(v);
    EXPECT_EQ(a ? "" : a.error(), c.i64) << c.json;
    auto b = read_u32(v);
    EXPECT_EQ(b ? "" : b.error(), c.u32) << c.json;
  }
  // The table only shows that these limits give no error; here the values are compared, so a wrap
  // or a rounding would show.
  EXPECT_EQ(read_i64(parsed("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(read_u32(parsed("4294967295")), 4294967295u);
  EXPECT_EQ(read_i32(parsed("2147483648")).error(), "invalid value: integer `2147483648`, expected i32");
}

// An integer is accepted where a floating point number is wanted, but not the other way round. A
// bad list item is reported in the item's own terms, without its index, and null becomes nullopt
// when the type is an optional, also inside a list.
TEST(JsonValueTest, OtherKindsNameWhatTheyExpect) {
  EXPECT_EQ(read_f64(parsed("3")), 3.0);
  EXPECT_EQ(read_f64(parsed("-0.25")), -0.25);
  EXPECT_EQ(read_f64(parsed(R"("1")")).error(), R"(invalid type: string "1", expected f64)");
  EXPECT_EQ(read_bool(parsed("1")).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_string(parsed("5")).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_string(parsed(R"("")")), "");
  EXPECT_EQ(read_string_list(parsed(R"("a")")).error(), R"(invalid type: string "a", expected a sequence)");
  EXPECT_EQ(read_string_list(parsed(R"(["a",1])")).error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_i64_list(parsed("[1,2.5]")).error(), "invalid type: floating point `2.5`, expected i64");
  EXPECT_EQ(read_i64_list(parsed("[1,-2]")), (std::vector<std::int64_t>{1, -2}));
  EXPECT_EQ(read<std::optional<std::int64_t>>(parsed("null")).value(), std::nullopt);
  EXPECT_EQ(read<std::vector<std::optional<bool>>>(parsed("[true,null]")).value(),
            (std::vector<std::optional<bool>>{true, std::nullopt}));
}

TEST(JsonValueTest, StringsAreQuotedWithEscapes) {
  EXPECT_EQ(unexpected_text(parsed(R"("a\"b\\c\n\u0001\u3000雪'")")),
            R"(string "a\"b\\c\n\u{1}\u{3000}雪'")");
}

// The result is the index of the name in the given list, so a caller's handling depends on the
// order of the names. A bare string and an object keyed by the name both select a variant, and
// case matters. Two names are joined by "or" in the error, three are listed after "one of".
TEST(JsonValueTest, VariantsByName) {
  EXPECT_EQ(read_variant(parsed(R"("folder")"), {"file", "folder"}), 1u);
  EXPECT_EQ(read_variant(parsed(R"({"file":null})"), {"file", "folder"}), 0u);
  EXPECT_EQ(read_variant(parsed(R"("File")"), {"file", "folder"}).error(),
            "unknown variant `File`, expected `file` or `folder`");
  EXPECT_EQ(read_variant(parsed(R"("x")"), {"a", "b", "c"}).error(),
            "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(read_variant(parsed("1"), {"file"}).error(), "invalid type: integer `1`, expected string or map");
}

// A record shaped like the inputs the commands take.
struct Shot {
  std::int64_t project_id = 0;
  std::optional<std::int64_t> shot_no;
  std::string action;
  std::vector<std::string> characters;
};

// The names passed to ObjectReader also fix the order of the array form: position 0 is project_id
// and position 3 characters, so reordering them changes how arrays are read. The req, opt and def
// calls return a plain value even on failure; the error waits in the reader until finish, which
// returns it in place of s.
Read<Shot> read_shot(const Value& v) {
  ObjectReader r(v, "ShotInput", {"project_id", "shot_no", "action", "characters"});
  Shot s;
  s.project_id = r.req<std::int64_t>("project_id");
  s.shot_no = r.opt<std::int64_t>("shot_no");
  s.action = r.def<std::string>("action");
  s.characters = r.def<std::vector<std::string>>("characters");
  return r.finish(std::move(s));
}

std::string shot_error(std::string_view text) {
  auto r = read_shot(parsed(text));
  return r ? "" : r.error();
}

TEST(ObjectReaderTest, ReadsObjectAndArrayForms) {
  auto a = read_shot(parsed(R"({"shot_no":null,"project_id":7,"x":1,"x":2,"characters":["甲"]})"));
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->project_id, 7);
  EXPECT_FALSE(a->shot_no.has_value());
  EXPECT_EQ(a->action, "");
  EXPECT_EQ(a->characters, std::vector<std::string>{"甲"});

  auto b = read_shot(parsed(R"([7, 3, "走", ["甲","乙"]])"));
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(b->shot_no, 3);
  EXPECT_EQ(b->action, "走");
  EXPECT_EQ(b->characters.size(), 2u);

  // Defaulted fields may be left off the end of the array form.
  auto c = read_shot(parsed("[7, null]"));
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->action, "");
}

TEST(ObjectReaderTest, RefusalsFollowTheReadersWording) {
  struct Case {
    std::string json;
    std::string error;
  };
  // def covers a missing field but not a null one, so a null action is refused. The array [1]
  // fails although an object may omit shot_no: in the array form an opt field needs its place,
  // filled with null if need be, and only trailing def fields may be dropped.
  const std::vector<Case> cases = {
      {"{}", "missing field `project_id`"},
      {R"({"project_id":null})", "invalid type: null, expected i64"},
      {R"({"project_id":"7"})", R"(invalid type: string "7", expected i64)"},
      {R"({"project_id":7.5})", "invalid type: floating point `7.5`, expected i64"},
      {R"({"project_id":1,"action":null})", "invalid type: null, expected a string"},
      {R"({"project_id":1,"project_id":2})", "duplicate field `project_id`"},
      {R"({"project_id":1,"characters":"甲"})", R"(invalid type: string "甲", expected a sequence)"},
      {"[]", "invalid length 0, expected struct ShotInput with 4 elements"},
      {"[1]", "invalid length 1, expected struct ShotInput with 4 elements"},
      {R"([1,null,"a",[],5])", "invalid length 5, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct ShotInput"},
      {R"("shot")", R"(invalid type: string "shot", expected struct ShotInput)"},
      {"12", "invalid type: integer `12`, expected struct ShotInput"},
  };
  for (const auto& c : cases) EXPECT_EQ(shot_error(c.json), c.error) << c.json;
}

// read_shot asks for project_id before shot_no, so the order of its calls does not decide which
// error is returned. In the first text the repeated project_id is looked up first, yet the bad
// shot_no stands earlier in the text and wins; errors therefore have to be compared by position.
TEST(ObjectReaderTest, FirstErrorInDocumentOrderWins) {
  // A bad value before the repeated key is met first; after it, the repeat is.
  EXPECT_EQ(shot_error(R"({"shot_no":"x","project_id":1,"project_id":2})"),
            R"(invalid type: string "x", expected i64)");
  EXPECT_EQ(shot_error(R"({"project_id":1,"project_id":2,"shot_no":"x"})"), "duplicate field `project_id`");
  // Missing fields are noticed only after every member.
  EXPECT_EQ(shot_error(R"({"characters":[1]})"), "invalid type: integer `1`, expected a string");
  // In the array form a bad value comes before the length check.
  EXPECT_EQ(shot_error(R"(["x"])"), R"(invalid type: string "x", expected i64)");
  EXPECT_EQ(shot_error(R"([1,2,"a",[],5,6])"), "invalid length 6, expected fewer elements in array");
  // A repeated unknown key is no error.
  EXPECT_EQ(shot_error(R"({"project_id":1,"extra":1,"extra":2})"), "");
}

struct Scene {
  std::string title;
  std::vector<Shot> shots;
  std::optional<Shot> lead;
};

// list_of turns the reader of one Shot into a reader of a list, and opt takes read_shot directly.
// A fault inside a shot comes out with the inner reader's own message, without the names shots or
// lead.
Read<Scene> read_scene(const Value& v) {
  ObjectReader r(v, "Scene", {"title", "shots", "lead"});
  Scene s;
  s.title = r.req<std::string>("title");
  s.shots = r.req<std::vector<Shot>>("shots", list_of<Shot>(read_shot));
  s.lead = r.opt<Shot>("lead", read_shot);
  return r.finish(std::move(s));
}

TEST(ObjectReaderTest, NestedRecordsAndLists) {
  auto ok = read_scene(parsed(R"({"title":"雪夜","shots":[{"project_id":1},[2,null]],"lead":null})"));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  ASSERT_EQ(ok->shots.size(), 2u);
  EXPECT_EQ(ok->shots[1].project_id, 2);
  EXPECT_FALSE(ok->lead.has_value());

  EXPECT_EQ(read_scene(parsed(R"({"title":"t","shots":[{"project_id":1},{}]})")).error(),
            "missing field `project_id`");
  EXPECT_EQ(read_scene(parsed(R"({"title":"t","shots":[5]})")).error(),
            "invalid type: integer `5`, expected struct ShotInput");
  EXPECT_EQ(read_scene(parsed(R"({"title":"t","shots":[],"lead":{"project_id":"1"}})")).error(),
            R"(invalid type: string "1", expected i64)");
}

TEST(ObjectReaderTest, RawFieldsAndCustomFailures) {
  const Value v = parsed(R"({"a":{"any":[1]},"b":3})");
  ObjectReader r(v, "Loose", {"a", "b", "c"});
  // raw gives the unconverted value for checks of the caller's own, or nullptr for an absent
  // field, which is no failure: ok() still holds after c was asked for.
  const Value* a = r.raw("a");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->is_object());
  EXPECT_EQ(r.raw("c"), nullptr);
  EXPECT_TRUE(r.ok());
  // fail ties a message to a field, so a caller's own check is ranked by document position like
  // the built-in errors.
  r.fail("b", "b is odd");
  r.fail("a", "a is odd");  // earlier in the document, so it wins
  EXPECT_EQ(r.finish(), "a is odd");
}

TEST(CommandArgTest, ReadsByKeyWithTheDispatcherTexts) {
  // dup is repeated in the payload, yet the other keys still read: a repeat is an error only for
  // the key that is asked for.
  const Value args = parsed(R"({"projectId":-1,"limit":null,"name":"x","dup":1,"dup":2,"ids":[1,2]})");
  EXPECT_EQ(arg<std::int64_t>(args, "projectId", "list_chapters"), -1);
  EXPECT_EQ(arg<std::int64_t>(args, "chapterId", "get_chapter").error(),
            "command get_chapter missing required key chapterId");
  EXPECT_EQ(arg<std::int64_t>(args, "name", "x").error(), R"(invalid type: string "x", expected i64)");
  EXPECT_EQ(arg<std::int64_t>(args, "dup", "x").error(), "duplicate field `dup`");
  EXPECT_EQ(arg<std::vector<std::int64_t>>(args, "ids", "x"), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(opt_arg<std::int64_t>(args, "limit").value(), std::nullopt);
  EXPECT_EQ(opt_arg<std::int64_t>(args, "absent").value(), std::nullopt);
  EXPECT_EQ(opt_arg<std::string>(args, "projectId").error(), "invalid type: integer `-1`, expected a string");
  // A payload that is not an object has no keys.
  EXPECT_EQ(arg<bool>(parsed("[true]"), "replace", "c").error(), "command c missing required key replace");
  // Records go through their reader.
  const Value with_input = parsed(R"({"input":{"project_id":"1"}})");
  auto r = arg<Shot>(with_input, "input", "create_shot", read_shot);
  // arg returns the bare text of read_shot; the key and the command name are added afterwards by
  // invalid_args_text.
  EXPECT_EQ(invalid_args_text("input", "create_shot", r.error()),
            R"(invalid args `input` for command `create_shot`: invalid type: string "1", expected i64)");
}

TEST(JsonOutTest, CompactRawUtf8AndReplacedBadBytes) {
  // ordered_json keeps the order of insertion, so z comes before a, whereas the plain json below
  // sorts its keys. The stray byte FF becomes U+FFFD, the bytes EF BF BD; the library's default
  // handling would throw on invalid UTF-8.
  nlohmann::ordered_json j;
  j["z"] = "雪夜\u3000";
  j["a"] = std::string("bad\xFF");
  j["n"] = nullptr;
  j["l"] = nlohmann::ordered_json::array();
  EXPECT_EQ(dump(j), "{\"z\":\"雪夜\u3000\",\"a\":\"bad\xEF\xBF\xBD\",\"n\":null,\"l\":[]}");
  EXPECT_EQ(dump_pretty(j),
            "{\n  \"z\": \"雪夜\u3000\",\n  \"a\": \"bad\xEF\xBF\xBD\",\n  \"n\": null,\n  \"l\": []\n}");
  nlohmann::json sorted = {{"b", 1}, {"a", 2}};
  EXPECT_EQ(dump(sorted), R"({"a":2,"b":1})");
}

TEST(JsonOutTest, ParseAndDumpRoundTrip) {
  const std::string text = R"({"a":[1,-2,3.5,true,null,"\"q\""],"b":{},"c":"é"})";
  EXPECT_EQ(dump(parsed(text)), text);
}

}  // namespace
}  // namespace tz::json

namespace tz::json {
namespace {

struct Manifest {
  std::uint32_t version = 0;
  std::string format;
  std::vector<Shot> shots;
};

Read<Manifest> read_manifest(const Value& v) {
  ObjectReader r(v, "Manifest", {"version", "format", "shots"});
  Manifest m;
  m.version = r.req<std::uint32_t>("version");
  m.format = r.def<std::string>("format");
  // def takes the fallback before the reader, so the empty list has to be passed to reach the
  // list_of argument.
  m.shots = r.def<std::vector<Shot>>("shots", {}, list_of<Shot>(read_shot));
  return r.finish(std::move(m));
}

// A wrong value is placed at its last byte, a repeated field at the end of the second key, and a
// missing field or wrong length at the closing bracket of the record concerned. In {"format":"x"}
// the brace is byte 14, so the missing version is reported there.
TEST(ReadTextTest, ErrorsCarryTheirPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"format":"x"})", "missing field `version` at line 1 column 14"},
      {"{\n  \"version\": \"1\"\n}", R"(invalid type: string "1", expected u32 at line 2 column 16)"},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":1,"version":2})", "duplicate field `version` at line 1 column 22"},
      {"{\"version\":1,\n\"shots\":[{\"project_id\":1},\n {\"project_id\":2, \"action\":5}]}",
       "invalid type: integer `5`, expected a string at line 3 column 28"},
      {R"({"version":1,"shots":[{"project_id":1},{}]})", "missing field `project_id` at line 1 column 41"},
      {R"({"version":1,"shots":[[1]]})",
       "invalid length 1, expected struct ShotInput with 4 elements at line 1 column 25"},
      {R"({"version":1,"format":"x"} x)", "trailing characters at line 1 column 28"},
      {R"([1,"x",[],4])", "invalid length 4, expected fewer elements in array at line 1 column 12"},
  };
  for (const auto& c : cases) {
    auto r = read_text<Manifest>(c.text, read_manifest);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // The ignored member x holds a bracket inside a string, which must not be taken for the end of a
  // list; blanks around the document are allowed.
  auto ok =
      read_text<Manifest>(R"( {"version": 1, "shots": [[2, null]], "x": {"y": [1, "]"]}} )", read_manifest);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->version, 1u);
  EXPECT_EQ(ok->shots.at(0).project_id, 2);
}

}  // namespace
}  // namespace tz::json
