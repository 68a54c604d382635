// SteamVR on this PC: finding it through its monitor's registry command, registering the
// application folder's driver with SteamVR's vrpathreg tool, moving the maker's other driver
// folder out of SteamVR's way, and starting SteamVR.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class DriverManager : public QObject {
    Q_OBJECT

public:
    // Full path of SteamVR's vrpathreg.exe, empty when it cannot be found.
    static QString findVrPathReg();
    // True when vrstartup.exe lies beside SteamVR's vrmonitor.exe.
    static bool isSteamVRInstalled();
    // The last section of the home folder.
    static QString getHomeUserName();
    // The user's openvrpaths.vrpath: "<system drive>://Users//<home folder's name>//AppData//
    // Local//openvr//openvrpaths.vrpath". Every reader of the paths file uses this one.
    static QString getOpenVrPathsFile();
    // The chaperone file of SteamVR's first config folder, as a list of one; empty when the
    // paths file is missing or names no config folder.
    static QStringList getChaperoneFileList();
    // SteamVR's runtime folders from the paths file.
    static QStringList getRuntimeDirList();
    // Registers the application folder's driver folder, then parks the other driver.
    // False only when vrpathreg cannot be found.
    static bool installDriver();
    // Mode 0 moves the other driver's folder out of every SteamVR runtime into the
    // application folder's driver\0vemo; any other mode moves it back. False when a copy
    // fails.
    static bool parkOtherDriver(int mode);
    // Removes every external driver registration vrpathreg lists, then installDriver.
    // False only when vrpathreg cannot be found.
    static bool checkDrivers();
    // Removes one driver registration. False only when vrpathreg cannot be found.
    static bool removeDriver(QString driverPath);
    // Resets the play area, then starts SteamVR unless its monitor or server runs. True when
    // it already ran, else whether the launch URL was handed over.
    static bool startSteamVR();

private:
    DriverManager() = delete;
};
