// vrpathreg.exe of the simulated machine: keeps SteamVR's driver registrations the way
// SteamVR's own tool does, in member "external_drivers" of the user's openvrpaths.vrpath
// (<profile folder>\AppData\Local\openvr). Every run is also appended to vrpathreg.txt of
// the machine, one line per run: its arguments as a JSON array.
//
//   show                 the paths file's folders, then "External Drivers:" and one line
//                        per registration, indented with a tab; lines end in CR LF
//   adddriver <folder>   registers the folder (once)
//   removedriver <folder> removes every registration of exactly that folder
//
// For tests, machine.ini [vrpathreg] may set show= a file of the machine's folder whose bytes
// "show" prints instead, and hang= a command word on which the tool never ends.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <thread>

#include <vemo/machine.h>

#include <platform_qt/local_path.h>
#include <platform_qt/machine.h>

namespace {

QString pathsFile() {
    return platform_qt::localPath(platform_qt::userProfileFolder() +
                                  QStringLiteral("\\AppData\\Local\\openvr\\openvrpaths.vrpath"));
}

void record(const QStringList& arguments) {
    QFile file(platform_qt::machineRoot() + QStringLiteral("/vrpathreg.txt"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    file.write(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n');
}

QJsonObject readPaths() {
    QFile file(pathsFile());
    if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool writePaths(QJsonObject paths) {
    if (!paths.contains(QStringLiteral("jsonid"))) paths.insert(QStringLiteral("jsonid"), QStringLiteral("vrpathreg"));
    if (!paths.contains(QStringLiteral("version"))) paths.insert(QStringLiteral("version"), 1);
    const QString path = pathsFile();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QJsonDocument(paths).toJson(QJsonDocument::Indented));
    return file.commit();
}

void printLine(const QString& text) {
    const QByteArray line = text.toUtf8() + "\r\n";
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
}

void printFolders(const QJsonObject& paths, const char* member, const QString& label) {
    for (const QJsonValue& folder : paths.value(QLatin1String(member)).toArray()) {
        printLine(label + QStringLiteral(" = ") + folder.toString());
    }
}

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    record(arguments);

    const QString command = arguments.value(0);
    if (!command.isEmpty() && command.toStdString() == vemo::machine::Setting("vrpathreg", "hang", "")) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const std::string canned = vemo::machine::Setting("vrpathreg", "show", "");
    if (command == QLatin1String("show") && !canned.empty()) {
        QFile file(platform_qt::machineRoot() + QLatin1Char('/') + QString::fromStdString(canned));
        if (!file.open(QIODevice::ReadOnly)) return 1;
        const QByteArray output = file.readAll();
        std::fwrite(output.constData(), 1, static_cast<size_t>(output.size()), stdout);
        return 0;
    }
    QJsonObject paths = readPaths();
    QJsonArray drivers = paths.value(QStringLiteral("external_drivers")).toArray();
    if (command == QLatin1String("show") && arguments.size() == 1) {
        printFolders(paths, "runtime", QStringLiteral("Runtime path"));
        printFolders(paths, "config", QStringLiteral("Config path"));
        printFolders(paths, "log", QStringLiteral("Log path"));
        printLine(QStringLiteral("External Drivers:"));
        for (const QJsonValue& driver : drivers) printLine(QStringLiteral("\t") + driver.toString());
        return 0;
    }
    if (command == QLatin1String("adddriver") && arguments.size() == 2) {
        if (!drivers.contains(arguments[1])) drivers.append(arguments[1]);
        paths.insert(QStringLiteral("external_drivers"), drivers);
        return writePaths(paths) ? 0 : 1;
    }
    if (command == QLatin1String("removedriver") && arguments.size() == 2) {
        QJsonArray kept;
        for (const QJsonValue& driver : drivers) {
            if (driver.toString() != arguments[1]) kept.append(driver);
        }
        paths.insert(QStringLiteral("external_drivers"), kept);
        return writePaths(paths) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: vrpathreg show | adddriver <folder> | removedriver <folder>\n");
    return 1;
}
