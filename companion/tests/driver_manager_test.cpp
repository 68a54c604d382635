// SteamVR discovery, driver registration with the machine's real vrpathreg.exe, parking the
// other driver folder, and the launch, on simulated machines. The program runs in a process
// namespace of its own where the machine allows it, so that SteamVR-named processes of
// other tests on this machine do not count as a running SteamVR.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>
#include <QtTest>

#include <signal.h>

#include "DriverManager.h"
#include "kvxLogTool.h"
#include "steamvr_machine.h"

namespace {

// The files below a host folder, as relative paths with their contents.
QStringList filesOf(const QString& folder) {
    // Runs DriverManager's static functions against a fresh TestMachine for each test. The
    // steamvr_machine helpers set the machine up: they install SteamVR, write the monitor's
    // registry command and the openvrpaths file, and read back vrpathreg.exe's recorded runs and
    // registrations. A second machine, made current once in initTestCase, holds the program the
    // log tool is tied to. logLines and logged read its log while each test's own machine is
    // current. Slots run in declaration order, so the first test sees a process that has not yet
    // parked anything.
    QStringList files;
    // Hidden files are included and subfolders are searched. Folders themselves are never listed,
    // so an empty folder adds nothing.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QFile file(it.filePath());
        file.open(QIODevice::ReadOnly);
        // Entries look like "bin/win64/driver_0vemo.dll=C:\S\SteamVR": the path relative to
        // folder, then "=" and the file's contents.
        files << QDir(folder).relativeFilePath(it.filePath()) + "=" + QString::fromUtf8(file.readAll());
    }
    // Sorted so that the order the file system returns files in does not matter.
    files.sort();
    return files;
}

// The runs at a first start with two foreign drivers listed: show, one removedriver per listed
// path as printed, and adddriver for the program's driver folder twice. checkDrivers adds it once
// and installDriver adds it again.
const QList<QStringList> kStartRuns = {{"show"}, {"removedriver", "C:\\a"}, {"removedriver", "D:\\b c"},
                                       {"adddriver", "C:/App/driver"}, {"adddriver", "C:/App/driver"}};

}  // namespace

class DriverManagerTest : public QObject {
    Q_OBJECT

private:
    // Holds the log folder for the whole run; it exists before any machine_ and outlives every
    // one.
    std::unique_ptr<TestMachine> logMachine_;
    std::unique_ptr<TestMachine> machine_;

    // Read through the log machine, which stays the same while machine_ is replaced for each test.
    QStringList logLines() const { return logMachine_->readLines("C:\\Log\\Logs\\driver_manager_tests.log"); }
    bool logged(const QString& text) const {
        for (const QString& line : logLines()) {
            // Matching the text after "] " ignores the level and other bracketed parts in front of
            // it.
            if (line.endsWith("] " + text)) return true;
        }
        return false;
    }
    void fresh() {
        // The old machine is destroyed before the new one is made, so two test machines never
        // exist at once.
        machine_.reset();
        machine_.reset(new TestMachine);
        machine_->use();
        // The program sits in C:\App, so its driver folder is C:/App/driver, the path in every
        // expected adddriver run.
        machine_->placeApplication("C:\\App");
    }

private slots:
    void initTestCase() {
        // The log tool lives in a machine of its own for the whole program.
        logMachine_.reset(new TestMachine);
        logMachine_->use();
        // The log file checked below takes the program name given to placeApplication.
        logMachine_->write("C:\\Log\\assistant.ini", "[General]\nloglevel=0\n");
        logMachine_->placeApplication("C:\\Log", "driver_manager_tests.exe");
        // The first GetInstance, made while the log machine is current, creates the log file
        // checked next.
        QVERIFY(kvxLogTool::GetInstance() != nullptr);
        QVERIFY(logMachine_->exists("C:\\Log\\Logs\\driver_manager_tests.log"));
    }
    void init() { fresh(); }
    void cleanup() { machine_.reset(); }
    void cleanupTestCase() { logMachine_.reset(); }

    // First: the process has not found the other driver yet.
    void restoringBeforeAnythingWasParkedDoesNothing() {
        // A 0vemo folder in the park place from an earlier run stays there, and nothing is put
        // into SteamVR's drivers folder.
        steamvr::install(*machine_);
        machine_->write("C:\\App\\driver\\0vemo\\x.txt", "parked by an earlier run");
        QVERIFY(DriverManager::parkOtherDriver(1));
        QVERIFY(!machine_->exists(QString(steamvr::kSteamVr) + "\\drivers\\0vemo"));
        QVERIFY(machine_->exists("C:\\App\\driver\\0vemo\\x.txt"));
    }

