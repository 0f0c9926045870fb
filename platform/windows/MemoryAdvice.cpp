#include "platform/MemoryAdvice.h"

namespace quillbeat {

// Windows grants large pages only to a process holding the lock-pages
// privilege, and only for memory allocated as such: no advice to give.
void adviseHugePages(const void*, std::size_t) {}

} // namespace quillbeat
