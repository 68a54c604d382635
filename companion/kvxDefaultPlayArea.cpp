/*
 * Keeps one known tracking universe in the user's chaperone file. fixChaperoneFiles reads the file
 * through readUniverses and resets the universe with the fixed id to a 1 m square play area walled
 * by four 2.5 m walls around the origin. If no such universe exists, it appends one built by
 * makeDefaultUniverse. It then writes the whole list back through writeChaperoneInfo, with other
 * universes passing through unchanged.
 */
#include "kvxDefaultPlayArea.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <platform_qt/local_path.h>

#include "DriverManager.h"
#include "kvxFileTool.h"
#include "kvxJsonTool.h"

using platform_qt::localPath;

namespace {

const quint32 kDefaultUniverseId = 2019;
const float kHalfSide = 0.5f;  // walls at x and z = -0.5 and 0.5
const float kFloor = 0.0f;
const float kTop = 2.5f;
const float kPlayAreaSide = 1.0f;

// Each wall: a floor corner, the two top corners, the other floor corner.
void addDefaultWalls(kvxBoundaryInfo& universe) {
    const float n = -kHalfSide;
    const float p = kHalfSide;
    // The first wall stands at z = 0.5, the second at x = 0.5, the third at x = -0.5 and the
    // fourth at z = -0.5. Together they enclose the 1 m square, and the first two share the floor
    // corner (0.5, 0, 0.5).
    const CoordinatePoint corners[4][4] = {
        {{n, kFloor, p}, {n, kTop, p}, {p, kTop, p}, {p, kFloor, p}},
        {{p, kFloor, p}, {p, kTop, p}, {p, kTop, n}, {p, kFloor, n}},
        {{n, kFloor, n}, {n, kTop, n}, {n, kTop, p}, {n, kFloor, p}},
        {{p, kFloor, n}, {p, kTop, n}, {n, kTop, n}, {n, kFloor, n}},
    };
    for (const auto& wallCorners : corners) {
        kvxBoundaryWall wall;
        wall.setPoints(wallCorners[0], wallCorners[1], wallCorners[2], wallCorners[3]);
        universe.addWall(wall);
    }
}

void atOrigin(kvxBoundaryTransformInfo& transform) {
    transform.x = 0;
    transform.y = 0;
    transform.z = 0;
    transform.yaw = 0;
}

}  // namespace

void makeDefaultUniverse(kvxBoundaryInfo& universe) {
    addDefaultWalls(universe);
    universe.playAreaWidth = kPlayAreaSide;
    universe.playAreaDepth = kPlayAreaSide;
    kvxBoundaryTransformInfo standing;
    // Only standing is marked valid, so a new universe is written without a seated pose; its
    // coordinates keep their defaults of 0.
    standing.valid = true;
    universe.setStanding(standing);
    // The English locale keeps day and month names independent of the system language.
    universe.time = QLocale(QLocale::English).toString(QDateTime::currentDateTime(), QStringLiteral("ddd MMM d hh:mm:ss yyyy"));
    universe.universeId = kDefaultUniverseId;
}

void fixChaperoneFiles() {
    for (const QString& path : DriverManager::getChaperoneFileList()) {
        const bool exists = QFile::exists(localPath(path));
        const QJsonDocument document = kvxJsonTool::readJsonFile(path);
        // A file that is no chaperone file (perhaps cut short while SteamVR wrote it) is
        // never replaced.
        if (exists && (!document.isObject() || !document.object().value(QStringLiteral("universes")).isArray())) {
            continue;
        }
        // When the file is missing, the check above is skipped, and the file is written from
        // whatever universes the document yields plus the default one.
        QList<kvxBoundaryInfo> universes = readUniverses(document);
        bool found = false;
        for (kvxBoundaryInfo& universe : universes) {
            // An id kept as text never matches, even one that reads like the default.
            if (universe.universeId != kDefaultUniverseId || !universe.universeIdText.isNull()) continue;
            found = true;
            // Time and the poses' valid flags are kept, so a seated pose is written only if the
            // file already had one.
            universe.clearWalls();
            addDefaultWalls(universe);
            atOrigin(universe.standing);
            atOrigin(universe.seated);
            universe.playAreaWidth = kPlayAreaSide;
            universe.playAreaDepth = kPlayAreaSide;
        }
        if (!found) {
            kvxBoundaryInfo universe;
            makeDefaultUniverse(universe);
            universes.append(universe);
        }
        const QByteArray text = writeChaperoneInfo(universes).toUtf8();

        // Written whole or not at all: SteamVR never finds the file cut short.
        QString error;
        switch (kvxFileTool::replaceFile(path, text, &error)) {
        case kvxFileTool::ReplaceResult::OpenFailed:
            qWarning("chaperone_file open fail;");
            break;
        case kvxFileTool::ReplaceResult::WriteFailed:
            qWarning() << "chaperone_file write fail;" << path << error;
            break;
        case kvxFileTool::ReplaceResult::Replaced:
            break;
        }
    }
}
