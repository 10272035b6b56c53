// The real window with its worker, offscreen, against a loopback node serving
// releases made by the release tool: every flow driven through the window's
// callbacks (or clicks) and judged by its properties, the installation, config.json,
// the desktop entries and the registry store, all in a temporary folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <QTimer>
#include <QQuickWindow>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "format/node_files.h"
#include "format/manifest.h"
#include "format/records.h"
#include "platform/registry.h"
#include "tests/support/release_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_node.h"
#include "tests/updater/log_capture.h"
#include "tests/updater/ui/window/window_fixture.h"
#include "updater/base/config.h"
#include "updater/base/flags.h"
#include "updater/base/i18n.h"
#include "updater/base/locations.h"
#include "updater/install/discovery.h"
#include "updater/install/elevation.h"
#include "updater/install/install_registry.h"
#include "updater/install/installed_state.h"
#include "updater/install/shortcuts.h"
#include "updater/pipeline/update_check.h"
#include "updater/ui/runtime/release_notes.h"
#include "updater/ui/runtime/window_runtime.h"

namespace upd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::UiCommand;

class WindowRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_gui_app();
    engine::set_display_language(engine::Lang::English);
    env_.set("APPDATA", (dir_ / "appdata").string());
    env_.set("LOCALAPPDATA", (dir_ / "local").string());
    env_.set("ProgramFiles", (dir_ / "pf").string());
    env_.set("XDG_STATE_HOME", (dir_ / "state").string());
    env_.set("XDG_DATA_HOME", (dir_ / "data").string());
    env_.set("XDG_DESKTOP_DIR", (dir_ / "Desktop").string());
    // Launched programs run as this process's user.
    env_.set("PKEXEC_UID", std::nullopt);
    env_.set("SUDO_UID", std::nullopt);
    fs::create_directories(dir_ / "node");
    cwd_ = fs::current_path();  // an uninstall moves it
  }
  void TearDown() override {
    session_.reset();
    engine::set_display_language(engine::Lang::English);
    fs::current_path(cwd_);
    EXPECT_EQ(take_markup_warnings(), QStringList{});
  }

  void publish(std::uint64_t build, const std::string& version, const TreeSpec& files, bool critical = false,
               const std::string& channel = "stable") {
    const fs::path notes = dir_ / fmt::format("notes-{}.json", build);
    write_text(notes, fmt::format(R"({{"summary":{{"en":"Release {}","ru":"Выпуск {}"}},)"
                                  R"("notes":{{"en":"# Calls\n- quieter {}","ru":"# Звонки\n- тише {}"}}}})",
                                  version, version, version, version));
    releases_.publish(channel, build, version, files, [&](publisher::ReleaseOptions& o) {
      o.critical = critical;
      o.notes = notes;
    });
  }

  // Publishes a build whose notes hold `notes` in English only.
  void publish_with_notes(std::uint64_t build, const std::string& version, const TreeSpec& files,
                          const std::string& notes) {
    std::string quoted;
    for (const char c : notes) {
      if (c == '"' || c == '\\') quoted += '\\';
      if (c == '\n') {
        quoted += "\\n";
        continue;
      }
      quoted += c;
    }
    const fs::path path = dir_ / fmt::format("notes-{}.json", build);
    write_text(path, R"({"summary":{"en":"Release notes","ru":"Что нового"},"notes":{"en":")" + quoted +
                         R"(","ru":"Заметки"}})");
    releases_.publish("stable", build, version, files, [&](publisher::ReleaseOptions& o) { o.notes = path; });
  }

  // The notes the offer lists for `version` (none when it is not listed).
  QStringList notes_of(const QString& version) {
    for (const QVariant& entry : state().changelog())
      if (entry.toMap()["version"].toString() == version) return entry.toMap()["notes"].toStringList();
    ADD_FAILURE() << "no entry " << version.toStdString();
    return {};
  }

  // Build `build` in place as if an update had put it there: its files and installed.json.
  void install_build(std::uint64_t build, const TreeSpec& files) {
    make_tree(install_, files);
    write_text(install_ / ".quola-update/installed.json",
               read_text(dir_ / fmt::format("node/stable/manifest-{}-win32-x64.json", build)));
  }

  format::Manifest manifest_of(std::uint64_t build) {
    auto m = format::manifest_from_json(read_text(dir_ / fmt::format("node/stable/manifest-{}-win32-x64.json", build)));
    EXPECT_TRUE(m);
    return m ? *m : format::Manifest{};
  }

  std::uint64_t installed_build() {
    auto m = engine::read_installed_state(install_);
    return m ? m->build : 0;
  }

  ui::JobContext context(std::vector<std::string> extra = {}, bool with_target = true) {
    std::vector<std::string> raw = {"--base-url", node_.base_url(), "--pubkey", releases_.public_key()};
    if (with_target) raw.insert(raw.end(), {"--target", install_.string()});
    raw.insert(raw.end(), extra.begin(), extra.end());
    auto parsed = engine::parse_flags(raw);
    EXPECT_TRUE(parsed);
    engine::NodeSetOptions options;
    options.sleep = [](std::chrono::seconds) {};  // retries without waiting
    auto ctx = ui::build_job_context(*parsed, false, options);
    EXPECT_TRUE(ctx) << (ctx ? "" : ctx.error().message);
    return std::move(*ctx);
  }

  void open(ui::JobContext ctx, std::optional<UiCommand> initial = UiCommand{UiCommand::Kind::Boot}) {
    ui::RuntimeHooks hooks;
    hooks.parent_events = {[this] { events_.push_back("accepted"); }, [this] { events_.push_back("skipped"); }};
    if (!real_folder_dialog_) {
      hooks.pick_folder = [this](const fs::path& start) {
        pick_starts_.push_back(start);
        return next_pick_;
      };
    }
    auto session = ui::WindowSession::open(std::move(ctx), std::move(initial), hooks);
    ASSERT_TRUE(session) << session.error().message;
    session_ = std::move(*session);
  }

  ui::WindowState& state() { return session_->state(); }
  QQuickWindow* native() { return session_->window().window(); }
  // A click on the named item, as a user would.
  void click(const char* object_name) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(native()));
    click_item(native(), find_item(native(), object_name));
  }

  // Turns the event loop until `done` holds; false after `timeout`.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  bool wait_screen(int screen) {
    const bool reached = wait_for([&] { return state().screen() == screen && !session_->worker_busy(); });
    if (!reached) ADD_FAILURE() << "screen " << state().screen() << ", waited for " << screen;
    return reached;
  }
  // The worker has taken every command sent so far and finished it.
  void settle_worker() {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(wait_for([&] { return !session_->worker_busy(); }));
    QCoreApplication::processEvents();
  }

  engine::Config config() {
    auto path = engine::config_path();
    EXPECT_TRUE(path);
    return engine::load_config(*path).config;
  }
  bool config_exists() { return fs::exists(*engine::config_path()); }

  void delay_chunks(std::uint64_t build, std::chrono::milliseconds wait) {
    for (const auto& file : manifest_of(build).files)
      for (const auto& chunk : file.chunks) node_.delay(format::chunk_path(chunk.hash), wait);
  }
  // Build 1 installed and build 2 on offer, each of whose chunks arrives slowly but
  // steadily: 16 KiB every 50 ms, so no chunk (256 KiB at least) lands within 750 ms.
  void offer_with_slow_chunks() {
    publish(1, "1.0.0", build1_);
    publish(2, "1.1.0", build2_);
    install_build(1, build1_);
    for (const auto& file : manifest_of(2).files)
      for (const auto& chunk : file.chunks) node_.trickle(format::chunk_path(chunk.hash), 16 * 1024, 50ms);
    open(context({"--channel", "stable"}));
    ASSERT_TRUE(wait_screen(2));
  }

  bool registry_present() {
    auto value = platform::registry_get_value(engine::kRegistryKey, "InstallDir");
    return value && value->has_value();
  }
  fs::path menu_entry() { return dir_ / "data/applications/quolaTalk.desktop"; }
  fs::path desktop_entry() { return dir_ / "Desktop/quolaTalk.desktop"; }
  // What a person has around an installation, which removing it must not touch.
  void write_bystanders() {
    write_text(dir_ / "appdata/quolaTalk/settings.json", "{}");
    write_text(dir_ / "data/applications/other.desktop", "[Desktop Entry]\n");
    write_text(dir_ / "neighbour/keep.txt", "keep");
  }
  void expect_bystanders_kept() {
    EXPECT_TRUE(fs::exists(dir_ / "data/applications/other.desktop"));
    EXPECT_EQ(read_text(dir_ / "neighbour/keep.txt"), "keep");
    EXPECT_TRUE(fs::exists(dir_ / "appdata"));
  }
  // Builds 1 and 2 published and build 1 installed, with the application standing in
  // as a script that writes what `commands` print (where and as whom it runs) into the
  // returned file once started. The script is the same in both builds, so the update
  // leaves the executable bit set here in place.
  fs::path publish_reporting_app(const std::string& commands) {
    const fs::path report = dir_ / "launched";
    const std::string app =
        fmt::format("#!/bin/sh\n{{ {1}; }} > '{0}.tmp' && mv '{0}.tmp' '{0}'\n", report.string(), commands);
    TreeSpec build1 = build1_, build2 = build2_;
    build1["quolatalk.exe"] = build2["quolatalk.exe"] = app;
    publish(1, "1.0.0", build1);
    publish(2, "1.1.0", build2);
    install_build(1, build1);
    fs::permissions(install_ / "quolatalk.exe", fs::perms::owner_all, fs::perm_options::add);
    return report;
  }
  // A stand-in xdg-open first in PATH that writes down what it was asked to open,
  // each followed by '|', into the returned file.
  fs::path fake_opener() {
    const fs::path record = dir_ / "opened";
    write_text(dir_ / "bin/xdg-open",
               fmt::format("#!/bin/sh\nprintf '%s|' \"$@\" >> '{}'\n", record.string()));
    fs::permissions(dir_ / "bin/xdg-open", fs::perms::owner_all, fs::perm_options::add);
    env_.set("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
    return record;
  }
  // Waits for the file a launched program writes last (renamed into place).
  bool wait_for_file(const fs::path& path) { return wait_for([&] { return fs::exists(path); }, 10s); }

  TempDir dir_;
  ScopedEnv env_;
  fs::path cwd_;
  TestNode node_{dir_ / "node"};
  ReleaseFixture releases_{dir_ / "node"};
  fs::path install_ = dir_ / "install";
  std::unique_ptr<ui::WindowSession> session_;
  std::optional<fs::path> next_pick_;
  std::vector<fs::path> pick_starts_;
  bool real_folder_dialog_ = false;  // Qt's own dialog instead of next_pick_
  std::vector<std::string> events_;  // what the worker told the application that opened the window

  const TreeSpec build1_{{"quolatalk.exe", seeded_bytes(200000, 1)}, {"data/big.bin", seeded_bytes(3'000'000, 2)}};
  const TreeSpec build2_{{"quolatalk.exe", seeded_bytes(200000, 3)},
                         {"data/big.bin", seeded_bytes(3'000'000, 4)},
                         {"data/new.bin", seeded_bytes(1'500'000, 5)}};
};

