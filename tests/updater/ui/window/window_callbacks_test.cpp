// Clicks on the window fire the window's callbacks with the right arguments, and
// the window's own dialogs open and close as the buttons say.
#include <QAccessible>
#include <QColor>
#include <QFont>
#include <QMetaMethod>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <functional>
#include <cmath>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "tests/updater/ui/window/window_fixture.h"
#include "updater/base/i18n.h"

namespace upd::test {
namespace {

using ui::WindowState;

// Fixture for every test below; each one drives the window by setting WindowState properties, then
// clicks or presses keys and checks the signals WindowState emits.
class WindowCallbacks : public WindowTest {
 protected:
  // Runs before each test, so every test begins with the window already open and its state at the
  // fixture's defaults.
  void SetUp() override { open_window(); }
};

TEST_F(WindowCallbacks, ButtonsWithoutArgumentsFireTheirCallback) {
  // One row per button that emits a signal with no arguments: the screen it sits on, its
  // objectName, and the WindowState signal it must emit. Screen 0 is used for closeButton, whose
  // title-bar button is visible on every screen.
  struct Case {
    int screen;
    const char* button;
    void (WindowState::*signal)();
  };
  const Case cases[] = {
      {1, "checkAgainButton", &WindowState::check},      {1, "resultVerifyButton", &WindowState::verify},
      {1, "resultCloseButton", &WindowState::close},     {1, "changeFolderButton", &WindowState::pickFolder},
      {1, "installDirLine", &WindowState::openInstallFolder},
      {2, "updateButton", &WindowState::update},         {3, "browseButton", &WindowState::pickFolder},
      {4, "cancelButton", &WindowState::cancel},         {5, "launchButton", &WindowState::launch},
      {5, "doneCloseButton", &WindowState::close},       {6, "retryButton", &WindowState::retry},
      {6, "errorCloseButton", &WindowState::close},      {7, "uninstallCloseButton", &WindowState::close},
      {0, "closeButton", &WindowState::close},
  };
  // Set once for all rows. can_cancel must be true, or cancelButton stays hidden on screen 4 (see
  // ProgressScreenFollowsItsProperties).
  state().set_install_dir("C:\\Q");
  state().set_can_cancel(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    state().set_screen(c.screen);
    // The screen switch has to take effect before the click, or click() would look for a button
    // the new screen has not yet shown.
    settle();
    // The spy is created after the screen switch, so any signal the switch itself causes is not
    // counted. A count of exactly 1 means one click emits the signal once, not twice.
    QSignalSpy spy(&state(), c.signal);
    click(c.button);
    EXPECT_EQ(spy.count(), 1);
  }
}

// install carries (start menu, desktop). The first click shows both boxes start ticked: {true,
// true}. Unticking desktop gives {true, false}. Unticking start menu and re-ticking desktop gives
// {false, true}.
TEST_F(WindowCallbacks, InstallPassesBothCheckBoxes) {
  state().set_screen(3);
  settle();
  QSignalSpy spy(&state(), &WindowState::install);
  click("installButton");
  click("desktopCheck");
  click("installButton");
  click("startMenuCheck");
  click("desktopCheck");
  click("installButton");
  ASSERT_EQ(spy.count(), 3);
  EXPECT_EQ(spy[0], (QList<QVariant>{true, true}));
  EXPECT_EQ(spy[1], (QList<QVariant>{true, false}));
  EXPECT_EQ(spy[2], (QList<QVariant>{false, true}));
}

// On an optional update, skip is emitted straight from the button, and the required-update dialog
// is never shown.
TEST_F(WindowCallbacks, SkipOnAnOptionalUpdateSkipsAtOnce) {
  state().set_screen(2);
  settle();
  QSignalSpy skip(&state(), &WindowState::skip);
  click("skipButton");
  EXPECT_EQ(skip.count(), 1);
  EXPECT_FALSE(state().showRequiredDialog());
}

// For a required update, skipButton only opens requiredDialog. skip is emitted only through
// skipAnywayButton, and requiredUpdateButton emits update instead.
TEST_F(WindowCallbacks, SkipOnARequiredUpdateOnlyOpensTheDialog) {
  state().set_required(true);
  state().set_screen(2);
  settle();
  QSignalSpy skip(&state(), &WindowState::skip);
  QSignalSpy update(&state(), &WindowState::update);

  click("skipButton");
  EXPECT_EQ(skip.count(), 0);
  EXPECT_TRUE(state().showRequiredDialog());
  EXPECT_TRUE(item("requiredDialog")->isVisible());
  // The dialog takes the clicks meant for the screen below it.
  click("updateButton");
  EXPECT_EQ(update.count(), 0);

  // Skipping anyway both emits skip and closes the dialog, so skipButton can open it again below.
  click("skipAnywayButton");
  EXPECT_EQ(skip.count(), 1);
  EXPECT_FALSE(state().showRequiredDialog());

  // The dialog is reopened, then its update button is pressed. This must emit update once and
  // leave the skip count at 1.
  click("skipButton");
  click("requiredUpdateButton");
  EXPECT_EQ(update.count(), 1);
  EXPECT_EQ(skip.count(), 1);
  EXPECT_FALSE(item("requiredDialog")->isVisible());
}

// The delete-data box starts unticked, so the first uninstall carries false. Ticking the box also
// writes WindowState::deleteData, which the second uninstall then carries as true.
TEST_F(WindowCallbacks, UninstallPassesTheDeleteDataBox) {
  state().set_screen(7);
  settle();
  QSignalSpy spy(&state(), &WindowState::uninstall);
  click("uninstallButton");
  click("deleteDataCheck");
  EXPECT_TRUE(state().deleteData());
  click("uninstallButton");
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy[0], QList<QVariant>{false});
  EXPECT_EQ(spy[1], QList<QVariant>{true});
}

// Each dialog button clears its show flag. Only useDefaultFolderButton also emits
// useDefaultFolder, so the cancel path must leave that count at 0.
TEST_F(WindowCallbacks, AdministratorDialogButtons) {
  state().set_screen(3);
  state().set_show_admin_denied(true);
  settle();
  QSignalSpy use_default(&state(), &WindowState::useDefaultFolder);
  click("adminCancelButton");
  EXPECT_FALSE(state().showAdminDenied());
  EXPECT_EQ(use_default.count(), 0);

  state().set_show_admin_denied(true);
  settle();
  click("useDefaultFolderButton");
  EXPECT_FALSE(state().showAdminDenied());
  EXPECT_EQ(use_default.count(), 1);

  state().set_show_source_tree_guard(true);
  settle();
  click("sourceTreeOkButton");
  EXPECT_FALSE(state().showSourceTreeGuard());
}

// Watches every callback of the window at once.
class AllCallbacks {
 public:
  // Only methods from methodOffset() on are scanned, so QObject's own signals are left out.
  // Signals ending in "Changed" are skipped as property notifiers. Each remaining signal gets its
  // own spy, which counts only firings after this constructor runs.
  explicit AllCallbacks(WindowState& state) {
    const QMetaObject* meta = state.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
      const QMetaMethod method = meta->method(i);
      if (method.methodType() == QMetaMethod::Signal && !method.name().endsWith("Changed")) {
        spies_.push_back(std::make_unique<QSignalSpy>(&state, method));
      }
    }
  }
  // The names of the callbacks fired since the last call, one per firing.
  QStringList take() {
    // Names are grouped in the order the spies were made, which is meta-method order, not firing
    // order. A signal fired twice appears twice in a row.
    QStringList names;
    for (auto& spy : spies_) {
      // signal() gives the full signature, such as "install(bool,bool)". section('(', 0, 0) keeps
      // only "install", so tests can compare against plain names.
      for (qsizetype i = 0; i < spy->count(); ++i) names << QString::fromLatin1(spy->signal()).section('(', 0, 0);
      // Clearing the spy means the next take() reports only what fired after this call.
      spy->clear();
    }
    return names;
  }

