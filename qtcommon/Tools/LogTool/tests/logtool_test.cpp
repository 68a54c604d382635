// The log tool in real companion-like processes started from a simulated machine's
// application folder: the log file, its lines, filters and prefix, the message handler's
// mapping and drop list, FATAL, and two starts of the program sharing one log.
#include <QProcess>
#include <QRegularExpression>
#include <QTime>
#include <QtTest>

#include <unistd.h>

#include "test_machine.h"

namespace {

// The log file's path on the simulated machine. Every test reads it through machine_, as lines, as
// raw bytes or as a host path.
const char* const kLog = "C:\\App\\Logs\\VemoVR Lumeno DP.log";
// Capture 1 is the five-character level tag, padded with a space for INFO and WARN. Captures 2 to
// 4 are hours, minutes and seconds. "(null):0" is the location the tests expect on lines that come
// from the probe's Qt message macros.
const char* const kPrefix = R"(\[(TRACE|INFO |WARN |ERROR|FATAL)\]\[(\d\d):(\d\d):(\d\d)\]\[\(null\):0\] )";

// "[WARN ][hh:mm:ss][(null):0] text" as "WARN text", and the time checked on the way.
QStringList withoutTimes(const QStringList& lines) {
    QStringList out;
    // Anchored with ^, so the frame must start the line. A line without it, such as the second
    // half of a message that held a line feed, becomes "unframed: ..." and makes the comparison
    // fail, rather than being dropped.
    const QRegularExpression prefix(QString("^") + kPrefix);
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = prefix.match(line);
        if (!match.hasMatch()) {
            out << "unframed: " + line;
            continue;
        }
        // trimmed() removes the level tag's padding, and mid() keeps everything after the prefix's
        // trailing space. For example, "[WARN ][12:00:01][(null):0] x" becomes "WARN x".
        out << match.captured(1).trimmed() + ' ' + line.mid(match.capturedLength());
    }
    return out;
}

}  // namespace

// Each test gets a fresh TestMachine from init and runs the probe under the installed program's
// name. It then inspects the log file and assistant.ini on that machine.
class LogToolTest : public QObject {
    Q_OBJECT

private:
    // Made anew in init and destroyed in cleanup, so no log or assistant.ini carries over from one
    // test to the next.
    std::unique_ptr<TestMachine> machine_;
    // Host path of the probe as installed, that is, the application folder plus the program's file
    // name.
    QString program_;

    // A null line writes no assistant.ini at all, which the "no assistant.ini" row relies on. Any
    // other line becomes the only entry under [General].
    void setLogLevel(const QByteArray& line) {
        if (!line.isNull()) machine_->write("C:\\App\\assistant.ini", "[General]\n" + line + "\n");
    }
    void start(QProcess& process, const QStringList& arguments) {
        // The probe's stderr goes to the test's output. Its stdout stays readable, which the
        // "wait" tests need for the "ready" line.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program_, arguments);
        QVERIFY2(process.waitForStarted(30000), qPrintable(process.errorString()));
    }
    // Returns the probe's exit code, or -1000 when it does not finish within 60 s. That value
    // differs from every exit code the tests expect. status is set only when the process finished.
    int run(const QStringList& arguments, QProcess::ExitStatus* status = nullptr) {
        QProcess process;
        start(process, arguments);
        if (!process.waitForFinished(60000)) return -1000;
        if (status) *status = process.exitStatus();
        return process.exitCode();
    }
    QStringList log() const { return machine_->readLines(kLog); }

private slots:
    void init() {
        machine_.reset(new TestMachine);
        machine_->use();
        // The program as installed: "VemoVR Lumeno DP.exe" in the application folder.
        program_ = machine_->mkdir("C:\\App") + "/VemoVR Lumeno DP.exe";
        // A hard link is tried first. If it fails, a copy takes its place. Either way the probe
        // runs under the application's file name, which is what the log's name follows.
        if (::link(PROBE_PATH, QFile::encodeName(program_).constData()) != 0) {
            QVERIFY(QFile::copy(PROBE_PATH, program_));
        }
    }
    void cleanup() { machine_.reset(); }

