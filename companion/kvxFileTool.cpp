#include "kvxFileTool.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <platform_qt/local_path.h>

using platform_qt::localPath;

namespace {

// Symbolic links, and on Windows junctions too: the tree operations never go through one.
bool isLink(const QFileInfo& info) { return info.isSymLink() || info.isJunction(); }

// Removes the link itself, never what it points to (a link to a folder is a folder entry
// on Windows).
bool removeLink(const QString& path) { return QFile::remove(path) || QDir().rmdir(path); }

bool removeTree(QString path) {
    path = QDir::cleanPath(path);  // a closing "/" would make the link test look through a link
    if (isLink(QFileInfo(path))) return removeLink(path);
    QDir dir(path);
    if (!dir.exists()) return true;
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (isLink(entry)) {
            removeLink(entry.absoluteFilePath());
        } else if (entry.isFile()) {
            dir.remove(entry.fileName());
        } else {
            removeTree(entry.absoluteFilePath());
        }
    }
    // The folder itself and nothing above it: an emptied parent is not ours to remove.
    return QDir().rmdir(dir.absolutePath());
}

}  // namespace

bool kvxFileTool::createFile(QString path) {
    path = localPath(path);
    const QString folder = getDirPath(path);
    if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
    const QString name = getFileName(path);
    if (name.isEmpty()) return false;  // no file to open in the folder

    const QString previous = QDir::currentPath();
    if (!QDir::setCurrent(folder)) return false;
    QFile file(name);
    const bool opened = file.open(QIODevice::ReadWrite);
    file.close();
    QDir::setCurrent(previous);
    return opened;
}

bool kvxFileTool::fileExists(QString path) { return QFile::exists(localPath(path)); }

bool kvxFileTool::removeFile(QString path) { return QFile::remove(localPath(path)); }

QString kvxFileTool::getDirPath(const QString& path) { return path.section(QLatin1Char('/'), 0, -2); }

QString kvxFileTool::getFileName(const QString& path) { return path.section(QLatin1Char('/'), -1, -1); }

QString kvxFileTool::getDownloadDir() {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

bool kvxFileTool::makePath(QString path) {
    if (path.isEmpty()) return false;
    return QDir().mkpath(localPath(path));
}

bool kvxFileTool::removeDirTree(const QString& path) {
    if (path.isEmpty()) return false;
    return removeTree(localPath(path));
}

bool kvxFileTool::copyDirTree(const QDir& source, const QDir& target, bool overwrite) {
    if (!source.exists()) return false;
    if (isLink(QFileInfo(source.path())) || isLink(QFileInfo(target.path()))) return false;
    if (!target.exists() && !target.mkpath(target.absolutePath())) return false;

    const QFileInfoList entries = source.entryInfoList();
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        if (isLink(entry)) return false;
        const QString targetPath = target.filePath(name);
        if (entry.isDir()) {
            if (!copyDirTree(QDir(entry.filePath()), QDir(targetPath), true)) return false;
        } else {
            if (overwrite && target.exists(name)) QDir(target).remove(name);
            if (!QFile::copy(entry.filePath(), targetPath)) return false;
        }
    }
    return true;
}

bool kvxFileTool::isReadOnly(QString path) {
    const QFileInfo info(localPath(path));
    return info.exists() && !info.permission(QFile::WriteOwner);
}

kvxFileTool::ReplaceResult kvxFileTool::replaceFile(QString path, const QByteArray& content, QString* error) {
    // Neither the replacement nor the write in place may touch a read-only file.
    if (isReadOnly(path)) {
        if (error) *error = QStringLiteral("Existing file %1 is read-only").arg(path);
        return ReplaceResult::OpenFailed;
    }
    QSaveFile file(localPath(path));
    // Unbuffered, so that a short write (a full disk) is seen here and not lost in a flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // No temporary file could be made beside it (a folder that admits no new file),
        // while the file itself may be written: it is written in place, so the change is
        // still made; should that write fail, the old content is put back.
        QFile target(localPath(path));
        if (target.exists() && target.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            const QByteArray old = target.readAll();
            if (target.seek(0) && target.write(content) == content.size() && target.resize(content.size())) {
                return ReplaceResult::Replaced;
            }
            if (error) *error = target.errorString();
            if (target.seek(0) && target.write(old) == old.size()) target.resize(old.size());
            return ReplaceResult::WriteFailed;
        }
        if (error) *error = file.errorString();
        return ReplaceResult::OpenFailed;
    }
    if (file.write(content) != content.size()) {
        if (error) *error = file.errorString();
        file.cancelWriting();
        file.commit();
        return ReplaceResult::WriteFailed;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return ReplaceResult::WriteFailed;
    }
    return ReplaceResult::Replaced;
}
