/*
 * Runs image-to-video tasks over six provider protocols and fetches the finished clip.
 * submit_video returns a task id, query_video turns one status answer into running, succeeded with
 * an address, or failed, and download_video_file stores the clip found there; the caller repeats
 * the query, since nothing here waits between polls. Each protocol brings its own address, body
 * builder and answer readers, while exchange and masked share out transport, cancellation, failure
 * wording and key removal. Submit and query must be given the same family, because a task id has
 * meaning only to the provider protocol that issued it.
 */
#include "services/providers/video_provider.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "platform/image_codec.hpp"
#include "services/providers/answer_limits.hpp"
#include "services/providers/probe.hpp"
#include "services/providers/provider_error.hpp"
#include "shared/ascii.hpp"
#include "shared/base64.hpp"
#include "shared/json_out.hpp"
#include "shared/json_reader.hpp"
#include "shared/url_text.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

using SortedJson = nlohmann::json;  // keys go out in ascending byte order, as the providers' docs show them

constexpr const char* kContentTasksPath = "/contents/generations/tasks";
constexpr const char* kNewApiPath = "/video/generations";
// Compared with the decoded picture, not with its base64 text, which is a third longer: this limit
// equals about 478,000 characters of base64.
constexpr std::size_t kLeaveAloneBytes = 358400;  // 350 KiB of picture
// Looser than the limit above. A re-encoded JPEG of 390,000 bytes is accepted, although a stored
// picture of that size would have been re-encoded.
constexpr std::size_t kAcceptJpegBytes = 409600;  // 400 KiB of JPEG
// Tried from the largest down. The first entry is also the size passed to the decoder, and
// recompress_first_frame recognises the last one by its value 512, so a change to the end of this
// list must be made there too.
constexpr std::uint32_t kTargetEdges[] = {1280, 1024, 768, 512};
constexpr int kJpegQuality = 80;
// A picture this large is not decoded at all: its RGBA alone would be 200 MB.
constexpr std::uint64_t kMaxRecompressPixels = 50'000'000;
// A clip is held whole in memory between download and write.

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

AppError custom(std::string text) {
  return AppError::custom(std::move(text));
}

// Which side of a task an exchange is on: the texts differ.
enum class Side { Submit, Query };

std::string body_or_empty(const std::expected<http::Response, http::Error>& r) {
  return r ? r->body : std::string();
}

// A status in an http::Error means the answer head arrived before something failed. This holds
// only for a status outside 200 to 299; a 2xx whose body broke off is a read failure, not a
// refusal.
bool has_failed_status(const http::Error& e) {
  return e.status && (*e.status < 200 || *e.status > 299);
}

// Refusals and transport failures as the families word them; a refused answer can be reworded by `refusal`.
using RefusalText = std::string (*)(int status, std::string_view body, Side side);

std::string plain_refusal(int status, std::string_view body, Side side) {
  return fmt::format("{} HTTP {}: {}", side == Side::Submit ? "图生视频提交" : "图生视频查询", status,
                     truncate_chars(body, 300));
}

// The advice is written for submissions, with hints such as changing the picture, so a refused
// status query keeps the plain wording.
std::string newapi_refusal(int status, std::string_view body, Side side) {
  if (side == Side::Submit) return explain_newapi_refusal(status, body);
  return plain_refusal(status, body, side);
}

// One request: the 2xx answer's body, or the family's failure text.
Result<std::string> exchange(const VideoProviderConfig& config, http::Request req, Side side,
                             const StopCheck& stop, RefusalText refusal = plain_refusal) {
  req.bearer(config.api_key);
  req.stop = stop;
  auto got = config.http.send(req);
  // Tested before anything else: a cancelled request also arrives as an error and would otherwise
  // be worded as a transport failure.
  if (!got && got.error().cancelled) return fail(AppError::cancelled());
  // Sorts the errors that are not refusals. Status 200 with a broken body is an unreadable answer,
  // and no status at all is a transport failure; a 502 with an unreadable body skips this block
  // and is handled as a refusal below.
  if (!got && !has_failed_status(got.error())) {
    if (got.error().status) {  // the head arrived, the body could not be read
      return fail(
          custom(fmt::format("{}: {}", side == Side::Submit ? "解析任务创建响应失败" : "解析任务状态响应失败",
                             got.error().text)));
    }
    return fail(
        custom(fmt::format("{}: {}", side == Side::Submit ? "提交图生视频任务失败" : "查询图生视频任务失败",
                           describe_http_error(got.error()))));
  }
  if (!got || !got->success()) {
    // An error that gets this far has a failed status, because the block above returned for the
    // others. That is what makes reading the optional status valid here.
    const int status = got ? got->status : *got.error().status;
    return fail(custom(refusal(status, body_or_empty(got), side)));
  }
  return std::move(got->body);
}

// Words an unparsable answer exactly like a 2xx body that broke off in exchange, so both look the
// same to the user.
AppError decode_error(Side side, const std::string& detail) {
  return custom(
      fmt::format("{}: {}", side == Side::Submit ? "解析任务创建响应失败" : "解析任务状态响应失败", detail));
}

// Keys may be absent or null (missing); a value of another type makes the answer unreadable.
template <class T, class F>
Result<T> read_answer(std::string_view body, Side side, F&& reader) {
  auto r = json::read_text<T>(body, std::forward<F>(reader), kAnswerMaxValues);
  if (!r) return fail(decode_error(side, r.error()));
  return std::move(*r);
}

// Treats an empty string like a missing one, so an id or address of "" is reported as not returned
// instead of being used.
bool present(const std::optional<std::string>& s) {
  return s && !s->empty();
}

std::string trimmed(std::string_view s) {
  return std::string(utf8::trim(s));
}

// Keys and secrets out of error texts: providers sometimes quote the key they were sent.
template <class T>
Result<T> masked(Result<T> r, const VideoProviderConfig& c) {
  // Success passes through untouched. The family functions wrap reader errors as well as transport
  // errors, because both kinds can quote provider text.
  if (!r) return fail(mask_api_key(std::move(r.error()), c.api_key));
  return r;
}

// ---- answer shapes ----

struct IdAnswer {
  // Shared by the submit answers of five families. Each reader names the keys it expects, and the
  // fields it did not name stay empty.
  std::optional<std::string> id;
  std::optional<std::string> task_id;
  std::optional<std::string> request_id;
};

