// The Qt-side layer on a simulated machine: Windows paths reach the drive folders, the
// registry door reads and writes registry.ini, the application's file reads back as its
// Windows path from inside a drive folder, the home folder is the machine user's, and the
// "steam:" URL reaches the program the machine registers for it; a GUI program shows the
// desktop's UI font.
#include <QDesktopServices>
#include <QFontInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSaveFile>
#include <QUrl>
#include <QtTest>

#include <platform_qt/local_path.h>
#include <platform_qt/machine.h>
#include <platform_qt/registry_key.h>

#include "test_machine.h"

using platform_qt::localPath;
using platform_qt::RegistryKey;

// QTEST_MAIN runs these slots in order within one process, so each slot sets up its own machine,
// or clears VEMO_PLATFORM_ROOT, before it relies on one.
class QtPlatformTest : public QObject {
    Q_OBJECT

private slots:
    // A program with a GUI shows the desktop's UI font: the face itself, installed (not a
    // substitute), at 9 pt of a 96-dpi desktop.
    void aGuiProgramShowsTheDesktopUiFont() {
        // QFontInfo reports the face actually matched, so a missing font shows as another family
        // rather than echoing the requested name.
        const QFontInfo shown(QGuiApplication::font());
        QCOMPARE(shown.family(), QStringLiteral("AR PL UMing CN"));
        // 9 pt at 96 dpi is 9 × 96 / 72 = 12 pixels, the value useDesktopUiFont sets regardless of
        // the screen.
        QCOMPARE(shown.pixelSize(), 12);
    }

    // Each row pairs a Windows spelling with the file it must reach, relative to the machine's
    // root.
    void windowsPathsOpenInsideTheDriveFolders_data() {
        QTest::addColumn<QString>("windowsPath");
        QTest::addColumn<QString>("hostFile");
        // The drive letter becomes a lower-case folder under drives/, and the rest keeps its
        // letter case.
        QTest::newRow("backslashes") << "C:\\App\\driver\\bin\\win64\\WyxPlugin.ini"
                                     << "drives/c/App/driver/bin/win64/WyxPlugin.ini";
        QTest::newRow("doubled slashes") << "C://Users//alice//AppData//Local//openvr//openvrpaths.vrpath"
                                         << "drives/c/Users/alice/AppData/Local/openvr/openvrpaths.vrpath";
        QTest::newRow("Qt's form") << "C:/App/Logs/VemoVR Lumeno DP.log" << "drives/c/App/Logs/VemoVR Lumeno DP.log";
        QTest::newRow("other drive, small letter") << "d:\\Steam\\config\\chaperone_info.vrchap"
                                                  << "drives/d/Steam/config/chaperone_info.vrchap";
        // A backslash followed by a slash counts as a single separator.
        QTest::newRow("mixed") << "C:\\S\\SteamVR\\drivers\\0vemo\\/bin/x.dll"
                               << "drives/c/S/SteamVR/drivers/0vemo/bin/x.dll";
    }
    void windowsPathsOpenInsideTheDriveFolders() {
        QFETCH(QString, windowsPath);
        QFETCH(QString, hostFile);
        TestMachine machine;
        // The machine is put to use before localPath is called, so the paths resolve inside this
        // machine's drive folders.
        machine.use();
        const QString host = machine.root() + QLatin1Char('/') + hostFile;
        // The file is created through its host path directly, so the read below is the only step
        // that goes through localPath.
        QDir().mkpath(QFileInfo(host).path());
        QFile written(host);
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write("content");
        written.close();

        QFile file(localPath(windowsPath));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QCOMPARE(file.readAll(), QByteArray("content"));
        // Reading the content proves a file was reached, and comparing canonical paths proves it
        // is the same file and not another one elsewhere.
        QCOMPARE(QFileInfo(localPath(windowsPath)).canonicalFilePath(), QFileInfo(host).canonicalFilePath());
    }

    void hostPathsStayAsTheyAre() {
        TestMachine machine;
        machine.use();
        QCOMPARE(localPath(machine.root() + "/drives/c/App"), machine.root() + "/drives/c/App");
        // An empty path takes localPath's early return; the other two come back from HostPath
        // unchanged.
        QCOMPARE(localPath(QString()), QString());
        QCOMPARE(localPath("relative/name.txt"), QString("relative/name.txt"));
    }

