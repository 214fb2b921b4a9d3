// The functions of libarchive the archive reader calls, opened on first use (see on_demand_library.hpp).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

#include "platform/on_demand_library.hpp"

namespace tz::archive_library {

#define TZ_ARCHIVE_FUNCTIONS(X)       \
  X(read_new)                         \
  X(read_free)                        \
  X(read_support_filter_xz)           \
  X(read_support_format_tar)          \
  X(read_support_format_gnutar)       \
  X(read_support_format_zip_seekable) \
  X(read_open_memory)                 \
  X(read_open_fd)                     \
  X(read_next_header)                 \
  X(read_data)                        \
  X(read_data_skip)                   \
  X(filter_bytes)                     \
  X(error_string)                     \
  X(entry_pathname)                   \
  X(entry_filetype)                   \
  X(entry_hardlink)                   \
  X(entry_size_is_set)                \
  X(entry_size)

struct Functions {
#define TZ_ARCHIVE_FIELD(name) decltype(&::archive_##name) name = nullptr;
  TZ_ARCHIVE_FUNCTIONS(TZ_ARCHIVE_FIELD)
#undef TZ_ARCHIVE_FIELD
};

// The library, opened the first time it is asked for: get() answers its functions, or nullptr when it cannot
// be used, and error() says why.
platform::OnDemand<Functions>& library();

}  // namespace tz::archive_library
