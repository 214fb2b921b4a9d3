/*
 * Settles a start's role by binding the port first and, if that fails, connecting to whoever holds
 * it. The serving end writes kMagic, the connecting end compares all of it and answers one byte,
 * and that byte triggers the callback. Both ends set timeouts before exchanging anything, so a
 * silent peer cannot hold either for good.
 */
#include "platform/single_instance.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace tz::single_instance {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

void set_timeouts(int fd) {
  timeval tv{};
  tv.tv_sec = kTimeoutMs / 1000;
  // With 800 ms this gives 0 s and 800000 us; the split keeps tv_usec below one million, as the
  // socket option requires.
  tv.tv_usec = (kTimeoutMs % 1000) * 1000;
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool read_exact(int fd, char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, buf + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    // Zero means the peer closed early, and a negative result includes an expired timeout; `buf`
    // may then be partly filled.
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool write_exact(int fd, const char* buf, std::size_t n) {
  std::size_t sent = 0;
  while (sent < n) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    ssize_t r = ::send(fd, buf + sent, n - sent, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    sent += static_cast<std::size_t>(r);
  }
  return true;
}

int try_listen(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  auto addr = loopback(port);
  // SO_REUSEADDR lets a restart bind while old connections linger in TIME_WAIT; on Linux, bind
  // still fails while another socket listens there.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool hand_over(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  auto addr = loopback(port);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  // An interrupted connect carries on in the background, so the retry can find it finished and
  // report EISCONN, which counts as connected.
  if (rc != 0 && errno != EISCONN) {
    ::close(fd);
    return false;
  }
  set_timeouts(fd);
  std::array<char, 31> buf{};
  if (!read_exact(fd, buf.data(), buf.size()) || std::string_view(buf.data(), buf.size()) != kMagic) {
    ::close(fd);
    return false;
  }
  // The matching magic already settles the result, so a failed send of this byte still answers
  // true.
  const char ack = 0x01;
  (void)write_exact(fd, &ack, 1);
  ::close(fd);
  return true;
}

}  // namespace

Guard acquire(std::uint16_t port) {
  if (int fd = try_listen(port); fd >= 0) return {Outcome::Primary, fd};
  if (hand_over(port)) return {Outcome::HandedOver, -1};
  return {Outcome::Unguarded, -1};
}

bool serve_one(int listen_fd, const std::function<void()>& reveal) {
  int fd;
  do {
    fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  set_timeouts(fd);
  bool ok = write_exact(fd, kMagic.data(), kMagic.size());
  char ack = 0;
  ok = ok && read_exact(fd, &ack, 1);
  // Runs before the next accept, so a slow callback delays later starts; an empty one is skipped
  // and the result stays true.
  if (ok && reveal) reveal();
  ::close(fd);
  return ok;
}

void listen_forever(int listen_fd, const std::function<void()>& reveal) {
  for (;;) (void)serve_one(listen_fd, reveal);
}

}  // namespace tz::single_instance
