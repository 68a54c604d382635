#include "kvxIniTool.h"

#include <string>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <platform_qt/local_path.h>
#include <windows.h>

using platform_qt::localPath;

namespace {

// The update server's base address when assistant.ini names none.
const char* const kDefaultServer = "https://update.vemovr.com";

QString pluginIniPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/driver/bin/win64/WyxPlugin.ini");
}

QString assistantIniPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/") + QStringLiteral("assistant.ini");
}

// A key of an existing file, or the default; a missing file is not created.
QVariant readKey(const QString& file, const QString& key, const QVariant& fallback) {
    const QString path = localPath(file);
    if (!QFile::exists(path)) return fallback;
    QSettings settings(path, QSettings::IniFormat);
    return settings.value(key, fallback);
}

void writeKey(const QString& file, const QString& key, const QVariant& value) {
    QSettings settings(localPath(file), QSettings::IniFormat);
    settings.setValue(key, value);
}  // destroying the settings object writes the file

// WyxPlugin.ini is the driver's file: it is read and written by the driver's own rules, the
// private-profile calls, so that what the companion reads is what the driver and the bridge
// read, and a write changes the one line of its key and leaves every other byte alone.
int readPluginKey(const wchar_t* key) {
    const std::wstring path = QDir::toNativeSeparators(pluginIniPath()).toStdWString();
    return static_cast<int>(GetPrivateProfileIntW(L"VEMO", key, 0, path.c_str()));
}

void writePluginKey(const wchar_t* key, int value) {
    const QString file = pluginIniPath();
    // The driver folder is there in every installation; a missing one is made, as before.
    const QString folder = QFileInfo(file).path();
    if (!QFileInfo::exists(localPath(folder))) QDir().mkpath(localPath(folder));
    const std::wstring path = QDir::toNativeSeparators(file).toStdWString();
    const std::wstring text = std::to_wstring(value);
    if (!WritePrivateProfileStringW(L"VEMO", key, text.c_str(), path.c_str())) {
        qWarning() << "WyxPlugin.ini cannot be written:" << QDir::toNativeSeparators(file) << "error"
                   << GetLastError();
    }
}

}  // namespace

kvxIniTool* kvxIniTool::instance() {
    static kvxIniTool* const tool = new kvxIniTool;
    return tool;
}

int kvxIniTool::controllerType() { return readPluginKey(L"controllertype"); }

int kvxIniTool::micWork() { return readPluginKey(L"MicWork"); }

void kvxIniTool::setControllerType(int mode) {
    // 0 standard, 1 joystick, 2 touchpad; anything else is stored as standard.
    writePluginKey(L"controllertype", static_cast<unsigned>(mode) < 3 ? mode : 0);
}

void kvxIniTool::setMicWork(int state) { writePluginKey(L"MicWork", static_cast<unsigned>(state) < 2 ? state : 0); }

QString kvxIniTool::language() {
    return readKey(assistantIniPath(), QStringLiteral("language"), QStringLiteral("CN")).toString();
}

void kvxIniTool::setLanguage(QString language) {
    if (language.isEmpty()) language = QStringLiteral("CN");
    writeKey(assistantIniPath(), QStringLiteral("language"), language);
}

int kvxIniTool::logLevel() { return readKey(assistantIniPath(), QStringLiteral("loglevel"), 255).toInt(); }

QString kvxIniTool::serverIp() {
    return readKey(assistantIniPath(), QStringLiteral("serverIp"), QLatin1String(kDefaultServer)).toString();
}

QString kvxIniTool::version() { return QStringLiteral("1.2.2"); }
