// One companion at a time: the real program started as a second instance hands its
// arguments to the first and ends; the first raises its window; a socket left behind by a
// crashed instance is taken over; the socket admits only its user. This test program is
// itself a first instance, so that what a second start delivers can be seen.
#include <QCryptographicHash>
#include <QImage>
#include <QLocalServer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <platform_qt/local_path.h>
#include <platform_qt/local_socket.h>
#include <platform_qt/machine.h>
#include <windows.h>

#include "kvxSingleApplication.h"
#include "test_machine.h"

namespace {

const char* const kProgram = "VemoVR Lumeno DP.exe";

// The program as installed in a machine's application folder (a hard link to the build's).
QString install(TestMachine& machine, const QString& folder, const QString& name = QString::fromLatin1(kProgram)) {
    const QString path = machine.mkdir(folder) + QLatin1Char('/') + name;
    if (::link(COMPANION_PATH, QFile::encodeName(path).constData()) != 0 && !QFile::copy(COMPANION_PATH, path)) return QString();
    return path;
}

QProcessEnvironment environmentOf(const TestMachine& machine) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VEMO_PLATFORM_ROOT", machine.root());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // A private run-time folder, so that Qt has nothing to say about it on standard error.
    environment.insert("XDG_RUNTIME_DIR", machine.root());
    return environment;
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

public:
    explicit SingleInstanceTest(kvxSingleApplication* app) : app_(app) {}

private:
    kvxSingleApplication* app_;

    struct Run {
        int exitCode = -1000;
        QByteArray standardError;
    };
    static Run runToEnd(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        Run run;
        if (!process.waitForStarted(30000) || !process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.standardError = process.readAllStandardError();
        return run;
    }

    // A first instance of the real program, running until it is ended; ready once it has
    // logged the result of its own handshake.
    struct Instance {
        QProcess process;
        bool start(TestMachine& machine, const QString& program) {
            // An earlier run's log says nothing about this one.
            const QString log = QFileInfo(program).path() + "/Logs/VemoVR Lumeno DP.log";
            QFile::remove(log);
            process.setProcessEnvironment(environmentOf(machine));
            process.start(program, QStringList());
            if (!process.waitForStarted(30000)) return false;
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < 30000 && process.state() == QProcess::Running) {
                QFile file(log);
                if (file.open(QIODevice::ReadOnly) && file.readAll().contains("isRunningnum")) return true;
                QTest::qWait(20);
            }
            return false;
        }
        // As a crash would: no chance to clean up.
        void kill() {
            if (process.state() == QProcess::NotRunning) return;
            ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
            process.waitForFinished(30000);
        }
        ~Instance() { kill(); }
    };

