// The parts of platform/files.h that are built from its other calls, the same on
// every system.
#include "platform/files.h"

#include <atomic>

#include "platform/flush_count.h"

namespace upd::platform {
namespace {

std::atomic<std::uint64_t> g_flush_calls{0};

}  // namespace

std::uint64_t flush_calls() { return g_flush_calls.load(std::memory_order_relaxed); }

void count_flush_call() { g_flush_calls.fetch_add(1, std::memory_order_relaxed); }

Result<void> write_file_in_batch(const fs::path& path, std::string_view bytes) {
  UPD_TRY_ASSIGN(auto file, FileWriter::create(path));
  UPD_TRY(file.write(bytes));
  UPD_TRY(file.sync_in_batch());
  return file.close();
}

Result<void> read_file_into(const fs::path& path, std::string& out) {
  UPD_TRY_ASSIGN(auto reader, FileReader::open(path));
  UPD_TRY_ASSIGN(const std::uint64_t size, reader.size());
  out.resize(static_cast<std::size_t>(size));
  std::size_t used = 0;
  for (;;) {
    // A file that grew since its size was taken is read to its end all the same.
    if (used == out.size()) out.resize(used + 65536);
    UPD_TRY_ASSIGN(const std::size_t got, reader.read(out.data() + used, out.size() - used));
    if (got == 0) break;
    used += got;
  }
  out.resize(used);
  return {};
}

}  // namespace upd::platform
