// The simulated world's update server as a program of its own: the companion's update check
// and download against it, and its answers (its stalls too) changed through its INI file
// while it runs.
#include <QProcess>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "kvxFileDownloadTool.h"
#include "kvxNetworkTool.h"
#include "test_machine.h"

namespace {

// Where the installer should land: the download folder that download() sets, plus the name
// "setup.exe" that configure() gives the server. Each expected fileFinished row pairs this path
// with an error code.
const char* const kInstaller = "C:/App/Downloads/setup.exe";

// Written whole, then renamed over the old one: the server reads it before every request.
void writeWhole(const QString& path, const QByteArray& content) {
    // QSaveFile writes to a temporary file and replaces path only on commit(), so the running
    // server never reads a half-written INI. A failed open, a short write or a failed commit ends
    // the whole run, because every later check would rest on old settings.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

}  // namespace

// One server process serves the whole case. Each test rewrites the server's INI before it asks
// anything, and init() gives it a fresh machine whose assistant.ini points at baseUrl_.
class UpdateServerProgramTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestMachine> machine_;
    // Holds the server's INI, the installer it serves and its request log; all of them are deleted
    // with the object.
    QTemporaryDir serverDir_;
    QProcess server_;
    // Taken from the server's first output line in initTestCase.
    QString baseUrl_;

    QString serverFile(const QString& name) const { return serverDir_.filePath(name); }
    // For example, configure("latestVersion=1.3.0", "mode=notfound") writes
    // "[query]\nlatestVersion=1.3.0\n[installer]\nname=setup.exe\nfile=<dir>/setup.exe\nmode=notfound\n".
    // The installer lines come after name and file.
    void configure(const QByteArray& query, const QByteArray& installer) {
        writeWhole(serverFile("update_server.ini"), "[query]\n" + query + "\n[installer]\nname=setup.exe\nfile=" +
                                                        serverFile("setup.exe").toUtf8() + "\n" + installer + "\n");
    }

