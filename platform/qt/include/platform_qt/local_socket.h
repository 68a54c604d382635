// The name a local socket (QLocalServer, QLocalSocket) listens under.
//
// On Windows a local socket is a named pipe and its name is used as it stands. On the
// simulated machine it is a socket file in the machine's folder (pipes/<name>), so that the
// programs of one machine meet each other and no one else's; without a machine, Qt's own
// place (the temporary folder).
#pragma once

#include <QString>

namespace platform_qt {

#ifdef Q_OS_WIN
inline QString localSocketName(const QString& name) { return name; }
#else
QString localSocketName(const QString& name);
#endif

}  // namespace platform_qt
