#include "services/media/chapter_batch.hpp"

#include <fmt/format.h>

#include <mutex>
#include <set>
#include <utility>

#include "services/app_state.hpp"

namespace tz {

namespace {

// Batches running in this process, by state and key (tests run several states side by side).
struct Running {
  std::mutex mutex;
  std::set<std::pair<const AppState*, std::string>> keys;
};
Running& running() {
  static Running r;
  return r;
}

struct KindTexts {
  const char* prefix;  // of the cancel key
  const char* busy;    // the answer to a second start
};

KindTexts texts_of(BatchKind kind) {
  switch (kind) {
    case BatchKind::Images:
      return {"img-batch:", "本章的全章出图正在进行中，请等它完成或先停止"};
    case BatchKind::Videos:
      return {"vid-batch:", "本章的全章视频正在生成中，请等它完成或先停止"};
    case BatchKind::Voices:
      return {"aud-batch:", "本章的全章配音正在进行中，请等它完成或先停止"};
  }
  return {"", ""};
}

}  // namespace

std::string chapter_batch_key(BatchKind kind, std::int64_t chapter_id) {
  return fmt::format("{}{}", texts_of(kind).prefix, chapter_id);
}

Result<ChapterBatch> begin_chapter_batch(AppState& state, BatchKind kind, std::int64_t chapter_id) {
  const std::string key = chapter_batch_key(kind, chapter_id);
  {
    std::lock_guard lock(running().mutex);
    if (!running().keys.emplace(&state, key).second)
      return fail(AppError::invalid_input(texts_of(kind).busy));
  }
  ChapterBatch batch;
  batch.flag = state.cancel_flags.register_cancel_flag(key);
  // The flag is renewed before the key is freed, so the next batch never sees this one's stop. The pointer is
  // only there to make the hold true.
  AppState* owner = &state;
  batch.hold = std::shared_ptr<void>(static_cast<void*>(owner), [owner, key](void*) {
    owner->cancel_flags.register_cancel_flag(key);
    std::lock_guard lock(running().mutex);
    running().keys.erase({owner, key});
  });
  return batch;
}

bool chapter_batch_running(AppState& state, BatchKind kind, std::int64_t chapter_id) {
  std::lock_guard lock(running().mutex);
  return running().keys.count({&state, chapter_batch_key(kind, chapter_id)}) != 0;
}

}  // namespace tz
