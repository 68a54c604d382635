// A simulated machine in a temporary folder for Qt tests: files on its drives by their
// Windows paths, its machine.ini and registry.ini, and Qt pointed at it while the object
// lives (VEMO_PLATFORM_ROOT, then the Qt layer's adoptMachine).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <platform_qt/machine.h>

class TestMachine {
public:
    TestMachine() : dir_(QDir::tempPath() + QStringLiteral("/vemo-qt-XXXXXX")) {}
    ~TestMachine() {
        if (used_) {
            qunsetenv("VEMO_PLATFORM_ROOT");
            platform_qt::adoptMachine();
        }
    }
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    QString root() const { return dir_.path(); }

    // Where a Windows path of this machine lies on the host: "C:\a\b" is drives/c/a/b.
    QString host(QString windowsPath) const {
        windowsPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (windowsPath.size() >= 2 && windowsPath[1] == QLatin1Char(':')) {
            QString rest = windowsPath.mid(2);
            if (!rest.startsWith(QLatin1Char('/'))) rest.prepend(QLatin1Char('/'));
            return root() + QStringLiteral("/drives/") + windowsPath[0].toLower() + rest;
        }
        return windowsPath;
    }

    // Writes a file (and its folders) at a Windows path of the machine; its host path.
    QString write(const QString& windowsPath, const QByteArray& content) const {
        const QString path = host(windowsPath);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
        file.write(content);
        return path;
    }
    QByteArray read(const QString& windowsPath) const {
        QFile file(host(windowsPath));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A text file's lines (UTF-8, split at line feeds, no empty last line).
    QStringList readLines(const QString& windowsPath) const {
        QStringList lines = QString::fromUtf8(read(windowsPath)).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }
    bool exists(const QString& windowsPath) const { return QFileInfo::exists(host(windowsPath)); }
    QString mkdir(const QString& windowsPath) const {
        QDir().mkpath(host(windowsPath));
        return host(windowsPath);
    }

    // A file of the machine's own folder (machine.ini, registry.ini, records).
    void writeOwn(const QString& name, const QByteArray& content) const {
        QFile file(root() + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(name));
        file.write(content);
    }
    QByteArray readOwn(const QString& name) const {
        QFile file(root() + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Points the process (and the programs it starts) at this machine, again after a change
    // of its files; the program stays where it was placed.
    void use() {
        qputenv("VEMO_PLATFORM_ROOT", QFile::encodeName(root()));
        used_ = true;
        platform_qt::adoptMachine();
        if (!application_.isEmpty()) platform_qt::setApplicationFile(application_);
    }

    // Places the running program in an application folder of the machine.
    void placeApplication(const QString& windowsFolder,
                          const QString& fileName = QStringLiteral("VemoVR Lumeno DP.exe")) {
        application_ = mkdir(windowsFolder) + QLatin1Char('/') + fileName;
        platform_qt::setApplicationFile(application_);
    }

private:
    QTemporaryDir dir_;
    bool used_ = false;
    QString application_;
};
