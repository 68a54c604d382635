// The play-area boundary of SteamVR's tracking universes, as chaperone_info.vrchap holds
// them: the in-memory model of one universe, the reader from the file's JSON document and
// the writer of the whole file's text.
#pragma once

#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

struct CoordinatePoint {
    float x = 0;
    float y = 0;
    float z = 0;
};

// One wall: its four corners.
class kvxBoundaryWall : public QObject {
    Q_OBJECT

public:
    explicit kvxBoundaryWall(QObject* parent = nullptr);
    kvxBoundaryWall(const kvxBoundaryWall& other);
    kvxBoundaryWall& operator=(const kvxBoundaryWall& other);
    ~kvxBoundaryWall() override;

    void setPoints(const CoordinatePoint& p1, const CoordinatePoint& p2, const CoordinatePoint& p3,
                   const CoordinatePoint& p4);

    QList<CoordinatePoint> points;
};

// An origin pose of a universe; a pose that is not valid is not written.
class kvxBoundaryTransformInfo : public QObject {
    Q_OBJECT

public:
    explicit kvxBoundaryTransformInfo(QObject* parent = nullptr);
    kvxBoundaryTransformInfo(const kvxBoundaryTransformInfo& other);
    kvxBoundaryTransformInfo& operator=(const kvxBoundaryTransformInfo& other);
    ~kvxBoundaryTransformInfo() override;

    float x = 0;
    float y = 0;
    float z = 0;
    float yaw = 0;
    bool valid = false;
};

// One tracking universe. It owns its walls: copies never share one.
class kvxBoundaryInfo : public QObject {
    Q_OBJECT

public:
    explicit kvxBoundaryInfo(QObject* parent = nullptr);
    kvxBoundaryInfo(const kvxBoundaryInfo& other);
    kvxBoundaryInfo& operator=(const kvxBoundaryInfo& other);
    ~kvxBoundaryInfo() override;

    QList<kvxBoundaryWall> getWalls() const;
    void addWall(const kvxBoundaryWall& wall);
    void clearWalls();
    void setStanding(const kvxBoundaryTransformInfo& transform);
    void setSeated(const kvxBoundaryTransformInfo& transform);

    QList<kvxBoundaryWall> walls;
    float playAreaWidth = 0;
    float playAreaDepth = 0;
    kvxBoundaryTransformInfo standing;
    kvxBoundaryTransformInfo seated;
    QString time;  // null when none was read
    quint32 universeId = 0;
    // The id's text as the file holds it when that is no unsigned 32-bit decimal number
    // (null otherwise): such an id is written back as it was, never as another id.
    QString universeIdText;
};

// The universes of a chaperone file's document, in file order.
QList<kvxBoundaryInfo> readUniverses(const QJsonDocument& document);
// The complete text of a chaperone file holding these universes.
QString writeChaperoneInfo(const QList<kvxBoundaryInfo>& universes);

bool parseUniverse(const QJsonValue& value, kvxBoundaryInfo& universe);
bool parseTransformInfo(const QJsonValue& value, kvxBoundaryTransformInfo& transform);
bool parseBoundaryWall(const QJsonValue& value, kvxBoundaryWall& wall);
