// Qt on the simulated machine: Windows paths to the machine's drive folders, the
// application's file and name as Windows shows them, the user's home folder and the
// program registered for "steam:" URLs.
#include "platform_qt/machine.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QtCore/private/qcoreapplication_p.h>

#include <vemo/machine.h>
#include <windows.h>

#include "platform_qt/local_path.h"
#include "platform_qt/registry_key.h"

namespace platform_qt {

QString machineRoot() { return QString::fromStdString(vemo::machine::Root()); }

QString localPath(const QString& path) {
    if (path.isEmpty()) return path;
    const std::string host = vemo::machine::HostPath(path.toStdWString());
    if (!host.empty()) return QString::fromStdString(host);
    // A drive path on a machine without drives: a place that can neither exist nor be
    // made, so that nothing is found and nothing is created anywhere else.
    QString unix = path;
    unix.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QStringLiteral("/dev/null/no-drive/") + unix;
}

QString userProfileFolder() {
    const QString home =
        QString::fromStdString(vemo::machine::Setting("system", "home", std::string()));
    if (!home.isEmpty()) return home;
    wchar_t system_folder[MAX_PATH] = {};
    GetSystemDirectoryW(system_folder, MAX_PATH);
    wchar_t user[256] = {};
    DWORD size = 256;
    GetUserNameW(user, &size);
    return QString::fromWCharArray(system_folder, 2) + QStringLiteral("\\Users\\") +
           QString::fromWCharArray(user);
}

namespace {

// The program the machine registers for "steam:" URLs; it records what it is handed.
class SteamUrlRecorder : public QObject {
    Q_OBJECT
public slots:
    void openUrl(const QUrl& url) {
        QFile record(machineRoot() + QStringLiteral("/steam_urls.txt"));
        if (record.open(QIODevice::WriteOnly | QIODevice::Append)) {
            record.write(url.toString().toUtf8() + '\n');
        }
    }
};

struct Original {
    QString applicationFile;
    QByteArray home;
    bool hadHome = false;
};

Original& original() {
    static Original* const saved = [] {
        auto* o = new Original;
        o->applicationFile = QCoreApplication::applicationFilePath();
        o->hadHome = qEnvironmentVariableIsSet("HOME");
        o->home = qgetenv("HOME");
        return o;
    }();
    return *saved;
}

bool steamRegistered() {
    return !RegistryKey(QStringLiteral("HKEY_CLASSES_ROOT\\steam\\Shell\\Open\\Command"))
                .value(QStringLiteral("."))
                .toString()
                .isEmpty();
}

void adoptHome() {
    if (machineRoot().isEmpty()) {
        if (original().hadHome) {
            qputenv("HOME", original().home);
        } else {
            qunsetenv("HOME");
        }
        return;
    }
    qputenv("HOME", QFile::encodeName(localPath(userProfileFolder())));
    // The per-user folders follow the home folder, as a fresh profile's do.
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CACHE_HOME");
}

void adoptSteamHandler() {
    static SteamUrlRecorder* const recorder = new SteamUrlRecorder;
    if (steamRegistered()) {
        QDesktopServices::setUrlHandler(QStringLiteral("steam"), recorder, "openUrl");
    } else {
        QDesktopServices::unsetUrlHandler(QStringLiteral("steam"));
    }
}

}  // namespace

void setApplicationFile(const QString& hostFilePath) {
    QString windows =
        QString::fromStdWString(vemo::machine::WindowsPath(hostFilePath.toStdString()));
    windows.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QCoreApplicationPrivate::setApplicationFilePath(windows);
    // Qt keeps the folder apart from the file; it is taken afresh from the file.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        static_cast<QCoreApplicationPrivate*>(QObjectPrivate::get(app))->cachedApplicationDirPath = QString();
    }
    // On Windows Qt names the application after its file, up to the first dot.
    QCoreApplication::setApplicationName(QFileInfo(windows).baseName());
}

void adoptMachine() {
    setApplicationFile(original().applicationFile);
    adoptHome();
    adoptSteamHandler();
}

}  // namespace platform_qt

namespace {
void adoptMachineAtStartup() { platform_qt::adoptMachine(); }
}  // namespace
Q_COREAPP_STARTUP_FUNCTION(adoptMachineAtStartup)

#include "machine.moc"
