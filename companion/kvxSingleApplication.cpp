#include "kvxSingleApplication.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextStream>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <string>

#include <platform_qt/local_socket.h>
#include <tlhelp32.h>
#include <windows.h>

using platform_qt::localSocketName;

namespace {

// How long a later start tries to reach a first instance that is still setting up its
// socket, and how long it waits between two tries.
const int kFirstInstanceWaitMs = 10000;
const unsigned long kRetryPauseMs = 20;

}  // namespace

kvxSingleApplication::kvxSingleApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      _isRunning(false),
      _localServer(nullptr),
      _mainWindow(nullptr),
      _message(),
      _instanceMutex(nullptr) {
    // What Qt left of the command line, its own options taken out.
    for (int i = 1; i < argc; ++i) _message.append(QStringLiteral(" %1").arg(QString::fromUtf8(argv[i])));
    _serverName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();

    // Connecting first and listening after leaves room for two starts at once to both find
    // no one and both listen. The mutex is created by exactly one of any number of starts
    // at once: that one is the first instance.
    const std::wstring mutexName = (QStringLiteral("Local\\") + _serverName).toStdWString();
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutexName.c_str());
    const bool haveMutex = mutex != nullptr;
    const bool claimed = haveMutex && GetLastError() != ERROR_ALREADY_EXISTS;
    if (haveMutex && !claimed) CloseHandle(mutex);
    if (claimed) _instanceMutex = mutex;

    if (!claimed) {
        // Another instance runs (or, without a mutex, may run): hand the arguments to it. It
        // may still be setting up its socket, so the connection is tried for a while.
        QLocalSocket socket;
        QElapsedTimer waited;
        waited.start();
        bool connected = false;
        for (;;) {
            socket.connectToServer(localSocketName(_serverName), QIODevice::ReadWrite);
            connected = socket.waitForConnected(1000);
            if (connected || !haveMutex || waited.elapsed() >= kFirstInstanceWaitMs) break;
            socket.abort();
            QThread::msleep(kRetryPauseMs);
        }
        if (connected) {
            std::fprintf(stderr, "%s already running.\n", _serverName.toUtf8().constData());
            _isRunning = true;
            if (!_message.isEmpty()) {
                QTextStream stream(&socket);
                stream << _message;
                stream.flush();
                socket.waitForBytesWritten(30000);
            }
            return;
        }
        if (haveMutex) {
            // The first instance holds the mutex but does not answer: this start still ends,
            // so that one instance runs.
            std::fprintf(stderr, "%s already running, but it does not answer.\n", _serverName.toUtf8().constData());
            _isRunning = true;
            return;
        }
    }

    _localServer = new QLocalServer(this);
    connect(_localServer, SIGNAL(newConnection()), this, SLOT(NewLocalConnection()));
    // Only the user who runs the companion may reach it: the first instance raises its
    // window for whoever connects.
    _localServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_localServer->listen(localSocketName(_serverName)) &&
        _localServer->serverError() == QAbstractSocket::AddressInUseError) {
        // A name left behind by an instance that ended abnormally.
        QLocalServer::removeServer(localSocketName(_serverName));
        _localServer->listen(localSocketName(_serverName));
    }
}

kvxSingleApplication::~kvxSingleApplication() {
    if (_instanceMutex) {
        ReleaseMutex(_instanceMutex);
        CloseHandle(_instanceMutex);
    }
}

bool kvxSingleApplication::isRunning() {
    const QString processName = QCoreApplication::applicationName() + QStringLiteral(".exe");
    int count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            if (QString::fromWCharArray(entry.szExeFile) == processName) ++count;
        }
        CloseHandle(snapshot);
    }
    qDebug() << "isRunningnum" << count << "_isRunning" << _isRunning;
    // The answer on the socket decides: an instance that answered is running, whatever the
    // process list says (a list that could not be taken, or a file name with a further dot,
    // counts nobody).
    return _isRunning;
}

void kvxSingleApplication::setMainWindow(QWidget* mainWindow) { _mainWindow = mainWindow; }

void kvxSingleApplication::emitApplicationPara() {
    if (_mainWindow && !_message.isEmpty()) emit sglProcApplicationPara(_message);
}

void kvxSingleApplication::NewLocalConnection() {
    QLocalSocket* socket = _localServer->nextPendingConnection();
    if (!socket) return;
    socket->waitForReadyRead(1000);
    const QString text = QString::fromLatin1(socket->readAll());
    emit sglProcApplicationPara(text);
    delete socket;
    if (_mainWindow) {
        _mainWindow->showNormal();
        _mainWindow->raise();
        _mainWindow->activateWindow();
    }
}
