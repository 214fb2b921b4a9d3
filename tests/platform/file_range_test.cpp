/*
 * Checks a reader that hands out one byte range of a file, in order through read_next or by
 * position through read_at. The fixture writes a 1000-byte file of known content, so a test can
 * compare what it reads with a slice of bytes_. Sequential reads move a place that remaining() and
 * ended_early() report on, while positioned reads leave it alone. Further tests cut the file short
 * during reading, try names that do not open and move a reader.
 */
#include "platform/file_range.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using tz::web::FileRangeReader;

namespace {

class FileRangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A case of a table is named "Test/Case": the slash would make the folder one inside another, and only the
    // inner one would be removed.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    // The process id and the test's name keep folders apart when several test processes run at
    // once.
    dir_ = fs::temp_directory_path() / ("tz-file-range-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir_);
    // The low byte of i * 7 repeats after 256 steps, and i / 256 shifts each repeat by one: index
    // 0 holds 0, index 256 holds 1 (1793 mod 256). A read that is off by 256 bytes therefore shows
    // up.
    for (int i = 0; i < 1000; ++i) bytes_.push_back(static_cast<char>(i * 7 + i / 256));
    file_ = dir_ / "clip.bin";
    write(bytes_);
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void write(const std::string& content) {
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before a reader opens it.
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << content;
  }

  // Everything read_next delivers, in pieces of `piece` bytes.
  static std::string drain(FileRangeReader& r, std::size_t piece) {
    std::string out;
    std::string buf(piece, '\0');
    while (std::size_t n = r.read_next(buf.data(), buf.size())) out.append(buf.data(), n);
    return out;
  }

  fs::path dir_, file_;
  std::string bytes_;
};

struct RangeCase {
  const char* name;
  std::uint64_t offset, length;
  std::size_t piece;
  std::size_t expect_bytes;  // what the file can give of the range
  bool ends_early;
};
void PrintTo(const RangeCase& c, std::ostream* os) {
  *os << c.name;
}

class FileRangeCases : public FileRangeTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(FileRangeCases, DeliversExactlyTheRangeInPieces) {
  const RangeCase& c = GetParam();
  auto reader = FileRangeReader::open(file_, c.offset, c.length);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->length(), c.length);
  const std::string got = drain(*reader, c.piece);
  // substr throws when its start lies past the end of the string, as offset 2000 would in 1000
  // bytes, so that case compares with an empty string.
  const std::string want = c.offset < bytes_.size() ? bytes_.substr(c.offset, c.expect_bytes) : std::string();
  EXPECT_EQ(got.size(), c.expect_bytes);
  EXPECT_EQ(got, want);
  EXPECT_EQ(reader->ended_early(), c.ends_early);
  // What the file could not give stays counted: 20 bytes asked for at 990 deliver 10 and leave 10
  // remaining.
  EXPECT_EQ(reader->remaining(), c.length - got.size());
  // Once done, it stays done.
  char extra[8];
  EXPECT_EQ(reader->read_next(extra, sizeof extra), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ranges, FileRangeCases,
                         ::testing::Values(RangeCase{"WholeFileOnePiece", 0, 1000, 4096, 1000, false},
                                           RangeCase{"WholeFileSmallPieces", 0, 1000, 7, 1000, false},
                                           RangeCase{"TenBytesInTheMiddle", 10, 10, 4096, 10, false},
                                           RangeCase{"LastByte", 999, 1, 3, 1, false},
                                           RangeCase{"EmptyRange", 500, 0, 16, 0, false},
                                           RangeCase{"RangePastTheEndGivesWhatIsThere", 990, 20, 4, 10, true},
                                           RangeCase{"RangeStartingPastTheEnd", 2000, 10, 16, 0, true}),
                         [](const ::testing::TestParamInfo<RangeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(FileRangeTest, ReadAtAnswersByPositionWithoutMovingTheReader) {
  auto reader = FileRangeReader::open(file_, 100, 50);
  ASSERT_TRUE(reader);
  char buf[100];
  ASSERT_EQ(reader->read_at(40, buf, sizeof buf), 10u);  // held to the range's end
  // Positions count from the start of the range: 40 in a range that begins at 100 is byte 140 of
  // the file.
  EXPECT_EQ(std::string(buf, 10), bytes_.substr(140, 10));
  EXPECT_EQ(reader->read_at(50, buf, sizeof buf), 0u);
  EXPECT_EQ(reader->read_at(0, buf, 5), 5u);
  EXPECT_EQ(std::string(buf, 5), bytes_.substr(100, 5));
  EXPECT_EQ(reader->remaining(), 50u);
  EXPECT_FALSE(reader->ended_early());
  EXPECT_EQ(drain(*reader, 16), bytes_.substr(100, 50));
}

TEST_F(FileRangeTest, AFileThatShrinksWhileReadEndsEarly) {
  auto reader = FileRangeReader::open(file_, 0, 1000);
  ASSERT_TRUE(reader);
  char buf[300];
  ASSERT_EQ(reader->read_next(buf, sizeof buf), 300u);
  // 300 bytes are read by now, so a file cut to 400 has 100 left to give, and 600 of the 1000
  // asked for stay remaining.
  fs::resize_file(file_, 400);
  EXPECT_EQ(reader->read_next(buf, sizeof buf), 100u);
  EXPECT_EQ(std::string(buf, 100), bytes_.substr(300, 100));
  EXPECT_EQ(reader->read_next(buf, sizeof buf), 0u);
  EXPECT_TRUE(reader->ended_early());
  EXPECT_EQ(reader->remaining(), 600u);
}

TEST_F(FileRangeTest, MissingFileFolderAndNulNameDoNotOpen) {
  EXPECT_FALSE(FileRangeReader::open(dir_ / "missing.bin", 0, 1));
  // The explicit length 9 keeps the NUL inside the name; taken as a C string the path would end at
  // clip.
  EXPECT_FALSE(FileRangeReader::open(fs::path(std::string("clip\0.bin", 9)), 0, 1));
  // A folder opens but reads nothing: the range ends at once.
  auto folder = FileRangeReader::open(dir_, 0, 10);
  if (folder) {
    char buf[4];
    EXPECT_EQ(folder->read_next(buf, sizeof buf), 0u);
    EXPECT_TRUE(folder->ended_early());
  }
}

TEST_F(FileRangeTest, AMovedReaderKeepsItsPlaceAndTheOldOneReadsNothing) {
  auto reader = FileRangeReader::open(file_, 0, 20);
  ASSERT_TRUE(reader);
  char buf[5];
  ASSERT_EQ(reader->read_next(buf, sizeof buf), 5u);
  FileRangeReader moved = std::move(*reader);
  EXPECT_EQ(reader->read_next(buf, sizeof buf), 0u);  // NOLINT(bugprone-use-after-move): checked on purpose
  EXPECT_EQ(drain(moved, 4), bytes_.substr(5, 15));
}

}  // namespace
