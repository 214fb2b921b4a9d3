// fake-provider: the loopback fake of the outside providers as a program, for whole-program tests.
// Prints its base URL on the first line of standard output (and into --port-file when given), then serves
// until SIGINT or SIGTERM. Replies are scripted over POST /__fake/script (see fake_provider.hpp); --image,
// --clip and --audio name the files the media fake hands out (see media_fake.hpp).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "fake_provider.hpp"
#include "media_fake.hpp"

int main(int argc, char** argv) {
  int port = 0;
  std::string port_file;
  std::string image_file, clip_file, audio_file;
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
    } else {
      std::cerr << "usage: fake-provider [--port N] [--port-file FILE] [--image F] [--clip F] [--audio F]\n";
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
