/*
 * Checks that bytes in an unknown encoding come out as one UTF-8 string, whether they hold UTF-8,
 * marked UTF-16 or gb18030, and whether they arrive in memory or from a file. Hand-made byte
 * tables fix the rules for marks and broken sequences. An encoder built from the index files then
 * supplies gb18030 input for a sweep of the BMP, so a mistake in the decoder's own tables shows up
 * as a mismatch. The file tests write into a temporary folder and use the in-memory decode as the
 * reference for long files read in pieces.
 */
#include "services/io/text_decode.hpp"

#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <vector>

#include "shared/utf8.hpp"

namespace tz::io {
namespace {

namespace fs = std::filesystem;

// Takes ints so that cases can write 0x81 and above without a cast, which a list of signed char
// would reject as narrowing. The length comes from the list, so the zero bytes inside UTF-16 input
// are kept.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

std::string u8(char32_t c) {
  return utf8::encode(c);
}
// Cases repeat this string once for each replacement they expect, so they check how many bad bytes
// one replacement covers and not just that it appears.
const std::string kFFFD = u8(0xFFFD);

// ---- A gb18030 encoder built straight from the index files, independent of the generated tables ----

fs::path index_dir() {
  // Each parent_path() removes one component, so the fixtures folder must sit two levels below the
  // folder that holds third_party. A trailing slash on the macro would use up one of the two
  // steps.
  return fs::path(TZ_FIXTURES_DIR).parent_path().parent_path() / "third_party/whatwg-encoding";
}

// A file that can't be opened gives an empty list and no error here; the round-trip test notices
// it through index_entries().
std::vector<std::pair<std::uint32_t, std::uint32_t>> load_index(const std::string& name) {
  std::ifstream in(index_dir() / name);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::uint32_t pointer;
    std::string code;
    // The pointer is decimal and the code point hexadecimal, so the second is read as a word and
    // parsed in base 16, which also accepts a 0x prefix. The rest of the line is ignored.
    f >> pointer >> code;
    out.emplace_back(pointer, static_cast<std::uint32_t>(std::stoul(code, nullptr, 16)));
  }
  return out;
}

class Gb18030Encoder {
 public:
  Gb18030Encoder() {
    auto index = load_index("index-gb18030.txt");
    // Counted from the list and not from the map, where a code point with two pointers takes up
    // one entry.
    entries_ = index.size();
    // emplace() leaves an existing key alone. U+3000 has pointers 6176 (A1 A1) and 6555 (A3 A0),
    // so it is encoded as A1 A1, and A3 A0 needs its own hand-written decode case.
    for (auto [pointer, cp] : index) two_byte_.emplace(cp, pointer);  // first pointer wins
    ranges_ = load_index("index-gb18030-ranges.txt");
  }
  std::size_t index_entries() const { return entries_; }

