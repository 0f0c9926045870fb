#pragma once

#include <cstddef>

namespace quillbeat {

// Asks the operating system to back a large buffer that is about to be
// written from front to back with huge pages (Linux only; elsewhere, and for
// buffers under 4 MiB, it does nothing). The one memory call into the
// operating system; it is advice only and cannot fail.
void adviseHugePages(const void* data, std::size_t bytes);

} // namespace quillbeat
