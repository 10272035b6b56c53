// What each screen, dialog and menu shows, word for word, in both languages.
#include <QQuickWindow>
#include <functional>

#include "tests/updater/ui/window/window_fixture.h"
#include "updater/ui/window/placeholders.h"

namespace upd::test {
namespace {

using Texts = QSet<QString>;

// Values a worker would have posted; the placeholders must come out filled.
void fill_sample(ui::WindowState& s) {
  // Short, distinct values let each expected text below show which field fed it; can_cancel starts
  // true so Cancel is shown unless a case turns it off.
  s.set_version("1.4.2");
  s.set_build(1402);
  s.set_new_version("1.5.0");
  s.set_new_build(1500);
  s.set_download_size("48.3 MB");
  s.set_done_version("1.5.0");
  s.set_error_text("E!");
  s.set_install_dir("C:\\Q");
  s.set_status_text("S…");
  s.set_progress_text("1 / 2");
  s.set_can_cancel(true);
  s.set_admin_denied_dir("C:\\U\\quolaTalk");
  s.set_source_tree_dir("D:\\src");
  s.set_log_file("C:\\L\\updater.log");
}

// One screen to check: extra runs after fill_sample to alter the sample, and english and russian
// are the exact sets of texts that screen must show.
struct ScreenCase {
  const char* name;
  int screen;
  std::function<void(ui::WindowState&)> extra;
  Texts english;
  Texts russian;
};

const QString kHint = "Empty folder — full download; a folder with quolaTalk — update only.";
const QString kHintRu = "Пустая папка — полная загрузка; папка с quolaTalk — только обновление.";

// Screens are numbered 0 to 7; each case lists every visible text, so a text that appears or
// disappears unexpectedly fails the comparison.
std::vector<ScreenCase> screen_cases() {
  auto none = [](ui::WindowState&) {};
  return {
      {"checking", 0, none, {"Checking for updates…"}, {"Проверка обновлений…"}},
      {"checking, retrying",
       0,
       [](ui::WindowState& s) {
         // With 4 attempts and attempt 2, the retry line must read attempt 2 of 4, with the word
         // order differing between the languages.
         s.set_retry_attempts(4);
         s.set_retry_attempt(2);
       },
       {"Checking for updates…", "Retrying…, attempt 2 of 4"},
       {"Проверка обновлений…", "Повторная попытка, 2 из 4…"}},
      {"result",
       1,
       none,
       {"Latest version is installed", "quolaTalk 1.4.2 (build 1402)", "C:\\Q", "Change…", kHint, "Verify integrity",
        "Check again", "Close"},
       {"Установлена актуальная версия", "quolaTalk 1.4.2 (сборка 1402)", "C:\\Q", "Изменить…", kHintRu,
        "Проверить целостность", "Проверить снова", "Закрыть"}},
      {"result, no releases, no version",
       1,
       [](ui::WindowState& s) {
         // No releases plus an empty version change the heading and remove the version line from
         // the expected texts.
         s.set_no_releases(true);
         s.set_version("");
       },
       {"No releases in this branch yet", "C:\\Q", "Change…", kHint, "Verify integrity", "Check again", "Close"},
       {"В этой ветке пока нет релизов", "C:\\Q", "Изменить…", kHintRu, "Проверить целостность", "Проверить снова",
        "Закрыть"}},
      {"offer, empty changelog",
       2,
       none,
       {"Update available", "1.4.2 → 1.5.0", "Download size: 48.3 MB", "WHAT'S NEW", "No changelog available.", "Skip",
        "Update"},
       {"Доступно обновление", "1.4.2 → 1.5.0", "Размер загрузки: 48.3 MB", "ЧТО НОВОГО", "Список изменений недоступен.",
        "Пропустить", "Обновить"}},
      {"offer, required, with changelog",
       2,
       [](ui::WindowState& s) {
         // The second entry's note does not appear among the expected texts while its version and
         // date do, and the first entry's note is expected exactly as written, asterisks included.
         s.set_required(true);
         s.set_changelog(ui::changelog_value({{"1.5.0", "2026-11-30", "Sum", {"**Notes**"}, true},
                                              {"1.4.3", "2026-11-02", "", {"hidden"}, false}}));
       },
       {"Update available", "required update", "1.4.2 → 1.5.0", "Download size: 48.3 MB", "WHAT'S NEW", "1.5.0",
        "2026-11-30", "Sum", "**Notes**", "1.4.3", "2026-11-02", "Skip", "Update"},
       {"Доступно обновление", "обязательное обновление", "1.4.2 → 1.5.0", "Размер загрузки: 48.3 MB", "ЧТО НОВОГО",
        "1.5.0", "2026-11-30", "Sum", "**Notes**", "1.4.3", "2026-11-02", "Пропустить", "Обновить"}},
      {"install",
       3,
       none,
       {"Install quolaTalk", "Choose a folder and options, then install.", "INSTALL FOLDER", "C:\\Q", "Browse…",
        "Start Menu shortcut", "Desktop shortcut", "Install"},
       {"Установка quolaTalk", "Выберите папку и параметры, затем установите.", "ПАПКА УСТАНОВКИ", "C:\\Q", "Обзор…",
        "Ярлык в меню «Пуск»", "Ярлык на рабочем столе", "Установить"}},
      {"progress", 4, none, {"S…", "1 / 2", "Cancel"}, {"S…", "1 / 2", "Отмена"}},
      {"progress without cancel", 4, [](ui::WindowState& s) { s.set_can_cancel(false); }, {"S…", "1 / 2"}, {"S…", "1 / 2"}},
      {"done", 5, none, {"Done: quolaTalk 1.5.0", "Launch quolaTalk", "Close"},
       {"Готово: quolaTalk 1.5.0", "Запустить quolaTalk", "Закрыть"}},
      {"error", 6, none, {"Something went wrong", "E!", "Details are in the log.", "C:\\L\\updater.log", "Retry", "Close"},
       {"Что-то пошло не так", "E!", "Подробности — в журнале.", "C:\\L\\updater.log", "Повторить", "Закрыть"}},
      {"uninstall",
       7,
       none,
       {"Remove quolaTalk", "This will delete the installation at C:\\Q and its shortcuts.",
        "Delete all data and settings (%APPDATA%\\quolaTalk)",
        "This deletes your login, license and settings — cannot be undone.", "Close"},
       {"Удалить quolaTalk", "Будут удалены установка в C:\\Q и её ярлыки.",
        "Удалить все данные и настройки (%APPDATA%\\quolaTalk)",
        "Это удалит вход, лицензию и настройки — восстановить нельзя.", "Закрыть"}},
  };
}

// Runs each test once per language; the parameter is true for Russian.
class WindowTexts : public WindowTest, public ::testing::WithParamInterface<bool> {};

// A fresh window per case, with TearDown called at the end of each iteration, so every case starts
// from new state and markup warnings are checked per case; gtest's own TearDown after the loop
// then finds no window.
TEST_P(WindowTexts, EveryScreenShowsExactlyItsTexts) {
  const bool russian = GetParam();
  for (const ScreenCase& c : screen_cases()) {
    SCOPED_TRACE(c.name);
    open_window(russian);
    fill_sample(state());
    c.extra(state());
    state().set_screen(c.screen);
    settle();
    EXPECT_EQ(screen_texts(c.screen), russian ? c.russian : c.english);
    // Every screen other than the current one, of the eight, must be hidden.
    for (int other = 0; other < 8; ++other) {
      if (other != c.screen) {
        EXPECT_FALSE(item(QString("screen%1").arg(other).toUtf8())->isVisible()) << other;
      }
    }
    TearDown();
  }
}

TEST_P(WindowTexts, TitleBarAndItsMenus) {
  const bool russian = GetParam();
  open_window(russian);
  const QString title = russian ? "quolaTalk — обновление" : "quolaTalk Updater";
  EXPECT_EQ(window().window()->title(), title);
  EXPECT_EQ(visible_texts(item("titleBar")), (Texts{title, russian ? "RU" : "EN", "stable"}));

  click("aboutButton");
  // The about box is not an item, so its texts are read from its contentItem property.
  EXPECT_EQ(visible_texts(object("aboutBox")->property("contentItem").value<QQuickItem*>()),
            (russian ? Texts{title, "Версия 0.2.0", "Инструмент установки и обновления quolaTalk.", "quolatalk.com"}
                     : Texts{title, "Version 0.2.0", "Installer and updater for quolaTalk.", "quolatalk.com"}));
  QMetaObject::invokeMethod(object("aboutBox"), "close");

  click("moreButton");
  settle();
  EXPECT_EQ(item("verifyAction")->property("text").toString(), russian ? "Проверить целостность" : "Verify integrity");
  EXPECT_EQ(item("removeAction")->property("text").toString(), russian ? "Удалить quolaTalk…" : "Remove quolaTalk…");
}

// Each dialog is opened and closed through its setter on the install screen, checking it is hidden
// before, shows exactly its texts while open, and is hidden again after.
TEST_P(WindowTexts, Dialogs) {
  const bool russian = GetParam();
  struct Case {
    const char* dialog;
    // The setter that shows or hides the dialog; called with true, then false.
    void (ui::WindowState::*open)(const bool&);
    Texts english, russian;
    QString missing_prompt = {};  // the admin offer after no prompt could be shown
  };
  const Case cases[] = {
      {"requiredDialog",
       &ui::WindowState::set_show_required_dialog,
       {"Required update", "This is a required update — without it quolaTalk may work unreliably.", "Skip anyway",
        "Update"},
       {"Обязательное обновление", "Это обязательное обновление — без него quolaTalk может работать нестабильно.",
        "Всё равно пропустить", "Обновить"}},
      {"adminDeniedDialog",
       &ui::WindowState::set_show_admin_denied,
       {"Administrator rights denied", "Install without administrator rights to C:\\U\\quolaTalk?", "Cancel",
        "Yes, change folder"},
       {"В правах администратора отказано", "Установить без прав администратора в C:\\U\\quolaTalk?", "Отмена",
        "Да, сменить папку"}},
      {"adminDeniedDialog",
       &ui::WindowState::set_show_admin_denied,
       {"Administrator rights unavailable",
        "pkexec is not installed, so administrator rights cannot be requested. Install without administrator rights "
        "to C:\\U\\quolaTalk?",
        "Cancel", "Yes, change folder"},
       {"Права администратора недоступны",
        "pkexec не установлен, поэтому права администратора запросить нельзя. Установить без прав администратора в "
        "C:\\U\\quolaTalk?",
        "Отмена", "Да, сменить папку"},
       "pkexec"},
      {"sourceTreeDialog",
       &ui::WindowState::set_show_source_tree_guard,
       {"Can't install here",
        "The folder D:\\src is the quolaTalk source tree — installing there would overwrite the sources. Choose "
        "another folder.",
        "OK"},
       {"Сюда установить нельзя",
        "Папка D:\\src — это дерево исходников quolaTalk; установка сюда затрёт исходники. Выберите другую папку.",
        "OK"}},
  };
  open_window(russian);
  fill_sample(state());
  state().set_screen(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog);
    EXPECT_FALSE(item(c.dialog)->isVisible());
    // Set on every case, so the empty default clears it after the pkexec case; with it non-empty
    // the same admin dialog shows a different title and text.
    state().set_admin_prompt_missing(c.missing_prompt);
    (state().*c.open)(true);
    settle();
    EXPECT_EQ(visible_texts(item(c.dialog)), russian ? c.russian : c.english);
    (state().*c.open)(false);
    settle();
    EXPECT_FALSE(item(c.dialog)->isVisible());
  }
}

// Build numbers are 64-bit integers and print as such, however large.
TEST_F(WindowTest, BuildNumbersPrintAsWholeNumbers) {
  open_window();
  state().set_version("1.5.0");
  state().set_screen(1);
  // The values go past 2^53 (9007199254740993 is 2^53 plus one), which a double cannot hold
  // exactly, up to the largest qint64; each must print with every digit.
  const struct {
    qint64 build;
    const char* text;
  } cases[] = {
      {100000, "quolaTalk 1.5.0 (build 100000)"},
      {1400000000, "quolaTalk 1.5.0 (build 1400000000)"},
      {9007199254740993, "quolaTalk 1.5.0 (build 9007199254740993)"},
      {9223372036854775807, "quolaTalk 1.5.0 (build 9223372036854775807)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    state().set_build(c.build);
    settle();
    EXPECT_EQ(as_read(item("resultVersion")->property("text").toString()), c.text);
  }
  // Whole numbers that reach fill() as QML numbers print without an exponent too.
  EXPECT_EQ(state().fill("{} {}", {QVariant(100000.0), QVariant(1.4e9)}), "100000 1400000000");
  EXPECT_EQ(state().fill("{}", {QVariant(2.5)}), "2.5");
}

// Paths wrap only after a separator and a dash never starts a line; the text reads the same.
TEST(WrapHints, PathsAndDashes) {
  // In C:\Program Files the characters are C, colon, word joiner, backslash, so the first
  // zero-width space lands at index 4; as_read strips both hints and gives back the path.
  const QString path = "C:\\Program Files\\quolaTalk-beta\\app.exe";
  const QString wrapped = ui::breakable_path(path);
  EXPECT_EQ(as_read(wrapped), path);
  EXPECT_EQ(wrapped.indexOf(QChar(0x200b)), 4);  // right after the first separator
  EXPECT_EQ(wrapped.mid(1, 2), QString::fromUtf16(u":\u2060"));  // never between "C:" and the rest
  // The space in Program Files must have become a no-break space, since as_read turns it back into
  // the original space.
  EXPECT_FALSE(wrapped.contains(QChar(u' ')));
  // The no-break space before the dash keeps the dash from starting a line.
  EXPECT_EQ(ui::keep_dashes("Empty folder — full download"), QString::fromUtf16(u"Empty folder\u00a0— full download"));
}

// Names the two instances English and Russian instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Languages, WindowTexts, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Russian" : "English"; });

}  // namespace
}  // namespace upd::test
