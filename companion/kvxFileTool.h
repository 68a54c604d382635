// Static file and folder operations the companion's parts share. Paths may be given the
// Windows way; none of the operations logs or shows anything.
#pragma once

#include <QDir>
#include <QObject>
#include <QString>

class kvxFileTool : public QObject {
    Q_OBJECT

public:
    // Creates the path's folder (with its parents) and the file when missing; an existing
    // file keeps its content. True when the file could be opened.
    static bool createFile(QString path);
    static bool fileExists(QString path);
    static bool removeFile(QString path);
    // Everything before the last "/", and the piece after it.
    static QString getDirPath(const QString& path);
    static QString getFileName(const QString& path);
    // The user's standard download folder.
    static QString getDownloadDir();
    // Creates the folder with its parents; true when it exists afterwards.
    static bool makePath(QString path);
    // Removes the folder with its content, never following a link out of it; true when the
    // folder is gone (or was never there).
    static bool removeDirTree(const QString& path);
    // Copies the source folder's content into the target folder, creating it; false at the
    // first entry that cannot be copied, or at a link (links are never followed).
    static bool copyDirTree(const QDir& source, const QDir& target, bool overwrite);

    // True when a file is there and is read-only: users make SteamVR's files read-only to
    // keep them as they are, so no writer of ours opens one. Read from the file's own
    // attribute (Qt's owner write permission), whoever the program runs as; a missing file
    // is not read-only.
    static bool isReadOnly(QString path);

    enum class ReplaceResult { Replaced, OpenFailed, WriteFailed };
    // Writes the file whole or not at all: the content goes into a temporary file in the
    // same folder, which then takes the file's place (a link stays a link, its target is
    // replaced). Where the folder admits no new file but the file may be written, it is
    // written in place. A read-only file is not opened (OpenFailed). After a failure the
    // file is as it was; error holds the reason.
    static ReplaceResult replaceFile(QString path, const QByteArray& content, QString* error = nullptr);

private:
    kvxFileTool() = delete;
};