TEST_F(WindowRuntimeTest, BootWithInstallationOffersTheUpdateAndUpdatesWithLiveProgress) {
  publish(1, "1.0.0", build1_);
  publish(2, "1.1.0", build2_);
  install_build(1, build1_);
  open(context({"--channel", "stable"}));
  ASSERT_TRUE(wait_screen(2));
  EXPECT_EQ(state().version(), "1.0.0");
  EXPECT_EQ(state().newVersion(), "1.1.0");
  EXPECT_EQ(state().newBuild(), 2);
  EXPECT_TRUE(state().downloadSize().endsWith(" MB")) << state().downloadSize().toStdString();
  EXPECT_EQ(state().installDir().toStdString(), install_.string());
  const QVariantList changelog = state().changelog();
  // The feed's history: the build on offer first, then the releases before it, with
  // their signed notes.
  ASSERT_EQ(changelog.size(), 2);
  EXPECT_EQ(changelog[0].toMap()["version"].toString(), "1.1.0");
  EXPECT_EQ(changelog[0].toMap()["summary"].toString(), "Release 1.1.0");
  EXPECT_EQ(changelog[0].toMap()["notes"].toStringList(), QStringList{"**Calls**\n- quieter 1.1.0\n"});
  EXPECT_EQ(changelog[1].toMap()["version"].toString(), "1.0.0");
  EXPECT_EQ(changelog[1].toMap()["summary"].toString(), "Release 1.0.0");

  // Every stage headline and progress line as the window receives them.
  std::vector<QString> stages;
  std::vector<std::pair<std::chrono::steady_clock::time_point, QString>> progress;
  QObject::connect(&state(), &ui::WindowState::statusTextChanged, [&] { stages.push_back(state().statusText()); });
  QObject::connect(&state(), &ui::WindowState::progressTextChanged, [&] {
    if (!state().progressText().isEmpty()) progress.emplace_back(std::chrono::steady_clock::now(), state().progressText());
  });
  emit state().update();
  ASSERT_TRUE(wait_screen(5));
  EXPECT_EQ(state().doneVersion(), "1.1.0");
  EXPECT_FALSE(state().busy());
  EXPECT_EQ(installed_build(), 2u);
  EXPECT_EQ(read_text(install_ / "data/new.bin"), build2_.at("data/new.bin"));
  EXPECT_TRUE(events_.empty()) << "no application opened this window";

  const std::vector<QString> expected = {"Preparing…", "Downloading…", "Assembling…", "Applying…", "Finishing…"};
  EXPECT_EQ(stages, expected);
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(progress.back().second.contains(QString::fromUtf8("  \u00b7  "))) << progress.back().second.toStdString();
  EXPECT_FLOAT_EQ(static_cast<float>(state().progress()), 1.0f);
}

TEST_F(WindowRuntimeTest, ProgressReachesTheWindowAtMostEvery90ms) {
  publish(1, "1.0.0", build1_);
  publish(2, "1.1.0", build2_);
  install_build(1, build1_);
  // Chunks held back alike, so the four download threads report in bursts.
  delay_chunks(2, 100ms);
  open(context({"--channel", "stable"}));
  ASSERT_TRUE(wait_screen(2));
  std::vector<std::chrono::steady_clock::time_point> shown;
  std::vector<QString> texts;
  QObject::connect(&state(), &ui::WindowState::progressTextChanged, [&] {
    if (state().progressText().isEmpty()) return;
    shown.push_back(std::chrono::steady_clock::now());
    texts.push_back(state().progressText());
  });
  emit state().update();
  ASSERT_TRUE(wait_screen(5));
  ASSERT_GE(shown.size(), 2u);
  // The worker's posts arrive in order; between two shown lines (the final one aside)
  // the reporter let 90 ms pass. Delivery may bunch them, so judge by count.
  const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(shown.back() - shown.front()).count();
  EXPECT_LE(static_cast<long>(shown.size()), span / 90 + 3) << "shown " << shown.size() << " in " << span << " ms";
  // The last line shown is the final report: everything downloaded.
  const QStringList last = texts.back().split(' ');
  ASSERT_GE(last.size(), 3);
  EXPECT_EQ(last[0], last[2]) << texts.back().toStdString();
}

