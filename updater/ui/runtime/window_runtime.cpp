#include "updater/ui/runtime/window_runtime.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "format/node_files.h"
#include "format/trust.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/native_window.h"
#include "platform/process.h"
#include "updater/base/config.h"
#include "updater/base/i18n.h"
#include "updater/base/locations.h"
#include "updater/base/log.h"
#include "updater/install/discovery.h"
#include "updater/install/installed_state.h"
#include "updater/self/standalone.h"
#include "updater/ui/runtime/folder_dialog.h"

namespace upd::ui {

namespace fs = std::filesystem;
using engine::log_info;

namespace {

QString q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The process's arguments as a relaunched updater receives them: every option with
// each of its values, then the flags.
std::vector<std::string> argument_list(const format::ParsedArgs& args) {
  std::vector<std::string> out;
  for (const auto& [name, values] : args.values) {
    for (const auto& value : values) {
      out.push_back("--" + name);
      out.push_back(value);
    }
  }
  for (const auto& flag : args.flags) out.push_back("--" + flag);
  return out;
}

// The folder dialog: the system's own where it has one (shown by the calling worker,
// over the window), else the desktop's, opened on the main thread while the calling
// worker waits for the answer. A system dialog that fails counts as a cancelled pick.
PickFolder folder_dialog(std::shared_ptr<std::atomic<bool>> closing, QPointer<QQuickWindow> window) {
  if (platform::has_system_folder_dialog()) {
    const auto owner = static_cast<platform::NativeWindow>(window->winId());
    return [closing, owner](const fs::path& start) -> std::optional<fs::path> {
      if (closing->load()) return std::nullopt;
      auto picked = platform::choose_folder(start, owner, std::string());
      if (!picked) {
        engine::log_warn(picked.error().message);
        return std::nullopt;
      }
      return *picked;
    };
  }
  return desktop_folder_dialog(std::move(window), std::move(closing));
}

// Centres the window on the work area of its screen; offsets below zero become zero.
void centre_on_work_area(QQuickWindow& window) {
  QScreen* screen = window.screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const int left = area.left() + std::max(0, (area.width() - window.width()) / 2);
  const int top = area.top() + std::max(0, (area.height() - window.height()) / 2);
  window.setPosition(left, top);
}

// Where a compositor draws windows, the window stays transparent until its first
// frame is there instead of showing an empty (black) rectangle meanwhile; a second
// at most, should no frame come.
void show_once_painted(QQuickWindow& window) {
  // Only these platforms can make a window transparent (others warn and ignore it).
  const QString platform = QGuiApplication::platformName();
  if (platform != QLatin1String("xcb") && platform != QLatin1String("windows")) return;
  window.setOpacity(0);
  auto shown = std::make_shared<bool>(false);
  auto reveal = [window = QPointer<QQuickWindow>(&window), shown] {
    if (*shown || !window) return;
    *shown = true;
    window->setOpacity(1);
    log_info("window: first frame shown");
  };
  QObject::connect(&window, &QQuickWindow::frameSwapped, &window, reveal, Qt::SingleShotConnection);
  QTimer::singleShot(1000, &window, reveal);
}

// Brings the window forward, unless it is hidden on purpose (an elevated copy works
// in its place); on the window's thread.
void bring_to_front(QQuickWindow& window) {
  if (!window.isVisible()) return;
  if (window.windowStates() & Qt::WindowMinimized) window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
  window.raise();
  window.requestActivate();
  log_info("another updater copy was started: window brought to the front");
}

}  // namespace

Result<JobContext> build_job_context(const engine::Flags& args, bool uninstall,
                                     engine::NodeSetOptions node_options) {
  JobContext ctx;
  engine::Config config;
  if (auto path = engine::config_path()) {
    auto loaded = engine::load_config(*path);
    if (loaded.warning) engine::log_warn(*loaded.warning);
    config = std::move(loaded.config);
  }
  ctx.skipped_build = config.skipped_build;
  ctx.rollout_draw = config.rollout_draw;
  ctx.config_channel = config.channel;
  ctx.config_install_dir = config.install_dir;
  ctx.lang = config.lang.value_or("");

  std::vector<std::string> nodes;
  if (!uninstall) {
    UPD_TRY_ASSIGN(auto trust, format::resolve_trust(args.base_url, args.pubkeys));
    nodes = std::move(trust.nodes);
    ctx.pubkeys = std::move(trust.keys);
    ctx.base_url = args.base_url.value_or("");
  }
  ctx.channel = args.channel.value_or(config.channel);
  ctx.platform = args.platform.value_or(format::kDefaultPlatform);
  (void)engine::choose_startup_language(args.lang, config);
  ctx.target = args.target;
  ctx.chosen_dir = ctx.target ? fs::path(*ctx.target) : engine::default_install_dir();
  ctx.node_options = node_options;
  ctx.nodes = std::make_unique<engine::NodeSet>(std::move(nodes), std::move(node_options));
  ctx.elevated = args.elevated;
  ctx.args = argument_list(args.args);
  ctx.uninstall = uninstall;
  ctx.fail_after_chunks = args.test_fail_after_chunks;
  return ctx;
}

Result<std::unique_ptr<WindowSession>> WindowSession::open(JobContext context, std::optional<UiCommand> initial,
                                                           RuntimeHooks hooks) {
  std::unique_ptr<WindowSession> session(new WindowSession());
  // Before anything can fail: a session that could not open still finishes.
  session->cancel_flag_ = context.cancel_flag;
  session->exit_code_ = context.exit_code;
  session->handed_over_ = context.handed_over;
  session->window_ = std::make_unique<UpdaterWindow>();
  UPD_TRY(session->window_->create());
  QQuickWindow* native = session->window_->window();
  if (hooks.screen != nullptr) native->setScreen(hooks.screen);

  // Window set-up, before the worker starts.
  WindowState& s = session->state();
  s.set_language_index(engine::display_is_russian() ? 0 : 1);
  s.set_channel_index(static_cast<int>(std::max<qsizetype>(0, kChannels.indexOf(q(context.channel)))));
  s.set_install_dir(q(platform::path_text(context.chosen_dir)));
  s.set_full_window(!context.parent_pid.has_value());
  // The folder that "delete all data and settings" removes, as this system names it.
  if (auto data = engine::user_data_dir()) s.set_data_dir_text(q(platform::path_text(*data)));
  if (auto logs = engine::log_dir()) s.set_log_file(q(platform::path_text(*logs / engine::kLogFileName)));
  if (context.uninstall) s.set_screen(7);
  if (context.update_cache && !initial && !context.uninstall) show_update_now(s, update_fields(*context.update_cache));

  // Callbacks: each becomes a command for the worker; cancel and close act here.
  using Kind = UiCommand::Kind;
  WindowSession* self = session.get();
  auto simple = [self](Kind kind) { return [self, kind] { self->send(UiCommand{kind}); }; };
  QObject::connect(&s, &WindowState::check, simple(Kind::CheckForUpdates));
  QObject::connect(&s, &WindowState::verify, simple(Kind::VerifyIntegrity));
  QObject::connect(&s, &WindowState::update, simple(Kind::Update));
  QObject::connect(&s, &WindowState::skip, simple(Kind::Skip));
  QObject::connect(&s, &WindowState::launch, simple(Kind::Launch));
  QObject::connect(&s, &WindowState::retry, simple(Kind::Retry));
  QObject::connect(&s, &WindowState::pickFolder, simple(Kind::PickFolder));
  QObject::connect(&s, &WindowState::useDefaultFolder, simple(Kind::UseDefaultFolder));
  QObject::connect(&s, &WindowState::confirmUninstall, simple(Kind::ConfirmUninstall));
  QObject::connect(&s, &WindowState::openInstallFolder, simple(Kind::OpenInstallFolder));
  QObject::connect(&s, &WindowState::openLogFile, simple(Kind::OpenLogFile));
  QObject::connect(&s, &WindowState::channelSelected, [self](int index) {
    self->send(UiCommand{Kind::SelectChannel, static_cast<std::uint32_t>(std::max(0, index))});
  });
  // The window has already switched its own texts (UpdaterWindow connects first).
  QObject::connect(&s, &WindowState::languageSelected, [self](int index) {
    self->send(UiCommand{Kind::SetLanguage, static_cast<std::uint32_t>(std::max(0, index))});
  });
  QObject::connect(&s, &WindowState::install, [self](bool start_menu, bool desktop) {
    self->send(UiCommand{Kind::Install, 0, start_menu, desktop});
  });
  QObject::connect(&s, &WindowState::uninstall,
                   [self](bool delete_data) { self->send(UiCommand{Kind::Uninstall, 0, delete_data}); });
  QObject::connect(&s, &WindowState::openUrl, [self](const QString& url) {
    self->send(UiCommand{Kind::OpenUrl, 0, false, false, url.toStdString()});
  });
  // Cancel shows at once: the flag is set here, and the screen stands still until
  // the job has wound down.
  QObject::connect(&s, &WindowState::cancel, [self, &s] {
    if (!s.canCancel() || s.screen() != 4) return;
    self->cancel_flag_->store(true);
    s.set_cancelling(true);
  });
  QObject::connect(&s, &WindowState::close, [self] { self->request_close(); });

  // The worker.
  QPointer<QQuickWindow> native_handle(native);
  UiUpdates ui(
      QPointer<WindowState>(&s), [native_handle] { if (native_handle) native_handle->show(); },
      [native_handle] { if (native_handle) native_handle->hide(); },
      [self] {
        self->close_requested_ = true;
        QCoreApplication::quit();
      });
  if (context.nodes) context.nodes->set_retry_listener([ui](std::size_t attempt, std::size_t attempts) {
    ui.show_retry(attempt, attempts);
  });
  PickFolder pick =
      hooks.pick_folder ? hooks.pick_folder : folder_dialog(session->closing_, QPointer<QQuickWindow>(native));
  auto worker =
      std::make_shared<Worker>(std::move(context), std::move(ui), std::move(pick), std::move(hooks.parent_events));
  QThread* thread = QThread::create([worker, channel = session->channel_] { worker->run(*channel); });
  if (thread == nullptr) return fail("spawn ui worker");
  thread->setObjectName(QStringLiteral("updater-ui-worker"));
  // The worker is never joined; its thread object goes once it has returned.
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
  if (!thread->isRunning() && !thread->isFinished()) return fail("spawn ui worker");

  if (initial) session->send(std::move(*initial));
  show_once_painted(*native);
  native->show();
  if (!native->isVisible()) return fail("show updater window");
  platform::add_frame_shadow(static_cast<platform::NativeWindow>(native->winId()));
  centre_on_work_area(*native);
  listen_for_second_copies(*session, native_handle);
  return session;
}

void WindowSession::listen_for_second_copies(WindowSession& session, QPointer<QQuickWindow> window) {
  auto listening = platform::listen_for_activation(
      engine::kWindowActivationName, static_cast<std::uintptr_t>(window->winId()), [window] {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;
        QMetaObject::invokeMethod(
            app, [window] { if (window) bring_to_front(*window); }, Qt::QueuedConnection);
      });
  if (!listening) {
    engine::log_warn(fmt::format("a second copy cannot call this window forward: {}", listening.error().message));
    return;
  }
  session.activation_ = std::move(*listening);
}

WindowSession::~WindowSession() {
  if (!finished_) (void)finish();
}

void WindowSession::send(UiCommand command) {
  // A send after the worker has gone is ignored.
  (void)channel_->send(std::move(command));
}

void WindowSession::request_close() {
  close_requested_ = true;
  if (channel_->busy()) {
    log_info("window closed during a job: cancelling it and waiting for a safe point");
    cancel_flag_->store(true);
  }
  QCoreApplication::quit();
}

int WindowSession::finish() {
  if (finished_) return exit_code_->load().value_or(0);
  finished_ = true;
  closing_->store(true);
  activation_.reset();
  if (QQuickWindow* native = window_->window()) native->hide();
  channel_->close();
  // The job that runs now ends at its next cancel check, or finishes or rolls back
  // its file moves; the worker's posts keep being delivered meanwhile (to a hidden
  // window), so nothing it waits for is stuck.
  while (channel_->busy()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_code_->load().value_or(0);
}

Result<int> run_window(JobContext context, std::optional<UiCommand> initial, RuntimeHooks hooks) {
  auto before_loop = std::move(hooks.before_loop);
  if (hooks.elevation) context.elevation = std::move(hooks.elevation);
  UPD_TRY_ASSIGN(auto session, WindowSession::open(std::move(context), std::move(initial), std::move(hooks)));
  if (before_loop) before_loop(*session);
  const int loop = QGuiApplication::exec();
  if (loop != 0) return fail(fmt::format("run event loop: exited with {}", loop));
  return session->finish();
}

namespace {

// Said by whoever must speak last when the window cannot open (the splash check's
// error event); read by the message handler below, set on the main thread.
std::function<void(const std::string&)>& no_display_notice() {
  static std::function<void(const std::string&)> notice;
  return notice;
}
QtMessageHandler previous_message_handler = nullptr;  // main thread, while the application is made

// Qt ends the process (abort) when its platform plugin cannot connect. Should the
// display go away between the check and the connection, this ends it as an error
// instead: the log line, the error line and the error exit code.
void end_on_fatal_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (previous_message_handler != nullptr) previous_message_handler(type, context, message);
    return;
  }
  const std::string reason = fmt::format("{} ({})", kNoDisplayMessage, message.toStdString());
  if (no_display_notice()) no_display_notice()(reason);
  engine::log_error(fmt::format("fatal: {}", reason));
  platform::write_stderr(fmt::format("error: {}\n", reason));
  engine::close_log();
  platform::exit_process(1);
}

// Qt's platforms that draw on a screen need a display server; the others (offscreen,
// minimal, vnc) do not. Without a choice Qt takes the session's.
bool qt_platform_needs_display() {
  const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
  return chosen.isEmpty() || chosen.startsWith("xcb") || chosen.startsWith("wayland");
}

// The application object for a window started from the command line, unless one
// exists. Error: kNoDisplayMessage when there is no display to connect to.
Result<std::unique_ptr<QGuiApplication>> make_application(std::function<void(const std::string&)> notice) {
  if (QCoreApplication::instance() != nullptr) return nullptr;
  if (qt_platform_needs_display() && !platform::display_reachable()) return fail(kNoDisplayMessage);
  static int argc = 1;
  static char name[] = "quolatalk-updater";
  static char* argv[] = {name, nullptr};
  // The window draws a few flat screens: the software renderer does that at once and
  // spares the process the GPU driver's libraries (most of the window's memory). Set
  // here, not through QT_QUICK_BACKEND, which not every system passes on.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  no_display_notice() = std::move(notice);
  previous_message_handler = qInstallMessageHandler(&end_on_fatal_message);
  auto app = std::make_unique<QGuiApplication>(argc, argv);
  qInstallMessageHandler(previous_message_handler);
  previous_message_handler = nullptr;
  no_display_notice() = nullptr;
  // The window closes through its own close callback; hiding it must not end the loop.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  return app;
}

// After the window: when another process took the run over, ends this one with exit
// code 0 once the toolkit has shut down; otherwise hands back `outcome`.
Result<int> end_of_window(std::unique_ptr<QGuiApplication> app, const std::shared_ptr<std::atomic<bool>>& handed_over,
                          Result<int> outcome) {
  if (handed_over && handed_over->load()) {
    app.reset();
    engine::close_log();
    platform::exit_process(0);
  }
  return outcome;
}

}  // namespace

