/*
 * Turns one set of image options into picture bytes through one of two exchanges. text_to_image
 * picks the path by the flag build_image_client derived from the endpoint: DashScope submits a
 * task, polls it and downloads the result, while the OpenAI style gets one answer holding either
 * inline base64 or a link. Links from both go through download_image_result, and the bytes pass
 * sniff_image_type before they are returned. Every exchange carries control.stop, and a stop comes
 * back as Cancelled, not as a provider failure.
 */
#include "services/providers/image_provider.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/image_codec.hpp"
#include "shared/media_clock.hpp"
#include "services/providers/answer_limits.hpp"
#include "services/providers/provider_error.hpp"
#include "shared/ascii.hpp"
#include "shared/base64.hpp"
#include "shared/json_out.hpp"
#include "shared/json_reader.hpp"
#include "shared/log.hpp"
#include "shared/url_text.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

using OJson = nlohmann::ordered_json;

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::ai::image_provider";
// 100 polls with a 3 s pause after each make the 300 s named in the timeout message, so a change
// to either constant needs a change to that text. The time the requests take comes on top.
constexpr int kDashPolls = 100;
constexpr auto kDashPollPause = std::chrono::seconds(3);
// Counts all tries, the first included: 2 means one retry.
constexpr int kDownloadAttempts = 2;
constexpr auto kDownloadRetryPause = std::chrono::seconds(1);

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

Clock& clock_of(const ImageCallControl& control) {
  return control.clock ? *control.clock : media_clock();
}

AppError custom(std::string text) {
  return AppError::custom(std::move(text));
}

// ---- lenient answer readers ----

json::Read<ImageItem> read_image_item(const json::Value& v) {
  json::ObjectReader r(v, "ImageItem", {"b64_json", "url"});
  ImageItem item;
  item.b64_json = r.opt<std::string>("b64_json");
  item.url = r.opt<std::string>("url");
  return r.finish(std::move(item));
}

// A list that may be absent or null (read as empty).
template <class T, class F>
std::vector<T> list_field(json::ObjectReader& r, std::string_view key, F item) {
  auto list = r.opt<std::vector<T>>(key, json::list_of<T>(item));
  return list ? std::move(*list) : std::vector<T>{};
}

// The picture list is accepted under either of two keys. Both are read here, and
// openai_text_to_image prefers "data".
json::Read<ImageResponse> read_image_response_value(const json::Value& v) {
  json::ObjectReader r(v, "ImageResponse", {"data", "images", "seed"});
  ImageResponse out;
  out.data = list_field<ImageItem>(r, "data", read_image_item);
  out.images = list_field<ImageItem>(r, "images", read_image_item);
  out.seed = r.opt<std::int64_t>("seed");
  return r.finish(std::move(out));
}

// An entry without a url stays in the list as an empty optional; the polling loop skips it.
json::Read<std::optional<std::string>> read_dash_item(const json::Value& v) {
  json::ObjectReader r(v, "DashImageItem", {"url"});
  auto url = r.opt<std::string>("url");
  return r.finish(std::move(url));
}

json::Read<DashImageOutput> read_dash_output(const json::Value& v) {
  json::ObjectReader r(v, "DashImageOutput", {"task_id", "task_status", "results", "message"});
  DashImageOutput out;
  out.task_id = r.opt<std::string>("task_id");
  out.task_status = r.opt<std::string>("task_status");
  out.result_urls = list_field<std::optional<std::string>>(r, "results", read_dash_item);
  out.message = r.opt<std::string>("message");
  return r.finish(std::move(out));
}

// A message can stand at the top level or inside "output". The top one explains a missing task_id,
// the inner one a failed task.
json::Read<DashImageResponse> read_dash_response_value(const json::Value& v) {
  json::ObjectReader r(v, "DashImageResponse", {"output", "message"});
  DashImageResponse out;
  // Without an "output" the default one stays, so the caller meets an absent task_id or status
  // instead of a decode error.
  if (auto o = r.opt<DashImageOutput>("output", read_dash_output)) out.output = std::move(*o);
  out.message = r.opt<std::string>("message");
  return r.finish(std::move(out));
}

