/*
 * Runs both sides of a port-based single-instance guard over loopback, with real sockets and
 * threads. Each test takes a port from free_port and calls acquire on it, which yields a primary
 * with a listening socket, a handover to the running primary, or an unguarded start when something
 * else holds the port. A primary answers one connection per serve_one call, so those calls run on
 * a second thread while the test thread plays the client. Results written by that thread are read
 * only after join.
 */
#include "platform/single_instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace si = tz::single_instance;

namespace {

// A port nobody holds right now: bind to 0, read it back, let go.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

std::string read_until_eof(int fd) {
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

}  // namespace

TEST(SingleInstance, FirstIsPrimaryAndSecondIsHandedOver) {
  auto port = free_port();
  auto first = si::acquire(port);
  ASSERT_EQ(first.outcome, si::Outcome::Primary);
  // Not inherited by children.
  EXPECT_TRUE(::fcntl(first.listen_fd, F_GETFD) & FD_CLOEXEC);

  std::atomic<int> reveals{0};
  // serve_one needs its own thread: the second acquire is handed over only if the primary answers
  // while that call is in progress.
  std::thread server([&] { si::serve_one(first.listen_fd, [&] { ++reveals; }); });
  auto second = si::acquire(port);
  server.join();
  EXPECT_EQ(second.outcome, si::Outcome::HandedOver);
  EXPECT_EQ(second.listen_fd, -1);
  EXPECT_EQ(reveals.load(), 1);
  ::close(first.listen_fd);
}

TEST(SingleInstance, ClientReceivesExactlyTheMagic) {
  auto port = free_port();
  auto guard = si::acquire(port);
  ASSERT_EQ(guard.outcome, si::Outcome::Primary);
  // Any byte counts as the acknowledgement.
  for (char ack : {'\x01', 'z'}) {
    bool revealed = false;
    std::thread server([&] { si::serve_one(guard.listen_fd, [&] { revealed = true; }); });
    int fd = connect_to(port);
    char buf[31];
    // MSG_WAITALL keeps a greeting that arrives in pieces from ending the read early.
    ASSERT_EQ(::recv(fd, buf, sizeof buf, MSG_WAITALL), 31);
    EXPECT_EQ(std::string_view(buf, 31), si::kMagic);
    ASSERT_EQ(::send(fd, &ack, 1, 0), 1);
    EXPECT_EQ(read_until_eof(fd), "");  // nothing after the 31 bytes; the server closes
    ::close(fd);
    server.join();
    EXPECT_TRUE(revealed);
  }
  ::close(guard.listen_fd);
}

TEST(SingleInstance, PeerWithoutAcknowledgementRevealsNothing) {
  auto port = free_port();
  auto guard = si::acquire(port);
  ASSERT_EQ(guard.outcome, si::Outcome::Primary);
  bool revealed = false;
  // Starts true, so the check below passes only if serve_one really returned false.
  bool served = true;
  std::thread server([&] { served = si::serve_one(guard.listen_fd, [&] { revealed = true; }); });
  int fd = connect_to(port);
  // The client socket stays open until after the join, so a disconnect can't be what ends
  // serve_one.
  server.join();  // ends after the receive timeout
  EXPECT_FALSE(served);
  EXPECT_FALSE(revealed);
  ::close(fd);
  ::close(guard.listen_fd);
}

TEST(SingleInstance, ForeignHolderLetsANormalStartGoOn) {
  struct Case {
    const char* name;
    std::string reply;
  };
  for (const auto& c :
       {Case{"other 31 bytes", std::string(31, 'q')}, Case{"short reply", "Tessaly"}, Case{"silent", ""}}) {
    auto port = free_port();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    std::thread fake([&] {
      int peer = ::accept(fd, nullptr, nullptr);
      if (!c.reply.empty()) ::send(peer, c.reply.data(), c.reply.size(), MSG_NOSIGNAL);
      // "Tessaly" is 7 bytes, so its peer closes at once; the 31-byte and silent cases hold the
      // connection open, leaving acquire to end it.
      if (c.reply.size() < 31 && !c.reply.empty()) {
        ::close(peer);
        return;
      }
      char b;
      ::recv(peer, &b, 1, 0);  // until the new start gives up and closes
      ::close(peer);
    });
    auto guard = si::acquire(port);
    fake.join();
    EXPECT_EQ(guard.outcome, si::Outcome::Unguarded) << c.name;
    EXPECT_EQ(guard.listen_fd, -1) << c.name;
    ::close(fd);
  }
}

TEST(SingleInstance, NothingListeningMakesThePrimary) {
  auto port = free_port();
  // With no holder on the port, the caller gets a listening socket and must close it.
  auto guard = si::acquire(port);
  EXPECT_EQ(guard.outcome, si::Outcome::Primary);
  ::close(guard.listen_fd);
}
