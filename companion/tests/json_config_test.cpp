// Motion smoothing switched off once per start: steamvr.vrsettings of every config folder
// rewritten on a simulated machine, whole and atomically, with the debug lines of each
// file that is not.
#include <QtTest>

#include <sys/stat.h>

#include "JsonConfig.h"
#include "message_capture.h"
#include "file_size_limit.h"
#include "steamvr_machine.h"

namespace {

// kConfig is the folder the paths file lists as a config folder, and kSettings is the settings
// file inside it.
const char* const kConfig = "C:\\Steam\\config";
const char* const kSettings = "C:\\Steam\\config\\steamvr.vrsettings";

}  // namespace

class JsonConfigTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestMachine> machine_;

    // Writes the OpenVR paths file for the given profile folder. With the default profile, that
    // file lies under C:\Users\vemo\AppData\Local\openvr.
    void pathsFile(const QByteArray& json, const QString& profile = "C:\\Users\\vemo") {
        machine_->write(steamvr::pathsFile(profile), json);
    }
    // Runs the one-time fix and returns the debug lines it logs. Each expected line starts with a
    // level letter and the function name, as in "D getRootObject ...".
    QStringList run() {
        MessageCapture capture;
        initJsonConfig();
        return capture.messages();
    }

private slots:
    // Unlike the ini tests, no application is placed here: the fix finds its files through the
    // user's profile and the folders the paths file lists.
    void init() {
        machine_.reset(new TestMachine);
        machine_->use();
    }
    void cleanup() { machine_.reset(); }

    // Golden text: four-space indentation, sorted members, the string "false".
    void motionSmoothingBecomesTheStringFalse() {
        // The input has members out of order, a boolean motionSmoothing and nested objects. All of
        // them must come out sorted and indented, with the boolean replaced by the string.
        pathsFile(steamvr::pathsJson({}, {kConfig}));
        machine_->write(kSettings, R"({"steamvr": {"motionSmoothing": true, "supersampleScale": 1.5, "enableHomeApp": false},
                                       "lastVersionNotice": "1.21.8", "audio": {"enablePlaybackMirror": false}})");
        QCOMPARE(run(), QStringList{});
        QCOMPARE(QString::fromUtf8(machine_->read(kSettings)), QString(R"({
    "audio": {
        "enablePlaybackMirror": false
    },
    "lastVersionNotice": "1.21.8",
    "steamvr": {
        "enableHomeApp": false,
        "motionSmoothing": "false",
        "supersampleScale": 1.5
    }
}
)"));
    }

    // A null QByteArray means "no file" or "unchanged". It is distinct from an empty array, which
    // no row uses.
    void settingsFilesAsTheyCome_data() {
        QTest::addColumn<QByteArray>("settings");  // null: no file
        QTest::addColumn<QByteArray>("after");     // null: unchanged
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("no motionSmoothing yet") << QByteArray(R"({"steamvr": {}})")
                                                << QByteArray("{\n    \"steamvr\": {\n        \"motionSmoothing\": \"false\"\n    }\n}\n")
                                                << QStringList{};
        // A steamvr member that is not an object is replaced by an object holding only
        // motionSmoothing, and the other members stay.
        QTest::newRow("steamvr is a number") << QByteArray(R"({"steamvr": 5, "x": 1})")
                                             << QByteArray("{\n    \"steamvr\": {\n        \"motionSmoothing\": \"false\"\n    },\n    \"x\": 1\n}\n")
                                             << QStringList{};
        // A file without a steamvr member, and a file that is not valid JSON, log the same
        // missing-key line and keep their bytes.
        QTest::newRow("no steamvr member") << QByteArray(R"({"other": {"motionSmoothing": true}})") << QByteArray()
                                           << QStringList{"D getRootObject openvr file not contain key  \"steamvr\""};
        QTest::newRow("not json") << QByteArray(R"({"steamvr": )") << QByteArray()
                                  << QStringList{"D getRootObject openvr file not contain key  \"steamvr\""};
        QTest::newRow("no settings file") << QByteArray() << QByteArray()
                                          << QStringList{"D getRootObject openvr path not exists: \"<config>//steamvr.vrsettings\""};
    }
    void settingsFilesAsTheyCome() {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, after);
        QFETCH(QStringList, messages);
        pathsFile(steamvr::pathsJson({}, {kConfig}));
        if (!settings.isNull()) machine_->write(kSettings, settings);
        messages.replaceInStrings("<config>", machine_->host(kConfig));
        QCOMPARE(run(), messages);
        if (settings.isNull()) {
            QVERIFY(!machine_->exists(kSettings));
        } else {
            QCOMPARE(machine_->read(kSettings), after.isNull() ? settings : after);
        }
    }

    // These rows vary only the paths file. The settings file is always present and must be left
    // unchanged.
    void pathsFilesAsTheyCome_data() {
        QTest::addColumn<QByteArray>("paths");  // null: no file
        QTest::addColumn<QStringList>("messages");
        // A config member that is a string rather than a list is reported by initJsonConfig
        // itself, not by getRootObject.
        QTest::newRow("config is a string") << QByteArray(R"({"config": "C:\\Steam\\config"})")
                                            << QStringList{"D initJsonConfig openvr file not contain key 'config'!"};
        QTest::newRow("no config") << QByteArray(R"({"runtime": []})")
                                   << QStringList{"D getRootObject openvr file not contain key  \"config\""};
        // The marker "<not exists>" stands for a message whose host path differs from machine to
        // machine, so only its start and end are checked.
        QTest::newRow("no paths file") << QByteArray() << QStringList{"<not exists>"};
    }
    void pathsFilesAsTheyCome() {
        QFETCH(QByteArray, paths);
        QFETCH(QStringList, messages);
        if (!paths.isNull()) pathsFile(paths);
        const QByteArray settings = R"({"steamvr": {"motionSmoothing": true}})";
        machine_->write(kSettings, settings);
        const QStringList got = run();
        if (messages == QStringList{"<not exists>"}) {
            QCOMPARE(got.size(), 1);
            QVERIFY2(got[0].startsWith("D getRootObject openvr path not exists: ") &&
                         got[0].endsWith("/drives/c//Users//vemo//AppData//Local//openvr//openvrpaths.vrpath\""),
                     qPrintable(got[0]));
        } else {
            QCOMPARE(got, messages);
        }
        // In every row the settings file keeps its original bytes, because no config folder was
        // read.
        QCOMPARE(machine_->read(kSettings), settings);
    }

    // The third folder has no settings file and yields the single "path not exists" line. Both
    // other files are rewritten, whether motionSmoothing was the boolean true or the string
    // "true".
    void everyConfigFolderInOrder() {
        pathsFile(steamvr::pathsJson({}, {kConfig, "D:\\Other config", "E:\\missing"}));
        machine_->write(kSettings, R"({"steamvr": {"motionSmoothing": true}})");
        machine_->write("D:\\Other config\\steamvr.vrsettings", R"({"steamvr": {"motionSmoothing": "true"}})");
        const QStringList messages = run();
        QCOMPARE(messages.size(), 1);
        QVERIFY(messages[0].contains("openvr path not exists"));
        for (const char* file : {kSettings, "D:\\Other config\\steamvr.vrsettings"}) {
            QCOMPARE(QJsonDocument::fromJson(machine_->read(file)).object().value("steamvr").toObject().value("motionSmoothing"),
                     QJsonValue("false"));
        }
    }

    // The paths file is the one SteamVR's own lists come from: the home folder's profile,
    // also when the logon name differs from it.
    void thePathsFileOfTheHomeFolder() {
        // The logon name and the home folder differ here. The paths file is written only under the
        // home folder, and use() is called again after machine.ini is written.
        machine_->writeOwn("machine.ini", "[system]\nuser=alice\nhome=C:\\Users\\alice.000\n");
        machine_->use();
        pathsFile(steamvr::pathsJson({}, {kConfig}), "C:\\Users\\alice.000");
        machine_->write(kSettings, R"({"steamvr": {"motionSmoothing": true}})");
        QCOMPARE(run(), QStringList{});
        QVERIFY(machine_->read(kSettings).contains("\"motionSmoothing\": \"false\""));
    }

    void folderNamesOutsideAscii() {
        // Folder names with non-ASCII characters are written to the paths file as UTF-8 and must
        // reach the same settings file on the host.
        pathsFile(QString(R"({"config": ["C:\\Users\\Zoë\\配置"]})").toUtf8());
        machine_->write(QString("C:\\Users\\Zoë\\配置\\steamvr.vrsettings"), R"({"steamvr": {}})");
        QCOMPARE(run(), QStringList{});
        QVERIFY(machine_->read(QString("C:\\Users\\Zoë\\配置\\steamvr.vrsettings")).contains("\"false\""));
    }

    // Written whole: a new file in the old one's place, nothing left beside it; a link stays
    // a link and the file keeps its permissions.
    void theFileIsReplacedWhole() {
        pathsFile(steamvr::pathsJson({}, {kConfig}));
        // The real settings file is elsewhere, and kSettings on the host is a symbolic link to it,
        // with mode 0600.
        const QString real = machine_->write("C:\\Elsewhere\\steamvr.vrsettings", R"({"steamvr": {"motionSmoothing": true}})");
        machine_->mkdir(kConfig);
        QVERIFY(QFile::link(real, machine_->host(kSettings)));
        QVERIFY(::chmod(QFile::encodeName(real).constData(), 0600) == 0);
        struct stat before {};
        QVERIFY(::stat(QFile::encodeName(real).constData(), &before) == 0);
        QCOMPARE(run(), QStringList{});
        struct stat after {};
        QVERIFY(::stat(QFile::encodeName(real).constData(), &after) == 0);
        // A different inode shows that the content was written to a new file that took the old
        // one's place, not rewritten in place.
        QVERIFY(after.st_ino != before.st_ino);
        QCOMPARE(after.st_mode & 0777, 0600u);
        QVERIFY(QFileInfo(machine_->host(kSettings)).isSymLink());
        // Only the one file remains in the real file's folder, counting hidden entries, so no
        // temporary file is left behind.
        QCOMPARE(QDir(machine_->host("C:\\Elsewhere")).entryList(QDir::Files | QDir::Hidden), QStringList{"steamvr.vrsettings"});
        QVERIFY(machine_->read(kSettings).contains("\"motionSmoothing\": \"false\""));
    }

    // A file the user made read-only keeps its bytes and its mode, whoever the companion runs
    // as (root too): its read-write open is refused, with the open's debug line. A read-only
    // settings file leaves the next folder's file to be rewritten; a read-only paths file
    // stops the fix before any settings file.
    void readOnlyFilesAreLeftAsTheyAre_data() {
        // Each row gives one file a mode. kept says whether that file's bytes and mode must
        // survive the run.
        QTest::addColumn<QString>("file");  // "settings" or "paths": the one given the mode
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("kept");
        QTest::newRow("settings read-only") << "settings" << 0444 << true;
        // 0466 leaves the owner read-only although group and others may write, and the file is
        // still kept. The owner's bits decide the outcome.
        QTest::newRow("settings read-only to its owner") << "settings" << 0466 << true;
        QTest::newRow("settings writable by its owner") << "settings" << 0644 << false;
        QTest::newRow("settings writable by its owner alone") << "settings" << 0600 << false;
        QTest::newRow("settings writable by all") << "settings" << 0666 << false;
        QTest::newRow("paths file read-only") << "paths" << 0444 << true;
        QTest::newRow("paths file writable") << "paths" << 0644 << false;
    }
    void readOnlyFilesAreLeftAsTheyAre() {
        QFETCH(QString, file);
        QFETCH(int, mode);
        QFETCH(bool, kept);
        const char* const kOther = "D:\\Other config\\steamvr.vrsettings";
        pathsFile(steamvr::pathsJson({}, {kConfig, "D:\\Other config"}));
        const QByteArray settings = R"({"steamvr": {"motionSmoothing": true}})";
        machine_->write(kSettings, settings);
        machine_->write(kOther, settings);
        // target is the host file that receives the mode. before holds its bytes, to prove they
        // are unchanged when kept.
        const QString target = machine_->host(file == "paths" ? steamvr::pathsFile() : QString(kSettings));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(mode)), 0);
        const QByteArray before = machine_->read(file == "paths" ? steamvr::pathsFile() : QString(kSettings));

        const QStringList messages = run();

        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &after), 0);
        // All permission bits, including the special ones, must be exactly the mode set before the
        // run.
        QCOMPARE(int(after.st_mode & 07777), mode);
        const auto smoothing = [&](const char* settingsFile) {
            return QJsonDocument::fromJson(machine_->read(settingsFile)).object().value("steamvr").toObject().value("motionSmoothing");
        };
        if (kept) {
            // Named as the fix forms the path.
            const QString named = machine_->host(file == "paths" ? QString("C://Users//vemo//AppData//Local//openvr//openvrpaths.vrpath")
                                                                 : QString(kConfig) + "//steamvr.vrsettings");
            QCOMPARE(messages, QStringList{"D getRootObject openvr file open failed! \"" + named + "\""});
            QCOMPARE(machine_->read(file == "paths" ? steamvr::pathsFile() : QString(kSettings)), before);
            // kSettings keeps its original content in both kept rows. In the paths row, that is
            // because the run stops before reading any settings file.
            QCOMPARE(machine_->read(kSettings), settings);
        } else {
            QCOMPARE(messages, QStringList{});
            QCOMPARE(smoothing(kSettings), QJsonValue("false"));
        }
        // The other folder's file: rewritten unless the paths file could not be opened.
        QCOMPARE(smoothing(kOther), file == "paths" && kept ? QJsonValue(true) : QJsonValue("false"));
    }

    // A write that fails (here: the files may not grow beyond a few bytes) is reported, and
    // the settings file keeps its content.
    void aFailedWriteIsReportedAndTheFileStays() {
        pathsFile(steamvr::pathsJson({}, {kConfig}));
        const QByteArray settings = R"({"steamvr": {"motionSmoothing": true}})";
        machine_->write(kSettings, settings);
        QStringList messages;
        {
            // The limit applies only inside this block, so reading the files afterwards is not
            // limited. The rewritten JSON is longer than 16 bytes, so its write fails.
            FileSizeLimit limit(16);
            messages = run();
        }
        QCOMPARE(messages.size(), 1);
        // The path appears with doubled backslashes because the message quotes the string and
        // escapes each backslash. The folder and the file name are joined with "//".
        QVERIFY2(messages[0].startsWith("W initJsonConfig steam file write failed!--- \"C:\\\\Steam\\\\config//steamvr.vrsettings\""),
                 qPrintable(messages[0]));
        QCOMPARE(machine_->read(kSettings), settings);
        // After the failed write, no temporary file is left beside the settings file, counting
        // hidden entries.
        QCOMPARE(QDir(machine_->host(kConfig)).entryList(QDir::Files | QDir::Hidden), QStringList{"steamvr.vrsettings"});
    }
};

QTEST_GUILESS_MAIN(JsonConfigTest)
#include "json_config_test.moc"