// A new id key needs a line in this loop as well as a field in IdAnswer; listing it in the keys
// alone would store nothing.
json::Read<IdAnswer> read_ids(const json::Value& v, std::string_view name,
                              std::initializer_list<std::string_view> keys) {
  json::ObjectReader r(v, name, keys);
  IdAnswer a;
  for (std::string_view k : keys) {
    if (k == "id") a.id = r.opt<std::string>("id");
    if (k == "task_id") a.task_id = r.opt<std::string>("task_id");
    if (k == "requestId") a.request_id = r.opt<std::string>("requestId");
  }
  return r.finish(std::move(a));
}

struct MessageOnly {
  std::optional<std::string> message;
};
json::Read<MessageOnly> read_message_object(const json::Value& v) {
  json::ObjectReader r(v, "PollError", {"message"});
  MessageOnly m;
  m.message = r.opt<std::string>("message");
  return r.finish(std::move(m));
}

struct UrlOnly {
  std::optional<std::string> url;
};
// The providers name the address differently (video_url, url, download_url). The key parameter
// maps them onto one field, so the status readers can share a single type.
json::Read<UrlOnly> read_url_object(const json::Value& v, std::string_view name, std::string_view key) {
  json::ObjectReader r(v, name, {key});
  UrlOnly u;
  u.url = r.opt<std::string>(key);
  return r.finish(std::move(u));
}

}  // namespace

// For these values newapi_frame_size gives 720 by 1280.
VideoGenRequest default_video_request() {
  VideoGenRequest r;
  r.ratio = "9:16";
  r.resolution = "720p";
  r.duration = 5;
  return r;
}

