// The media progress event: keys, order, and texts that are never null.
#include "services/media/media_progress.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "shared/headless_handle.hpp"

namespace tz {
namespace {

// Checks that emit_media_progress turns its arguments into one JSON event on a fixed channel. A
// recording HeadlessHandle captures the payload text, while this handle throws from emit to drive
// the path where the caller must get false back instead of an exception.
class ThrowingHandle : public AppHandle {
 public:
  Result<std::filesystem::path> data_dir() const override { return std::filesystem::path("/tmp"); }
  void emit(const std::string&, const std::string&) override { throw std::runtime_error("window gone"); }
};

TEST(MediaProgress, PayloadKeysInOrderTextsAlwaysStrings) {
  HeadlessHandle handle(std::filesystem::path("/tmp"));
  EXPECT_TRUE(emit_media_progress(handle, 5, 9, "image", "submit", "", ""));
  EXPECT_TRUE(emit_media_progress(handle, 5, 9, "image", "done", "storyboard_images/1/2/shot_9_1.png", ""));
  EXPECT_TRUE(emit_media_progress(handle, 6, 9, "video", "failed", "", "失败\"原因\""));
  const auto events = handle.events();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e.first, "media://task-progress");
  // Whole strings are compared, so a changed key order, or null in place of an empty text, fails
  // here.
  EXPECT_EQ(events[0].second,
            R"({"taskId":5,"shotId":9,"kind":"image","phase":"submit","resultPath":"","error":""})");
  EXPECT_EQ(
      events[1].second,
      R"({"taskId":5,"shotId":9,"kind":"image","phase":"done","resultPath":"storyboard_images/1/2/shot_9_1.png","error":""})");
  EXPECT_EQ(
      events[2].second,
      R"({"taskId":6,"shotId":9,"kind":"video","phase":"failed","resultPath":"","error":"失败\"原因\""})");
}

TEST(MediaProgress, AFailedEmitIsReportedNotThrown) {
  ThrowingHandle handle;
  EXPECT_FALSE(emit_media_progress(handle, 1, 1, "tts", "done", "a.mp3", ""));
}

}  // namespace
}  // namespace tz
