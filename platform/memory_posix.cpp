#include "platform/memory.h"

#include <malloc.h>

namespace upd::platform {

void return_large_blocks_when_freed() {
#ifdef M_MMAP_THRESHOLD
  // A fixed threshold: glibc's own one rises after each large block is freed, and
  // blocks below it stay in the thread's arena once freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

void return_free_memory() { ::malloc_trim(0); }

}  // namespace upd::platform
