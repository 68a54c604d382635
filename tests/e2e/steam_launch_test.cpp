// SteamVR started as on a user's PC: the "steam:" URL reaches the Steam client the machine
// registers for it, Steam starts SteamVR, and SteamVR's server loads the drivers registered
// in openvrpaths.vrpath (each folder's manifest, then bin\win64\driver_<name>.dll).
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <platform_qt/machine.h>

#include "private_network.h"
#include "sim_pc/user_pc.h"

class SteamLaunchTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> machine_;

    QByteArray readOwn(const QString& name) const {
        QFile file(machine_->path() + "/" + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void setUpPc(const std::vector<std::string>& registered) {
        machine_.reset(new QTemporaryDir(QDir::tempPath() + "/vemo-pc-XXXXXX"));
        sim_pc::Programs programs;
        programs.driver = DRIVER_FOLDER;
        programs.steam = STEAM_PATH;
        programs.vrserver = VRSERVER_PATH;
        sim_pc::Options options;
        options.registered = registered;
        options.steamvr_seconds = 2;
        QVERIFY(sim_pc::SetUp(machine_->path().toStdString(), programs, options));
        qputenv("VEMO_PLATFORM_ROOT", QFile::encodeName(machine_->path()));
        platform_qt::adoptMachine();
    }

private slots:
    // The programs this thread starts bind the headset's fixed ports: in a network of their
    // own where the machine allows it.
    void initTestCase() { EnterPrivateNetwork(); }
    void cleanup() {
        qunsetenv("VEMO_PLATFORM_ROOT");
        platform_qt::adoptMachine();
        machine_.reset();
    }

    void theUrlStartsSteamVrWithTheRegisteredDriver_data() {
        QTest::addColumn<QStringList>("registered");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("the application's driver folder")
            << QStringList{"C:/VemoVR/driver"} << QStringList{"SteamVR's registered driver C:/VemoVR/driver: \"vemozelt\" loaded"};
        QTest::newRow("a folder without a manifest first")
            << QStringList{"C:\\Nowhere", "C:\\VemoVR\\driver"}
            << QStringList{"SteamVR's registered driver C:\\Nowhere: no driver.vrdrivermanifest",
                           "SteamVR's registered driver C:\\VemoVR\\driver: \"vemozelt\" loaded"};
    }
    void theUrlStartsSteamVrWithTheRegisteredDriver() {
        QFETCH(QStringList, registered);
        QFETCH(QStringList, lines);
        std::vector<std::string> folders;
        for (const QString& r : registered) folders.push_back(r.toStdString());
        setUpPc(folders);
        QVERIFY(QDesktopServices::openUrl(QUrl("steam://rungameid/250820", QUrl::TolerantMode)));
        // Steam waits for SteamVR, then leaves its exit code.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(machine_->path() + "/steamvr/vrserver.rc"), 120000);
        const QString output = QString::fromUtf8(readOwn("steamvr/vrserver.txt"));
        for (const QString& line : lines) QVERIFY2(output.contains(line + "\n"), qPrintable(output));
        // The driver's head-mounted display and both controllers came up.
        QCOMPARE(output.count(", activated, "), 3);
        QCOMPARE(readOwn("steam.txt"), QByteArray("steam://rungameid/250820\n"));
        QCOMPARE(readOwn("steam_urls.txt"), QByteArray("steam://rungameid/250820\n"));
    }

    void nothingRegisteredNothingLoaded() {
        setUpPc({});
        QVERIFY(QDesktopServices::openUrl(QUrl("steam://rungameid/250820")));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(machine_->path() + "/steamvr/vrserver.rc"), 120000);
        QCOMPARE(readOwn("steamvr/vrserver.rc"), QByteArray("1\n"));
        QVERIFY(readOwn("steamvr/vrserver.txt").contains("no registered driver can be loaded (0 registered)"));
    }

    void anotherUrlStartsNoSteamVr() {
        setUpPc({"C:/VemoVR/driver"});
        QVERIFY(QDesktopServices::openUrl(QUrl("steam://open/games")));
        QTRY_COMPARE_WITH_TIMEOUT(readOwn("steam.txt"), QByteArray("steam://open/games\n"), 30000);
        QVERIFY(!QFileInfo::exists(machine_->path() + "/steamvr"));
    }
};

QTEST_MAIN(SteamLaunchTest)
#include "steam_launch_test.moc"
