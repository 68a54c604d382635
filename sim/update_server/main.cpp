// update-server: the simulated world's update server as a program of its own.
//
//   update-server --config <ini> [--port <n>] [--requests <file>] [--until-stdin-closes]
//
// Listens on 127.0.0.1 (any free port unless --port names one), prints one line
// "listening <base url>" on standard output once it accepts connections, and answers as
// update_server.h describes. The INI file is read again before every request, so its
// answers can be changed while it runs. With --requests, every request is appended to that
// file as one line: method, target and body. Runs until it is ended, or, with
// --until-stdin-closes, until its standard input closes (so that it never outlives the test
// or job that started it with a pipe there).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

#include "update_server/update_server.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringLiteral("config"), QStringLiteral("The server's INI file."),
                                          QStringLiteral("ini"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("The port (default: any free one)."),
                                        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption requestsOption(QStringLiteral("requests"), QStringLiteral("Records every request here."),
                                            QStringLiteral("file"));
    const QCommandLineOption stdinOption(QStringLiteral("until-stdin-closes"),
                                         QStringLiteral("Ends when standard input closes."));
    parser.addOptions({configOption, portOption, requestsOption, stdinOption});
    parser.process(app);
    if (!parser.isSet(configOption)) {
        std::fprintf(stderr, "update-server: --config is required\n");
        return 2;
    }

    update_server::UpdateServer server;
    if (!update_server::loadConfig(parser.value(configOption), &server.config())) {
        std::fprintf(stderr, "update-server: cannot read %s\n", qPrintable(parser.value(configOption)));
        return 1;
    }
    server.setConfigFile(parser.value(configOption));
    if (!server.listen(static_cast<quint16>(parser.value(portOption).toUInt()))) {
        std::fprintf(stderr, "update-server: cannot listen on 127.0.0.1\n");
        return 1;
    }

    const QString requestsFile = parser.value(requestsOption);
    if (!requestsFile.isEmpty()) {
        QObject::connect(&server, &update_server::UpdateServer::requestReceived, [&server, requestsFile] {
            const update_server::Request request = server.requests().constLast();
            QFile record(requestsFile);
            if (record.open(QIODevice::WriteOnly | QIODevice::Append)) {
                record.write(request.method + ' ' + request.target + ' ' + request.body + '\n');
            }
            server.clearRequests();
        });
    }

    if (parser.isSet(stdinOption)) {
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(input, &QSocketNotifier::activated, &app, [input] {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                input->setEnabled(false);
                QCoreApplication::quit();
            }
        });
    }

    std::printf("listening %s\n", qPrintable(server.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
