// A companion-like program for the log tool's tests: installs the message handler, as the
// companion's main does, then carries out its arguments in order:
//   debug:T info:T warning:T critical:T fatal:T   a Qt message with the text T
//   tool-warning:T                                the tool's own LogWarning(T)
//   at:LEVEL:FILE:T                               Log(T, LEVEL, FILE, 7, "probe")
//   threads:N:M                                   N threads, each M warnings "thread i line j"
//   wait                                          prints "ready", waits for a line on stdin
//   exit-while-logging                            4 threads log without end while main ends the process
//   warning-at-exit:T                             a warning T from a destructor run as the program ends
#include <QCoreApplication>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "kvxLogTool.h"

namespace {

// Logs its text when it is destroyed, among the last things of the program.
struct WarningAtExit {
    std::string text;
    ~WarningAtExit() {
        if (!text.empty()) qWarning("%s", text.c_str());
    }
};
WarningAtExit g_warningAtExit;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(messageHandler);
    std::vector<std::thread> endless;
    for (const QString& argument : app.arguments().mid(1)) {
        const QString kind = argument.section(':', 0, 0);
        const QString text = argument.section(':', 1);
        if (kind == "debug") qDebug("%s", qPrintable(text));
        else if (kind == "info") qInfo("%s", qPrintable(text));
        else if (kind == "warning") qWarning("%s", qPrintable(text));
        else if (kind == "critical") qCritical("%s", qPrintable(text));
        else if (kind == "fatal") qFatal("%s", qPrintable(text));
        else if (kind == "warning-at-exit") g_warningAtExit.text = text.toStdString();
        else if (kind == "tool-warning") kvxLogTool::GetInstance()->LogWarning(text.toStdString());
        else if (kind == "at") {
            const std::string file = argument.section(':', 2, 2).toStdString();
            kvxLogTool::GetInstance()->Log(argument.section(':', 3).toStdString(),
                                           argument.section(':', 1, 1).toInt(), file.c_str(), 7, "probe");
        } else if (kind == "threads") {
            const int threads = argument.section(':', 1, 1).toInt();
            const int lines = argument.section(':', 2, 2).toInt();
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t) {
                workers.emplace_back([t, lines] {
                    for (int l = 0; l < lines; ++l) qWarning("thread %d line %d", t, l);
                });
            }
            for (std::thread& worker : workers) worker.join();
        } else if (kind == "wait") {
            std::cout << "ready" << std::endl;
            std::string line;
            std::getline(std::cin, line);
        } else if (kind == "exit-while-logging") {
            // Each thread counts itself in after its first line: main ends the process only
            // once all of them are past their start and inside their logging, never while
            // one is still being set up (which a leak check at exit would see half made).
            static std::atomic<int> logging{0};
            for (int t = 0; t < 4; ++t) {
                endless.emplace_back([t] {
                    for (int l = 0;; ++l) {
                        qWarning("endless %d line %d", t, l);
                        if (l == 0) logging.fetch_add(1);
                    }
                });
            }
            for (auto& thread : endless) thread.detach();
            while (logging.load() < 4) std::this_thread::yield();
            std::exit(0);
        }
    }
    return 0;
}
