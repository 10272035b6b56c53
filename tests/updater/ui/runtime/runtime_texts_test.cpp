// The runtime's pure parts: error classes, release-notes Markdown, progress and size
// texts, and the progress throttle.
#include <gtest/gtest.h>

#include <cerrno>
#include <QString>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "format/blake3_hash.h"
#include "format/chunk_codec.h"
#include "format/chunk_store.h"
#include "format/node_files.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_node.h"
#include "updater/base/i18n.h"
#include "updater/net/nodes.h"
#include "updater/net/release_fetch.h"
#include "updater/ui/runtime/error_class.h"
#include "updater/ui/runtime/release_notes.h"
#include "updater/ui/runtime/reporters.h"

namespace upd::ui {
namespace {

// Switches the display language for one scope and, on leaving it, sets English again rather than
// whatever was set before, so tests in this file read English as the default between guards.
struct LanguageGuard {
  explicit LanguageGuard(engine::Lang lang) { engine::set_display_language(lang); }
  ~LanguageGuard() { engine::set_display_language(engine::Lang::English); }
};

// classify_error decides from the error's kind and, for errors of no kind, from the system code
// they carry; the message text is never parsed, as the case full of trigger words shows by ending
// in OtherFailure.
TEST(ClassifyError, ByKindAndBySystemCode) {
  struct Case {
    Error error;
    ErrorClass expected;
  };
  const Case cases[] = {
      {{"x", 0, ErrorKind::Network}, ErrorClass::Network},
      {{"x", 0, ErrorKind::Unreachable}, ErrorClass::ServerUnreachable},
      {{"x", 0, ErrorKind::CorruptDownload}, ErrorClass::CorruptedDownload},
      {{"x", 0, ErrorKind::Signature}, ErrorClass::Verification},
      {{"x", 0, ErrorKind::DiskFull}, ErrorClass::DiskFull},
      {{"x", 0, ErrorKind::AppStillRunning}, ErrorClass::AppStillRunning},
      {{"x", EACCES, ErrorKind::AccessDenied}, ErrorClass::OtherFailure},
      // The words of a message do not decide.
      {{"network connection timed out: signature untrusted, disk full, app still running"},
       ErrorClass::OtherFailure},
      // A failed system call carries the kind of its code; an error of no kind that
      // kept a code on its way up is classed by that code.
      {platform::fail_os("write chunk x", ENOSPC).value(), ErrorClass::DiskFull},
      {{"rename a -> b: No space left on device (os error 28)", ENOSPC}, ErrorClass::DiskFull},
      {{"rename a -> b: No such file or directory (os error 2)", ENOENT}, ErrorClass::OtherFailure},
  };
  // The trace is the message, so a failing case names itself; the first cases all share "x" and
  // are told apart only by their position.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message);
    EXPECT_EQ(classify_error(c.error), c.expected);
  }
}

// The engine's own errors, made through its real code paths against loopback nodes.
TEST(ClassifyError, TheEnginesRealErrors) {
  // Each error below comes from the real engine code, so the class it gets is the one the error
  // screen would show.
  test::TempDir dir;
  test::TestNode node(dir.path());
  // The node is started and destroyed inside the lambda, so its base URL names a loopback port
  // that nothing listens on and connections to it are refused.
  const std::string dead = [] {
    test::TempDir empty;
    return test::TestNode(empty.path()).base_url();  // started and stopped: nobody listens
  }();
  engine::NodeSetOptions options;
  // A sleep that returns at once lets retries run back to back, so the 503 and refused cases
  // finish quickly.
  options.sleep = [](std::chrono::seconds) {};
  options.timeouts = platform::HttpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(300)};
  engine::NodeSet live({node.base_url()}, options);
  // Both sets share the same options; only the node list differs.
  engine::NodeSet refused({dead}, options);

