// A loopback update node for tests: an in-process HTTP server on 127.0.0.1 (a free
// port) that serves a folder below /v2/updates, with faults injected per resource
// path and a log of every request.
//
// Resource paths are relative to the base URL ("stable/feed-win32-x64.json",
// "chunks/ab/ab12….zst"); a leading '/' is ignored. Missing files, folders and paths
// that try to leave the folder ("..") answer 404.
//
// Faults apply in this order: delay, status, then the body faults (oversized,
// corrupted, truncated, stalled). A fault with a count applies to that many requests
// and then stops; kAlways never stops. Only GET is expected: any other method
// (HEAD included) fails the running test.
//
// Thread-safety: every method may be called from any thread while the server runs.
// The destructor stops the server and waits for its threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace upd::test {

class TestNode {
 public:
  static constexpr int kAlways = -1;

  struct Request {
    std::string path;  // relative to the base URL, or the raw URL path when outside it
    std::chrono::steady_clock::time_point at;
  };

  explicit TestNode(std::filesystem::path root);
  ~TestNode();
  TestNode(const TestNode&) = delete;
  TestNode& operator=(const TestNode&) = delete;

  // "http://127.0.0.1:<port>/v2/updates", without a trailing '/'.
  std::string base_url() const;
  const std::filesystem::path& root() const;

  // Writes a file below the served folder (creating folders).
  void put(std::string_view path, std::string_view bytes) const;

  // Answers `status` with an empty body for the next `times` requests of the path.
  void fail(std::string_view path, int status, int times = kAlways);
  // Waits before answering anything for the path (head and body).
  void delay(std::string_view path, std::chrono::milliseconds wait);
  // Sends the head at once but waits before sending the body.
  void stall_body(std::string_view path, std::chrono::milliseconds wait);
  // Sends the head at once and then the body in pieces of `piece` bytes, waiting
  // `every` after each: a slow link that keeps data flowing.
  void trickle(std::string_view path, std::size_t piece, std::chrono::milliseconds every);
  // Serves the file with one byte changed (its middle byte inverted; an empty file
  // gets one byte).
  void corrupt(std::string_view path, int times = kAlways);
  // Declares the file's full length, sends its first half and closes the connection.
  void truncate(std::string_view path, int times = kAlways);
  // Answers 200 with a chunked body of `bytes` filler bytes, produced as the client
  // reads them; stops early when the client goes away.
  void oversize(std::string_view path, std::size_t bytes);
  // Removes every fault.
  void clear_faults();

  // Requests so far, in arrival order.
  std::vector<Request> requests() const;
  int request_count(std::string_view path) const;
  // Bytes of filler written for oversized bodies so far (to show a client aborted).
  std::size_t oversize_bytes_sent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace upd::test