    // One download to its end (no error of the tool's own is expected here).
    QList<QVariantList> download(const kvxVersionInfo& offer) {
        // The spy exists before startDownload, so no emission is missed. If nothing arrives within
        // 60 s, the result is an empty list, which fails every comparison against an expected row.
        kvxFileDownloadTool tool;
        QSignalSpy finished(&tool, &kvxFileDownloadTool::fileFinished);
        tool.setDownloadDir("C:/App/Downloads");
        tool.setCheckcode(offer.getCheckcode());
        tool.startDownload(offer.getUrl());
        if (!finished.wait(60000)) return {};
        return finished;
    }

private slots:
    void initTestCase() {
        QVERIFY(serverDir_.isValid());
        // 100000 bytes of 'i', compared byte for byte after each successful download.
        writeWhole(serverFile("setup.exe"), QByteArray(100000, 'i'));
        configure("latestVersion=1.3.0", "");
        // The server's stderr passes through to the test's own stderr, while stdout stays readable
        // for the "listening" line.
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start(UPDATE_SERVER_PATH, {"--config", serverFile("update_server.ini"), "--requests",
                                           serverFile("requests.txt"), "--until-stdin-closes"});
        QVERIFY2(server_.waitForStarted(30000), qPrintable(server_.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(server_.canReadLine(), 30000);
        const QByteArray line = server_.readLine().trimmed();
        QVERIFY2(line.startsWith("listening http://127.0.0.1:"), line.constData());
        baseUrl_ = QString::fromUtf8(line.mid(int(qstrlen("listening "))));
    }
    void cleanupTestCase() {
        // Closing stdin is what ends a server started with --until-stdin-closes; it must then exit
        // with code 0.
        server_.closeWriteChannel();
        QVERIFY(server_.waitForFinished(30000));
        QCOMPARE(server_.exitCode(), 0);
    }
    void init() {
        machine_.reset(new TestMachine);
        machine_->use();
        machine_->placeApplication("C:\\App");
        machine_->write("C:\\App\\assistant.ini", "[General]\nserverIp=" + baseUrl_.toUtf8() + "\n");
    }
    void cleanup() {
        machine_.reset();
        // The transfer time-out is set for the whole tool class, and itsStallsEndAfterTheTimeOut
        // lowers it. Restoring the default here keeps later tests from inheriting 1.5 s.
        kvxFileDownloadTool::setTransferTimeout(kvxFileDownloadTool::kTransferTimeoutMs);
    }

    void anOfferIsDownloadedAndVerified() {
        configure("latestVersion=1.3.0", "");
        const kvxVersionInfo offer = kvxNetworkTool().getVersionInfo();
        QCOMPARE(offer.getErrorcode(), 0);
        QCOMPARE(offer.getVersion(), QString("1.3.0"));
        QCOMPARE(offer.getUrl(), baseUrl_ + "/download/setup.exe");
        QCOMPARE(download(offer), (QList<QVariantList>{{kInstaller, 0}}));
        QCOMPARE(machine_->read(kInstaller), QByteArray(100000, 'i'));
    }

    void itsAnswersFollowItsFile() {
        configure("latestVersion=1.2.2", "");
        // The server's latest is 1.2.2, the same as the installed version (see versionCode in the
        // request log below), so the check reports latest.
        QVERIFY(kvxNetworkTool().checkIsLatestVersion(false));
        configure("latestVersion=1.3.0\nspecialVersions=1.0.0, 1.2.2", "");
        // 1.2.2 is listed among the special versions, and that gives code 532 even though 1.3.0 is
        // newer.
        QCOMPARE(kvxNetworkTool().getVersionInfo().getErrorcode(), 532);

        writeWhole(serverFile("answer.txt"), "not json");
        // A 200 answer whose body is not JSON yields NoOffer rather than an HTTP or network code.
        configure("mode=raw\nrawStatus=200\nrawBodyFile=" + serverFile("answer.txt").toUtf8(), "");
        QCOMPARE(kvxNetworkTool().getVersionInfo().getErrorcode(), int(kvxNetworkTool::NoOffer));

        configure("latestVersion=1.3.0", "mode=notfound");
        const kvxVersionInfo offer = kvxNetworkTool().getVersionInfo();
        QCOMPARE(download(offer), (QList<QVariantList>{{kInstaller, int(QNetworkReply::ContentNotFoundError)}}));
        QVERIFY(!machine_->exists(kInstaller));
    }

    // Its stalls, chosen in its file as its other answers are: a query answered halfway is
    // given up after 5 s; a download stopped halfway, or never answered, ends after the
    // transfer time-out and leaves no file; with the file set back, the next one goes through.
    void itsStallsEndAfterTheTimeOut() {
        // The query itself stalls halfway, and getVersionInfo still returns, with code 200.
        configure("latestVersion=1.3.0\nmode=stall", "");
        QCOMPARE(kvxNetworkTool().getVersionInfo().getErrorcode(), 200);

        kvxFileDownloadTool::setTransferTimeout(1500);
        // "stall" cuts the download off halfway, and "silent" never answers. Both end as a cancel,
        // with neither the file nor its .part left.
        for (const QByteArray mode : {"stall", "silent"}) {
            configure("latestVersion=1.3.0", "mode=" + mode);
            QCOMPARE(download(kvxNetworkTool().getVersionInfo()),
                     (QList<QVariantList>{{kInstaller, int(QNetworkReply::OperationCanceledError)}}));
            QVERIFY(!machine_->exists(kInstaller));
            QVERIFY(!machine_->exists(QString(kInstaller) + ".part"));
        }
        // With the file set back, the same server serves a full download, so the stalls did not
        // leave it stuck.
        configure("latestVersion=1.3.0", "");
        QCOMPARE(download(kvxNetworkTool().getVersionInfo()), (QList<QVariantList>{{kInstaller, 0}}));
        QCOMPARE(machine_->read(kInstaller), QByteArray(100000, 'i'));
    }

    void everyRequestIsRecorded() {
        // Removing the log first means it holds only this test's two requests: the POST query,
        // then the GET, whose body is empty.
        QFile::remove(serverFile("requests.txt"));
        configure("latestVersion=1.3.0", "");
        QCOMPARE(download(kvxNetworkTool().getVersionInfo()).size(), 1);
        QFile requests(serverFile("requests.txt"));
        QVERIFY(requests.open(QIODevice::ReadOnly));
        QCOMPARE(requests.readAll(), QByteArray("POST /api/new/fittings fittingsName=LumenoPC-DP&versionCode=1.2.2&"
                                                "sn_code=&platformName=Q4M27&client_version=\n"
                                                "GET /download/setup.exe \n"));
    }
};

// A QCoreApplication is enough: nothing here needs widgets.
QTEST_GUILESS_MAIN(UpdateServerProgramTest)
#include "update_server_program_test.moc"