 private:
  // Kept behind unique_ptr because a QSignalSpy is a QObject and cannot be copied or moved into
  // the vector directly.
  std::vector<std::unique_ptr<QSignalSpy>> spies_;
};

// A dialog keeps the keyboard: keys meant for the focused button behind it do
// nothing, Tab stays among the dialog's buttons, and those buttons still work.
TEST_F(WindowCallbacks, KeyboardCannotReachWhatIsBehindADialog) {
  struct Case {
    int screen;
    const char* behind;  // focused before the dialog opens
    // Pointer to the WindowState setter that shows this row's dialog; it is called with true.
    void (WindowState::*open)(const bool&);
    const char* dialog;
    const char* dialog_button;
    QStringList dialog_button_fires;
  };
  const Case cases[] = {
      {2, "updateButton", &WindowState::set_show_required_dialog, "requiredDialog", "skipAnywayButton", {"skip"}},
      {3, "installButton", &WindowState::set_show_admin_denied, "adminDeniedDialog", "useDefaultFolderButton",
       {"useDefaultFolder"}},
      {3, "browseButton", &WindowState::set_show_source_tree_guard, "sourceTreeDialog", "sourceTreeOkButton", {}},
  };
  // Key clicks reach the focused item only while the window is active, so the test waits for
  // activation before pressing anything.
  QQuickWindow* w = window().window();
  w->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  state().set_required(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog);
    state().set_screen(c.screen);
    settle();
    // The button behind the dialog is given focus first, so if the dialog did not hold the
    // keyboard, Space would press that button.
    item(c.behind)->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(item(c.behind)->hasActiveFocus());
    (state().*c.open)(true);
    settle();
    QQuickItem* dialog = item(c.dialog);
    ASSERT_TRUE(dialog->isVisible());
    // The spies are created after the dialog opens, so whatever opening it emits is not counted.
    AllCallbacks callbacks(state());

    // (Return and Enter belong to the dialog itself: KeyboardAloneDrivesScreensAndDialogs.)
    QTest::keyClick(w, Qt::Key_Space);
    settle();
    EXPECT_EQ(callbacks.take(), QStringList{});

    // Round the dialog's buttons both ways, then on to the one to press.
    QQuickItem* button = item(c.dialog_button);
    // Three Tabs forward and two back wrap around the dialog's buttons in both directions. The
    // last Tab moves on toward the target.
    const Qt::Key keys[] = {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab, Qt::Key_Tab};
    // The first six steps always run. After that, Tab repeats only until the target button has
    // focus, capped at ten presses in all. Every step must leave focus inside the dialog.
    for (int i = 0; i < 10 && (i < 6 || !button->hasActiveFocus()); ++i) {
      QTest::keyClick(w, i < 6 ? keys[i] : Qt::Key_Tab);
      QQuickItem* focused = w->activeFocusItem();
      ASSERT_TRUE(focused != nullptr && dialog->isAncestorOf(focused))
          << "Tab reached " << (focused ? focused->objectName().toStdString() : "nothing");
    }
    ASSERT_TRUE(button->hasActiveFocus());
    EXPECT_EQ(callbacks.take(), QStringList{});

    QTest::keyClick(w, Qt::Key_Space);
    settle();
    // The source-tree row expects an empty list: its OK button emits nothing and only closes the
    // dialog.
    EXPECT_EQ(callbacks.take(), c.dialog_button_fires);
    EXPECT_FALSE(dialog->isVisible());
  }
}