  // The hash is of 5000 'c' bytes, but the chunk served under that hash decompresses to "other
  // content", so fetch_chunk gets well-formed bytes that fail their hash.
  const std::string content(5000, 'c');
  const std::string hash = format::blake3_hex(content);
  const std::string other = *format::compress_chunk("other content", 3);
  node.put(format::chunk_path(hash), other);
  // A document and a .sig file that both exist, so verification gets as far as checking the
  // signature and fails there rather than on a missing file.
  node.put("stable/doc.json", "{}");
  node.put("stable/doc.json.sig", "not a signature of this document");
  // The node answers 503 every time, so fetch gives up after its retries with an Unreachable
  // error.
  node.fail("busy.json", 503);
  node.put("slow.json", "{}");
  // A 1500 ms delay is longer than the 300 ms limit set above, so the request ends in a timeout.
  node.delay("slow.json", std::chrono::milliseconds(1500));

  struct Case {
    const char* name;
    Result<void> outcome;
    ErrorClass expected;
  };
  // Reduces any Result<T> to Result<void>, keeping only its error, so outcomes of different value
  // types fit one array.
  auto drop = [](auto result) -> Result<void> {
    if (!result) return tl::unexpected(result.error());
    return {};
  };
  // Every case runs while the array is being initialised, in the written order, before the loop
  // below checks any of them.
  const Case cases[] = {
      {"refused connection", drop(refused.fetch("stable/feed-win32-x64.json")), ErrorClass::ServerUnreachable},
      {"5xx on every try", drop(live.fetch("busy.json")), ErrorClass::ServerUnreachable},
      {"no node answered the probe", drop(engine::select_nodes({dead, dead}, "stable", "win32-x64")),
       ErrorClass::Network},
      {"chunk bytes fail their hash", drop(live.fetch_chunk(hash, other.size())), ErrorClass::CorruptedDownload},
      {"signature", engine::verify_signed_document(live, "stable/doc.json", "{}", {std::string(64, 'a')}),
       ErrorClass::Verification},
      {"missing file", drop(live.fetch("absent.json")), ErrorClass::OtherFailure},
      {"disk full while storing a chunk", [&] {
         // Opens a real chunk store in the temporary folder; if opening fails, its error is what
         // gets classified.
         auto store = format::ChunkStore::open(dir / "store");
         if (!store) return Result<void>(tl::unexpected(store.error()));
         // The fault hook makes platform file operations fail with ENOSPC; it is cleared right
         // after the put so that no later case or test sees the fault.
         platform::set_fault_hook([](std::string_view, const std::filesystem::path&) { return ENOSPC; });
         auto put = store->put(hash, *format::compress_chunk(content, 3));
         platform::set_fault_hook(nullptr);
         return put;
       }(),
       ErrorClass::DiskFull},
      // Last: the node's answers to it are still sleeping when the test ends.
      {"timed out", drop(live.fetch("slow.json")), ErrorClass::Network},
  };
  // ASSERT_FALSE stops the loop if an operation succeeded, since reading error() from a success
  // would be invalid.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.outcome);
    // Added after the assert, so the trace shows the engine's message only when there is an error
    // to show.
    SCOPED_TRACE(c.outcome.error().message);
    EXPECT_EQ(classify_error(c.outcome.error()), c.expected);
  }
}

// The first two checks run under the default English; from the guard on, the same function gives
// Russian until the test ends.
TEST(ErrorMessage, FollowsTheDisplayLanguage) {
  EXPECT_EQ(error_message(ErrorClass::Network), "Could not reach the update server. Check your connection.");
  EXPECT_EQ(error_message(ErrorClass::ElevationFailed), "Could not obtain administrator rights.");
  LanguageGuard russian(engine::Lang::Russian);
  EXPECT_EQ(error_message(ErrorClass::DiskFull), "Недостаточно места на диске для установки обновления.");
  EXPECT_EQ(error_message(ErrorClass::ServerUnreachable), "Сервер обновлений сейчас недоступен. Повторите попытку позже.");
  EXPECT_EQ(error_message(ErrorClass::CorruptedDownload), "Загрузка пришла повреждённой. Повторите попытку.");
}

