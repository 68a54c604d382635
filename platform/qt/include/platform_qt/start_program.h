// Starting a program detached, as the companion starts a downloaded installer.
//
// On Windows that is QProcess::startDetached with the path as it stands. On the simulated
// machine the program's Windows path is its place in the drive folders, and a file there is
// a program as an .exe file on Windows is, whether or not it was marked executable (a
// downloaded file is not).
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace platform_qt {

#ifdef Q_OS_WIN
inline bool startDetachedProgram(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}
#else
bool startDetachedProgram(const QString& program, const QStringList& arguments);
#endif

}  // namespace platform_qt