// The keyboard alone: a screen shows with no control focused, so Space presses
// nothing unseen; Tab puts a visible ring on the control it reaches; Return and Enter
// press the screen's default button, Escape the progress screen's Cancel; a dialog
// takes Return for its default button and Escape to back out without acting.
TEST_F(WindowCallbacks, KeyboardAloneDrivesScreensAndDialogs) {
  QQuickWindow* w = window().window();
  w->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  // Needed so the screen 4 row has a visible Cancel for Escape to press.
  state().set_can_cancel(true);
  struct ScreenKey {
    int screen;
    Qt::Key key;
    QStringList fires;
  };
  // Return and Enter press each screen's default button, and Escape works only on screen 4. Screen
  // 7 and screen 0 have no default for Return. Space on screen 2 emits nothing, because no control
  // is focused when a screen shows.
  const ScreenKey screen_keys[] = {
      {2, Qt::Key_Return, {"update"}}, {3, Qt::Key_Enter, {"install"}}, {5, Qt::Key_Return, {"launch"}},
      {6, Qt::Key_Return, {"retry"}},  {1, Qt::Key_Return, {"close"}},  {4, Qt::Key_Escape, {"cancel"}},
      {7, Qt::Key_Return, {}},         {2, Qt::Key_Space, {}},          {2, Qt::Key_Escape, {}},
      {0, Qt::Key_Return, {}},
  };
  for (const ScreenKey& c : screen_keys) {
    SCOPED_TRACE(fmt::format("screen {} key {:#x}", c.screen, static_cast<int>(c.key)));
    state().set_screen(c.screen);
    settle();
    // Fresh spies for each row, made after the screen switch, so each row sees only what its own
    // key emits.
    AllCallbacks callbacks(state());
    QTest::keyClick(w, c.key);
    settle();
    EXPECT_EQ(callbacks.take(), c.fires);
  }

  state().set_screen(3);
  settle();
  // Each of the first three Tab stops on screen 3 must carry a visible descendant named focusRing.
  for (int tab = 0; tab < 3; ++tab) {
    QTest::keyClick(w, Qt::Key_Tab);
    settle();
    QQuickItem* focused = w->activeFocusItem();
    ASSERT_NE(focused, nullptr);
    SCOPED_TRACE(focused->objectName().toStdString());
    QQuickItem* ring = nullptr;
    // std::function lets the lambda call itself. The search runs depth-first, and if several items
    // are named focusRing, the last one visited is kept.
    std::function<void(QQuickItem*)> look = [&](QQuickItem* at) {
      for (QQuickItem* child : at->childItems()) {
        if (child->objectName() == "focusRing") ring = child;
        look(child);
      }
    };
    look(focused);
    ASSERT_NE(ring, nullptr) << "no focus ring on the focused control";
    EXPECT_TRUE(ring->isVisible());
  }

  struct DialogKey {
    int screen;
    void (WindowState::*open)(const bool&);
    bool (WindowState::*is_open)() const;
    Qt::Key key;
    QStringList fires;
  };
  // For every dialog, Escape closes it with no signal, while Return or Enter emits its default
  // action. The source-tree dialog's default emits nothing, but it still has to close.
  const DialogKey dialog_keys[] = {
      {2, &WindowState::set_show_required_dialog, &WindowState::showRequiredDialog, Qt::Key_Escape, {}},
      {2, &WindowState::set_show_required_dialog, &WindowState::showRequiredDialog, Qt::Key_Return, {"update"}},
      {3, &WindowState::set_show_admin_denied, &WindowState::showAdminDenied, Qt::Key_Escape, {}},
      {3, &WindowState::set_show_admin_denied, &WindowState::showAdminDenied, Qt::Key_Enter, {"useDefaultFolder"}},
      {3, &WindowState::set_show_source_tree_guard, &WindowState::showSourceTreeGuard, Qt::Key_Escape, {}},
      {3, &WindowState::set_show_source_tree_guard, &WindowState::showSourceTreeGuard, Qt::Key_Return, {}},
  };
  for (const DialogKey& c : dialog_keys) {
    SCOPED_TRACE(fmt::format("screen {} key {:#x}", c.screen, static_cast<int>(c.key)));
    state().set_screen(c.screen);
    (state().*c.open)(true);
    settle();
    AllCallbacks callbacks(state());
    QTest::keyClick(w, c.key);
    settle();
    EXPECT_EQ(callbacks.take(), c.fires);
    // Checks the state flag itself, not just visibility, so every key in the table must clear the
    // flag it opened.
    EXPECT_FALSE((state().*c.is_open)());
  }
}

