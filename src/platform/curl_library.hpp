// The functions of libcurl the HTTP client calls, opened on first use (see on_demand_library.hpp).
#pragma once

// Calls go through the table below, which the header's type-checking macros do not cover.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <string>

#include "platform/on_demand_library.hpp"

namespace tz::curl_library {

#define TZ_CURL_FUNCTIONS(X) \
  X(global_init)             \
  X(easy_init)               \
  X(easy_cleanup)            \
  X(easy_reset)              \
  X(easy_setopt)             \
  X(easy_getinfo)            \
  X(easy_strerror)           \
  X(free)                    \
  X(multi_init)              \
  X(multi_cleanup)           \
  X(multi_add_handle)        \
  X(multi_remove_handle)     \
  X(multi_setopt)            \
  X(multi_socket_action)     \
  X(multi_info_read)         \
  X(slist_append)            \
  X(slist_free_all)          \
  X(url)                     \
  X(url_cleanup)             \
  X(url_get)                 \
  X(url_set)                 \
  X(url_strerror)

struct Functions {
#define TZ_CURL_FIELD(name) decltype(&::curl_##name) name = nullptr;
  TZ_CURL_FUNCTIONS(TZ_CURL_FIELD)
#undef TZ_CURL_FIELD
};

// The library, opened the first time it is asked for: get() answers its functions, or nullptr when it cannot
// be used, and error() says why.
platform::OnDemand<Functions>& library();

}  // namespace tz::curl_library
