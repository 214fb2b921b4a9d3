/*
 * Plays image, video and speech providers from memory, with the prompt or spoken text of a request
 * steering its outcome through "fake:name=value" directives. answer() picks a handler by method
 * and path; submit handlers store a Task under its id, status handlers count polls on it and
 * finally hand out a file address, and serve_file() delivers the bytes behind that address. Tasks,
 * MiniMax file ids, the three media files and one pending download-failure plan are shared between
 * requests under mutex_. Handlers take that lock themselves, so nothing may call them while
 * holding it, whereas plan_downloads() and file_url() rely on a caller that already does. Default
 * media are built in code, so no files on disk are needed.
 */
#include "media_fake.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tz::fake {

namespace {

// Characters allowed in a directive name. A hyphen or a non-ASCII byte ends the name.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Printable ASCII except quotes, so a value can be a whole address with "?", "=" and "&", and ends
// at a space or at the quote around it. A comma or full stop right after a value becomes part of
// it. Non-ASCII bytes are refused whether char is signed (they are negative) or unsigned (they are
// above 0x7F).
bool value_char(char c) {
  return c > ' ' && c < 0x7F && c != '"' && c != '\'';
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Goes by the last extension, ignoring case: "clip.MP4" gives video/mp4. A name without a dot or
// with an unlisted extension falls through to the generic binary type.
std::string content_type_for(const std::string& name) {
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : lower(name.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  if (ext == "mp4") return "video/mp4";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "wav") return "audio/wav";
  return "application/octet-stream";
}

// Returns -1 for a character that is no hex digit, which percent_decode() uses as its validity
// test.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX and keeps everything else as it stands: "a%20b" becomes "a b", while "%4" at the end
// or "%zz" is copied unchanged. A "+" stays a plus and is not turned into a space.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound i + 2 < size guarantees that both digits exist before they are read.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Loads the whole file into memory and throws when it cannot be opened. Only the part after the
// last "/" is kept as the name, since file_url() and serve_file() use it as a single path
// component.
MediaFile read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  MediaFile f;
  f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const auto slash = path.rfind('/');
  f.name = slash == std::string::npos ? path : path.substr(slash + 1);
  f.content_type = content_type_for(f.name);
  return f;
}

// ---- a PNG written by hand: zlib stored blocks need no compressor ----

std::uint32_t crc32(std::string_view data) {
  // Bitwise CRC-32 as PNG uses it: reflected polynomial, all ones at the start and inverted at the
  // end. The four bytes "IEND" give 0xAE426082.
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// Most significant byte first, the order that PNG, MP4 boxes and the zlib checksum require. Each
// cast keeps only the low eight bits of the shifted value.
void put_be32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

// The length field counts the data alone, but the checksum covers the type and the data, which is
// why the two are joined first. `type` must point to at least four characters.
void png_chunk(std::string& out, const char* type, const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put_be32(out, crc32(body));
}

std::string builtin_mp4() {
  // An ftyp box and a free box: enough for a file-type check, not a playable clip.
  std::string out;
  // Box sizes include their own header: 4 (size) + 8 ("ftypisom") + 4 (version) + 8 ("isomiso2") =
  // 24. Changing the brands means changing this number.
  put_be32(out, 24);
  out += "ftypisom";
  put_be32(out, 0x200);
  out += "isomiso2";
  put_be32(out, 2048);
  out += "free";
  // The size and type fields already take 8 of the 2048 bytes, so the whole clip is 24 + 2048 =
  // 2072 bytes.
  out.append(2048 - 8, '\0');
  return out;
}

std::string builtin_mp3() {
  // Four silent MPEG-1 layer III frames (128 kbit/s, 44.1 kHz): 417 bytes each.
  std::string out;
  for (int i = 0; i < 4; ++i) {
    out += "\xFF\xFB\x90\x64";
    // A frame is 144 * 128000 / 44100 = 417 bytes, rounded down because the header sets no
    // padding. The 4 header bytes count towards it, so the next header lands exactly where a
    // parser looks for it.
    out.append(417 - 4, '\0');
  }
  return out;
}

// Standard padded base64 (the fake links no code of the program).
std::string base64(const std::string& in) {
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four output characters for each started group of three bytes: 4 input bytes reserve (4 + 2) /
  // 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < in.size(); i += 3) {
    // Packs up to three bytes into 24 bits, with absent bytes left at zero. A lone "M" (0x4D)
    // gives n = 0x4D0000, hence indexes 19 and 16, and the result "TQ==".
    std::uint32_t n = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) n |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) n |= static_cast<unsigned char>(in[i + 2]);
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += i + 1 < in.size() ? kB64[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kB64[n & 63] : '=';
  }
  return out;
}

}  // namespace

