#include <fmt/format.h>

#include "format/local_chunker.h"
#include "platform/console.h"
#include "publisher/commands.h"

namespace upd::publisher {

// One line per chunk: offset, size, BLAKE3, as the updater will cut the same file.
Result<int> run_chunks(const format::ParsedArgs&, const std::string& file) {
  UPD_TRY_ASSIGN(auto cut, format::chunk_local_file(file));
  std::string out;
  for (const auto& chunk : cut.chunks) out += fmt::format("{} {} {}\n", chunk.offset, chunk.size, chunk.hash);
  platform::write_stdout(out);
  return 0;
}

}  // namespace upd::publisher
