// One of the companion's file writes, run in a process of its own, so that a test can run it
// as an unprivileged user (file_tool_test.cpp): for root no folder refuses a new file.
//   file_write_probe [--limit <bytes>] create <folder>            makes a new file there
//   file_write_probe [--limit <bytes>] replace <path> <content>   kvxFileTool::replaceFile
//   file_write_probe [--limit <bytes>] profile <path> <section> <key> <value>
//                                                                WritePrivateProfileStringW
// It prints what happened on one line. --limit lets no file grow beyond that many bytes.
#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <memory>

#include <windows.h>

#include "file_size_limit.h"
#include "kvxFileTool.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    std::unique_ptr<FileSizeLimit> limit;
    if (args.size() >= 2 && args[0] == "--limit") {
        limit = std::make_unique<FileSizeLimit>(args[1].toULongLong());
        args = args.mid(2);
    }
    if (args.size() == 2 && args[0] == "create") {
        QFile file(args[1] + "/new-file");
        std::puts(file.open(QIODevice::NewOnly) ? "created" : "refused");
        return 0;
    }
    if (args.size() == 3 && args[0] == "replace") {
        switch (kvxFileTool::replaceFile(args[1], args[2].toUtf8())) {
            case kvxFileTool::ReplaceResult::Replaced: std::puts("Replaced"); break;
            case kvxFileTool::ReplaceResult::OpenFailed: std::puts("OpenFailed"); break;
            case kvxFileTool::ReplaceResult::WriteFailed: std::puts("WriteFailed"); break;
        }
        return 0;
    }
    if (args.size() == 5 && args[0] == "profile") {
        const std::wstring path = args[1].toStdWString(), section = args[2].toStdWString(),
                           key = args[3].toStdWString(), value = args[4].toStdWString();
        if (WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), path.c_str())) {
            std::puts("written");
        } else {
            std::printf("failed %u\n", static_cast<unsigned>(GetLastError()));
        }
        return 0;
    }
    std::fputs("usage: file_write_probe [--limit <bytes>] create|replace|profile ...\n", stderr);
    return 2;
}
