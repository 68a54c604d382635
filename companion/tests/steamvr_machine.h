// SteamVR installed on a test machine the way Steam installs it: the monitor's registry
// command, the monitor and start-up programs, the registration tool (the simulated machine's
// vrpathreg.exe) and the user's openvrpaths.vrpath; and the Steam client registered for
// "steam:" URLs.
#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "test_machine.h"

namespace steamvr {

const char* const kSteamVr = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\SteamVR";
const char* const kConfig = "C:\\Program Files (x86)\\Steam\\config";
const char* const kVrPathReg = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\SteamVR\\bin\\win32\\vrpathreg.exe";

inline QString pathsFile(const QString& profile = QStringLiteral("C:\\Users\\vemo")) {
    return profile + QStringLiteral("\\AppData\\Local\\openvr\\openvrpaths.vrpath");
}

inline QByteArray monitorKey(const QString& command) {
    return "[HKEY_CLASSES_ROOT\\vrmonitor\\Shell\\Open\\Command]\n@=" + command.toUtf8() + "\n";
}

inline QByteArray steamKey() {
    return "[HKEY_CLASSES_ROOT\\steam\\Shell\\Open\\Command]\n"
           "@=\"C:\\Program Files (x86)\\Steam\\steam.exe\" -- \"%1\"\n";
}

// The paths file's text, with these folders.
inline QByteArray pathsJson(const QStringList& runtime, const QStringList& config,
                            const QStringList& drivers = QStringList()) {
    QJsonObject paths;
    paths.insert("config", QJsonArray::fromStringList(config));
    paths.insert("external_drivers", QJsonArray::fromStringList(drivers));
    paths.insert("jsonid", "vrpathreg");
    paths.insert("log", QJsonArray{"C:\\Program Files (x86)\\Steam\\logs"});
    paths.insert("runtime", QJsonArray::fromStringList(runtime));
    paths.insert("version", 1);
    return QJsonDocument(paths).toJson();
}

// SteamVR with its files, the monitor's registry command, the Steam client's URL handler and
// a paths file for the machine's user.
inline void install(TestMachine& machine, const QStringList& drivers = QStringList()) {
    const QString steamvr = QString::fromUtf8(kSteamVr);
    machine.write(steamvr + "\\bin\\win64\\vrmonitor.exe", QByteArray());
    machine.write(steamvr + "\\bin\\win64\\vrstartup.exe", QByteArray());
    machine.mkdir(steamvr + "\\bin\\win32");
    QFile::link(VRPATHREG_PATH, machine.host(kVrPathReg));
    machine.writeOwn("registry.ini", monitorKey("\"" + steamvr + "\\bin\\win64\\vrmonitor.exe\" \"%1\"") + steamKey());
    machine.write(pathsFile(), pathsJson({steamvr}, {QString::fromUtf8(kConfig)}, drivers));
    machine.use();
}

// vrpathreg's runs so far, one list of arguments each.
inline QList<QStringList> runs(const TestMachine& machine) {
    QList<QStringList> out;
    for (const QByteArray& line : machine.readOwn("vrpathreg.txt").split('\n')) {
        if (line.isEmpty()) continue;
        QStringList arguments;
        for (const QJsonValue& v : QJsonDocument::fromJson(line).array()) arguments << v.toString();
        out << arguments;
    }
    return out;
}

// The registrations the paths file holds now.
inline QStringList registrations(const TestMachine& machine, const QString& profile = QStringLiteral("C:\\Users\\vemo")) {
    QStringList out;
    for (const QJsonValue& v : QJsonDocument::fromJson(machine.read(pathsFile(profile))).object().value("external_drivers").toArray()) {
        out << v.toString();
    }
    return out;
}

}  // namespace steamvr

// Runs as "show | removedriver C:\\a | ..." in failure messages.
namespace QTest {
template <>
inline char* toString(const QList<QStringList>& runs) {
    QStringList joined;
    for (const QStringList& run : runs) joined << run.join(' ');
    return qstrdup(joined.join(" | ").toUtf8().constData());
}
}  // namespace QTest
