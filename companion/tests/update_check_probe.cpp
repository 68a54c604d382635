// A companion-like program for the update check: the log tool's message handler installed,
// one check of the update server, and its error code on standard output.
#include <QCoreApplication>

#include <cstdio>

#include "kvxLogTool.h"
#include "kvxNetworkTool.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(messageHandler);
    std::printf("%d\n", kvxNetworkTool().getVersionInfo().getErrorcode());
    return 0;
}