TEST_F(WindowRuntimeTest, CancelWhileDownloadingReturnsQuietlyToTheOffer) {
  publish(1, "1.0.0", build1_);
  publish(2, "1.1.0", build2_);
  install_build(1, build1_);
  delay_chunks(2, 1500ms);
  open(context({"--channel", "stable"}));
  ASSERT_TRUE(wait_screen(2));
  emit state().update();
  ASSERT_TRUE(wait_for([&] { return state().statusText() == "Downloading…" && state().canCancel(); }));
  emit state().cancel();
  ASSERT_TRUE(wait_screen(2));
  EXPECT_FALSE(state().busy());
  EXPECT_EQ(state().errorText(), "");
  EXPECT_EQ(installed_build(), 1u);
  EXPECT_EQ(read_text(install_ / "data/big.bin"), build1_.at("data/big.bin"));
}

// Bytes count as they arrive: while the first chunks are still on their way, the
// bar and its line move several times a second.
TEST_F(WindowRuntimeTest, ProgressMovesWhileChunksAreStillArriving) {
  ASSERT_NO_FATAL_FAILURE(offer_with_slow_chunks());
  std::vector<double> fractions;
  QObject::connect(&state(), &ui::WindowState::progressChanged, [&] { fractions.push_back(state().progress()); });
  emit state().update();
  ASSERT_TRUE(wait_for([&] { return state().statusText() == "Downloading…"; }));
  wait_for([] { return false; }, 700ms);  // no chunk can have landed yet
  EXPECT_GE(fractions.size(), 3u) << "the bar stood still while bytes arrived";
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_GT(fractions.empty() ? 0.0 : fractions.back(), 0.0);
  emit state().cancel();
  ASSERT_TRUE(wait_screen(2));
}

// The click shows at once (the button says "Cancelling…" and is disabled, the bar
// stops), and the transfers under way stop within a second: the offer is back long
// before any slow chunk could have finished.
TEST_F(WindowRuntimeTest, CancelShowsAtOnceAndStopsTheTransfersUnderWay) {
  ASSERT_NO_FATAL_FAILURE(offer_with_slow_chunks());
  emit state().update();
  ASSERT_TRUE(wait_for([&] { return state().statusText() == "Downloading…" && state().progress() > 0; }));
  QQuickItem* button = find_item(native(), "cancelButton");
  ASSERT_NE(button, nullptr);
  const auto clicked = std::chrono::steady_clock::now();
  click("cancelButton");
  EXPECT_TRUE(state().cancelling());
  EXPECT_EQ(button->property("text").toString(), "Cancelling…");
  EXPECT_FALSE(button->isEnabled());
  const double held = state().progress();
  const QString line = state().progressText();
  bool moved = false;
  auto watch = QObject::connect(&state(), &ui::WindowState::progressChanged, [&] { moved = true; });
  ASSERT_TRUE(wait_screen(2));
  QObject::disconnect(watch);
  EXPECT_LT(std::chrono::steady_clock::now() - clicked, 1500ms);
  EXPECT_FALSE(moved) << "the bar moved on after the click from " << held << " (" << line.toStdString() << ")";
  EXPECT_FALSE(state().cancelling());
  EXPECT_EQ(state().errorText(), "");
  EXPECT_EQ(installed_build(), 1u);
  EXPECT_EQ(read_text(install_ / "data/big.bin"), build1_.at("data/big.bin"));
  EXPECT_FALSE(fs::exists(install_ / "data/new.bin"));
}

TEST_F(WindowRuntimeTest, FailedUpdateShowsTheClassifiedSentenceInEitherLanguageAndRetryChecksAgain) {
  publish(1, "1.0.0", build1_);
  publish(2, "1.1.0", build2_);
  install_build(1, build1_);
  const std::string hash = manifest_of(2).files.back().chunks.front().hash;
  node_.fail(format::chunk_path(hash), 404);
  open(context({"--channel", "stable"}));
  ASSERT_TRUE(wait_screen(2));
  emit state().update();
  ASSERT_TRUE(wait_screen(6));
  EXPECT_EQ(state().errorText(), "The update could not be completed.");
  EXPECT_EQ(installed_build(), 1u);

  // The log file is named under the sentence, and its link opens it.
  const fs::path log_file = dir_ / "appdata/quolaTalk/updater/logs/updater.log";
  EXPECT_EQ(state().logFile().toStdString(), log_file.string());
  const fs::path opened = fake_opener();
  click("logLink");
  ASSERT_TRUE(wait_for([&] { return fs::exists(opened) && read_text(opened) == log_file.string() + "|"; }, 10s));

  // The language switch re-renders the sentence.
  emit state().languageSelected(0);
  ASSERT_TRUE(wait_for([&] { return state().errorText() == "Не удалось завершить обновление."; }));
  EXPECT_EQ(state().languageIndex(), 0);
  EXPECT_EQ(config().lang, "ru");

  node_.clear_faults();
  std::vector<int> screens;
  QObject::connect(&state(), &ui::WindowState::screenChanged, [&] { screens.push_back(state().screen()); });
  emit state().retry();
  ASSERT_TRUE(wait_screen(2));
  EXPECT_EQ(screens, (std::vector<int>{0, 2}));
}

