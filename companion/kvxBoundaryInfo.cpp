/*
 * Converts between chaperone_info.vrchap's JSON and the boundary model. readUniverses walks the
 * universes array, and parseUniverse checks each entry's keys and fills in walls, play area,
 * poses, time and id, using parseBoundaryWall and parseTransformInfo for the parts.
 * writeChaperoneInfo builds the whole file text back from a list. Only a universe whose parse
 * succeeds is kept, while a bad wall or pose inside it is skipped without dropping the universe.
 * Every failure is logged through qCritical.
 */
#include "kvxBoundaryInfo.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtGlobal>

#include <limits>

kvxBoundaryWall::kvxBoundaryWall(QObject* parent) : QObject(parent) {}
// A copy starts with no parent and takes only the data, which lets walls be stored in and returned
// from QList by value.
kvxBoundaryWall::kvxBoundaryWall(const kvxBoundaryWall& other) : QObject(nullptr), points(other.points) {}
// Assignment leaves this object's own parent as it was.
kvxBoundaryWall& kvxBoundaryWall::operator=(const kvxBoundaryWall& other) {
    points = other.points;
    return *this;
}
kvxBoundaryWall::~kvxBoundaryWall() = default;

void kvxBoundaryWall::setPoints(const CoordinatePoint& p1, const CoordinatePoint& p2, const CoordinatePoint& p3,
                                const CoordinatePoint& p4) {
    // Cleared first, so the wall holds exactly these four corners after the call.
    points.clear();
    points << p1 << p2 << p3 << p4;
}

kvxBoundaryTransformInfo::kvxBoundaryTransformInfo(QObject* parent) : QObject(parent) {}
kvxBoundaryTransformInfo::kvxBoundaryTransformInfo(const kvxBoundaryTransformInfo& other)
    : QObject(nullptr), x(other.x), y(other.y), z(other.z), yaw(other.yaw), valid(other.valid) {}
kvxBoundaryTransformInfo& kvxBoundaryTransformInfo::operator=(const kvxBoundaryTransformInfo& other) {
    x = other.x;
    y = other.y;
    z = other.z;
    yaw = other.yaw;
    valid = other.valid;
    return *this;
}
kvxBoundaryTransformInfo::~kvxBoundaryTransformInfo() = default;

kvxBoundaryInfo::kvxBoundaryInfo(QObject* parent) : QObject(parent) {}
kvxBoundaryInfo::kvxBoundaryInfo(const kvxBoundaryInfo& other)
    : QObject(nullptr),
      walls(other.walls),
      playAreaWidth(other.playAreaWidth),
      playAreaDepth(other.playAreaDepth),
      standing(other.standing),
      seated(other.seated),
      time(other.time),
      universeId(other.universeId),
      universeIdText(other.universeIdText) {}
kvxBoundaryInfo& kvxBoundaryInfo::operator=(const kvxBoundaryInfo& other) {
    walls = other.walls;
    playAreaWidth = other.playAreaWidth;
    playAreaDepth = other.playAreaDepth;
    standing = other.standing;
    seated = other.seated;
    time = other.time;
    universeId = other.universeId;
    universeIdText = other.universeIdText;
    return *this;
}
kvxBoundaryInfo::~kvxBoundaryInfo() = default;

QList<kvxBoundaryWall> kvxBoundaryInfo::getWalls() const { return walls; }
void kvxBoundaryInfo::addWall(const kvxBoundaryWall& wall) { walls.append(wall); }
void kvxBoundaryInfo::clearWalls() { walls.clear(); }
void kvxBoundaryInfo::setStanding(const kvxBoundaryTransformInfo& transform) { standing = transform; }
void kvxBoundaryInfo::setSeated(const kvxBoundaryTransformInfo& transform) { seated = transform; }

namespace {

const char* const kBoundaryWallReport =
    "BoundaryWall value isn't complete, Sample format:\n[\n\t[-0, 0, -0],\n\t[-0, 0, -0],\n\t[-0, 0, 0],\n\t[-0, 0, 0]\n]\n";

// Every number is read as a double and kept as a 32-bit float; what is no number counts 0.
float number(const QJsonValue& value) { return static_cast<float>(value.toDouble()); }

// An unsigned 32-bit decimal number: digits only, none missing, none too many.
bool decimalId(const QString& text, quint32* id) {
    // Examples: "2019" gives 2019. "4294967296" fails at its last digit because the value passes
    // the 32-bit limit. "-1", "20a" and "" fail. "0042" is accepted as 42.
    if (text.isEmpty()) return false;
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        // Held in 64 bits, so the check after each digit sees the overflow before the value could
        // wrap.
        value = value * 10 + static_cast<quint64>(c.unicode() - '0');
        if (value > std::numeric_limits<quint32>::max()) return false;
    }
    *id = static_cast<quint32>(value);
    return true;
}

