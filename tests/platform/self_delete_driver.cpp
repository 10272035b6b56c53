// Asks for its own file to be deleted once it has ended, then goes on and exits 0,
// so that a test can watch the file go.
//
//   self_delete_driver
//
// Prints "deletion arranged", or the error on standard error with exit code 1.
#include <string>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/self_delete.h"

int main() {
  auto arranged = upd::platform::current_executable_path().and_then(upd::platform::delete_executable_after_exit);
  if (!arranged) {
    upd::platform::write_stderr(arranged.error().message + "\n");
    return 1;
  }
  upd::platform::write_stdout("deletion arranged\n");
  return 0;
}