Result<int> start_window(const engine::Flags& args, const std::vector<std::string>& process_args,
                         RuntimeHooks given) {
  RuntimeHooks hooks;
  hooks.parent_events = std::move(given.parent_events);
  hooks.elevation = std::move(given.elevation);
  UPD_TRY_ASSIGN(std::unique_ptr<QGuiApplication> app, make_application({}));
  std::shared_ptr<std::atomic<bool>> handed_over;
  auto outcome = [&]() -> Result<int> {
    if (const auto& channel = args.resume_accepted) {
      UPD_TRY_ASSIGN(JobContext ctx, build_job_context(args, false));
      if (!process_args.empty()) ctx.args = process_args;
      ctx.channel = *channel;
      ctx.parent_pid = args.parent_pid;
      handed_over = ctx.handed_over;
      log_info(fmt::format("resume mode: continuing accepted update in channel {}", *channel));
      return run_window(std::move(ctx), UiCommand{UiCommand::Kind::Resume}, std::move(hooks));
    }
    const bool uninstall = args.uninstall;
    UPD_TRY_ASSIGN(JobContext ctx, build_job_context(args, uninstall));
    if (!process_args.empty()) ctx.args = process_args;
    handed_over = ctx.handed_over;
    if (engine::standalone_delegation(ctx.config(), ctx.target, ctx.args) == engine::Delegation::HandedOver) {
      handed_over->store(true);
      return 0;
    }
    std::optional<UiCommand> initial;
    if (!uninstall) initial = UiCommand{UiCommand::Kind::Boot};
    hooks.parent_events = {};  // only a resumed update reports to the application
    return run_window(std::move(ctx), std::move(initial), std::move(hooks));
  }();
  return end_of_window(std::move(app), handed_over, std::move(outcome));
}

