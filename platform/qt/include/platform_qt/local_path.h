// Windows paths at the companion's file boundary.
//
// The companion names files the Windows way: "C:\...", "C://Users//...", and paths built
// on its application folder ("C:/App/..."). Wherever such a path becomes a file object
// (QFile, QDir, QFileInfo, QSettings, QSaveFile, QLockFile, a program for QProcess, a C++
// file stream), it passes through localPath. On Windows that is the path itself; on the
// simulated machine it is the place of that file in the machine's drive folders (see
// platform/README.md).
#pragma once

#include <QString>

namespace platform_qt {

#ifdef Q_OS_WIN
inline QString localPath(const QString& path) { return path; }
#else
QString localPath(const QString& path);
#endif

}  // namespace platform_qt
