// fake-provider: the loopback fake of the outside providers as a program, for whole-program tests.
// Prints its base URL on the first line of standard output (and into --port-file when given), then serves
// until SIGINT or SIGTERM. Replies are scripted over POST /__fake/script, or read from a file with --script;
// --log writes each request as a JSON line (see fake_provider.hpp); --image, --clip and --audio name the
// files the media fake hands out (see media_fake.hpp).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_provider.hpp"
#include "media_fake.hpp"

namespace {

constexpr std::streamsize kMaxScriptBytes = 64 << 20;

// The replies of a script file: a JSON array of reply objects.
std::vector<tz::fake::Reply> read_script(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string text;
  text.resize(kMaxScriptBytes + 1);
  in.read(text.data(), kMaxScriptBytes + 1);
  if (in.gcount() > kMaxScriptBytes) throw std::runtime_error(path + " is larger than 64 MiB");
  text.resize(static_cast<std::size_t>(in.gcount()));
  auto v = nlohmann::ordered_json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_array())
    throw std::runtime_error(path + ": a script is a JSON array of replies");
  std::vector<tz::fake::Reply> replies;
  for (std::size_t i = 0; i < v.size(); ++i) {
    try {
      replies.push_back(tz::fake::reply_from_json(v[i]));
    } catch (const std::exception& e) {
      throw std::runtime_error(path + ": reply " + std::to_string(i + 1) + ": " + e.what());
    }
  }
  return replies;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string port_file;
  std::string image_file, clip_file, audio_file;
  std::string script_file;
  std::string log_file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::stoi(argv[++i]);
    } else if (a == "--port-file" && i + 1 < argc) {
      port_file = argv[++i];
    } else if (a == "--image" && i + 1 < argc) {
      image_file = argv[++i];
    } else if (a == "--clip" && i + 1 < argc) {
      clip_file = argv[++i];
    } else if (a == "--audio" && i + 1 < argc) {
      audio_file = argv[++i];
    } else if (a == "--script" && i + 1 < argc) {
      script_file = argv[++i];
    } else if (a == "--log" && i + 1 < argc) {
      log_file = argv[++i];
    } else {
      std::cerr << "usage: fake-provider [--port N] [--port-file FILE] [--image F] [--clip F] [--audio F] "
                   "[--script FILE] [--log FILE]\n";
      return 2;
    }
  }
  std::vector<tz::fake::Reply> script;
  if (!script_file.empty()) {
    try {
      script = read_script(script_file);
    } catch (const std::exception& e) {
      std::cerr << "fake-provider: " << e.what() << "\n";
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any thread starts, so only sigwait sees them

  try {
    tz::fake::FakeProvider server(port);
    if (!image_file.empty()) server.media().set_image_file(image_file);
    if (!clip_file.empty()) server.media().set_clip_file(clip_file);
    if (!audio_file.empty()) server.media().set_audio_file(audio_file);
    if (!log_file.empty()) server.set_request_log(log_file);
    if (!script_file.empty()) server.set_chat_script(std::move(script));
    std::cout << server.base_url() << std::endl;
    if (!port_file.empty()) {
      std::ofstream(port_file) << server.port() << "\n";
    }
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "fake-provider: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
