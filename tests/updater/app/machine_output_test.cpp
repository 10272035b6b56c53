/*
 * Tests pin the machine-readable output. check_report_line turns a CheckReport into one JSON line
 * with a fixed key order and a trailing newline, or returns an error when the version is not
 * UTF-8. event_line does the same for each MachineEventKind and writes only the fields that kind
 * carries. emit_event writes such lines to standard output; the last test redirects stdout into a
 * pipe and checks that lines from concurrent threads arrive whole and in each thread's order.
 */
#include "updater/app/machine_output.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace upd::engine {
namespace {

// The positional initialisers are in the order the expected keys show: installed, latest, build,
// version, critical, download_estimate. std::nullopt comes out as JSON null, and a quote or
// backslash in the version is escaped.
TEST(CheckReport, ExactBytesAndKeyOrder) {
  struct Case {
    CheckReport report;
    const char* line;
  } cases[] = {
      {{118, true, std::nullopt, std::nullopt, false, 0},
       R"({"installed":118,"latest":true,"build":null,"version":null,"critical":false,"download_estimate":0})"},
      {{118, false, 120, "1.4.0", false, 12345678},
       R"({"installed":118,"latest":false,"build":120,"version":"1.4.0","critical":false,"download_estimate":12345678})"},
      {{std::nullopt, false, 7, "a\"b\\c", true, 1},
       R"({"installed":null,"latest":false,"build":7,"version":"a\"b\\c","critical":true,"download_estimate":1})"},
  };
  for (const auto& c : cases) {
    auto line = check_report_line(c.report);
    ASSERT_TRUE(line);
    // Each line ends in exactly one newline, so a reader can split the output on '\n'.
    EXPECT_EQ(*line, std::string(c.line) + "\n");
  }
}

TEST(CheckReport, AVersionThatIsNotUtf8FailsWithContext) {
  // A lone 0xFF byte can never appear in UTF-8, so serialisation fails; rfind(prefix, 0) == 0
  // checks that the message starts with that prefix.
  auto line = check_report_line({1, false, 2, "\xff", false, 0});
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().message.rfind("serialize check json: ", 0), 0u);
}

TEST(MachineEvent, ExactLines) {
  using K = MachineEventKind;
  struct Case {
    MachineEvent event;
    const char* line;
  } cases[] = {
      {{.kind = K::Checking}, R"({"event":"checking"})"},
      {{.kind = K::NoUpdate, .installed = 118}, R"({"event":"no-update","installed":118})"},
      {{.kind = K::NoUpdate, .installed = std::nullopt}, R"({"event":"no-update","installed":null})"},
      {{.kind = K::UpdateAvailable, .build = 120, .version = "1.4.0", .download = 12345678, .critical = false},
       R"({"event":"update-available","build":120,"version":"1.4.0","download":12345678,"critical":false})"},
      {{.kind = K::WindowShown}, R"({"event":"window-shown"})"},
      {{.kind = K::Accepted}, R"({"event":"accepted"})"},
      {{.kind = K::Skipped}, R"({"event":"skipped"})"},
      {{.kind = K::Error, .message = "GET x: \"http 500\""}, R"({"event":"error","message":"GET x: \"http 500\""})"},
  };
  // Each kind writes only its own keys, in a fixed order; for example NoUpdate carries installed,
  // which is written as null when absent.
  for (const auto& c : cases) EXPECT_EQ(event_line(c.event), std::string(c.line) + "\n");
}

// Events from several threads into a real pipe, each line far longer than what a
// pipe writes in one piece: every line read back is whole.
TEST(MachineEvent, LinesFromSeveralThreadsNeverInterleave) {
  // 6 threads × 10 events give 60 lines of about 100 KB each, far above what a pipe takes in one
  // atomic write. Lines come back whole only if emit_event keeps each line's writes together.
  constexpr int kThreads = 6;
  constexpr int kEvents = 10;
  constexpr std::size_t kMessageBytes = 100'000;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::string received;
  // The reader must drain the pipe while the writers run; otherwise they would block as soon as
  // the pipe buffer filled.
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  });

  // Output still buffered in stdout is flushed first so that it does not land in the pipe.
  std::fflush(stdout);
  // The real stdout is duplicated so it can be put back at the end.
  const int saved_stdout = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved_stdout, 0);
  ::dup2(pipe_fds[1], STDOUT_FILENO);
  ::close(pipe_fds[1]);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < kEvents; ++i)
        emit_event({.kind = MachineEventKind::Error,
                    .message = std::string(kMessageBytes, static_cast<char>('a' + t)) + std::to_string(i)});
    });
  // All writers must finish before stdout is restored, or late lines would go to the terminal.
  for (auto& writer : writers) writer.join();
  ::dup2(saved_stdout, STDOUT_FILENO);  // the pipe's last writer goes: the reader sees its end
  ::close(saved_stdout);
  // read returns 0 only once every write end is closed: pipe_fds[1] itself was closed above, and
  // dup2 has just replaced the stdout copy.
  reader.join();
  ::close(pipe_fds[0]);

  std::vector<int> next_event(kThreads, 0);  // each thread's lines arrive in its order
  std::size_t lines = 0;
  for (std::size_t start = 0; start < received.size(); ++lines) {
    const std::size_t end = received.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated last line";
    const auto doc = nlohmann::json::parse(received.substr(start, end - start), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << "line " << lines << " is not whole";
    const std::string message = doc.at("message").get<std::string>();
    // Writer t fills its message with the letter 'a' + t, so the first character identifies the
    // thread.
    const int thread = message.front() - 'a';
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << "line " << lines;
    // For example, thread 2's third line must be 100,000 'c' characters followed by "2".
    EXPECT_EQ(message, std::string(kMessageBytes, message.front()) + std::to_string(next_event[thread]++));
    start = end + 1;
  }
  // 6 × 10 = 60 lines, so none was lost or split.
  EXPECT_EQ(lines, std::size_t{kThreads * kEvents});
}

}  // namespace
}  // namespace upd::engine
