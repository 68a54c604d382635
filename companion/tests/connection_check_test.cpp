// The connection check on a simulated machine: the GPU object against NVIDIA's interface,
// the AMD runtime and neither, with and without the headset's panel plugged in; and the
// check thread reporting the headset's USB and DisplayPort links as they come and go.
#include <QSignalSpy>
#include <QtTest>

#include <windows.h>

#include "ConnectionCheckThread.h"
#include "kvxGpuDirectMode.h"
#include "sim_headset/displayport_headset.h"
#include "sim_headset/usb_headset.h"
#include "test_machine.h"

namespace {

// Drives kvx::GpuDirectMode and ConnectionCheckThread on a TestMachine that init builds fresh for
// each test and cleanup drops. A test sets up the simulated GPU by writing a [gpu] section to
// machine.ini and, if wanted, copying the AMD runtime into the system folder. The simulated
// drivers write each direct-mode call as a line in directmode.txt, and directModeCalls reads that
// file back so the calls can be compared exactly. A Messages object installs collectMessages so
// that warnings written while a GPU object is built can be compared. The thread tests plug and
// unplug the USB and DisplayPort headsets and watch the status signal.
QStringList g_messages;
// Puts the kind of each Qt message in front of its text, and critical and fatal both become
// "other". The lines live in g_messages because a Qt message handler is a plain function with
// nowhere to keep state.
void collectMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const char* kind = type == QtWarningMsg ? "warning" : type == QtInfoMsg ? "info" : type == QtDebugMsg ? "debug" : "other";
    g_messages << QString::fromLatin1(kind) + ": " + message;
}

// The warning expected each time a GPU object is built without a working AMD runtime. It is
// compared word for word, double space included.
const char* const kAmdWarning =
    "warning: [Runtime][GpuDirectMode]Try to init AMD display with failure.  If you don't have AMD GPU, please ignore "
    "it, Otherwise please confirm the driver is correct installed.";

// Collects the messages written while it lives.
class Messages {
public:
    // Clears lines left by an earlier collector, then installs collectMessages and keeps the
    // handler it replaces.
    Messages() {
        g_messages.clear();
        previous_ = qInstallMessageHandler(collectMessages);
    }
    // Puts back the earlier handler. Two nested Messages objects would share g_messages, and the
    // inner constructor would wipe the outer one's lines.
    ~Messages() { qInstallMessageHandler(previous_); }
    QStringList lines() const { return g_messages; }

private:
    QtMessageHandler previous_;
};

}  // namespace

class ConnectionCheckTest : public QObject {
    Q_OBJECT

private:
    // init rebuilds this before every test function and every data row, so files written for one
    // row never reach the next.
    std::unique_ptr<TestMachine> machine_;

    // Installs the AMD runtime into the machine's system folder (or another folder).
    void installAmdRuntime(const QString& windowsFolder = QStringLiteral("C:\\Windows\\system32")) {
        // QFile::copy does not overwrite an existing file, so installing twice on one machine
        // fails the test.
        const QString target = machine_->mkdir(windowsFolder) + "/amdlvr64.dll";
        QVERIFY(QFile::copy(AMD_RUNTIME_PATH, target));
    }
    QStringList directModeCalls() const {
        // Dropping empty entries means a trailing newline adds nothing and an empty log compares
        // equal to an empty list.
        QStringList lines = QString::fromUtf8(machine_->readOwn("directmode.txt")).split('\n');
        lines.removeAll(QString());
        return lines;
    }

private slots:
    // use() runs before any code under test, so GPU objects and threads made in the test see this
    // machine.
    void init() {
        machine_.reset(new TestMachine);
        machine_->use();
    }
    void cleanup() { machine_.reset(); }