QJsonArray pointArray(float x, float y, float z) {
    return QJsonArray{static_cast<double>(x), static_cast<double>(y), static_cast<double>(z)};
}

QJsonObject transformObject(const kvxBoundaryTransformInfo& transform) {
    QJsonObject object;
    object.insert(QStringLiteral("translation"), pointArray(transform.x, transform.y, transform.z));
    object.insert(QStringLiteral("yaw"), static_cast<double>(transform.yaw));
    return object;
}

}  // namespace

bool parseBoundaryWall(const QJsonValue& value, kvxBoundaryWall& wall) {
    if (!value.isArray()) {
        qCritical("%s", kBoundaryWallReport);
        return false;
    }
    QList<CoordinatePoint> points;
    for (const QJsonValue& element : value.toArray()) {
        // Taken before the type check; a non-array gives an empty array, whose size already fails
        // the test.
        const QJsonArray coordinates = element.toArray();
        if (!element.isArray() || coordinates.size() != 3) {
            qCritical("%s", " CoordinatePoint value isn't complete, Sample format: [-0, 0, -0]");
            return false;
        }
        points.append({number(coordinates.at(0)), number(coordinates.at(1)), number(coordinates.at(2))});
    }
    // A wall has four corners; one with fewer is no wall, and none is made up.
    if (points.size() < 4) {
        qCritical("%s", kBoundaryWallReport);
        return false;
    }
    // Corners past the fourth are dropped.
    wall.setPoints(points[0], points[1], points[2], points[3]);
    return true;
}

bool parseTransformInfo(const QJsonValue& value, kvxBoundaryTransformInfo& transform) {
    if (!value.isObject()) {
        qCritical("%s", " JsonValue isn't a json object,  Sample format:\n{\n\"translation\" : [ -0.0043700486421585083, "
                        "0.17830051481723785, -0.11954362690448761 ],\"yaw\" : -0.14438295364379883\n}\n");
        return false;
    }
    const QJsonObject object = value.toObject();
    if (!object.contains(QStringLiteral("translation"))) {
        qCritical("%s", " \"translation\" filed isn't exist, Check the format.");
        return false;
    }
    const QJsonValue translation = object.value(QStringLiteral("translation"));
    if (!translation.isArray()) {
        qCritical("%s", " \"translation\" value isn't complete, Check the format.");
        return false;
    }
    const QJsonArray xyz = translation.toArray();
    const float x = number(xyz.at(0));  // a missing element counts 0
    const float y = number(xyz.at(1));
    const float z = number(xyz.at(2));
    // Checked after the coordinates are read but before anything is stored, so a failure leaves
    // transform unchanged.
    if (!object.contains(QStringLiteral("yaw"))) {
        qCritical("%s", " \"yaw\" filed isn't exist, Check the format");
        return false;
    }
    transform.x = x;
    transform.y = y;
    transform.z = z;
    transform.yaw = number(object.value(QStringLiteral("yaw")));
    // Marks the pose for writing; a pose that never reaches this line stays invalid and is left
    // out of the output.
    transform.valid = true;
    return true;
}