// ---- exchanges ----

// The answer text of a refused call; an unreadable one counts as empty.
std::string body_or_empty(const std::expected<http::Response, http::Error>& r) {
  return r ? r->body : std::string();
}

// An http::Error can carry a status when the answer's head arrived but the rest failed. A status
// outside 200 to 299 is then reported as a refusal, since it says more than the broken read.
bool has_failed_status(const http::Error& e) {
  return e.status && (*e.status < 200 || *e.status > 299);
}

// One try at fetching a result file, giving its bytes and extension. Errors are sorted from the
// most to the least specific: a stop, a refused status, a body that broke off under a good status,
// then a plain transport failure.
Result<std::pair<std::string, std::string>> download_once(const http::Client& http, std::string_view url,
                                                          std::string_view label,
                                                          const ImageCallControl& control) {
  // No key is attached: the link comes from the provider's answer and may point to another host.
  http::Request req = http::get(std::string(url));
  req.stop = control.stop;
  auto res = http.send(req);
  if (!res) {
    const http::Error& e = res.error();
    if (e.cancelled) return fail(AppError::cancelled());
    if (has_failed_status(e)) return fail(custom(fmt::format("{} HTTP {}", label, *e.status)));
    if (e.status && (e.kind == http::ErrorClass::Body || e.kind == http::ErrorClass::Decode))
      return fail(custom(fmt::format("读取出图字节失败: {}", describe_http_error(e))));
    return fail(custom(fmt::format("{}失败: {}", label, describe_http_error(e))));
  }
  if (!res->success()) return fail(custom(fmt::format("{} HTTP {}", label, res->status)));
  std::string ext = image_download_extension(url, res->header("Content-Type"));
  // A success status does not prove a picture: an error page sent with 200 is caught here, and
  // download_image_result then tries again as for other failures.
  if (auto ok = sniff_image_type(res->body, "结果图下载"); !ok) return fail(ok.error());
  return std::pair<std::string, std::string>(std::move(res->body), std::move(ext));
}

// One request of the DashScope task: a transport failure is "{failed}: {described}", a refused answer
// "{refused} HTTP {status}: {text cut to 300}".
Result<http::Response> dash_exchange(const http::Client& http, http::Request req,
                                     const ImageCallControl& control, std::string_view failed,
                                     std::string_view refused) {
  req.stop = control.stop;
  auto got = http.send(req);
  if (!got && got.error().cancelled) return fail(AppError::cancelled());
  if (!got && !has_failed_status(got.error()))
    return fail(custom(fmt::format("{}: {}", failed, describe_http_error(got.error()))));
  if (!got || !got->success()) {
    // Errors without a failed status have returned above, so an error that gets here has a status
    // to dereference. Its body is lost, and the message ends with an empty text.
    const int status = got ? got->status : *got.error().status;
    return fail(
        custom(fmt::format("{} HTTP {}: {}", refused, status, truncate_chars(body_or_empty(got), 300))));
  }
  return std::move(*got);
}