Result<JobContext> splash_job_context(const engine::Flags& args, SplashStart start) {
  const engine::CheckOutcome& outcome = start.outcome;
  if (outcome.kind != engine::CheckOutcome::Kind::UpdateAvailable || !outcome.manifest || !outcome.feed || !start.nodes)
    return fail("splash window: no update to offer");
  UPD_TRY_ASSIGN(JobContext ctx, build_job_context(args, false));
  ctx.parent_pid = start.parent_pid;
  ctx.install = start.install;
  ctx.nodes = std::move(start.nodes);
  ctx.nodes_selected = true;
  const auto installed = engine::read_installed_state(ctx.install_folder());
  ctx.pending_manifest = pending_from(outcome);
  ctx.update_cache = UpdateCache{installed ? installed->version : std::string(),
                                 outcome.manifest->version,
                                 fetch_changelog(*outcome.feed, ctx.channel, *ctx.nodes, ctx.pubkeys),
                                 outcome.download_estimate,
                                 outcome.manifest->build,
                                 outcome.critical};
  return ctx;
}

Result<int> start_splash_window(const engine::Flags& args, const std::vector<std::string>& process_args,
                                SplashStart start, RuntimeHooks hooks) {
  UPD_TRY_ASSIGN(std::unique_ptr<QGuiApplication> app, make_application(hooks.no_display));
  std::shared_ptr<std::atomic<bool>> handed_over;
  auto outcome = [&]() -> Result<int> {
    UPD_TRY_ASSIGN(JobContext ctx, splash_job_context(args, std::move(start)));
    if (!process_args.empty()) ctx.args = process_args;
    handed_over = ctx.handed_over;
    return run_window(std::move(ctx), std::nullopt, std::move(hooks));
  }();
  return end_of_window(std::move(app), handed_over, std::move(outcome));
}

}  // namespace upd::ui
