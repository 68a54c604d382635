#include "kvxSingleApplication.h"

#include <QDebug>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextStream>
#include <QWidget>

#include <cstdio>

#include <platform_qt/local_socket.h>
#include <tlhelp32.h>
#include <windows.h>

using platform_qt::localSocketName;

kvxSingleApplication::kvxSingleApplication(int& argc, char** argv)
    : QApplication(argc, argv), _isRunning(false), _localServer(nullptr), _mainWindow(nullptr), _message() {
    // What Qt left of the command line, its own options taken out.
    for (int i = 1; i < argc; ++i) _message.append(QStringLiteral(" %1").arg(QString::fromUtf8(argv[i])));
    _serverName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();

    QLocalSocket socket;
    socket.connectToServer(localSocketName(_serverName), QIODevice::ReadWrite);
    if (socket.waitForConnected(1000)) {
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

kvxSingleApplication::~kvxSingleApplication() = default;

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