// A node that keeps failing holds the check through its retries: the checking
// screen counts the attempts, so the window does not look hung.
TEST_F(WindowRuntimeTest, CheckingScreenCountsTheRetriesOfAFailingNode) {
  publish(1, "1.0.0", build1_);
  install_build(1, build1_);
  node_.fail("stable/feed-win32-x64.json", 503);
  open(context({"--channel", "stable"}));
  std::vector<int> shown;
  QObject::connect(&state(), &ui::WindowState::retryAttemptChanged, [&] {
    if (state().retryAttempt() > 0) shown.push_back(state().retryAttempt());
  });
  ASSERT_TRUE(wait_screen(6));
  EXPECT_EQ(shown, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(state().retryAttempts(), 4);
  // The next check starts without the old count.
  node_.clear_faults();
  emit state().check();
  ASSERT_TRUE(wait_screen(1));
  EXPECT_EQ(state().retryAttempt(), 0);
}

TEST_F(WindowRuntimeTest, RefusedConnectionAtBootIsTheServerUnavailableSentence) {
  make_tree(install_, {{"quolatalk.exe", "x"}});
  auto ctx = context({"--channel", "stable"});
  ctx.nodes = std::make_unique<engine::NodeSet>(std::vector<std::string>{"http://127.0.0.1:1/v2/updates"},
                                                ctx.node_options);
  open(std::move(ctx));
  ASSERT_TRUE(wait_screen(6));
  EXPECT_EQ(state().errorText(), "The update server is unavailable right now. Try again later.");
}

TEST_F(WindowRuntimeTest, LanguageSwitchOnTheOfferRerendersSizeAndNotes) {
  publish(1, "1.0.0", build1_);
  publish(2, "1.1.0", build2_);
  install_build(1, build1_);
  open(context({"--channel", "stable"}));
  ASSERT_TRUE(wait_screen(2));
  ASSERT_TRUE(state().downloadSize().endsWith(" MB"));
  emit state().languageSelected(0);
  ASSERT_TRUE(wait_for([&] { return state().downloadSize().endsWith(QString::fromUtf8(" МБ")); }));
  ASSERT_TRUE(wait_for([&] { return state().changelog()[0].toMap()["summary"] == QString::fromUtf8("Выпуск 1.1.0"); }));
  EXPECT_EQ(state().screen(), 2);
  EXPECT_EQ(state().errorText(), "");  // no error shown, none re-rendered
  emit state().languageSelected(1);
  ASSERT_TRUE(wait_for([&] { return state().downloadSize().endsWith(" MB"); }));
  EXPECT_EQ(config().lang, "en");
}

TEST_F(WindowRuntimeTest, VerifyRepairsTheInstallationThenChecksAgain) {
  publish(1, "1.0.0", build1_);
  install_build(1, build1_);
  write_text(install_ / "data/big.bin", "damaged");
  write_text(install_ / "stray.txt", "not part of the build");
  open(context({"--channel", "stable"}));
  ASSERT_TRUE(wait_screen(1));
  EXPECT_EQ(state().version(), "1.0.0");
  EXPECT_EQ(state().build(), 1);
  std::vector<int> screens;
  QObject::connect(&state(), &ui::WindowState::screenChanged, [&] { screens.push_back(state().screen()); });
  emit state().verify();
  // The result screen is already up: wait for the whole way round it.
  ASSERT_TRUE(wait_for([&] { return screens.size() >= 3 && !session_->worker_busy(); }));
  EXPECT_EQ(screens, (std::vector<int>{4, 0, 1}));
  EXPECT_EQ(state().screen(), 1);
  EXPECT_EQ(read_text(install_ / "data/big.bin"), build1_.at("data/big.bin"));
  EXPECT_FALSE(fs::exists(install_ / "stray.txt"));
  // The result says what the repair did: one file put right, one removed.
  EXPECT_EQ(find_item(native(), "repairResult")->property("text").toString(), "Files repaired: 2");
  EXPECT_TRUE(find_item(native(), "repairResult")->isVisible());

  // A repair with nothing to do says so; a plain check after it says nothing of repairs.
  emit state().verify();
  ASSERT_TRUE(wait_for([&] { return state().repairedFiles() == 0 && !session_->worker_busy(); }));
  EXPECT_EQ(find_item(native(), "repairResult")->property("text").toString(), "Every file was intact.");
  emit state().check();
  ASSERT_TRUE(wait_for([&] { return state().repairedFiles() == -1; }));
  settle_worker();
  EXPECT_FALSE(find_item(native(), "repairResult")->isVisible());
}

TEST_F(WindowRuntimeTest, FreshInstallIntoAChosenFolderWithTheQuolaTalkSuffix) {
  publish(1, "1.0.0", build1_);
  open(context({"--channel", "stable"}, /*with_target=*/false));
  ASSERT_TRUE(wait_screen(3));
  EXPECT_EQ(state().installDir().toStdString(), (dir_ / "local/Programs/quolaTalk").string());

  struct Pick {
    fs::path picked;
    fs::path chosen;
  };
  const Pick picks[] = {
      {dir_ / "Apps", dir_ / "Apps/quolaTalk"},
      {dir_ / "Other/quolaTalk", dir_ / "Other/quolaTalk"},
      {dir_ / "Odd/QUOLATALK", dir_ / "Odd/QUOLATALK/quolaTalk"},
      {dir_ / "Apps/", dir_ / "Apps/quolaTalk"},
  };
  for (const Pick& pick : picks) {
    SCOPED_TRACE(pick.picked.string());
    next_pick_ = pick.picked;
    emit state().pickFolder();
    ASSERT_TRUE(wait_for([&] { return state().installDir().toStdString() == pick.chosen.string(); }));
  }
  // A cancelled pick changes nothing.
  next_pick_.reset();
  emit state().pickFolder();
  settle_worker();
  EXPECT_EQ(state().installDir().toStdString(), (dir_ / "Apps/quolaTalk").string());
  EXPECT_EQ(pick_starts_.back(), dir_ / "Apps/quolaTalk");

  emit state().install(false, false);
  ASSERT_TRUE(wait_screen(5));
  EXPECT_EQ(state().doneVersion(), "1.0.0");
  const fs::path target = dir_ / "Apps/quolaTalk";
  EXPECT_EQ(read_text(target / "data/big.bin"), build1_.at("data/big.bin"));
  EXPECT_EQ(engine::read_installed_state(target)->build, 1u);
  EXPECT_EQ(config().install_dir, target);
  EXPECT_EQ(config().channel, "stable");
  // No box ticked, no shortcut.
  EXPECT_FALSE(fs::exists(menu_entry()));
  EXPECT_FALSE(fs::exists(desktop_entry()));
}

// Retry after a failed fresh install goes back to the install screen (not to an
// offer for a folder that holds nothing), with the chosen folder and shortcut
// choices as the user left them; the next install goes through.
TEST_F(WindowRuntimeTest, RetryAfterAFailedInstallReturnsToTheInstallScreenWithTheChoicesKept) {
  publish(1, "1.0.0", build1_);
  open(context({"--channel", "stable"}));
  ASSERT_TRUE(wait_screen(3));
  click("desktopCheck");
  const auto chunk = format::chunk_path(manifest_of(1).files.at(0).chunks.at(0).hash);
  node_.fail(chunk, 403);
  click("installButton");
  ASSERT_TRUE(wait_screen(6));
  node_.clear_faults();
  click("retryButton");
  ASSERT_TRUE(wait_screen(3));
  EXPECT_EQ(state().installDir().toStdString(), install_.string());
  EXPECT_TRUE(find_item(native(), "startMenuCheck")->property("checked").toBool());
  EXPECT_FALSE(find_item(native(), "desktopCheck")->property("checked").toBool());
  click("installButton");
  ASSERT_TRUE(wait_screen(5));
  EXPECT_EQ(installed_build(), 1u);
  EXPECT_TRUE(fs::exists(menu_entry()));
  EXPECT_FALSE(fs::exists(desktop_entry()));
}

TEST_F(WindowRuntimeTest, FreshInstallMakesTheChosenShortcutsAndRemoveQuolaTalkTakesItAllAway) {
  publish(1, "1.0.0", build1_);
  write_bystanders();
  open(context({"--channel", "stable"}));
  ASSERT_TRUE(wait_screen(3));
  click("desktopCheck");  // both are ticked at first: keep only the menu entry
  click("installButton");
  ASSERT_TRUE(wait_screen(5));
  ASSERT_TRUE(fs::exists(menu_entry()));
  EXPECT_FALSE(fs::exists(desktop_entry()));
  const std::string entry = read_text(menu_entry());
  EXPECT_NE(entry.find("\nPath=" + install_.string() + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nStartupWMClass=com.quolatalk.desktop\n"), std::string::npos) << entry;
  EXPECT_TRUE(registry_present());
  write_text(desktop_entry(), "[Desktop Entry]\n");  // made since by hand: ours all the same

  // "Remove quolaTalk…" from the title bar's menu, with the user's data.
  click("moreButton");
  click("removeAction");
  ASSERT_TRUE(wait_for([&] { return state().screen() == 7; }));
  EXPECT_EQ(state().installDir().toStdString(), install_.string());
  // The box names the folder it deletes, as this system names it.
  const fs::path data_dir = dir_ / "appdata/quolaTalk";
  EXPECT_EQ(as_read(find_item(native(), "deleteDataCheck")->property("text").toString()).toStdString(),
            "Delete all data and settings (" + data_dir.string() + ")");
  click("deleteDataCheck");
  std::vector<int> screens;
  QObject::connect(&state(), &ui::WindowState::screenChanged, [&] { screens.push_back(state().screen()); });
  click("uninstallButton");
  ASSERT_TRUE(wait_for([&] { return session_->close_requested(); }));
  EXPECT_EQ(session_->finish(), 0);
  EXPECT_EQ(screens, std::vector<int>{4});  // busy, then the window closed
  EXPECT_FALSE(fs::exists(install_));
  EXPECT_FALSE(fs::exists(menu_entry()));
  EXPECT_FALSE(fs::exists(desktop_entry()));
  EXPECT_FALSE(registry_present());
  EXPECT_FALSE(fs::exists(data_dir));
  expect_bystanders_kept();
}

TEST_F(WindowRuntimeTest, UninstallFlagRemovesTheInstallationAndKeepsTheUserData) {
  publish(1, "1.0.0", build1_);  // its manifest, as installed.json, says what the installation owns
  install_build(1, build1_);
  engine::create_chosen_shortcuts(install_, true, true);
  engine::write_install_registry(install_, 1);
  ASSERT_TRUE(fs::exists(menu_entry()) && fs::exists(desktop_entry()) && registry_present());
  write_bystanders();
  auto parsed = engine::parse_flags({"--uninstall", "--target", install_.string()});
  ASSERT_TRUE(parsed);
  auto ctx = ui::build_job_context(*parsed, true);
  ASSERT_TRUE(ctx) << ctx.error().message;
  LogCapture log;
  open(std::move(*ctx), std::nullopt);
  ASSERT_EQ(state().screen(), 7);
  click("uninstallButton");
  ASSERT_TRUE(wait_for([&] { return session_->close_requested(); }));
  EXPECT_EQ(session_->finish(), 0);
  EXPECT_FALSE(fs::exists(install_));
  EXPECT_FALSE(fs::exists(menu_entry()));
  EXPECT_FALSE(fs::exists(desktop_entry()));
  EXPECT_FALSE(registry_present());
  EXPECT_EQ(read_text(dir_ / "appdata/quolaTalk/settings.json"), "{}");
  expect_bystanders_kept();
  EXPECT_EQ(log.lines().back(), "INFO | uninstall complete; exiting (self-delete on exit)");
  EXPECT_TRUE(node_.requests().empty());
}

TEST_F(WindowRuntimeTest, UninstallOfAFolderWithoutTheApplicationIsRefusedOnTheErrorScreen) {
  const fs::path folder = dir_ / "neighbour";
  write_bystanders();
  auto parsed = engine::parse_flags({"--uninstall", "--target", folder.string()});
  ASSERT_TRUE(parsed);
  auto ctx = ui::build_job_context(*parsed, true);
  ASSERT_TRUE(ctx);
  LogCapture log;
  open(std::move(*ctx), std::nullopt);
  click("uninstallButton");
  ASSERT_TRUE(wait_screen(6));
  EXPECT_EQ(state().errorText(), "The update could not be completed.");
  EXPECT_FALSE(session_->close_requested());
  expect_bystanders_kept();
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back().rfind("ERROR | uninstall failed: refusing to remove " + folder.string(), 0), 0u)
      << log.lines().back();
}

// A folder that holds another program and the user's notes: a fresh install refuses
// it and says why; an installation that shares such a folder is removed without them,
// and the window says that files were left.
TEST_F(WindowRuntimeTest, AFolderSharedWithOtherFilesIsNeitherInstalledIntoNorEmptiedByRemove) {
  publish(1, "1.0.0", build1_);
  const fs::path shared = dir_ / "shared";
  const TreeSpec theirs{{"other-app/bin/tool", "other program"}, {"notes.txt", "the user's notes"}};
  make_tree(shared, theirs);
  open(context({"--channel", "stable", "--target", shared.string()}, false));
  ASSERT_TRUE(wait_screen(3));
  emit state().install(false, false);
  ASSERT_TRUE(wait_screen(6));
  EXPECT_EQ(state().errorText(), "This folder already holds other files. Choose an empty folder for quolaTalk.");
  EXPECT_EQ(files_below(shared), theirs);
  EXPECT_FALSE(fs::exists(shared / ".quola-update"));

  session_.reset();
  install_build(1, build1_);
  make_tree(install_, theirs);
  auto parsed = engine::parse_flags({"--uninstall", "--target", install_.string()});
  ASSERT_TRUE(parsed);
  auto ctx = ui::build_job_context(*parsed, true);
  ASSERT_TRUE(ctx) << ctx.error().message;
  open(std::move(*ctx), std::nullopt);
  click("uninstallButton");
  ASSERT_TRUE(wait_screen(6));
  EXPECT_EQ(state().errorText(),
            "quolaTalk was removed. Some files in its folder were not part of it and were left; the log lists them.");
  EXPECT_EQ(files_below(install_), theirs);
  EXPECT_FALSE(fs::exists(install_ / ".quola-update"));
  EXPECT_FALSE(fs::exists(install_ / "data"));
}

TEST_F(WindowRuntimeTest, LaunchAfterAnUpdateStartsTheInstalledApplicationAndClosesTheWindow) {
  const fs::path report = publish_reporting_app("id -u; pwd");
  open(context({"--channel", "stable"}));
  ASSERT_TRUE(wait_screen(2));
  click("updateButton");
  ASSERT_TRUE(wait_screen(5));
  EXPECT_EQ(installed_build(), 2u);
  LogCapture log;
  click("launchButton");
  ASSERT_TRUE(wait_for([&] { return session_->close_requested(); }));
  EXPECT_EQ(session_->finish(), 0);
  ASSERT_TRUE(wait_for_file(report));
  EXPECT_EQ(read_text(report), fmt::format("{}\n{}\n", ::geteuid(), install_.string()));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO | launched " + (install_ / "quolatalk.exe").string() +
                                                  " (elevated=false)"});
}