// Builds a 32 by 32 single-colour image. The pixel rows go into one uncompressed deflate block
// inside a zlib stream, which then becomes the IDAT chunk.
std::string builtin_png() {
  constexpr std::uint32_t w = 32, h = 32;
  std::string raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw += '\0';  // filter: none
    // Three bytes per pixel, matching the 8-bit RGB declared in IHDR below. With the filter byte a
    // row is 1 + 32 * 3 = 97 bytes and the image 32 * 97 = 3104.
    for (std::uint32_t x = 0; x < w; ++x) raw += std::string("\xC0\x40\x30", 3);
  }
  // The two-byte zlib header; read as a big-endian number it must be divisible by 31, and 0x7801 =
  // 31 * 991.
  std::string z = "\x78\x01";
  z += '\x01';  // final stored block
  // A stored block holds at most 65535 bytes because its length is 16 bits. A square image fits up
  // to 147 by 147; anything larger would need several blocks.
  const auto len = static_cast<std::uint16_t>(raw.size());
  z += static_cast<char>(len & 0xFF);
  z += static_cast<char>(len >> 8);
  // The length is followed by its complement, both low byte first, and decoders reject a block
  // where they disagree. For 3104 (0x0C20) the four bytes are 20 0C DF F3.
  z += static_cast<char>(~len & 0xFF);
  z += static_cast<char>((~len >> 8) & 0xFF);
  z += raw;
  // Adler-32 over the uncompressed bytes, as zlib demands at the end of the stream. Unlike the
  // block length it is stored high byte first.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(z, (b << 16) | a);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  // The explicit length is needed because the bytes contain zeros, at which a plain C string would
  // end.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  png_chunk(png, "IHDR", ihdr);
  png_chunk(png, "IDAT", z);
  png_chunk(png, "IEND", "");
  return png;
}

// Finds each "fake:name" or "fake:name=value" in free text: "a cat fake:polls=2 fake:taskfail"
// gives polls = "2" and taskfail = "". When a name occurs twice the last one wins. Values stay
// text, so handlers convert numbers themselves.
std::map<std::string, std::string> parse_directives(std::string_view text) {
  std::map<std::string, std::string> out;
  constexpr std::string_view kMark = "fake:";
  std::size_t pos = 0;
  while ((pos = text.find(kMark, pos)) != std::string_view::npos) {
    std::size_t i = pos + kMark.size();
    const std::size_t name_start = i;
    while (i < text.size() && name_char(text[i])) ++i;
    // A bare "fake:" with no name after it is ordinary text; the search moves past it, which also
    // keeps the loop from finding the same mark again.
    if (i == name_start) {
      pos = i;
      continue;
    }
    std::string name(text.substr(name_start, i - name_start));
    std::string value;
    if (i < text.size() && text[i] == '=') {
      const std::size_t value_start = ++i;
      while (i < text.size() && value_char(text[i])) ++i;
      value = std::string(text.substr(value_start, i - value_start));
    }
    out[std::move(name)] = std::move(value);
    // Resuming after the value means that a "fake:" inside a value, such as in an address, is not
    // read as a directive of its own.
    pos = i;
  }
  return out;
}

// Starts with generated files under fixed names, so each kind can be served before any
// set_*_file() call.
MediaFake::MediaFake()
    : image_{"fake.png", builtin_png(), "image/png"},
      clip_{"fake.mp4", builtin_mp4(), "video/mp4"},
      audio_{"fake.mp3", builtin_mp3(), "audio/mpeg"} {}

