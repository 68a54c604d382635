/*
 * Finds SteamVR through the open command its monitor registers, and derives everything else from
 * that one path. vrpathreg in SteamVR's win32 folder registers and removes drivers, and the user's
 * openvrpaths.vrpath names the runtime and config folders. checkDrivers removes every listed
 * external registration and then calls installDriver, which registers the application's driver
 * folder and parks the other driver. A restoring parkOtherDriver call acts only after parking has
 * run in the same process, because restoring needs the flag parking sets. startSteamVR resets the
 * play area before it launches anything.
 */
#include "DriverManager.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include <windows.h>
#include <tlhelp32.h>

#include <platform_qt/local_path.h>
#include <platform_qt/registry_key.h>

#include "kvxDefaultPlayArea.h"
#include "kvxFileTool.h"
#include "kvxJsonTool.h"
#include "kvxLogTool.h"

using platform_qt::localPath;

namespace {

// The registrations the last checkDrivers took from "show" (and removed).
QStringList externalDrivers;
// Set once parking found the other driver in a SteamVR runtime; restoring needs it.
bool otherDriverParked = false;

// The command that opens SteamVR's monitor, read afresh each time.
QString monitorCommand() {
    return platform_qt::RegistryKey(QStringLiteral("HKEY_CLASSES_ROOT\\vrmonitor\\Shell\\Open\\Command"))
        .value(QStringLiteral("."))
        .toString();
}

// Runs vrpathreg with its arguments, each one argument of the tool's command line (nothing
// is ever joined into a command text), and waits up to 30 s. A tool that takes longer is
// left running. Returns what it wrote to standard output.
QByteArray runVrPathReg(const QString& tool, const QStringList& arguments) {
    // Parented to the application object, so a process still running after the timeout is freed
    // when that object goes away, if not before.
    auto* process = new QProcess(QCoreApplication::instance());
    process->start(localPath(tool), arguments, QIODevice::ReadWrite);
    process->waitForFinished(30000);
    // Read after the wait whether or not the tool finished, so a timed-out run yields only what it
    // had written so far.
    const QByteArray output = process->readAllStandardOutput();
    if (process->state() == QProcess::NotRunning) {
        delete process;
    } else {
        // The object is freed only once the tool ends, because deleting a running QProcess would
        // end the tool.
        QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                         &QObject::deleteLater);
    }
    return output;
}

}  // namespace

QString DriverManager::findVrPathReg() {
    const QString command = monitorCommand();
    // Example: "D:\SteamVR\bin\win64\vrmonitor.exe" "%1" gives D:\SteamVR\bin\win32\vrpathreg.exe.
    // A command without this text gives an empty result.
    const int at = command.indexOf(QStringLiteral("win64\\vrmonitor.exe"));
    if (at < 0) return QString();
    // Drop the command's opening quotation mark; take SteamVR's 32-bit tool folder.
    const QString path = command.left(at).mid(1) + QStringLiteral("win32\\vrpathreg.exe");
    return QFile::exists(localPath(path)) ? path : QString();
}

bool DriverManager::isSteamVRInstalled() {
    const QString command = monitorCommand();
    // Only the file name is searched, so the left part keeps its win64 folder and vrstartup.exe is
    // looked for beside the monitor.
    const int at = command.indexOf(QStringLiteral("vrmonitor.exe"));
    if (at >= 0 && QFile::exists(localPath(command.left(at).mid(1) + QStringLiteral("vrstartup.exe")))) {
        return true;
    }
    kvxLogTool::GetInstance()->LogWarning("SteamVR Not Exist!");
    return false;
}

// Example: a home folder of C:/Users/player gives player.
QString DriverManager::getHomeUserName() { return QDir::homePath().section(QLatin1Char('/'), -1, -1); }

QString DriverManager::getOpenVrPathsFile() {
    wchar_t systemFolder[50] = {};
    GetSystemDirectoryW(systemFolder, 50);
    // Keeps only the first character of the system folder, for example C from C:\Windows\system32.
    // An empty result from the call gives an empty drive.
    const QString drive = QString::fromWCharArray(systemFolder, systemFolder[0] ? 1 : 0);
    return QStringLiteral("%1://Users//%2//AppData//Local//openvr//openvrpaths.vrpath").arg(drive, getHomeUserName());
}

QStringList DriverManager::getChaperoneFileList() {
    const QString pathsFile = getOpenVrPathsFile();
    if (!QFile::exists(localPath(pathsFile))) return {};
    const QString chaperone = kvxJsonTool::getChaperonePath(pathsFile);
    return chaperone.isEmpty() ? QStringList() : QStringList{chaperone};
}

