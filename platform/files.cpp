// The parts of platform/files.h that are built from its other calls, the same on
// every system.
#include "platform/files.h"

namespace upd::platform {

Result<void> write_file_in_batch(const fs::path& path, std::string_view bytes) {
  UPD_TRY_ASSIGN(auto file, FileWriter::create(path));
  UPD_TRY(file.write(bytes));
  UPD_TRY(file.sync_in_batch());
  return file.close();
}

}  // namespace upd::platform
