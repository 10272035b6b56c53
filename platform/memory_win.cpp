#include "platform/memory.h"

#include <malloc.h>

namespace upd::platform {

// The Windows heap hands blocks of this size to VirtualAlloc and frees them back.
void return_large_blocks_when_freed() {}

void return_free_memory() { ::_heapmin(); }

}  // namespace upd::platform