TEST(ErrorMessage, EveryClassHasItsOwnSentenceInBothLanguages) {
  // The number of ErrorClass values, read as 0 to 10; a class added to the enum goes unchecked
  // here until this count grows.
  constexpr int kClasses = 11;
  for (const engine::Lang lang : {engine::Lang::English, engine::Lang::Russian}) {
    LanguageGuard guard(lang);
    // insert returns false in .second when the sentence is already in the set, which flags two
    // classes sharing one sentence.
    std::set<std::string> seen;
    for (int value = 0; value < kClasses; ++value) {
      const std::string sentence = error_message(static_cast<ErrorClass>(value));
      EXPECT_TRUE(seen.insert(sentence).second) << "class " << value << " repeats " << sentence;
    }
  }
  // The guards in the loop have ended and English is set again, so these are the English
  // sentences.
  EXPECT_EQ(error_message(ErrorClass::ServerUnreachable), "The update server is unavailable right now. Try again later.");
  EXPECT_EQ(error_message(ErrorClass::CorruptedDownload), "The download arrived damaged. Try again.");
}

// The error screen sits under the headline "Something went wrong" and ends with
// "Details are in the log." and the log file: no class sentence says either again.
TEST(ErrorMessage, NoSentenceRepeatsWhatTheErrorScreenSays) {
  struct Language {
    engine::Lang lang;
    std::vector<std::string> said_by_the_screen;
  };
  // The words are given in lower case because each sentence is lowered before the search;
  // QString::toLower also lowers Cyrillic, which byte-wise lowering of a std::string would not.
  const Language languages[] = {
      {engine::Lang::English, {"something went wrong", "log"}},
      {engine::Lang::Russian, {"что-то пошло не так", "журнал"}},
  };
  for (const Language& language : languages) {
    LanguageGuard guard(language.lang);
    // Covers every value from 0 up to and including ElevationFailed.
    for (int value = 0; value <= static_cast<int>(ErrorClass::ElevationFailed); ++value) {
      const std::string sentence = error_message(static_cast<ErrorClass>(value));
      SCOPED_TRACE(sentence);
      const QString lower = QString::fromStdString(sentence).toLower();
      for (const std::string& said : language.said_by_the_screen)
        EXPECT_FALSE(lower.contains(QString::fromStdString(said))) << said;
    }
  }
}

