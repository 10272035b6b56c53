/*
 * Keeps one process-wide fault hook behind a mutex: set_fault_hook replaces it, and injected_fault
 * asks it, answering 0 when none is set.
 */
#include "platform/fault_injection.h"

#include <mutex>
#include <utility>

#include "platform/files.h"

namespace upd::platform {
namespace {

std::mutex g_hook_mutex;
FaultHook g_hook;

}  // namespace

void set_fault_hook(FaultHook hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
}

int injected_fault(std::string_view operation, const std::filesystem::path& path) {
  // The lock is held through the hook's call, so a replacement waits until that call returns.
  std::lock_guard lock(g_hook_mutex);
  return g_hook ? g_hook(operation, path) : 0;
}

}  // namespace upd::platform
