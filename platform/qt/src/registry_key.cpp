// The registry of the simulated machine: registry.ini in the machine's folder.
//
//   [HKEY_CLASSES_ROOT\vrmonitor\Shell\Open\Command]
//   @="C:\Program Files (x86)\Steam\steamapps\common\SteamVR\bin\win64\vrmonitor.exe" "%1"
//
// A section is a key's full path, a line a string value: its name, "=", and the value as it
// stands to the end of the line (no quoting, no escapes); "@" names the default value. Key
// paths and value names are matched without regard to letter case, as the registry does.
// Lines starting with ";" or "#" are comments.
#include "platform_qt/registry_key.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include "platform_qt/machine.h"

namespace platform_qt {

namespace {

QString registryFile() {
    const QString root = machineRoot();
    return root.isEmpty() ? QString() : root + QStringLiteral("/registry.ini");
}

QString normalisedKey(QString key) {
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (key.endsWith(QLatin1Char('\\'))) key.chop(1);
    return key;
}

QString valueLineName(const QString& name) {
    if (name == QLatin1String(".") || name.compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0 ||
        name.isEmpty()) {
        return QStringLiteral("@");
    }
    return name;
}

QStringList readLines() {
    const QString path = registryFile();
    if (path.isEmpty()) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    }
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

bool isSection(const QString& line, QString* key) {
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1Char('[')) || !trimmed.endsWith(QLatin1Char(']'))) return false;
    *key = normalisedKey(trimmed.mid(1, trimmed.size() - 2).trimmed());
    return true;
}

bool isComment(const QString& line) {
    const QString trimmed = line.trimmed();
    return trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'));
}

// The line's value name, or an empty string when it holds no value.
QString lineName(const QString& line) {
    const int equals = line.indexOf(QLatin1Char('='));
    return equals <= 0 ? QString() : line.left(equals).trimmed();
}

}  // namespace

RegistryKey::RegistryKey(const QString& key) : key_(normalisedKey(key)) {}

QVariant RegistryKey::value(const QString& name) const {
    const QString wanted = valueLineName(name);
    bool inKey = false;
    for (const QString& line : readLines()) {
        QString section;
        if (isSection(line, &section)) {
            inKey = section.compare(key_, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inKey || isComment(line)) continue;
        if (lineName(line).compare(wanted, Qt::CaseInsensitive) == 0) {
            return line.mid(line.indexOf(QLatin1Char('=')) + 1);
        }
    }
    return QVariant();
}

void RegistryKey::setValue(const QString& name, const QString& value) {
    const QString path = registryFile();
    // A value is one line of the file.
    if (path.isEmpty() || value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))) return;
    const QString wanted = valueLineName(name);
    const QString newLine = wanted + QLatin1Char('=') + value;

    QStringList lines = readLines();
    int keyStart = -1;
    int keyEnd = -1;
    int valueLine = -1;
    for (int i = 0; i < lines.size(); ++i) {
        QString section;
        if (isSection(lines[i], &section)) {
            if (keyStart >= 0 && keyEnd < 0) keyEnd = i;
            if (keyStart < 0 && section.compare(key_, Qt::CaseInsensitive) == 0) keyStart = i;
            continue;
        }
        if (keyStart >= 0 && keyEnd < 0 && valueLine < 0 && !isComment(lines[i]) &&
            lineName(lines[i]).compare(wanted, Qt::CaseInsensitive) == 0) {
            valueLine = i;
        }
    }
    if (valueLine >= 0) {
        // The value keeps the name it was created with, as the registry does.
        lines[valueLine] = lines[valueLine].left(lines[valueLine].indexOf(QLatin1Char('=')) + 1) + value;
    } else if (keyStart >= 0) {
        lines.insert(keyEnd < 0 ? lines.size() : keyEnd, newLine);
    } else {
        lines << QLatin1Char('[') + key_ + QLatin1Char(']') << newLine;
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    file.commit();
}

}  // namespace platform_qt