    // Only the monitor's registry command is used, and it must start with a quoted path.
    // vrpathreg.exe is found in the bin\win32 folder next to bin\win64 only when the monitor sits
    // in bin\win64; the 32-bit row finds no tool. SteamVR counts as installed when vrstartup.exe
    // sits beside the monitor. A monitor path in other letter case finds neither.
    void theToolAndSteamVrAreFoundThroughTheMonitorsCommand_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("vrPathReg");
        QTest::addColumn<bool>("installed");
        const QString win64 = "C:\\S\\steamapps\\common\\SteamVR\\bin\\win64\\";
        const QString win32 = "C:\\S\\steamapps\\common\\SteamVR\\bin\\win32\\";
        const QStringList both{win32 + "vrpathreg.exe", win64 + "vrstartup.exe"};
        QTest::newRow("quoted path with arguments") << "\"" + win64 + "vrmonitor.exe\" \"%1\"" << both
                                                    << win32 + "vrpathreg.exe" << true;
        QTest::newRow("tool missing") << "\"" + win64 + "vrmonitor.exe\" \"%1\"" << QStringList{win64 + "vrstartup.exe"}
                                      << "" << true;
        QTest::newRow("start-up program missing") << "\"" + win64 + "vrmonitor.exe\"" << QStringList{win32 + "vrpathreg.exe"}
                                                  << win32 + "vrpathreg.exe" << false;
        QTest::newRow("no quotation marks") << win64 + "vrmonitor.exe %1" << both << "" << false;
        QTest::newRow("32-bit monitor") << "\"" + win32 + "vrmonitor.exe\"" << QStringList{win32 + "vrpathreg.exe", win32 + "vrstartup.exe"}
                                        << "" << true;
        QTest::newRow("other letter case") << "\"C:\\S\\steamapps\\common\\SteamVR\\bin\\Win64\\VRMonitor.exe\"" << both << "" << false;
        QTest::newRow("no command") << "" << both << "" << false;
    }
    void theToolAndSteamVrAreFoundThroughTheMonitorsCommand() {
        QFETCH(QString, command);
        QFETCH(QStringList, files);
        QFETCH(QString, vrPathReg);
        QFETCH(bool, installed);
        // With an empty command no registry key is written at all.
        if (!command.isEmpty()) machine_->writeOwn("registry.ini", steamvr::monitorKey(command));
        for (const QString& file : files) machine_->write(file, QByteArray());
        QCOMPARE(DriverManager::findVrPathReg(), vrPathReg);
        // Counting lines before the call checks only the lines it adds: none when SteamVR is
        // installed, exactly one warning otherwise.
        const int warningsBefore = logLines().count();
        QCOMPARE(DriverManager::isSteamVRInstalled(), installed);
        const QStringList added = logLines().mid(warningsBefore);
        QCOMPARE(added.size(), installed ? 0 : 1);
        if (!installed) QVERIFY2(added[0].startsWith("[WARN ]") && added[0].endsWith("] SteamVR Not Exist!"), qPrintable(added[0]));
    }

    // The user name is the last folder of the home folder when one is set, else the logon name.
    // The paths file is built under the system drive's Users folder with that name, so a home on
    // D: still gives a C: path. The doubled forward slashes are part of the expected string.
    void thePathsFileLiesInTheHomeFoldersProfile_data() {
        QTest::addColumn<QByteArray>("machineIni");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("pathsFile");
        QTest::newRow("logon name") << QByteArray("[system]\nuser=alice\n") << "alice"
                                    << "C://Users//alice//AppData//Local//openvr//openvrpaths.vrpath";
        QTest::newRow("profile folder of its own") << QByteArray("[system]\nuser=alice\nhome=C:\\Users\\alice.000\n") << "alice.000"
                                                   << "C://Users//alice.000//AppData//Local//openvr//openvrpaths.vrpath";
        QTest::newRow("system on another drive") << QByteArray("[system]\ndrive=E\nuser=bob\n") << "bob"
                                                 << "E://Users//bob//AppData//Local//openvr//openvrpaths.vrpath";
        QTest::newRow("home on another drive") << QByteArray("[system]\nuser=alice\nhome=D:\\Users\\alice\n") << "alice"
                                               << "C://Users//alice//AppData//Local//openvr//openvrpaths.vrpath";
    }
    void thePathsFileLiesInTheHomeFoldersProfile() {
        QFETCH(QByteArray, machineIni);
        QFETCH(QString, userName);
        QFETCH(QString, pathsFile);
        machine_->writeOwn("machine.ini", machineIni);
        // Called again after machine.ini changes and before the name is asked for.
        machine_->use();
        QCOMPARE(DriverManager::getHomeUserName(), userName);
        QCOMPARE(DriverManager::getOpenVrPathsFile(), pathsFile);
    }

    // All runtime folders are kept, but only the first config folder is used, with
    // chaperone_info.vrchap added to it. Names come from JSON array elements, so commas inside
    // them never split a folder. A first config element that is not a string, missing members, or
    // text that does not parse all give empty lists.
    void foldersComeFromThePathsFilesArrays_data() {
        QTest::addColumn<QByteArray>("paths");
        QTest::addColumn<QStringList>("runtime");
        QTest::addColumn<QStringList>("chaperone");
        QTest::newRow("one of each") << steamvr::pathsJson({"C:\\S\\SteamVR"}, {"C:\\S\\config"})
                                     << QStringList{"C:\\S\\SteamVR"} << QStringList{"C:\\S\\config\\chaperone_info.vrchap"};
        QTest::newRow("commas in folder names") << steamvr::pathsJson({"C:\\Games,Tools\\SteamVR", "D:\\x"}, {"C:\\a,b\\config", "D:\\c"})
                                                << QStringList{"C:\\Games,Tools\\SteamVR", "D:\\x"}
                                                << QStringList{"C:\\a,b\\config\\chaperone_info.vrchap"};
        QTest::newRow("no folders") << QByteArray(R"({"runtime": [], "config": []})") << QStringList{} << QStringList{};
        QTest::newRow("no members") << QByteArray("{}") << QStringList{} << QStringList{};
        QTest::newRow("first config no string") << QByteArray(R"({"config": [5, "C:\\x"]})") << QStringList{} << QStringList{};
        QTest::newRow("not json") << QByteArray("{\"runtime\": [") << QStringList{} << QStringList{};
    }
    void foldersComeFromThePathsFilesArrays() {
        QFETCH(QByteArray, paths);
        QFETCH(QStringList, runtime);
        QFETCH(QStringList, chaperone);
        machine_->write(steamvr::pathsFile(), paths);
        // Text that does not parse as an object makes each of the two calls warn once, so both
        // warnings are expected.
        if (!QJsonDocument::fromJson(paths).isObject()) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unable to open json document"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unable to open json document"));
        }
        QCOMPARE(DriverManager::getRuntimeDirList(), runtime);
        QCOMPARE(DriverManager::getChaperoneFileList(), chaperone);
    }

    // This fresh machine has no paths file.
    void withoutAPathsFileThereAreNoFolders() {
        QCOMPARE(DriverManager::getRuntimeDirList(), QStringList{});
        QCOMPARE(DriverManager::getChaperoneFileList(), QStringList{});
    }

    // Both listed foreign drivers are removed before ours is added, and afterwards only ours is
    // registered.
    void atStartEveryListedDriverIsRemovedAndOursRegistered() {
        steamvr::install(*machine_, {"C:\\a", "D:\\b c"});
        QVERIFY(DriverManager::checkDrivers());
        QVERIFY(DriverManager::installDriver());
        QCOMPARE(steamvr::runs(*machine_), kStartRuns);
        QCOMPARE(steamvr::registrations(*machine_), QStringList{"C:/App/driver"});

        // The next start removes the registration it made itself, and makes it again.
        QVERIFY(QFile::remove(machine_->root() + "/vrpathreg.txt"));
        QVERIFY(DriverManager::checkDrivers());
        QCOMPARE(steamvr::runs(*machine_),
                 (QList<QStringList>{{"show"}, {"removedriver", "C:/App/driver"}, {"adddriver", "C:/App/driver"}}));
        QCOMPARE(steamvr::registrations(*machine_), QStringList{"C:/App/driver"});
    }

    // Drivers are read only after a line that is exactly "External Drivers:" in this case and ends
    // the line. A leading tab is dropped from each later line, blank lines are skipped, a blank
    // inside a path is kept, and a last line without a line end still counts. The final row shows
    // that a printed path reaches removedriver as a single argument, quotes and all.
    void theShowOutputAsTheToolPrintsIt_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QList<QStringList>>("runs");
        QTest::newRow("tabs, a blank inside a path") << QByteArray("Runtime path = C:\\S\r\nExternal Drivers:\r\n\tC:\\a\r\n\tD:\\b c\r\n")
                                                     << QList<QStringList>{{"show"}, {"removedriver", "C:\\a"}, {"removedriver", "D:\\b c"}, {"adddriver", "C:/App/driver"}};
        QTest::newRow("blank lines") << QByteArray("External Drivers:\r\n\r\n\tC:\\a\r\n\r\n\r\n\t\r\n")
                                     << QList<QStringList>{{"show"}, {"removedriver", "C:\\a"}, {"adddriver", "C:/App/driver"}};
        QTest::newRow("no line after the last") << QByteArray("External Drivers:\r\n\tC:\\a")
                                                << QList<QStringList>{{"show"}, {"removedriver", "C:\\a"}, {"adddriver", "C:/App/driver"}};
        QTest::newRow("marker in other letter case") << QByteArray("external drivers:\r\n\tC:\\a\r\n")
                                                     << QList<QStringList>{{"show"}, {"adddriver", "C:/App/driver"}};
        QTest::newRow("marker without its line end") << QByteArray("External Drivers:\tC:\\a\n")
                                                     << QList<QStringList>{{"show"}, {"adddriver", "C:/App/driver"}};
        QTest::newRow("no output") << QByteArray() << QList<QStringList>{{"show"}, {"adddriver", "C:/App/driver"}};
        QTest::newRow("text that could be a command") << QByteArray("External Drivers:\r\n\tC:\\x\" adddriver \"C:\\evil\r\n")
                                                      << QList<QStringList>{{"show"}, {"removedriver", "C:\\x\" adddriver \"C:\\evil"}, {"adddriver", "C:/App/driver"}};
    }
    void theShowOutputAsTheToolPrintsIt() {
        QFETCH(QByteArray, output);
        QFETCH(QList<QStringList>, runs);
        steamvr::install(*machine_);
        machine_->writeOwn("show.txt", output);
        // Tells the simulated tool to print show.txt when asked for show.
        machine_->writeOwn("machine.ini", "[vrpathreg]\nshow=show.txt\n");
        QVERIFY(DriverManager::checkDrivers());
        QCOMPARE(steamvr::runs(*machine_), runs);
    }

    void withoutTheToolNothingRuns() {
        // The monitor command is valid, but no vrpathreg.exe exists, so every tool call returns
        // false and no run is recorded.
        machine_->writeOwn("registry.ini", steamvr::monitorKey("\"C:\\S\\bin\\win64\\vrmonitor.exe\""));
        machine_->write("C:\\S\\drivers\\0vemo\\x.txt", "x");
        machine_->write(steamvr::pathsFile(), steamvr::pathsJson({"C:\\S"}, {}));
        QVERIFY(!DriverManager::checkDrivers());
        QVERIFY(!DriverManager::installDriver());
        QVERIFY(!DriverManager::removeDriver("C:\\a"));
        QVERIFY(machine_->readOwn("vrpathreg.txt").isEmpty());
        QVERIFY(machine_->exists("C:\\S\\drivers\\0vemo\\x.txt"));  // not parked either
    }

    // Every runtime listed in the paths file is searched for drivers\0vemo; a closing backslash is
    // ignored and an empty entry between runtimes does not stop the search. When two runtimes hold
    // the folder, the later one's files are what end up parked.
    void theOtherDriverIsParkedAndRestored_data() {
        QTest::addColumn<QStringList>("runtimes");
        QTest::addColumn<QStringList>("withOtherDriver");
        QTest::addColumn<QStringList>("parked");
        QTest::newRow("one runtime") << QStringList{"C:\\S\\SteamVR"} << QStringList{"C:\\S\\SteamVR"}
                                     << QStringList{"bin/win64/driver_0vemo.dll=C:\\S\\SteamVR", "driver.vrdrivermanifest=C:\\S\\SteamVR"};
        QTest::newRow("closing backslash") << QStringList{"C:\\S\\SteamVR\\"} << QStringList{"C:\\S\\SteamVR"}
                                           << QStringList{"bin/win64/driver_0vemo.dll=C:\\S\\SteamVR", "driver.vrdrivermanifest=C:\\S\\SteamVR"};
        QTest::newRow("comma in the folder") << QStringList{"C:\\Games,Tools\\SteamVR"} << QStringList{"C:\\Games,Tools\\SteamVR"}
                                             << QStringList{"bin/win64/driver_0vemo.dll=C:\\Games,Tools\\SteamVR", "driver.vrdrivermanifest=C:\\Games,Tools\\SteamVR"};
        QTest::newRow("two runtimes, the second wins") << QStringList{"C:\\S\\SteamVR", "", "D:\\SteamVR"}
                                                       << QStringList{"C:\\S\\SteamVR", "D:\\SteamVR"}
                                                       << QStringList{"bin/win64/driver_0vemo.dll=D:\\SteamVR", "driver.vrdrivermanifest=D:\\SteamVR"};
        QTest::newRow("no other driver") << QStringList{"C:\\S\\SteamVR"} << QStringList{} << QStringList{};
    }
    void theOtherDriverIsParkedAndRestored() {
        QFETCH(QStringList, runtimes);
        QFETCH(QStringList, withOtherDriver);
        QFETCH(QStringList, parked);
        machine_->write(steamvr::pathsFile(), steamvr::pathsJson(runtimes, {}));
        for (const QString& runtime : withOtherDriver) {
            // Each file holds its runtime's folder, so the parked listing shows where the files
            // came from.
            machine_->write(runtime + "\\drivers\\0vemo\\driver.vrdrivermanifest", runtime.toUtf8());
            machine_->write(runtime + "\\drivers\\0vemo\\bin\\win64\\driver_0vemo.dll", runtime.toUtf8());
        }
        // 0 parks and 1 restores, as the checks after each call show.
        QVERIFY(DriverManager::parkOtherDriver(0));
        QCOMPARE(filesOf(machine_->host("C:\\App\\driver\\0vemo")), parked);
        for (const QString& runtime : withOtherDriver) {
            QVERIFY(!machine_->exists(runtime + "\\drivers\\0vemo"));
            QVERIFY(machine_->exists(runtime + "\\drivers"));  // only the folder itself went
        }

        // Restoring moves the files into runtimes[0], the first listed folder, even when they came
        // from another one, and removes the park folder.
        QVERIFY(DriverManager::parkOtherDriver(1));
        QVERIFY(!machine_->exists("C:\\App\\driver\\0vemo"));
        if (!parked.isEmpty()) {
            // Back into the first runtime; the park folder is gone after it.
            QCOMPARE(filesOf(machine_->host(runtimes[0] + "\\drivers\\0vemo")), parked);
        }
    }

    // A symbolic link inside the folder makes the copy fail. The source folder keeps both its file
    // and the link, and the D: runtime is never searched. What was copied before the failure stays
    // in the park folder.
    void aFailedCopyKeepsTheOtherDriverWhereItIs() {
        machine_->write(steamvr::pathsFile(), steamvr::pathsJson({"C:\\S\\SteamVR", "D:\\SteamVR"}, {}));
        machine_->write("C:\\S\\SteamVR\\drivers\\0vemo\\a.txt", "a");
        machine_->write("D:\\SteamVR\\drivers\\0vemo\\d.txt", "d");
        machine_->write("C:\\Elsewhere\\big.bin", "not part of the driver");
        // Links to a folder outside the driver. The expected park contents show that a.txt is
        // copied before the link stops the copy.
        QVERIFY(QFile::link(machine_->host("C:\\Elsewhere"), machine_->host("C:\\S\\SteamVR\\drivers\\0vemo\\z-link")));
        QVERIFY(!DriverManager::parkOtherDriver(0));
        QVERIFY(logged("vemohome driver copy fail."));
        QCOMPARE(filesOf(machine_->host("C:\\S\\SteamVR\\drivers\\0vemo")), QStringList{"a.txt=a"});
        QVERIFY(QFileInfo(machine_->host("C:\\S\\SteamVR\\drivers\\0vemo\\z-link")).isSymLink());
        QVERIFY(machine_->exists("D:\\SteamVR\\drivers\\0vemo\\d.txt"));  // not visited
        QCOMPARE(filesOf(machine_->host("C:\\App\\driver\\0vemo")), QStringList{"a.txt=a"});
    }

    // installDriver parks the other driver as well as registering ours.
    void installingParksTheOtherDriver() {
        steamvr::install(*machine_);
        machine_->write(QString(steamvr::kSteamVr) + "\\drivers\\0vemo\\driver.vrdrivermanifest", "{}");
        QVERIFY(DriverManager::installDriver());
        QVERIFY(machine_->exists("C:\\App\\driver\\0vemo\\driver.vrdrivermanifest"));
        QVERIFY(!machine_->exists(QString(steamvr::kSteamVr) + "\\drivers\\0vemo"));
    }

    void steamVrStartsByItsUrlUnlessItRuns_data() {
        QTest::addColumn<QString>("running");
        QTest::addColumn<bool>("steamClient");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QByteArray>("urls");
        QTest::newRow("nothing runs") << "" << true << true << QByteArray("steam://rungameid/250820\n");
        QTest::newRow("server runs") << "vrserver.exe" << true << true << QByteArray();
        QTest::newRow("monitor runs") << "vrmonitor.exe" << true << true << QByteArray();
        QTest::newRow("other letter case") << "VRServer.exe" << true << true << QByteArray("steam://rungameid/250820\n");
        QTest::newRow("no Steam client") << "" << false << false << QByteArray();
    }
    void steamVrStartsByItsUrlUnlessItRuns() {
        QFETCH(QString, running);
        QFETCH(bool, steamClient);
        QFETCH(bool, result);
        QFETCH(QByteArray, urls);
        machine_->writeOwn("registry.ini", steamClient ? steamvr::steamKey() : QByteArray());
        machine_->use();
        // The paths file names a config folder, so the play-area file has a place to be written.
        machine_->write(steamvr::pathsFile(), steamvr::pathsJson({}, {steamvr::kConfig}));
        machine_->mkdir(steamvr::kConfig);

        QProcess process;
        if (!running.isEmpty()) {
            // A copy of /bin/sleep with the process name keeps a process of that name alive for 60
            // s during the call.
            const QString program = machine_->root() + "/" + running;
            QVERIFY(QFile::copy("/bin/sleep", program));
            process.start(program, {"60"});
            QVERIFY(process.waitForStarted());
        }
        // Without a Steam client the URL open reaches Qt's platform services, and their warning is
        // expected here.
        if (!steamClient) QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not support QPlatformServices::openUrl"));
        QCOMPARE(DriverManager::startSteamVR(), result);
        QCOMPARE(machine_->readOwn("steam_urls.txt"), urls);
        // The play area is reset first, whether or not SteamVR runs.
        QVERIFY(machine_->exists(QString(steamvr::kConfig) + "\\chaperone_info.vrchap"));
        if (!running.isEmpty()) {
            process.kill();
            process.waitForFinished();
        }
    }

    // Kept as it is: a tool that never ends is waited for 30 s and left running.
    void aHangingToolIsWaitedForAndLeftRunning() {
        steamvr::install(*machine_);
        // hang=removedriver makes the simulated tool never end on removedriver. removeDriver still
        // returns true once the wait is over.
        machine_->writeOwn("machine.ini", "[vrpathreg]\nhang=removedriver\n");
        QElapsedTimer timer;
        timer.start();
        QVERIFY(DriverManager::removeDriver("C:\\a"));
        QVERIFY(timer.elapsed() >= 29000);
        // Our own child, still running: found by its parent, ended by its id.
        const QList<QProcess*> children = QCoreApplication::instance()->findChildren<QProcess*>();
        QCOMPARE(children.size(), 1);
        QCOMPARE(children[0]->state(), QProcess::Running);
        QCOMPARE(QFileInfo(QFile::symLinkTarget(QString("/proc/%1/exe").arg(children[0]->processId()))).fileName(),
                 QString("vrpathreg.exe"));
        QVERIFY(::kill(static_cast<pid_t>(children[0]->processId()), SIGKILL) == 0);
        // Waits until the killed tool has ended, so it is gone before cleanup replaces the
        // machine.
        QVERIFY(children[0]->waitForFinished(30000));
    }
};

QTEST_MAIN(DriverManagerTest)
#include "driver_manager_test.moc"