void MediaFake::set_image_file(const std::string& path) {
  // The file is read before the lock is taken: a failed read throws with the old image still in
  // place, and requests are not held up by disk access. The clip and audio setters follow the same
  // order.
  MediaFile f = read_file(path);
  std::lock_guard lock(mutex_);
  image_ = std::move(f);
}
void MediaFake::set_clip_file(const std::string& path) {
  MediaFile f = read_file(path);
  std::lock_guard lock(mutex_);
  clip_ = std::move(f);
}
void MediaFake::set_audio_file(const std::string& path) {
  MediaFile f = read_file(path);
  std::lock_guard lock(mutex_);
  audio_ = std::move(f);
}

// Forgets what requests have created but keeps the media files, which are configuration. Numbering
// restarts too, so the next task is "fake-task-1" again.
void MediaFake::reset() {
  std::lock_guard lock(mutex_);
  tasks_.clear();
  minimax_files_.clear();
  next_task_ = 1;
  downloads_.reset();
}

// The name is what serve_file() looks up; the query is cut off in answer() and plays no part in
// finding the file. Reads a media file, so the caller must hold mutex_.
std::string MediaFake::file_url(const MediaFile& f, const std::string& base) const {
  return base + "/files/" + f.name + "?sig=1";
}

// Sets how the coming downloads fail, from "dl=STATUSxCOUNT": "fake:dl=503x2" makes the next two
// file requests answer 503 and the third succeed. Without "x" the count keeps the default of
// DownloadPlan. The caller must hold mutex_.
void MediaFake::plan_downloads(const std::map<std::string, std::string>& directives) {
  // There is a single plan for all files, so each successful result replaces the previous one, and
  // a result without "dl" clears it.
  downloads_.reset();
  auto dl = directives.find("dl");
  if (dl == directives.end()) return;
  DownloadPlan plan;
  const auto x = dl->second.find('x');
  plan.status = std::atoi(dl->second.substr(0, x).c_str());
  if (x != std::string::npos) plan.remaining = std::atoi(dl->second.substr(x + 1).c_str());
  // atoi gives 0 for text that is no number, and such a value leaves downloads working normally.
  if (plan.status > 0) downloads_ = plan;
}

namespace {

// The value of `key` in a query text, percent-decoded; "" when absent.
std::string query_value(std::string_view query, std::string_view key) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(pos, end - pos);
    // The "=" directly after the key is required so that a longer name is not taken for it:
    // "task_idx=1" does not match "task_id". The first match wins.
    if (pair.starts_with(key) && pair.size() > key.size() && pair[key.size()] == '=')
      return percent_decode(pair.substr(key.size() + 1));
    pos = end + 1;
  }
  return "";
}

// The text after the last occurrence of `marker` in the path, percent-decoded; nothing when absent or empty.
std::optional<std::string> after(const std::string& path, std::string_view marker) {
  const auto at = path.rfind(marker);
  // An empty remainder counts as no match, so answer() goes on to its next route.
  if (at == std::string::npos || at + marker.size() >= path.size()) return std::nullopt;
  return percent_decode(path.substr(at + marker.size()));
}

// The prompt of a video submit, where the family carries it.
std::string video_prompt(const nlohmann::json& req, bool content_tasks) {
  // A body that failed to parse is not an object either, so it ends here as an empty prompt, which
  // means no directives. The type checks below matter because reading a missing key of a const
  // JSON object is undefined and converting a wrong type throws.
  if (!req.is_object()) return "";
  if (content_tasks) {
    // Only the first content item is looked at, so directives must stand in a text placed ahead of
    // any images.
    if (req.contains("content") && req["content"].is_array() && !req["content"].empty() &&
        req["content"][0].is_object() && req["content"][0].contains("text") &&
        req["content"][0]["text"].is_string())
      return req["content"][0]["text"];
    return "";
  }
  // The nested input.prompt is preferred, and the top-level prompt is the fallback for families
  // that send it there.
  if (req.contains("input") && req["input"].is_object() && req["input"].contains("prompt") &&
      req["input"]["prompt"].is_string())
    return req["input"]["prompt"];
  if (req.contains("prompt") && req["prompt"].is_string()) return req["prompt"];
  return "";
}

}  // namespace