// Every control a screen reader can reach has a name to announce.
TEST_F(WindowCallbacks, EveryControlHasAnAccessibleName) {
  // Only items with these roles count as controls that need a name. Labels and other roles are not
  // checked.
  const QList<QAccessible::Role> controls = {QAccessible::Button, QAccessible::CheckBox, QAccessible::Link,
                                             QAccessible::ProgressBar, QAccessible::List, QAccessible::MenuItem};
  QAccessible::setActive(true);  // as a screen reader makes it: the controls take their roles
  // State is filled in so that controls which depend on it appear and get checked too;
  // cancelButton, for one, needs can_cancel.
  state().set_can_cancel(true);
  state().set_status_text("S…");
  state().set_install_dir("/q");
  state().set_error_text("E!");
  state().set_log_file("/l/updater.log");
  for (int screen = 0; screen < 8; ++screen) {
    SCOPED_TRACE(screen);
    state().set_screen(screen);
    settle();
    int named = 0;
    std::function<void(QQuickItem*)> look = [&](QQuickItem* at) {
      // A hidden item is skipped along with its whole subtree, since a screen reader cannot reach
      // it.
      if (!at->isVisible()) return;
      if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(at)) {
        if (controls.contains(iface->role())) {
          EXPECT_FALSE(iface->text(QAccessible::Name).trimmed().isEmpty())
              << at->objectName().toStdString() << " (role " << iface->role() << ")";
          ++named;
        }
      }
      for (QQuickItem* child : at->childItems()) look(child);
    };
    look(window().window()->contentItem());
    // Also shows the walk really found controls: a screen that yielded no roles at all would fail
    // here, not pass trivially.
    EXPECT_GE(named, 5);  // the title bar's buttons at least
  }
}

