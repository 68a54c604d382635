// SteamVR's motion smoothing switched off once per start of the companion: in the
// steamvr.vrsettings of every config folder the user's paths file lists. The main window
// runs initJsonConfig last in its construction.
#pragma once

#include <QFile>
#include <QJsonObject>
#include <QString>

// Opens an existing JSON file (not yet open) for reading and writing and fills root with
// its top-level object. True only when root holds the key; then the file stays open for
// the caller.
bool getRootObject(QFile& file, QJsonObject& root, const QString& key);

// Sets steamvr/motionSmoothing to the string "false" in each config folder's settings file.
void initJsonConfig();
