// The play-area fix-up on real chaperone files of a simulated machine: universe 2019 reset
// or added, the others passed through, broken files left alone, the file written whole.
#include <QDateTime>
#include <QLocale>
#include <QtTest>

#include <sys/stat.h>

#include "kvxDefaultPlayArea.h"
#include "file_size_limit.h"
#include "message_capture.h"
#include "play_area_golden.h"
#include "steamvr_machine.h"

namespace {

// The tests expect this file inside steamvr::kConfig, the first of the two config folders that
// init writes into the paths file.
const char* const kChaperone = "C:\\Program Files (x86)\\Steam\\config\\chaperone_info.vrchap";

// The default universe alone, with its time.
QString defaultUniverseFile(const QString& time) {
    // The exact text the fix-up writes for a file whose only universe is the default one. It has
    // no "seated" member, the walls go in at %1 and the time at %2. The multi-argument arg fills
    // both in one pass, so a "%" inside the walls or the time is never replaced again.
    return QString(R"({
    "jsonid": "chaperone_info",
    "universes": [
        {
%1            "play_area": [
                1,
                1
            ],
            "standing": {
                "translation": [
                    0,
                    0,
                    0
                ],
                "yaw": 0
            },
            "time": "%2",
            "universeID": "2019"
        }
    ],
    "version": 5
}
)").arg(kDefaultWalls, time);
}

// Reads back the time of the universe at the given index. It gives an empty string if the file,
// the array or the member is missing. A written time depends on the clock, so tests take it from
// the result.
QString timeOf(const QString& file, int universe) {
    return QJsonDocument::fromJson(file.toUtf8()).object().value("universes").toArray().at(universe).toObject().value("time").toString();
}

}  // namespace

class PlayAreaTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestMachine> machine_;

    // Decodes the chaperone file as UTF-8 for text comparisons with the golden strings.
    QString chaperoneText() const { return QString::fromUtf8(machine_->read(kChaperone)); }

