/*
 * Reads one JSON file from disk and answers questions about its top-level keys. readJsonFile is
 * the only code that touches the file; getJsonValue and getJsonStrings each call it again, so
 * every call re-reads and re-parses the file, and nothing is cached. getChaperonePath builds on
 * getJsonStrings. A missing or unreadable file gives a warning and an empty result, never an
 * exception.
 */
#include "kvxJsonTool.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>

#include <platform_qt/local_path.h>

using platform_qt::localPath;

QJsonDocument kvxJsonTool::readJsonFile(const QString& path) {
    // The file is opened at the path localPath gives for it, while the warnings name the path as
    // the caller passed it.
    QFile file(localPath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Unable to open file" << path << file.errorString();
        return QJsonDocument();
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // On a parse error fromJson has already returned a null document, so the caller gets that null
    // document after the warning.
    if (error.error != QJsonParseError::NoError) {
        qWarning() << path << "Unable to open json document" << error.errorString();
    }
    return document;
}

QString kvxJsonTool::getJsonValue(const QString& path, const QString& key) {
    const QJsonDocument document = readJsonFile(path);
    QString result;
    // A root that is an array, or a null document from a failed read, gives an empty string.
    if (!document.isObject()) return result;
    const QJsonValue value = document.object().value(key);
    // Example: ["a", "b"] gives "a,b". An element that is no string adds an empty text, so [1,
    // "b"] gives ",b".
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i) {
            if (i > 0) result += QLatin1Char(',');
            result += array.at(i).toString();
        }
        return result;
    }
    // A number, object, bool or missing key gives an empty string, since QJsonValue::toString
    // returns empty for any non-string.
    return value.toString();
}

QStringList kvxJsonTool::getJsonStrings(const QString& path, const QString& key) {
    const QJsonDocument document = readJsonFile(path);
    if (!document.isObject()) return {};
    const QJsonValue value = document.object().value(key);
    QStringList folders;
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray()) folders << element.toString();
    } else if (value.isString()) {
        folders << value.toString();
    }
    return folders;
}

QString kvxJsonTool::getChaperonePath(const QString& path) {
    // value(0) gives an empty string when the list is empty, so a missing key falls into the check
    // below.
    const QString firstConfig = getJsonStrings(path, QStringLiteral("config")).value(0);
    if (firstConfig.isEmpty()) return QString();
    // Example: "C:\\Steam\\config" becomes "C:\\Steam\\config\\chaperone_info.vrchap". A backslash
    // is always the separator.
    return firstConfig + QStringLiteral("\\chaperone_info.vrchap");
}