TEST_F(WindowRuntimeTest, AnUpdateInAWindowOpenedByTheApplicationStartsItAgainInsteadOfTheDoneScreen) {
  const fs::path report = publish_reporting_app("pwd");
  // The application that opened the window has exited by the time the update applies.
  const pid_t app_pid = ::fork();
  ASSERT_GE(app_pid, 0);
  if (app_pid == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(app_pid, nullptr, 0), app_pid);
  auto ctx = context({"--channel", "stable"});
  ctx.parent_pid = static_cast<std::uint32_t>(app_pid);
  open(std::move(ctx));
  ASSERT_TRUE(wait_screen(2));
  EXPECT_FALSE(state().fullWindow());
  std::vector<int> screens;
  QObject::connect(&state(), &ui::WindowState::screenChanged, [&] { screens.push_back(state().screen()); });
  click("updateButton");
  ASSERT_TRUE(wait_for([&] { return session_->close_requested(); }));
  EXPECT_EQ(session_->finish(), 0);
  EXPECT_EQ(events_, std::vector<std::string>{"accepted"});
  EXPECT_EQ(installed_build(), 2u);
  EXPECT_EQ(screens, std::vector<int>{4});
  ASSERT_TRUE(wait_for_file(report));
  EXPECT_EQ(read_text(report), install_.string() + "\n");
}

TEST_F(WindowRuntimeTest, LinksAndTheInstallFolderOpenWithTheUsersOpener) {
  const fs::path record = fake_opener();
  publish(1, "1.0.0", build1_);
  install_build(1, build1_);
  open(context({"--channel", "stable"}));
  ASSERT_TRUE(wait_screen(1));
  const std::string url = "https://quolatalk.com/notes?a=1&b=two words";
  emit state().openUrl(QString::fromStdString(url));
  ASSERT_TRUE(wait_for([&] { return fs::exists(record) && read_text(record) == url + "|"; }, 10s));
  emit state().openInstallFolder();
  ASSERT_TRUE(wait_for([&] { return read_text(record) == url + "|" + install_.string() + "|"; }, 10s))
      << read_text(record);
  EXPECT_EQ(state().screen(), 1);

  // No opener at all: a warning in the log, nothing on screen.
  fs::remove(dir_ / "bin/xdg-open");
  LogCapture log;
  emit state().openUrl("https://quolatalk.com");
  settle_worker();
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "WARN | shell_open(https://quolatalk.com) failed (xdg-open not found in PATH)"});
  EXPECT_EQ(state().screen(), 1);
  EXPECT_EQ(state().errorText(), "");
}

