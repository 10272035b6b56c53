// The run-time language switch, the window's translation tables and the font
// that has to carry both scripts.
#include <QFont>
#include <QFontInfo>
#include <QQuickWindow>
#include <QRawFont>
#include <QSignalSpy>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/updater/ui/window/window_fixture.h"
#include "updater/base/i18n.h"
#include "updater/base/log.h"
#include "updater/ui/window/fonts.h"
#include "updater/ui/window/i18n.h"
#include "updater/ui/window/updater_window.h"

namespace upd::test {
namespace {

using ui::WindowState;

// Switches the error screen (screen 6) from English to Russian and back through the language menu.
// The extra connection, made after the window's own, shows the display language has already
// changed when languageSelected is heard, and the signal carries the language index: 0 for
// Russian, 1 for English.
TEST_F(WindowTest, LanguageSelectorSwitchesTheWindowAtOnce) {
  open_window(false);
  state().set_screen(6);
  settle();
  QSignalSpy selected(&state(), &WindowState::languageSelected);
  bool russian_when_heard = false;
  // A later listener (the runtime's command to the worker) already sees the switch.
  QObject::connect(&state(), &WindowState::languageSelected, &state(),
                   [&] { russian_when_heard = engine::display_is_russian(); });

  click("languageButton");
  EXPECT_EQ(item("languageRussian")->property("text").toString(), "Русский");
  EXPECT_EQ(item("languageEnglish")->property("text").toString(), "English");
  click("languageRussian");

  // One emission per selection; a second entry would mean the switch was announced twice.
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected[0], QList<QVariant>{0});
  EXPECT_TRUE(russian_when_heard);
  EXPECT_EQ(state().languageIndex(), 0);
  EXPECT_EQ(window().window()->title(), "quolaTalk — обновление");
  EXPECT_TRUE(screen_texts(6).contains("Что-то пошло не так"));
  EXPECT_TRUE(screen_texts(6).contains("Повторить"));

  click("languageButton");
  // The selector's items stay in their own language.
  EXPECT_EQ(item("languageRussian")->property("text").toString(), "Русский");
  EXPECT_EQ(item("languageEnglish")->property("text").toString(), "English");
  click("languageEnglish");
  EXPECT_EQ(selected[1], QList<QVariant>{1});
  EXPECT_FALSE(engine::display_is_russian());
  EXPECT_EQ(state().languageIndex(), 1);
  EXPECT_TRUE(screen_texts(6).contains("Something went wrong"));
  EXPECT_EQ(window().window()->title(), "quolaTalk Updater");
}

// With russian set, the language changes before the window exists, so the window must come up at
// index 0 with the Russian first screen.
TEST_F(WindowTest, WindowOpensInTheDisplayLanguage) {
  open_window(true);
  EXPECT_EQ(state().languageIndex(), 0);
  EXPECT_TRUE(screen_texts(0).contains("Проверка обновлений…"));
}

// Size, minimum and maximum are all equal, so the window cannot be resized.
TEST_F(WindowTest, IsFramelessFixedAndTitled) {
  open_window(false);
  QQuickWindow* w = window().window();
  EXPECT_TRUE(w->flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(w->size(), QSize(600, 440));
  EXPECT_EQ(w->minimumSize(), QSize(600, 440));
  EXPECT_EQ(w->maximumSize(), QSize(600, 440));
  EXPECT_EQ(w->title(), "quolaTalk Updater");
  EXPECT_EQ(w->property("font").value<QFont>().family(), "Segoe UI");
}

// Only the Russian table is built in; English needs none because the source texts are English.
TEST(WindowTranslation, TablesAreCompiledIn) {
  ensure_gui_app();
  EXPECT_EQ(ui::available_window_translations(), QStringList{"ru"});
}

// Each case points select_window_translation at a folder holding only the given empty table files;
// asking for Russian must fail and log the language codes found from the file names, so
// updater_de.qm and updater_fr.qm give [de, fr], and none gives [].
TEST(WindowTranslation, MissingTableWarnsWithTheAvailableLanguages) {
  ensure_gui_app();
  struct Case {
    std::vector<const char*> tables;
    std::string warning;
  };
  const Case cases[] = {
      {{}, "| WARN | select_window_translation(ru): []\n"},
      {{"updater_de.qm", "updater_fr.qm"}, "| WARN | select_window_translation(ru): [de, fr]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    TempDir logs;
    TempDir tables;
    for (const char* table : c.tables) write_text(tables / table, "");
    const QString dir = QString::fromStdString(tables.path().string());
    QQmlEngine engine;
    // Each case logs into a fresh directory, so one case's warning cannot satisfy the next, and
    // the log is closed before the file is read.
    engine::open_log_in(logs.path());
    EXPECT_FALSE(ui::select_window_translation(engine, true, dir));
    // English needs no table: the source texts are the English ones.
    EXPECT_TRUE(ui::select_window_translation(engine, false, dir));
    engine::close_log();
    EXPECT_NE(read_text(logs / "updater.log").find(c.warning), std::string::npos) << read_text(logs / "updater.log");
  }
}

// The window registers the fallbacks itself, once however often it is created.
TEST(WindowFont, SegoeUiFallsBackToAFontWithCyrillic) {
  ensure_gui_app();
  const QString family = QString::fromLatin1(ui::kWindowFontFamily);
  // Clearing the substitutions first makes the result depend on what create() registers; creating
  // two windows shows a second create does not add the fallbacks twice.
  QFont::removeSubstitutions(family);
  for (int i = 0; i < 2; ++i) {
    ui::UpdaterWindow window;
    ASSERT_TRUE(window.create());
    // Qt keeps family names in lower case.
    EXPECT_EQ(QFont::substitutes(family).join(", "), ui::kWindowFontFallbacks.join(", ").toLower());
  }

  QFont font(family);
  font.setPixelSize(14);
  const QRawFont raw = QRawFont::fromFont(font);
  ASSERT_TRUE(raw.isValid());
  // Cyrillic letters and the typographic marks the texts use must all resolve in the raw font
  // built for the family.
  for (char32_t c : {U'Ж', U'ё', U'«', U'»', U'—', U'…', U'→', U'A'}) {
    EXPECT_TRUE(raw.supportsCharacter(c)) << QFontInfo(font).family().toStdString() << " lacks U+" << std::hex
                                          << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace upd::test