// Submits the task, then asks for its state until it ends, the polls run out or the stop is seen.
// A failed query ends the call at once; only the download of the finished picture is retried.
Result<GeneratedImage> dashscope_text_to_image(const ImageClient& client, const ImageOptions& options,
                                               const ImageCallControl& control) {
  const std::string base = trim_trailing_slashes(client.config.endpoint);
  http::Request submit = http::post(base + "/services/aigc/text2image/image-synthesis");
  submit.bearer(client.config.api_key);
  // Asks for a task instead of a finished picture; reading task_id below depends on it.
  submit.header("X-DashScope-Async", "enable");
  submit.json(dashscope_submit_body(client.config.model, options));
  auto sent = dash_exchange(client.http, submit, control, "提交文生图任务失败", "文生图提交");
  if (!sent) return fail(sent.error());
  auto created = read_dash_image_response(sent->body);
  if (!created) return fail(custom(fmt::format("解析文生图任务创建响应失败: {}", created.error())));
  const std::optional<std::string>& task_id = created->output.task_id;
  if (!task_id || task_id->empty()) {
    return fail(custom(fmt::format("文生图任务创建未返回 task_id{}",
                                   created->message ? ": " + *created->message : std::string())));
  }

  // The id goes into the path as one segment, whatever it holds.
  const std::string status_url = base + "/tasks/" + percent_encode(*task_id);
  // The first query goes out right after the submission, and the pause follows each query that
  // finds the task unfinished.
  for (int poll = 0; poll < kDashPolls; ++poll) {
    http::Request query = http::get(status_url);
    query.bearer(client.config.api_key);
    auto got = dash_exchange(client.http, query, control, "查询文生图任务失败", "文生图查询");
    if (!got) return fail(got.error());
    auto state = read_dash_image_response(got->body);
    if (!state) return fail(custom(fmt::format("解析文生图任务状态失败: {}", state.error())));
    const DashImageOutput& out = state->output;
    // An absent status becomes empty and, like any word not tested below, counts as still running,
    // so an unfamiliar state ends in the timeout and not in an error.
    const std::string status = out.task_status.value_or("");
    if (status == "SUCCEEDED") {
      // The first usable url wins and the rest are ignored; the submitted body asks for one
      // picture. The seed returned is the requested one, because the answer type read here holds
      // none.
      for (const auto& url : out.result_urls) {
        if (!url || url->empty()) continue;
        auto file = download_image_result(client.http, *url, "下载文生图结果", control);
        if (!file) return fail(file.error());
        return GeneratedImage{std::move(file->first), std::move(file->second), options.seed};
      }
      return fail(custom("文生图成功但未返回图片 URL"));
    }
    if (status == "FAILED" || status == "CANCELED" || status == "UNKNOWN") {
      return fail(custom(fmt::format("文生图任务失败: {}", out.message.value_or("未知原因"))));
    }
    // The pause also watches the stop, so a cancelled call need not sit out the 3 s; a false
    // result means it was cut short.
    if (!clock_of(control).sleep_for(kDashPollPause, control.stop)) return fail(AppError::cancelled());
  }
  return fail(custom("文生图任务超时（>300s 未完成）"));
}

// Sends one request and takes the picture from its answer. Unlike the DashScope path it returns
// the seed the provider reported, which may be absent even when one was requested.
Result<GeneratedImage> openai_text_to_image(const ImageClient& client, const ImageOptions& options,
                                            const ImageCallControl& control) {
  http::Request req = http::post(openai_images_url(client.config.endpoint));
  req.bearer(client.config.api_key);
  req.json(openai_image_request_body(client.config.model, options));
  req.stop = control.stop;
  auto res = client.http.send(req);
  if (!res && res.error().cancelled) return fail(AppError::cancelled());
  if (!res && !has_failed_status(res.error())) {
    if (res.error().status)  // the head arrived: the answer could not be read
      return fail(custom(fmt::format("解析出图响应失败: {}", describe_http_error(res.error()))));
    return fail(custom(fmt::format("出图请求失败: {}", describe_http_error(res.error()))));
  }
  if (!res || !res->success()) {
    const int status = res ? res->status : *res.error().status;
    // When the refusal's body could not be read the text is empty, and the explanation rests on
    // the status alone.
    return fail(custom(explain_image_refusal(status, body_or_empty(res), client.config.model)));
  }
  auto answer = read_image_response(res->body);
  if (!answer) return fail(custom(fmt::format("解析出图响应失败: {}", answer.error())));
  // Only the first entry of the first non-empty list is used, in line with the batch_size of 1 in
  // the request.
  const ImageItem* item = !answer->data.empty()     ? &answer->data.front()
                          : !answer->images.empty() ? &answer->images.front()
                                                    : nullptr;
  // A success status with both lists empty gets its own message, apart from an entry that is there
  // but holds neither bytes nor link, which ends at the last line of this function.
  if (!item) {
    return fail(custom(
        "出图失败：供应商返回成功但未给出图片（通常是内容安全审核拦截，或额度异常）。建议：① 调整提示词 / "
        "参考图，避开露肤、暴力、政治等敏感元素重试；② 或改用其他生图供应商（如火山方舟）"));
  }
  // Inline bytes are preferred because they need no second request. An empty string counts as
  // absent, so an entry with an empty b64_json still gets its url tried.
  if (item->b64_json && !item->b64_json->empty()) {
    auto bytes = base64::decode(*item->b64_json);
    if (!bytes) return fail(custom(fmt::format("图片 base64 解码失败: {}", bytes.error())));
    if (auto ok = sniff_image_type(*bytes, "供应商内联返回(b64_json)"); !ok) return fail(ok.error());
    // Inline pictures are stored as png whatever they are; viewers go by the bytes.
    return GeneratedImage{std::move(*bytes), "png", answer->seed};
  }
  if (item->url && !item->url->empty()) {
    auto file = download_image_result(client.http, *item->url, "下载出图结果", control);
    if (!file) return fail(file.error());
    return GeneratedImage{std::move(file->first), std::move(file->second), answer->seed};
  }
  return fail(custom("出图响应缺少图片 URL"));
}

}  // namespace