    void withoutAMachineNoDrivePathCanExistOrBeMade() {
        // With no machine named, the following steps check the fallback for drive paths.
        qunsetenv("VEMO_PLATFORM_ROOT");
        // When HostPath finds no place, this becomes "/dev/null/no-drive/C:/Windows/x.ini".
        // Nothing can exist or be made below the device file /dev/null, so opening and mkpath
        // fail.
        const QString path = localPath("C:\\Windows\\x.ini");
        QVERIFY(!path.isEmpty());
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!QDir().mkpath(localPath("C:\\NewFolder\\Sub")));
        QFile file(path);
        QVERIFY(!file.open(QIODevice::WriteOnly));
        // Even the drive root maps below /dev/null, to "/dev/null/no-drive/C:/".
        QVERIFY(!QDir(localPath("C:\\")).exists());
    }

    // Rows cover both names for the default value, case-insensitive matching of keys and value
    // names, an empty but valid value, a missing key and value, and a commented line.
    void registryReadsItsMachinesFile_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("expected");
        // The expected value is everything after "@=", quotes included, because the file has no
        // quoting.
        const QString command = "\"C:\\S\\steamapps\\common\\SteamVR\\bin\\win64\\vrmonitor.exe\" \"%1\"";
        QTest::newRow("default value as .") << "HKEY_CLASSES_ROOT\\vrmonitor\\Shell\\Open\\Command" << "." << QVariant(command);
        QTest::newRow("default value as Default") << "HKEY_CLASSES_ROOT\\vrmonitor\\Shell\\Open\\Command" << "Default" << QVariant(command);
        QTest::newRow("key in other letter case") << "hkey_classes_root\\VRMONITOR\\shell\\open\\command" << "." << QVariant(command);
        QTest::newRow("named value, other case") << "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\nvlddmkm\\VrWorks"
                                                 << "200643961directmodeallowlist" << QVariant("SYN,*,1;");
        QTest::newRow("empty value") << "HKEY_LOCAL_MACHINE\\Empty" << "v" << QVariant(QString(""));
        // This path is the start of an existing section, but sections match only as whole keys, so
        // it reads as missing.
        QTest::newRow("missing key") << "HKEY_CLASSES_ROOT\\vrmonitor\\Shell\\Open" << "." << QVariant();
        QTest::newRow("missing value") << "HKEY_CLASSES_ROOT\\vrmonitor\\Shell\\Open\\Command" << "other" << QVariant();
        // The line ";w=x" is skipped by isComment before its name is compared.
        QTest::newRow("commented value") << "HKEY_LOCAL_MACHINE\\Empty" << ";w" << QVariant();
    }
    void registryReadsItsMachinesFile() {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QVariant, expected);
        TestMachine machine;
        machine.use();
        // CRLF line ends, a leading comment and a blank line: readLines removes each "\r", and the
        // blank line counts as a comment.
        machine.writeOwn("registry.ini",
                         "; the machine's registry\r\n"
                         "[HKEY_CLASSES_ROOT\\vrmonitor\\Shell\\Open\\Command]\r\n"
                         "@=\"C:\\S\\steamapps\\common\\SteamVR\\bin\\win64\\vrmonitor.exe\" \"%1\"\r\n"
                         "\r\n"
                         "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\nvlddmkm\\VrWorks]\r\n"
                         "200643961DirectModeAllowList=SYN,*,1;\r\n"
                         "[HKEY_LOCAL_MACHINE\\Empty]\r\n"
                         "v=\r\n"
                         ";w=x\r\n");
        const QVariant value = RegistryKey(key).value(name);
        // Validity is compared first because an invalid QVariant and an empty string both give ""
        // from toString.
        QCOMPARE(value.isValid(), expected.isValid());
        if (expected.isValid()) QCOMPARE(value.toString(), expected.toString());
    }

    void registryWritesKeepEverythingElse() {
        TestMachine machine;
        machine.use();
        // No registry.ini exists yet, so readLines returns nothing.
        QVERIFY(!RegistryKey("HKEY_CLASSES_ROOT\\steam").value(".").isValid());  // no file yet

        RegistryKey allowList("HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\nvlddmkm\\VrWorks");
        // The first write creates the file with this key's section.
        allowList.setValue("200643961DirectModeAllowList", "SYN,*,1;VMR,*,1;");
        RegistryKey command("HKEY_CLASSES_ROOT\\vrmonitor\\Shell\\Open\\Command");
        // "." is stored as "@" in a new section appended after the first.
        command.setValue(".", "\"C:\\a b\\vrmonitor.exe\" %1");
        // It is inserted at keyEnd, the line of the next section, so it stays inside its own key.
        allowList.setValue("Other", "x");
        // The name matches regardless of case, and the text up to "=" is kept, so the stored name
        // keeps its first spelling.
        allowList.setValue("200643961DIRECTMODEALLOWLIST", "VMR,*,1;");
        command.setValue("Default", "C:\\b\\bin\\win64\\vrmonitor.exe");
        // setValue returns early for any value holding "\n" or "\r".
        command.setValue("multi", "a\nb");  // a value is one line: not stored

        // The file is rewritten with "\n" line ends only and one final newline.
        QCOMPARE(machine.readOwn("registry.ini"),
                 QByteArray("[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\nvlddmkm\\VrWorks]\n"
                            "200643961DirectModeAllowList=VMR,*,1;\n"
                            "Other=x\n"
                            "[HKEY_CLASSES_ROOT\\vrmonitor\\Shell\\Open\\Command]\n"
                            "@=C:\\b\\bin\\win64\\vrmonitor.exe\n"));
        QCOMPARE(command.value(".").toString(), QString("C:\\b\\bin\\win64\\vrmonitor.exe"));
        QVERIFY(!command.value("multi").isValid());
    }

    void withoutAMachineTheRegistryIsEmpty() {
        qunsetenv("VEMO_PLATFORM_ROOT");
        RegistryKey key("HKEY_CLASSES_ROOT\\vrmonitor\\Shell\\Open\\Command");
        // registryFile is empty with no machine, so setValue returns without writing and value
        // finds no lines.
        key.setValue(".", "x");
        QVERIFY(!key.value(".").isValid());
    }

    // A real program, copied into the machine's application folder and started from there.
    void applicationInsideADriveReadsBackAsItsWindowsPath_data() {
        // Rows: a profile built from the logon name on the system drive, an explicit home= used as
        // it stands, and a system drive of D.
        QTest::addColumn<QString>("machineIni");
        QTest::addColumn<QString>("home");
        QTest::newRow("logon name") << "[system]\nuser=alice\n" << "drives/c/Users/alice";
        QTest::newRow("profile folder of its own") << "[system]\nuser=alice\nhome=C:\\Users\\alice.000\n"
                                                   << "drives/c/Users/alice.000";
        QTest::newRow("other system drive") << "[system]\ndrive=D\nuser=bob\n" << "drives/d/Users/bob";
    }
    void applicationInsideADriveReadsBackAsItsWindowsPath() {
        QFETCH(QString, machineIni);
        QFETCH(QString, home);
        TestMachine machine;
        // machine.ini is written before use(), so it is already in place when the machine comes
        // into use.
        machine.writeOwn("machine.ini", machineIni.toUtf8());
        machine.use();
        // The probe is copied under a Windows name with spaces; it runs as its own process, so its
        // startup hook adopts the machine from the environment it inherits.
        const QString program = machine.mkdir("C:\\Program Files\\VemoVR") + "/VemoVR Lumeno DP.exe";
        QVERIFY(QFile::copy(PROBE_PATH, program));

        QProcess probe;
        probe.start(program, QStringList());
        // A timeout of 30000 ms, so a probe that hangs fails the test instead of blocking it.
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n');
        // The folder reads back in Qt's Windows form, with forward slashes and no host prefix.
        QCOMPARE(lines.value(0), QString("C:/Program Files/VemoVR"));
        QCOMPARE(lines.value(1), QString("VemoVR Lumeno DP"));
        // HOME holds the host place of the profile folder, because adoptHome passes
        // userProfileFolder through localPath.
        QCOMPARE(lines.value(2), machine.root() + QLatin1Char('/') + home);
    }

    void applicationOutsideTheDrivesKeepsItsHostPath() {
        TestMachine machine;
        machine.use();
        QProcess probe;
        // Run from its build folder, outside every drive folder, the probe keeps its host folder,
        // and its name is its file name.
        probe.start(PROBE_PATH, QStringList());
        QVERIFY(probe.waitForFinished(30000));
        const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n');
        QCOMPARE(lines.value(0), QFileInfo(PROBE_PATH).canonicalPath());
        QCOMPARE(lines.value(1), QString("qt_platform_probe"));
    }

    // Qt keeps the folder apart from the file: each placement moves both.
    void theApplicationFolderFollowsEachPlacement() {
        TestMachine machine;
        machine.use();
        const QString original = QCoreApplication::applicationDirPath();
        // The second placement below would show the first folder if setApplicationFile did not
        // clear Qt's cachedApplicationDirPath.
        platform_qt::setApplicationFile(machine.mkdir("C:\\One") + "/a.exe");
        QCOMPARE(QCoreApplication::applicationDirPath(), QString("C:/One"));
        platform_qt::setApplicationFile(machine.mkdir("D:\\Two\\Deep") + "/b.tool.exe");
        QCOMPARE(QCoreApplication::applicationDirPath(), QString("D:/Two/Deep"));
        QCOMPARE(QCoreApplication::applicationFilePath(), QString("D:/Two/Deep/b.tool.exe"));
        // baseName stops at the first dot, so "b.tool.exe" gives "b".
        QCOMPARE(QCoreApplication::applicationName(), QString("b"));
        // original() recorded the application file the first time it ran, so adoptMachine restores
        // the starting folder.
        platform_qt::adoptMachine();
        QCOMPARE(QCoreApplication::applicationDirPath(), original);
    }

    void withoutAMachineHomeIsTheHostsOwn() {
        const QByteArray home = qgetenv("HOME");
        {
            TestMachine machine;
            machine.use();
            // With no machine.ini, the profile is "C:\Users\vemo", mapped into the drive folders.
            QCOMPARE(QDir::homePath(), machine.root() + "/drives/c/Users/vemo");
        }
        // After the machine goes out of scope, HOME holds its earlier value, which adoptHome puts
        // back from original() when no machine is set.
        QCOMPARE(qgetenv("HOME"), home);
    }

    void steamUrlsReachTheRegisteredProgram() {
        TestMachine machine;
        // The registry is written before use(): adoptSteamHandler checks the command key and
        // installs the recorder only when the machine is adopted, not for each URL.
        machine.writeOwn("registry.ini",
                         "[HKEY_CLASSES_ROOT\\steam]\n@=URL:steam protocol\nURL Protocol=\n"
                         "[HKEY_CLASSES_ROOT\\steam\\Shell\\Open\\Command]\n"
                         "@=\"C:\\Program Files (x86)\\Steam\\steam.exe\" -- \"%1\"\n");
        machine.use();
        QVERIFY(QDesktopServices::openUrl(QUrl("steam://rungameid/250820", QUrl::TolerantMode)));
        QVERIFY(QDesktopServices::openUrl(QUrl("steam://open/main", QUrl::TolerantMode)));
        // Each URL becomes one line appended to steam_urls.txt, in the order it was opened.
        QCOMPARE(machine.readOwn("steam_urls.txt"), QByteArray("steam://rungameid/250820\nsteam://open/main\n"));
    }

    void withoutSteamNoProgramTakesTheUrl() {
        TestMachine machine;
        machine.use();
        // With the handler unset, Qt falls back to its platform services, which warn;
        // ignoreMessage expects exactly this warning.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not support QPlatformServices::openUrl"));
        QVERIFY(!QDesktopServices::openUrl(QUrl("steam://rungameid/250820", QUrl::TolerantMode)));
        QVERIFY(machine.readOwn("steam_urls.txt").isEmpty());
    }
};

// QTEST_MAIN builds a GUI application when QtGui is linked, so the startup hooks apply both the
// machine and the UI font before any slot runs.
QTEST_MAIN(QtPlatformTest)
#include "qt_platform_test.moc"