    // The rows show the mapping and the filter. qDebug is logged as INFO and qInfo as TRACE.
    // loglevel n drops tags ranked below n in the order TRACE, INFO, WARN, ERROR. 4, 255, a
    // missing file and a missing key write nothing. Negative, letters and empty keep everything.
    void levelsFilterTheLines_data() {
        QTest::addColumn<QByteArray>("levelLine");
        QTest::addColumn<QStringList>("expected");
        // The order here matches the order of the arguments in the run below, since each argument
        // is logged in turn.
        const QStringList all{"INFO a debug line", "TRACE an info line", "WARN a warning", "ERROR a critical line"};
        QTest::newRow("no assistant.ini") << QByteArray() << QStringList{};
        QTest::newRow("no loglevel key") << QByteArray("language=EN") << QStringList{};
        QTest::newRow("255") << QByteArray("loglevel=255") << QStringList{};
        QTest::newRow("0") << QByteArray("loglevel=0") << all;
        QTest::newRow("1") << QByteArray("loglevel=1") << QStringList{"INFO a debug line", "WARN a warning", "ERROR a critical line"};
        QTest::newRow("2") << QByteArray("loglevel=2") << QStringList{"WARN a warning", "ERROR a critical line"};
        QTest::newRow("4") << QByteArray("loglevel=4") << QStringList{};
        QTest::newRow("negative") << QByteArray("loglevel=-1") << all;
        QTest::newRow("letters") << QByteArray("loglevel=abc") << all;
        QTest::newRow("empty") << QByteArray("loglevel=") << all;
    }
    void levelsFilterTheLines() {
        QFETCH(QByteArray, levelLine);
        QFETCH(QStringList, expected);
        setLogLevel(levelLine);
        // Exit code 0 also shows that none of these messages ended the program.
        QCOMPARE(run({"debug:a debug line", "info:an info line", "warning:a warning", "critical:a critical line"}), 0);
        // The file is there whatever the level: the application's name, in Logs.
        QVERIFY(QFileInfo(machine_->host(kLog)).isFile());
        QCOMPARE(withoutTimes(log()), expected);
    }

    void aWarningCarriesTheTimeItWasLoggedAt() {
        setLogLevel("loglevel=0");
        const QTime before = QTime::currentTime();
        QCOMPARE(run({"warning:the text"}), 0);
        const QTime after = QTime::currentTime();
        const QStringList lines = log();
        QCOMPARE(lines.size(), 1);
        const QRegularExpressionMatch match =
            QRegularExpression(R"(^\[WARN \]\[(\d\d):(\d\d):(\d\d)\]\[\(null\):0\] the text$)").match(lines[0]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[0]));
        const QTime logged(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        // Cut to whole seconds, because the logged time has none. With before at 10:00:05.700,
        // from is 10:00:05, so a line stamped 10:00:05 still passes.
        const QTime from(before.hour(), before.minute(), before.second());
        // When midnight passed during the run, after is earlier than before and no range can be
        // checked, so the check is skipped.
        if (after >= before) QVERIFY(logged >= from && logged <= after);  // no midnight between
    }

