// Video providers' answers as the families read them: every submit and status reader, and the relay's
// first-frame re-encoding of whatever picture bytes arrive. Input: the answer text (or picture bytes).
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "services/providers/video_provider.hpp"
#include "shared/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  const std::string_view text = fuzz::as_text(data, size);
  for (auto read : {read_content_task_submit, read_newapi_submit, read_siliconflow_submit, read_zhipu_submit,
                    read_dashscope_submit, read_minimax_submit, read_minimax_file}) {
    auto r = read(text);
    if (!r) fuzz::require(r.error().is(AppError::Kind::Custom), "submit reader error kind");
  }
  for (auto read : {read_content_task_status, read_newapi_status, read_siliconflow_status, read_zhipu_status,
                    read_dashscope_status, read_minimax_status}) {
    auto r = read(text);
    if (!r) fuzz::require(r.error().is(AppError::Kind::Custom), "status reader error kind");
  }
  // Large enough to be re-encoded: the bytes are padded past the size left alone.
  std::string picture(text);
  if (picture.size() < 360000) picture.resize(360000, '\0');
  const std::string url = "data:image/png;base64," + base64::encode(picture);
  const std::string out = recompress_first_frame(url);
  fuzz::require(out == url || out.starts_with("data:image/jpeg;base64,"), "re-encoded frame form");
  return 0;
}
