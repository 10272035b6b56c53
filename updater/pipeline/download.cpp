#include "updater/pipeline/download.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "format/chunk_codec.h"
#include "platform/http_client.h"

#include "updater/base/log.h"

namespace upd::engine {
namespace {

// State the workers share. `first_error` is guarded by `error_mutex`; the rest is atomic.
struct SharedProgress {
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> fetched{0};
  std::atomic<std::uint64_t> bytes_done{0};
  std::mutex error_mutex;
  std::optional<Error> first_error;
  std::atomic<bool> failed{false};

  void record(Error error) {
    std::lock_guard lock(error_mutex);
    if (!first_error) first_error = std::move(error);
    failed = true;
  }
};

}  // namespace

ByteCount::ByteCount(std::atomic<std::uint64_t>& done, std::uint64_t total, const DownloadOptions& options)
    : done_(done), total_(total), options_(options) {
  watch_.stop = options.cancel.get();
  watch_.on_body = [this](std::size_t n) {
    heard_ += n;
    report(done_ += n);
  };
}

void ByteCount::finish_item(std::uint64_t size) {
  // Unsigned arithmetic wraps: adding size - heard takes back what was heard too
  // much, and the shared count never dips below what the finished items hold.
  const std::uint64_t done = done_ += size - heard_;
  heard_ = 0;
  report(done);
}

void ByteCount::report(std::uint64_t done) const {
  if (options_.on_bytes) options_.on_bytes(done, total_);
}

Result<std::uint64_t> download_chunks(NodeSet& nodes, const format::ChunkStore& store,
                                      const std::vector<format::ChunkRef>& chunks, const DownloadOptions& options,
                                      PrewrittenFiles* prewritten) {
  if (chunks.empty()) return 0;
  const std::uint64_t count = chunks.size();
  std::uint64_t total_bytes = 0;
  for (const auto& chunk : chunks) total_bytes += chunk.zsize;
  const std::uint64_t step = std::max<std::uint64_t>(1, count / 20);
  const std::size_t workers = std::min<std::size_t>(kMaxDownloadWorkers, chunks.size());
  log_info(fmt::format("download: {} chunks via {} thread(s)", count, workers));

  SharedProgress shared;
  // The chunks become durable and take their names together at the end, also when the
  // stage fails: what was fetched stays for the next run.
  format::ChunkStore::PutBatch batch(store);
  auto work = [&] {
    ByteCount count_bytes(shared.bytes_done, total_bytes, options);
    std::string content;  // the chunk's checked bytes, for `prewritten`
    for (;;) {
      if (shared.failed) return;
      if (options.cancel && options.cancel->load()) {
        shared.record(Error{"download cancelled"});
        return;
      }
      if (options.fail_after_chunks && shared.done.load() >= *options.fail_after_chunks) {
        shared.record(Error{fmt::format("test-injected abort after {} chunks", *options.fail_after_chunks)});
        return;
      }
      const std::size_t index = shared.next.fetch_add(1);
      if (index >= chunks.size()) return;
      const auto& chunk = chunks[index];
      if (!store.contains(chunk.hash)) {
        auto body = nodes.fetch_chunk(chunk.hash, chunk.zsize, count_bytes.watch(), prewritten ? &content : nullptr);
        if (!body) {
          shared.record(body.error());
          return;
        }
        if (auto stored = batch.add(chunk.hash, *body); !stored) {
          shared.record(stored.error());
          return;
        }
        if (prewritten)
          if (auto written = prewritten->deliver(chunk.hash, content); !written) {
            shared.record(written.error());
            return;
          }
        platform::HttpClient::give_back(std::move(*body));  // the next chunk's room
        ++shared.fetched;
      }
      const std::uint64_t done = ++shared.done;
      count_bytes.finish_item(chunk.zsize);
      if (done == count || done % step == 0)
        log_info(fmt::format("download: {}/{} ({}%)", done, count, done * 100 / count));
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);
  for (auto& thread : threads) thread.join();
  // The workers checked every chunk with a decoder of their own; the next stage needs
  // at most one per thread, without the scratch space of a download's.
  format::release_idle_decoders();

  auto committed = batch.commit();
  if (shared.first_error) return fail_with_context("download failed", std::move(*shared.first_error));
  if (!committed) return fail_with_context("download failed", std::move(committed).error());
  return shared.fetched.load();
}

}  // namespace upd::engine