  // Empty when the code point cannot be encoded.
  std::string encode(char32_t cp) const {
    if (cp < 0x80) return std::string(1, static_cast<char>(cp));
    // Surrogates must be turned away before the range lookup, which works by plain arithmetic and
    // could give them a pointer.
    if (cp == 0xE5E5 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {};
    if (auto it = two_byte_.find(cp); it != two_byte_.end()) {
      // 190 trail values per lead, with 0x7F left out: trail 0x3E becomes 0x7E and 0x3F becomes
      // 0x80. For 中 the pointer is 16293, so lead is 85 + 0x81 = 0xD6 and trail is 143 + 0x41 =
      // 0xD0.
      std::uint32_t lead = it->second / 190 + 0x81, trail = it->second % 190;
      return bytes({static_cast<int>(lead), static_cast<int>(trail + (trail < 0x3F ? 0x40 : 0x41))});
    }
    std::uint32_t pointer;
    if (cp == 0xE7C7) {
      pointer = 7457;
    } else {
      // Finds the first range that starts after cp; the range before it is the one that can hold
      // cp. This needs the list sorted by code point, and the decrement below needs a first range
      // that starts no later than U+0080, since smaller values have already returned.
      auto it = std::upper_bound(ranges_.begin(), ranges_.end(), cp,
                                 [](std::uint32_t c, const auto& entry) { return c < entry.second; });
      auto next = it--;
      pointer = it->first + (cp - it->second);
      // Past the end of its range: the few private-use characters that now have two-byte codes point
      // elsewhere, so they have no four-byte code of their own.
      if (next != ranges_.end() && pointer >= next->first) return {};
    }
    // Mixed-radix digits of 126, 10, 126 and 10 values. U+1F600 has pointer 189000 + 0xF600 =
    // 251976, which splits into 19, 9, 123 and 6 and gives 94 39 FC 36.
    int b1 = static_cast<int>(pointer / 12600), rest = static_cast<int>(pointer % 12600);
    return bytes({b1 + 0x81, rest / 1260 + 0x30, rest % 1260 / 10 + 0x81, rest % 10 + 0x30});
  }
  // A character without an encoding adds nothing, so it would show up later as text missing from
  // the decoded result.
  std::string encode(std::string_view text) const {
    std::string out;
    utf8::for_each_char(text, [&](char32_t c) { out += encode(c); });
    return out;
  }

 private:
  std::size_t entries_ = 0;
  std::map<std::uint32_t, std::uint32_t> two_byte_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;
};

// glibc's converter, an outside reference for ordinary text; nullopt when the system lacks it.
std::optional<std::string> iconv_convert(const std::string& text, const char* to,
                                         const char* from = "UTF-8") {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Four output bytes for each input byte plus some slack leave room for the whole result, so one
  // iconv() call is enough and there is no loop to grow the buffer.
  std::string in = text, out(text.size() * 4 + 16, '\0');
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  std::size_t r = iconv(cd, &ip, &il, &op, &ol);
  // Closed before the result is looked at, so the failure return doesn't leak the descriptor.
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) return std::nullopt;
  // iconv() lowers ol by what it wrote, so the size minus ol is the length of the result.
  out.resize(out.size() - ol);
  return out;
}

// ---- decode_text_bytes ----

struct DecodeCase {
  const char* name;
  std::string input;
  std::string expected;
};

// One UTF-8 mark is dropped and the rest is judged again: valid UTF-8 stays as it is, even if it
// starts with a second mark, and other bytes may still be UTF-16 or gb18030. With two marks in
// front of invalid UTF-8, both go and the text is decoded as UTF-8 with replacements.
TEST(DecodeTextBytesTest, MarksUtf8AndUtf16) {
  const std::string bom = bytes({0xEF, 0xBB, 0xBF});
  // In the UTF-16 cases 3D D8 00 DE is the pair D83D DE00: 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600. A lead without its trail costs one replacement and the unit after it is read afresh.
  // In the UTF-8 cases a cut but well-begun sequence gives one replacement, while surrogate and
  // overlong bytes give one each.
  const std::vector<DecodeCase> cases = {
      {"empty", "", ""},
      {"ascii", "hello", "hello"},
      {"utf8 unchanged with CRLF", "第一章\r\n正文\r\n", "第一章\r\n正文\r\n"},
      {"utf8 mark removed", bom + "第一章", "第一章"},
      {"only the first mark is removed from valid utf8", bom + bom + "x", bom + "x"},
      {"mark then gbk: decoded as gbk without the mark", bom + bytes({0xD6, 0xD0}), "中"},
      {"two marks then bad utf8: utf8 with replacement", bom + bom + "a" + bytes({0xE4, 0xB8}) + "b",
       "a" + kFFFD + "b"},
      {"two marks, surrogate and overlong bytes", bom + bom + bytes({0xED, 0xA0, 0x80, 0xC0, 0xAF}),
       kFFFD + kFFFD + kFFFD + kFFFD + kFFFD},
      {"two marks, cut four-byte sequence then ascii", bom + bom + bytes({0xF0, 0x9F, 0x98}) + "z",
       kFFFD + "z"},
      {"utf8 mark then utf16le mark", bom + bytes({0xFF, 0xFE, 0x41, 0x00}), "A"},
      {"utf16le", bytes({0xFF, 0xFE, 0x41, 0x00, 0x2D, 0x4E, 0x0D, 0x00, 0x0A, 0x00}), "A中\r\n"},
      {"utf16be", bytes({0xFE, 0xFF, 0x00, 0x41, 0x4E, 0x2D}), "A中"},
      {"utf16le mark only", bytes({0xFF, 0xFE}), ""},
      {"utf16le odd last byte", bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}), "A" + kFFFD},
      {"utf16le surrogate pair", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), u8(0x1F600)},
      {"utf16be surrogate pair", bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), u8(0x1F600)},
      {"utf16 lone lead then char: the char survives", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x41, 0x00}),
       kFFFD + "A"},
      {"utf16 two leads then trail", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}),
       kFFFD + u8(0x1F600)},
      {"utf16 lone trail", bytes({0xFF, 0xFE, 0x00, 0xDE, 0x41, 0x00}), kFFFD + "A"},
      {"utf16 lead at the end", bytes({0xFF, 0xFE, 0x3D, 0xD8}), kFFFD},
      {"utf16 lead and an odd byte at the end: one replacement", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x41}),
       kFFFD},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text_bytes(c.input), c.expected) << c.name;
}