// prepare_markdown reduces Markdown to what the notes view renders: headings become bold lines,
// each code line becomes an inline span ending in two spaces as a hard break, and every "<"
// outside a code span is escaped with a backslash so that no HTML reaches the reader; each output
// line ends in "\n".
TEST(PrepareMarkdown, ReducesEveryConstructToTheRenderedSubset) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // A vector rather than an array, since the members are std::string and some cases are built from
  // joined literals.
  const std::vector<Case> cases = {
      {"heading", "## Calls", "**Calls**\n"},
      {"heading of hashes only", "###", ""},
      {"thematic breaks", "---\n***\n_*-_", ""},
      {"spaced hyphens stay", "- - -", "- - -\n"},
      {"two hyphens stay", "--", "--\n"},
      {"quote and indentation", "   > > quoted", "quoted\n"},
      {"table row", "| a | b |", "`| a | b |`  \n"},
      {"image becomes link", "see ![logo](https://x/l.png) and ![b](c)", "see [logo](https://x/l.png) and [b](c)\n"},
      {"no image is left behind by a second \"!\"", "!![x](http://t/i.png)", "[x](http://t/i.png)\n"},
      {"image in a heading", "# ![x](http://t/i.png)", "**[x](http://t/i.png)**\n"},
      {"fenced block", "```\ncode  \n\nx`y\n```\nafter", "`code`  \n  \n`` x`y ``  \n" "after\n"},
      {"fences of both kinds toggle one flag", "~~~\n# not a heading\n```\n# heading", "`# not a heading`  \n**heading**\n"},
      {"carriage returns", "line one\r\nline two\r", "line one\nline two\n"},
      {"plain list", "- one\n- two", "- one\n- two\n"},
      // No HTML reaches the Markdown reader: it would load images and backgrounds.
      {"html outside code is escaped", "<img src=\"http://x/t.png\"> a<b",
       "\\<img src=\"http://x/t.png\"> a\\<b\n"},
      {"html block", "<table background=\"http://x/t.png\"><tr><td>x</td></tr></table>",
       "\\<table background=\"http://x/t.png\">\\<tr>\\<td>x\\</td>\\</tr>\\</table>\n"},
      {"html in a heading", "# <img src=x>", "**\\<img src=x>**\n"},
      {"html inside a code span stays as written", "run `a<b` and <i>", "run `a<b` and \\<i>\n"},
      // A backtick run that its own line does not close is escaped: it could otherwise
      // open a code span that the next line closes, and a "<" this line sees as code
      // would be HTML to the reader.
      {"an unclosed backtick does not hide what follows", "x ` <img src=y>", "x \\` \\<img src=y>\n"},
      {"a code span across lines", "x `\n` <img src=http://t/i.png> `",
       "x \\`\n` <img src=http://t/i.png> `\n"},
      {"a longer run does not close a code span", "`a`` <i>", "\\`a\\`\\` \\<i>\n"},
      {"an escaped backtick opens nothing", "\\` <i> `", "\\` \\<i> \\`\n"},
      {"an escaped bracket stays escaped", "\\<i>", "\\<i>\n"},
      {"an autolink becomes text", "<https://x.org>", "\\<https://x.org>\n"},
      // A code line is fenced with more backticks than it holds in a row, so that a
      // run inside cannot end the code and let HTML out.
      {"table row holding a double backtick", "| `` <img src=x> `` |", "``` | `` <img src=x> `` | ```  \n"},
      {"fenced line holding a triple backtick", "~~~\na ``` <i>\n~~~", "```` a ``` <i> ````  \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prepare_markdown(c.in), c.out);
  }
}

// With russian true the Russian text wins and English is the fallback; with false the order flips;
// when both are empty the result is the empty string.
TEST(PickText, PrefersTheDisplayLanguageThenAnyText) {
  struct Case {
    format::LangText text;
    bool russian;
    const char* expected;
  };
  const Case cases[] = {
      {{"ру", "en"}, true, "ру"},     {{"ру", "en"}, false, "en"}, {{"", "en"}, true, "en"},
      {{"ру", ""}, false, "ру"},      {{"", ""}, true, ""},        {{"", ""}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expected) + (c.russian ? " ru" : " en"));
    EXPECT_EQ(pick_text(c.text, c.russian), c.expected);
  }
}