    std::unique_ptr<TestMachine> otherMachine() {
        auto machine = std::make_unique<TestMachine>();
        machine->write("C:\\App\\assistant.ini", "[General]\nloglevel=0\n");
        // The process count sees this machine's programs only, not those of tests beside.
        machine->writeOwn("machine.ini", "[processes]\nscope=machine\n");
        return machine;
    }

private slots:
    void aSecondStartHandsOverItsArgumentsAndEnds_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("received");
        QTest::newRow("none") << QStringList() << QString();
        QTest::newRow("a b") << QStringList{"a", "b"} << " a b";
        QTest::newRow("one with a blank") << QStringList{"x y"} << " x y";
    }
    void aSecondStartHandsOverItsArgumentsAndEnds() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, received);
        // This process is the first instance: its machine's C:\App\VemoVR Lumeno DP.exe.
        const QString program = QFileInfo(platform_qt::localPath("C:\\App")).filePath() + "/" + kProgram;
        QWidget window;
        window.showMinimized();
        app_->setMainWindow(&window);
        QSignalSpy handedOver(app_, SIGNAL(sglProcApplicationPara(QString)));

        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        second.setProcessEnvironment(environment);
        second.start(program, arguments);
        QVERIFY(second.waitForStarted(30000));
        // The first instance answers from its event loop.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardError(), QByteArray("VemoVR Lumeno DP.exe already running.\n"));
        QTRY_COMPARE_WITH_TIMEOUT(handedOver.size(), 1, 10000);
        QCOMPARE(handedOver.at(0).at(0).toString(), received);
        // Its window comes back from the task bar.
        QVERIFY(!(window.windowState() & Qt::WindowMinimized));
        app_->setMainWindow(nullptr);
    }

    void ownArgumentsGoOutOnceTheWindowIsSet() {
        // This instance was started with the arguments a and b (main below).
        QSignalSpy own(app_, SIGNAL(sglProcApplicationPara(QString)));
        app_->setMainWindow(nullptr);
        app_->emitApplicationPara();
        QCOMPARE(own.size(), 0);
        QWidget window;
        app_->setMainWindow(&window);
        app_->emitApplicationPara();
        app_->setMainWindow(nullptr);
        QCOMPARE(own.size(), 1);
        QCOMPARE(own.at(0).at(0).toString(), QStringLiteral(" a b"));
    }

    void theSocketAdmitsOnlyItsUser() {
        const QFileInfo socket(platform_qt::localSocketName(kProgram));
        QVERIFY2(socket.exists(), qPrintable(socket.filePath()));
        QCOMPARE(socket.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                         QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
        QVERIFY(socket.permissions() & QFile::WriteOwner);
    }

    void theRealProgramTwice() {
        auto machine = otherMachine();
        const QString program = install(*machine, "C:\\App");
        QVERIFY(!program.isEmpty());
        Instance first;
        QVERIFY(first.start(*machine, program));
        const Run second = runToEnd(program, {}, environmentOf(*machine));
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.standardError, QByteArray("VemoVR Lumeno DP.exe already running.\n"));
        QCOMPARE(first.process.state(), QProcess::Running);
        // The first one's log is its own: the second start left it alone.
        QVERIFY(machine->read("C:\\App\\Logs\\VemoVR Lumeno DP.log").contains("isRunningnum 1 _isRunning false"));
    }

    void aSocketLeftByACrashedInstanceIsTakenOver() {
        auto machine = otherMachine();
        const QString program = install(*machine, "C:\\App");
        {
            Instance crashed;
            QVERIFY(crashed.start(*machine, program));
            crashed.kill();
        }
        QVERIFY(QFileInfo::exists(machine->root() + "/pipes/" + kProgram));
        Instance next;
        QVERIFY(next.start(*machine, program));
        const Run later = runToEnd(program, {}, environmentOf(*machine));
        QCOMPARE(later.exitCode, 0);
        QCOMPARE(later.standardError, QByteArray("VemoVR Lumeno DP.exe already running.\n"));
        QCOMPARE(next.process.state(), QProcess::Running);
    }

    void theProgramShowsItsWindowAndEndsWhenItIsClosed() {
        auto machine = otherMachine();
        machine->write("C:\\App\\assistant.ini", "[General]\nlanguage=EN\n");
        machine->writeOwn("machine.ini", "[processes]\nscope=machine\n[screen]\nrecord=1\n");
        const QString program = install(*machine, "C:\\App");
        QProcess process;
        process.setProcessEnvironment(environmentOf(*machine));
        process.start(program, QStringList());
        QVERIFY(process.waitForStarted(30000));
        const QString screen = machine->root() + "/screen/" + QString::number(process.processId());
        auto shown = [&] {
            QFile file(screen + ".txt");
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QImage missing(":/DpWindow/resources/disconnectimage.png");
        missing = missing.convertToFormat(QImage::Format_ARGB32);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (int y = 0; y < missing.height(); ++y) hash.addData(reinterpret_cast<const char*>(missing.constScanLine(y)), missing.width() * 4);
        const QString missingImage = " image=" + QString::fromLatin1(hash.result().toHex()) + " ";
        QTRY_VERIFY_WITH_TIMEOUT(shown().contains("\"Vemo Game Lumeno-DP\" "), 30000);
        const QString text = shown();
        QVERIFY2(text.contains("QLabel usbStatusIconLabel text=\"\"" + missingImage), qPrintable(text));
        QVERIFY2(text.contains("QLabel dpStatusIconLabel text=\"\"" + missingImage), qPrintable(text));
        QVERIFY2(text.contains("TitleLabelSmall versionLabel text=\"Version:1.2.2\" enabled"), qPrintable(text));
        // No update server is reachable from this machine.
        QVERIFY2(text.contains("LinkButton updateButton text=\"Network error.\" enabled"), qPrintable(text));
        QVERIFY2(!text.contains("directModeBtn"), qPrintable(text));
        QVERIFY2(text.contains(" 366x390\n"), qPrintable(text));
        // Closed as a user closes it: the program ends.
        QFile close(screen + ".close");
        QVERIFY(close.open(QIODevice::WriteOnly));
        close.close();
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    void ofTenStartsAtOnceExactlyOneStays() {
        // Started together, each start of the real program races the others for the
        // claim: exactly one shows its window, and every other one hands its arguments to
        // that one over the socket (the line it prints says it reached it) and ends.
        for (int round = 0; round < 3; ++round) {
            auto machine = otherMachine();
            // No update server is reachable here, and none elsewhere is asked.
            machine->write("C:\\App\\assistant.ini", "[General]\nloglevel=0\nserverIp=http://127.0.0.1:9\n");
            machine->writeOwn("machine.ini", "[processes]\nscope=machine\n[screen]\nrecord=1\n");
            const QString program = install(*machine, "C:\\App");
            QVERIFY(!program.isEmpty());
            std::vector<std::unique_ptr<QProcess>> starts;
            for (int i = 0; i < 10; ++i) {
                starts.push_back(std::make_unique<QProcess>());
                starts.back()->setProcessEnvironment(environmentOf(*machine));
                starts.back()->start(program, {QStringLiteral("start%1").arg(i)});
            }
            for (auto& start : starts) QVERIFY(start->waitForStarted(30000));
            const auto ended = [&] {
                int count = 0;
                for (auto& start : starts) count += start->state() == QProcess::NotRunning;
                return count;
            };
            QTRY_COMPARE_WITH_TIMEOUT(ended(), 9, 60000);
            QProcess* first = nullptr;
            for (auto& start : starts) {
                if (start->state() != QProcess::NotRunning) {
                    first = start.get();
                    continue;
                }
                QCOMPARE(start->exitStatus(), QProcess::NormalExit);
                QCOMPARE(start->exitCode(), 0);
                QCOMPARE(start->readAllStandardError(), QByteArray("VemoVR Lumeno DP.exe already running.\n"));
            }
            QVERIFY(first);
            // The one left is the first instance: it ends when its window is closed.
            const QString screen = machine->root() + "/screen/" + QString::number(first->processId());
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(screen + ".txt"), 30000);
            QFile close(screen + ".close");
            QVERIFY(close.open(QIODevice::WriteOnly));
            close.close();
            if (!first->waitForFinished(30000)) {
                first->kill();
                first->waitForFinished(30000);
                QFAIL("the first instance did not end when its window was closed");
            }
            QCOMPARE(first->exitCode(), 0);
        }
    }

    // The session's mutex of the program held with no instance behind it (this test holds it,
    // on the program's machine): the start takes it for a first instance still setting up,
    // tries to reach it for 10 s, then says that it does not answer and ends without a window.
    // A start that claimed nothing would open its window here.
    void aHeldMutexWithoutAnInstanceOpensNoWindow() {
        auto machine = otherMachine();
        machine->writeOwn("machine.ini", "[processes]\nscope=machine\n[screen]\nrecord=1\n");
        const QString program = install(*machine, "C:\\App");
        QVERIFY(!program.isEmpty());
        // Named on the program's machine, which this process is not on otherwise.
        const QByteArray ownMachine = qgetenv("VEMO_PLATFORM_ROOT");
        qputenv("VEMO_PLATFORM_ROOT", QFile::encodeName(machine->root()));
        HANDLE mutex = CreateMutexW(nullptr, TRUE, (QStringLiteral("Local\\") + kProgram).toStdWString().c_str());
        const DWORD created = GetLastError();
        qputenv("VEMO_PLATFORM_ROOT", ownMachine);
        QVERIFY(mutex);
        const auto closeMutex = qScopeGuard([mutex] {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        });
        QCOMPARE(created, DWORD(ERROR_SUCCESS));

        QProcess start;
        start.setProcessEnvironment(environmentOf(*machine));
        start.start(program, QStringList());
        QVERIFY(start.waitForStarted(30000));
        const QString screen = machine->root() + "/screen/" + QString::number(start.processId()) + ".txt";
        // Watched until it ends: a window it shows is written down while it runs.
        bool windowSeen = false;
        QElapsedTimer waited;
        waited.start();
        while (!windowSeen && start.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
            windowSeen = QFileInfo::exists(screen);
            start.waitForFinished(20);
        }
        windowSeen = windowSeen || QFileInfo::exists(screen);
        const bool ended = start.state() == QProcess::NotRunning;
        if (!ended) {
            start.kill();
            start.waitForFinished(30000);
        }
        QVERIFY2(!windowSeen, "the start opened its window");
        QVERIFY2(ended, "the start did not end");
        QCOMPARE(start.exitStatus(), QProcess::NormalExit);
        QCOMPARE(start.exitCode(), 0);
        QCOMPARE(start.readAllStandardError(), QByteArray("VemoVR Lumeno DP.exe already running, but it does not answer.\n"));
        // It did not become a first instance either: no socket of its own.
        QVERIFY(!QFileInfo::exists(machine->root() + "/pipes/" + kProgram));
    }

    void anAnsweredHandshakeEndsTheStartWhateverTheProcessCount() {
        // A file name with a further dot: the process count looks for "VemoVR Lumeno DP.exe"
        // and finds no such process, while the socket of "VemoVR Lumeno DP.2.exe" answers.
        auto machine = otherMachine();
        const QString program = install(*machine, "C:\\App", "VemoVR Lumeno DP.2.exe");
        QVERIFY(!program.isEmpty());
        Instance first;
        QVERIFY(first.start(*machine, program));
        QVERIFY(machine->read("C:\\App\\Logs\\VemoVR Lumeno DP.log").contains("isRunningnum 0 _isRunning false"));
        const Run second = runToEnd(program, {"a"}, environmentOf(*machine));
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.standardError, QByteArray("VemoVR Lumeno DP.2.exe already running.\n"));
    }
};

int main(int argc, char** argv) {
    // The machine and the program's place are settled before the application object is
    // made, since its handshake runs while it is made.
    QTemporaryDir machine(QDir::tempPath() + QStringLiteral("/vemo-qt-XXXXXX"));
    qputenv("VEMO_PLATFORM_ROOT", QFile::encodeName(machine.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(machine.path()));
    QDir().mkpath(machine.path() + "/drives/c/App");
    const QString program = machine.path() + "/drives/c/App/" + kProgram;
    if (::link(COMPANION_PATH, QFile::encodeName(program).constData()) != 0) QFile::copy(COMPANION_PATH, program);
    platform_qt::setApplicationFile(program);
    // Started as a first start with the two arguments a and b would be; Qt Test reads the
    // command line of its own.
    static char first[] = "a", second[] = "b";
    static char* appArgv[] = {argv[0], first, second, nullptr};
    static int appArgc = 3;
    kvxSingleApplication app(appArgc, appArgv);
    if (app.isRunning()) return 1;
    SingleInstanceTest test(&app);
    return QTest::qExec(&test, argc, argv);
}

#include "single_instance_test.moc"
