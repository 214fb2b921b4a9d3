#include "platform/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

#include "platform/on_demand_library.hpp"

namespace tz::unicode_text {

namespace {

// ICU is opened when a text first needs it (the material library's search words), not at every start of a
// process: most never ask, and mapping it cost each of them about half a megabyte. Its functions carry the
// library's version in their names (u_charType_72); the headers' own renaming gives the names to look up.
#define TZ_ICU_NAME_TEXT(name) #name
#define TZ_ICU_NAME(name) TZ_ICU_NAME_TEXT(name)

struct Icu {
  decltype(&u_hasBinaryProperty) has_binary_property = nullptr;
  decltype(&u_charType) char_type = nullptr;
  decltype(&u_strFromUTF8WithSub) from_utf8 = nullptr;
  decltype(&u_strToLower) to_lower = nullptr;
  decltype(&u_strToUTF8) to_utf8 = nullptr;
};

bool load(Icu& f, std::string& error) {
  void* lib = platform::open_library("libicuuc.so." TZ_ICU_NAME(U_ICU_VERSION_MAJOR_NUM), error);
  return lib && platform::resolve(lib, TZ_ICU_NAME(u_hasBinaryProperty), f.has_binary_property, error) &&
         platform::resolve(lib, TZ_ICU_NAME(u_charType), f.char_type, error) &&
         platform::resolve(lib, TZ_ICU_NAME(u_strFromUTF8WithSub), f.from_utf8, error) &&
         platform::resolve(lib, TZ_ICU_NAME(u_strToLower), f.to_lower, error) &&
         platform::resolve(lib, TZ_ICU_NAME(u_strToUTF8), f.to_utf8, error);
}

// Nothing when the library cannot be opened: then ASCII rules stand in.
const Icu* icu() {
  static platform::OnDemand<Icu> library(load);
  return library.get();
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

}  // namespace

bool is_alphanumeric(char32_t c) {
  const Icu* u = icu();
  if (!u) return c < 0x80 && ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'));
  const auto cp = static_cast<UChar32>(c);
  if (u->has_binary_property(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u->char_type(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  const Icu* u = ascii ? nullptr : icu();
  if (!u) return ascii_lower(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t len16 = 0;
  std::vector<UChar> wide(text.size() + 1);
  u->from_utf8(wide.data(), static_cast<int32_t>(wide.size()), &len16, text.data(),
               static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing can lengthen a text (İ becomes i and a combining dot); room for that, then a second try.
  std::vector<UChar> lowered(static_cast<std::size_t>(len16) * 2 + 1);
  status = U_ZERO_ERROR;
  int32_t low16 =
      u->to_lower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(), len16, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lowered.resize(static_cast<std::size_t>(low16) + 1);
    status = U_ZERO_ERROR;
    low16 =
        u->to_lower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(), len16, "", &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  std::string out(static_cast<std::size_t>(low16) * 3 + 1, '\0');
  int32_t len8 = 0;
  status = U_ZERO_ERROR;
  u->to_utf8(out.data(), static_cast<int32_t>(out.size()), &len8, lowered.data(), low16, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(len8));
  return out;
}

}  // namespace tz::unicode_text