ImageOptions default_image_options() {
  ImageOptions o;
  o.size = "720x1280";
  return o;
}

ImageClient build_image_client(ImageProviderConfig config) {
  http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(15);
  // Bounds a whole exchange, not a whole generation: the same client serves the submission, each
  // poll and each download, and the limit applies to each of them separately.
  o.total_timeout = std::chrono::seconds(360);
  ImageClient c;
  // Has to run before config is moved on the next line, which would leave the endpoint
  // unspecified. Lower-casing makes the match ignore the case of ASCII letters.
  c.is_dashscope = contains(ascii::lower(config.endpoint), "dashscope");
  c.config = std::move(config);
  c.http = http::Client(std::move(o));
  return c;
}

Result<GeneratedImage> text_to_image(const ImageClient& client, const ImageOptions& options,
                                     const ImageCallControl& control) {
  auto r = client.is_dashscope ? dashscope_text_to_image(client, options, control)
                               : openai_text_to_image(client, options, control);
  // Providers sometimes quote the key they were sent.
  if (!r) return fail(mask_api_key(std::move(r.error()), client.config.api_key));
  return r;
}

// Fetches a result link, retrying after any failure except a stop, a refused status and unusable
// bytes included. With two attempts the sequence is try, 1 s pause, log line, try; the error
// returned is that of the last try.
Result<std::pair<std::string, std::string>> download_image_result(const http::Client& http,
                                                                  std::string_view url,
                                                                  std::string_view label,
                                                                  const ImageCallControl& control) {
  std::optional<AppError> last;
  for (int attempt = 0; attempt < kDownloadAttempts; ++attempt) {
    if (attempt > 0) {
      if (!clock_of(control).sleep_for(kDownloadRetryPause, control.stop)) return fail(AppError::cancelled());
      log_warn(kLogTarget,
               fmt::format("{}下载失败，重试第 {} 次（图已生成，重试不重复计费）", label, attempt));
    }
    auto got = download_once(http, url, label, control);
    if (got) return got;
    if (got.error().is(AppError::Kind::Cancelled)) return fail(std::move(got.error()));
    last = std::move(got.error());
  }
  // Each failed try stores its error, so the general message below is reached only if
  // kDownloadAttempts is 0.
  if (last) return fail(std::move(*last));
  return fail(custom(fmt::format("{}下载失败", label)));
}

