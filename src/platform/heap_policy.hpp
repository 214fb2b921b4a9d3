// How the process's heap treats large blocks.
#pragma once

namespace tz::platform {

// Keeps freed blocks of up to tens of megabytes in the heap instead of giving their pages back to the
// kernel at once. A save or a read of a long chapter passes its text through a few buffers of its size
// (the call's text, the value read from it, the database's copy, the reply); with the default policy each
// of them was mapped afresh and every page of it faulted in on every call, which cost several times what the
// copies themselves do and grew faster than the text.
void keep_large_buffers();

}  // namespace tz::platform