    // Keys such as nvidia_query, amd_init or amd_enumerator set the result code the simulated
    // driver returns at that step. Across the rows, isDirectModeDisplay never adds a line to
    // directmode.txt; only the query and the enable or disable calls do.
    void directModeByGpu_data() {
        QTest::addColumn<QByteArray>("gpu");       // machine.ini [gpu]
        QTest::addColumn<bool>("amdRuntime");      // installed in the system folder
        QTest::addColumn<bool>("panel");           // the headset's panel plugged in
        QTest::addColumn<bool>("amdWarning");
        QTest::addColumn<bool>("display");         // isDirectModeDisplay(0xB259)
        QTest::addColumn<bool>("enabled");         // setDirectMode(0xB259, true)
        QTest::addColumn<QStringList>("calls");    // directmode.txt after the enable

        // NVIDIA queries the interface version before enabling. When the query fails (-3 in its
        // row), the log holds only the query and the enable returns false.
        const QString query = "nvidia query version=0x400E8 result=0";
        const QString nvidiaEnable = "nvidia enable vendor=0xB259 flags=0 result=0";
        const QString amdEnable = "amd enable vendor=0xB259 product=0 mask=65535 result=0";
        QTest::newRow("neither") << QByteArray() << false << true << true << false << false << QStringList{};
        QTest::newRow("NVIDIA, panel in") << QByteArray("nvidia=1\n") << false << true << true << true << true
                                          << QStringList{query, nvidiaEnable};
        QTest::newRow("NVIDIA, panel out") << QByteArray("nvidia=1\n") << false << false << true << false << true
                                           << QStringList{query, nvidiaEnable};
        QTest::newRow("NVIDIA, enumeration fails") << QByteArray("nvidia=1\nnvidia_enumerate=-5\n") << false << true << true
                                                   << false << true << QStringList{query, nvidiaEnable};
        QTest::newRow("NVIDIA query fails, no AMD") << QByteArray("nvidia=1\nnvidia_query=-3\n") << false << true << true << true
                                                    << false << QStringList{"nvidia query version=0x400E8 result=-3"};
        // NVIDIA refuses the enable with -104. With the AMD runtime also loaded, the enable is
        // repeated through AMD and succeeds, giving three log lines. No warning is printed because
        // AMD started.
        QTest::newRow("NVIDIA refuses, AMD takes it") << QByteArray("nvidia=1\nnvidia_directmode=-104\n") << true << true << false
                                                      << true << true
                                                      << QStringList{query, "nvidia enable vendor=0xB259 flags=0 result=-104", amdEnable};
        QTest::newRow("AMD, panel in") << QByteArray() << true << true << false << true << true << QStringList{amdEnable};
        QTest::newRow("AMD, panel out") << QByteArray() << true << false << false << false << true << QStringList{amdEnable};
        QTest::newRow("AMD refuses") << QByteArray("amd_directmode=-7\n") << true << true << false << true << false
                                     << QStringList{"amd enable vendor=0xB259 product=0 mask=65535 result=-7"};
        // When AMD init, display init or the display manager fails, the warning is printed and no
        // enable is tried, so the log stays empty. A failing enumerator still lets the enable
        // through but makes the display check false.
        QTest::newRow("AMD runtime fails to start") << QByteArray("amd_init=-1\n") << true << true << true << false << false
                                                    << QStringList{};
        QTest::newRow("AMD display start fails") << QByteArray("amd_display_init=-2\n") << true << true << true << false << false
                                                 << QStringList{};
        QTest::newRow("AMD display manager fails") << QByteArray("amd_manager=-2\n") << true << true << true << false << false
                                                   << QStringList{};
        QTest::newRow("AMD enumerator fails") << QByteArray("amd_enumerator=-2\n") << true << true << false << false << true
                                              << QStringList{amdEnable};
    }
    void directModeByGpu() {
        QFETCH(QByteArray, gpu);
        QFETCH(bool, amdRuntime);
        QFETCH(bool, panel);
        QFETCH(bool, amdWarning);
        QFETCH(bool, display);
        QFETCH(bool, enabled);
        QFETCH(QStringList, calls);
        // The [gpu] header is always written, so the empty column in the "neither" row gives a
        // section with no keys.
        machine_->writeOwn("machine.ini", "[gpu]\n" + gpu);
        if (amdRuntime) installAmdRuntime();
        sim_headset::DisplayPortHeadset headset;
        // The panel is plugged before the GPU object exists, so it is already there when the
        // object starts.
        if (panel) QVERIFY(headset.Plug());

        // Started just before construction, so only the GPU object's messages are compared.
        Messages messages;
        kvx::GpuDirectMode gpuObject;
        QCOMPARE(messages.lines(), amdWarning ? QStringList{kAmdWarning} : QStringList{});
        QCOMPARE(gpuObject.isDirectModeDisplay(0xB259), display);
        QCOMPARE(gpuObject.setDirectMode(0xB259, true), enabled);
        QCOMPARE(directModeCalls(), calls);
        // Another maker's displays are not the headset's.
        QVERIFY(!gpuObject.isDirectModeDisplay(0x1234));
    }

    // Disabling goes through the vendor's disable call. The first object is scoped so it is
    // destroyed before the log is read and the machine is switched to AMD.
    void disablingUsesTheDisableCalls() {
        machine_->writeOwn("machine.ini", "[gpu]\nnvidia=1\n");
        {
            kvx::GpuDirectMode gpuObject;
            QVERIFY(gpuObject.setDirectMode(0xB259, false));
        }
        QCOMPARE(directModeCalls(), (QStringList{"nvidia query version=0x400E8 result=0", "nvidia disable vendor=0xB259 flags=0 result=0"}));
        // Removing the NVIDIA log lets the AMD half be compared on its own.
        QFile::remove(machine_->root() + "/directmode.txt");
        machine_->writeOwn("machine.ini", "[gpu]\n");
        installAmdRuntime();
        kvx::GpuDirectMode gpuObject;
        // 0x1B259 & 0xFFFF = 0xB259, the vendor the expected line shows, and the call still
        // succeeds.
        QVERIFY(gpuObject.setDirectMode(0x1B259, false));  // only the low 16 bits reach AMD
        QCOMPARE(directModeCalls(), QStringList{"amd disable vendor=0xB259 product=0 mask=65535 result=0"});
    }