const char* video_family_name(VideoFamily family) {
  switch (family) {
    case VideoFamily::MiniMax:
      return "minimax";
    case VideoFamily::DashScope:
      return "dashscope";
    case VideoFamily::Zhipu:
      return "zhipu";
    case VideoFamily::SiliconFlow:
      return "siliconflow";
    case VideoFamily::NewApi:
      return "newapi";
    case VideoFamily::ContentTasks:
      return "content_tasks";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

bool is_siliconflow_provider(std::string_view endpoint) {
  return contains(ascii::lower(endpoint), "siliconflow");
}

// The setting "video_api": "newapi" marks a relay at any address; the host word is the fallback.
// Parsing runs without exceptions, so extra text that is not JSON simply leaves the decision to
// the host word.
bool is_newapi_video_relay(std::string_view endpoint, std::string_view extra) {
  auto v = SortedJson::parse(extra, nullptr, false);
  if (!v.is_discarded() && v.is_object()) {
    auto it = v.find("video_api");
    if (it != v.end() && it->is_string() && it->get<std::string>() == "newapi") return true;
  }
  return contains(ascii::lower(endpoint), "orvanta");
}

// Answers no where the submit body has no place for a last frame: relays, SiliconFlow and
// DashScope. Their builders drop r.last_frame without an error, so a caller has to ask here first,
// and this test must follow any change to those builders.
bool supports_first_last_frame(std::string_view endpoint, std::string_view extra) {
  const std::string e = ascii::lower(endpoint);
  return !is_newapi_video_relay(endpoint, extra) && !contains(e, "siliconflow") && !contains(e, "dashscope");
}

// Order matters where several tests match. Vendor host words win over the extra setting, so a
// dashscope endpoint with "video_api": "newapi" stays DashScope. An endpoint that matches nothing
// is taken as ContentTasks.
VideoFamily choose_video_family(std::string_view endpoint, std::string_view extra) {
  const std::string e = ascii::lower(endpoint);
  if (contains(e, "minimaxi")) return VideoFamily::MiniMax;
  if (contains(e, "dashscope")) return VideoFamily::DashScope;
  if (contains(e, "bigmodel") || contains(e, "zhipu")) return VideoFamily::Zhipu;
  if (is_siliconflow_provider(endpoint)) return VideoFamily::SiliconFlow;
  if (is_newapi_video_relay(endpoint, extra)) return VideoFamily::NewApi;
  return VideoFamily::ContentTasks;
}

// ---- URLs and bodies ----

std::string content_tasks_url(std::string_view endpoint) {
  std::string base = trim_trailing_slashes(endpoint);
  // Accepts a base address as well as the full path: "/api/v3/" becomes
  // "/api/v3/contents/generations/tasks", and an endpoint that already ends in the path is kept,
  // so it is not appended twice.
  if (!base.ends_with(kContentTasksPath)) base += kContentTasksPath;
  return base;
}

std::string newapi_generations_url(std::string_view endpoint) {
  std::string base = trim_trailing_slashes(endpoint);
  // The status address is built on this result with the task id appended, so submit and query stay
  // on the same path.
  if (!base.ends_with(kNewApiPath)) base += kNewApiPath;
  return base;
}

FrameSize newapi_frame_size(std::string_view resolution, std::string_view ratio) {
  // Substring tests, so "1080p" and "1080" are alike. Anything without 1080 or 480, a blank value
  // included, becomes 720.
  const std::uint32_t short_side = contains(resolution, "1080")  ? 1080
                                   : contains(resolution, "480") ? 480
                                                                 : 720;
  // Whole-number arithmetic that multiplies first: 720 gives 1280, 1080 gives 1920, and 480 gives
  // 853 (7680 / 9, rounded down). Dividing 16 by 9 first would give 1 and make every frame square.
  const std::uint32_t long_side = short_side * 16 / 9;
  const std::string_view r = utf8::trim(ratio);
  if (r == "16:9") return {long_side, short_side};
  if (r == "1:1") return {short_side, short_side};
  // Portrait is the result for "9:16" and also for a blank or unknown ratio.
  return {short_side, long_side};
}

std::string content_task_submit_body(const std::string& model, const VideoGenRequest& r) {
  // The settings go out twice, as flags behind the prompt and as fields of the body. The prompt "a
  // cat" with the default settings gives "a cat --rs 720p --rt 9:16 --dur 5". The outer trim
  // removes the leading space that a blank prompt would leave.
  const std::string text = trimmed(
      fmt::format("{} --rs {} --rt {} --dur {}", utf8::trim(r.prompt), r.resolution, r.ratio, r.duration));
  SortedJson content = SortedJson::array();
  content.push_back({{"text", text}, {"type", "text"}});
  content.push_back(
      {{"image_url", {{"url", r.first_frame}}}, {"role", "first_frame"}, {"type", "image_url"}});
  // Without a last frame the entry is left out altogether, so the provider is not handed an empty
  // picture address. The role field is what tells the two pictures apart.
  if (!utf8::is_blank(r.last_frame)) {
    content.push_back(
        {{"image_url", {{"url", r.last_frame}}}, {"role", "last_frame"}, {"type", "image_url"}});
  }
  SortedJson body = {{"content", std::move(content)},
                     {"duration", r.duration},
                     {"model", model},
                     {"ratio", r.ratio},
                     {"resolution", r.resolution}};
  return json::dump(body);
}

std::string newapi_submit_body(const std::string& model, const VideoGenRequest& r) {
  const FrameSize size = newapi_frame_size(r.resolution, r.ratio);
  SortedJson body = {{"duration", r.duration},
                     {"height", size.height},
                     {"model", model},
                     {"prompt", r.prompt},
                     {"width", size.width}};
  // The one builder that shrinks a large first frame; the others send it as given. A blank frame
  // leaves the "image" key out, and the body then holds only the prompt and the settings.
  if (!utf8::is_blank(r.first_frame)) body["image"] = recompress_first_frame(r.first_frame);
  return json::dump(body);
}

std::string siliconflow_submit_body(const std::string& model, const VideoGenRequest& r) {
  // The ratio alone picks the size. Resolution and duration are not part of this body, so a 1080p
  // portrait request also asks for 720x1280.
  const char* size = r.ratio == "16:9" ? "1280x720" : r.ratio == "1:1" ? "960x960" : "720x1280";
  SortedJson body = {{"image", r.first_frame}, {"image_size", size}, {"model", model}, {"prompt", r.prompt}};
  return json::dump(body);
}

std::string zhipu_submit_body(const std::string& model, const VideoGenRequest& r) {
  SortedJson body = {{"model", model}, {"prompt", r.prompt}};
  // The field changes its type with the input: a list of first and last frame, in that order, or a
  // plain string when there is just the first.
  if (!utf8::is_blank(r.last_frame)) {
    body["image_url"] = SortedJson::array({r.first_frame, r.last_frame});
  } else {
    body["image_url"] = r.first_frame;
  }
  return json::dump(body);
}

std::string dashscope_video_submit_body(const std::string& model, const VideoGenRequest& r) {
  std::string resolution = r.resolution;
  // Turns "720p" into "720P". The cast to unsigned char is needed because toupper is undefined for
  // the negative values a plain char may hold.
  for (char& c : resolution) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  SortedJson media = SortedJson::array({{{"type", "image"}, {"url", r.first_frame}}});
  SortedJson body = {{"input", {{"media", std::move(media)}, {"prompt", r.prompt}}},
                     {"model", model},
                     {"parameters", {{"duration", r.duration}, {"resolution", resolution}}}};
  return json::dump(body);
}

std::string minimax_submit_body(const std::string& model, const VideoGenRequest& r) {
  SortedJson body = {{"first_frame_image", r.first_frame}, {"model", model}, {"prompt", r.prompt}};
  // Added only when set, so a request with one picture carries no empty last-frame field.
  if (!utf8::is_blank(r.last_frame)) body["last_frame_image"] = r.last_frame;
  return json::dump(body);
}

std::string explain_newapi_refusal(int status, std::string_view body) {
  const std::string l = ascii::lower(body);
  // The Latin words are compared with the lower-cased body, so "Insufficient" matches as well. 余额
  // has no letter case and is searched in the body as received.
  const bool balance = contains(l, "insufficient") || contains(l, "quota") || contains(body, "余额");
  const bool upstream = contains(l, "fail_to_fetch_task") || contains(l, "upstream returned status");
  // Stays null when no advice fits, which selects the plain text at the end.
  const char* advice = nullptr;
  // The body refines what the status says. A 400 that mentions a quota gets the top-up advice even
  // if it also names an upstream failure, because balance is tested first. A 401 without a balance
  // word gets no advice.
  switch (status) {
    case 429:
      advice = "供应商限流，请稍后重试";
      break;
    case 413:
      advice = "请求体过大（首帧图过大）——按理已自动压缩，若仍出现请反馈";
      break;
    case 400:
      advice =
          balance ? "供应商余额不足，请充值后重试"
          : upstream
              ? "该图被视频供应商拒绝（通常是内容安全审核误判：首帧含躺卧/露肤/暗光等易触发元素）。建议：① "
                "换一张构图规整、光线明亮的分镜图重试；② "
                "或对该镜头改用其他视频供应商（如火山方舟，会明确返回审核原因）"
              : "提交被供应商拒绝（参数或内容不被接受）。建议换图或换供应商重试";
      break;
    case 401:
      if (balance) advice = "供应商余额不足或无权调用该模型，请充值 / 确认该 Key 已开通此视频模型";
      break;
    case 403:
      advice = balance ? "供应商余额不足或无权调用该模型，请充值 / 确认该 Key 已开通此视频模型"
                       : "无权调用该视频模型（Key 未开通或越权），请在供应商后台确认权限";
      break;
    default:
      break;
  }
  if (advice) {
    // The advice takes up room of its own, so the raw answer is cut at 200 characters here instead
    // of 300.
    return fmt::format("图生视频提交失败（HTTP {}）：{}。原始响应：{}", status, advice,
                       truncate_chars(body, 200));
  }
  return fmt::format("图生视频提交 HTTP {}: {}", status, truncate_chars(body, 300));
}

// ---- answer readers ----

Result<std::string> read_content_task_submit(std::string_view body) {
  auto a = read_answer<IdAnswer>(body, Side::Submit,
                                 [](const json::Value& v) { return read_ids(v, "SubmitResponse", {"id"}); });
  if (!a) return fail(a.error());
  if (!present(a->id)) return fail(custom("任务创建响应未返回 task id"));
  return *a->id;
}

Result<VideoPollStatus> read_content_task_status(std::string_view body) {
  struct Poll {
    std::optional<std::string> status;
    std::optional<UrlOnly> content;
    std::optional<MessageOnly> error;
  };
  auto a = read_answer<Poll>(body, Side::Query, [](const json::Value& v) -> json::Read<Poll> {
    json::ObjectReader r(v, "PollResponse", {"status", "content", "error"});
    Poll p;
    p.status = r.opt<std::string>("status");
    p.content = r.opt<UrlOnly>(
        "content", [](const json::Value& c) { return read_url_object(c, "PollContent", "video_url"); });
    p.error = r.opt<MessageOnly>("error", read_message_object);
    return r.finish(std::move(p));
  });
  if (!a) return fail(a.error());
  // A missing status counts as running, and so does an unknown one at the end. An intermediate
  // state such as "queued" therefore does not end the task, but the caller has to limit how long
  // it polls.
  if (!a->status) return VideoRunning{};
  if (*a->status == "succeeded") {
    // The two kinds of failure differ. VideoFailed says the provider ended the task without a
    // clip, while an error result says this answer could not be used. A success without an address
    // is the second kind.
    if (!a->content || !present(a->content->url)) return fail(custom("任务成功但未返回视频 URL"));
    return VideoSucceeded{*a->content->url};
  }
  // An expired task will not produce a clip any more, so it ends the polling just like a failed
  // one.
  if (*a->status == "failed" || *a->status == "expired") {
    if (!a->error || !a->error->message) return VideoFailed{"任务失败"};
    return VideoFailed{*a->error->message};
  }
  return VideoRunning{};
}

Result<std::string> read_newapi_submit(std::string_view body) {
  auto a = read_answer<IdAnswer>(body, Side::Submit, [](const json::Value& v) {
    return read_ids(v, "NewApiSubmit", {"id", "task_id"});
  });
  if (!a) return fail(a.error());
  // task_id is consulted only when id is absent or null. The chosen value must then be non-empty.
  const std::optional<std::string>& chosen = a->id ? a->id : a->task_id;
  if (!present(chosen)) return fail(custom("任务创建响应未返回 id"));
  return *chosen;
}

Result<VideoPollStatus> read_newapi_status(std::string_view body) {
  struct Poll {
    std::optional<std::string> status, video_url, url, error, message, fail_reason;
    std::optional<UrlOnly> metadata;
  };
  auto a = read_answer<Poll>(body, Side::Query, [](const json::Value& v) -> json::Read<Poll> {
    json::ObjectReader r(v, "NewApiPoll",
                         {"status", "video_url", "url", "error", "message", "fail_reason", "metadata"});
    Poll p;
    p.status = r.opt<std::string>("status");
    p.video_url = r.opt<std::string>("video_url");
    p.url = r.opt<std::string>("url");
    p.error = r.opt<std::string>("error");
    p.message = r.opt<std::string>("message");
    p.fail_reason = r.opt<std::string>("fail_reason");
    p.metadata = r.opt<UrlOnly>(
        "metadata", [](const json::Value& m) { return read_url_object(m, "NewApiMetadata", "url"); });
    return r.finish(std::move(p));
  });
  if (!a) return fail(a.error());
  if (!a->status) return VideoRunning{};
  const std::string& s = *a->status;
  // Accepts three spellings of success, and two of failure below. Any other word means the task is
  // still running.
  if (s == "completed" || s == "succeeded" || s == "success") {
    const std::optional<std::string>* chosen = nullptr;
    // The first address present wins, in the order metadata.url, video_url, url. A metadata object
    // without a url does not block the two top-level keys.
    if (a->metadata && a->metadata->url) {
      chosen = &a->metadata->url;
    } else if (a->video_url) {
      chosen = &a->video_url;
    } else if (a->url) {
      chosen = &a->url;
    }
    if (!chosen || (*chosen)->empty()) return fail(custom("任务成功但未返回视频 URL"));
    return VideoSucceeded{**chosen};
  }
  if (s == "failed" || s == "error") {
    // The first text present is shown: error before message before fail_reason, and a fixed text
    // when the answer gives none.
    if (a->error) return VideoFailed{*a->error};
    if (a->message) return VideoFailed{*a->message};
    if (a->fail_reason) return VideoFailed{*a->fail_reason};
    return VideoFailed{"任务失败"};
  }
  return VideoRunning{};
}

Result<std::string> read_siliconflow_submit(std::string_view body) {
  auto a = read_answer<IdAnswer>(body, Side::Submit, [](const json::Value& v) {
    return read_ids(v, "SfSubmitResponse", {"requestId"});
  });
  if (!a) return fail(a.error());
  if (!present(a->request_id)) return fail(custom("任务创建响应未返回 requestId"));
  return *a->request_id;
}

Result<VideoPollStatus> read_siliconflow_status(std::string_view body) {
  struct Poll {
    std::optional<std::string> status, reason;
    std::optional<std::vector<UrlOnly>> videos;  // nothing: no "results"
  };
  auto a = read_answer<Poll>(body, Side::Query, [](const json::Value& v) -> json::Read<Poll> {
    json::ObjectReader r(v, "SfStatusResponse", {"status", "reason", "results"});
    Poll p;
    p.status = r.opt<std::string>("status");
    p.reason = r.opt<std::string>("reason");
    // Flattens results.videos into one list. Missing results leave the optional empty, and results
    // without videos give an empty list; on success both end in the same missing-address error.
    p.videos = r.opt<std::vector<UrlOnly>>("results", [](const json::Value& res) {
      json::ObjectReader rr(res, "SfResults", {"videos"});
      // An absent list is empty; a null one is a wrong type.
      auto videos = rr.def<std::vector<UrlOnly>>(
          "videos", {},
          json::list_of<UrlOnly>([](const json::Value& x) { return read_url_object(x, "SfVideo", "url"); }));
      return rr.finish(std::move(videos));
    });
    return r.finish(std::move(p));
  });
  if (!a) return fail(a.error());
  if (!a->status) return VideoRunning{};
  // Status words are matched exactly, letter case included. Each family has its own spelling
  // ("Succeed" here, "SUCCESS" for Zhipu, "succeeded" for content tasks), so the comparisons
  // cannot be merged as they stand.
  if (*a->status == "Succeed") {
    // Emptiness must be tested before front(), which is undefined on an empty list. Only the first
    // video is used.
    if (!a->videos || a->videos->empty() || !present(a->videos->front().url))
      return fail(custom("任务成功但未返回视频 URL"));
    return VideoSucceeded{*a->videos->front().url};
  }
  if (*a->status == "Failed") return VideoFailed{a->reason.value_or("任务失败")};
  return VideoRunning{};
}

Result<std::string> read_zhipu_submit(std::string_view body) {
  auto a = read_answer<IdAnswer>(body, Side::Submit,
                                 [](const json::Value& v) { return read_ids(v, "ZhipuSubmit", {"id"}); });
  if (!a) return fail(a.error());
  if (!present(a->id)) return fail(custom("任务创建响应未返回 id"));
  return *a->id;
}

Result<VideoPollStatus> read_zhipu_status(std::string_view body) {
  struct Poll {
    std::optional<std::string> status;
    std::optional<std::vector<UrlOnly>> items;
  };
  auto a = read_answer<Poll>(body, Side::Query, [](const json::Value& v) -> json::Read<Poll> {
    json::ObjectReader r(v, "ZhipuResult", {"task_status", "video_result"});
    Poll p;
    p.status = r.opt<std::string>("task_status");
    p.items = r.opt<std::vector<UrlOnly>>("video_result", json::list_of<UrlOnly>([](const json::Value& x) {
                                            return read_url_object(x, "ZhipuVideoItem", "url");
                                          }));
    return r.finish(std::move(p));
  });
  if (!a) return fail(a.error());
  if (!a->status) return VideoRunning{};
  if (*a->status == "SUCCESS") {
    if (!a->items || a->items->empty() || !present(a->items->front().url))
      return fail(custom("任务成功但未返回 video_result url"));
    return VideoSucceeded{*a->items->front().url};
  }
  // This reader takes no reason text from the answer, so a failed task gets the fixed wording.
  if (*a->status == "FAIL") return VideoFailed{"任务失败"};
  return VideoRunning{};
}

namespace {
// One shape for both directions: a submit answer is read for task_id, a status answer for
// task_status, video_url and message.
struct DashOutput {
  std::optional<std::string> task_id, task_status, video_url, message;
};
// The message at this level explains a submission that brought no task id, while the one inside
// output explains a failed task.
struct DashAnswer {
  std::optional<DashOutput> output;
  std::optional<std::string> message;
};
json::Read<DashAnswer> read_dash_answer(const json::Value& v) {
  json::ObjectReader r(v, "DashResponse", {"output", "message"});
  DashAnswer a;
  a.output = r.opt<DashOutput>("output", [](const json::Value& o) -> json::Read<DashOutput> {
    json::ObjectReader ro(o, "DashOutput", {"task_id", "task_status", "video_url", "message"});
    DashOutput out;
    out.task_id = ro.opt<std::string>("task_id");
    out.task_status = ro.opt<std::string>("task_status");
    out.video_url = ro.opt<std::string>("video_url");
    out.message = ro.opt<std::string>("message");
    return ro.finish(std::move(out));
  });
  a.message = r.opt<std::string>("message");
  return r.finish(std::move(a));
}
}  // namespace

Result<std::string> read_dashscope_submit(std::string_view body) {
  auto a = read_answer<DashAnswer>(body, Side::Submit, read_dash_answer);
  if (!a) return fail(a.error());
  // The output object may itself be missing, so it is tested before the id inside it.
  if (a->output && present(a->output->task_id)) return *a->output->task_id;
  return fail(
      custom(fmt::format("任务创建响应未返回 task_id{}", a->message ? ": " + *a->message : std::string())));
}

Result<VideoPollStatus> read_dashscope_status(std::string_view body) {
  auto a = read_answer<DashAnswer>(body, Side::Query, read_dash_answer);
  if (!a) return fail(a.error());
  // An answer without output, or without a status in it, counts as running, like a missing status
  // in the other families.
  if (!a->output || !a->output->task_status) return VideoRunning{};
  const std::string& s = *a->output->task_status;
  if (s == "SUCCEEDED") {
    if (!present(a->output->video_url)) return fail(custom("任务成功但未返回 video_url"));
    return VideoSucceeded{*a->output->video_url};
  }
  // CANCELED and UNKNOWN end the task just like FAILED. Without them here they would fall through
  // to running and the caller would keep polling.
  if (s == "FAILED" || s == "CANCELED" || s == "UNKNOWN")
    return VideoFailed{a->output->message.value_or("任务失败")};
  return VideoRunning{};
}

Result<std::string> read_minimax_submit(std::string_view body) {
  auto a = read_answer<IdAnswer>(
      body, Side::Submit, [](const json::Value& v) { return read_ids(v, "MmSubmitResponse", {"task_id"}); });
  if (!a) return fail(a.error());
  if (!present(a->task_id)) return fail(custom("任务创建响应未返回 task_id"));
  return *a->task_id;
}

Result<VideoPollStatus> read_minimax_status(std::string_view body) {
  struct Poll {
    std::optional<std::string> status, file_id;
  };
  auto a = read_answer<Poll>(body, Side::Query, [](const json::Value& v) -> json::Read<Poll> {
    json::ObjectReader r(v, "MmQueryResponse", {"status", "file_id"});
    Poll p;
    p.status = r.opt<std::string>("status");
    p.file_id = r.opt<std::string>("file_id");
    return r.finish(std::move(p));
  });
  if (!a) return fail(a.error());
  if (!a->status) return VideoRunning{};
  if (*a->status == "Fail") return VideoFailed{"任务失败"};
  if (*a->status != "Success") return VideoRunning{};
  if (!present(a->file_id)) return fail(custom("任务成功但未返回 file_id"));
  // The url field carries a file id at this point, not an address. query_minimax_video_task
  // exchanges it for the download address, so the result of this reader alone must not be handed
  // to the downloader.
  return VideoSucceeded{*a->file_id};
}

Result<std::string> read_minimax_file(std::string_view body) {
  // Parses on its own instead of through read_answer, because a file answer needs a failure text
  // that neither Side has.
  auto a = json::read_text<std::optional<UrlOnly>>(
      body, [](const json::Value& v) -> json::Read<std::optional<UrlOnly>> {
        json::ObjectReader r(v, "MmFileResponse", {"file"});
        auto file = r.opt<UrlOnly>(
            "file", [](const json::Value& f) { return read_url_object(f, "MmFile", "download_url"); });
        return r.finish(std::move(file));
      },
      kAnswerMaxValues);
  if (!a) return fail(custom(fmt::format("解析文件响应失败: {}", a.error())));
  // Once parsing succeeded, *a is still an optional: the file object may be absent, and its
  // address may be missing or empty. Both end in the same error.
  if (!*a || !present((*a)->url)) return fail(custom("文件响应未返回 download_url"));
  return *(*a)->url;
}

// ---- the families ----

Result<std::string> submit_content_task_video(const VideoProviderConfig& c, const VideoGenRequest& r,
                                              const StopCheck& stop) {
  // The pattern shared by the submit functions: build, exchange, read, with both failure paths
  // masked. masked needs its type written out in the first case, since a bare failure does not
  // tell the template which Result is meant.
  http::Request req = http::post(content_tasks_url(c.endpoint));
  req.json(content_task_submit_body(c.model, r));
  auto body = exchange(c, std::move(req), Side::Submit, stop);
  if (!body) return masked<std::string>(fail(body.error()), c);
  return masked(read_content_task_submit(*body), c);
}

Result<VideoPollStatus> query_content_task_video(const VideoProviderConfig& c, std::string_view task_id,
                                                 const StopCheck& stop) {
  // The id goes in as one path segment whatever it holds.
  auto body = exchange(c, http::get(content_tasks_url(c.endpoint) + "/" + percent_encode(task_id)),
                       Side::Query, stop);
  if (!body) return masked<VideoPollStatus>(fail(body.error()), c);
  return masked(read_content_task_status(*body), c);
}

Result<std::string> submit_newapi_video(const VideoProviderConfig& c, const VideoGenRequest& r,
                                        const StopCheck& stop) {
  http::Request req = http::post(newapi_generations_url(c.endpoint));
  req.json(newapi_submit_body(c.model, r));
  // Passing newapi_refusal is what adds the advice to a refused submission; the matching query
  // keeps the default wording.
  auto body = exchange(c, std::move(req), Side::Submit, stop, newapi_refusal);
  if (!body) return masked<std::string>(fail(body.error()), c);
  return masked(read_newapi_submit(*body), c);
}

Result<VideoPollStatus> query_newapi_video_task(const VideoProviderConfig& c, std::string_view task_id,
                                                const StopCheck& stop) {
  auto body = exchange(c, http::get(newapi_generations_url(c.endpoint) + "/" + percent_encode(task_id)),
                       Side::Query, stop);
  if (!body) return masked<VideoPollStatus>(fail(body.error()), c);
  return masked(read_newapi_status(*body), c);
}

Result<std::string> submit_siliconflow_video(const VideoProviderConfig& c, const VideoGenRequest& r,
                                             const StopCheck& stop) {
  http::Request req = http::post(trim_trailing_slashes(c.endpoint) + "/video/submit");
  req.json(siliconflow_submit_body(c.model, r));
  auto body = exchange(c, std::move(req), Side::Submit, stop);
  if (!body) return masked<std::string>(fail(body.error()), c);
  return masked(read_siliconflow_submit(*body), c);
}

Result<VideoPollStatus> query_siliconflow_video_task(const VideoProviderConfig& c, std::string_view task_id,
                                                     const StopCheck& stop) {
  // The status is asked for with a POST that carries the id in its JSON body. JSON escaping takes
  // the place of the percent encoding the other families need.
  http::Request req = http::post(trim_trailing_slashes(c.endpoint) + "/video/status");
  req.json(json::dump(SortedJson{{"requestId", std::string(task_id)}}));
  auto body = exchange(c, std::move(req), Side::Query, stop);
  if (!body) return masked<VideoPollStatus>(fail(body.error()), c);
  return masked(read_siliconflow_status(*body), c);
}

Result<std::string> submit_zhipu_video(const VideoProviderConfig& c, const VideoGenRequest& r,
                                       const StopCheck& stop) {
  http::Request req = http::post(trim_trailing_slashes(c.endpoint) + "/videos/generations");
  req.json(zhipu_submit_body(c.model, r));
  auto body = exchange(c, std::move(req), Side::Submit, stop);
  if (!body) return masked<std::string>(fail(body.error()), c);
  return masked(read_zhipu_submit(*body), c);
}

Result<VideoPollStatus> query_zhipu_video_task(const VideoProviderConfig& c, std::string_view task_id,
                                               const StopCheck& stop) {
  auto body =
      exchange(c, http::get(trim_trailing_slashes(c.endpoint) + "/async-result/" + percent_encode(task_id)),
               Side::Query, stop);
  if (!body) return masked<VideoPollStatus>(fail(body.error()), c);
  return masked(read_zhipu_status(*body), c);
}

Result<std::string> submit_dashscope_video(const VideoProviderConfig& c, const VideoGenRequest& r,
                                           const StopCheck& stop) {
  http::Request req =
      http::post(trim_trailing_slashes(c.endpoint) + "/services/aigc/video-generation/video-synthesis");
  // Asks DashScope to run the work as a background task. read_dashscope_submit relies on the
  // task_id that such an answer carries.
  req.header("X-DashScope-Async", "enable");
  req.json(dashscope_video_submit_body(c.model, r));
  auto body = exchange(c, std::move(req), Side::Submit, stop);
  if (!body) return masked<std::string>(fail(body.error()), c);
  return masked(read_dashscope_submit(*body), c);
}

Result<VideoPollStatus> query_dashscope_video_task(const VideoProviderConfig& c, std::string_view task_id,
                                                   const StopCheck& stop) {
  auto body = exchange(c, http::get(trim_trailing_slashes(c.endpoint) + "/tasks/" + percent_encode(task_id)),
                       Side::Query, stop);
  if (!body) return masked<VideoPollStatus>(fail(body.error()), c);
  return masked(read_dashscope_status(*body), c);
}

Result<std::string> submit_minimax_video(const VideoProviderConfig& c, const VideoGenRequest& r,
                                         const StopCheck& stop) {
  http::Request req = http::post(trim_trailing_slashes(c.endpoint) + "/video_generation");
  req.json(minimax_submit_body(c.model, r));
  auto body = exchange(c, std::move(req), Side::Submit, stop);
  if (!body) return masked<std::string>(fail(body.error()), c);
  return masked(read_minimax_submit(*body), c);
}

namespace {
// Takes a Side only to match the RefusalText signature; the wording does not depend on it.
std::string file_refusal(int status, std::string_view body, Side) {
  return fmt::format("取文件 HTTP {}: {}", status, truncate_chars(body, 300));
}
}  // namespace

Result<VideoPollStatus> query_minimax_video_task(const VideoProviderConfig& c, std::string_view task_id,
                                                 const StopCheck& stop) {
  const std::string base = trim_trailing_slashes(c.endpoint);
  // The id sits in the query string here rather than in the path, and encoding keeps characters
  // such as "&" from starting another parameter.
  auto body = exchange(c, http::get(base + "/query/video_generation?task_id=" + percent_encode(task_id)),
                       Side::Query, stop);
  if (!body) return masked<VideoPollStatus>(fail(body.error()), c);
  auto status = read_minimax_status(*body);
  // Running, failed and unreadable answers go straight back. Only a finished task is worth the
  // second request.
  if (!status || !std::holds_alternative<VideoSucceeded>(*status)) return masked(std::move(status), c);
  const std::string file_id = std::get<VideoSucceeded>(*status).url;

  // The finished task names a stored file; its address takes a second request with texts of its own.
  http::Request req = http::get(base + "/files/retrieve?file_id=" + percent_encode(file_id));
  req.bearer(c.api_key);
  req.stop = stop;
  auto got = c.http.send(req);
  if (!got && got.error().cancelled) return fail(AppError::cancelled());
  // Sorts the outcomes in the same order as exchange, but with texts about the file. A failure
  // here is an error result, not VideoFailed: the task stays finished, and a later query repeats
  // both requests.
  Result<std::string> url = [&]() -> Result<std::string> {
    if (!got && !has_failed_status(got.error())) {
      if (got.error().status) return fail(custom(fmt::format("解析文件响应失败: {}", got.error().text)));
      return fail(custom(fmt::format("取视频文件地址失败: {}", describe_http_error(got.error()))));
    }
    if (!got || !got->success()) {
      const int s = got ? got->status : *got.error().status;
      return fail(custom(file_refusal(s, body_or_empty(got), Side::Query)));
    }
    return read_minimax_file(got->body);
  }();
  if (!url) return masked<VideoPollStatus>(fail(url.error()), c);
  // Puts the real address where the file id was, so success means the same to the caller as in the
  // other families.
  return VideoPollStatus(VideoSucceeded{std::move(*url)});
}

namespace {

Result<std::string> submit_by_family(VideoFamily family, const VideoProviderConfig& config,
                                     const VideoGenRequest& request, const StopCheck& stop) {
  switch (family) {
    case VideoFamily::MiniMax:
      return submit_minimax_video(config, request, stop);
    case VideoFamily::DashScope:
      return submit_dashscope_video(config, request, stop);
    case VideoFamily::Zhipu:
      return submit_zhipu_video(config, request, stop);
    case VideoFamily::SiliconFlow:
      return submit_siliconflow_video(config, request, stop);
    case VideoFamily::NewApi:
      return submit_newapi_video(config, request, stop);
    case VideoFamily::ContentTasks:
      return submit_content_task_video(config, request, stop);
  }
  return fail(custom("未知的视频供应商协议"));
}

// The id is provider text and may hold broken UTF-8, so it is converted before it goes into the
// message.
AppError unusable_task_id(std::string_view id) {
  return custom(fmt::format("任务 ID 无效: \"{}\"", utf8::to_valid_lossy(id)));
}

}  // namespace

// The task id goes into status addresses as one segment: "." or ".." would name another resource.
Result<std::string> submit_video(VideoFamily family, const VideoProviderConfig& config,
                                 const VideoGenRequest& request, const StopCheck& stop) {
  auto id = submit_by_family(family, config, request, stop);
  // Checked in one place for all families, after the submission. The provider has accepted the
  // task by then, so an error here does not mean that no work was started.
  if (id && !usable_task_id(*id)) return fail(unusable_task_id(*id));
  return id;
}

Result<VideoPollStatus> query_video(VideoFamily family, const VideoProviderConfig& config,
                                    std::string_view task_id, const StopCheck& stop) {
  // Repeated because this id comes from the caller and need not be fresh from submit_video. It is
  // refused before a request goes out.
  if (!usable_task_id(task_id)) return fail(unusable_task_id(task_id));
  switch (family) {
    case VideoFamily::MiniMax:
      return query_minimax_video_task(config, task_id, stop);
    case VideoFamily::DashScope:
      return query_dashscope_video_task(config, task_id, stop);
    case VideoFamily::Zhipu:
      return query_zhipu_video_task(config, task_id, stop);
    case VideoFamily::SiliconFlow:
      return query_siliconflow_video_task(config, task_id, stop);
    case VideoFamily::NewApi:
      return query_newapi_video_task(config, task_id, stop);
    case VideoFamily::ContentTasks:
      return query_content_task_video(config, task_id, stop);
  }
  return fail(custom("未知的视频供应商协议"));
}

// ---- refusal advice, download, first frame ----

std::string explain_video_error(std::string_view error) {
  // The Latin keywords below are written in lower case because they are compared with this copy.
  // The quoted text keeps its original case.
  const std::string l = ascii::lower(error);
  const std::string c = truncate_chars(error, 300);
  // This narrower row must run before the general one. "InputImageSensitiveContentDetected" also
  // contains "sensitive", so in the other order it would get the general advice and not the hint
  // about realistic faces.
  for (std::string_view w :
       {"privacyinformation", "sensitivecontent", "inputimagesensitive", "真人", "人脸"}) {
    if (contains(l, w)) {
      return fmt::format(
          "首帧图被视频供应商判为「真人/敏感内容」而拒绝（多为写实脸误判）。建议：① "
          "把作品画风换成「韩漫·写实身材+动漫脸」或「赛璐璐·保底」再重出该镜首帧；② "
          "或改用审核更宽松的视频供应商（如 Vidu）重试。原始错误：{}",
          c);
    }
  }
  for (std::string_view w : {"sensitive", "审核", "违规", "risk"}) {
    if (contains(l, w)) {
      return fmt::format(
          "首帧或提示词被内容安全审核拦截。建议换构图规整、画风更风格化的首帧图，或改用其他视频供应商重试。原"
          "始错误：{}",
          c);
    }
  }
  // Without a known word the error itself is returned, cut to 300 characters and with no advice
  // added.
  return c;
}

http::Client build_download_http_client() {
  http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(15);
  // Covers the whole exchange, body included. The timeout text in describe_clip_download_failure
  // names the same 120 seconds and has to change with it.
  o.total_timeout = std::chrono::seconds(120);
  o.max_body = static_cast<std::size_t>(kMaxClipBytes);
  return http::Client(std::move(o));
}

namespace {

// A refusal such as 404 will be the same next time, while 408, 429 and the 5xx range may pass. The
// flag travels in ClipDownloadError and tells the caller whether another try can help.
bool is_lasting_status(int status) {
  return status >= 400 && status <= 499 && status != 408 && status != 429;
}

ClipDownloadError clip_error(std::string text, bool lasting) {
  return {custom(std::move(text)), lasting};
}

}  // namespace

ClipDownloadError describe_clip_download_failure(const http::Error& e) {
  if (e.cancelled) return {AppError::cancelled(), false};
  // The status is looked at before the timeout, so a 404 whose body then timed out is still
  // reported as a lasting 404.
  if (has_failed_status(e))
    return clip_error(fmt::format("下载视频 HTTP {}", *e.status), is_lasting_status(*e.status));
  if (e.is_timeout()) return clip_error(fmt::format("下载视频超时（120 秒内未完成）: {}", describe_http_error(e)), false);
  // An address that is not http or https, or a redirect to one, will not change by asking again.
  const bool lasting = e.kind == http::ErrorClass::Builder || is_refused_redirect(e);
  return clip_error(fmt::format("下载视频失败: {}", describe_http_error(e)), lasting);
}

// An empty id would leave a status address without its last segment. Dots are unreserved
// characters in URLs, so encoding cannot be relied on to change "." and "..". Other content is
// accepted because it is encoded where it goes into an address.
bool usable_task_id(std::string_view id) {
  return !id.empty() && id != "." && id != "..";
}

std::expected<void, ClipDownloadError> download_video_file(std::string_view url, const std::filesystem::path& dest,
                                                           const StopCheck& stop, std::uint64_t max_bytes) {
  const http::Client client = build_download_http_client();
  http::Request req = http::get(std::string(url));  // no credentials: the address is the whole grant
  req.stop = stop;
  // Set inside the callbacks and read after write_with returns. The Status that passes through
  // write_with holds an AppError but has no room for the lasting flag.
  std::optional<ClipDownloadError> failure;
  const auto too_large = [&] {
    // The shift turns bytes into whole MiB: 209,715,200 gives 200. The failure is marked lasting,
    // since asking again would bring the same clip.
    return clip_error(fmt::format("视频文件过大（超过 {} MB），已放弃下载", max_bytes >> 20), true);
  };
  auto filled = atomic_file::write_with(
      dest,
      [&](int fd) -> Status {
        std::uint64_t written = 0;
        int write_errno = 0;
        auto head = client.stream(
            req,
            [&](const http::Head& h) {
              // Stops at the head of a refused answer, so an error page is not written into the
              // clip. The status becomes an error once the stream call has returned.
              if (!h.success()) return false;
              // A declared length over the cap is refused before a byte is read.
              const std::string length = h.header("content-length");
              std::uint64_t declared = 0;
              // Nineteen digits at most keep stoull in range: 9,999,999,999,999,999,999 still fits
              // in 64 bits. A missing or odd length leaves declared at 0, and the check on each
              // piece takes over.
              bool digits = !length.empty() && length.size() <= 19;
              for (char c : length) digits = digits && c >= '0' && c <= '9';
              if (digits) declared = std::stoull(length);
              if (declared > max_bytes) {
                failure = too_large();
                return false;
              }
              return true;
            },
            [&](std::string_view piece) {
              // written stays at or below max_bytes, so the subtraction cannot wrap, whereas
              // adding the piece size first might. With a cap of 100 and 90 bytes written, a piece
              // of 10 is accepted and one of 11 is refused.
              if (piece.size() > max_bytes - written) {
                failure = too_large();
                return false;
              }
              if (!user_file::write_all(fd, piece.data(), piece.size())) {
                // Saved at once, before a later call can overwrite errno. It is turned into an
                // error after the stream has ended.
                write_errno = errno;
                return false;
              }
              written += piece.size();
              return true;
            });
        if (!head) failure = describe_clip_download_failure(head.error());
        else if (!failure && !head->success())
          failure = clip_error(fmt::format("下载视频 HTTP {}", head->status), is_lasting_status(head->status));
        if (failure) return fail(failure->error);
        if (write_errno != 0) return fail(AppError::from_errno(write_errno));
        return {};
      },
      0644);
  if (filled) return {};
  if (failure) return std::unexpected(std::move(*failure));
  // What remains comes from the disk side: a failed write, or an error of write_with itself.
  // Neither depends on the address, so it is not marked as lasting.
  return std::unexpected(ClipDownloadError{std::move(filled.error()), false});
}

// Shrinking is optional work: whenever a step does not apply or fails, the input goes back
// unchanged and the submission carries on with it.
std::string recompress_first_frame(const std::string& data_url) {
  const std::size_t comma = data_url.find(',');
  // A plain web address has no base64 marker before a comma, so it passes through here and the
  // provider fetches the picture itself.
  if (comma == std::string::npos || !contains(std::string_view(data_url).substr(0, comma), "base64"))
    return data_url;
  auto bytes = base64::decode(utf8::trim(std::string_view(data_url).substr(comma + 1)));
  if (!bytes) return data_url;
  if (bytes->size() <= kLeaveAloneBytes) return data_url;
  // The header first: a picture too large to decode safely goes out as it came.
  const auto size = image_codec::header_size_bytes(*bytes);
  // The width is widened before the multiplication: 70,000 by 70,000 is 4.9 billion, more than 32
  // bits can hold, and a wrapped product could slip under the limit.
  if (!size || std::uint64_t{size->width} * size->height > kMaxRecompressPixels) return data_url;
  auto image = image_codec::decode_bytes(*bytes, kTargetEdges[0],
                                         {65535, kMaxRecompressPixels, image_codec::kMaxJpegScans});
  // Swapping with an empty string releases the memory now, which clear() need not do. The
  // compressed bytes would otherwise sit beside the decoded pixels throughout the loop.
  std::string().swap(*bytes);
  if (!image) return data_url;
  // The longer side is brought to each edge in turn and the ratio is kept. A 3000 by 2000 picture
  // is tried at 1280 by 853, then 1024 by 683, until a JPEG is small enough.
  for (std::uint32_t edge : kTargetEdges) {
    // Sizes from the stored picture: a JPEG may have been decoded smaller already.
    const double f =
        std::min(static_cast<double>(edge) / size->width, static_cast<double>(edge) / size->height);
    // A very thin picture can round to nothing: a height of 5 beside a width of 10,000 becomes
    // 0.256 at edge 512. The lower bound of 1 keeps the size valid.
    const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(size->width * f)));
    const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(size->height * f)));
    // Each try scales the decoded picture itself, not the previous result, so losses do not add up
    // from one size to the next.
    auto jpeg = image_codec::encode_jpeg(image_codec::resize_area(*image, w, h), kJpegQuality);
    if (!jpeg) return data_url;
    // The smallest edge is accepted at any size. The prefix is written anew because a PNG input
    // has become a JPEG by now.
    if (edge == 512 || jpeg->size() <= kAcceptJpegBytes)
      return "data:image/jpeg;base64," + base64::encode(*jpeg);
  }
  return data_url;
}

}  // namespace tz