TEST(DecodeTextBytesTest, Gb18030SequencesAndReplacement) {
  // After a broken sequence, bytes that could start something new are read again. 81 30 81 20
  // gives a replacement for the first 81, then "0", then a replacement for the second 81, then a
  // space. A complete four-byte sequence with no character, such as 84 31 A5 30, is consumed whole
  // for a single replacement.
  const std::vector<DecodeCase> cases = {
      {"two-byte", bytes({0xD6, 0xD0, 0xCE, 0xC4, 0xA1, 0xA3, 0xA3, 0xAC, 0xA1, 0xA1}), "中文。，\u3000"},
      {"ascii between", "a" + bytes({0xB9, 0xFA}) + "b", "a国b"},
      {"0x80 is the euro sign", bytes({0x80}), "€"},
      {"two-byte euro", bytes({0xA2, 0xE3}), "€"},
      {"2022 mapping of A8BC", bytes({0xA8, 0xBC}), u8(0x1E3F)},
      {"trail below 0x7F", bytes({0x81, 0x40}), u8(0x4E02)},
      {"trail above 0x7F", bytes({0x81, 0x80}), u8(0x4E90)},
      {"second pointer of the ideographic space", bytes({0xA3, 0xA0}), u8(0x3000)},
      {"four-byte first pointer", bytes({0x81, 0x30, 0x81, 0x30}), u8(0x80)},
      {"four-byte yen", bytes({0x81, 0x30, 0x84, 0x36}), u8(0xA5)},
      {"four-byte special pointer 7457", bytes({0x81, 0x35, 0xF4, 0x37}), u8(0xE7C7)},
      {"four-byte last BMP pointer", bytes({0x84, 0x31, 0xA4, 0x39}), u8(0xFFFF)},
      {"four-byte gap after the BMP", bytes({0x84, 0x31, 0xA5, 0x30}) + "x", kFFFD + "x"},
      {"four-byte first supplementary", bytes({0x90, 0x30, 0x81, 0x30}), u8(0x10000)},
      {"four-byte emoji", bytes({0x94, 0x39, 0xFC, 0x36}), u8(0x1F600)},
      {"four-byte last", bytes({0xE3, 0x32, 0x9A, 0x35}), u8(0x10FFFF)},
      {"four-byte beyond the last", bytes({0xE3, 0x32, 0x9A, 0x36}) + "x", kFFFD + "x"},
      {"FF", "a" + bytes({0xFF}) + "b", "a" + kFFFD + "b"},
      {"lead at the end", "a" + bytes({0x81}), "a" + kFFFD},
      {"lead and digit at the end", bytes({0x81, 0x30}), kFFFD},
      {"three of four bytes at the end", bytes({0x81, 0x30, 0x81}), kFFFD},
      {"ascii trail is decoded again", bytes({0x81, 0x20}), kFFFD + " "},
      {"0x7F trail is decoded again", bytes({0x81, 0x7F}), kFFFD + "\x7F"},
      {"FF trail is swallowed", bytes({0x81, 0xFF}) + "x", kFFFD + "x"},
      {"bad third byte: digit decoded again", bytes({0x81, 0x30, 0x20}), kFFFD + "0 "},
      {"bad fourth byte: digit and third decoded again", bytes({0x81, 0x30, 0x81, 0x20}),
       kFFFD + "0" + kFFFD + " "},
      {"bad fourth byte that starts a pair", bytes({0x81, 0x30, 0xD6, 0xD0}), kFFFD + "0中"},
      {"utf16 without a mark is garbled, not an error", bytes({0x2D, 0x4E, 0x87, 0x65}), "-N" + u8(0x5640)},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text_bytes(c.input), c.expected) << c.name;
}

