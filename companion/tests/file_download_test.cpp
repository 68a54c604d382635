// The installer download against a real HTTP server on 127.0.0.1: verified, refused and
// failed downloads, what each leaves in the download folder, a server that falls silent, the
// names and addresses that are refused before anything is requested, and the check the window
// makes again before it starts the installer.
#include <QDirIterator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslSocket>
#include <QtTest>

#include <memory>

#include "kvxFileDownloadTool.h"
#include "kvxNetworkTool.h"
#include "message_capture.h"
#include "update_world.h"

using update_server::DownloadMode;
using update_server::UpdateServer;

// Registers DownloadMode with Qt's meta-type system, so the data tables below can carry it in a
// column and QFETCH can read it back out of a row.
Q_DECLARE_METATYPE(update_server::DownloadMode)

namespace {

// A Windows-style path on the simulated machine, handed to the tool as its download folder;
// world_->machine.host maps it to the real folder that the checks read.
const char* const kDownloads = "C:/App/Downloads";
// The path that fileFinished is expected to report: the download folder plus the last segment of
// url(), which is "setup.exe" by default.
const char* const kInstaller = "C:/App/Downloads/setup.exe";

// Bytes enough to arrive in several pieces.
QByteArray installerBytes() {
    QByteArray bytes;
    bytes.reserve(300000);
    // A fixed seed makes every run serve the same bytes, so each test hashes the same installer
    // and gets the same SHA-256 check value.
    quint32 state = 12345;
    for (int i = 0; i < 300000; ++i) {
        // The state advances by a fixed multiply-add with 32-bit wraparound, and only its top byte
        // is kept. The test needs varied content, not random content.
        state = state * 1103515245u + 12345u;
        bytes.append(static_cast<char>(state >> 24));
    }
    return bytes;
}

// Records what one call of download() saw. The signal lists hold each emission's arguments as the
// QSignalSpy recorded them, and the log lists hold the message text without its level prefix.
struct Outcome {
    QList<QVariantList> finished;  // fileFinished: path, error
    QList<QVariantList> errors;    // fileError: text, code
    QList<QVariantList> progress;  // fileDownloadProgress: received, total
    QStringList critical;          // qCritical lines
    QStringList warnings;          // qWarning lines
    QStringList debug;             // qDebug lines
};

// The bounds are exclusive, so only 1001 to 1099 count. Codes that come from QNetworkReply or
// QSslError fall outside this range, and download() keeps waiting after those for the fileFinished
// that follows.
bool isOwnError(int code) { return code > 1000 && code < 1100; }

// An unreadable or missing file gives an empty array, which never equals the 300000-byte
// installer, so a missing file fails the comparisons below.
QByteArray readFile(const QString& hostPath) {
    QFile file(hostPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// init() builds a fresh UpdateWorld for each test, made up of a local update server and a
// simulated machine, and cleanup() tears it down and restores the tool's default transfer
// time-out.
class FileDownloadTest : public QObject {
    Q_OBJECT

private:
    // Rebuilt for each test, so server request counts and files on the machine never carry over
    // from one test to the next.
    std::unique_ptr<UpdateWorld> world_;
    // The bytes the server serves, and the bytes whose hash serves as the expected check value.
    QByteArray installer_;

    // The name is appended exactly as given, so percent signs and other characters reach the tool
    // as written. An empty name gives the folder prefix that stands in for "{server}" in the
    // refusal rows.
    QString url(const QString& name = "setup.exe") const { return world_->server.baseUrl() + "/download/" + name; }

    // Runs one download to its end: fileFinished, or a fileError of the tool's own, after
    // which nothing follows.
    void download(kvxFileDownloadTool& tool, const QString& address, const QString& checkcode, Outcome* outcome) {
        // The spies and the capture exist before startDownload, so anything emitted or logged
        // within that call itself is recorded as well.
        QSignalSpy finished(&tool, &kvxFileDownloadTool::fileFinished);
        QSignalSpy errors(&tool, &kvxFileDownloadTool::fileError);
        QSignalSpy progress(&tool, &kvxFileDownloadTool::fileDownloadProgress);
        // Collects the log lines, each one carrying a two-character level prefix that the loop
        // below sorts on and strips.
        MessageCapture capture;
        tool.setDownloadDir(kDownloads);
        tool.setCheckcode(checkcode);
        tool.startDownload(address);
        // A fileError with a network code is followed by fileFinished, as in the 404 row where
        // both arrive, so it does not end the wait. A code in the tool's own range does end it,
        // because nothing follows such an error.
        const auto ended = [&] {
            if (!finished.isEmpty()) return true;
            for (const QVariantList& error : errors) {
                if (isOwnError(error[1].toInt())) return true;
            }
            return false;
        };
        // Spins the event loop, which the asynchronous transfer needs in order to progress, for up
        // to 60 s. On a timeout the macro fails the test and returns from this helper.
        QTRY_VERIFY_WITH_TIMEOUT(ended(), 60000);
        // Lines with any other prefix are dropped. mid(2) removes the letter and the blank after
        // it.
        for (const QString& message : capture.messages()) {
            if (message.startsWith("D ")) outcome->debug << message.mid(2);
            if (message.startsWith("C ")) outcome->critical << message.mid(2);
            if (message.startsWith("W ")) outcome->warnings << message.mid(2);
        }
        // Copies the spies' recorded argument lists out, so the caller can compare them after the
        // spies go out of scope.
        outcome->finished = finished;
        outcome->errors = errors;
        outcome->progress = progress;
    }

    // Every file below the application folder but its assistant.ini, as paths relative to it.
    QStringList applicationFiles() const {
        QStringList files;
        const QString root = world_->machine.host("C:\\App");
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next().mid(root.size() + 1);
        files.removeAll("assistant.ini");
        files.sort();
        return files;
    }

private slots:
    void init() {
        world_.reset(new UpdateWorld);
        QVERIFY(world_->listening);
        installer_ = installerBytes();
        world_->server.config().installer = installer_;
    }
    void cleanup() {
        world_.reset();
        kvxFileDownloadTool::setTransferTimeout(kvxFileDownloadTool::kTransferTimeoutMs);
    }

    void downloads_data() {
        QTest::addColumn<DownloadMode>("mode");
        QTest::addColumn<QString>("checkcode");  // "ok": the installer's, "OK": the same in capitals
        QTest::addColumn<int>("finishedError");  // -1: no fileFinished
        QTest::addColumn<QVariantList>("errors");
        QTest::addColumn<bool>("totalKnown");

        // Stands for a row in which no fileFinished may arrive at all.
        const int none = -1;
        // The single fileError that the rows failing the hash comparison expect. No fileFinished
        // follows it, because CheckcodeError is one of the tool's own codes.
        const QVariantList checkFailed{QVariantList{"File Check Error", int(kvxFileDownloadTool::CheckcodeError)}};
        QTest::newRow("matching") << DownloadMode::Normal << "ok" << 0 << QVariantList{} << true;
        // downloads() turns "OK" into the upper-case hex digest, so this row passes only if the
        // hash comparison ignores case.
        QTest::newRow("matching in capitals") << DownloadMode::Normal << "OK" << 0 << QVariantList{} << true;
        // A well-formed digest of other content, so the data arrives in full but is rejected.
        QTest::newRow("mismatch") << DownloadMode::Normal << update_server::sha256Hex("other") << none << checkFailed
                                  << true;
        QTest::newRow("no check value") << DownloadMode::Normal << "" << none << checkFailed << true;
        // The server sends no Content-Length, so the total stays unknown during the transfer, and
        // the totalKnown column is false.
        QTest::newRow("no length") << DownloadMode::NoLength << "ok" << 0 << QVariantList{} << false;
        // The redirect is not followed, which the single server request checked in downloads()
        // confirms, and what does arrive fails the check.
        QTest::newRow("redirect") << DownloadMode::Redirect << "ok" << none << checkFailed << true;
        // A 404 is reported twice: as "Http Network Error" carrying Qt's ContentNotFoundError, and
        // as the error in fileFinished.
        QTest::newRow("404") << DownloadMode::NotFound << "ok" << int(QNetworkReply::ContentNotFoundError)
                             << QVariantList{QVariantList{"Http Network Error", int(QNetworkReply::ContentNotFoundError)}}
                             << true;
        // The server closes the connection before the body is complete, which Qt reports as
        // RemoteHostClosedError.
        QTest::newRow("cut short") << DownloadMode::CutShort << "ok" << int(QNetworkReply::RemoteHostClosedError)
                                   << QVariantList{QVariantList{"Http Network Error", int(QNetworkReply::RemoteHostClosedError)}}
                                   << true;
    }
    void downloads() {
        QFETCH(DownloadMode, mode);
        QFETCH(QString, checkcode);
        QFETCH(int, finishedError);
        QFETCH(QVariantList, errors);
        QFETCH(bool, totalKnown);
        // The mode has to be set before the request is made, because the server reads its config
        // as it answers.
        world_->server.config().downloadMode = mode;
        // Swaps the placeholders for the real digest of installer_, in lower case or in capitals.
        if (checkcode == "ok") checkcode = update_server::sha256Hex(installer_);
        if (checkcode == "OK") checkcode = update_server::sha256Hex(installer_).toUpper();
        // An older installer is replaced, whatever the outcome.
        world_->machine.write(kInstaller, "an older installer");

        kvxFileDownloadTool tool;
        Outcome outcome;
        download(tool, url(), checkcode, &outcome);

        // The table holds each expected error as a QVariantList wrapped in a QVariant, so each
        // recorded list is wrapped the same way before comparing.
        QCOMPARE(outcome.errors.size(), errors.size());
        for (int i = 0; i < errors.size(); ++i) QCOMPARE(QVariant(outcome.errors[i]), errors[i]);
        if (finishedError < 0) {
            QCOMPARE(outcome.finished.size(), 0);
        } else {
            QCOMPARE(outcome.finished.size(), 1);
            // The reported path uses forward slashes, exactly as kInstaller does, and the error is
            // 0 on success.
            QCOMPARE(outcome.finished[0], (QVariantList{kInstaller, finishedError}));
        }
        // A verified installer under its name, or nothing at all: no partial file either.
        if (finishedError == 0) {
            // The older installer written above has been replaced by the full new content.
            QCOMPARE(readFile(world_->machine.host(kInstaller)), installer_);
            // Only files are listed, so this also proves that no ".part" file or other leftover
            // remains.
            QCOMPARE(applicationFiles(), QStringList{"Downloads/setup.exe"});
        } else {
            // Even the older installer is gone. A Downloads folder may remain, but it holds no
            // file.
            QCOMPARE(applicationFiles(), QStringList{});
        }

        // Every row, the failed ones included, reports progress at least once.
        QVERIFY(!outcome.progress.isEmpty());
        const QVariantList last = outcome.progress.last();
        // After a success, the last report has counted every byte of the installer.
        if (finishedError == 0) QCOMPARE(last[0].toLongLong(), qint64(installer_.size()));
        if (totalKnown) {
            // A known total is never reported as -1, not even in the rows that fail.
            for (const QVariantList& report : outcome.progress) QVERIFY(report[1].toLongLong() >= 0);
        } else {
            // Unknown while the data comes; Qt's last report, at the end, counts what came.
            QCOMPARE(outcome.progress.first()[1].toLongLong(), qint64(-1));
            // Every report but the last is checked, because the final report may carry the real
            // count.
            for (int i = 0; i + 1 < outcome.progress.size(); ++i) {
                QCOMPARE(outcome.progress[i][1].toLongLong(), qint64(-1));
            }
        }
        if (mode == DownloadMode::Redirect) {
            QCOMPARE(world_->server.requests().size(), 1);  // never where the redirect pointed
        }
        // Only the 404 and cut-short rows produce this error, so finishedError is enough to pick
        // which enum name the debug line must contain.
        if (!errors.isEmpty() && errors[0].toList()[0] == "Http Network Error") {
            QVERIFY(outcome.debug.contains("Http network error: QNetworkReply::" +
                                           QString(finishedError == int(QNetworkReply::ContentNotFoundError)
                                                       ? "ContentNotFoundError"
                                                       : "RemoteHostClosedError")));
        }
    }

    // A server that falls silent, halfway through the body or before it answers at all: once
    // nothing has come for the transfer time-out, the download fails as a transfer that broke
    // off does, leaves no file and says why in the log. The next download, from the server
    // answering again, goes through.
    void aServerThatFallsSilentEndsTheDownload_data() {
        QTest::addColumn<DownloadMode>("mode");
        QTest::addColumn<qint64>("received");  // what came before the silence
        // Half of the 300000 bytes arrive before the server stops sending, so 150000 must be the
        // most that progress ever reports.
        QTest::newRow("stalled halfway") << DownloadMode::Stall << qint64(300000 / 2);
        // The server accepts the request but never answers, so nothing at all is received.
        QTest::newRow("never answered") << DownloadMode::Silent << qint64(0);
    }
    void aServerThatFallsSilentEndsTheDownload() {
        QFETCH(DownloadMode, mode);
        QFETCH(qint64, received);
        // Shortens the time-out to keep the test quick. cleanup() restores kTransferTimeoutMs
        // afterwards, so later tests run with the default.
        kvxFileDownloadTool::setTransferTimeout(1500);
        world_->server.config().downloadMode = mode;
        {
            kvxFileDownloadTool tool;
            Outcome outcome;
            download(tool, url(), update_server::sha256Hex(installer_), &outcome);
            // A time-out is reported with the same code as an aborted reply, both in fileError and
            // in fileFinished.
            const int canceled = int(QNetworkReply::OperationCanceledError);
            QCOMPARE(outcome.errors, (QList<QVariantList>{{"Http Network Error", canceled}}));
            QCOMPARE(outcome.finished, (QList<QVariantList>{{kInstaller, canceled}}));
            // Exactly one warning, in which 1500 ms appears as "1.5 s" followed by the address.
            QCOMPARE(outcome.warnings, QStringList{"Download stopped: the server sent nothing for 1.5 s: " + url()});
            QVERIFY(outcome.debug.contains("Http network error: QNetworkReply::OperationCanceledError"));
            // Takes the largest count rather than the last one, so the check holds however many
            // reports came before the silence.
            qint64 most = 0;
            for (const QVariantList& report : outcome.progress) most = qMax(most, report[0].toLongLong());
            QCOMPARE(most, received);
            QCOMPARE(applicationFiles(), QStringList{});
        }
        // The server answers normally again, and a fresh tool downloads from it.
        world_->server.config().downloadMode = DownloadMode::Normal;
        kvxFileDownloadTool again;
        Outcome outcome;
        download(again, url(), update_server::sha256Hex(installer_), &outcome);
        QCOMPARE(outcome.finished, (QList<QVariantList>{{kInstaller, 0}}));
        QCOMPARE(readFile(world_->machine.host(kInstaller)), installer_);
        // One request from the silent attempt and one from this retry. The time-out did not cause
        // a retry of its own.
        QCOMPARE(world_->server.requests().size(), 2);
    }

    // The time-out counts from the last data that came, not from the start: a download that
    // takes longer than it but never pauses that long goes through.
    void aSlowDownloadThatKeepsSendingGoesThrough() {
        // With 1.5 s, the whole transfer of almost 4 s takes longer than the time-out, but no
        // single gap between pieces reaches it.
        kvxFileDownloadTool::setTransferTimeout(1500);
        // No Content-Length, so the transfer ends only when the body is complete.
        world_->server.config().downloadMode = DownloadMode::NoLength;
        world_->server.config().pieceIntervalMs = 200;  // 19 pieces: almost 4 s
        kvxFileDownloadTool tool;
        Outcome outcome;
        download(tool, url(), update_server::sha256Hex(installer_), &outcome);
        // Each 200 ms gap restarts the time-out, so no error is reported at all.
        QVERIFY(outcome.errors.isEmpty());
        QCOMPARE(outcome.finished, (QList<QVariantList>{{kInstaller, 0}}));
        QCOMPARE(readFile(world_->machine.host(kInstaller)), installer_);
    }

    void theFolderIsMadeWhenMissing() {
        // init() creates no Downloads folder, so the tool must make the folder itself.
        QVERIFY(!world_->machine.exists(kDownloads));
        kvxFileDownloadTool tool;
        Outcome outcome;
        download(tool, url(), update_server::sha256Hex(installer_), &outcome);
        QCOMPARE(outcome.finished, (QList<QVariantList>{{kInstaller, 0}}));
        QCOMPARE(readFile(world_->machine.host(kInstaller)), installer_);
    }

    void anOfferedInstallerDownloadsAndChecksAgain() {
        // A later version on the server makes kvxNetworkTool report an update, with the address
        // and the check value the window would use.
        world_->server.config().latestVersion = "1.3.0";
        const kvxVersionInfo offer = kvxNetworkTool().getVersionInfo();
        QVERIFY(offer.isUpdateOffered());

        kvxFileDownloadTool tool;
        Outcome outcome;
        // The offer's own address and check value are used, not the test's url() and digest.
        download(tool, offer.getUrl(), offer.getCheckcode(), &outcome);
        QCOMPARE(outcome.finished, (QList<QVariantList>{{kInstaller, 0}}));
        QVERIFY(outcome.errors.isEmpty());

        // Right before the installer starts, the window checks the file once more.
        QVERIFY(tool.verifyFile(kInstaller));
        QVERIFY(tool.verifyFile("C:\\App\\Downloads\\setup.exe"));  // as the installer is started
        // Another file in the same folder is refused, even though it was never written.
        QVERIFY(!tool.verifyFile("C:/App/Downloads/other.exe"));
        // The right file name outside the download folder is refused as well.
        QVERIFY(!tool.verifyFile("C:/App/setup.exe"));
        // Appending one byte changes the hash, so the file the tool wrote no longer passes.
        world_->machine.write(kInstaller, installer_ + "x");
        QVERIFY(!tool.verifyFile(kInstaller));
        // A missing file fails the check too.
        QVERIFY(QFile::remove(world_->machine.host(kInstaller)));
        QVERIFY(!tool.verifyFile(kInstaller));
        // A tool that has downloaded nothing accepts no file.
        QVERIFY(!kvxFileDownloadTool().verifyFile(kInstaller));  // a tool that downloaded nothing
    }

    void refusedBeforeAnyRequest_data() {
        QTest::addColumn<QString>("address");  // "{server}" stands for the server's download folder
        QTest::addColumn<QString>("critical");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("code");
        // File names from the URL that could leave the download folder or that Windows
        // gives no file.
        const QString opened = "Download local file cannot be opened.";
        // The code that every name refusal below expects.
        const int file = kvxFileDownloadTool::LocalFileError;
        // A query or fragment is not cut off the name; the whole address is refused.
        QTest::newRow("a query") << "{server}setup.exe?v=2" << opened << "Local File Error" << file;
        QTest::newRow("a fragment") << "{server}setup.exe#top" << opened << "Local File Error" << file;
        // url("") ends in a slash, so the address leaves no file name.
        QTest::newRow("no name") << "{server}" << opened << "Local File Error" << file;
        QTest::newRow("dot") << "{server}." << opened << "Local File Error" << file;
        QTest::newRow("dot dot") << "{server}.." << opened << "Local File Error" << file;
        // Backslashes count as separators on Windows, so "..\\" would reach C:\App, where
        // refusedBeforeAnyRequest puts a file named setup.exe.
        QTest::newRow("backslash up") << "{server}..\\setup.exe" << opened << "Local File Error" << file;
        // A drive-relative name that would resolve outside the download folder.
        QTest::newRow("drive") << "{server}C:setup.exe" << opened << "Local File Error" << file;
        // Each forbidden character gets its own row, placed in the middle of the name so that it,
        // and not an edge case, causes the refusal.
        for (const char* forbidden : {"<", ">", "\"", "|", "*"}) {
            QTest::addRow("forbidden %s", forbidden)
                << "{server}set" + QString(forbidden) + "up.exe" << opened << "Local File Error" << file;
        }
        QTest::newRow("a control character") << "{server}set\x01up.exe" << opened << "Local File Error" << file;
        QTest::newRow("a trailing dot") << "{server}setup.exe." << opened << "Local File Error" << file;
        QTest::newRow("a trailing blank") << "{server}setup.exe " << opened << "Local File Error" << file;
        // Device names are refused in any letter case, both alone and followed by an extension,
        // and COM0 and LPT0 are refused as well. Each name adds two rows.
        for (const char* device : {"CON", "prn", "Aux", "NUL", "COM1", "com9", "COM0", "LPT1", "lpt9", "LPT0"}) {
            QTest::addRow("device %s", device) << "{server}" + QString(device) << opened << "Local File Error" << file;
            QTest::addRow("device %s.exe", device)
                << "{server}" + QString(device) + ".exe" << opened << "Local File Error" << file;
        }
        // A blank before the extension, and a double extension, still leave a device name.
        QTest::newRow("device with blanks before its extension") << "{server}nul .tar.gz" << opened
                                                                 << "Local File Error" << file;
        // COM and LPT followed by superscript digits are refused like the plain digits.
        for (const QString& device : {QStringLiteral("COM\u00B9"), QStringLiteral("com\u00B2.exe"), QStringLiteral("LPT\u00B3.exe")}) {
            QTest::addRow("device %s", qPrintable(device)) << "{server}" + device << opened << "Local File Error" << file;
        }
        // Addresses that are not of the web.
        const int url = kvxFileDownloadTool::UrlError;
        // The critical line shows each address in double quotes, exactly as it was given.
        for (const QString address : {"ftp://127.0.0.1:21/setup.exe", "file:///C:/App/setup.exe", "setup.exe", ""}) {
            QTest::addRow("not web: %s", qPrintable(address))
                << address << "Download url is not http or https: \"" + address + "\"" << "Url Error" << url;
        }
    }
    void refusedBeforeAnyRequest() {
        QFETCH(QString, address);
        QFETCH(QString, critical);
        QFETCH(QString, error);
        QFETCH(int, code);
        // A file beside the Downloads folder that an escaping name could overwrite. The check
        // below shows it is still the only file.
        world_->machine.write("C:\\App\\setup.exe", "beside the folder");
        kvxFileDownloadTool tool;
        Outcome outcome;
        // QString::replace changes address in place, and the result is what the tool receives.
        download(tool, address.replace("{server}", url("")), update_server::sha256Hex(installer_), &outcome);
        // Exactly one critical line, with no further messages at that level.
        QCOMPARE(outcome.critical, QStringList{critical});
        QCOMPARE(outcome.errors, (QList<QVariantList>{{error, code}}));
        QVERIFY(outcome.finished.isEmpty());
        QCOMPARE(world_->server.requests().size(), 0);
        // Nothing made, removed or written anywhere.
        QCOMPARE(applicationFiles(), QStringList{"setup.exe"});
        // Refusal comes before the folder is made.
        QVERIFY(!world_->machine.exists(kDownloads));
    }

    void ordinaryInstallerNamesAreTaken_data() {
        QTest::addColumn<QString>("inUrl");    // the name as the URL ends in it
        QTest::addColumn<QString>("served");   // the name the server serves it under
        QTest::newRow("blanks") << "VemoVR Lumeno DP Setup 1.3.0.exe" << "VemoVR Lumeno DP Setup 1.3.0.exe";
        QTest::newRow("brackets") << "setup(1).exe" << "setup(1).exe";
        QTest::newRow("letters of other scripts")
            << QStringLiteral("\u0423\u0441\u0442\u0430\u043D\u043E\u0432\u043A\u0430 \u5B89\u88C5.exe")
            << QStringLiteral("\u0423\u0441\u0442\u0430\u043D\u043E\u0432\u043A\u0430 \u5B89\u88C5.exe");
        QTest::newRow("accents") << QStringLiteral("Mis\u00E0 jour \u00FCber.exe") << QStringLiteral("Mis\u00E0 jour \u00FCber.exe");
        // Taken as it stands: the file keeps the percent signs, and nothing is decoded into
        // a separator or a dot.
        QTest::newRow("percent-encoded") << "VemoVR%20Setup%201.3.exe" << "VemoVR Setup 1.3.exe";
        QTest::newRow("percent-encoded dots and separator") << "%2E%2E%2Fsetup.exe" << "../setup.exe";
        QTest::newRow("percent-encoded separator") << "..%2Fsetup.exe" << "../setup.exe";
        // Signs outside the forbidden set pass, including brackets, braces, quote, tilde and
        // ampersand.
        QTest::newRow("other signs") << "setup_v1.3.0-beta+1;a,b=c[2]{3}'~!@$&.exe" << "setup_v1.3.0-beta+1;a,b=c[2]{3}'~!@$&.exe";
        // A device name is refused only when it is the whole stem, not when it begins a longer
        // word.
        QTest::newRow("a device name within a longer name") << "CONSOLE setup.exe" << "CONSOLE setup.exe";
        // Only a single digit after COM makes a device name.
        QTest::newRow("COM10") << "COM10.exe" << "COM10.exe";
        // A leading dot is allowed, unlike a trailing one.
        QTest::newRow("a leading dot") << ".setup.exe" << ".setup.exe";
    }
    void ordinaryInstallerNamesAreTaken() {
        QFETCH(QString, inUrl);
        QFETCH(QString, served);
        // The server serves the installer under the decoded name, while the URL carries inUrl as
        // written.
        world_->server.config().installerName = served;
        kvxFileDownloadTool tool;
        Outcome outcome;
        download(tool, url(inUrl), update_server::sha256Hex(installer_), &outcome);
        // The expected path joins the raw inUrl, so any percent signs stay in the file name.
        const QString path = QString(kDownloads) + "/" + inUrl;
        // On failure, prints the critical lines as the reason.
        QVERIFY2(outcome.errors.isEmpty(), qPrintable(outcome.critical.join('\n')));
        QCOMPARE(outcome.finished, (QList<QVariantList>{{path, 0}}));
        QCOMPARE(readFile(world_->machine.host(path)), installer_);
        // Exactly one file, so no ".part" file remains and no other name was written.
        QCOMPARE(applicationFiles(), QStringList{"Downloads/" + inUrl});
    }

    void localFailuresAreReportedBeforeAnyRequest() {
        // The folder cannot be made: a file stands where it would be.
        world_->machine.write("C:\\App\\Downloads", "a file");
        {
            kvxFileDownloadTool tool;
            Outcome outcome;
            // The check value "00" is never used, because both cases fail before any request.
            download(tool, url(), "00", &outcome);
            // Two blanks: the text ends in a blank and the quoted path follows after a separator.
            QCOMPARE(outcome.debug, QStringList{"Cannot make download path:  \"C:/App/Downloads\""});
            QCOMPARE(outcome.errors, (QList<QVariantList>{{"Download Path Error", int(kvxFileDownloadTool::DownloadPathError)}}));
        }
        // The file cannot be opened: a folder stands where it would be written.
        QVERIFY(QFile::remove(world_->machine.host("C:\\App\\Downloads")));
        // A folder standing at the temporary ".part" name, which is where the data would be
        // written first.
        world_->machine.mkdir("C:\\App\\Downloads\\setup.exe.part");
        {
            kvxFileDownloadTool tool;
            Outcome outcome;
            download(tool, url(), "00", &outcome);
            QCOMPARE(outcome.critical, QStringList{"Download local file cannot be opened."});
            QCOMPARE(outcome.errors, (QList<QVariantList>{{"Local File Error", int(kvxFileDownloadTool::LocalFileError)}}));
        }
        // Neither failed attempt reached the server.
        QCOMPARE(world_->server.requests().size(), 0);
    }

    void sslErrorsAreReported() {
        // Without a TLS backend no https server can run, so the test is skipped instead of failed.
        if (!QSslSocket::supportsSsl()) QSKIP("no TLS library");
        // The build supplies TLS_CERTIFICATE and TLS_KEY as the paths of a self-signed pair.
        QFile certificate(TLS_CERTIFICATE), key(TLS_KEY);
        QVERIFY(certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
        UpdateServer tlsServer;
        // Port 0 lets the system pick a free port, which baseUrl() then reports.
        QVERIFY(tlsServer.listen(0, certificate.readAll(), key.readAll()));
        tlsServer.config().installer = installer_;

        kvxFileDownloadTool tool;
        Outcome outcome;
        download(tool, tlsServer.baseUrl() + "/download/setup.exe", update_server::sha256Hex(installer_), &outcome);
        // The self-signed certificate is not accepted: the SSL errors, then the failed transfer.
        QCOMPARE(outcome.errors.size(), 2);
        QCOMPARE(outcome.errors[0][0].toString(), QString("SSL Error"));
        // The first error carries a QSslError code, which must not be NoError.
        QVERIFY(outcome.errors[0][1].toInt() != QSslError::NoError);
        QCOMPARE(outcome.errors[1],
                 (QVariantList{"Http Network Error", int(QNetworkReply::SslHandshakeFailedError)}));
        QCOMPARE(outcome.finished,
                 (QList<QVariantList>{{kInstaller, int(QNetworkReply::SslHandshakeFailedError)}}));
        // The first debug line is the SSL one, written before the network error.
        QVERIFY(outcome.debug.value(0).startsWith("SSL error: ("));
        QCOMPARE(applicationFiles(), QStringList{});
        // The handshake fails before any HTTP request is made.
        QCOMPARE(tlsServer.requests().size(), 0);
    }

    void aToolEndedMidwayLeavesNothing() {
        // The server never answers, so the download stays open for as long as the tool lives.
        world_->server.config().downloadMode = DownloadMode::Silent;
        // Created on the heap so it can be destroyed while the transfer is still open.
        auto* tool = new kvxFileDownloadTool;
        QSignalSpy finished(tool, &kvxFileDownloadTool::fileFinished);
        QSignalSpy errors(tool, &kvxFileDownloadTool::fileError);
        tool->setDownloadDir(kDownloads);
        tool->setCheckcode(update_server::sha256Hex(installer_));
        tool->startDownload(url());
        // Waits until the server has seen the request. By then the ".part" file exists.
        QTRY_COMPARE_WITH_TIMEOUT(world_->server.requests().size(), 1, 60000);
        // During the transfer, data goes to "setup.exe.part" and never to the final name.
        QCOMPARE(applicationFiles(), QStringList{"Downloads/setup.exe.part"});
        // Deleting the tool removes the ".part" file without emitting any signal.
        delete tool;
        QCOMPARE(finished.count(), 0);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(applicationFiles(), QStringList{});
    }
};

// Runs the tests in a QCoreApplication, whose event loop the network code and QTRY waits need,
// without a GUI.
QTEST_GUILESS_MAIN(FileDownloadTest)
#include "file_download_test.moc"
