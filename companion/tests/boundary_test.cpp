// The boundary model: chaperone_info.vrchap documents read into universes and written back
// as the file's whole text, every report text, and golden text where the format matters.
#include <QtTest>

#include "kvxBoundaryInfo.h"
#include "message_capture.h"

namespace {

// A typo in a test's own JSON aborts the run through qFatal, so it cannot pass for the parser
// under test coping with bad input.
QJsonDocument document(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) qFatal("bad test json: %s", qPrintable(error.errorString()));
    return parsed;
}

// A universe object with the given members in place of the defaults' (a valid universe).
QByteArray universe(const QByteArray& members) {
    // Example: universe("") gives {"collision_bounds": [], "play_area": [1, 2]}, while
    // universe("\"universeID\": \"3\"") appends that member before the closing brace.
    return R"({"collision_bounds": [], "play_area": [1, 2])" + (members.isEmpty() ? QByteArray() : ", " + members) + "}";
}
// Wraps the given universe texts in the file's root object, with jsonid and version 5 around the
// array.
QByteArray chaperone(const QByteArray& universes) { return R"({"jsonid": "chaperone_info", "universes": [)" + universes + R"(], "version": 5})"; }

// The expected report texts below are compared after a leading "C ", as the rows add it.
const char* const kWallMessage =
    "BoundaryWall value isn't complete, Sample format:\n[\n\t[-0, 0, -0],\n\t[-0, 0, -0],\n\t[-0, 0, 0],\n\t[-0, 0, 0]\n]\n";
const char* const kPointMessage = " CoordinatePoint value isn't complete, Sample format: [-0, 0, -0]";
const char* const kTransformMessage =
    " JsonValue isn't a json object,  Sample format:\n{\n\"translation\" : [ -0.0043700486421585083, 0.17830051481723785, "
    "-0.11954362690448761 ],\"yaw\" : -0.14438295364379883\n}\n";

}  // namespace

