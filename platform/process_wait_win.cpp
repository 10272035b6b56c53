/*
 * Waits on a SYNCHRONIZE handle to the process.
 */
#include "platform/process_wait.h"

#include "platform/windows_text_win.h"

namespace upd::platform {

ProcessWait wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds timeout) {
  if (pid == 0) return ProcessWait::NotFound;
  win::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (process.get() == nullptr) return ProcessWait::NotFound;
  const auto ms = timeout.count() < 0 ? 0 : timeout.count();
  // A negative timeout becomes 0 and a long one stops below INFINITE, so the wait always ends; for
  // example, -5 ms checks once.
  const DWORD wait = static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
  return ::WaitForSingleObject(process.get(), wait) == WAIT_OBJECT_0 ? ProcessWait::Exited : ProcessWait::TimedOut;
}

}  // namespace upd::platform