    // The last two rows show that the drop list's match is case-sensitive and that part of an
    // entry is not enough to drop a message.
    void knownQtWarningsAreDropped_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("logged");
        QTest::newRow("style sheet") << "Unknown property min-weidth" << false;
        QTest::newRow("POST") << "QNetworkAccessManager: content-type missing in HTTP POST, defaulting to x" << false;
        QTest::newRow("pixmap") << "QPainter::drawPixmap: the source rect is not contained by the pixmap's rectangle" << false;
        QTest::newRow("sRGB profile") << "libpng warning: iCCP: known incorrect sRGB profile" << false;
        QTest::newRow("cHRM") << "libpng warning: iCCP: cHRM chunk does not match sRGB" << false;
        QTest::newRow("background-size") << "Could not parse stylesheet: Unknown property background-size" << false;
        QTest::newRow("other letter case") << "Unknown Property min-weidth" << true;
        QTest::newRow("part of an entry") << "content-type missing" << true;
    }
    void knownQtWarningsAreDropped() {
        QFETCH(QString, message);
        QFETCH(bool, logged);
        setLogLevel("loglevel=0");
        // Each message goes through three levels, and the filter must drop it at all of them.
        // "after" shows the log still works after a dropped message.
        QCOMPARE(run({"warning:" + message, "critical:" + message, "debug:" + message, "warning:after"}), 0);
        QStringList expected;
        if (logged) expected << "WARN " + message << "ERROR " + message << "INFO " + message;
        expected << "WARN after";
        QCOMPARE(withoutTimes(log()), expected);
    }

    void aFatalLineEndsTheProgram_data() {
        QTest::addColumn<QByteArray>("levelLine");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("exitCodeOne");
        // At loglevel 2 the FATAL line is written and the program exits with code 1. "never" is
        // not reached.
        QTest::newRow("written") << QByteArray("loglevel=2") << QStringList{"WARN before", "FATAL the end"} << true;
        // At 255 nothing is written, and Qt's own handling of the fatal message ends the process.
        QTest::newRow("filtered: Qt ends it") << QByteArray("loglevel=255") << QStringList{} << false;
    }
    void aFatalLineEndsTheProgram() {
        QFETCH(QByteArray, levelLine);
        QFETCH(QStringList, expected);
        QFETCH(bool, exitCodeOne);
        setLogLevel(levelLine);
        QProcess::ExitStatus status = QProcess::NormalExit;
        const int code = run({"warning:before", "fatal:the end", "warning:never"}, &status);
        if (exitCodeOne) {
            QCOMPARE(status, QProcess::NormalExit);
            QCOMPARE(code, 1);
        } else {
            QCOMPARE(status, QProcess::CrashExit);  // Qt aborts after a fatal message
        }
        QCOMPARE(withoutTimes(log()), expected);
    }

    void aNewRunStartsAnEmptyLog() {
        machine_->write(kLog, "[INFO ][01:02:03][(null):0] the run before\n");
        setLogLevel("loglevel=2");
        // The debug message maps to INFO, which loglevel 2 filters out. The earlier run's line
        // must be gone even though nothing new is written.
        QCOMPARE(run({"debug:filtered"}), 0);
        QCOMPARE(log(), QStringList{});
    }

    void aSecondStartLeavesTheRunningInstancesLogAlone() {
        setLogLevel("loglevel=0");
        QProcess first;
        start(first, {"warning:first instance", "wait", "warning:first instance goes on"});
        // Reading "ready" shows the first instance has already written its line and now blocks on
        // stdin. Only then does the second start.
        QVERIFY(first.waitForReadyRead(30000));
        QCOMPARE(first.readLine().trimmed(), QByteArray("ready"));

        // The second start runs to exit code 0 but neither writes to the first instance's log nor
        // empties it.
        QCOMPARE(run({"warning:second instance"}), 0);
        QCOMPARE(withoutTimes(log()), QStringList{"WARN first instance"});

        // The line feed ends the probe's getline, so the first instance logs its last line and
        // ends.
        first.write("\n");
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(withoutTimes(log()), (QStringList{"WARN first instance", "WARN first instance goes on"}));
        // Once the first has ended, the next start has the log to itself again.
        QCOMPARE(run({"warning:third start"}), 0);
        QCOMPARE(withoutTimes(log()), QStringList{"WARN third start"});
    }

    // A run that was killed leaves its claim on the log behind; the next start takes it over.
    void aStartAfterAKilledRunHasTheLog() {
        setLogLevel("loglevel=0");
        QProcess killed;
        start(killed, {"warning:killed run", "wait"});
        QVERIFY(killed.waitForReadyRead(30000));
        killed.kill();
        QVERIFY(killed.waitForFinished(30000));
        // The kill gives the probe no chance to end normally, so the lock file beside the log is
        // left behind.
        QVERIFY(QFileInfo::exists(machine_->host(kLog) + ".lock"));
        QCOMPARE(run({"warning:next start"}), 0);
        // The next start empties the log, so the killed run's line is gone.
        QCOMPARE(withoutTimes(log()), QStringList{"WARN next start"});
        QVERIFY(!QFileInfo::exists(machine_->host(kLog) + ".lock"));  // released at its end
    }

    void threadsWriteWholeLines() {
        setLogLevel("loglevel=0");
        QCOMPARE(run({"threads:4:500"}), 0);
        const QStringList lines = withoutTimes(log());
        // 4 threads times 500 lines each gives 2000 lines.
        QCOMPARE(lines.size(), 2000);
        QSet<QString> seen;
        for (const QString& line : lines) {
            // Every line must match as a whole. A line that other threads' text broke into would
            // fail here.
            QVERIFY2(QRegularExpression(R"(^WARN thread [0-3] line \d+$)").match(line).hasMatch(), qPrintable(line));
            seen.insert(line);
        }
        // 2000 distinct lines means no line was lost or written twice.
        QCOMPARE(seen.size(), 2000);
    }

    void threadsMayStillLogWhileTheProgramEnds() {
        setLogLevel("loglevel=0");
        // Repeated five times, because where the threads are when the process ends differs from
        // run to run.
        for (int run_ = 0; run_ < 5; ++run_) {
            QProcess::ExitStatus status = QProcess::CrashExit;
            // std::exit(0) in the probe must give a normal exit with code 0, even though threads
            // are still logging.
            QCOMPARE(run({"exit-while-logging"}, &status), 0);
            QCOMPARE(status, QProcess::NormalExit);
            // Whole lines only, and every thread was logging when the process ended.
            QSet<QString> threads;
            const QRegularExpression endless(R"(^WARN endless ([0-3]) line \d+$)");
            for (const QString& line : withoutTimes(log())) {
                const QRegularExpressionMatch match = endless.match(line);
                QVERIFY2(match.hasMatch(), qPrintable(line));
                threads.insert(match.captured(1));
            }
            // The probe exits only after each thread has returned from its first warning, so all
            // four threads must appear in the log.
            QCOMPARE(threads.size(), 4);
        }
    }

    // Once the program ends the log is closed: a message Qt or a destructor gives after that
    // is dropped, and nothing waits for it.
    void aMessageAfterTheEndIsDropped() {
        setLogLevel("loglevel=0");
        // The "ended" warning comes from a destructor that runs after main returns. A finished run
        // with code 0 shows nothing waited on it.
        QCOMPARE(run({"warning:running", "warning-at-exit:ended"}), 0);
        QCOMPARE(withoutTimes(log()), QStringList{"WARN running"});
    }

    void linesAsTheToolFramesThem_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("expected");  // a regular expression for the whole file
        // "src/", 90 letters and ".cpp" make a 98-character path. The expected line holds it in
        // full.
        const QString longName = QString("src/") + QString(90, 'x') + ".cpp";
        QTest::newRow("long source file") << "at:2:" + longName + ":long"
                                          << R"(^\[WARN \]\[\d\d:\d\d:\d\d\]\[)" + longName + R"(:7\] long\n$)";
        QTest::newRow("level outside the table") << "at:7:f.cpp:odd" << R"(^\[\?\?\?\?\?\] odd\n$)";
        // The line feed is written as it is. The text after it has no frame, and one line feed
        // ends the whole entry.
        QTest::newRow("line feed in the message") << "warning:one\ntwo"
                                                  << R"(^\[WARN \]\[\d\d:\d\d:\d\d\]\[\(null\):0\] one\ntwo\n$)";
        // LogWarning frames the line with the tool's own source file and line. Any path before the
        // file name is allowed.
        QTest::newRow("the tool's own location") << "tool-warning:SteamVR Not Exist!"
                                                 << R"(^\[WARN \]\[\d\d:\d\d:\d\d\]\[[^\]]*kvxLogTool\.cpp:\d+\] SteamVR Not Exist!\n$)";
    }
    void linesAsTheToolFramesThem() {
        QFETCH(QString, argument);
        QFETCH(QString, expected);
        setLogLevel("loglevel=0");
        QCOMPARE(run({argument}), 0);
        // Read as raw bytes rather than lines, so the trailing line feed and any embedded line
        // feed are part of the match.
        const QString text = QString::fromUtf8(machine_->read(kLog));
        QVERIFY2(QRegularExpression(expected).match(text).hasMatch(), qPrintable(text));
    }

    void withoutALogFolderTheProgramRunsOn() {
        setLogLevel("loglevel=0");
        // A plain file where the Logs folder should be means the folder cannot be made.
        machine_->write("C:\\App\\Logs", "a file where the folder would be");
        QCOMPARE(run({"warning:lost", "critical:lost too"}), 0);
        // The program still ends with code 0, and the file in the folder's place is left
        // unchanged.
        QCOMPARE(machine_->read("C:\\App\\Logs"), QByteArray("a file where the folder would be"));
    }
};

QTEST_GUILESS_MAIN(LogToolTest)
#include "logtool_test.moc"
