#include "services/media/chapter_batch.hpp"

#include <gtest/gtest.h>

#include "services/app_state.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

TEST(ChapterBatchTest, OneBatchOfAKindPerChapterWhoseStopStaysItsOwn) {
  testing::StateFixture f;
  AppState& state = *f.state;
  auto first = begin_chapter_batch(state, BatchKind::Images, 7);
  ASSERT_TRUE(first);
  EXPECT_TRUE(chapter_batch_running(state, BatchKind::Images, 7));

  // A second start is refused and leaves the running batch's flag in place.
  auto second = begin_chapter_batch(state, BatchKind::Images, 7);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "参数无效: 本章的全章出图正在进行中，请等它完成或先停止");
  state.cancel_flags.request_cancel("img-batch:7");
  EXPECT_TRUE(first->flag->load());

  // Other kinds and chapters run beside it.
  EXPECT_TRUE(begin_chapter_batch(state, BatchKind::Videos, 7));
  EXPECT_TRUE(begin_chapter_batch(state, BatchKind::Voices, 7));
  EXPECT_TRUE(begin_chapter_batch(state, BatchKind::Images, 8));

  // The last copy of the hold ends the batch: the key is free, with a fresh flag.
  ChapterBatch copy = *first;
  first->hold.reset();
  EXPECT_TRUE(chapter_batch_running(state, BatchKind::Images, 7));
  copy.hold.reset();
  EXPECT_FALSE(chapter_batch_running(state, BatchKind::Images, 7));
  EXPECT_FALSE(state.cancel_flags.is_cancelled("img-batch:7"));
  auto next = begin_chapter_batch(state, BatchKind::Images, 7);
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->flag->load());
}

}  // namespace
}  // namespace tz
