// The program's one table of MIME types by file extension: the interface's files, stored media and pictures,
// fonts. Callers choose their own answer for a file the table does not know.
#pragma once

#include <string_view>

namespace tz::mime {

// The type for an extension given with its dot (".mp4"), compared without regard to ASCII case; empty when
// the table has none.
std::string_view for_extension(std::string_view extension);

// The type for the extension of the last path segment ("dir/a.MP4"); empty when it has none or the table
// does not know it.
std::string_view for_path(std::string_view path);

}  // namespace tz::mime
