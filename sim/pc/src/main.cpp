// vemo_pc: the whole chain on a fresh simulated machine, as on a user's PC.
//
//   vemo_pc [--seconds N] [--keep] [--no-heartbeats] [--no-microphone] [--other-heartbeats]
//   vemo_pc --screenshot FILE [--language EN|CN] [--no-headset]
//
// Sets a user's PC up (Steam with SteamVR, a driver of another maker registered, the
// companion installed in C:\VemoVR), starts the companion "VemoVR Lumeno DP" (offscreen, or
// on the X display of DISPLAY with --screenshot) and watches its window on the machine's
// screen. The companion registers its driver folder through SteamVR's vrpathreg.exe, moves
// the maker's other driver out of SteamVR, and opens the Steam URL; the machine's Steam
// client starts SteamVR's server (the simulation, with the headset), which loads the
// registered driver. Once SteamVR has run, the companion's Open SteamVR button is pressed (it
// must find SteamVR running), the window is closed, and the host's report is printed with
// what the companion did, ending with one line that says whether every road worked.
//
// The machine folder is VEMO_PLATFORM_ROOT when it is set (and stays, as the caller's);
// otherwise a temporary folder, removed at the end unless --keep. --no-heartbeats and
// --no-microphone keep one of the headset's roads silent, to see that road fail;
// --other-heartbeats has another program of the PC send heartbeat-shaped datagrams from
// 127.0.0.3, which take the PC's sound away from the headset for a while, to see the network
// road fail on the packets the headset missed.
//
// With --screenshot the window is grabbed from the screen once its status icons show both
// links present (or, with --no-headset, missing); the headset is then plugged in by vemo_pc
// itself and Steam starts no SteamVR. The chain runs in a network namespace of its own where
// the machine allows it (the headset's ports are fixed). Exit code 0 when every step happened
// (in the chain: when every road worked), 1 otherwise, 2 for a wrong command line.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>

#include "sim_headset/displayport_headset.h"
#include "sim_headset/usb_headset.h"
#include "private_network.h"
#include "sim_pc/user_pc.h"

