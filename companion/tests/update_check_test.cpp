// The update check against a real HTTP server on 127.0.0.1: the request as the server sees
// it, every kind of answer and the code the caller gets for it, no server, a silent one and one that stalls halfway,
// the answer's parsing, and the wait that keeps the GUI thread running.
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "kvxNetworkTool.h"
#include "kvxTimeTool.h"
#include "kvxVersionInfo.h"
#include "message_capture.h"
#include "update_world.h"

using update_server::QueryMode;

// Registers QueryMode with Qt's meta-type system, which QTest::addColumn<QueryMode> and QFETCH
// need for the silent-server rows below.
Q_DECLARE_METATYPE(update_server::QueryMode)
using update_server::UpdateServer;

namespace {

// The exact form text each query must carry, compared byte for byte with every request body the
// server records; the sn_code and client_version fields go out with no value.
const char* const kBody = "fittingsName=LumenoPC-DP&versionCode=1.2.2&sn_code=&platformName=Q4M27&client_version=";

// A TCP port on 127.0.0.1 that is bound but never listens: connecting to it is refused, and
// no one else can take it while the object lives.
class RefusingPort {
public:
    // The address is value-initialised, so its port is 0 and bind picks any free loopback port;
    // listen is never called, so connecting to it is refused.
    RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Also serves as the in-out length for getsockname, which writes back the size of the
        // address it fills.
        socklen_t size = sizeof address;
        // Any failure is fatal: without a bound port the refused rows would have nothing to point
        // at.
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            qFatal("no port to refuse on");
        }
        // getsockname reports the port bind chose, in network byte order.
        port_ = ntohs(address.sin_port);
    }
    // Closing the descriptor frees the port for others again.
    ~RefusingPort() { ::close(socket_); }
    // Copying is deleted so two objects never close the same descriptor.
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    quint16 port() const { return port_; }

private:
    // Held open for the object's whole life; that is what keeps the port taken.
    int socket_;
    quint16 port_ = 0;
};

// Every member of an info, in the class's order.
QStringList members(const kvxVersionInfo& info) {
    // The error code is turned into decimal text so a whole info compares as one QStringList, in
    // the order the answersAreParsed columns list.
    return {info.getStatus(), info.getFittings(), info.getVersion(), info.getPlatform(),
            info.getUrl(), info.getCheckcode(), info.getCheckcodeB(), QString::number(info.getErrorcode())};
}

// The texts of the captured messages of one kind ('D' debug, 'C' critical, ...).
QStringList ofKind(const QStringList& messages, char kind) {
    // Drops the first two characters of each match, the kind letter and the one after it, so "D
    // error: x" becomes "error: x".
    QStringList texts;
    for (const QString& message : messages) {
        if (message.startsWith(QLatin1Char(kind))) texts << message.mid(2);
    }
    return texts;
}

// True when every message matches its pattern, in order.
bool matchAll(const QStringList& messages, const QStringList& patterns) {
    // A different count fails at once, so an extra or a missing message fails the match; two empty
    // lists match.
    if (messages.size() != patterns.size()) return false;
    for (int i = 0; i < patterns.size(); ++i) {
        // anchoredPattern makes each pattern match the whole message, not just a part of it.
        if (!QRegularExpression(QRegularExpression::anchoredPattern(patterns[i])).match(messages[i]).hasMatch()) {
            return false;
        }
    }
    return true;
}

// The JSON texts below write "\/" for "/" where two would meet: moc reads "//" in a raw
// string as the start of a comment.
const char* const kOffer =
    R"({"status":"success","updateinfo":{"fittings":"LumenoPC-DP","version":"1.3.0","platform":"Q4M27",)"
    R"("url":"http:\/\/127.0.0.1:1/download/setup.exe","checkcode":"00ff","checkcodeB":"b"}})";

}  // namespace

// Each test slot, and each data row, runs against a fresh UpdateWorld built in init and dropped in
// cleanup.
class UpdateCheckTest : public QObject {
    Q_OBJECT

private:
    // Rebuilt for every test, so the server's settings and its record of requests never carry over
    // from one row to the next.
    std::unique_ptr<UpdateWorld> world_;

