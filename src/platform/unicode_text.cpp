#include "platform/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

namespace tz::unicode_text {

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t len16 = 0;
  std::vector<UChar> wide(text.size() + 1);
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &len16, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing can lengthen a text (İ becomes i and a combining dot); room for that, then a second try.
  std::vector<UChar> lowered(static_cast<std::size_t>(len16) * 2 + 1);
  status = U_ZERO_ERROR;
  int32_t low16 =
      u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(), len16, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lowered.resize(static_cast<std::size_t>(low16) + 1);
    status = U_ZERO_ERROR;
    low16 =
        u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(), len16, "", &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  std::string out(static_cast<std::size_t>(low16) * 3 + 1, '\0');
  int32_t len8 = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len8, lowered.data(), low16, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(len8));
  return out;
}

}  // namespace tz::unicode_text
