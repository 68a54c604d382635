// Reading SteamVR's JSON files: documents parsed from their own bytes, top-level values as
// text, folder lists from their arrays, the first config folder's chaperone file.
#include <QTextCodec>
#include <QtTest>

#include "kvxJsonTool.h"
#include "message_capture.h"
#include "test_machine.h"

// Runs kvxJsonTool's static readers against a file that each test writes on its own simulated
// machine.
class JsonToolTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestMachine> machine_;
    // Every test writes its JSON here and passes this same Windows-style path to kvxJsonTool.
    const QString file_ = "C:\\S\\openvrpaths.vrpath";

private slots:
    // Each test function gets a new TestMachine, so files written by one test never reach the
    // next. cleanup destroys it.
    void init() {
        machine_.reset(new TestMachine);
        machine_->use();
    }
    void cleanup() { machine_.reset(); }

    void valuesAsText_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("strings");
        // One document with a member for each kind of JSON value. The JSON escape "C:\\a" decodes
        // to C:\a.
        const QByteArray paths = R"({"runtime": ["C:\\a", "D:\\b"], "n": 5, "s": "C:\\x", "mixed": ["C:\\a", 7, "D:\\b"],
                                     "o": {"a": 1}, "t": true, "comma": ["C:\\Games,Tools\\SteamVR"]})";
        // For an array, getJsonValue joins the decoded strings with commas, so C:\a and D:\b give
        // "C:\a,D:\b".
        QTest::newRow("array") << paths << "runtime" << "C:\\a,D:\\b" << QStringList{"C:\\a", "D:\\b"};
        // A number, an object, a boolean or a missing key gives empty text and an empty list, with
        // no warning expected.
        QTest::newRow("number") << paths << "n" << "" << QStringList{};
        QTest::newRow("string") << paths << "s" << "C:\\x" << QStringList{"C:\\x"};
        // A non-string element still takes its place, as an empty entry, so the text shows two
        // commas in a row.
        QTest::newRow("element no string") << paths << "mixed" << "C:\\a,,D:\\b" << QStringList{"C:\\a", "", "D:\\b"};
        QTest::newRow("object") << paths << "o" << "" << QStringList{};
        QTest::newRow("boolean") << paths << "t" << "" << QStringList{};
        QTest::newRow("missing key") << paths << "config" << "" << QStringList{};
        // The joined text here cannot be told from two folders, "C:\Games" and "Tools\SteamVR".
        // Only getJsonStrings keeps this folder as one entry.
        QTest::newRow("comma in a folder") << paths << "comma" << "C:\\Games,Tools\\SteamVR"
                                           << QStringList{"C:\\Games,Tools\\SteamVR"};
        // Values are read from a top-level object only, so an array root yields nothing.
        QTest::newRow("root is an array") << QByteArray(R"(["C:\\a"])") << "runtime" << "" << QStringList{};
    }
    void valuesAsText() {
        QFETCH(QByteArray, json);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QStringList, strings);
        machine_->write(file_, json);
        QCOMPARE(kvxJsonTool::getJsonValue(file_, key), value);
        QCOMPARE(kvxJsonTool::getJsonStrings(file_, key), strings);
    }

    void unreadableFilesWarn_data() {
        QTest::addColumn<QByteArray>("content");  // null: no file
        QTest::addColumn<QString>("warning");
        QTest::newRow("missing") << QByteArray() << R"(^Unable to open file "C:\\\\S\\\\openvrpaths.vrpath" ".+"$)";
        // A document cut off inside an array fails to parse.
        QTest::newRow("not json") << QByteArray("{\"runtime\": [")
                                  << R"(^"C:\\\\S\\\\openvrpaths.vrpath" Unable to open json document ".+"$)";
    }
    void unreadableFilesWarn() {
        QFETCH(QByteArray, content);
        QFETCH(QString, warning);
        if (!content.isNull()) machine_->write(file_, content);
        MessageCapture capture;
        // Both calls fail and each warns once, so exactly two messages are expected.
        QVERIFY(kvxJsonTool::readJsonFile(file_).isNull());
        QCOMPARE(kvxJsonTool::getJsonValue(file_, "runtime"), QString());
        const QStringList messages = capture.messages();
        QCOMPARE(messages.size(), 2);
        for (const QString& message : messages) {
            // mid(1) drops the pattern's leading "^", so "^W " can anchor the message's type
            // prefix in front of it.
            QVERIFY2(QRegularExpression("^W " + warning.mid(1)).match(message).hasMatch(), qPrintable(message));
        }
    }

    // The file's own bytes are parsed, whatever the local 8-bit code page is.
    void foldersOutsideAsciiKeepTheirNames() {
        // The bytes on disk are UTF-8.
        machine_->write(file_, QString(R"({"config": ["C:\\Users\\Zoë\\Steam\\配置"], "runtime": ["D:\\Šteam"]})").toUtf8());
        QTextCodec* const local = QTextCodec::codecForLocale();
        // Latin-1 would decode those bytes into other characters. It stays in place only while the
        // two reads run.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        const QString chaperone = kvxJsonTool::getChaperonePath(file_);
        const QStringList runtime = kvxJsonTool::getJsonStrings(file_, "runtime");
        // Restored before the QCOMPAREs, because a failing QCOMPARE returns at once and would
        // leave Latin-1 in place for the following tests.
        QTextCodec::setCodecForLocale(local);
        QCOMPARE(chaperone, QString("C:\\Users\\Zoë\\Steam\\配置\\chaperone_info.vrchap"));
        QCOMPARE(runtime, QStringList{"D:\\Šteam"});
    }

    void theChaperoneFileOfTheFirstConfigFolder_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("chaperone");
        // Only the first config folder is used, and "\chaperone_info.vrchap" is appended to it.
        QTest::newRow("two folders") << QByteArray(R"({"config": ["C:\\S\\config", "D:\\x"]})")
                                     << "C:\\S\\config\\chaperone_info.vrchap";
        QTest::newRow("comma in the first") << QByteArray(R"({"config": ["C:\\a,b\\config", "D:\\x"]})")
                                            << "C:\\a,b\\config\\chaperone_info.vrchap";
        // An empty list, an empty first folder and a missing "config" key all give an empty path.
        QTest::newRow("empty list") << QByteArray(R"({"config": []})") << "";
        QTest::newRow("empty first folder") << QByteArray(R"({"config": ["", "D:\\x"]})") << "";
        QTest::newRow("no list") << QByteArray(R"({"runtime": ["C:\\S"]})") << "";
        // A lone string counts as a list of one folder.
        QTest::newRow("one string") << QByteArray(R"({"config": "C:\\S\\config"})") << "C:\\S\\config\\chaperone_info.vrchap";
    }
    void theChaperoneFileOfTheFirstConfigFolder() {
        QFETCH(QByteArray, json);
        QFETCH(QString, chaperone);
        machine_->write(file_, json);
        QCOMPARE(kvxJsonTool::getChaperonePath(file_), chaperone);
    }
};

// Runs without a GUI application. The moc include is needed because the Q_OBJECT class is declared
// in this .cpp.
QTEST_GUILESS_MAIN(JsonToolTest)
#include "json_tool_test.moc"