// Routes by path suffix or fragment, so any prefix a base address adds is accepted. Matching uses
// the path with its escapes kept, and only ids and file names are decoded afterwards. nullopt
// means that no media route fits, and the caller decides what to answer.
std::optional<Reply> MediaFake::answer(const std::string& method, const std::string& target,
                                       const std::string& body, const std::string& base) {
  const auto q = target.find('?');
  // Without a "?" q is npos, and substr then takes the whole target.
  const std::string raw_path = target.substr(0, q);
  const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
  if (method == "POST") {
    if (raw_path.ends_with("/images/generations")) return openai_image(body, base);
    if (raw_path.find("openspeech") != std::string::npos) return speech(body, true);
    if (raw_path.ends_with("/audio/speech")) return speech(body, false);
    if (raw_path.ends_with("/services/aigc/text2image/image-synthesis")) return dashscope_submit(body);
    if (raw_path.ends_with("/contents/generations/tasks")) return video_submit(Family::ContentTasks, body);
    if (raw_path.ends_with("/video/generations")) return video_submit(Family::Relay, body);
    if (raw_path.ends_with("/video/submit")) return video_submit(Family::SiliconFlow, body);
    if (raw_path.ends_with("/videos/generations")) return video_submit(Family::Zhipu, body);
    if (raw_path.ends_with("/services/aigc/video-generation/video-synthesis"))
      return video_submit(Family::DashScope, body);
    if (raw_path.ends_with("/video_generation")) return video_submit(Family::MiniMax, body);
    // This status query is a POST with the id in the body, unlike the other families, which use
    // GET. A missing or non-string id becomes "" and is treated as an unknown task.
    if (raw_path.ends_with("/video/status")) {
      auto req = nlohmann::json::parse(body, nullptr, false);
      std::string id;
      if (req.is_object() && req.contains("requestId") && req["requestId"].is_string()) id = req["requestId"];
      return video_status(Family::SiliconFlow, id, base);
    }
  }
  if (method == "GET") {
    if (raw_path.ends_with("/query/video_generation"))
      return video_status(Family::MiniMax, query_value(query, "task_id"), base);
    // Must come before the "/files/" test further down, which would otherwise look for a media
    // file called "retrieve".
    if (raw_path.ends_with("/files/retrieve")) return minimax_file(query_value(query, "file_id"), base);
    // Must precede the general "/tasks/" test, since this path contains that fragment too.
    if (auto id = after(raw_path, "/contents/generations/tasks/"))
      return video_status(Family::ContentTasks, *id, base);
    if (auto id = after(raw_path, "/video/generations/")) return video_status(Family::Relay, *id, base);
    if (auto id = after(raw_path, "/async-result/")) return video_status(Family::Zhipu, *id, base);
    // Image and video tasks of DashScope share this status path, so the stored family decides the
    // form of the answer. An unknown id gets the image form.
    if (auto t = raw_path.rfind("/tasks/"); t != std::string::npos) {
      const std::string id = percent_decode(raw_path.substr(t + 7));
      bool video = false;
      {
        // Locked only for the lookup: both status methods called below take mutex_ themselves, so
        // it has to be released first.
        std::lock_guard lock(mutex_);
        auto it = tasks_.find(id);
        video = it != tasks_.end() && it->second.family == Family::DashScope;
      }
      return video ? video_status(Family::DashScope, id, base) : dashscope_status(id, base);
    }
    if (raw_path.starts_with("/files/")) return serve_file(percent_decode(raw_path.substr(7)));
  }
  return std::nullopt;
}

