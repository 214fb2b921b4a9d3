// Part of `tz_embedded`: lookups on the interface's own table.
#include "platform/embedded_files.hpp"

namespace tz::embedded {

const File* lookup(std::string_view key) {
  return lookup(ui_files(), key);
}

}  // namespace tz::embedded
