// A chapter runs at most one batch of each kind (pictures, clips, voice-overs) at a time: a second start is
// answered that one runs, and the running batch keeps its cancel flag, so a stop from anywhere reaches it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shared/cancel.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;

enum class BatchKind { Images, Videos, Voices };

// "img-batch:{chapter}", "vid-batch:{chapter}" or "aud-batch:{chapter}": the batch's cancel key.
std::string chapter_batch_key(BatchKind kind, std::int64_t chapter_id);

struct ChapterBatch {
  // Held while the batch runs; when the last copy goes the key gets a fresh flag (a stop of this batch does
  // not stop the chapter's later work) and is free for the next batch.
  std::shared_ptr<void> hold;
  CancelFlag flag;
};

// Starts the chapter's batch of `kind` with a fresh cancel flag, or InvalidInput saying that one runs.
Result<ChapterBatch> begin_chapter_batch(AppState& state, BatchKind kind, std::int64_t chapter_id);

// Whether the chapter's batch of `kind` runs in this process.
bool chapter_batch_running(AppState& state, BatchKind kind, std::int64_t chapter_id);

}  // namespace tz