// Accepts a video job and answers with the id in the field the family uses for it. Nothing is
// rendered; the outcome is worked out from the stored directives when video_status() is polled.
Reply MediaFake::video_submit(Family family, const std::string& body) {
  auto req = nlohmann::json::parse(body, nullptr, false);
  Task task;
  task.family = family;
  task.prompt = video_prompt(req, family == Family::ContentTasks);
  task.directives = parse_directives(task.prompt);
  const auto& d = task.directives;
  std::lock_guard lock(mutex_);
  Reply r;
  // A "status" directive refuses the submit with that HTTP status. No task is stored and no number
  // is used up.
  if (auto s = d.find("status"); s != d.end()) {
    r = Reply::text(std::atoi(s->second.c_str()), "fake refusal: " + task.prompt);
  } else {
    std::string id = "fake-task-" + std::to_string(next_task_++);
    // A fixed id from the prompt replaces the generated one, though the counter has already moved
    // on. Using an id again overwrites the earlier task and its poll count.
    if (auto t = d.find("taskid"); t != d.end()) id = t->second;
    nlohmann::ordered_json answer;
    switch (family) {
      case Family::ContentTasks:
      case Family::Relay:
      case Family::Zhipu:
        answer = {{"id", id}};
        break;
      case Family::SiliconFlow:
        answer = {{"requestId", id}};
        break;
      case Family::DashScope:
        answer = {{"output", {{"task_id", id}, {"task_status", "PENDING"}}}, {"request_id", "fake-request"}};
        break;
      case Family::MiniMax:
        answer = {{"task_id", id}, {"base_resp", {{"status_code", 0}}}};
        break;
      case Family::Image:
        break;
    }
    r = Reply::json(200, answer.dump());
    tasks_[id] = std::move(task);
  }
  if (auto delay = d.find("delay"); delay != d.end()) r.head_delay_ms = std::atoi(delay->second.c_str());
  return r;
}

// Works out one state (running, failed or done) from the directives and the poll count, then words
// it the way each family does. The lock is held throughout because the task, the download plan and
// the MiniMax file map may all change.
Reply MediaFake::video_status(Family family, const std::string& task_id, const std::string& base) {
  std::lock_guard lock(mutex_);
  Task& task = tasks_[task_id];  // an unknown id is a task without directives
  const auto& d = task.directives;
  ++task.polls;
  // The poll is counted before this test, so "fake:polls=2" reports running on polls 1 and 2 and
  // finishes on the third. Without the directive the first poll already finishes.
  const bool running = d.count("polls") && task.polls <= std::atoi(d.at("polls").c_str());
  // Failure shows only once the running polls are over: "fake:polls=1 fake:taskfail" is running
  // first and failed from the second poll on.
  const bool failed = !running && d.count("taskfail");
  // Stays empty while the task is running or has failed; the branches below use a non-empty url as
  // their sign of success.
  std::string url;
  if (!running && !failed) {
    // Planned at success rather than at submit, so the failures apply to the file just announced.
    // Polling a finished task again starts the count afresh.
    plan_downloads(d);
    auto res = d.find("result");
    url = res != d.end() ? res->second : file_url(clip_, base);
  }
  nlohmann::ordered_json a;
  switch (family) {
    case Family::ContentTasks:
      a = {{"id", task_id}};
      if (running) a["status"] = "running";
      if (failed) a["status"] = "failed", a["error"] = {{"message", task.prompt}};
      if (!url.empty()) a["status"] = "succeeded", a["content"] = {{"video_url", url}};
      break;
    case Family::Relay:
      a = {{"id", task_id}};
      if (running) a["status"] = "in_progress";
      if (failed) a["status"] = "failed", a["error"] = task.prompt;
      if (!url.empty()) a["status"] = "completed", a["video_url"] = url;
      break;
    case Family::SiliconFlow:
      if (running) a["status"] = "InProgress";
      if (failed) a["status"] = "Failed", a["reason"] = task.prompt;
      if (!url.empty()) a["status"] = "Succeed", a["results"] = {{"videos", {{{"url", url}}}}};
      break;
    case Family::Zhipu:
      a = {{"id", task_id}};
      if (running) a["task_status"] = "PROCESSING";
      if (failed) a["task_status"] = "FAIL";
      if (!url.empty()) a["task_status"] = "SUCCESS", a["video_result"] = {{{"url", url}}};
      break;
    case Family::DashScope: {
      nlohmann::ordered_json out = {{"task_id", task_id}};
      if (running) out["task_status"] = "RUNNING";
      if (failed) out["task_status"] = "FAILED", out["message"] = task.prompt;
      if (!url.empty()) out["task_status"] = "SUCCEEDED", out["video_url"] = url;
      a = {{"output", out}, {"request_id", "fake-request"}};
      break;
    }
    case Family::MiniMax:
      a = {{"task_id", task_id}};
      if (running) a["status"] = "Processing";
      if (failed) a["status"] = "Fail";
      if (!url.empty()) {
        // The file id stands for the address the retrieve answer will give.
        a["status"] = "Success";
        a["file_id"] = "file-" + task_id;
        // Kept for minimax_file(), which receives only this id: task "fake-task-3" becomes
        // "file-fake-task-3". A "result" address therefore reaches the client only after a
        // successful status poll.
        minimax_files_["file-" + task_id] = url;
      }
      break;
    case Family::Image:
      break;
  }
  return Reply::json(200, a.dump());
}