// Accepts bytes by what they start with, not by a declared type. The checks run from cheap to
// specific: empty, shorter than 1024 bytes (1023 is refused, 1024 goes on), a known signature,
// then the size in the header. The label names the source in the error text.
Status sniff_image_type(std::string_view bytes, std::string_view label) {
  if (bytes.empty()) {
    return fail(custom(fmt::format(
        "出图失败：{}返回了空内容（0 字节）。通常是供应商内容审核拦截、额度异常或中转站回源失败。建议：① "
        "调整提示词/参考图重试；② 或改用其他生图供应商",
        label)));
  }
  if (bytes.size() < 1024) {
    return fail(custom(fmt::format(
        "出图失败：{}返回的内容只有 {} 字节，不是有效图片（通常是错误页或占位内容）。请重试或更换生图供应商",
        label, bytes.size())));
  }
  // RIFF is a container for sound and video too, so the format name at byte 8 must also match. The
  // length check above guarantees that substr(8, 4) starts inside the data.
  const bool known = bytes.starts_with("\x89PNG") || bytes.starts_with("\xFF\xD8\xFF") ||
                     (bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") ||
                     bytes.starts_with("GIF8") || bytes.starts_with("BM");
  if (known) {
    // The size from the header: a picture claiming more than anyone should decode is not kept.
    if (auto fault = image_codec::header_fault(bytes))
      return fail(custom(fmt::format("出图失败：{}返回的图片无法使用：{}", label, *fault)));
    return {};
  }
  // Cutting at 120 bytes can split a character, and the content may be binary, so it is made valid
  // UTF-8 before it goes into the message.
  const std::string head = utf8::to_valid_lossy(bytes.substr(0, 120));
  return fail(custom(fmt::format("出图失败：{}返回的内容不是有效图片格式（非 PNG/JPEG/WEBP）。内容开头：{}",
                                 label, utf8::truncate(head, 120))));
}

std::string openai_image_request_body(const std::string& model, const ImageOptions& options) {
  // Written in one pass into a buffer sized once: ten reference pictures make a body of tens of megabytes,
  // which a JSON tree would copy twice more.
  std::size_t size = 256 + model.size() + options.prompt.size() + options.negative_prompt.size();
  // The 4 extra bytes per picture cover its quotes and comma, and the 256 above covers keys and
  // fixed parts. Three references of 1,000,000 bytes reserve 3,000,012 for the pictures. Escapes
  // in the prompt can exceed the estimate; the string then grows as usual.
  for (const auto& ref : options.ref_images) size += ref.size() + 4;
  std::string out;
  out.reserve(size);
  json::Writer w(out);
  w.begin_object();
  w.key("model").value(model);
  w.key("prompt").value(options.prompt);
  if (!options.negative_prompt.empty()) w.key("negative_prompt").value(options.negative_prompt);
  w.key("image_size").value(options.size);
  w.key("batch_size").value(std::int64_t{1});
  if (options.seed) w.key("seed").value(*options.seed);
  // One reference goes out as a plain string and several as an array; with none the key is left
  // out.
  if (options.ref_images.size() == 1) {
    w.key("image").value(options.ref_images.front());
  } else if (options.ref_images.size() > 1) {
    w.key("image").begin_array();
    for (const auto& ref : options.ref_images) w.value(ref);
    w.end_array();
  }
  w.end_object();
  return out;
}

std::string dashscope_submit_body(const std::string& model, const ImageOptions& options) {
  // nlohmann::json keeps keys sorted: the body goes out in ascending byte order at every level.
  nlohmann::json input = nlohmann::json::object();
  if (!options.negative_prompt.empty()) input["negative_prompt"] = options.negative_prompt;
  input["prompt"] = options.prompt;
  std::string size = options.size;
  // This body writes the size with an asterisk: "720x1280" becomes "720*1280".
  for (char& c : size) {
    if (c == 'x' || c == 'X') c = '*';
  }
  nlohmann::json parameters = nlohmann::json::object();
  parameters["n"] = 1;
  if (options.seed) parameters["seed"] = *options.seed;
  parameters["size"] = size;
  nlohmann::json body = nlohmann::json::object();
  body["input"] = std::move(input);
  body["model"] = model;
  body["parameters"] = std::move(parameters);
  return json::dump(body);
}

std::string openai_images_url(std::string_view endpoint) {
  std::string base = trim_trailing_slashes(endpoint);
  // A full address is kept, so both forms of a stored endpoint work: one ending in "/v1/" gets
  // "/images/generations" after its slash is trimmed, and one already ending that way is not
  // extended twice.
  if (!base.ends_with("/images/generations")) base += "/images/generations";
  return base;
}

std::expected<ImageResponse, std::string> read_image_response(std::string_view text) {
  return json::read_text<ImageResponse>(text, read_image_response_value, kAnswerMaxValues);
}

std::expected<DashImageResponse, std::string> read_dash_image_response(std::string_view text) {
  return json::read_text<DashImageResponse>(text, read_dash_response_value, kAnswerMaxValues);
}

// Turns a refusal into advice the user can act on, with the start of the raw answer kept behind
// it. The wording of the answer is looked at before the status, because the same cause can arrive
// under different codes.
std::string explain_image_refusal(int status, std::string_view text, std::string_view model) {
  // Runs ahead of the switch, so a 400 whose text says "does not exist" gets the advice about the
  // model and not the one about parameters.
  if (status == 404 || contains(text, "InvalidEndpointOrModel") || contains(text, "does not exist") ||
      (contains(text, "model") && contains(text, "Not Found"))) {
    return fmt::format(
        "出图失败：模型「{}」不存在或未开通。请到 设置 → 生图 把模型改成你在服务商控制台已开通的模型 "
        "ID（火山方舟 Seedream 带日期后缀，需与控制台「开通模型」一致）。原始响应 HTTP {}: {}",
        model, status, truncate_chars(text, 200));
  }
  // English words are matched in the lowered copy, so "Insufficient" and "INSUFFICIENT" both
  // count; the Chinese ones have no case and are looked up in the text as received.
  const std::string lower = ascii::lower(text);
  const bool balance = contains(lower, "insufficient") || contains(lower, "quota") || contains(text, "余额");
  const bool content = contains(lower, "sensitive") || contains(lower, "moderation") ||
                       contains(lower, "risk") || contains(lower, "content_policy") ||
                       contains(text, "审核") || contains(text, "违规");
  const char* hint = nullptr;
  switch (status) {
    case 400:
      // Balance is tested before content: a 400 mentioning both "quota" and "risk" is reported as
      // a matter of credit.
      if (balance) {
        hint = "供应商余额不足，请充值后重试";
      } else if (content || contains(lower, "fail_to_fetch_task") ||
                 contains(lower, "upstream returned status")) {
        hint =
            "该出图请求被供应商拒绝（通常是内容安全审核：提示词/"
            "参考图含露肤、暴力、政治等敏感元素）。建议：① "
            "调整提示词与参考图重试；② 或改用其他生图供应商（如火山方舟）";
      } else {
        hint = "出图被供应商拒绝（参数或内容不被接受）。建议调整提示词/尺寸或换供应商重试";
      }
      break;
    case 401:
      // Without a balance word a 401 sets no hint and falls through to the plain message at the
      // end.
      if (balance) hint = "供应商余额不足或无权调用该模型，请充值 / 确认该 Key 已开通此生图模型";
      break;
    case 403:
      hint = balance ? "供应商余额不足或无权调用该模型，请充值 / 确认该 Key 已开通此生图模型"
                     : "无权调用该生图模型（Key 未开通或越权），请在供应商后台确认权限";
      break;
    case 413:
      hint = "请求体过大（参考图过大），请压缩参考图后重试";
      break;
    case 429:
      hint = "供应商限流，请稍后重试";
      break;
    default:
      break;
  }
  if (hint)
    return fmt::format("出图失败（HTTP {}）：{}。原始响应：{}", status, hint, truncate_chars(text, 200));
  // With no hint to show, more of the raw answer is kept: 300 characters instead of 200.
  return fmt::format("出图 HTTP {}: {}", status, truncate_chars(text, 300));
}

// Chooses the extension from the link first and the declared type second. The query is cut off
// before the test, so "/a/b.PNG?sign=1" gives "png"; a path such as "/pic" with "image/jpeg" gives
// "jpg". When neither tells, the result is "png". The bytes are not consulted, so the extension
// may differ from the real format.
std::string image_download_extension(std::string_view url, std::string_view content_type) {
  const std::string path = ascii::lower(url.substr(0, url.find('?')));
  if (path.ends_with(".png")) return "png";
  if (path.ends_with(".jpeg") || path.ends_with(".jpg")) return "jpg";
  if (path.ends_with(".webp")) return "webp";
  if (contains(content_type, "png")) return "png";
  if (contains(content_type, "webp")) return "webp";
  if (contains(content_type, "jpeg") || contains(content_type, "jpg")) return "jpg";
  return "png";
}

}  // namespace tz