TEST_F(WindowCallbacks, TitleBarMenusAndAboutLink) {
  QSignalSpy verify(&state(), &WindowState::verify);
  QSignalSpy confirm(&state(), &WindowState::confirmUninstall);
  QSignalSpy channel(&state(), &WindowState::channelSelected);
  QSignalSpy url(&state(), &WindowState::openUrl);

  // moreButton is clicked again before the second action, so each action is reached through a
  // freshly opened menu.
  click("moreButton");
  click("verifyAction");
  click("moreButton");
  click("removeAction");
  EXPECT_EQ(verify.count(), 1);
  EXPECT_EQ(confirm.count(), 1);

  click("channelButton");
  // Menu entries are named channel_<name>. Under the fixture's channels, nightly is emitted as
  // index 2.
  click("channel_nightly");
  ASSERT_EQ(channel.count(), 1);
  EXPECT_EQ(channel[0], QList<QVariant>{2});

  click("aboutButton");
  click("aboutLink");
  ASSERT_EQ(url.count(), 1);
  EXPECT_EQ(url[0][0].toString(), "https://quolatalk.com");
}

TEST_F(WindowCallbacks, ChannelSelectorFollowsChannelsAndIndex) {
  // The button's text follows channel_index into the channel list: index 1 gives "beta". Picking
  // that entry emits the same index back.
  state().set_channels({"stable", "beta"});
  state().set_channel_index(1);
  settle();
  EXPECT_EQ(item("channelButton")->property("text").toString(), "beta");
  QSignalSpy channel(&state(), &WindowState::channelSelected);
  click("channelButton");
  click("channel_beta");
  ASSERT_EQ(channel.count(), 1);
  EXPECT_EQ(channel[0], QList<QVariant>{1});
}