namespace {

QString g_root;

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
QString host(const QString& windows) { return QString::fromStdString(sim_pc::HostPath(g_root.toStdString(), windows.toStdString())); }

QStringList registrations() {
    QStringList out;
    const QJsonObject paths =
        QJsonDocument::fromJson(readFile(host(QString::fromLatin1(sim_pc::kProfile) + "\\AppData\\Local\\openvr\\openvrpaths.vrpath"))).object();
    for (const QJsonValue& v : paths.value("external_drivers").toArray()) out << v.toString();
    return out;
}

QString imageHash(const QString& file) {
    const QImage image = QImage(file).convertToFormat(QImage::Format_ARGB32);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (int y = 0; y < image.height(); ++y) hash.addData(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4);
    return QString::fromLatin1(hash.result().toHex());
}

// The companion's window as the machine's screen shows it.
struct Window {
    bool shown = false;
    qulonglong id = 0;
    QString title, hint, update;
    QString usb, dp;  // "present", "missing" or ""
};

Window readScreen(qint64 pid, const QString& present, const QString& missing) {
    Window w;
    const QString text = QString::fromUtf8(readFile(g_root + "/screen/" + QString::number(pid) + ".txt"));
    const QRegularExpression windowLine(R"re(^window (\d+) "((?:[^"\\]|\\.)*)")re");
    const QRegularExpression textOf(R"lit(text="((?:[^"\\]|\\.)*)")lit");
    for (const QString& line : text.split('\n')) {
        const auto windowMatch = windowLine.match(line);
        if (windowMatch.hasMatch()) {
            w.shown = true;
            w.id = windowMatch.captured(1).toULongLong();
            w.title = windowMatch.captured(2);
            continue;
        }
        const QString name = line.section(' ', 1, 1);
        const QString value = textOf.match(line).captured(1);
        const QString image = line.contains(" image=" + present + " ") ? "present" : line.contains(" image=" + missing + " ") ? "missing" : "";
        if (name == "hintLabel") w.hint = value;
        if (name == "updateButton") w.update = value;
        if (name == "usbStatusIconLabel") w.usb = image;
        if (name == "dpStatusIconLabel") w.dp = image;
    }
    return w;
}

void request(qint64 pid, const char* what, const QByteArray& content = QByteArray()) {
    QFile file(g_root + "/screen/" + QString::number(pid) + "." + what);
    if (file.open(QIODevice::WriteOnly)) file.write(content);
}

}  // namespace

// The report's last line, and the exit code that goes with it.
int Result(const QStringList& failed) {
    if (failed.isEmpty()) {
        std::printf("Result: every road worked: the USB, network and microphone roads, SteamVR's settings, the microphone bridge "
                    "and the companion (exit code 0)\n");
        return 0;
    }
    std::printf("Result: FAILED: %s (exit code 1)\n", qPrintable(failed.join("; ")));
    return 1;
}

int main(int argc, char** argv) {
    int seconds = 3;
    QString screenshot, language = "EN";
    bool headset = true, keep = false, heartbeats = true, microphone = true, other_heartbeats = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = qMax(2, QString::fromLocal8Bit(argv[++i]).toInt());
        } else if (arg == "--screenshot" && i + 1 < argc) {
            screenshot = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--language" && i + 1 < argc) {
            language = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--no-headset") {
            headset = false;
        } else if (arg == "--keep") {
            keep = true;
        } else if (arg == "--no-heartbeats") {
            heartbeats = false;
        } else if (arg == "--no-microphone") {
            microphone = false;
        } else if (arg == "--other-heartbeats") {
            other_heartbeats = true;
        } else {
            std::fprintf(stderr,
                         "usage: vemo_pc [--seconds N] [--keep] [--no-heartbeats] [--no-microphone] [--other-heartbeats]\n"
                         "       vemo_pc --screenshot FILE [--language EN|CN] [--no-headset]\n");
            return 2;
        }
    }
    // The chain binds the headset's fixed ports: in a network of its own where the machine
    // allows it, so that no other program here takes its datagrams (before any thread starts,
    // so that every process and thread of the chain is in it).
    if (screenshot.isEmpty()) EnterPrivateNetwork();
    // A screenshot is taken from the X display; otherwise nothing here draws.
    std::unique_ptr<QCoreApplication> app;
    if (screenshot.isEmpty()) {
        app.reset(new QCoreApplication(argc, argv));
    } else {
        app.reset(new QGuiApplication(argc, argv));
    }
    const QString build = QFileInfo(QCoreApplication::applicationDirPath()).path();

    std::unique_ptr<QTemporaryDir> own;
    g_root = qEnvironmentVariable("VEMO_PLATFORM_ROOT");
    if (g_root.isEmpty()) {
        own.reset(new QTemporaryDir(QDir::tempPath() + "/vemo-pc-XXXXXX"));
        own->setAutoRemove(!keep);
        g_root = own->path();
        qputenv("VEMO_PLATFORM_ROOT", QFile::encodeName(g_root));
    }
    sim_pc::Programs programs;
    programs.companion = (build + "/app/VemoVR Lumeno DP.exe").toStdString();
    programs.driver = (build + "/app/driver").toStdString();
    // A screenshot shows the headset that is plugged in here: Steam starts no SteamVR (whose
    // server would bring a headset of its own).
    if (screenshot.isEmpty()) programs.steam = (build + "/sim/steam/steam.exe").toStdString();
    programs.vrserver = (build + "/simulation/vrserver.exe").toStdString();
    programs.vrpathreg = (build + "/sim/steamvr/bin/win32/vrpathreg.exe").toStdString();
    sim_pc::Options options;
    options.registered = {"C:\\Program Files\\OtherVR\\driver"};
    options.steamvr_seconds = seconds;
    options.language = language.toStdString();
    if (!sim_pc::SetUp(g_root.toStdString(), programs, options)) return Result({"the PC could not be set up in " + g_root});
    {
        QFile machine(g_root + "/machine.ini");
        machine.open(QIODevice::Append);
        machine.write("[screen]\nrecord=1\n");
        machine.write(QByteArray("[headset]\nheartbeats=") + (heartbeats ? "1" : "0") + "\nmicrophone=" + (microphone ? "1" : "0") + "\n");
        if (other_heartbeats) machine.write("[network]\nother_heartbeats=127.0.0.3\n");
    }
    // The maker's update server, on this PC's loopback: it knows 1.2.2 as the latest version.
    QProcess updateServer;
    {
        QFile(g_root + "/update-server.ini").open(QIODevice::WriteOnly);
        updateServer.start(build + "/sim/update-server",
                           {"--config", g_root + "/update-server.ini", "--requests", g_root + "/update-requests.txt", "--until-stdin-closes"});
        QString address;
        if (updateServer.waitForStarted(30000)) {
            while (address.isEmpty() && updateServer.waitForReadyRead(30000)) {
                while (updateServer.canReadLine()) {
                    const QString line = QString::fromUtf8(updateServer.readLine()).trimmed();
                    if (line.startsWith("listening ")) address = line.mid(10);
                }
            }
        }
        if (address.isEmpty()) return Result({"the update server did not start"});
        QFile assistant(host(QString::fromLatin1(sim_pc::kApplication) + "\\assistant.ini"));
        assistant.open(QIODevice::Append);
        assistant.write("serverIp=" + address.toUtf8() + "\n");
    }
    const QString present = imageHash(build + "/companion/images/connectedimage.png");
    const QString missing = imageHash(build + "/companion/images/disconnectimage.png");
    const QStringList before = registrations();

    // For a screenshot the headset is plugged in here; in the chain SteamVR's side brings it.
    sim_headset::UsbHeadset usb;
    sim_headset::DisplayPortHeadset panel;
    if (!screenshot.isEmpty() && headset) {
        usb.Plug();
        panel.Plug();
    }

    QProcess companion;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VEMO_PLATFORM_ROOT", g_root);
    environment.insert("XDG_RUNTIME_DIR", g_root);
    if (screenshot.isEmpty()) environment.insert("QT_QPA_PLATFORM", "offscreen");
    companion.setProcessEnvironment(environment);
    companion.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    companion.start(host(QString::fromLatin1(sim_pc::kApplication) + "\\VemoVR Lumeno DP.exe"), QStringList());
    if (!companion.waitForStarted(30000)) return Result({"the companion did not start"});
    const qint64 pid = companion.processId();

    QElapsedTimer clock;
    clock.start();
    Window last;
    QStringList seen;  // what the window showed, in order
    QString usbSeen, dpSeen;
    auto look = [&] {
        const Window w = readScreen(pid, present, missing);
        if (!w.shown) return;
        auto note = [&](const char* what, const QString& before, const QString& now) {
            if (now != before) seen << QStringLiteral("%1 s %2 %3").arg(clock.elapsed() / 1000.0, 0, 'f', 1).arg(what, now.isEmpty() ? "\"\"" : now);
        };
        note("USB link", last.usb, w.usb);
        note("DP link", last.dp, w.dp);
        note("hint line", last.hint, w.hint);
        note("update button", last.update, w.update);
        if (w.usb == "present") usbSeen = "present";
        if (w.dp == "present") dpSeen = "present";
        last = w;
    };
    auto waitUntil = [&](const std::function<bool()>& done, int ms) {
        while (clock.elapsed() < ms && companion.state() == QProcess::Running) {
            look();
            if (done()) return true;
            QThread::msleep(100);
        }
        look();
        return done();
    };

    if (!screenshot.isEmpty()) {
        const QString wanted = headset ? "present" : "missing";
        bool ready = waitUntil([&] { return last.usb == wanted && last.dp == wanted; }, 60000);
        // The update check ends within its 5 s wait.
        waitUntil([&] { return !last.update.isEmpty() && !last.update.startsWith("Checking") && !last.update.startsWith(QString::fromUtf8("正在检查")); },
                  static_cast<int>(clock.elapsed()) + 8000);
        bool saved = false;
        if (ready) {
            QThread::msleep(300);  // the last paint reaches the screen
            const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(static_cast<WId>(last.id));
            saved = !picture.isNull() && picture.save(screenshot);
        }
        request(pid, "close");
        companion.waitForFinished(30000);
        if (!saved) std::fprintf(stderr, "vemo_pc: no screenshot (the window showed: %s)\n", qPrintable(seen.join("; ")));
        return saved ? 0 : 1;
    }

    // The chain: SteamVR, started through Steam, brings the headset up; while it runs the
    // Open SteamVR button is pressed, and the companion must find SteamVR running.
    const QString rc = g_root + "/steamvr/vrserver.rc";
    const bool linked = waitUntil([&] { return usbSeen == "present" && dpSeen == "present"; }, (seconds + 60) * 1000);
    if (linked && !QFile::exists(rc)) request(pid, "click", "openSteamVRButton");
    const bool steamvrRan = waitUntil([&] { return QFile::exists(rc); }, (seconds + 90) * 1000);
    const QStringList after = registrations();
    request(pid, "close");
    const bool closed = companion.waitForFinished(30000);
    updateServer.closeWriteChannel();
    updateServer.waitForFinished(30000);
    const int updateQueries = QString::fromUtf8(readFile(g_root + "/update-requests.txt")).count(QRegularExpression("^POST ", QRegularExpression::MultilineOption));

    // SteamVR's report, without its last line: the chain's last line says it all.
    QStringList failed;
    QString steamvrReport = QString::fromUtf8(readFile(g_root + "/steamvr/vrserver.txt"));
    const int resultAt = steamvrReport.lastIndexOf("Result: ");
    const QString steamvrResult = resultAt >= 0 && (resultAt == 0 || steamvrReport[resultAt - 1] == '\n') ? steamvrReport.mid(resultAt).trimmed() : QString();
    if (!steamvrResult.isEmpty()) steamvrReport.truncate(resultAt);
    std::fputs(steamvrReport.toUtf8().constData(), stdout);
    const QString steamvrCode = QString::fromUtf8(readFile(rc)).trimmed();
    if (!steamvrRan) {
        failed << "SteamVR (it did not run: Steam did not start its server, or it did not end in time)";
    } else if (steamvrResult.startsWith("Result: FAILED: ")) {
        failed << steamvrResult.mid(16);
    } else if (steamvrCode != "0" || steamvrResult.isEmpty()) {
        failed << "SteamVR (its server ended with " + steamvrCode + " without saying which road failed; its output is above)";
    }

    const QString vrpathreg = QString::fromUtf8(readFile(g_root + "/vrpathreg.txt")).trimmed();
    QStringList runs;
    for (const QString& line : vrpathreg.split('\n', Qt::SkipEmptyParts)) {
        QStringList words;
        for (const QJsonValue& v : QJsonDocument::fromJson(line.toUtf8()).array()) words << v.toString();
        runs << words.join(' ');
    }
    const bool parked = QFileInfo::exists(host(QString::fromLatin1(sim_pc::kApplication) + "\\driver\\0vemo\\driver.vrdrivermanifest")) &&
                        !QFileInfo::exists(host(QString::fromLatin1(sim_pc::kSteamVr) + "\\drivers\\0vemo"));
    const QString urls = QString::fromUtf8(readFile(g_root + "/steam_urls.txt")).trimmed();
    // Each press of Open SteamVR logs what it found: true, SteamVR already running.
    const QString log = QString::fromUtf8(readFile(host(QString::fromLatin1(sim_pc::kApplication) + "\\Logs\\VemoVR Lumeno DP.log")));
    const int runningSeen = log.count(QRegularExpression(R"(\] true\n)"));
    const int adds = runs.filter(QRegularExpression("^adddriver ")).size();
    std::printf("Companion (VemoVR Lumeno DP, in %s)\n", language == "CN" ? "Chinese" : "English");
    std::printf("  SteamVR's driver registrations: before %s, after %s\n", qPrintable("[" + before.join(", ") + "]"),
                qPrintable("[" + after.join(", ") + "]"));
    std::printf("  vrpathreg.exe runs: %s\n", qPrintable(runs.join(" | ")));
    if (adds == 2) {
        std::printf("    adddriver twice: the start-up's check lists the registrations, removes each one and registers the companion's\n"
                    "    driver folder; then the window registers it once more, which changes nothing\n");
    }
    std::printf("  the maker's other driver 0vemo: %s\n", parked ? "moved out of SteamVR into C:\\VemoVR\\driver\\0vemo" : "not moved");
    std::printf("  update check: %d %s to the update server, button \"%s\"\n", updateQueries, updateQueries == 1 ? "query" : "queries",
                qPrintable(last.update));
    std::printf("  Steam URL opened: %s\n", qPrintable(urls.isEmpty() ? QStringLiteral("none") : urls.split('\n').join(", ")));
    std::printf("  window \"%s\", what it showed (seconds since it started): %s (varies)\n", qPrintable(last.title), qPrintable(seen.join("; ")));
    std::printf("  at the end: hint line \"%s\", update button \"%s\", USB link %s, DP link %s\n", qPrintable(last.hint),
                qPrintable(last.update), qPrintable(last.usb), qPrintable(last.dp));
    std::printf("  Open SteamVR pressed while SteamVR ran: %s\n",
                runningSeen >= 2 ? "SteamVR found running, no second URL" : "SteamVR not found running");
    std::printf("  closed by its close button: %s\n", closed && companion.exitCode() == 0 ? "ended with 0" : "did not end");

    QStringList companionFailed;
    if (after != QStringList{"C:/VemoVR/driver"}) companionFailed << "its driver folder is not SteamVR's only registration";
    if (!parked) companionFailed << "the maker's other driver was not moved out of SteamVR";
    if (urls != "steam://rungameid/250820") companionFailed << "it did not open SteamVR's URL once";
    if (updateQueries != 1 || last.update != "Already latest") companionFailed << "its update check did not find the latest version";
    if (usbSeen != "present" || dpSeen != "present") companionFailed << "its window did not show both of the headset's links";
    if (runningSeen < 2) companionFailed << "Open SteamVR did not find SteamVR running";
    if (!closed || companion.exitCode() != 0) companionFailed << "it did not end when its window was closed";
    if (!companionFailed.isEmpty()) failed << "the companion (" + companionFailed.join(", ") + ")";

    // What the run leaves: the machine folder, with the host's log in it.
    if (!own) {
        std::printf("Machine folder: %s (the caller's, so it stays), with the host's log %s/vrserver.log\n", qPrintable(g_root), qPrintable(g_root));
    } else if (keep) {
        std::printf("Machine folder kept: %s, with the host's log %s/vrserver.log\n", qPrintable(g_root), qPrintable(g_root));
    } else {
        std::printf("Machine folder and the host's log in it: removed after the run (KEEP=1 scripts/run-main, or scripts/run-main --keep, "
                    "keeps them)\n");
    }
    return Result(failed);
}
