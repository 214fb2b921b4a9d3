/*
 * Checks the lookup of a media type from a path or from a bare extension, where an empty result
 * means that no type is known. The table drives one parameterized test for paths: case is ignored,
 * and only the part after the last dot of the final path component counts, so /a.mp4/noext and
 * /x/.mp4 have no type.
 */
#include "shared/mime_types.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MimeCase {
  const char* name;
  const char* path;
  const char* type;
};

class MimeByPath : public ::testing::TestWithParam<MimeCase> {};

TEST_P(MimeByPath, TypeOfThePathsExtension) {
  EXPECT_EQ(tz::mime::for_path(GetParam().path), GetParam().type);
}

const MimeCase kCases[] = {
    {"EntryPage", "/index.html", "text/html"},
    {"ScriptBundle", "/assets/index-Ab12.js", "text/javascript"},
    {"StyleSheet", "/assets/index-Cd34.css", "text/css"},
    {"VectorPicture", "/logo.svg", "image/svg+xml"},
    {"UpperCaseExtension", "clip.MP4", "video/mp4"},
    {"MixedCaseExtension", "cover.JpEg", "image/jpeg"},
    {"Sound", "/data/storyboard_audios/1.mp3", "audio/mpeg"},
    {"Font", "/assets/font.woff2", "font/woff2"},
    {"OnlyTheLastDotCounts", "archive.tar.webm", "video/webm"},
    {"DotInAFolderName", "/a.mp4/noext", ""},
    {"HiddenFileHasNoExtension", "/x/.mp4", ""},
    {"TrailingDot", "name.", ""},
    {"UnknownExtension", "notes.docx", ""},
    {"NoExtension", "README", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, MimeByPath, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MimeCase>& info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // free of spaces and punctuation.
                           return std::string(info.param.name);
                         });

TEST(MimeByExtension, NeedsTheDot) {
  EXPECT_EQ(tz::mime::for_extension(".png"), "image/png");
  EXPECT_EQ(tz::mime::for_extension("png"), "");
  EXPECT_EQ(tz::mime::for_extension(""), "");
}

}  // namespace
