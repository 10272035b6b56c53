<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU" sourcelanguage="en_US">
<context>
    <name>Updater</name>
    <message>
        <source>Checking for updates…</source>
        <translation>Проверка обновлений…</translation>
    </message>
    <message>
        <source>Retrying…, attempt {} of {}</source>
        <translation>Повторная попытка, {} из {}…</translation>
    </message>
    <message>
        <source>Check again</source>
        <translation>Проверить снова</translation>
    </message>
    <message>
        <source>Verify integrity</source>
        <translation>Проверить целостность</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>quolaTalk {} (build {})</source>
        <translation>quolaTalk {} (сборка {})</translation>
    </message>
    <message>
        <source>Every file was intact.</source>
        <translation>Все файлы были в порядке.</translation>
    </message>
    <message>
        <source>Files repaired: {}</source>
        <translation>Восстановлено файлов: {}</translation>
    </message>
    <message>
        <source>No releases in this branch yet</source>
        <translation>В этой ветке пока нет релизов</translation>
    </message>
    <message>
        <source>Latest version is installed</source>
        <translation>Установлена актуальная версия</translation>
    </message>
    <message>
        <source>required update</source>
        <translation>обязательное обновление</translation>
    </message>
    <message>
        <source>No changelog available.</source>
        <translation>Список изменений недоступен.</translation>
    </message>
    <message>
        <source>Empty folder — full download; a folder with quolaTalk — update only.</source>
        <translation>Пустая папка — полная загрузка; папка с quolaTalk — только обновление.</translation>
    </message>
    <message>
        <source>Change…</source>
        <translation>Изменить…</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Пропустить</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Обновить</translation>
    </message>
    <message>
        <source>Update available</source>
        <translation>Доступно обновление</translation>
    </message>
    <message>
        <source>{} → {}</source>
        <translation>{} → {}</translation>
    </message>
    <message>
        <source>Download size: {}</source>
        <translation>Размер загрузки: {}</translation>
    </message>
    <message>
        <source>WHAT'S NEW</source>
        <translation>ЧТО НОВОГО</translation>
    </message>
    <message>
        <source>Browse…</source>
        <translation>Обзор…</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Установить</translation>
    </message>
    <message>
        <source>Choose a folder and options, then install.</source>
        <translation>Выберите папку и параметры, затем установите.</translation>
    </message>
    <message>
        <source>Install quolaTalk</source>
        <translation>Установка quolaTalk</translation>
    </message>
    <message>
        <source>INSTALL FOLDER</source>
        <translation>ПАПКА УСТАНОВКИ</translation>
    </message>
    <message>
        <source>Start Menu shortcut</source>
        <translation>Ярлык в меню «Пуск»</translation>
    </message>
    <message>
        <source>Desktop shortcut</source>
        <translation>Ярлык на рабочем столе</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Cancelling…</source>
        <translation>Отмена…</translation>
    </message>
    <message>
        <source>Launch quolaTalk</source>
        <translation>Запустить quolaTalk</translation>
    </message>
    <message>
        <source>Done: quolaTalk {}</source>
        <translation>Готово: quolaTalk {}</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Something went wrong</source>
        <translation>Что-то пошло не так</translation>
    </message>
    <message>
        <source>Details are in the log.</source>
        <translation>Подробности — в журнале.</translation>
    </message>
    <message>
        <source>This deletes your login, license and settings — cannot be undone.</source>
        <translation>Это удалит вход, лицензию и настройки — восстановить нельзя.</translation>
    </message>
    <message>
        <source>Remove quolaTalk</source>
        <translation>Удалить quolaTalk</translation>
    </message>
    <message>
        <source>This will delete the installation at {} and its shortcuts.</source>
        <translation>Будут удалены установка в {} и её ярлыки.</translation>
    </message>
    <message>
        <source>Delete all data and settings ({})</source>
        <translation>Удалить все данные и настройки ({})</translation>
    </message>
    <message>
        <source>Русский</source>
        <translation>Русский</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Skip anyway</source>
        <translation>Всё равно пропустить</translation>
    </message>
    <message>
        <source>Yes, change folder</source>
        <translation>Да, сменить папку</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Remove quolaTalk…</source>
        <translation>Удалить quolaTalk…</translation>
    </message>
    <message>
        <source>quolaTalk Updater</source>
        <translation>quolaTalk — обновление</translation>
    </message>
    <message>
        <source>Required update</source>
        <translation>Обязательное обновление</translation>
    </message>
    <message>
        <source>This is a required update — without it quolaTalk may work unreliably.</source>
        <translation>Это обязательное обновление — без него quolaTalk может работать нестабильно.</translation>
    </message>
    <message>
        <source>Administrator rights denied</source>
        <translation>В правах администратора отказано</translation>
    </message>
    <message>
        <source>Install without administrator rights to {}?</source>
        <translation>Установить без прав администратора в {}?</translation>
    </message>
    <message>
        <source>Administrator rights unavailable</source>
        <translation>Права администратора недоступны</translation>
    </message>
    <message>
        <source>{} is not installed, so administrator rights cannot be requested. Install without administrator rights to {}?</source>
        <translation>{} не установлен, поэтому права администратора запросить нельзя. Установить без прав администратора в {}?</translation>
    </message>
    <message>
        <source>Can't install here</source>
        <translation>Сюда установить нельзя</translation>
    </message>
    <message>
        <source>The folder {} is the quolaTalk source tree — installing there would overwrite the sources. Choose another folder.</source>
        <translation>Папка {} — это дерево исходников quolaTalk; установка сюда затрёт исходники. Выберите другую папку.</translation>
    </message>
    <message>
        <source>Version {}</source>
        <translation>Версия {}</translation>
    </message>
    <message>
        <source>Installer and updater for quolaTalk.</source>
        <translation>Инструмент установки и обновления quolaTalk.</translation>
    </message>
    <message>
        <source>About</source>
        <translation>О программе</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>Channel</source>
        <translation>Канал</translation>
    </message>
    <message>
        <source>More actions</source>
        <translation>Другие действия</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>Свернуть</translation>
    </message>
</context>
</TS>