bool parseUniverse(const QJsonValue& value, kvxBoundaryInfo& universe) {
    if (!value.isObject()) {
        qCritical("%s", " JsonValue isn't a object, Check the chaperone_info.vrchap");
        return false;
    }
    const QJsonObject object = value.toObject();
    if (!object.contains(QStringLiteral("collision_bounds"))) {
        qCritical("%s", " \"collision_bounds\" filed isn't exist, Check the chaperone_info.vrchap");
        return false;
    }
    const QJsonValue bounds = object.value(QStringLiteral("collision_bounds"));
    if (!bounds.isArray()) {
        qCritical("%s", " \"collision_bounds\" filed isn't integrated, Check the chaperone_info.vrchap");
        return false;
    }
    for (const QJsonValue& element : bounds.toArray()) {
        kvxBoundaryWall wall;
        // A wall that fails to parse is skipped, and the universe keeps the others.
        if (parseBoundaryWall(element, wall)) universe.addWall(wall);
    }
    // Any failure from here on drops the whole universe in readUniverses, including the walls
    // already added.
    if (!object.contains(QStringLiteral("play_area"))) {
        qCritical("%s", " \"play_area\" filed isn't exist, Check the chaperone_info.vrchap");
        return false;
    }
    const QJsonValue playArea = object.value(QStringLiteral("play_area"));
    // Exactly two values are needed: width, then depth.
    if (!playArea.isArray() || playArea.toArray().size() != 2) {
        qCritical("%s", " \"play_area\" value isn't complete, Check the chaperone_info.vrchap");
        return false;
    }
    universe.playAreaWidth = number(playArea.toArray().at(0));
    universe.playAreaDepth = number(playArea.toArray().at(1));
    // Both poses are optional; a bad one leaves its member at its default, not valid.
    if (object.contains(QStringLiteral("seated"))) {
        kvxBoundaryTransformInfo seated;
        if (parseTransformInfo(object.value(QStringLiteral("seated")), seated)) universe.setSeated(seated);
    }
    if (object.contains(QStringLiteral("standing"))) {
        kvxBoundaryTransformInfo standing;
        if (parseTransformInfo(object.value(QStringLiteral("standing")), standing)) universe.setStanding(standing);
    }
    const QJsonValue time = object.value(QStringLiteral("time"));
    // A missing or non-string time leaves time null, which the writer turns into an empty string.
    if (time.isString()) universe.time = time.toString();
    const QJsonValue id = object.value(QStringLiteral("universeID"));
    // Without a string id, both members stay as constructed, 0 and null, and the writer outputs
    // "0".
    if (id.isString()) {
        quint32 number = 0;
        // A decimal id is kept as a number with null text, and anything else keeps its text with a
        // 0 number. For example, "abc" is written back as "abc", while "0042" is written back as
        // "42".
        if (decimalId(id.toString(), &number)) {
            universe.universeId = number;
            universe.universeIdText = QString();
        } else {
            universe.universeId = 0;
            universe.universeIdText = id.toString();
        }
    }
    return true;
}

QList<kvxBoundaryInfo> readUniverses(const QJsonDocument& document) {
    QList<kvxBoundaryInfo> universes;
    // Anything other than an object holding a universes array gives an empty list, not an error.
    if (!document.isObject()) return universes;
    const QJsonValue list = document.object().value(QStringLiteral("universes"));
    if (!list.isArray()) return universes;
    for (const QJsonValue& element : list.toArray()) {
        kvxBoundaryInfo universe;
        if (parseUniverse(element, universe)) universes.append(universe);
    }
    return universes;
}

QString writeChaperoneInfo(const QList<kvxBoundaryInfo>& universes) {
    QJsonArray list;
    for (const kvxBoundaryInfo& universe : universes) {
        QJsonObject object;
        QJsonArray bounds;
        for (const kvxBoundaryWall& wall : universe.getWalls()) {
            QJsonArray corners;
            // Every corner in a wall's list is written, however many the list holds.
            for (const CoordinatePoint& point : wall.points) corners.append(pointArray(point.x, point.y, point.z));
            bounds.append(corners);
        }
        object.insert(QStringLiteral("collision_bounds"), bounds);
        object.insert(QStringLiteral("play_area"), QJsonArray{static_cast<double>(universe.playAreaWidth),
                                                              static_cast<double>(universe.playAreaDepth)});
        if (universe.seated.valid) object.insert(QStringLiteral("seated"), transformObject(universe.seated));
        if (universe.standing.valid) object.insert(QStringLiteral("standing"), transformObject(universe.standing));
        // A null time becomes an empty string, so the time key is present in every written
        // universe.
        object.insert(QStringLiteral("time"), universe.time.isNull() ? QString(QLatin1String("")) : universe.time);
        object.insert(QStringLiteral("universeID"), universe.universeIdText.isNull()
                                                        ? QString::number(universe.universeId)
                                                        : universe.universeIdText);
        list.append(object);
    }
    QJsonObject root;
    // Fixed header values: this jsonid text and version 5 are written whatever the file that was
    // read held.
    root.insert(QStringLiteral("jsonid"), QStringLiteral("chaperone_info"));
    root.insert(QStringLiteral("universes"), list);
    root.insert(QStringLiteral("version"), 5);
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Indented));
}
