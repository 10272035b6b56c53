// The texts the program renders for the window, English and Russian, chosen with
// pick() at the moment they are rendered. The window's own texts live in its
// translation table (updater/markup/updater_ru.ts).
#pragma once

#include <array>

#include "updater/base/i18n.h"

namespace upd::engine::texts {

// The window's error sentences, indexed by the numeric error class value (0 network,
// 1 verification, 2 disk full, 3 application still running, 4 other failure,
// 5 generic, 6 rights needed to update, 7 rights needed to remove, 8 elevation failed,
// 9 server unreachable, 10 corrupted download, 11 rights needed to repair,
// 12 a fresh install into a folder holding other files, 13 removed with files left,
// 14 no program to ask for administrator rights with: {} is its name).
inline constexpr std::array<TextPair, 15> kErrorClass = {{
    {"Could not reach the update server. Check your connection.",
     "Не удалось связаться с сервером обновлений. Проверьте подключение."},
    {"Update verification failed — the download may be corrupted.",
     "Проверка обновления не удалась — загрузка могла повредиться."},
    {"Not enough free disk space to install the update.", "Недостаточно места на диске для установки обновления."},
    {"quolaTalk did not close. Close it and try updating again.",
     "quolaTalk не закрылся. Закройте его и повторите обновление."},
    // The error screen points to the log itself: the sentences do not.
    {"The update could not be completed.", "Не удалось завершить обновление."},
    {"An unexpected error occurred.", "Произошла непредвиденная ошибка."},
    {"Administrator rights are required to update quolaTalk in this folder.",
     "Для обновления quolaTalk в этой папке нужны права администратора."},
    {"Administrator rights are required to remove quolaTalk from this folder.",
     "Для удаления quolaTalk из этой папки нужны права администратора."},
    {"Could not obtain administrator rights.", "Не удалось получить права администратора."},
    {"The update server is unavailable right now. Try again later.",
     "Сервер обновлений сейчас недоступен. Повторите попытку позже."},
    {"The download arrived damaged. Try again.", "Загрузка пришла повреждённой. Повторите попытку."},
    {"Administrator rights are required to repair quolaTalk in this folder.",
     "Для восстановления quolaTalk в этой папке нужны права администратора."},
    {"This folder already holds other files. Choose an empty folder for quolaTalk.",
     "В этой папке уже есть другие файлы. Выберите для quolaTalk пустую папку."},
    {"quolaTalk was removed. Some files in its folder were not part of it and were left; the log lists them.",
     "quolaTalk удалён. Некоторые файлы в его папке не относились к нему и остались; их список — в журнале."},
    {"Administrator rights cannot be requested: {} is not installed.",
     "Невозможно запросить права администратора: {} не установлен."},
}};

// Progress headlines of the update stages 0 to 4.
inline constexpr std::array<TextPair, 5> kStage = {{
    {"Preparing…", "Подготовка…"},
    {"Downloading…", "Скачивание…"},
    {"Assembling…", "Сборка…"},
    {"Applying…", "Применение…"},
    {"Finishing…", "Завершение…"},
}};

inline constexpr TextPair kUpdatingInstaller{"Updating the installer…", "Обновление установщика…"};
inline constexpr TextPair kUpdatingUpdater{"Updating the updater…", "Обновление модуля обновлений…"};
inline constexpr TextPair kRemoving{"Removing quolaTalk…", "Удаление quolaTalk…"};

inline constexpr TextPair kUnitMegabytes{"MB", "МБ"};
inline constexpr TextPair kUnitMegabytesPerSecond{"MB/s", "МБ/с"};
inline constexpr TextPair kUnitGigabytes{"GB", "ГБ"};
inline constexpr TextPair kUnitKilobytes{"kB", "кБ"};
inline constexpr TextPair kUnitKilobytesPerSecond{"kB/s", "кБ/с"};

}  // namespace upd::engine::texts
