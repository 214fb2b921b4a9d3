/*
 * Checks encoding and decoding against fixed strings, in the standard and the URL-safe alphabet,
 * with and without padding. A decoder returns a value or an error text, so successes are compared
 * directly with the plain bytes and failures through error().
 */
#include "shared/base64.hpp"

#include <gtest/gtest.h>

namespace tz::base64 {
namespace {

TEST(Base64Test, EncodesTheRfcVectorsAndRoundTripsEveryByte) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(encode(plain), coded);
    EXPECT_EQ(decode(coded), plain);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // The lengths 0, 37, 74, 111, 148, 185 and 222 leave remainders 0, 1, 2, 0, 1, 2, 0 modulo 3, so
  // each way the last group can end is met.
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    const std::string part = all.substr(0, len);
    EXPECT_EQ(decode(encode(part)), part);
    EXPECT_EQ(decode_url(encode_url(part)), part);
    EXPECT_EQ(decode_url_no_pad(encode_url_no_pad(part)), part);
  }
}

TEST(Base64Test, DecodingIsStrict) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Length is checked before symbols: the first text has a space at offset 4 yet fails for its 9
  // characters. In "Zh==" the h has value 33, binary 100001, and its low four bits must be zero.
  const std::vector<Case> cases = {
      {"Zm9v YmFy", "Invalid input length: 9"},
      {"Zm9vYmF ", "Invalid symbol 32, offset 7."},
      {"Zm9v\nYmE", "Invalid symbol 10, offset 4."},
      {"Zg", "Invalid input length: 2"},  // padding is required
      {"Zm8", "Invalid input length: 3"},
      {"Zg=", "Invalid input length: 3"},
      {"Z===", "Invalid padding"},
      {"Zm=v", "Invalid padding"},
      {"Zg==Zg==", "Invalid padding"},  // padding only at the very end
      {"====", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // non-zero bits after the last byte
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9v-_==", "Invalid symbol 45, offset 4."},  // URL-safe letters are not standard
  };
  for (const auto& c : cases) {
    auto r = decode(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Base64Test, UrlSafeVariants) {
  // These 24 bits split into 62, 63, 62, 63, the two values whose letters differ between the
  // alphabets.
  const std::string bytes = "\xFB\xFF\xBF";
  EXPECT_EQ(encode(bytes), "+/+/");
  EXPECT_EQ(encode_url(bytes), "-_-_");
  EXPECT_EQ(encode_url_no_pad("f"), "Zg");
  EXPECT_EQ(decode_url_no_pad("Zg"), "f");
  EXPECT_FALSE(decode_url_no_pad("Zg==").has_value());
  EXPECT_FALSE(decode_url("+/+/").has_value());
  EXPECT_FALSE(decode_url_no_pad("Z").has_value());
}

}  // namespace
}  // namespace tz::base64
