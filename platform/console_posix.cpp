/*
 * Writes console text with plain write calls, repeating after a signal and after short writes
 * until all of it is gone. With SIGPIPE ignored, a broken stream only makes write fail, and the
 * rest of the text is dropped.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace upd::platform {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // closed or broken stream: the run goes on
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void attach_parent_console() {}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void write_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }
void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

}  // namespace upd::platform
