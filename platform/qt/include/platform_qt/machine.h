// Qt's view of the simulated machine (VEMO_PLATFORM_ROOT), for the layer's users that are no
// deliverable: tests and the simulated machine's own programs.
//
// When an application object is created, adoptMachine() runs by itself:
// - the application's file, when it lies inside a drive folder of the machine, reads back as
//   its Windows path in Qt's form ("C:/App/VemoVR Lumeno DP.exe"), and the application's
//   name is its base name, as Qt has it on Windows ("VemoVR Lumeno DP");
// - QDir::homePath() is the machine user's profile folder (its place in the drive folders);
// - a machine whose registry registers a program for "steam:" URLs gets Qt's URL handler
//   for that scheme, which records every URL opened in steam_urls.txt of the machine and
//   starts the registered program with it when the machine has that program.
// And a program with a GUI gets the desktop's UI font as its application font, as Qt takes
// it from Windows: the stand-in for a Chinese Windows' 9-pt SimSun (src/ui_font.cpp).
#pragma once

#include <QString>

namespace platform_qt {

// Applies the machine named by VEMO_PLATFORM_ROOT now. Tests call it again after they
// switched machines.
void adoptMachine();

// Places the running program at hostFilePath, as if it had been started from there (tests,
// whose programs cannot run from inside every machine they make).
void setApplicationFile(const QString& hostFilePath);

// The machine user's profile folder as a Windows path: machine.ini [system] home=, else
// "<system drive>:\Users\<logon name>".
QString userProfileFolder();

// The machine's folder, empty when no machine is set.
QString machineRoot();

}  // namespace platform_qt