    void theAmdRuntimeIsTakenFromTheSystemFolderOnly() {
        // The same library beside the program and in the current folder is never loaded.
        installAmdRuntime("C:\\App");
        const QString here = QDir::currentPath();
        // Makes the folder holding the runtime the working directory, so a search of the current
        // folder would find it. The warning still appearing shows the library was not loaded from
        // there.
        QVERIFY(QDir::setCurrent(machine_->host("C:\\App")));
        Messages messages;
        { kvx::GpuDirectMode gpuObject; }
        // Restored before comparing, because a failing QCOMPARE returns at once and would
        // otherwise leave later tests in the machine's folder.
        QDir::setCurrent(here);
        QCOMPARE(messages.lines(), QStringList{kAmdWarning});
    }

    // Counts the runtime's live objects through its test export: one display manager while the GPU
    // object lives, and none after it is destroyed.
    void everyAmdObjectIsReleased() {
        installAmdRuntime();
        sim_headset::DisplayPortHeadset headset;
        QVERIFY(headset.Plug());
        // Our own hold on the runtime keeps its counters readable after the GPU object unloads it.
        HMODULE runtime = LoadLibraryA("amdlvr64.dll");
        QVERIFY(runtime);
        auto live = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(runtime, "alvrsim_live_objects")));
        QVERIFY(live);
        {
            kvx::GpuDirectMode gpuObject;
            QCOMPARE(live(), 1);  // the display manager
            // The count stays at one after three display checks, so each check releases whatever
            // it creates.
            for (int i = 0; i < 3; ++i) QVERIFY(gpuObject.isDirectModeDisplay(0xB259));
            QCOMPARE(live(), 1);
        }
        QCOMPARE(live(), 0);
        FreeLibrary(runtime);
    }

    // Runs with NVIDIA present. After each plug change it waits for a report with the new (usb,
    // dp) pair.
    void theThreadReportsBothLinksAsTheyCome() {
        machine_->writeOwn("machine.ini", "[gpu]\nnvidia=1\n");
        sim_headset::UsbHeadset usb;
        sim_headset::DisplayPortHeadset panel;
        ConnectionCheckThread* thread = new ConnectionCheckThread;
        // Creating it asks for direct mode, on this thread.
        QCOMPARE(directModeCalls(), (QStringList{"nvidia query version=0x400E8 result=0", "nvidia enable vendor=0xB259 flags=0 result=0"}));
        QList<QPair<bool, bool>> reports;
        // The signal comes from the worker thread to a receiver living on this thread, so the
        // lambda runs queued here, and only while QTRY or qWait process events.
        connect(thread, &ConnectionCheckThread::SIGNAL_SendConnectionStatus, this,
                [&reports](bool usbLink, bool dpLink) { reports << qMakePair(usbLink, dpLink); });
        // Needs at least one new report, and the newest one must equal wanted. Reports still
        // showing the old state may come first and are waited past.
        auto waitFor = [&reports](QPair<bool, bool> wanted) {
            const int before = reports.size();
            // Within a pass or two of the change.
            QTRY_VERIFY_WITH_TIMEOUT(reports.size() > before && reports.last() == wanted, 10000);
        };
        thread->start(QThread::InheritPriority);
        waitFor(qMakePair(false, false));
        QVERIFY(usb.Plug());
        waitFor(qMakePair(true, false));
        QVERIFY(panel.Plug());
        waitFor(qMakePair(true, true));
        usb.Unplug();
        waitFor(qMakePair(false, true));
        panel.Unplug();
        waitFor(qMakePair(false, false));

        // A report goes out on every pass, changed or not: about two a second.
        const int before = reports.size();
        QTRY_VERIFY_WITH_TIMEOUT(reports.size() >= before + 2, 10000);

        // The isFinished check shows that stop returns only after the thread has ended.
        // processEvents then delivers reports queued before it, so the count taken next is final.
        thread->stop();
        QVERIFY(thread->isFinished());
        QCoreApplication::processEvents();
        const int afterStop = reports.size();
        // 1.2 s covers more than two passes at about two a second, so an unchanged count shows no
        // pass ran after stop.
        QTest::qWait(1200);
        QCOMPARE(reports.size(), afterStop);
        thread->stop();  // a second stop does nothing
        delete thread;
    }

    // Stopping a thread that never started must return quickly both times, within 2 s in total.
    void stopBeforeStartAndStopTwice() {
        ConnectionCheckThread thread;
        QElapsedTimer timer;
        timer.start();
        thread.stop();
        thread.stop();
        QVERIFY(timer.elapsed() < 2000);
        // Started after its stop, it has nothing to poll with and ends at once.
        QSignalSpy reports(&thread, &ConnectionCheckThread::SIGNAL_SendConnectionStatus);
        // wait returning true means run ended within five seconds, and the spy shows no status was
        // sent.
        thread.start();
        QVERIFY(thread.wait(5000));
        QCOMPARE(reports.size(), 0);
    }
};

QTEST_MAIN(ConnectionCheckTest)
#include "connection_check_test.moc"
