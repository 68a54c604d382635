// The log tool is built twice, and this is the one switch between the two builds:
//
// - the companion's (the default): text is QString, the tool is named after the
//   application, writes its log into Logs of the application folder, reads its level from
//   assistant.ini and writes every line that passes the level;
// - the microphone bridge's, with KVX_LOGTOOL_NARROW defined (no Qt): text is narrow
//   strings, GetInstance takes the log's name and level, the log file lies in Logs beside
//   the bridge's executable, and Log writes nothing.
//
// What the switch changes, and nothing else: kvxLogText below, the interface block of
// kvxLogTool.h, the member order of simplelogger::Logger (simplelogger.h) and which of the
// tool's sources is compiled (kvxLogTool.cpp for the companion; the bridge's build brings
// its own). simplelogger.cpp, LogLineWriter and the line format are shared unchanged.
#pragma once

#ifdef KVX_LOGTOOL_NARROW
#include <string>
using kvxLogText = std::string;
#else
#include <QString>
using kvxLogText = QString;
#endif
