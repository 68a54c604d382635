// The companion's door to its two settings files: the driver's WyxPlugin.ini (controller
// mode and microphone switch), read and written with the private-profile calls the driver
// and the bridge read it with, and its own assistant.ini (language, log level, update
// server), a Qt INI file. Nothing is kept in memory: every call reads the file afresh.
#pragma once

#include <QString>

class kvxIniTool {
public:
    static kvxIniTool* instance();

    // WyxPlugin.ini, section VEMO.
    int controllerType();
    int micWork();
    void setControllerType(int mode);
    void setMicWork(int state);

    // assistant.ini.
    QString language();
    void setLanguage(QString language);
    int logLevel();
    QString serverIp();

    // The companion's own version.
    QString version();

private:
    kvxIniTool() = default;
};
