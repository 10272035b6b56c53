// How the process's heap treats large blocks.
#pragma once

namespace upd::platform {

// Makes large heap blocks (chunk and write buffers, from 256 KiB) go back to the
// system as soon as they are freed, so that the peak memory of a run stays that of
// the blocks in use rather than of every block a thread ever held. Applies to the
// blocks allocated afterwards. The Windows heap already does this for large blocks.
void return_large_blocks_when_freed();

// Gives the heap's free memory back to the system now (the blocks threads freed but
// their heaps kept), before a step that needs much memory of another kind.
void return_free_memory();

}  // namespace upd::platform
