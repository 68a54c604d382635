/*
 * Reads the user's openvrpaths.vrpath through getRootObject, then visits each folder its config
 * array lists. For each folder it opens steamvr.vrsettings the same way, sets one key in its
 * steamvr object and replaces the file with the re-serialised JSON. The paths file stays open for
 * the whole loop and is closed at the end.
 */
#include "JsonConfig.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

#include <platform_qt/local_path.h>

#include "DriverManager.h"
#include "kvxFileTool.h"

using platform_qt::localPath;

bool getRootObject(QFile& file, QJsonObject& root, const QString& key) {
    if (!file.exists()) {
        qDebug() << "getRootObject" << "openvr path not exists:" << file.fileName();
        return false;
    }
    // A read-only file refuses the read-write open.
    if (kvxFileTool::isReadOnly(file.fileName()) || !file.open(QIODevice::ReadWrite)) {
        qDebug() << "getRootObject" << "openvr file open failed!" << file.fileName();
        return false;
    }
    // Text that is not a JSON object yields an empty object, which then fails the key check below.
    root = QJsonDocument::fromJson(file.readAll()).object();
    if (root.contains(key)) return true;
    qDebug() << "getRootObject" << "openvr file not contain key " << key;
    // Closed here because it was opened above; on the earlier failures it was never opened.
    file.close();
    return false;
}

void initJsonConfig() {
    QFile pathsFile(localPath(DriverManager::getOpenVrPathsFile()));
    QJsonObject paths;
    if (!getRootObject(pathsFile, paths, QStringLiteral("config"))) return;
    const QJsonValue config = paths.value(QStringLiteral("config"));
    if (!config.isArray()) {
        qDebug() << "initJsonConfig" << "openvr file not contain key 'config'!";
        pathsFile.close();
        return;
    }
    for (const QJsonValue& folder : config.toArray()) {
        // A config entry that is not a string gives an empty folder name, so the path becomes
        // //steamvr.vrsettings.
        const QString settingsPath = folder.toString() + QStringLiteral("//steamvr.vrsettings");
        QFile settingsFile(localPath(settingsPath));
        QJsonObject root;
        if (!getRootObject(settingsFile, root, QStringLiteral("steamvr"))) continue;
        // Closed before the replace, so the file is not held open while it is rewritten.
        settingsFile.close();
        QJsonObject steamvr = root.value(QStringLiteral("steamvr")).toObject();
        // Other keys of the steamvr object and other top-level entries are kept; only this one key
        // is set or overwritten.
        steamvr.insert(QStringLiteral("motionSmoothing"), QStringLiteral("false"));
        root.insert(QStringLiteral("steamvr"), steamvr);

        // Written whole or not at all, so that SteamVR never finds a settings file cut short.
        QString error;
        switch (kvxFileTool::replaceFile(settingsPath, QJsonDocument(root).toJson(QJsonDocument::Indented), &error)) {
        case kvxFileTool::ReplaceResult::OpenFailed:
            qDebug() << "initJsonConfig" << "steam file resize or seek failed!---" << settingsPath;
            break;
        case kvxFileTool::ReplaceResult::WriteFailed:
            qWarning() << "initJsonConfig" << "steam file write failed!---" << settingsPath << error;
            break;
        case kvxFileTool::ReplaceResult::Replaced:
            break;
        }
    }
    pathsFile.close();
}
