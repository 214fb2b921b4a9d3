#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/atomic_file.hpp"
#include "services/project/project_media.hpp"
#include "support/temp_dir.hpp"

namespace tz {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Covers of one work made in the same second each get a name of their own, so a picture shown by its stored
// path changes with the cover; nothing already there is replaced.
TEST(CoverFiles, CoversOfTheSameSecondNeverShareAName) {
  testing::TempDir dir;
  const std::string stamp = "20260102030405";
  auto place = [&](const std::string& bytes, const std::string& ext) {
    return place_new_cover(dir.path(), 7, stamp, ext,
                           [&](const fs::path& target) { return atomic_file::write_new(target, bytes); });
  };
  auto first = place("one", "png");
  auto second = place("two", "png");
  auto third = place("three", "png");
  auto other_kind = place("jpeg", "jpg");
  ASSERT_TRUE(first && second && third && other_kind);
  EXPECT_EQ(*first, "project_covers/7_20260102030405.png");
  EXPECT_EQ(*second, "project_covers/7_20260102030405_2.png");
  EXPECT_EQ(*third, "project_covers/7_20260102030405_3.png");
  EXPECT_EQ(*other_kind, "project_covers/7_20260102030405.jpg");
  EXPECT_EQ(contents(dir.path() / *first), "one");
  EXPECT_EQ(contents(dir.path() / *second), "two");
  EXPECT_EQ(contents(dir.path() / *third), "three");
  // No temporary file is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "project_covers"), fs::directory_iterator()), 4);

  // Another work of the same second starts from the plain name.
  auto work8 = place_new_cover(dir.path(), 8, stamp, "png",
                               [&](const fs::path& target) { return atomic_file::write_new(target, "eight"); });
  ASSERT_TRUE(work8);
  EXPECT_EQ(*work8, "project_covers/8_20260102030405.png");
}

TEST(CoverFiles, AFailureOtherThanATakenNameIsAnsweredAtOnce) {
  testing::TempDir dir;
  int tries = 0;
  auto r = place_new_cover(dir.path(), 7, "20260102030405", "png", [&](const fs::path&) -> Status {
    ++tries;
    return fail(AppError::from_errno(EACCES));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), EACCES);
  EXPECT_EQ(tries, 1);
}

}  // namespace
}  // namespace tz