TEST(CappedNotes, LongNotesAreCutAtALineWithAMark) {
  // A line of 1000 bytes is appended until the total passes kMaxNotesBytes, so the cut has to fall
  // on a line boundary before the end.
  const std::string line(1000, 'x');
  std::string lines;
  while (lines.size() <= kMaxNotesBytes) lines += line + "\n";
  const std::string cut = capped_notes(lines);
  EXPECT_LE(cut.size(), kMaxNotesBytes + 8);
  // The cut keeps whole lines and then adds "\n" and "…", the latter three bytes in UTF-8, so the
  // mark adds four bytes.
  EXPECT_TRUE(cut.ends_with(line + "\n…")) << cut.substr(cut.size() - 20);

  // One long line of two-byte letters is cut between letters.
  std::string letters;
  while (letters.size() <= kMaxNotesBytes + 1) letters += "ж";
  const std::string cut_letters = capped_notes("a" + letters);
  EXPECT_TRUE(cut_letters.ends_with("ж\n…"));
  EXPECT_LE(cut_letters.size(), kMaxNotesBytes + 4);

  // Exactly kMaxNotesBytes bytes is within the limit and comes back unchanged; the empty string
  // also stays empty.
  const std::string exact(kMaxNotesBytes, 'y');
  EXPECT_EQ(capped_notes(exact), exact);
  EXPECT_EQ(capped_notes(""), "");

  // Each release's notes and summary are capped.
  format::ReleaseNotes huge{{"", std::string(3 * kMaxNotesBytes, 's')}, {"", lines}};
  const auto entries = build_changelog({{"1.0.0", "2026-10-01", huge}}, false);
  ASSERT_EQ(entries.size(), 1);
  EXPECT_LE(entries[0].summary.toUtf8().size(), static_cast<qsizetype>(kMaxNotesBytes + 4));
  ASSERT_EQ(entries[0].notes.size(), 1);
  EXPECT_LE(entries[0].notes[0].toUtf8().size(), static_cast<qsizetype>(kMaxNotesBytes + 8));
}

// Only the https and mailto schemes pass, in any letter case; plain http, local files, paths, the
// empty string and a scheme word without its colon are all refused.
TEST(OpenableLink, OnlyWebPagesAndMailAddresses) {
  for (const char* url : {"https://quolatalk.com", "HTTPS://x.org/a?b", "mailto:team@quolatalk.com", "MailTo:a@b"})
    EXPECT_TRUE(is_openable_link(url)) << url;
  for (const char* url : {"file:///etc/passwd", "http://x.org", "ftp://x.org", "javascript:alert(1)",
                          "smb://host/share", "/etc/passwd", "", "https", "mailto"})
    EXPECT_FALSE(is_openable_link(url)) << url;
}

// A release with nullopt notes, and one whose notes are whitespace or empty in both languages,
// gets has_notes false and an empty list; the summary still follows pick_text.
TEST(BuildChangelog, EntriesWithAndWithoutNotes) {
  format::ReleaseNotes notes{{"Сводка", "Summary"}, {"", "# New\n- calls"}};
  format::ReleaseNotes blank{{"", "s"}, {" \n\t", ""}};
  const std::vector<ChangelogSource> sources = {
      {"1.2.0", "2026-12-01", notes}, {"1.1.0", "2026-11-01", std::nullopt}, {"1.0.0", "2026-10-01", blank}};
  const auto en = build_changelog(sources, false);
  ASSERT_EQ(en.size(), 3);
  EXPECT_EQ(en[0].version, "1.2.0");
  EXPECT_EQ(en[0].summary, "Summary");
  EXPECT_TRUE(en[0].has_notes);
  EXPECT_EQ(en[0].notes, QStringList{"**New**\n- calls\n"});
  EXPECT_EQ(en[1].summary, "");
  EXPECT_FALSE(en[1].has_notes);
  EXPECT_TRUE(en[1].notes.isEmpty());
  EXPECT_FALSE(en[2].has_notes);
  EXPECT_TRUE(en[2].notes.isEmpty());
  const auto ru = build_changelog(sources, true);
  EXPECT_EQ(ru[0].summary, "Сводка");
  // The Russian notes are empty, so pick_text falls back to the English ones.
  EXPECT_EQ(ru[0].notes, QStringList{"**New**\n- calls\n"});  // no Russian notes: the English ones
}