// Release notes are text and nothing else: a remote table background, a remote image
// (as HTML or as Markdown) and a file: link load nothing while the offer is on screen,
// and of the links a user clicks only https: and mailto: ones are opened.
TEST_F(WindowRuntimeTest, ReleaseNotesLoadNothingAndOpenOnlyWebAndMailLinks) {
  const fs::path record = dir_ / "opened";
  write_text(dir_ / "bin/xdg-open", fmt::format("#!/bin/sh\nprintf '%s|' \"$@\" >> '{}'\n", record.string()));
  fs::permissions(dir_ / "bin/xdg-open", fs::perms::owner_all, fs::perm_options::add);
  env_.set("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
  const std::string tracker = node_.base_url() + "/TRACK";
  publish_with_notes(1, "1.0.0", build1_,
                     fmt::format("<table background=\"{0}-table.png\"><tr><td>cell</td></tr></table>\n"
                                 "<img src=\"{0}-img.png\">\n"
                                 "![shot]({0}-md.png) <img src=\"file:///etc/hostname\">\n"
                                 "[passwords](file:///etc/passwd) and [site](https://quolatalk.com)\n",
                                 tracker));
  publish(2, "1.1.0", build2_);
  install_build(1, build1_);
  open(context({"--channel", "stable"}));
  ASSERT_TRUE(wait_screen(2));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(native()));
  const QImage shown = native()->grabWindow();
  EXPECT_FALSE(shown.isNull());
  const QString notes = notes_of("1.0.0").join("");
  EXPECT_TRUE(notes.contains("[passwords](file:///etc/passwd)")) << notes.toStdString();
  // Long enough for a fetch to have started.
  wait_for([] { return false; }, 1500ms);
  for (const auto& request : node_.requests()) EXPECT_EQ(request.path.find("TRACK"), std::string::npos) << request.path;

  LogCapture log;
  for (const char* url : {"file:///etc/passwd", "http://quolatalk.com", "https://quolatalk.com/a", "mailto:a@b.c"})
    emit state().openUrl(url);
  ASSERT_TRUE(wait_for([&] { return fs::exists(record) && read_text(record) == "https://quolatalk.com/a|mailto:a@b.c|"; },
                       10s))
      << (fs::exists(record) ? read_text(record) : "");
  settle_worker();
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN | link not opened (only https: and mailto:): file:///etc/passwd"),
            lines.end());
}

// Notes of several megabytes: the offer comes up at once, each release's notes cut to
// what the window lays out quickly, ending with a mark that there was more.
TEST_F(WindowRuntimeTest, HugeReleaseNotesAreCutAndShowPromptly) {
  std::string huge;
  for (int line = 0; huge.size() < 7'300'000; ++line)
    huge += fmt::format("- **fixed** a [thing](https://quolatalk.com/{}) in `calls`, item {}\n", line, line);
  publish_with_notes(1, "1.0.0", build1_, huge);
  publish(2, "1.1.0", build2_);
  install_build(1, build1_);
  open(context({"--channel", "stable"}));
  ASSERT_TRUE(wait_screen(2));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(native()));
  EXPECT_FALSE(native()->grabWindow().isNull());
  const QStringList notes = notes_of("1.0.0");
  ASSERT_EQ(notes.size(), 1);
  EXPECT_LT(notes[0].toUtf8().size(), static_cast<qsizetype>(ui::kMaxNotesBytes + 1024));
  EXPECT_TRUE(notes[0].endsWith(QString::fromUtf8("…\n"))) << notes[0].right(40).toStdString();
  // The window still answers: Close ends it.
  emit state().close();
  ASSERT_TRUE(wait_for([&] { return session_->close_requested(); }, 10s));
}

// Every job that writes into a folder asks for administrator rights first when this
// process cannot write there. The consent prompt is the one stand-in: the folders
// are real, made unwritable for the probe by a folder in the probe file's place.
TEST_F(WindowRuntimeTest, JobsInAFolderThatNeedsAdministratorRightsGoThroughTheConsentPrompt) {
  enum class Job { Install, Update, Verify, Uninstall };
  enum class Prompt { Declined, ChildExits3, Fails, Missing };
  struct Case {
    const char* name;
    Job job;
    Prompt prompt;
    std::string sentence;  // on the error screen; empty: none
  };
  const std::string update_admin = "Administrator rights are required to update quolaTalk in this folder.";
  const std::string remove_admin = "Administrator rights are required to remove quolaTalk from this folder.";
  const std::string repair_admin = "Administrator rights are required to repair quolaTalk in this folder.";
  const std::string no_rights = "Could not obtain administrator rights.";
  const std::string no_prompt = "Administrator rights cannot be requested: pkexec is not installed.";
  const Case cases[] = {
      {"install declined", Job::Install, Prompt::Declined, ""},
      {"install handed over", Job::Install, Prompt::ChildExits3, ""},
      {"install prompt failed", Job::Install, Prompt::Fails, no_rights},
      {"install without a prompt", Job::Install, Prompt::Missing, ""},
      {"update declined", Job::Update, Prompt::Declined, update_admin},
      {"update handed over", Job::Update, Prompt::ChildExits3, ""},
      {"update prompt failed", Job::Update, Prompt::Fails, no_rights},
      {"update without a prompt", Job::Update, Prompt::Missing, no_prompt},
      {"repair declined", Job::Verify, Prompt::Declined, repair_admin},
      {"repair handed over", Job::Verify, Prompt::ChildExits3, ""},
      {"uninstall declined", Job::Uninstall, Prompt::Declined, remove_admin},
      {"uninstall handed over", Job::Uninstall, Prompt::ChildExits3, ""},
      {"uninstall prompt failed", Job::Uninstall, Prompt::Fails, no_rights},
      {"uninstall without a prompt", Job::Uninstall, Prompt::Missing, no_prompt},
  };
  publish(1, "1.0.0", build1_);
  publish(2, "1.1.0", build2_);
  install_build(1, build1_);
  const fs::path locked = dir_ / "locked/quolaTalk";
  for (const fs::path& folder : {install_, locked}) write_text(folder / engine::kWriteProbeName / "x", "");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = c.job == Job::Install ? locked : install_;
    std::vector<std::vector<std::string>> prompts;
    auto ctx = c.job == Job::Install ? context({"--channel", "stable", "--target", locked.string()}, false)
                                     : context({"--channel", "stable"});
    ctx.elevation = engine::ElevationSystem{
        [] { return false; },
        [&]() -> Result<fs::path> { return dir_ / "quolatalk-updater"; },
        [&](const fs::path&, const std::vector<std::string>& args,
            const std::function<void()>&) -> Result<platform::ElevatedRun> {
          prompts.push_back(args);
          if (c.prompt == Prompt::Fails) return fail("pkexec: not authorised to run it (exit code 127)");
          if (c.prompt == Prompt::Missing) return fail(ErrorKind::NoConsentPrompt, "pkexec not found in PATH");
          return platform::ElevatedRun{c.prompt == Prompt::Declined, 3};
        }};
    open(std::move(ctx));
    ASSERT_TRUE(wait_screen(c.job == Job::Install ? 3 : 2));
    switch (c.job) {
      case Job::Install: emit state().install(true, true); break;
      case Job::Update: emit state().update(); break;
      case Job::Verify: emit state().verify(); break;
      case Job::Uninstall:
        emit state().confirmUninstall();
        ASSERT_TRUE(wait_screen(7));
        emit state().uninstall(true);
        break;
    }
    if (c.prompt == Prompt::ChildExits3) {
      // The elevated copy did the work: the window closes with its exit code.
      ASSERT_TRUE(wait_for([&] { return session_->close_requested(); }));
      EXPECT_EQ(session_->finish(), 3);
      EXPECT_FALSE(native()->isVisible());
    } else if (c.job == Job::Install && c.prompt != Prompt::Fails) {
      // Declined or nothing to ask with: the per-user folder is offered instead, and
      // the offer says which program is missing.
      ASSERT_TRUE(wait_for([&] { return state().showAdminDenied() && !session_->worker_busy(); }));
      EXPECT_EQ(state().screen(), 3);
      EXPECT_EQ(state().adminDeniedDir().toStdString(), (dir_ / "local/Programs/quolaTalk").string());
      EXPECT_EQ(state().adminPromptMissing().toStdString(), c.prompt == Prompt::Missing ? "pkexec" : "");
    } else {
      ASSERT_TRUE(wait_screen(6));
      EXPECT_EQ(state().errorText().toStdString(), c.sentence);
    }
    if (c.prompt != Prompt::ChildExits3) {
      settle_worker();
      EXPECT_TRUE(native()->isVisible());
      EXPECT_FALSE(session_->close_requested());
    }
    ASSERT_EQ(prompts.size(), 1u);
    const std::vector<std::string> tail(prompts[0].end() - 3, prompts[0].end());
    EXPECT_EQ(tail, (std::vector<std::string>{"--target", folder.string(), "--elevated"}));
    EXPECT_EQ(std::count(prompts[0].begin(), prompts[0].end(), "--target"), 1);
    // Nothing was done here.
    EXPECT_EQ(installed_build(), 1u);
    EXPECT_FALSE(fs::exists(locked / "quolatalk.exe"));
    EXPECT_FALSE(registry_present());
    session_.reset();
  }
}