class BoundaryTest : public QObject {
    Q_OBJECT

private slots:
    // Each row is a document that holds no list of universes to read.
    void documentsWithoutUniversesGiveNone_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("root is an array") << QByteArray("[1, 2]");
        QTest::newRow("no universes") << QByteArray(R"({"jsonid": "chaperone_info", "version": 5})");
        QTest::newRow("universes is an object") << QByteArray(R"({"universes": {"a": 1}})");
        QTest::newRow("empty universes") << QByteArray(R"({"universes": []})");
    }
    void documentsWithoutUniversesGiveNone() {
        QFETCH(QByteArray, json);
        const QJsonDocument parsed = document(json);
        MessageCapture capture;
        QVERIFY(readUniverses(parsed).isEmpty());
        // A null document is checked in every row as well.
        QVERIFY(readUniverses(QJsonDocument()).isEmpty());
        // These documents yield nothing, and unlike the broken universes below they report
        // nothing.
        QCOMPARE(capture.messages(), QStringList{});
    }

    // What each broken part costs, and the report it gives.
    void brokenPartsAreReportedAndLeftOut_data() {
        // Each row gives the universes text, how many universes survive, how many walls the first
        // keeps, and the exact reports in order.
        QTest::addColumn<QByteArray>("universes");
        QTest::addColumn<int>("universesRead");
        QTest::addColumn<int>("wallsOfTheFirst");
        QTest::addColumn<QStringList>("messages");
        const QByteArray wall = "[[0,0,0],[0,1,0],[1,1,0],[1,0,0]]";
        // A number ahead of a valid universe is reported and skipped, and the valid universe after
        // it is still read.
        QTest::newRow("universe is a number") << "5, " + universe("") << 1 << 0
            << QStringList{"C  JsonValue isn't a object, Check the chaperone_info.vrchap"};
        // A missing or malformed collision_bounds or play_area costs the whole universe: none is
        // read.
        QTest::newRow("no collision_bounds") << QByteArray(R"({"play_area": [1, 1]})") << 0 << 0
            << QStringList{"C  \"collision_bounds\" filed isn't exist, Check the chaperone_info.vrchap"};
        QTest::newRow("collision_bounds no array") << QByteArray(R"({"collision_bounds": {}, "play_area": [1, 1]})") << 0 << 0
            << QStringList{"C  \"collision_bounds\" filed isn't integrated, Check the chaperone_info.vrchap"};
        QTest::newRow("no play_area") << QByteArray(R"({"collision_bounds": []})") << 0 << 0
            << QStringList{"C  \"play_area\" filed isn't exist, Check the chaperone_info.vrchap"};
        QTest::newRow("play_area of three") << QByteArray(R"({"collision_bounds": [], "play_area": [1, 1, 1]})") << 0 << 0
            << QStringList{"C  \"play_area\" value isn't complete, Check the chaperone_info.vrchap"};
        QTest::newRow("play_area no array") << QByteArray(R"({"collision_bounds": [], "play_area": 1})") << 0 << 0
            << QStringList{"C  \"play_area\" value isn't complete, Check the chaperone_info.vrchap"};
        // A broken wall costs only itself, so the good wall after it is kept (one wall).
        QTest::newRow("wall no array") << R"({"collision_bounds": [5, )" + wall + R"(], "play_area": [1, 1]})" << 1 << 1
            << QStringList{QString("C ") + kWallMessage};
        // A point with two coordinates drops its wall with the point report alone, not the wall
        // report as well.
        QTest::newRow("point of two") << R"({"collision_bounds": [[[0,0],[0,1,0],[1,1,0],[1,0,0]], )" + wall + R"(], "play_area": [1, 1]})"
            << 1 << 1 << QStringList{QString("C ") + kPointMessage};
        // A point that is no array drops the only wall, leaving none.
        QTest::newRow("point no array") << QByteArray(R"({"collision_bounds": [[[0,0,0],5,[1,1,0],[1,0,0]]], "play_area": [1, 1]})")
            << 1 << 0 << QStringList{QString("C ") + kPointMessage};
        // Three points are too few for a wall, and so is none at all.
        QTest::newRow("wall of three points") << R"({"collision_bounds": [[[0,0,0],[0,1,0],[1,1,0]], )" + wall + R"(], "play_area": [1, 1]})"
            << 1 << 1 << QStringList{QString("C ") + kWallMessage};
        QTest::newRow("wall without points") << QByteArray(R"({"collision_bounds": [[]], "play_area": [1, 1]})")
            << 1 << 0 << QStringList{QString("C ") + kWallMessage};
        // A broken seated or standing pose keeps the universe and its walls, with one report for
        // the pose.
        QTest::newRow("seated no object") << universe(R"("seated": [1])") << 1 << 0 << QStringList{QString("C ") + kTransformMessage};
        QTest::newRow("no translation") << universe(R"("standing": {"yaw": 1})") << 1 << 0
            << QStringList{"C  \"translation\" filed isn't exist, Check the format."};
        QTest::newRow("translation no array") << universe(R"("standing": {"translation": 1, "yaw": 1})") << 1 << 0
            << QStringList{"C  \"translation\" value isn't complete, Check the format."};
        QTest::newRow("no yaw") << universe(R"("seated": {"translation": [1, 2, 3]})") << 1 << 0
            << QStringList{"C  \"yaw\" filed isn't exist, Check the format"};
    }
    void brokenPartsAreReportedAndLeftOut() {
        QFETCH(QByteArray, universes);
        QFETCH(int, universesRead);
        QFETCH(int, wallsOfTheFirst);
        QFETCH(QStringList, messages);
        const QJsonDocument parsed = document(chaperone(universes));
        MessageCapture capture;
        const QList<kvxBoundaryInfo> read = readUniverses(parsed);
        // Reports are compared before the counts, so a wrong count still shows which reports came
        // out.
        QCOMPARE(capture.messages(), messages);
        QCOMPARE(read.size(), universesRead);
        if (universesRead > 0) {
            QCOMPARE(read[0].getWalls().size(), wallsOfTheFirst);
            // A pose that was not taken is not written.
            QVERIFY(!writeChaperoneInfo(read).contains("\"seated\""));
            QVERIFY(!writeChaperoneInfo(read).contains("\"standing\""));
        }
    }

    // Each row has a value the reader coerces, pads or drops instead of rejecting it.
    void valuesAsTheModelKeepsThem_data() {
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("play_area with a string side") << QByteArray(R"("x": 0)") << "width" << QVariant(1.0f);
        // A missing z is read as 0 and a fourth coordinate is dropped; the pose stays valid either
        // way.
        QTest::newRow("translation of two") << QByteArray(R"("standing": {"translation": [1, 2], "yaw": 0.5})") << "standing" << QVariant("1 2 0 0.5 valid");
        QTest::newRow("translation of four") << QByteArray(R"("standing": {"translation": [1, 2, 3, 4], "yaw": 0})") << "standing" << QVariant("1 2 3 0 valid");
        // A yaw given as text reads as 0 but does not make the pose invalid.
        QTest::newRow("yaw as a string") << QByteArray(R"("seated": {"translation": [1, 2, 3], "yaw": "1"})") << "seated" << QVariant("1 2 3 0 valid");
        QTest::newRow("id as a string") << QByteArray(R"("universeID": "2019")") << "id" << QVariant("2019");
        // A numeric universeID is not read (the id stays 0), and a text id drops its leading
        // zeros, so "0042" gives 42.
        QTest::newRow("id as a number is ignored") << QByteArray(R"("universeID": 2019)") << "id" << QVariant("0");
        QTest::newRow("id with leading zeros") << QByteArray(R"("universeID": "0042")") << "id" << QVariant("42");
        QTest::newRow("time") << QByteArray(R"("time": "Mon Mar 7 09:05:03 2022")") << "time" << QVariant("Mon Mar 7 09:05:03 2022");
        // A time that is no string leaves the time null rather than empty.
        QTest::newRow("time no string") << QByteArray(R"("time": 5)") << "time" << QVariant("<null>");
    }
    void valuesAsTheModelKeepsThem() {
        QFETCH(QByteArray, members);
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QByteArray json = chaperone(universe(members));
        // The width row needs a play_area whose second side is text, so the document is built here
        // instead of from the row's members.
        if (field == "width") json = chaperone(R"({"collision_bounds": [], "play_area": [1, "wide"]})");
        const QList<kvxBoundaryInfo> read = readUniverses(document(json));
        QCOMPARE(read.size(), 1);
        const kvxBoundaryInfo& u = read[0];
        // Example: translation [1, 2] with yaw 0.5 prints "1 2 0 0.5 valid".
        const auto pose = [](const kvxBoundaryTransformInfo& t) {
            return QString("%1 %2 %3 %4 %5").arg(t.x).arg(t.y).arg(t.z).arg(t.yaw).arg(t.valid ? "valid" : "not valid");
        };
        if (field == "width") {
            QCOMPARE(u.playAreaWidth, 1.0f);
            QCOMPARE(u.playAreaDepth, 0.0f);
        } else if (field == "standing") {
            QCOMPARE(pose(u.standing), value.toString());
            // A pose absent from the document stays at its defaults and invalid.
            QCOMPARE(pose(u.seated), QString("0 0 0 0 not valid"));
        } else if (field == "seated") {
            QCOMPARE(pose(u.seated), value.toString());
        } else if (field == "id") {
            QCOMPARE(QString::number(u.universeId), value.toString());
        } else if (field == "time") {
            QCOMPARE(u.time.isNull() ? QString("<null>") : u.time, value.toString());
        }
    }

    // An id that is no unsigned 32-bit number is never written back as another one.
    void idsThatAreNoNumberKeepTheirText_data() {
        // "4294967296" is one more than the largest unsigned 32-bit value, and "2019 " has a
        // trailing blank.
        QTest::addColumn<QString>("id");
        QTest::newRow("letters") << "abc";
        QTest::newRow("too large") << "4294967296";
        QTest::newRow("negative") << "-5";
        QTest::newRow("blank after") << "2019 ";
        QTest::newRow("empty") << "";
    }
    void idsThatAreNoNumberKeepTheirText() {
        QFETCH(QString, id);
        const QList<kvxBoundaryInfo> read = readUniverses(document(chaperone(universe("\"universeID\": \"" + id.toUtf8() + "\""))));
        QCOMPARE(read.size(), 1);
        // Each of these reads as 0, yet its original text is what gets written back.
        QCOMPARE(read[0].universeId, 0u);
        QVERIFY(writeChaperoneInfo(read).contains("\"universeID\": \"" + id + "\""));
    }

    void anEmptyListIsAFileWithoutUniverses() {
        // Even with no universes, the root keeps its three members in this order and the empty
        // array spans two lines.
        QCOMPARE(writeChaperoneInfo({}), QString("{\n"
                                                 "    \"jsonid\": \"chaperone_info\",\n"
                                                 "    \"universes\": [\n"
                                                 "    ],\n"
                                                 "    \"version\": 5\n"
                                                 "}\n"));
    }

    // Golden text: member order, indentation, number forms, poses that differ in every field.
    void aUniverseIsWrittenInTheFilesForm() {
        // The input carries things that must not come back: a fifth point, extra members in the
        // universe and in a pose, and an extra root member.
        const QByteArray json = chaperone(R"({
            "collision_bounds": [[[-0.5, 0, 0.5], [-0.5, 2.5, 0.5], [0.5, 2.5, 0.5], [0.5, 0, 0.5], [9, 9, 9]]],
            "extra": "not kept",
            "play_area": [0.1, 2.5],
            "seated": {"translation": [0.25, -1, 3], "yaw": 1.5, "extra": 1},
            "standing": {"translation": [-0.125, 0.75, -2], "yaw": -0.5},
            "universeID": "7"
        })").replace(R"("version": 5})", R"("version": 5, "previous": {"kept": false}})");
        const QList<kvxBoundaryInfo> read = readUniverses(document(json));
        // Expected: only the first four points of each wall, 0.1 written as 0.10000000149011612
        // because it was kept as a float, an empty time for a missing one, and four-space
        // indentation throughout.
        QCOMPARE(writeChaperoneInfo(read), QString(R"({
    "jsonid": "chaperone_info",
    "universes": [
        {
            "collision_bounds": [
                [
                    [
                        -0.5,
                        0,
                        0.5
                    ],
                    [
                        -0.5,
                        2.5,
                        0.5
                    ],
                    [
                        0.5,
                        2.5,
                        0.5
                    ],
                    [
                        0.5,
                        0,
                        0.5
                    ]
                ]
            ],
            "play_area": [
                0.10000000149011612,
                2.5
            ],
            "seated": {
                "translation": [
                    0.25,
                    -1,
                    3
                ],
                "yaw": 1.5
            },
            "standing": {
                "translation": [
                    -0.125,
                    0.75,
                    -2
                ],
                "yaw": -0.5
            },
            "time": "",
            "universeID": "7"
        }
    ],
    "version": 5
}
)"));
    }

    // A universe without walls still writes collision_bounds, as an empty array whose closing
    // bracket sits at the universe's member indentation.
    void anEmptyWallListIsWrittenBackEmpty() {
        const QString text = writeChaperoneInfo(readUniverses(document(chaperone(universe(R"("universeID": "3")")))));
        QVERIFY2(text.contains("\"collision_bounds\": [\n            ],\n"), qPrintable(text));
    }

    // Copies of a universe never share a wall.
    void copiesOwnTheirWalls() {
        // The copy gets no parent, yet carries the id and the pose validity. Changing or clearing
        // its walls, or changing an assigned copy's walls, leaves the original's walls as they
        // were.
        kvxBoundaryInfo original;
        kvxBoundaryWall wall;
        wall.setPoints({1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12});
        original.addWall(wall);
        original.universeId = 5;
        original.standing.valid = true;
        kvxBoundaryInfo copy(original);
        QCOMPARE(copy.parent(), nullptr);
        copy.walls[0].points[0].x = 100;
        copy.clearWalls();
        QCOMPARE(original.getWalls().size(), 1);
        QCOMPARE(original.getWalls()[0].points[0].x, 1.0f);
        QCOMPARE(copy.universeId, 5u);
        QVERIFY(copy.standing.valid);
        kvxBoundaryInfo assigned;
        assigned = original;
        assigned.walls[0].points[3].z = -1;
        QCOMPARE(original.walls[0].points[3].z, 12.0f);
    }
};

// The test needs no GUI application object.
QTEST_GUILESS_MAIN(BoundaryTest)
#include "boundary_test.moc"
