// The media half of the fake: image providers (OpenAI-compatible images/generations and DashScope
// text-to-image tasks), the six video task families and speech providers, all under any path prefix, and the
// files they hand out.
//
// Video routes (the prompt is read where each family sends it; a finished task names the clip file):
//   POST .../contents/generations/tasks, GET .../contents/generations/tasks/ID   content tasks
//   POST .../video/generations, GET .../video/generations/ID                      the relay
//   POST .../video/submit, POST .../video/status {"requestId"}                    SiliconFlow
//   POST .../videos/generations, GET .../async-result/ID                          Zhipu
//   POST .../services/aigc/video-generation/video-synthesis, GET .../tasks/ID     DashScope
//   POST .../video_generation, GET .../query/video_generation?task_id=ID,
//   GET .../files/retrieve?file_id=ID                                             MiniMax
//
// Speech routes (directives read from the spoken text): a POST whose path holds "openspeech" answers
// {"code":3000,"message":"ok","data":base64 of the audio file}; one to ".../audio/speech" the audio bytes.
//
// Files: GET /files/<base name> serves the image, clip or audio file given (or a small built-in one) without
// authentication; answers hand them out as {base}/files/<base name>?sig=1.
//
// Directives: "fake:NAME" or "fake:NAME=VALUE" anywhere in a request's prompt or spoken text (VALUE:
// printable ASCII up to a blank or a quote), kept by the request's task:
//   status=N    answer N with the plain text "fake refusal: " and the whole prompt
//   delay=MS    answer (the call, or the task's submit) after MS milliseconds
//   url         an OpenAI-style answer names the file's address instead of carrying it as b64_json
//   taskid=ID   the task's id (default "fake-task-N")
//   polls=N     the first N status queries of the task say it is still running
//   taskfail    the task fails, its message the prompt
//   result=URL  the answer names URL instead of the file
//   dl=S, dl=SxK  downloads of the file answer status S, always or the next K times
//   code=N      speech: a Volcano answer with code N and the message "fake code"
//   noaudio     speech: a Volcano answer without data, an "/audio/speech" answer without bytes
// A status query for an unknown task id answers a task without directives (succeeded at once).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_provider.hpp"

namespace tz::fake {

struct MediaFile {
  std::string name;  // base name, as served under /files/
  std::string bytes;
  std::string content_type;
};

// Directives found in a text, by name (a name given twice keeps its last value).
std::map<std::string, std::string> parse_directives(std::string_view text);

class MediaFake {
 public:
  MediaFake();

  // Serves the file at `path` in place of the built-in one of its kind; throws std::runtime_error when it
  // cannot be read.
  void set_image_file(const std::string& path);
  void set_clip_file(const std::string& path);
  void set_audio_file(const std::string& path);

  const MediaFile& image() const { return image_; }
  const MediaFile& clip() const { return clip_; }
  const MediaFile& audio() const { return audio_; }

  // The answer to a request that no scripted reply took, or nothing when it is not a media route. `target`
  // is the request's path with its query; `base` is the fake's own base URL.
  std::optional<Reply> answer(const std::string& method, const std::string& target, const std::string& body,
                              const std::string& base);

  // Forgets tasks and planned download failures; the files stay.
  void reset();

 private:
  enum class Family { Image, ContentTasks, Relay, SiliconFlow, Zhipu, DashScope, MiniMax };
  struct Task {
    Family family = Family::Image;
    std::map<std::string, std::string> directives;
    std::string prompt;
    int polls = 0;  // status queries answered so far
  };
  struct DownloadPlan {
    int status = 0;
    int remaining = -1;  // -1: every download
  };

  Reply openai_image(const std::string& body, const std::string& base);
  Reply dashscope_submit(const std::string& body);
  Reply dashscope_status(const std::string& task_id, const std::string& base);
  Reply serve_file(const std::string& name);
  Reply video_submit(Family family, const std::string& body);
  Reply video_status(Family family, const std::string& task_id, const std::string& base);
  Reply minimax_file(const std::string& file_id, const std::string& base);
  Reply speech(const std::string& body, bool volcano);
  void plan_downloads(const std::map<std::string, std::string>& directives);
  std::string file_url(const MediaFile& f, const std::string& base) const;

  MediaFile image_;
  MediaFile clip_;
  MediaFile audio_;
  std::mutex mutex_;
  std::map<std::string, Task> tasks_;
  std::map<std::string, std::string> minimax_files_;  // file id -> download address
  int next_task_ = 1;
  std::optional<DownloadPlan> downloads_;
};

// A small valid PNG (solid colour) of at least 1 KiB.
std::string builtin_png();

}  // namespace tz::fake