// In the splash check's window the elevated copy takes the accepted update over: it is
// started as a window resuming that update (not as another splash check, which would
// find this process holding the lock and yield), and where the system tells that the
// copy started, the "accepted" line is written here, once.
TEST_F(WindowRuntimeTest, TheSplashWindowHandsTheAcceptedUpdateToItsElevatedCopy) {
  publish(1, "1.0.0", build1_);
  publish(2, "1.1.0", build2_);
  install_build(1, build1_);
  write_text(install_ / engine::kWriteProbeName / "x", "");  // the folder needs the rights
  for (const bool system_tells_start : {true, false}) {
    SCOPED_TRACE(system_tells_start ? "the system tells the start" : "the copy speaks for itself");
    events_.clear();
    std::vector<std::string> prompt;
    auto ctx = context({"--channel", "stable", "--splash-check", "--parent-pid", "4242"});
    ctx.parent_pid = 4242;
    ctx.elevation = engine::ElevationSystem{
        [] { return false; },
        [&]() -> Result<fs::path> { return dir_ / "quolatalk-updater"; },
        [&](const fs::path&, const std::vector<std::string>& args,
            const std::function<void()>& started) -> Result<platform::ElevatedRun> {
          prompt = args;
          if (system_tells_start && started) started();
          return platform::ElevatedRun{false, 0};
        }};
    open(std::move(ctx));
    ASSERT_TRUE(wait_screen(2));
    click("updateButton");
    ASSERT_TRUE(wait_for([&] { return session_->close_requested(); }));
    EXPECT_EQ(session_->finish(), 0);
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), "--splash-check"), 0);
    const auto resume = std::find(prompt.begin(), prompt.end(), "--resume-accepted");
    ASSERT_NE(resume, prompt.end());
    ASSERT_NE(resume + 1, prompt.end());
    EXPECT_EQ(*(resume + 1), "stable");
    const std::vector<std::string> tail(prompt.end() - 3, prompt.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"--target", install_.string(), "--elevated"}));
    EXPECT_EQ(events_, system_tells_start ? std::vector<std::string>{"accepted"} : std::vector<std::string>{});
    EXPECT_EQ(installed_build(), 1u);  // the copy does the work, not this process
    session_.reset();
  }
}

// "Browse…" opens the desktop's folder dialog (here Qt Quick's own, over the window)
// on the main thread while the worker waits for the answer, starting in the chosen
// folder; choosing a folder applies the suffix rule, cancelling changes nothing.
TEST_F(WindowRuntimeTest, BrowseOpensTheDesktopsFolderDialogWhileTheWorkerWaits) {
  publish(1, "1.0.0", build1_);
  real_folder_dialog_ = true;
  open(context({"--channel", "stable"}, /*with_target=*/false));
  ASSERT_TRUE(wait_screen(3));
  const std::string before = state().installDir().toStdString();
  fs::create_directories(before);
  const fs::path picked = dir_ / "Picked";
  fs::create_directories(picked);
  const auto open_dialog = [&]() -> QObject* {
    click("browseButton");
    QObject* dialog = nullptr;
    wait_for([&] {
      dialog = native()->findChild<QObject*>("folderDialog");
      return dialog != nullptr && dialog->property("visible").toBool();
    }, 10s);
    return dialog;
  };

  QObject* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr) << "no folder dialog";
  EXPECT_TRUE(session_->worker_busy());
  EXPECT_EQ(dialog->property("currentFolder").toUrl().toLocalFile().toStdString(), before);
  QMetaObject::invokeMethod(dialog, "reject");
  settle_worker();
  EXPECT_EQ(state().installDir().toStdString(), before);
  // The answered dialog goes once control is back in the event loop (as the running
  // window's loop does; the test's processEvents leaves deferred deletions waiting).
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(native()->findChild<QObject*>("folderDialog"), nullptr) << "the answered dialog stays";

  dialog = open_dialog();
  ASSERT_NE(dialog, nullptr) << "no folder dialog";
  EXPECT_TRUE(session_->worker_busy());
  const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(picked.string()));
  dialog->setProperty("currentFolder", folder);
  dialog->setProperty("selectedFolder", folder);
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(wait_for([&] { return state().installDir().toStdString() == (picked / "quolaTalk").string(); }));
  settle_worker();
}

TEST_F(WindowRuntimeTest, SourceTreeIsRefusedForPickAndInstall) {
  publish(1, "1.0.0", build1_);
  const fs::path sources = dir_ / "src/quolaTalk";
  write_text(sources / ".gitignore", fmt::format("build/\n{}\n", engine::kSourceTreeMarker));
  open(context({"--channel", "stable"}, false));
  ASSERT_TRUE(wait_screen(3));
  next_pick_ = sources;
  emit state().pickFolder();
  ASSERT_TRUE(wait_for([&] { return state().showSourceTreeGuard(); }));
  EXPECT_EQ(state().sourceTreeDir().toStdString(), sources.string());
  EXPECT_EQ(state().installDir().toStdString(), (dir_ / "local/Programs/quolaTalk").string());
  state().set_show_source_tree_guard(false);

  // A --target that is a source tree: the install job refuses it before any download.
  session_.reset();
  open(context({"--channel", "stable", "--target", sources.string()}, false));
  ASSERT_TRUE(wait_screen(3));
  emit state().install(true, true);
  ASSERT_TRUE(wait_for([&] { return state().showSourceTreeGuard(); }));
  settle_worker();
  EXPECT_EQ(state().screen(), 3);
  EXPECT_FALSE(fs::exists(sources / "quolatalk.exe"));
}

TEST_F(WindowRuntimeTest, SkipRemembersTheOfferedBuildAndClosesTheWindow) {
  publish(1, "1.0.0", build1_);
  publish(2, "1.1.0", build2_, /*critical=*/true);
  install_build(1, build1_);
  open(context({"--channel", "stable"}));
  ASSERT_TRUE(wait_screen(2));
  EXPECT_TRUE(state().required());
  emit state().skip();
  ASSERT_TRUE(wait_for([&] { return session_->close_requested(); }));
  EXPECT_EQ(config().skipped_build, 2u);
  EXPECT_EQ(session_->finish(), 0);
  EXPECT_TRUE(events_.empty()) << "no application opened this window";
}