private slots:
    void init() {
        machine_.reset(new TestMachine);
        // The runtime folder first, then two config folders. Only the first config folder should
        // receive a chaperone file.
        machine_->write(steamvr::pathsFile(), steamvr::pathsJson({steamvr::kSteamVr}, {steamvr::kConfig, "D:\\second"}));
        machine_->use();
    }
    void cleanup() { machine_.reset(); }

    // Universe 7 passes through and universe 2019 is reset. The expected text is
    // kSevenAnd2019Fixed with the default walls filled in.
    void universe2019IsResetAndTheOthersPassThrough() {
        machine_->write(kChaperone, kSevenAnd2019);
        fixChaperoneFiles();
        QCOMPARE(chaperoneText(), QString(kSevenAnd2019Fixed).arg(kDefaultWalls));
        // A second run writes the same text again.
        fixChaperoneFiles();
        QCOMPARE(chaperoneText(), QString(kSevenAnd2019Fixed).arg(kDefaultWalls));
    }

    void posesOf2019KeepWhetherTheyExist_data() {
        QTest::addColumn<QByteArray>("poses");
        QTest::addColumn<bool>("standing");
        QTest::addColumn<bool>("seated");
        QTest::newRow("neither") << QByteArray() << false << false;
        QTest::newRow("standing only") << QByteArray(R"(, "standing": {"translation": [5, 5, 5], "yaw": 5})") << true << false;
        QTest::newRow("seated only") << QByteArray(R"(, "seated": {"translation": [5, 5, 5], "yaw": 5})") << false << true;
    }
    void posesOf2019KeepWhetherTheyExist() {
        QFETCH(QByteArray, poses);
        QFETCH(bool, standing);
        QFETCH(bool, seated);
        // Universe 2019 with no walls, no time and only the poses from the current row.
        machine_->write(kChaperone, R"({"universes": [{"collision_bounds": [], "play_area": [2, 2], "universeID": "2019")" + poses + "}]}");
        fixChaperoneFiles();
        const QJsonObject universe = QJsonDocument::fromJson(machine_->read(kChaperone)).object().value("universes").toArray().at(0).toObject();
        QCOMPARE(universe.contains("standing"), standing);
        QCOMPARE(universe.contains("seated"), seated);
        // A pose that exists is zeroed: translation [0, 0, 0] and yaw 0.
        for (const char* pose : {"standing", "seated"}) {
            if (!universe.contains(pose)) continue;
            QCOMPARE(universe.value(pose).toObject().value("translation").toArray(), (QJsonArray{0, 0, 0}));
            QCOMPARE(universe.value(pose).toObject().value("yaw").toDouble(), 0.0);
        }
        // The comparison with an empty string holds whether "time" is written empty or left out.
        QCOMPARE(universe.value("time").toString(), QString(""));
        // Empty walls come out as the four default walls.
        QCOMPARE(universe.value("collision_bounds").toArray().size(), 4);
    }

    // Every universe with ID 2019 is reset in place, order is kept, and each keeps its own time
    // ("a" and "b"). Universe 8 keeps its 3 by 3 area.
    void everyUniverse2019IsReset() {
        machine_->write(kChaperone, R"({"universes": [
            {"collision_bounds": [], "play_area": [2, 2], "universeID": "2019", "time": "a"},
            {"collision_bounds": [], "play_area": [3, 3], "universeID": "8"},
            {"collision_bounds": [], "play_area": [4, 4], "universeID": "2019", "time": "b"}]})");
        fixChaperoneFiles();
        const QJsonArray universes = QJsonDocument::fromJson(machine_->read(kChaperone)).object().value("universes").toArray();
        QCOMPARE(universes.size(), 3);
        for (int i : {0, 2}) {
            QCOMPARE(universes.at(i).toObject().value("play_area").toArray(), (QJsonArray{1, 1}));
            QCOMPARE(universes.at(i).toObject().value("collision_bounds").toArray().size(), 4);
        }
        QCOMPARE(universes.at(1).toObject().value("play_area").toArray(), (QJsonArray{3, 3}));
        QCOMPARE(universes.at(0).toObject().value("time").toString(), QString("a"));
        QCOMPARE(universes.at(2).toObject().value("time").toString(), QString("b"));
    }

    void withoutUniverse2019TheDefaultOneIsAppended_data() {
        QTest::addColumn<QByteArray>("file");  // null: no file
        QTest::addColumn<int>("before");
        // "20190" and "abc" do not count as 2019, so a default universe is appended after both.
        QTest::newRow("other universes") << QByteArray(R"({"universes": [{"collision_bounds": [], "play_area": [2, 2], "universeID": "20190"},
                                                                      {"collision_bounds": [], "play_area": [2, 2], "universeID": "abc"}]})")
                                         << 2;
        QTest::newRow("no universes yet") << QByteArray(R"({"universes": []})") << 0;
        QTest::newRow("no file yet") << QByteArray() << 0;
    }
    void withoutUniverse2019TheDefaultOneIsAppended() {
        QFETCH(QByteArray, file);
        QFETCH(int, before);
        if (!file.isNull()) machine_->write(kChaperone, file);
        // Without this folder the new file could not be made (aMissingConfigFolderGetsNoFile shows
        // the folder is never created).
        machine_->mkdir(steamvr::kConfig);
        // With no file, reading it warns first.
        if (file.isNull()) QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unable to open file"));
        // A window from one second before the run to one second after it. This absorbs
        // whole-second truncation of the written time.
        const QDateTime from = QDateTime::currentDateTime().addSecs(-1);
        fixChaperoneFiles();
        const QDateTime to = QDateTime::currentDateTime().addSecs(1);
        const QJsonArray universes = QJsonDocument::fromJson(machine_->read(kChaperone)).object().value("universes").toArray();
        QCOMPARE(universes.size(), before + 1);
        if (before == 2) QCOMPARE(universes.at(1).toObject().value("universeID").toString(), QString("abc"));
        const QString time = timeOf(chaperoneText(), before);
        // The time is parsed as English text, e.g. "Tue Feb 1 10:00:00 2022" with format "ddd MMM
        // d hh:mm:ss yyyy".
        const QDateTime written = QLocale(QLocale::English).toDateTime(time, "ddd MMM d hh:mm:ss yyyy");
        QVERIFY2(written.isValid() && written >= from && written <= to, qPrintable(time));
        // With no universe before, the whole file must equal the lone default universe with its
        // own time.
        if (before == 0) QCOMPARE(chaperoneText(), defaultUniverseFile(time));
    }

    void theTimeIsEnglishWithoutLeadingZeros() {
        kvxBoundaryInfo universe;
        makeDefaultUniverse(universe);
        // English day and month names, the day as "1" to "31" without a leading zero, then
        // hh:mm:ss and a four-digit year.
        QVERIFY2(QRegularExpression(R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                                    R"([1-9]\d? \d\d:\d\d:\d\d \d{4}$)").match(universe.time).hasMatch(),
                 qPrintable(universe.time));
        QCOMPARE(universe.universeId, 2019u);
        // Standing is valid and seated is not, which matches defaultUniverseFile's missing
        // "seated" member.
        QVERIFY(universe.standing.valid);
        QVERIFY(!universe.seated.valid);
    }

    // A file that is no chaperone file (perhaps cut short while SteamVR wrote it) is never
    // replaced.
    void filesThatAreNoChaperoneFileStay_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("warns");
        // Only bytes that fail to parse warn. Valid JSON of the wrong shape is left alone without
        // a message.
        QTest::newRow("cut short") << QByteArray("{\"jsonid\": \"chaperone_info\", \"universes\": [{\"collision_bou") << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("root is an array") << QByteArray("[]") << false;
        QTest::newRow("no universes") << QByteArray(R"({"jsonid": "chaperone_info"})") << false;
        QTest::newRow("universes no array") << QByteArray(R"({"universes": {}})") << false;
    }
    void filesThatAreNoChaperoneFileStay() {
        QFETCH(QByteArray, file);
        QFETCH(bool, warns);
        machine_->write(kChaperone, file);
        if (warns) QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unable to open json document"));
        fixChaperoneFiles();
        // The file keeps its exact bytes after the run.
        QCOMPARE(machine_->read(kChaperone), file);
    }

    void aMissingConfigFolderGetsNoFile() {
        // Reading the missing file warns first, then opening it for writing fails.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unable to open file"));
        QTest::ignoreMessage(QtWarningMsg, "chaperone_file open fail;");
        fixChaperoneFiles();
        QVERIFY(!machine_->exists(steamvr::kConfig));
    }

    void withoutAPathsFileNothingIsTouched() {
        // Removes the paths file on the host side. Without it there is no folder to work on, and
        // the run must stay silent.
        QVERIFY(QFile::remove(machine_->host(steamvr::pathsFile())));
        MessageCapture capture;
        fixChaperoneFiles();
        QCOMPARE(capture.messages(), QStringList{});
    }

    // A chaperone file the user made read-only keeps its bytes and its mode, whoever the
    // companion runs as (root too), with the open's warning; a writable one is rewritten, and
    // a missing one is no read-only file: it is made.
    void readOnlyFilesAreLeftAsTheyAre_data() {
        QTest::addColumn<int>("mode");  // -1: no file
        QTest::addColumn<bool>("kept");
        // Whether the file is kept follows the owner's write bit. 0466 & 0200 is 0, so the file is
        // kept; 0644 & 0200 is 0200, so it is rewritten. Group and other bits do not matter.
        QTest::newRow("read-only") << 0444 << true;
        QTest::newRow("read-only to its owner") << 0466 << true;
        QTest::newRow("writable by its owner") << 0644 << false;
        QTest::newRow("writable by its owner alone") << 0600 << false;
        QTest::newRow("writable by all") << 0666 << false;
        QTest::newRow("no file yet") << -1 << false;
    }
    void readOnlyFilesAreLeftAsTheyAre() {
        QFETCH(int, mode);
        QFETCH(bool, kept);
        const QByteArray before = R"({"universes": []})";
        // Host path in the file system's encoding, for chmod and stat.
        const QByteArray host = QFile::encodeName(machine_->host(kChaperone));
        machine_->mkdir(steamvr::kConfig);
        if (mode >= 0) {
            machine_->write(kChaperone, before);
            QCOMPARE(::chmod(host.constData(), mode_t(mode)), 0);
        }
        QStringList messages;
        {
            MessageCapture capture;
            fixChaperoneFiles();
            messages = capture.messages();
        }
        if (kept) {
            QCOMPARE(messages, QStringList{"W chaperone_file open fail;"});
            QCOMPARE(machine_->read(kChaperone), before);
        } else {
            if (mode < 0) {
                // A missing file gives only the read's warning. Making the new file raises none.
                QCOMPARE(messages.size(), 1);
                QVERIFY2(messages[0].startsWith("W Unable to open file"), qPrintable(messages[0]));
            } else {
                QCOMPARE(messages, QStringList{});
            }
            // A kept file from the row and a rewritten one both end up as the single default
            // universe.
            QCOMPARE(chaperoneText(), defaultUniverseFile(timeOf(chaperoneText(), 0)));
        }
        if (mode >= 0) {
            struct stat after {};
            QCOMPARE(::stat(host.constData(), &after), 0);
            // 07777 also takes the setuid, setgid and sticky bits, so the whole mode must be
            // unchanged.
            QCOMPARE(int(after.st_mode & 07777), mode);
        }
        // Hidden and System are included so that no leftover temporary file is missed.
        QCOMPARE(QDir(machine_->host(steamvr::kConfig)).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"chaperone_info.vrchap"});
    }

    // A write that fails (files may not grow beyond a few bytes here) is reported, and the
    // file keeps its content.
    void aFailedWriteIsReportedAndTheFileStays() {
        const QByteArray before = R"({"universes": []})";
        machine_->write(kChaperone, before);
        QStringList messages;
        {
            // The default walls alone are far more than 64 bytes, so the new content cannot be
            // written. The limit ends with this scope.
            FileSizeLimit limit(64);
            MessageCapture capture;
            fixChaperoneFiles();
            messages = capture.messages();
        }
        QCOMPARE(messages.size(), 1);
        // The warning quotes the path with doubled backslashes.
        QVERIFY2(messages[0].startsWith("W chaperone_file write fail; \"C:\\\\Program Files (x86)"), qPrintable(messages[0]));
        // The 17 bytes from before survive the failed write, and no partial file is left in the
        // folder.
        QCOMPARE(machine_->read(kChaperone), before);
        QCOMPARE(QDir(machine_->host(steamvr::kConfig)).entryList(QDir::Files | QDir::Hidden), QStringList{"chaperone_info.vrchap"});
    }

    // Written whole: a new file put in the old one's place, nothing left beside it; a link
    // stays a link and the file keeps its permissions.
    void theFileIsReplacedWhole() {
        // write returns the host path of the file it made. That path is then used directly for the
        // link, chmod and stat.
        const QString real = machine_->write("C:\\Elsewhere\\chaperone_info.vrchap", R"({"universes": []})");
        machine_->mkdir(steamvr::kConfig);
        // The config folder holds only a symbolic link to the real file.
        QVERIFY(QFile::link(real, machine_->host(kChaperone)));
        QVERIFY(::chmod(QFile::encodeName(real).constData(), 0640) == 0);
        struct stat before {};
        QVERIFY(::stat(QFile::encodeName(real).constData(), &before) == 0);

        fixChaperoneFiles();

        QVERIFY(QFileInfo(machine_->host(kChaperone)).isSymLink());
        struct stat after {};
        QVERIFY(::stat(QFile::encodeName(real).constData(), &after) == 0);
        // A new inode means the target was replaced by a new file rather than rewritten in place.
        QVERIFY(after.st_ino != before.st_ino);  // replaced, not rewritten in place
        QCOMPARE(after.st_mode & 0777, 0640u);
        // Neither directory may hold anything but the one file or link.
        QCOMPARE(QDir(machine_->host("C:\\Elsewhere")).entryList(QDir::Files | QDir::Hidden), QStringList{"chaperone_info.vrchap"});
        QCOMPARE(QDir(machine_->host(steamvr::kConfig)).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"chaperone_info.vrchap"});
        QCOMPARE(chaperoneText(), defaultUniverseFile(timeOf(chaperoneText(), 0)));
    }
};

// Runs the tests without a GUI application. The moc include serves the Q_OBJECT class declared in
// this .cpp.
QTEST_GUILESS_MAIN(PlayAreaTest)
#include "play_area_test.moc"
