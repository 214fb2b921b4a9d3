// One instance per machine: the first start holds a loopback port and answers later starts with a fixed
// handshake; a later start that hears it asks the first to show its window and ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace tz::single_instance {

inline constexpr std::uint16_t kPort = 47620;
// Exactly 31 bytes, the same in every build.
inline constexpr std::string_view kMagic = "TessalyZoriv-single-instance-v1";
static_assert(kMagic.size() == 31);
inline constexpr int kTimeoutMs = 800;

enum class Outcome { Primary, HandedOver, Unguarded };

struct Guard {
  Outcome outcome = Outcome::Unguarded;
  int listen_fd = -1;  // owned; only when Primary
};

// Tries to take 127.0.0.1:`port`; failing that, tries the running instance's handshake. Logs nothing.
Guard acquire(std::uint16_t port = kPort);

// Serves later starts forever: sends the magic, waits for one byte, then calls `reveal`. Takes the socket.
[[noreturn]] void listen_forever(int listen_fd, const std::function<void()>& reveal);

// Serves one connection (for tests); returns true when the peer acknowledged and `reveal` ran.
bool serve_one(int listen_fd, const std::function<void()>& reveal);

}  // namespace tz::single_instance