// The splash check's window: opened on what the check found, already on the offer
// with its release notes, not full-window; "Skip" records the build and tells the
// application before the window closes.
TEST_F(WindowRuntimeTest, SplashWindowOpensOnTheOfferAndReportsTheSkip) {
  publish(1, "1.0.0", build1_);
  publish(2, "1.1.0", build2_);
  install_build(1, build1_);
  const std::vector<std::string> raw = {"--base-url", node_.base_url(), "--pubkey", releases_.public_key(),
                                        "--target",   install_.string(), "--channel", "stable"};
  auto args = engine::parse_flags(raw);
  ASSERT_TRUE(args);
  ui::SplashStart start;
  start.parent_pid = 4242;
  start.install = install_;
  start.nodes = std::make_unique<engine::NodeSet>(std::vector<std::string>{node_.base_url()});
  auto installed = engine::read_installed_state(install_);
  auto checked = engine::check_for_update(*start.nodes, "stable", "win32-x64", {releases_.public_key()}, install_,
                                          installed ? &*installed : nullptr, [] { return 0u; });
  ASSERT_TRUE(checked) << checked.error().message;
  start.outcome = std::move(*checked);
  auto ctx = ui::splash_job_context(*args, std::move(start));
  ASSERT_TRUE(ctx) << ctx.error().message;
  EXPECT_EQ(ctx->parent_pid, 4242u);
  EXPECT_TRUE(ctx->nodes_selected);

  open(std::move(*ctx), std::nullopt);
  // On the offer from the first frame: no command has run.
  EXPECT_EQ(state().screen(), 2);
  EXPECT_FALSE(state().fullWindow());
  EXPECT_FALSE(state().busy());
  EXPECT_EQ(state().version(), "1.0.0");
  EXPECT_EQ(state().newVersion(), "1.1.0");
  EXPECT_EQ(state().newBuild(), 2);
  const QVariantList changelog = state().changelog();
  ASSERT_EQ(changelog.size(), 2);
  EXPECT_EQ(changelog[0].toMap()["summary"].toString(), "Release 1.1.0");

  emit state().skip();
  ASSERT_TRUE(wait_for([&] { return session_->close_requested(); }));
  EXPECT_EQ(config().skipped_build, 2u);
  EXPECT_EQ(events_, std::vector<std::string>{"skipped"});
  EXPECT_EQ(session_->finish(), 0);

  // Nothing to offer is a mistake of the caller, not a window.
  ui::SplashStart empty;
  empty.nodes = std::make_unique<engine::NodeSet>(std::vector<std::string>{node_.base_url()});
  auto refused = ui::splash_job_context(*args, std::move(empty));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "splash window: no update to offer");
}

TEST_F(WindowRuntimeTest, SkipWithoutAnOfferWritesNothing) {
  publish(1, "1.0.0", build1_);
  install_build(1, build1_);
  open(context({"--channel", "stable"}));
  ASSERT_TRUE(wait_screen(1));
  emit state().skip();
  ASSERT_TRUE(wait_for([&] { return session_->close_requested(); }));
  EXPECT_FALSE(config_exists());
}

TEST_F(WindowRuntimeTest, ChannelIsPersistedOnlyAfterASuccessfulCheck) {
  publish(1, "1.0.0", build1_);
  install_build(1, build1_);
  open(context());  // the configuration's channel: stable
  ASSERT_TRUE(wait_screen(1));
  EXPECT_FALSE(config_exists());  // nothing changed, nothing written

  node_.fail("beta/feed-win32-x64.json", 500);
  emit state().channelSelected(1);
  ASSERT_TRUE(wait_screen(6));
  EXPECT_EQ(state().errorText(), "The update server is unavailable right now. Try again later.");
  EXPECT_FALSE(config_exists());

  emit state().channelSelected(1);  // the channel in use already: nothing happens
  settle_worker();
  EXPECT_EQ(state().screen(), 6);

  emit state().channelSelected(7);  // "test", which has no releases: a successful check
  ASSERT_TRUE(wait_screen(1));
  EXPECT_TRUE(state().noReleases());
  EXPECT_EQ(state().version(), "1.0.0");
  EXPECT_EQ(config().channel, "test");
}

// The channel picked from the title bar's menu is the one the title bar and the
// menu show from then on, with an installation (which is checked in it) or without.
TEST_F(WindowRuntimeTest, ChosenChannelShowsAtOnceInTheTitleBarAndItsMenu) {
  publish(1, "1.0.0", build1_);
  publish(1, "1.0.0", build1_, false, "beta");
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installed" : "fresh");
    if (installed) install_build(1, build1_);
    open(context({"--channel", "stable"}));
    ASSERT_TRUE(wait_screen(installed ? 1 : 3));
    QQuickItem* button = find_item(native(), "channelButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("text").toString(), "stable");
    click("channelButton");
    click("channel_beta");
    ASSERT_TRUE(wait_for([&] { return state().channelIndex() == 1; }));
    ASSERT_TRUE(wait_screen(installed ? 1 : 3));
    EXPECT_EQ(button->property("text").toString(), "beta");
    click("channelButton");
    QQuickItem* beta = find_item(native(), "channel_beta");
    ASSERT_NE(beta, nullptr);
    EXPECT_TRUE(beta->property("selected").toBool());
    EXPECT_FALSE(find_item(native(), "channel_stable")->property("selected").toBool());
    session_.reset();
    fs::remove_all(install_);
  }
}

TEST_F(WindowRuntimeTest, ClosingDuringADownloadWaitsForTheJobAndLeavesTheInstallationWhole) {
  publish(1, "1.0.0", build1_);
  publish(2, "1.1.0", build2_);
  install_build(1, build1_);
  delay_chunks(2, 1000ms);
  open(context({"--channel", "stable"}));
  ASSERT_TRUE(wait_screen(2));
  emit state().update();
  ASSERT_TRUE(wait_for([&] { return state().statusText() == "Downloading…"; }));
  emit state().close();
  EXPECT_TRUE(session_->close_requested());
  EXPECT_TRUE(session_->worker_busy());
  EXPECT_EQ(session_->finish(), 0);
  EXPECT_FALSE(session_->worker_busy());
  EXPECT_EQ(installed_build(), 1u);
  EXPECT_EQ(read_text(install_ / "data/big.bin"), build1_.at("data/big.bin"));
  EXPECT_FALSE(fs::exists(install_ / "data/new.bin"));
}

TEST_F(WindowRuntimeTest, UninstallFlagOpensOnTheConfirmationWithoutNetworkAndCloseRemovesNothing) {
  publish(1, "1.0.0", build1_);
  install_build(1, build1_);
  auto parsed = engine::parse_flags({"--uninstall", "--target", install_.string()});
  ASSERT_TRUE(parsed);
  auto ctx = ui::build_job_context(*parsed, true);
  ASSERT_TRUE(ctx) << ctx.error().message;
  open(std::move(*ctx), std::nullopt);
  EXPECT_EQ(state().screen(), 7);
  emit state().confirmUninstall();
  ASSERT_TRUE(wait_for([&] { return state().installDir().toStdString() == install_.string(); }));
  emit state().close();
  EXPECT_TRUE(session_->close_requested());
  EXPECT_EQ(session_->finish(), 0);
  EXPECT_TRUE(node_.requests().empty());
  EXPECT_EQ(installed_build(), 1u);
}

}  // namespace
}  // namespace upd::test
