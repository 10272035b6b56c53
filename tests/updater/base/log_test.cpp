/*
 * Tests the logger. open_log_in opens updater.log in a folder and first moves an existing file
 * larger than kLogRotateBytes to updater.prev.log. log_info, log_warn and log_error write
 * "timestamp | LEVEL | message" lines with control characters escaped, and close_log ends the
 * file. Lines from concurrent threads stay whole, both in the file and on stderr, where lines go
 * when no file is open. A folder that cannot be created leaves logging on stderr without failing.
 */
#include "updater/base/log.h"

#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace upd::engine {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Splits on '\n' and drops the separators; a final newline adds no empty entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Log, WritesTimestampedLinesAtEveryLevel) {
  TempDir dir;
  open_log_in(dir.path());
  log_info("mode=Check channel=stable");
  log_warn("a | separated message");
  log_error("fatal: boom");
  close_log();
  const auto lines = lines_of(read_text(dir / "updater.log"));
  ASSERT_EQ(lines.size(), 3u);
  // A UTC timestamp to the second with a trailing Z, then the level and the message, separated by
  // " | ".
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \| (INFO|WARN|ERROR) \| .*)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_TRUE(lines[0].ends_with(" | INFO | mode=Check channel=stable"));
  // A " | " inside the message is kept as is; only control characters are escaped.
  EXPECT_TRUE(lines[1].ends_with(" | WARN | a | separated message"));
  EXPECT_TRUE(lines[2].ends_with(" | ERROR | fatal: boom"));
}

// Text from outside (a --target path, a node's answer) cannot forge a line of its own:
// every control character in a message is written as an escape.
TEST(Log, ControlCharactersInAMessageAreEscaped) {
  struct Case {
    std::string message;
    std::string written;
  };
  const Case cases[] = {
      {"target /tmp/nl\n2026-01-01T00:00:00Z | ERROR | forged line", "target /tmp/nl\\n2026-01-01T00:00:00Z | ERROR | forged line"},
      {"cr\rtab\tnul" + std::string(1, '\0') + "esc\x1b[2Jdel\x7f", "cr\\rtab\\tnul\\x00esc\\x1b[2Jdel\\x7f"},
      {"next line\xc2\x85here, \xd0\xbf\xd1\x83\xd1\x82\xd1\x8c C:\\Apps", "next line\\u0085here, \xd0\xbf\xd1\x83\xd1\x82\xd1\x8c C:\\Apps"},
  };
  TempDir dir;
  open_log_in(dir.path());
  for (const auto& c : cases) log_error(c.message);
  close_log();
  const auto lines = lines_of(read_text(dir / "updater.log"));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].ends_with(" | ERROR | " + cases[i].written)) << lines[i];
}

TEST(Log, RotatesOnlyAboveFiveMebibytesAtOpen) {
  // Exactly the limit does not rotate; one byte more does.
  for (std::uintmax_t size : {kLogRotateBytes, kLogRotateBytes + 1}) {
    SCOPED_TRACE(size);
    TempDir dir;
    write_text(dir / "updater.prev.log", "older");
    write_text(dir / "updater.log", std::string(size, 'x'));
    open_log_in(dir.path());
    log_info("after open");
    close_log();
    const bool rotated = size > kLogRotateBytes;
    // After rotation the previous file holds the old log of size bytes, replacing the 5-byte
    // "older"; otherwise it is untouched.
    EXPECT_EQ(std::filesystem::file_size(dir / "updater.prev.log"), rotated ? size : 5u);
    const auto current = read_text(dir / "updater.log");
    // Without rotation the new line is appended to the existing content.
    EXPECT_EQ(current.size() > size, !rotated);
    EXPECT_TRUE(current.ends_with(" | INFO | after open\n"));
  }
}

TEST(Log, LinesFromManyThreadsNeverInterleave) {
  TempDir dir;
  open_log_in(dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log_info(fmt::format("thread {} line {} {}", t, i, std::string(100, 'a' + t)));
    });
  for (auto& thread : threads) thread.join();
  close_log();
  const auto lines = lines_of(read_text(dir / "updater.log"));
  ASSERT_EQ(lines.size(), 800u);
  // Each line must hold one thread digit and 100 copies of one letter (the capture plus \2{99}),
  // so any mixing breaks the match.
  const std::regex shape(R"(.* \| INFO \| thread (\d) line \d+ ([a-d])\2{99})");
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, shape)) << line;
}

// A pipe takes a line longer than its buffer in several pieces; another thread's
// line must never land between them.
TEST(Log, LongLinesOnStderrNeverInterleave) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int saved_stderr = ::dup(STDERR_FILENO);
  ASSERT_GE(saved_stderr, 0);
  ASSERT_GE(::dup2(pipe_ends[1], STDERR_FILENO), 0);
  ::close(pipe_ends[1]);
  std::string captured;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
      captured.append(buffer, static_cast<size_t>(n));
  });
  // At 200,000 characters, each line needs many writes into the pipe.
  constexpr size_t kLength = 200'000;  // several times a pipe's capacity
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < 3; ++i) log_info(fmt::format("thread {} line {} {}", t, i, std::string(kLength, 'a' + t)));
    });
  for (auto& writer : writers) writer.join();
  ::dup2(saved_stderr, STDERR_FILENO);  // closes the pipe's last write end: the reader sees its end
  ::close(saved_stderr);
  reader.join();
  ::close(pipe_ends[0]);

  const auto lines = lines_of(captured);
  ASSERT_EQ(lines.size(), 12u);
  for (const auto& line : lines) {
    const auto start = line.find(" | INFO | thread ");
    ASSERT_NE(start, std::string::npos) << line.substr(0, 100);
    // " | INFO | thread " is 17 characters long, so start + 17 is the thread digit, which maps to
    // the letter 'a' + t.
    const char tag = static_cast<char>('a' + (line[start + 17] - '0'));
    ASSERT_EQ(line.size(), start + 17 + std::string_view("0 line 0 ").size() + kLength) << line.substr(0, 100);
    // The last kLength characters must all be this thread's letter.
    EXPECT_EQ(line.find_first_not_of(tag, line.size() - kLength), std::string::npos) << line.substr(0, 100);
  }
}

TEST(Log, AnUnopenableLogDirectoryIsSilent) {
  TempDir dir;
  write_text(dir / "file", "x");
  // A regular file sits where a directory is needed, so the folder cannot be created.
  open_log_in(dir / "file/logs");  // cannot be created: the log stays on stderr
  log_info("still fine");
  close_log();
  // The test passes as long as nothing above crashes or throws.
  SUCCEED();
}

}  // namespace
}  // namespace upd::engine