TEST(ProgressText, SizesAndSpeedInBothLanguages) {
  struct Case {
    std::uint64_t done, total;
    double rate;
    engine::Lang lang;
    const char* expected;
  };
  // The unit follows the total: 85'000'000 shows as MB and 800'000 as kB. Sizes are rounded to
  // whole units, so 1'499'999 gives 1 and 2'500'001 gives 3. The rate is in MB/s and shows as kB/s
  // below 1, so 0.35 gives 350 kB/s. Russian uses its own unit names and a decimal comma.
  const Case cases[] = {
      {12'000'000, 85'000'000, 3.4, engine::Lang::English, "12 / 85 MB  \u00b7  3.4 MB/s"},
      {12'000'000, 85'000'000, 3.4, engine::Lang::Russian, "12 / 85 МБ  \u00b7  3,4 МБ/с"},
      {0, 0, 0.0, engine::Lang::English, "0 / 0 kB  \u00b7  0 kB/s"},
      {1'499'999, 2'500'001, 12.25, engine::Lang::English, "1 / 3 MB  \u00b7  12.2 MB/s"},
      // Small downloads in kilobytes, slow ones in kilobytes per second.
      {120'400, 800'000, 0.35, engine::Lang::English, "120 / 800 kB  \u00b7  350 kB/s"},
      {120'400, 800'000, 0.35, engine::Lang::Russian, "120 / 800 кБ  \u00b7  350 кБ/с"},
      {999'400, 999'400, 1.0, engine::Lang::English, "999 / 999 kB  \u00b7  1.0 MB/s"},
      {999'600, 999'600, 0.9996, engine::Lang::English, "1 / 1 MB  \u00b7  1.0 MB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    LanguageGuard lang(c.lang);
    EXPECT_EQ(progress_text(c.done, c.total, c.rate), c.expected);
  }
}

TEST(DownloadSizeText, KilobytesThenMegabytesThenGigabytes) {
  struct Case {
    std::uint64_t bytes;
    engine::Lang lang;
    const char* expected;
  };
  // Below 999'500 bytes the size is whole kB; from there it is MB with one decimal, up to 1000.0
  // MB at 999'999'999; from 1'000'000'000 it is GB with two decimals.
  const Case cases[] = {
      {0, engine::Lang::English, "0 kB"},
      {350'200, engine::Lang::English, "350 kB"},
      {350'200, engine::Lang::Russian, "350 кБ"},
      {999'499, engine::Lang::English, "999 kB"},
      {999'500, engine::Lang::English, "1.0 MB"},
      {48'300'000, engine::Lang::English, "48.3 MB"},
      {999'999'999, engine::Lang::English, "1000.0 MB"},
      {1'000'000'000, engine::Lang::English, "1.00 GB"},
      {2'345'000'000, engine::Lang::Russian, "2,35 ГБ"},
      {10'500'000, engine::Lang::Russian, "10,5 МБ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    LanguageGuard lang(c.lang);
    EXPECT_EQ(download_size_text(c.bytes), c.expected);
  }
}

// The reporter under a clock the test moves.
class ProgressReporterTest : public ::testing::Test {
 protected:
  using ms = std::chrono::milliseconds;
  // One call of the reporter's display callback: the bar fraction and the text.
  struct Shown {
    float fraction;
    std::string text;
  };
  // Moves the clock that the reporter reads to a point measured from start_.
  void at(ms offset) { now_ = start_ + offset; }

  // Declared before the reporter, which reads the clock when it is made.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  const std::chrono::steady_clock::time_point start_ = now_;
  std::vector<Shown> shown_;
  // The first callback records what would be shown; the second is the clock, returning now_ as
  // moved by at().
  ProgressReporter reporter_{[this](float f, std::string t) { shown_.push_back({f, std::move(t)}); },
                             [this] { return now_; }};
};

// Shown at 0, 90, 180, 270 and 360 ms, five reports. At 90 ms, 90'000 of 1'000'000 bytes gives
// 0.09. The report with done equal to total is shown even though it comes only 45 ms after the
// last one shown.
TEST_F(ProgressReporterTest, ThinsReportsToOnePer90msAndAlwaysShowsTheLast) {
  // Reports 10 ms apart for 400 ms: the first at once, then one per 90 ms stretch.
  for (int t = 0; t <= 400; t += 10) {
    at(ms(t));
    reporter_.report(static_cast<std::uint64_t>(t) * 1000, 1'000'000);
  }
  std::vector<std::string> texts;
  for (const auto& s : shown_) texts.push_back(s.text);
  ASSERT_EQ(shown_.size(), 5u);  // 0, 90, 180, 270, 360
  EXPECT_FLOAT_EQ(shown_[1].fraction, 0.09f);
  at(ms(405));
  reporter_.report(1'000'000, 1'000'000);  // the final one, 5 ms later
  ASSERT_EQ(shown_.size(), 6u);
  EXPECT_FLOAT_EQ(shown_.back().fraction, 1.0f);
}

TEST_F(ProgressReporterTest, SpeedMovesEveryQuarterSecondOverTheLastSecond) {
  struct Step {
    int at_ms;
    std::uint64_t done;
    const char* expected;
  };
  // The figure moves only when a quarter second has passed since the last one. At 400 ms only 150
  // ms have passed, so 8.0 stays. At 2000 ms the window starts at the 500 ms sample: 9 MB less 3
  // MB over 1.5 s is 4.0 MB/s. At 3000 ms the count falls, giving 0 instead of a negative speed.
  const Step steps[] = {
      {100, 1'000'000, "1 / 100 MB  \u00b7  0 kB/s"},  // no quarter second yet
      {250, 2'000'000, "2 / 100 MB  \u00b7  8.0 MB/s"},  // 2 MB over 0.25 s
      {400, 2'600'000, "3 / 100 MB  \u00b7  8.0 MB/s"},  // too soon after the last figure
      {500, 3'000'000, "3 / 100 MB  \u00b7  6.0 MB/s"},  // 3 MB over 0.5 s
      {2000, 9'000'000, "9 / 100 MB  \u00b7  4.0 MB/s"},  // the last second's window: 6 MB over 1.5 s
      {3000, 8'000'000, "8 / 100 MB  \u00b7  0 kB/s"},  // an earlier count arriving late: no negative speed
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at_ms);
    at(ms(step.at_ms));
    reporter_.report(step.done, 100'000'000);
    EXPECT_EQ(shown_.back().text, step.expected);
  }
}

// With a total of 0 the fraction is 0 while nothing is done and 1 once anything is; five bytes
// still round to 0 kB in the text.
TEST_F(ProgressReporterTest, ZeroTotalGivesTheDoneCountAsFraction) {
  reporter_.report(0, 0);
  EXPECT_FLOAT_EQ(shown_.back().fraction, 0.0f);
  at(ms(100));
  reporter_.report(5, 0);
  EXPECT_FLOAT_EQ(shown_.back().fraction, 1.0f);
  EXPECT_EQ(shown_.back().text, "0 / 0 kB  \u00b7  0 kB/s");
}

// Only Downloading has a determinate bar; only Preparing and Downloading offer cancel, and every
// later stage runs to the end.
TEST(StageView, OnlyPreparingAndDownloadingCanBeCancelled) {
  struct Case {
    engine::UpdateStage stage;
    const char* text;
    bool indeterminate, cancellable;
  };
  const Case cases[] = {
      {engine::UpdateStage::Preparing, "Preparing…", true, true},
      {engine::UpdateStage::Downloading, "Downloading…", false, true},
      {engine::UpdateStage::Assembling, "Assembling…", true, false},
      {engine::UpdateStage::Applying, "Applying…", true, false},
      {engine::UpdateStage::Finishing, "Finishing…", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const StageView view = stage_view(c.stage);
    EXPECT_EQ(view.text, c.text);
    EXPECT_EQ(view.indeterminate, c.indeterminate);
    EXPECT_EQ(view.cancellable, c.cancellable);
  }
  // The guard is made after the loop, so the English checks above are unaffected and English is
  // set again when the test ends.
  LanguageGuard russian(engine::Lang::Russian);
  EXPECT_EQ(stage_view(engine::UpdateStage::Applying).text, "Применение…");
}

}  // namespace
}  // namespace upd::ui