QStringList DriverManager::getRuntimeDirList() {
    const QString pathsFile = getOpenVrPathsFile();
    if (!QFile::exists(localPath(pathsFile))) return {};
    return kvxJsonTool::getJsonStrings(pathsFile, QStringLiteral("runtime"));
}

bool DriverManager::installDriver() {
    const QString tool = findVrPathReg();
    if (tool.isEmpty()) return false;
    // vrpathreg's output and exit code are not checked. Only a missing tool makes this false, and
    // a failed parking does not change the result.
    runVrPathReg(tool, {QStringLiteral("adddriver"), QCoreApplication::applicationDirPath() + QStringLiteral("/driver")});
    parkOtherDriver(0);
    return true;
}

bool DriverManager::parkOtherDriver(int mode) {
    QString parkFolder = QCoreApplication::applicationDirPath();
    parkFolder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // One fixed folder serves every runtime, so when several runtimes hold the other driver, each
    // one is copied into it in turn.
    parkFolder += QStringLiteral("\\driver\\0vemo");
    for (QString runtime : getRuntimeDirList()) {
        if (runtime.isEmpty()) continue;
        // Dropping a trailing backslash keeps the joined path from holding two in a row.
        if (runtime.endsWith(QLatin1Char('\\'))) runtime.chop(1);
        const QString steamFolder = runtime + QStringLiteral("\\drivers\\0vemo\\");
        if (mode == 0) {
            if (!QDir(localPath(steamFolder)).exists()) continue;
            // The flag is set before the copy, so even a failed copy lets a later restoring call
            // try.
            otherDriverParked = true;
            if (!kvxFileTool::copyDirTree(QDir(localPath(steamFolder)), QDir(localPath(parkFolder)), true)) {
                kvxLogTool::GetInstance()->LogError("vemohome driver copy fail.");
                return false;
            }
            // Removed only after a successful copy. A failed copy leaves the runtime's folder in
            // place and ends the loop, so later runtimes are not visited.
            kvxFileTool::removeDirTree(steamFolder);
        } else {
            // The park folder is removed after the first successful restore, so when several
            // runtimes are listed, only the first one gets the driver back.
            if (!otherDriverParked || !QDir(localPath(parkFolder)).exists()) continue;
            if (!kvxFileTool::copyDirTree(QDir(localPath(parkFolder)), QDir(localPath(steamFolder)), true)) {
                kvxLogTool::GetInstance()->LogError("vemohome driver copy fail.");
                return false;
            }
            kvxFileTool::removeDirTree(parkFolder);
        }
    }
    return true;
}

bool DriverManager::checkDrivers() {
    // Cleared first, so the list is empty whenever the tool is missing or its output lacks the
    // marker.
    externalDrivers.clear();
    const QString tool = findVrPathReg();
    if (tool.isEmpty()) return false;
    const QString output = QString::fromUtf8(runVrPathReg(tool, {QStringLiteral("show")}));
    const QString marker = QStringLiteral("External Drivers:\r\n");
    const int at = output.indexOf(marker);
    if (at >= 0) {
        // Every non-empty line after the marker, with its tabs removed, is taken as one driver
        // path. For example, "\tD:\drivers\x" becomes "D:\drivers\x".
        QString listed = output.mid(at + marker.size());
        listed.remove(QLatin1Char('\t'));
        externalDrivers = listed.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        for (const QString& driver : externalDrivers) removeDriver(driver);
    }
    // Runs whether or not any driver was listed, and its own result is not passed on.
    installDriver();
    return true;
}

bool DriverManager::removeDriver(QString driverPath) {
    const QString tool = findVrPathReg();
    if (tool.isEmpty()) return false;
    runVrPathReg(tool, {QStringLiteral("removedriver"), driverPath});
    return true;
}

bool DriverManager::startSteamVR() {
    // The reset comes before the check below, so it also happens when SteamVR already runs.
    fixChaperoneFiles();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        bool running = false;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            const QString name = QString::fromWCharArray(entry.szExeFile);
            // The first process with either name decides, and the scan stops there.
            if (name == QLatin1String("vrmonitor.exe") || name == QLatin1String("vrserver.exe")) {
                running = entry.th32ProcessID != 0;
                break;
            }
        }
        CloseHandle(snapshot);
        if (running) return true;
    }
    // Also reached when the process snapshot cannot be taken. A true result only says the URL was
    // handed to the system.
    return QDesktopServices::openUrl(QUrl(QStringLiteral("steam://rungameid/250820"), QUrl::TolerantMode));
}
