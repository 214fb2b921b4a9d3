// Room for a long text written once from start to end (a listing of a whole book, a package manifest). Fresh
// memory comes from the kernel a page at a time, and on a virtual machine each page's first touch costs tens
// of microseconds: an 87 MB reply took longer to fault in than to write. Room of several megabytes is asked
// for in huge pages (2 MB) where the kernel offers them, a few hundred touches instead of tens of thousands.
#pragma once

#include <cstddef>
#include <string>

namespace tz {

// Asks for huge pages over the whole 2 MB blocks inside [data, data + size). Nothing when the kernel does not
// offer them.
void prefer_huge_pages(const void* data, std::size_t size);

// s.reserve(n), in huge pages when n is large.
void reserve_large(std::string& s, std::size_t n);

}  // namespace tz
