// The update button against the update server of the simulated world: the check at start,
// the two-click flow to "Restart now" and the installer started with its folder, and what
// goes wrong on the way (no server, a changed or unstartable installer, a second click while
// the server is asked, a server that falls silent during the download).
#include <QApplication>
#include <QTimer>
#include <QtTest>

#include "DpWindow.h"
#include "kvxFileDownloadTool.h"
#include "message_capture.h"
#include "update_world.h"
#include "window_test_support.h"

namespace {

const QByteArray kInstaller =
    "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$VEMO_PLATFORM_ROOT/installer-ran.txt\"\n";

}  // namespace

Q_DECLARE_METATYPE(update_server::DownloadMode)

class WindowUpdateTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<UpdateWorld> world_;
    std::unique_ptr<DpWindow> window_;

    QPushButton* button() { return namedChild<QPushButton>(window_.get(), "updateButton"); }
    void open() {
        window_.reset(new DpWindow);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void setServer(const QString& address) { world_->setAssistantIni("language=EN\nserverIp=" + address.toUtf8() + "\n"); }
    int queries() const {
        int n = 0;
        for (const auto& r : world_->server.requests()) n += r.method == "POST";
        return n;
    }
    int downloads() const {
        int n = 0;
        for (const auto& r : world_->server.requests()) n += r.method == "GET";
        return n;
    }
    // Runs the event loop until the application is told to quit, or the time is up: 0 when
    // it was told, 7 when the time ran out.
    int runUntilQuit(const std::function<void()>& act, int milliseconds) {
        QTimer::singleShot(0, act);
        QTimer::singleShot(milliseconds, [] { QCoreApplication::exit(7); });
        return QCoreApplication::exec();
    }
    // The offer of version 1.3.0, downloaded: the button says "Restart now".
    void downloadOffer(const QByteArray& installer) {
        world_->server.config().latestVersion = "1.3.0";
        world_->server.config().installer = installer;
        open();
        QCOMPARE(button()->text(), QStringLiteral("Update software"));
        QVERIFY(button()->isEnabled());
        QTest::mouseClick(button(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(button()->text(), QStringLiteral("Restart now"), 20000);
        QVERIFY(button()->isEnabled());
        QCOMPARE(world_->machine.read("C:\\App\\Downloads\\setup.exe"), installer);
    }

private slots:
    void initTestCase() { QVERIFY(applyStyleSheet()); }
    void init() {
        world_.reset(new UpdateWorld);
        QVERIFY(world_->listening);
        setServer(world_->server.baseUrl());
    }
    void cleanup() {
        window_.reset();
        world_.reset();
        kvxFileDownloadTool::setTransferTimeout(kvxFileDownloadTool::kTransferTimeoutMs);
    }

    void theCheckAtStartSetsTheButton_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("latest") << "latest" << "Already latest" << false;
        QTest::newRow("offer") << "offer" << "Update software" << true;
        QTest::newRow("special version") << "special" << "Special version, go to website." << false;
        QTest::newRow("unknown parameters") << "409" << "Unknown param error." << false;
        QTest::newRow("no server") << "none" << "Network error." << true;
        QTest::newRow("HTTP error") << "500" << "Network error." << true;
    }
    void theCheckAtStartSetsTheButton() {
        QFETCH(QString, situation);
        QFETCH(QString, shown);
        QFETCH(bool, enabled);
        auto& config = world_->server.config();
        if (situation == "offer") config.latestVersion = "1.3.0";
        if (situation == "special") config.specialVersions = QStringList{"1.2.2"};
        if (situation == "409") config.platformName = "another";
        if (situation == "500") {
            config.queryMode = update_server::QueryMode::Raw;
            config.rawStatus = 500;
        }
        if (situation == "none") setServer("http://127.0.0.1:1");
        open();
        QCOMPARE(button()->text(), shown);
        QCOMPARE(button()->isEnabled(), enabled);
    }

    void theOfferIsDownloadedAndItsInstallerStarted() {
        downloadOffer(kInstaller);
        QCOMPARE(queries(), 3);  // at start, then twice for the click
        QCOMPARE(downloads(), 1);
        QCOMPARE(runUntilQuit([this] { QTest::mouseClick(button(), Qt::LeftButton); }, 20000), 0);
        // Started with its folder, the Windows way.
        QTRY_VERIFY_WITH_TIMEOUT(world_->machine.readOwn("installer-ran.txt") == "C:\\App\\Downloads\n", 10000);
    }

    void aSecondClickWhileTheServerIsAskedDoesNothing() {
        world_->server.config().latestVersion = "1.3.0";
        world_->server.config().installer = kInstaller;
        open();
        // Clicked again as each request reaches the server: the two queries, which the
        // window waits for in nested event loops, and the download's request (a few only,
        // should the clicks be taken and bring requests of their own).
        QList<bool> enabledAtRequest;
        connect(&world_->server, &update_server::UpdateServer::requestReceived, this, [&] {
            enabledAtRequest << button()->isEnabled();
            if (enabledAtRequest.size() <= 3) QTest::mouseClick(button(), Qt::LeftButton);
        });
        world_->server.clearRequests();
        QTest::mouseClick(button(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(button()->text(), QStringLiteral("Restart now"), 20000);
        QCOMPARE(enabledAtRequest, (QList<bool>{false, false, false}));
        QCOMPARE(queries(), 2);
        QCOMPARE(downloads(), 1);
    }

    void anInstallerThatCannotStartLeavesTheWindowOpen() {
        downloadOffer("these bytes are no program\n");
        QCOMPARE(runUntilQuit([this] { QTest::mouseClick(button(), Qt::LeftButton); }, 2000), 7);
        QCOMPARE(namedChild<QLabel>(window_.get(), "hintLabel")->text(),
                 QStringLiteral("The installer could not be started. Please open it manually."));
        QVERIFY(window_->isVisible());
        QCOMPARE(button()->text(), QStringLiteral("Restart now"));
        QVERIFY(button()->isEnabled());
    }

    void anInstallerChangedSinceItsDownloadIsNotStarted() {
        downloadOffer(kInstaller);
        world_->machine.write("C:\\App\\Downloads\\setup.exe", kInstaller + "# changed\n");
        QCOMPARE(runUntilQuit([this] { QTest::mouseClick(button(), Qt::LeftButton); }, 2000), 7);
        QCOMPARE(button()->text(), QStringLiteral("File download error"));
        QVERIFY(!button()->isEnabled());
        QVERIFY(world_->machine.readOwn("installer-ran.txt").isEmpty());
    }

    void aDownloadThatDoesNotMatchIsAnError() {
        world_->server.config().latestVersion = "1.3.0";
        world_->server.config().installer = kInstaller;
        world_->server.config().offeredCheckcode = QString(64, QLatin1Char('0'));
        open();
        QTest::mouseClick(button(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(button()->text(), QStringLiteral("File download error"), 20000);
        QVERIFY(!button()->isEnabled());
        QVERIFY(!world_->machine.exists("C:\\App\\Downloads\\setup.exe"));
    }

    // The server falls silent halfway through the installer, or never answers its request:
    // once nothing has come for the transfer time-out, the download ends as a failed one
    // does, with "File download error", no file left and the reason in the log. The next start
    // of the companion, with the server answering again, downloads the installer.
    void aDownloadFromAServerThatFallsSilentFails_data() {
        QTest::addColumn<update_server::DownloadMode>("mode");
        QTest::addColumn<int>("held");  // what the part file holds while nothing comes
        QTest::newRow("stalled halfway") << update_server::DownloadMode::Stall << 100000;
        QTest::newRow("never answered") << update_server::DownloadMode::Silent << 0;
    }
    void aDownloadFromAServerThatFallsSilentFails() {
        QFETCH(update_server::DownloadMode, mode);
        QFETCH(int, held);
        kvxFileDownloadTool::setTransferTimeout(3000);
        const QByteArray installer(200000, 'i');
        const char* const part = "C:\\App\\Downloads\\setup.exe.part";
        world_->server.config().latestVersion = "1.3.0";
        world_->server.config().installer = installer;
        world_->server.config().downloadMode = mode;
        open();
        MessageCapture capture;
        QTest::mouseClick(button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(world_->machine.exists(part) && world_->machine.read(part).size() == held, 20000);
        QVERIFY(!button()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(button()->text(), QStringLiteral("File download error"), 20000);
        QVERIFY(!button()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!world_->machine.exists(part), 20000);
        QVERIFY(!world_->machine.exists("C:\\App\\Downloads\\setup.exe"));
        QVERIFY2(capture.messages().contains("W Download stopped: the server sent nothing for 3 s: " +
                                             world_->server.baseUrl() + "/download/setup.exe"),
                 qPrintable(capture.messages().join('\n')));
        QCOMPARE(downloads(), 1);

        window_.reset();
        world_->server.config().downloadMode = update_server::DownloadMode::Normal;
        open();
        QTest::mouseClick(button(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(button()->text(), QStringLiteral("Restart now"), 20000);
        QCOMPARE(world_->machine.read("C:\\App\\Downloads\\setup.exe"), installer);
        QCOMPARE(downloads(), 2);
    }

    void aFirstClickThatFindsNoServerCanTryAgain() {
        world_->server.config().latestVersion = "1.3.0";
        open();
        setServer("http://127.0.0.1:1");
        QTest::mouseClick(button(), Qt::LeftButton);
        QCOMPARE(button()->text(), QStringLiteral("Network error."));
        QVERIFY(button()->isEnabled());
    }
};

QTEST_MAIN(WindowUpdateTest)
#include "window_update_test.moc"
