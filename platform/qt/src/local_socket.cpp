#include "platform_qt/local_socket.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include "platform_qt/machine.h"

namespace platform_qt {

QString localSocketName(const QString& name) {
    const QString root = machineRoot();
    if (root.isEmpty()) return name;
    QString folder = root + QStringLiteral("/pipes");
    // A socket file's path has room for 107 bytes; a machine deep in the file system gets a
    // folder of its own in the temporary folder instead.
    if (QFile::encodeName(folder + QLatin1Char('/') + name).size() > 100) {
        const QByteArray id = QCryptographicHash::hash(QFile::encodeName(root), QCryptographicHash::Sha1).toHex().left(16);
        folder = QDir::tempPath() + QStringLiteral("/vemo-pipes-") + QString::fromLatin1(id);
    }
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + name;
}

}  // namespace platform_qt
