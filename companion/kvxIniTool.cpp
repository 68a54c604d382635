#include "kvxIniTool.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#include <platform_qt/local_path.h>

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

}  // namespace

kvxIniTool* kvxIniTool::instance() {
    static kvxIniTool* const tool = new kvxIniTool;
    return tool;
}

int kvxIniTool::controllerType() {
    return readKey(pluginIniPath(), QStringLiteral("VEMO/controllertype"), 0).toInt();
}

int kvxIniTool::micWork() { return readKey(pluginIniPath(), QStringLiteral("VEMO/MicWork"), 0).toInt(); }

void kvxIniTool::setControllerType(int mode) {
    // 0 standard, 1 joystick, 2 touchpad; anything else is stored as standard.
    writeKey(pluginIniPath(), QStringLiteral("VEMO/controllertype"), static_cast<unsigned>(mode) < 3 ? mode : 0);
}

void kvxIniTool::setMicWork(int state) {
    writeKey(pluginIniPath(), QStringLiteral("VEMO/MicWork"), static_cast<unsigned>(state) < 2 ? state : 0);
}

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