    // Puts the server in Raw mode with this status and body; the rows below then expect exactly
    // that reply to come back.
    void answerRaw(int status, const QByteArray& body) {
        world_->server.config().queryMode = QueryMode::Raw;
        world_->server.config().rawStatus = status;
        world_->server.config().rawBody = body;
    }

private slots:
    void init() {
        world_.reset(new UpdateWorld);
        // Fails here, not with misleading codes later, when the server could not bind its port.
        QVERIFY(world_->listening);
    }
    void cleanup() { world_.reset(); }

    void theQueryIsOnePostOfTheFormTextEveryTime() {
        // One expected warning per query; Qt Test fails the test if an ignored message never
        // arrives, so both queries must give it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^content-type missing in HTTP POST"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^content-type missing in HTTP POST"));
        kvxNetworkTool tool;
        // Each getVersionInfo call sends a request of its own, which is why two calls must leave
        // two requests.
        tool.getVersionInfo();
        tool.getVersionInfo();
        const QList<update_server::Request> requests = world_->server.requests();
        QCOMPARE(requests.size(), 2);
        for (const update_server::Request& request : requests) {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.target, QByteArray("/api/new/fittings"));
            QCOMPARE(request.body, QByteArray(kBody));
            // No content type of the companion's: the one Qt puts in its place.
            QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        }
    }

    void theContentTypeWarningStaysOutOfTheLog() {
        // The companion as installed, with its message handler and every level logged.
        world_->setAssistantIni("serverIp=" + world_->server.baseUrl().toUtf8() + "\nloglevel=0\n");
        // A 404 gives the probe a known code to print.
        answerRaw(404, "{}");
        const QString program = world_->machine.host("C:\\App\\VemoVR Lumeno DP.exe");
        // A hard link is tried first; only the copy fallback must succeed.
        if (::link(PROBE_PATH, QFile::encodeName(program).constData()) != 0) QVERIFY(QFile::copy(PROBE_PATH, program));
        QProcess probe;
        // The probe's standard error goes straight to this test's, while its standard output stays
        // readable for the printed code.
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(program, QStringList());
        // The server answers from this thread's events.
        QTRY_VERIFY_WITH_TIMEOUT(probe.state() == QProcess::NotRunning, 60000);
        // The probe returns 0 whatever the answer; the check's result is the line it printed.
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(probe.readAllStandardOutput(), QByteArray("404\n"));
        QCOMPARE(world_->server.requests().size(), 1);
        const QString log = QString::fromUtf8(world_->machine.read("C:\\App\\Logs\\VemoVR Lumeno DP.log"));
        QVERIFY2(log.contains("[INFO ]") && log.contains("error: "), qPrintable(log));  // the check did log
        // The warning Qt raised about the missing content type would contain this word; its
        // absence means it never reached the log.
        QVERIFY2(!log.contains("content-type"), qPrintable(log));
    }

    void answersBecomeCodes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("checkcode");
        // An empty list here means the check must log no debug message at all.
        QTest::addColumn<QStringList>("debug");  // patterns of the debug messages, in order

        const QStringList none;
        // The dot is escaped because each entry is a regular expression.
        const QStringList noOffer{"error: no usable update offer\\."};
        // Only 533 means the installed version is the latest; it wins over an offer in the same
        // body.
        QTest::newRow("533 latest") << 200 << QByteArray(R"({"status":"error","errorcode":533})") << 533 << ""
                                    << "" << "" << none;
        QTest::newRow("533 beside an offer")
            << 200 << QByteArray(R"({"errorcode":533,"updateinfo":{"version":"1.3.0","url":"http:\/\/x/s.exe","checkcode":"ab"}})")
            << 533 << "" << "" << "" << none;
        QTest::newRow("532 special") << 200 << QByteArray(R"({"status":"error","errorcode":532})") << 532 << "" << ""
                                     << "" << none;
        QTest::newRow("409 unknown param") << 200 << QByteArray(R"({"status":"error","errorcode":409})") << 409 << ""
                                           << "" << "" << none;
        QTest::newRow("an offer") << 200 << QByteArray(kOffer) << 0 << "1.3.0"
                                  << "http://127.0.0.1:1/download/setup.exe" << "00ff" << none;
        // The string "533" parses as 0 (see answersAreParsed), and with no updateinfo there is no
        // offer, so the caller gets 998.
        QTest::newRow("533 as a string") << 200 << QByteArray(R"({"status":"error","errorcode":"533"})") << 998 << ""
                                         << "" << "" << noOffer;
        QTest::newRow("533.5") << 200 << QByteArray(R"({"status":"error","errorcode":533.5})") << 998 << "" << ""
                               << "" << noOffer;
        // A status other than 200 becomes the code itself, even though the body holds 533.
        QTest::newRow("404 whatever its body") << 404 << QByteArray(R"({"status":"error","errorcode":533})") << 404
                                               << "" << "" << "" << QStringList{"error:  \".*Not Found\""};
        QTest::newRow("500") << 500 << QByteArray("oops") << 500 << "" << "" << ""
                             << QStringList{"error:  \".*Internal Server Error\""};
        // A body that is not JSON logs two messages, in this order: the parse failure, then the
        // missing offer.
        QTest::newRow("200 not JSON") << 200 << QByteArray("<html>busy</html>") << 998 << "" << "" << ""
                                      << QStringList{"  Unable to read json data   \".+\"", noOffer[0]};
        QTest::newRow("offer without check value")
            << 200 << QByteArray(R"({"updateinfo":{"version":"1.3.0","url":"http:\/\/127.0.0.1:1/setup.exe"}})") << 998
            << "1.3.0" << "http://127.0.0.1:1/setup.exe" << "" << noOffer;
        QTest::newRow("offer with an empty address")
            << 200 << QByteArray(R"({"updateinfo":{"version":"1.3.0","url":"","checkcode":"00ff"}})") << 998
            << "1.3.0" << "" << "00ff" << noOffer;
        QTest::newRow("only a status") << 200 << QByteArray(R"({"status":"success"})") << 998 << "" << "" << ""
                                       << noOffer;
        QTest::newRow("errorcode 0 beside an offer")
            << 200 << QByteArray(R"({"errorcode":0,"updateinfo":{"version":"1.3.0","url":"http:\/\/x/s.exe","checkcode":"ab"}})")
            << 998 << "" << "" << "" << noOffer;
    }
    void answersBecomeCodes() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QString, checkcode);
        QFETCH(QStringList, debug);
        answerRaw(status, body);

        kvxNetworkTool tool;
        QSignalSpy finished(&tool, &kvxNetworkTool::checkIsLatestVersionFinished);
        bool isLast = false;
        {
            // Scoped so only the messages of checkIsLatestVersion are checked; those of
            // getVersionInfo below are not.
            MessageCapture capture;
            isLast = tool.checkIsLatestVersion(true);
            const QStringList messages = ofKind(capture.messages(), 'D');
            QVERIFY2(matchAll(messages, debug), qPrintable(messages.join(" | ")));
        }
        // The returned flag is true for 533 only.
        QCOMPARE(isLast, code == 533);
        // Emitted before the call returned, on this thread.
        QCOMPARE(finished.count(), 1);
        // Arguments are the latest flag, the version, the code, and true, the flag passed to
        // checkIsLatestVersion just above; unreachableServersAre999 passes false and gets false.
        QCOMPARE(finished[0], (QVariantList{code == 533, version, code, true}));

        // A fresh query, answered with the same raw reply, so the stored info must match the
        // signal's.
        const kvxVersionInfo info = tool.getVersionInfo();
        QCOMPARE(info.getErrorcode(), code);
        QCOMPARE(info.getVersion(), version);
        QCOMPARE(info.getUrl(), url);
        QCOMPARE(info.getCheckcode(), checkcode);
        // An offer counts only when the code is 0.
        QCOMPARE(info.isUpdateOffered(), code == 0);
        // Of these rows only 404, 500 and 998 count as network errors; 999 is checked in the next
        // tests.
        QCOMPARE(kvxNetworkTool::isNetworkError(code), code == 404 || code == 500 || code == 998);
    }

    // Here the server applies its own rules against the client's 1.2.2 from the query: equal to
    // the latest gives 533, an older one gives an offer (0), 1.2.2 among the special versions
    // gives 532, and a product other than LumenoPC-DP gives 409.
    void theServersOwnRules_data() {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QStringList>("special");
        QTest::addColumn<QString>("fittings");
        QTest::addColumn<int>("code");
        QTest::newRow("the latest") << "1.2.2" << QStringList{} << "LumenoPC-DP" << 533;
        QTest::newRow("a newer one") << "1.3.0" << QStringList{} << "LumenoPC-DP" << 0;
        QTest::newRow("special") << "1.3.0" << QStringList{"1.2.2"} << "LumenoPC-DP" << 532;
        QTest::newRow("another product") << "1.3.0" << QStringList{} << "Other" << 409;
    }
    void theServersOwnRules() {
        QFETCH(QString, latest);
        QFETCH(QStringList, special);
        QFETCH(QString, fittings);
        QFETCH(int, code);
        world_->server.config().latestVersion = latest;
        world_->server.config().specialVersions = special;
        world_->server.config().fittingsName = fittings;
        // Installer contents, so the offer's check value can be computed below as their SHA-256.
        world_->server.config().installer = "installer bytes";

        const kvxVersionInfo info = kvxNetworkTool().getVersionInfo();
        QCOMPARE(info.getErrorcode(), code);
        if (code == 0) {
            QCOMPARE(info.getVersion(), latest);
            QCOMPARE(info.getUrl(), world_->server.baseUrl() + "/download/setup.exe");
            QCOMPARE(info.getCheckcode(), update_server::sha256Hex("installer bytes"));
            QCOMPARE(info.getStatus(), QString("success"));
        } else {
            QCOMPARE(info.getStatus(), QString("error"));
            // Every non-offer answer leaves the address empty.
            QCOMPARE(info.getUrl(), QString());
        }
    }

    void unreachableServersAre999_data() {
        QTest::addColumn<QString>("serverIp");
        QTest::addColumn<QString>("debug");
        // Static, so the port stays bound through every row and until the program ends; no other
        // process can take it and answer.
        static RefusingPort refusing;
        const QString port = QString::number(refusing.port());
        // A refused connection logs "network invalid" for plain HTTP and for HTTPS alike.
        QTest::newRow("refused") << "http://127.0.0.1:" + port << "error: network invalid\\.";
        QTest::newRow("https refused") << "https://127.0.0.1:" + port << "error: network invalid\\.";
        // Any other scheme, a file address, no scheme and an empty address are rejected as
        // unsupported addresses.
        QTest::newRow("ftp") << "ftp://127.0.0.1:" + port << "error: unsupported address \".*\"";
        QTest::newRow("a file") << "file:///etc" << "error: unsupported address \".*\"";
        QTest::newRow("no scheme") << "127.0.0.1:" + port << "error: unsupported address \".*\"";
        QTest::newRow("empty") << "" << "error: unsupported address \".*\"";
    }
    void unreachableServersAre999() {
        QFETCH(QString, serverIp);
        QFETCH(QString, debug);
        world_->setServerIp(serverIp);
        kvxNetworkTool tool;
        QSignalSpy finished(&tool, &kvxNetworkTool::checkIsLatestVersionFinished);
        MessageCapture capture;
        QVERIFY(!tool.checkIsLatestVersion(false));
        QCOMPARE(finished.count(), 1);
        // 999 carries no version and counts as not latest; the last argument echoes the false
        // passed in.
        QCOMPARE(finished[0], (QVariantList{false, QString(), 999, false}));
        const QStringList messages = ofKind(capture.messages(), 'D');
        QVERIFY2(matchAll(messages, {debug}), qPrintable(messages.join(" | ")));
        QVERIFY(kvxNetworkTool::isNetworkError(999));
        // None of these addresses is the world's server, and none reached it.
        QCOMPARE(world_->server.requests().size(), 0);
    }

    void anAnswerCutShortGivesItsStatus() {
        // The server breaks off after sending its status line, so the 200 that came is the code
        // and the debug message mentions the closed connection.
        world_->server.config().queryMode = QueryMode::CutShort;
        MessageCapture capture;
        QCOMPARE(kvxNetworkTool().getVersionInfo().getErrorcode(), 200);
        const QStringList messages = ofKind(capture.messages(), 'D');
        QVERIFY2(matchAll(messages, {"error:  \".*closed.*\""}), qPrintable(messages.join(" | ")));
    }

    // A server that never answers, or falls silent halfway through its answer: after 5 s the
    // check gives up, with 999 or with the status that came, and events ran meanwhile.
    void aSilentServerIsGivenUpAfterFiveSecondsWhileEventsGoOn_data() {
        QTest::addColumn<QueryMode>("mode");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("debug");
        QTest::newRow("never answered") << QueryMode::Silent << 999 << "error: network invalid.";
        QTest::newRow("stalled halfway") << QueryMode::Stall << 200 << "error:  \"Operation canceled\"";
    }
    void aSilentServerIsGivenUpAfterFiveSecondsWhileEventsGoOn() {
        QFETCH(QueryMode, mode);
        QFETCH(int, code);
        QFETCH(QString, debug);
        world_->server.config().queryMode = mode;
        bool timerRan = false;
        // This timer can fire only if events are processed while getVersionInfo blocks.
        QTimer::singleShot(100, [&timerRan] { timerRan = true; });
        QElapsedTimer elapsed;
        MessageCapture capture;
        elapsed.start();
        const kvxVersionInfo info = kvxNetworkTool().getVersionInfo();
        // At least 5000 ms shows the check waited out its time and did not fail early.
        QVERIFY2(elapsed.elapsed() >= 5000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(info.getErrorcode(), code);
        QVERIFY(kvxNetworkTool::isNetworkError(code));  // the window lets the user try again
        // One request: the check gives up without trying again.
        QCOMPARE(world_->server.requests().size(), 1);
        QVERIFY(timerRan);  // the wait kept the thread's events running
        const QStringList messages = ofKind(capture.messages(), 'D');
        // Only this one message is required; others may be logged beside it.
        QVERIFY2(messages.contains(debug), qPrintable(messages.join(" | ")));
    }

    void aClosingSlashIsSentAsQtNormalisesIt() {
        // The address is built unchanged ("...//api/new/fittings"); Qt's HTTP layer sends its
        // path with the redundant slash removed.
        world_->setServerIp(world_->server.baseUrl() + "/");
        // 533 shows the query reached the server's route and was answered as a normal one.
        QCOMPARE(kvxNetworkTool().getVersionInfo().getErrorcode(), 533);
        QCOMPARE(world_->server.requests().size(), 1);
        QCOMPARE(world_->server.requests()[0].target, QByteArray("/api/new/fittings"));
    }

    void answersAreParsed_data() {
        QTest::addColumn<QByteArray>("json");
        // 533.0 counts as 533, but "533", 533.5 and 1e300 give 0; a negative code is kept; members
        // that are not text stay empty; a top-level array, an empty object or no JSON at all leave
        // every member at its default.
        QTest::addColumn<QStringList>("members");  // status, fittings, version, platform, url, checkcode, checkcodeB, errorcode
        QTest::newRow("error 533") << QByteArray(R"({"status":"error","errorcode":533})")
                                   << QStringList{"error", "", "", "", "", "", "", "533"};
        QTest::newRow("533 and an offer")
            << QByteArray(R"({"errorcode":533,"updateinfo":{"fittings":"f","version":"v","url":"u","checkcode":"c"}})")
            << QStringList{"", "", "", "", "", "", "", "533"};
        QTest::newRow("every member") << QByteArray(kOffer)
                                      << QStringList{"success", "LumenoPC-DP", "1.3.0", "Q4M27",
                                                     "http://127.0.0.1:1/download/setup.exe", "00ff", "b", "0"};
        QTest::newRow("version and url only") << QByteArray(R"({"updateinfo":{"version":"1.3.0","url":"u"}})")
                                              << QStringList{"", "", "1.3.0", "", "u", "", "", "0"};
        QTest::newRow("533 as a string") << QByteArray(R"({"errorcode":"533"})")
                                         << QStringList{"", "", "", "", "", "", "", "0"};
        QTest::newRow("533.5") << QByteArray(R"({"errorcode":533.5})") << QStringList{"", "", "", "", "", "", "", "0"};
        QTest::newRow("533.0") << QByteArray(R"({"errorcode":533.0})") << QStringList{"", "", "", "", "", "", "", "533"};
        QTest::newRow("beyond int") << QByteArray(R"({"errorcode":1e300})") << QStringList{"", "", "", "", "", "", "", "0"};
        QTest::newRow("negative") << QByteArray(R"({"errorcode":-409})") << QStringList{"", "", "", "", "", "", "", "-409"};
        QTest::newRow("status not text") << QByteArray(R"({"status":7})") << QStringList{"", "", "", "", "", "", "", "0"};
        QTest::newRow("members not text") << QByteArray(R"({"updateinfo":{"version":5,"url":["u"]}})")
                                          << QStringList{"", "", "", "", "", "", "", "0"};
        QTest::newRow("updateinfo not an object") << QByteArray(R"({"status":"s","updateinfo":"u"})")
                                                  << QStringList{"s", "", "", "", "", "", "", "0"};
        QTest::newRow("an array") << QByteArray(R"([{"errorcode":533}])") << QStringList{"", "", "", "", "", "", "", "0"};
        QTest::newRow("empty object") << QByteArray("{}") << QStringList{"", "", "", "", "", "", "", "0"};
        QTest::newRow("no JSON") << QByteArray("busy") << QStringList{"", "", "", "", "", "", "", "0"};
    }
    void answersAreParsed() {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, members);
        // Parsed straight from a document, with no server involved.
        const kvxVersionInfo info = kvxNetworkTool::parseVersionInfo(QJsonDocument::fromJson(json));
        QCOMPARE(::members(info), members);
        // The parsed info has no QObject parent.
        QCOMPARE(info.parent(), nullptr);
    }

    void versionInfoCopiesWithoutParentAndAssignsKeepingIt() {
        QObject owner;
        kvxVersionInfo original(&owner);
        original.setStatus("s");
        original.setFittings("f");
        original.setVersion("v");
        original.setPlatform("p");
        original.setUrl("u");
        original.setCheckcode("c");
        original.setCheckcodeB("b");
        original.setErrorcode(7);
        const kvxVersionInfo copy(original);
        // Copy construction copies every member but gives no parent.
        QCOMPARE(copy.parent(), nullptr);
        QCOMPARE(members(copy), members(original));

        QObject other;
        kvxVersionInfo target(&other);
        target = original;
        // Assignment copies the members and keeps the target's own parent.
        QCOMPARE(target.parent(), &other);
        QCOMPARE(members(target), (QStringList{"s", "f", "v", "p", "u", "c", "b", "7"}));
        // A default info has empty strings and error code 0.
        QCOMPARE(members(kvxVersionInfo()), (QStringList{"", "", "", "", "", "", "", "0"}));
    }

    void waitForSignalEndsOnTheSignalOrTheTime() {
        QTimer fired;
        fired.setSingleShot(true);
        // A zero-time timer fires on the first pass of the event loop, so waitForSignal must run
        // events for it to end early.
        fired.start(0);
        QElapsedTimer elapsed;
        elapsed.start();
        kvxTimeTool::waitForSignal(60, &fired, SIGNAL(timeout()));
        // 30 s is far below the minute allowed, so only the signal can have ended the wait.
        QVERIFY(elapsed.elapsed() < 30000);  // the signal ended it, not the minute

        elapsed.restart();
        // With no sender and no signal there is nothing to wait for, and the full second passes.
        kvxTimeTool::waitForSignal(1, nullptr, nullptr);
        QVERIFY(elapsed.elapsed() >= 1000);
        elapsed.restart();
        // A sender without a signal also waits out the full second.
        kvxTimeTool::waitForSignal(1, &fired, nullptr);
        QVERIFY(elapsed.elapsed() >= 1000);
    }
};

// Runs the tests under a QCoreApplication, with no GUI, whose event loop the server and the waits
// rely on.
QTEST_GUILESS_MAIN(UpdateCheckTest)
#include "update_check_test.moc"
