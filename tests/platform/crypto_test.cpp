#include "platform/crypto.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>

namespace tz::crypto {
namespace {

Key256 key_of(std::uint8_t fill) {
  Key256 k;
  k.fill(fill);
  return k;
}

// Published AES-256-GCM vectors (all-zero key and nonce): the mode, the tag placement and the empty
// plaintext.
TEST(KeyCipherTest, KnownAnswers) {
  KeyCipher c(key_of(0));
  const std::string nonce(12, '\0');
  auto empty = c.seal(nonce, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(to_hex(*empty), "530f8afbc74536b9a963b4f1c4cb738b");
  auto block = c.seal(nonce, std::string(16, '\0'));
  ASSERT_TRUE(block);
  EXPECT_EQ(to_hex(*block), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  auto back = c.open(nonce, *block);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::string(16, '\0'));

  // Any flipped bit, a short text or another nonce fails authentication.
  std::string bad = *block;
  bad[3] ^= 1;
  EXPECT_FALSE(c.open(nonce, bad));
  EXPECT_FALSE(c.open(nonce, block->substr(0, 15)));
  EXPECT_FALSE(c.open(std::string(11, '\0') + "\x01", *block));
  EXPECT_FALSE(c.seal("short", "x"));
}

TEST(KeyCipherTest, MovedCipherStillWorks) {
  KeyCipher a(key_of(7));
  auto sealed = a.seal(std::string(12, 'n'), "hello");
  KeyCipher b = std::move(a);
  auto opened = b.open(std::string(12, 'n'), *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "hello");
}

TEST(CryptoTokenTest, FreshTokensAreUrlSafeAnd43Long) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto t = random_token();
    ASSERT_TRUE(t) << t.error();
    ASSERT_EQ(t->size(), 43u);
    for (char c : *t) {
      const bool ok =
          (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      ASSERT_TRUE(ok) << *t;
    }
    seen.insert(*t);
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(encode_token(std::string(32, '\xff')), std::string(42, '_') + "8");
}

TEST(CryptoDigestTest, KnownAnswersAndReuse) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Parts are hashed as their concatenation, and a hasher starts afresh after each digest.
  EXPECT_EQ(sha256({"a", "", "bc"}), sha256({"abc"}));
  Sha256 h;
  h.update("ab");
  h.update("c");
  EXPECT_EQ(h.finish(), sha256({"abc"}));
  h.update("abc");
  EXPECT_EQ(h.finish(), sha256({"abc"}));
  EXPECT_EQ(h.finish(), sha256({""}));
  EXPECT_EQ(to_hex(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

struct EqualCase {
  const char* name;
  std::string a;
  std::string b;
  bool equal;
};

class ConstantTimeEqualTest : public testing::TestWithParam<EqualCase> {};

TEST_P(ConstantTimeEqualTest, AnswersEquality) {
  const auto& k = GetParam();
  EXPECT_EQ(constant_time_equal(k.a, k.b), k.equal);
  EXPECT_EQ(constant_time_equal(k.b, k.a), k.equal);
}

// A token as the program hands them out: 43 characters.
const std::string kToken = "Qm9vay1vbmUtY2hhcHRlci10d28tdGhyZWUtZm91cg1";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConstantTimeEqualTest,
    testing::Values(EqualCase{"same", kToken, kToken, true}, EqualCase{"both_empty", "", "", true},
                    EqualCase{"first_byte", kToken, "R" + kToken.substr(1), false},
                    EqualCase{"last_byte", kToken, kToken.substr(0, 42) + "2", false},
                    EqualCase{"prefix", kToken, kToken.substr(0, 42), false},
                    EqualCase{"extended", kToken, kToken + "A", false},
                    EqualCase{"empty_against_token", "", kToken, false},
                    // A compare that stops at NUL (C strings) would call these equal.
                    EqualCase{"after_nul", std::string("ab\0cd", 5), std::string("ab\0ce", 5), false},
                    // Bytes whose XOR is 0x80 or 0xff: a signed accumulation must not cancel them out.
                    EqualCase{"high_bit", std::string("a\x80", 2), std::string("a\x00", 2), false},
                    EqualCase{"cancelling", std::string("\x01\xff", 2), std::string("\xff\x01", 2), false}),
    [](const testing::TestParamInfo<EqualCase>& info) { return std::string(info.param.name); });

// Pages whose first read is recorded: a read of a guarded page faults once, the handler notes it and opens
// the page for reading, and the read is retried.
std::atomic<char*> guarded_begin{nullptr};
std::atomic<std::size_t> guarded_size{0};
std::atomic<int> guarded_touches{0};
struct sigaction previous_segv;

void on_segv(int sig, siginfo_t* info, void* ctx) {
  char* begin = guarded_begin.load();
  char* at = static_cast<char*>(info->si_addr);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (begin && at >= begin && at < begin + guarded_size.load()) {
    char* page_start = begin + ((at - begin) / static_cast<std::ptrdiff_t>(page)) * page;
    ::mprotect(page_start, page, PROT_READ);
    guarded_touches.fetch_add(1);
    return;
  }
  // Not ours: let the previous handler (or the default action) deal with it.
  ::sigaction(SIGSEGV, &previous_segv, nullptr);
  (void)ctx;
  ::raise(sig);
}

// The property that makes the compare safe for secrets: it reads every byte even when the first ones
// already differ. Each secret spans two pages, the second guarded; the texts differ in their first byte,
// so a compare that stops at the first difference never reaches the guarded pages.
TEST(ConstantTimeEqualReadTest, ReadsEveryBytePastTheFirstDifference) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Layout: [a page][a guard][b page][b guard]; each text is the last 64 bytes of its page and the first
  // 64 of its guard.
  char* base = static_cast<char*>(
      ::mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  char* a = base + page - 64;
  char* b = base + 3 * page - 64;
  std::memset(base, 'x', 4 * page);
  a[0] = 'A';
  b[0] = 'B';
  ASSERT_EQ(::mprotect(base + page, page, PROT_NONE), 0);
  ASSERT_EQ(::mprotect(base + 3 * page, page, PROT_NONE), 0);

  struct sigaction sa {};
  sa.sa_sigaction = on_segv;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  guarded_begin = base;
  guarded_size = 4 * page;
  guarded_touches = 0;
  ASSERT_EQ(::sigaction(SIGSEGV, &sa, &previous_segv), 0);
  const bool equal = constant_time_equal(std::string_view(a, 128), std::string_view(b, 128));
  ::sigaction(SIGSEGV, &previous_segv, nullptr);
  guarded_begin = nullptr;

  EXPECT_FALSE(equal);
  EXPECT_EQ(guarded_touches.load(), 2) << "the compare stopped before the end of the texts";
  ::munmap(base, 4 * page);
}

}  // namespace
}  // namespace tz::crypto
