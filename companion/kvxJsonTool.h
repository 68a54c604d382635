// Reading SteamVR's JSON files: a whole document, the value of one top-level key, and the
// chaperone file of the first config folder a paths file names.
#pragma once

#include <QJsonDocument>
#include <QObject>
#include <QString>
#include <QStringList>

class kvxJsonTool : public QObject {
    Q_OBJECT

public:
    // The parsed document, parsed from the file's own bytes (UTF-8); a null document after
    // a warning when the file cannot be opened or parsed.
    static QJsonDocument readJsonFile(const QString& path);
    // A top-level key's value as text: a string as it is, an array as its elements' texts
    // joined with ",", otherwise empty.
    static QString getJsonValue(const QString& path, const QString& key);
    // A top-level key's folders: each element of its array as text (empty for an element
    // that is no string), or the one string it holds; empty otherwise. A folder whose name
    // holds a comma stays one folder.
    static QStringList getJsonStrings(const QString& path, const QString& key);
    // The first config folder of a paths file followed by "\chaperone_info.vrchap", or
    // empty when it names no config folder.
    static QString getChaperonePath(const QString& path);

private:
    kvxJsonTool() = delete;
};
