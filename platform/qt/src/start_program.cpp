/*
 * Starts a detached program from the host file that its Windows path maps to, first making that
 * file executable when it is not.
 */
#include "platform_qt/start_program.h"

#include <QFile>
#include <QFileInfo>

#include "platform_qt/local_path.h"

namespace platform_qt {

bool startDetachedProgram(const QString& program, const QStringList& arguments) {
    const QString file = localPath(program);
    const QFileInfo info(file);
    // Only an existing regular file that lacks execute permission gets it added.
    if (info.isFile() && !info.isExecutable()) {
        QFile::setPermissions(file, QFile::permissions(file) | QFile::ExeOwner | QFile::ExeUser);
    }
    return QProcess::startDetached(file, arguments);
}

}  // namespace platform_qt