// Last step of the MiniMax sequence of submit, status and retrieve. An id that no status answer
// has given out yields the current clip instead of an error.
Reply MediaFake::minimax_file(const std::string& file_id, const std::string& base) {
  std::lock_guard lock(mutex_);
  auto it = minimax_files_.find(file_id);
  const std::string url = it != minimax_files_.end() ? it->second : file_url(clip_, base);
  nlohmann::ordered_json a = {{"file", {{"file_id", file_id}, {"download_url", url}}}};
  return Reply::json(200, a.dump());
}

// Answers at once, with no task to poll. The image comes inline as base64 unless the prompt asks
// for an address: "result" gives its own value and takes precedence over "url", which points to
// the served image.
Reply MediaFake::openai_image(const std::string& body, const std::string& base) {
  auto req = nlohmann::json::parse(body, nullptr, false);
  std::string prompt;
  if (req.is_object() && req.contains("prompt") && req["prompt"].is_string()) prompt = req["prompt"];
  const auto d = parse_directives(prompt);
  std::lock_guard lock(mutex_);
  Reply r;
  if (auto s = d.find("status"); s != d.end()) {
    r = Reply::text(std::atoi(s->second.c_str()), "fake refusal: " + prompt);
  } else {
    plan_downloads(d);
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    if (auto res = d.find("result"); res != d.end()) {
      item["url"] = res->second;
    } else if (d.count("url")) {
      item["url"] = file_url(image_, base);
    } else {
      item["b64_json"] = base64(image_.bytes);
    }
    nlohmann::ordered_json answer = {{"data", nlohmann::ordered_json::array({item})}, {"seed", 7}};
    r = Reply::json(200, answer.dump());
  }
  // The delay is only noted in the reply, for refusals as well; nothing sleeps here, so other
  // requests are not blocked on mutex_.
  if (auto delay = d.find("delay"); delay != d.end()) r.head_delay_ms = std::atoi(delay->second.c_str());
  return r;
}

// Image counterpart of video_submit() for DashScope, with the prompt read from input.prompt only.
// The result is collected later through dashscope_status().
Reply MediaFake::dashscope_submit(const std::string& body) {
  auto req = nlohmann::json::parse(body, nullptr, false);
  std::string prompt;
  if (req.is_object() && req.contains("input") && req["input"].is_object() &&
      req["input"].contains("prompt") && req["input"]["prompt"].is_string())
    prompt = req["input"]["prompt"];
  Task task;
  task.prompt = prompt;
  task.directives = parse_directives(prompt);
  const auto& d = task.directives;
  std::lock_guard lock(mutex_);
  Reply r;
  if (auto s = d.find("status"); s != d.end()) {
    r = Reply::text(std::atoi(s->second.c_str()), "fake refusal: " + prompt);
  } else {
    std::string id = "fake-task-" + std::to_string(next_task_++);
    if (auto t = d.find("taskid"); t != d.end()) id = t->second;
    nlohmann::ordered_json answer = {{"output", {{"task_id", id}, {"task_status", "PENDING"}}},
                                     {"request_id", "fake-request"}};
    r = Reply::json(200, answer.dump());
    // Copied rather than moved, because d refers to this task's directives and is read once more
    // below for "delay".
    tasks_[id] = task;
  }
  if (auto delay = d.find("delay"); delay != d.end()) r.head_delay_ms = std::atoi(delay->second.c_str());
  return r;
}