TEST_F(WindowCallbacks, WindowOpenedByTheApplicationHidesChannelActionsAndFolderChange) {
  state().set_screen(1);
  // With full_window false, the channel, menu, folder-change and verify controls are hidden. The
  // title bar's about, language, minimize and close buttons stay, as does the folder line.
  state().set_full_window(false);
  settle();
  for (const char* name : {"channelButton", "moreButton", "changeFolderButton", "resultVerifyButton"}) {
    EXPECT_FALSE(item(name)->isVisible()) << name;
  }
  for (const char* name : {"aboutButton", "languageButton", "minimizeButton", "closeButton", "installDirLine"}) {
    EXPECT_TRUE(item(name)->isVisible()) << name;
  }
}

TEST_F(WindowCallbacks, ProgressScreenFollowsItsProperties) {
  state().set_screen(4);
  // The progress value is set while the bar is indeterminate. Turning indeterminate off afterwards
  // must still show 0.25.
  state().set_progress(0.25);
  state().set_indeterminate(true);
  state().set_can_cancel(false);
  settle();
  EXPECT_FALSE(item("cancelButton")->isVisible());
  EXPECT_TRUE(item("progressBar")->property("indeterminate").toBool());
  state().set_indeterminate(false);
  state().set_can_cancel(true);
  settle();
  EXPECT_TRUE(item("cancelButton")->isVisible());
  EXPECT_FALSE(item("progressBar")->property("indeterminate").toBool());
  EXPECT_DOUBLE_EQ(item("progressBar")->property("value").toDouble(), 0.25);
}

// WCAG's contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
  // Each sRGB channel in 0..1 is linearised, then weighted into relative luminance. Pure white
  // comes out as 1 and black as 0.
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  // The lighter colour always goes on top, so the ratio is at least 1. White on black gives (1 +
  // 0.05) / (0 + 0.05) = 21, and equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The warning under "delete all data" stays readable in both of its colours.
TEST_F(WindowCallbacks, DeleteDataWarningIsReadable) {
  state().set_screen(7);
  for (const bool ticked : {false, true}) {
    SCOPED_TRACE(ticked);
    state().set_delete_data(ticked);
    settle();
    const QColor text = item("deleteDataWarning")->property("color").value<QColor>();
    const QColor box = item("deleteDataBox")->property("color").value<QColor>();
    // 4.5 is WCAG's AA threshold for normal-size text. The colour names are printed so a failure
    // shows both shades.
    EXPECT_GE(contrast(text, box), 4.5) << text.name().toStdString() << " on " << box.name().toStdString();
    EXPECT_GE(item("deleteDataWarning")->property("font").value<QFont>().pixelSize(), 12);
  }
}

// Notes longer than their list show a scroll bar that stays in view; short ones none.
TEST_F(WindowCallbacks, LongReleaseNotesShowAScrollBarThatStays) {
  state().set_screen(2);
  // One release fits in the list without scrolling, while thirty overflow it. Only the overflowing
  // case may show a bar.
  for (const int releases : {1, 30}) {
    SCOPED_TRACE(releases);
    QList<ui::ChangelogEntry> entries;
    for (int i = 0; i < releases; ++i)
      entries.append({QString("1.%1.0").arg(i), "2026-11-30", "Summary", {"**Calls**\n- quieter"}, true});
    state().set_changelog(ui::changelog_value(entries));
    settle();
    QQuickItem* bar = item("changelogScrollBar");
    // A ScrollBar's contentItem is its handle. The bar only counts as shown when both the bar and
    // the handle are visible and not faded to zero opacity.
    auto* handle = bar->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(handle, nullptr);
    const bool shown = bar->isVisible() && bar->opacity() > 0 && handle->isVisible() && handle->opacity() > 0;
    EXPECT_EQ(shown, releases > 1);
  }
}

}  // namespace
}  // namespace upd::test