TEST(DecodeGb18030Test, EveryIndexEntryAndEveryOtherBmpCharacterRoundTrips) {
  const Gb18030Encoder enc;
  // Must stop the test here: without the index files the encoder would have no two-byte table and
  // no ranges to search. The full index has 126 leads of 190 trails, which is 23940.
  ASSERT_EQ(enc.index_entries(), 23940u) << "index files not found under " << index_dir();
  std::size_t checked = 0;
  for (char32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
    std::string encoded = enc.encode(cp);
    // Skips the surrogates, U+E5E5 and the private-use characters that encode() refuses.
    if (encoded.empty()) continue;
    // Stops at the first mismatch, because one shifted range would otherwise print thousands of
    // failures.
    ASSERT_EQ(decode_gb18030(encoded), u8(cp)) << std::hex << "U+" << static_cast<std::uint32_t>(cp);
    ++checked;
  }
  // Guards against a loop that skips nearly everything. There are 65408 values from 0x80 to
  // 0xFFFF, and 63360 without the 2048 surrogates.
  EXPECT_GT(checked, 63000u);
  for (char32_t cp : {0x10000u, 0x20000u, 0x2A6D6u, 0xE0100u, 0x10FFFFu}) {
    EXPECT_EQ(decode_gb18030(enc.encode(cp)), u8(cp)) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

// A passage of ordinary prose with punctuation, a full-width digit, a rare character, an emoji and the euro.
const std::string kProse =
    "第一章　初入江湖\r\n"
    "　　夜色如墨，长安城外的官道上，一骑快马疾驰而来。马上的少年约莫十六七岁，眉目清秀，腰间悬着一柄旧剑。\r"
    "\n"
    "　　“前面就是洛阳了！”他低声自语，嘴角露出一丝笑意。１２３件往事，€５，𠀀字，😀。\r\n";

TEST(DecodeGb18030Test, EncodedProseDecodesBackAndMatchesTheSystemConverter) {
  const Gb18030Encoder enc;
  const std::string gb = enc.encode(kProse);
  // Compares with fixed bytes, so an error that the encoder and decoder share can't cancel itself
  // out.
  EXPECT_EQ(gb.substr(0, 4), bytes({0xB5, 0xDA, 0xD2, 0xBB}));  // 第一
  EXPECT_EQ(decode_text_bytes(gb), kProse);
  // glibc encodes the same text to the same bytes (nothing here is among the characters it maps differently).
  auto sys = iconv_convert(kProse, "GB18030");
  // Skipping comes after the decode checks, so those still count on a system without the
  // converter.
  if (!sys) GTEST_SKIP() << "the system has no GB18030 converter";
  EXPECT_EQ(*sys, gb);
}

TEST(DecodeTextBytesTest, OneNovelInFourFormsGivesOneText) {
  const Gb18030Encoder enc;
  std::string utf16le = bytes({0xFF, 0xFE});
  utf8::for_each_char(kProse, [&](char32_t c) {
    // Appends one 16-bit unit with the low byte first, to agree with the FF FE mark above.
    auto unit = [&](char32_t u) { utf16le += bytes({static_cast<int>(u & 0xFF), static_cast<int>(u >> 8)}); };
    if (c >= 0x10000) {
      // For 𠀀, U+20000, the offset is 0x10000: the lead is D800 + 0x40 = D840 and the trail is
      // DC00 + 0.
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  });
  for (const std::string& form : {kProse, bytes({0xEF, 0xBB, 0xBF}) + kProse, enc.encode(kProse), utf16le}) {
    EXPECT_EQ(decode_text_bytes(form), kProse);
  }
}

// ---- read_text_file_auto ----

class ReadTextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name over the X's, so it needs a writable string, and dir_ is
    // taken from it only after the call succeeded.
    std::string tmpl = (fs::temp_directory_path() / "tz-io-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    // Binary mode keeps CRLF as written. The temporary stream is closed at the end of the
    // statement, so the bytes are on file before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  fs::path dir_;
};

TEST_F(ReadTextFileTest, ReadsAndDecodesWholeFiles) {
  auto empty = read_text_file_auto(write("empty.txt", ""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");

  const Gb18030Encoder enc;
  std::string big;
  for (int i = 0; i < 5000; ++i) big += kProse;  // several read chunks
  auto gb = read_text_file_auto(write("gb.txt", enc.encode(big)));
  ASSERT_TRUE(gb.has_value());
  EXPECT_EQ(*gb, big);

  // The last hex escape ends at the "l", which is not a hex digit.
  auto marked = read_text_file_auto(write("bom.txt", "\xEF\xBB\xBFline\r\n"));
  ASSERT_TRUE(marked.has_value());
  EXPECT_EQ(*marked, "line\r\n");
}

TEST_F(ReadTextFileTest, LongGb18030FilesDecodedPieceByPieceMatchTheWholeDecode) {
  // Sequences, whole and broken, placed across the boundary between two read pieces, and at the file's end.
  const std::vector<std::string> tails = {
      bytes({0xB0, 0xA1}),              // a two-byte character
      bytes({0x81, 0x30, 0x81, 0x30}),  // a four-byte sequence
      bytes({0x81, 0x30, 0x81, 'a'}),   // a four-byte sequence whose last byte is wrong
      bytes({0x81, 0x30, '\n'}),        // lead and digit, then a line end
      bytes({0x81, 0x30, 0x81}),        // cut short (at the end of the file)
      bytes({0x81, 0x30}),
      bytes({0x81}),
      bytes({0x81, 0x7F, 0xFF, 0x80}),  // a bad trail byte, a byte that is never valid, the euro sign
  };
  // C4 E3 is not valid UTF-8, which is what sends these files down the gb18030 path.
  const std::string prose = "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7\r\n";  // 你好，世界 in gb18030
  for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
    // A four-byte tail starts right at the boundary for shift 0, is cut after 1, 2 or 3 bytes for
    // shifts 1 to 3, and ends right before it for shift 4.
    for (std::size_t shift = 0; shift < 5; ++shift) {
      for (const auto& tail : tails) {
        for (bool at_end : {false, true}) {
          // Pieces are counted from the first byte after the mark. Whole 12-byte lines of prose
          // and then single x's bring the text to exactly boundary - shift bytes.
          std::string text = mark;
          // Fill up to `shift` bytes before the first piece boundary, where the tail then starts.
          const std::size_t boundary = mark.size() + kDecodePieceBytes;
          while (text.size() + prose.size() <= boundary - shift) text += prose;
          while (text.size() < boundary - shift) text += 'x';
          text += tail;
          // With prose behind it a short tail meets real bytes: a lone 81 pairs up with the C4
          // that follows, while at the end of the file it stays incomplete.
          if (!at_end) text += prose + prose;
          auto got = read_text_file_auto(write("long.txt", text));
          ASSERT_TRUE(got.has_value());
          const std::string expected = decode_text_bytes(text);
          // Compared by hand: a diff of two megabyte texts is more than the test's output can take.
          const auto diverge = std::mismatch(got->begin(), got->end(), expected.begin(), expected.end());
          ASSERT_TRUE(*got == expected)
              << "mark " << mark.size() << " shift " << shift << " tail " << ::testing::PrintToString(tail)
              << (at_end ? " at the end" : "") << ": sizes " << got->size() << " and " << expected.size()
              << ", first difference at byte " << (diverge.first - got->begin());
        }
      }
    }
  }
}

TEST_F(ReadTextFileTest, UnreadablePathsAreIoErrors) {
  auto missing = read_text_file_auto(dir_ / "nope.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(missing.error().display(), "IO 错误: No such file or directory (os error 2)");

  // On Linux a directory can be opened for reading and the read then fails, so this covers an
  // error that comes after opening.
  auto folder = read_text_file_auto(dir_);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(folder.error().display(), "IO 错误: Is a directory (os error 21)");

  // A name with a NUL byte must not be cut short into the name of another file.
  write("cut", "other file");
  // fs::path keeps the NUL, but a C string made from it ends at "cut", which exists and would be
  // read without an error.
  auto nul = read_text_file_auto(fs::path((dir_ / "cut").string() + std::string(1, '\0') + "tail"));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind(), AppError::Kind::Io);
}

}  // namespace
}  // namespace tz::io