// Follows the same rules as video_status(): the poll is counted first, running polls come before
// "taskfail", and success sets the download plan. The difference is the result, a list holding the
// image address.
Reply MediaFake::dashscope_status(const std::string& task_id, const std::string& base) {
  std::lock_guard lock(mutex_);
  Task& task = tasks_[task_id];  // an unknown id is a task without directives
  const auto& d = task.directives;
  ++task.polls;
  nlohmann::ordered_json output = {{"task_id", task_id}};
  if (auto p = d.find("polls"); p != d.end() && task.polls <= std::atoi(p->second.c_str())) {
    output["task_status"] = "RUNNING";
  } else if (d.count("taskfail")) {
    output["task_status"] = "FAILED";
    output["message"] = task.prompt;
  } else {
    plan_downloads(d);
    auto res = d.find("result");
    const std::string url = res != d.end() ? res->second : file_url(image_, base);
    output["task_status"] = "SUCCEEDED";
    output["results"] = nlohmann::ordered_json::array({{{"url", url}}});
  }
  return Reply::json(200, nlohmann::ordered_json{{"output", output}, {"request_id", "fake-request"}}.dump());
}

// Serves both speech styles. With `volcano` set the text is in request.text and the audio returns
// as base64 inside JSON; otherwise the text is in input and the reply body is the raw audio.
Reply MediaFake::speech(const std::string& body, bool volcano) {
  auto req = nlohmann::json::parse(body, nullptr, false);
  std::string text;
  if (volcano && req.is_object() && req.contains("request") && req["request"].is_object() &&
      req["request"].contains("text") && req["request"]["text"].is_string())
    text = req["request"]["text"];
  if (!volcano && req.is_object() && req.contains("input") && req["input"].is_string()) text = req["input"];
  const auto d = parse_directives(text);
  std::lock_guard lock(mutex_);
  Reply r;
  if (auto s = d.find("status"); s != d.end()) {
    r = Reply::text(std::atoi(s->second.c_str()), "fake refusal: " + text);
  } else if (!volcano) {
    // With "noaudio" the answer still succeeds and names an audio type, but its body is empty,
    // which lets a test check how a client handles missing audio.
    if (!d.count("noaudio")) r.body = audio_.bytes;
    r.headers.emplace_back("Content-Type", audio_.content_type);
  } else if (auto c = d.find("code"); c != d.end()) {
    // A failure reported inside the body: the HTTP status stays 200 and only the "code" field
    // carries the number from the directive.
    r = Reply::json(
        200, nlohmann::ordered_json{{"code", std::atoi(c->second.c_str())}, {"message", "fake code"}}.dump());
  } else {
    nlohmann::ordered_json answer = {{"code", 3000}, {"message", "ok"}};
    answer["data"] = d.count("noaudio") ? std::string() : base64(audio_.bytes);
    r = Reply::json(200, answer.dump());
  }
  if (auto delay = d.find("delay"); delay != d.end()) r.head_delay_ms = std::atoi(delay->second.c_str());
  return r;
}

Reply MediaFake::serve_file(const std::string& name) {
  std::lock_guard lock(mutex_);
  // A planned failure comes before the name lookup, so a request for any file uses one up, even
  // for an unknown name. A negative count is never lowered and fails until the plan is replaced or
  // cleared.
  if (downloads_ && downloads_->remaining != 0) {
    if (downloads_->remaining > 0) --downloads_->remaining;
    return Reply::text(downloads_->status, "fake download failure");
  }
  // Matches the exact name in the order image, clip, audio, so if two configured files share a
  // name the earlier kind is served. The bytes are copied into the reply while the lock is held,
  // and a later set_*_file() cannot change them.
  for (const MediaFile* f : {&image_, &clip_, &audio_}) {
    if (f->name == name) {
      Reply r;
      r.body = f->bytes;
      r.headers.emplace_back("Content-Type", f->content_type);
      return r;
    }
  }
  return Reply::text(404, "no such file");
}

}  // namespace tz::fake
