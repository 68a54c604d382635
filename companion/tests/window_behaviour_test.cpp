// The window's behaviour offscreen on a simulated machine, driven by clicks: the choices read
// from and written to the settings files, the hint line and the update button in both
// languages, the status icons, and the hidden direct-mode button's registry write.
#include <QApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStyleOptionButton>
#include <QtTest>

#include <sys/stat.h>
#include <windows.h>

#include "DpWindow.h"
#include "message_capture.h"
#include "sim_headset/displayport_headset.h"
#include "sim_headset/usb_headset.h"
#include "steamvr_machine.h"
#include "test_machine.h"
#include "window_test_support.h"

namespace {

// The driver's settings file, read back through profileValue (which names the same path) and
// written directly by tests.
const char* const kPluginIni = "C:\\App\\driver\\bin\\win64\\WyxPlugin.ini";
const char* const kAssistantIni = "C:\\App\\assistant.ini";

QString profileValue(const wchar_t* key) {
    // Reads a key of the [VEMO] section. The default "<missing>" lets an absent key compare as
    // text. Values longer than 63 characters would be cut off by the 64-character buffer.
    wchar_t buffer[64] = {};
    GetPrivateProfileStringW(L"VEMO", key, L"<missing>", buffer, 64, L"C:\\App\\driver\\bin\\win64\\WyxPlugin.ini");
    return QString::fromWCharArray(buffer);
}

// SteamVR's settings in its config folder, motion smoothing on.
void writeSteamVrSettings(TestMachine& machine) {
    // Motion smoothing starts on, so a test can see the window turn it off.
    machine.write(QString::fromUtf8(steamvr::kConfig) + "\\steamvr.vrsettings", R"({"steamvr": {"motionSmoothing": true}})");
}
QJsonValue motionSmoothing(const TestMachine& machine) {
    const QByteArray text = machine.read(QString::fromUtf8(steamvr::kConfig) + "\\steamvr.vrsettings");
    // Returns an undefined value if the file, the "steamvr" object or the key is missing.
    return QJsonDocument::fromJson(text).object().value("steamvr").toObject().value("motionSmoothing");
}

bool sameImage(const QPixmap& shown, const char* resource) {
    // Both sides are converted to ARGB32 so the pixmap's own format does not matter; a null pixmap
    // (no icon set) never matches.
    return !shown.isNull() && shown.toImage().convertToFormat(QImage::Format_ARGB32) ==
                                  QImage(QString::fromLatin1(resource)).convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

// Each test runs on a fresh simulated machine with the application placed in C:\App. Tests open
// the window themselves through open(), and cleanup destroys the window before the machine.
class WindowBehaviourTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestMachine> machine_;
    std::unique_ptr<DpWindow> window_;

    template <typename T>
    T* child(const char* name) {
        // Needs a window, so open() must have run before any child lookup.
        return namedChild<T>(window_.get(), name);
    }
    QString hint() { return child<QLabel>("hintLabel")->text(); }
    QString update() { return child<QPushButton>("updateButton")->text(); }
    void open() {
        window_.reset(new DpWindow);
        window_->show();
        // Waiting for exposure lets the clicks that follow reach a window that is really shown.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void click(const char* name) { QTest::mouseClick(child<QAbstractButton>(name), Qt::LeftButton); }
    void clickSwitch() {
        auto* microphone = child<QCheckBox>("microSwitchCheckBox");
        QStyleOptionButton option;
        option.initFrom(microphone);
        // Clicks the centre of the area the style counts as the box's click target, not the widget
        // centre that mouseClick would use by default.
        const QRect clickable = microphone->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, microphone);
        QTest::mouseClick(microphone, Qt::LeftButton, Qt::NoModifier, clickable.center());
    }

private slots:
    void initTestCase() {
        // The application's look, as the program sets it.
        QVERIFY(applyStyleSheet());
    }
    void init() {
        machine_.reset(new TestMachine);
        machine_->placeApplication("C:\\App");
        machine_->use();
    }
    void cleanup() {
        // Destroyed in the reverse of the order they were made: window first, then machine.
        window_.reset();
        machine_.reset();
    }

    // A file is written only when its column is non-empty. The "en" row shows that only "EN"
    // selects English. The last row shows that controller type 5 displays as standard and MicWork
    // 2 shows the switch off.
    void theStoredChoicesAreShown_data() {
        QTest::addColumn<QByteArray>("assistant");
        QTest::addColumn<QByteArray>("plugin");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("controller");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QString>("micWorkAfter");
        QTest::newRow("no files") << QByteArray() << QByteArray() << "ChineseButton" << "standardButton" << false << "<missing>";
        QTest::newRow("EN, joystick, mic on") << QByteArray("language=EN\n") << QByteArray("controllertype=1\nMicWork=1\n")
                                              << "EnglishButton" << "joystickButton" << true << "1";
        QTest::newRow("en, touchpad") << QByteArray("language=en\n") << QByteArray("controllertype=2\nMicWork=0\n")
                                      << "ChineseButton" << "touchpadButton" << false << "0";
        QTest::newRow("empty language, mode 5, mic 2") << QByteArray("language=\n") << QByteArray("controllertype=5\nMicWork=2\n")
                                                       << "ChineseButton" << "standardButton" << false << "2";
    }
    void theStoredChoicesAreShown() {
        QFETCH(QByteArray, assistant);
        QFETCH(QByteArray, plugin);
        QFETCH(QString, language);
        QFETCH(QString, controller);
        QFETCH(bool, microphone);
        QFETCH(QString, micWorkAfter);
        if (!assistant.isEmpty()) machine_->write(kAssistantIni, "[General]\n" + assistant);
        if (!plugin.isEmpty()) machine_->write(kPluginIni, "[VEMO]\n" + plugin);
        open();
        // The row names the button that should be checked, such as "EnglishButton".
        QVERIFY(child<QPushButton>(language.toLatin1().constData())->isChecked());
        QVERIFY(child<QPushButton>(controller.toLatin1().constData())->isChecked());
        QCOMPARE(child<QCheckBox>("microSwitchCheckBox")->isChecked(), microphone);
        // A stored 1 is written back once; a mode the driver does not know stays until a press.
        QCOMPARE(profileValue(L"MicWork"), micWorkAfter);
        // Index 15 is the digit after "controllertype=" (15 characters), so the stored type is
        // unchanged by opening: a 5 stays 5.
        if (!plugin.isEmpty()) QCOMPARE(profileValue(L"controllertype"), QString::fromLatin1(plugin.mid(15, 1)));
        // Opening the window with no assistant.ini creates none.
        QVERIFY(!machine_->exists(kAssistantIni) || !assistant.isEmpty());
        QCOMPARE(child<QLabel>("versionLabel")->text(),
                 (language == "EnglishButton" ? QStringLiteral("Version:") : QStringLiteral("版本\uFF1A")) + "1.2.2");
        QVERIFY(child<QPushButton>("directModeBtn")->isHidden());
        // This machine has no SteamVR.
        QCOMPARE(hint(), language == "EnglishButton" ? QStringLiteral("SteamVR not installed") : QStringLiteral("未检测到 SteamVR"));
    }

    void controllerPressesAreStoredAndAskForARestart() {
        machine_->write(kAssistantIni, "[General]\nlanguage=EN\n");
        open();
        for (auto press : {std::make_pair("touchpadButton", "2"), std::make_pair("joystickButton", "1"),
                           std::make_pair("joystickButton", "1"), std::make_pair("standardButton", "0")}) {
            click(press.first);
            QCOMPARE(profileValue(L"controllertype"), QString::fromLatin1(press.second));
            QVERIFY(child<QPushButton>(press.first)->isChecked());
            QCOMPARE(hint(), QStringLiteral("Restart SteamVR"));
        }
        // In the other language the same hint, translated.
        click("ChineseButton");
        QCOMPARE(hint(), QStringLiteral("重启SteamVR"));
        // A language press rewrites assistant.ini whole, leaving only the language line under
        // [General].
        QCOMPARE(machine_->read(kAssistantIni), QByteArray("[General]\nlanguage=CN\n"));
        click("EnglishButton");
        QCOMPARE(hint(), QStringLiteral("Restart SteamVR"));
        QCOMPARE(machine_->read(kAssistantIni), QByteArray("[General]\nlanguage=EN\n"));
        QCOMPARE(window_->windowTitle(), QStringLiteral("Vemo Game Lumeno-DP"));
        // Pressing the language already chosen stores it again.
        click("EnglishButton");
        QCOMPARE(machine_->read(kAssistantIni), QByteArray("[General]\nlanguage=EN\n"));
        // After three language presses only one translator is installed: a switch replaces the old
        // one rather than adding another.
        QCOMPARE(window_->findChildren<QTranslator*>().size(), 1);
    }

    void theMicrophoneSwitchWritesAtOnce() {
        // Other keys, and a second section, sit beside MicWork so the check at the end can show
        // that a toggle leaves them alone.
        machine_->write(kPluginIni, "[VEMO]\nMicWork=0\nAudioCapturePort=29710\n[NET]\ndstip=192.168.0.100\n");
        open();
        clickSwitch();
        QVERIFY(child<QCheckBox>("microSwitchCheckBox")->isChecked());
        // Each toggle writes at once, with no save step: 0 to 1, then back to 0.
        QCOMPARE(profileValue(L"MicWork"), QStringLiteral("1"));
        clickSwitch();
        QCOMPARE(profileValue(L"MicWork"), QStringLiteral("0"));
        // The driver's other keys stay.
        QCOMPARE(profileValue(L"AudioCapturePort"), QStringLiteral("29710"));
    }

    void theStatusIconsFollowTheReports() {
        open();
        auto* usb = child<QLabel>("usbStatusIconLabel");
        auto* dp = child<QLabel>("dpStatusIconLabel");
        // Until the first report both links are missing.
        QVERIFY(sameImage(usb->pixmap(Qt::ReturnByValue), ":/DpWindow/resources/disconnectimage.png"));
        QVERIFY(sameImage(dp->pixmap(Qt::ReturnByValue), ":/DpWindow/resources/disconnectimage.png"));
        // Reports are fed in directly as (usb, dp), and each icon follows only its own flag.
        for (auto report : {std::make_pair(true, false), std::make_pair(true, true), std::make_pair(false, true)}) {
            window_->SLOT_RecvConnectionStatus(report.first, report.second);
            QVERIFY(sameImage(usb->pixmap(Qt::ReturnByValue), report.first ? ":/DpWindow/resources/connectedimage.png" : ":/DpWindow/resources/disconnectimage.png"));
            QVERIFY(sameImage(dp->pixmap(Qt::ReturnByValue), report.second ? ":/DpWindow/resources/connectedimage.png" : ":/DpWindow/resources/disconnectimage.png"));
        }
    }

    void theDirectModeButtonWritesTheAllowList_data() {
        QTest::addColumn<bool>("elevated");
        QTest::addColumn<QString>("hintShown");
        // The hint's text in each case is the expected result; only the first case leaves the
        // allow-list line in the registry.
        QTest::newRow("with administrator rights") << true << "Restart PC";
        QTest::newRow("without them") << false << "Direct mode setting could not be saved";
    }
    void theDirectModeButtonWritesTheAllowList() {
        QFETCH(bool, elevated);
        QFETCH(QString, hintShown);
        machine_->write(kAssistantIni, "[General]\nlanguage=EN\n");
        // elevated=0 in the simulated machine's own file makes the registry write fail.
        if (!elevated) machine_->writeOwn("machine.ini", "[registry]\nelevated=0\n");
        open();
        auto* button = child<QPushButton>("directModeBtn");
        button->show();  // hidden in the window; the click is what it reacts to
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(hint(), hintShown);
        const QByteArray registry = machine_->readOwn("registry.ini");
        const QByteArray written = "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\nvlddmkm\\VrWorks]\n"
                                   "200643961DirectModeAllowList=SYN,*,1;VMR,*,1;\n";
        // The allow-list line is present exactly when the process runs elevated.
        QCOMPARE(registry.contains(written), elevated);
    }

    void theUpdateButtonFollowsTheCheckAndTheDownload() {
        machine_->write(kAssistantIni, "[General]\nlanguage=EN\n");
        open();
        auto* button = child<QPushButton>("updateButton");
        // This machine names no update server it can reach.
        QCOMPARE(update(), QStringLiteral("Network error."));
        // A network error leaves the button enabled, so the check can be tried again.
        QVERIFY(button->isEnabled());
        struct Step {
            std::function<void()> happen;
            const char* english;
            const char* chinese;
            bool enabled;
        };
        // Each step is applied in order, and its button text and state are checked. 512 of 1000
        // shows 51%, the fraction 51.2 dropped. An unknown total of -1 shows 0%. 2000 of 1000 is
        // capped at 100%. A finish with code 5 keeps the last text, and only code 0 offers the
        // restart.
        const QList<Step> steps = {
            {[&] { window_->sltUpdateCheckFinished(false, "1.3.0", 0, false); }, "Update software", "更新软件", true},
            {[&] { window_->sltFileDownloadProgress(512, 1000); }, "Updating... 51%", "正在更新...\u300C51%\u300D", false},
            {[&] { window_->sltFileDownloadProgress(100, -1); }, "Updating... 0%", "正在更新...\u300C0%\u300D", false},
            {[&] { window_->sltFileDownloadProgress(2000, 1000); }, "Updating... 100%", "正在更新...\u300C100%\u300D", false},
            {[&] { window_->sltFileFinished("C:/App/Downloads/setup.exe", 5); }, "Updating... 100%", "正在更新...\u300C100%\u300D", false},
            {[&] { window_->sltFileFinished("C:/App/Downloads/setup.exe", 0); }, "Restart now", "马上重启", true},
        };
        // Steps build on each other: each one starts from the state the one before left.
        for (const Step& step : steps) {
            step.happen();
            QCOMPARE(update(), QString::fromUtf8(step.english));
            QCOMPARE(button->isEnabled(), step.enabled);
            // A language switch shows the same state in the other language, and back.
            click("ChineseButton");
            QCOMPARE(update(), QString::fromUtf8(step.chinese));
            click("EnglishButton");
            QCOMPARE(update(), QString::fromUtf8(step.english));
        }
    }

    void aDownloadErrorStays() {
        machine_->write(kAssistantIni, "[General]\nlanguage=EN\n");
        open();
        // An offer arrives first, then some progress, so the error replaces a running download.
        window_->sltUpdateCheckFinished(false, "1.3.0", 0, false);
        window_->sltFileDownloadProgress(10, 100);
        window_->sltFileError("Http Network Error", 203);
        QCOMPARE(update(), QStringLiteral("File download error"));
        // Later progress and a finish with an error code change nothing.
        window_->sltFileDownloadProgress(90, 100);
        window_->sltFileFinished("C:/App/Downloads/setup.exe", 203);
        QCOMPARE(update(), QStringLiteral("File download error"));
        // The button stays disabled after the error, so no new download can start from it.
        QVERIFY(!child<QPushButton>("updateButton")->isEnabled());
    }

    void theCheckResultSetsTheButton_data() {
        QTest::addColumn<bool>("isLatest");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("enabled");
        // Codes 533, 532 and 409 disable the button; code 0 enables it for the update.
        QTest::newRow("an update") << false << 0 << "Update software" << true;
        QTest::newRow("latest") << true << 533 << "Already latest" << false;
        QTest::newRow("special") << false << 532 << "Special version, go to website." << false;
        QTest::newRow("bad request") << false << 409 << "Unknown param error." << false;
        // Not reached, an HTTP error, or nothing usable: worth another try.
        QTest::newRow("no answer") << false << 999 << "Network error." << true;
        QTest::newRow("HTTP error") << false << 404 << "Network error." << true;
        QTest::newRow("no usable offer") << false << 998 << "Network error." << true;
    }
    void theCheckResultSetsTheButton() {
        QFETCH(bool, isLatest);
        QFETCH(int, code);
        QFETCH(QString, shown);
        QFETCH(bool, enabled);
        machine_->write(kAssistantIni, "[General]\nlanguage=EN\n");
        open();
        // The check result is fed in directly, with no version and a false last argument.
        window_->sltUpdateCheckFinished(isLatest, QString(), code, false);
        QCOMPARE(update(), shown);
        QCOMPARE(child<QPushButton>("updateButton")->isEnabled(), enabled);
    }

    void theHintSaysWhatOfSteamVrIsMissing_data() {
        QTest::addColumn<bool>("steamvr");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("no SteamVR") << false << "SteamVR not installed" << "未检测到 SteamVR";
        QTest::newRow("no registration tool") << true << "SteamVR driver is not installed" << "SteamVR驱动未安装";
    }
    void theHintSaysWhatOfSteamVrIsMissing() {
        QFETCH(bool, steamvr);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        if (steamvr) {
            // SteamVR's monitor and start-up programs, but not its vrpathreg.exe.
            const QString folder = QString::fromUtf8(steamvr::kSteamVr);
            // The monitor and start-up programs exist, and vrpathreg.exe does not, so SteamVR is
            // found but its driver registration cannot be done.
            machine_->write(folder + "\\bin\\win64\\vrmonitor.exe", QByteArray());
            machine_->write(folder + "\\bin\\win64\\vrstartup.exe", QByteArray());
            // The registry's command for the monitor, with its quoted path and %1 argument.
            machine_->writeOwn("registry.ini", steamvr::monitorKey("\"" + folder + "\\bin\\win64\\vrmonitor.exe\" \"%1\""));
            // SteamVR's paths file names this install and its config folder.
            machine_->write(steamvr::pathsFile(), steamvr::pathsJson({folder}, {QString::fromUtf8(steamvr::kConfig)}));
            writeSteamVrSettings(*machine_);
            machine_->use();
        }
        machine_->write(kAssistantIni, "[General]\nlanguage=EN\n");
        open();
        QCOMPARE(hint(), english);
        // Motion smoothing is switched off at every start, registered or not.
        if (steamvr) QCOMPARE(motionSmoothing(*machine_), QJsonValue("false"));
        click("ChineseButton");
        QCOMPARE(hint(), chinese);
        // Neither row leaves a recorded run of the registration tool.
        QVERIFY(steamvr::runs(*machine_).isEmpty());
    }

    // SteamVR's files that the user made read-only stay as they are through the start and
    // Open SteamVR, whoever the companion runs as: each is left with its line, and SteamVR is
    // started all the same.
    void readOnlySteamVrFilesStayThroughTheStart() {
        steamvr::install(*machine_);
        // Processes are simulated per machine here rather than taken from the host.
        machine_->writeOwn("machine.ini", "[processes]\nscope=machine\n");
        const QString config = QString::fromUtf8(steamvr::kConfig);
        writeSteamVrSettings(*machine_);
        machine_->write(config + "\\chaperone_info.vrchap", R"({"universes": []})");
        QMap<QString, QByteArray> before;
        for (const QString& file : {config + "\\steamvr.vrsettings", config + "\\chaperone_info.vrchap"}) {
            // The host files are set read-only (0444). Their contents are kept so the checks after
            // the start can compare them.
            QCOMPARE(::chmod(QFile::encodeName(machine_->host(file)).constData(), 0444), 0);
            before.insert(file, machine_->read(file));
        }
        QStringList messages;
        {
            // The capture is scoped to the open and the click, so it has stopped before the lines
            // are checked.
            MessageCapture capture;
            open();
            click("openSteamVRButton");
            messages = capture.messages();
        }
        // The logged path joins the host config folder and the file name with a doubled slash.
        const QString settingsLine = "D getRootObject openvr file open failed! \"" + machine_->host(config) + "//steamvr.vrsettings\"";
        QVERIFY2(messages.contains(settingsLine), qPrintable(messages.join('\n')));
        QVERIFY2(messages.contains("W chaperone_file open fail;"), qPrintable(messages.join('\n')));
        for (auto file = before.cbegin(); file != before.cend(); ++file) {
            QCOMPARE(machine_->read(file.key()), file.value());
            struct stat after {};
            QCOMPARE(::stat(QFile::encodeName(machine_->host(file.key())).constData(), &after), 0);
            // Only the permission bits are compared, and they must still be 0444.
            QCOMPARE(after.st_mode & 07777, mode_t(0444));
        }
        // SteamVR is started all the same, through its Steam URL.
        QCOMPARE(machine_->readOwn("steam_urls.txt"), QByteArray("steam://rungameid/250820\n"));
    }

    void withSteamVrTheDriverIsRegisteredAndTheLinksWatched() {
        // The install starts with another driver folder registered, so the test can see it
        // removed.
        steamvr::install(*machine_, {"C:\\Other\\driver"});
        writeSteamVrSettings(*machine_);
        // SteamVR servers that other tests run on this host are not this machine's.
        machine_->writeOwn("machine.ini", "[gpu]\nnvidia=1\n[processes]\nscope=machine\n");
        sim_headset::UsbHeadset usb;
        sim_headset::DisplayPortHeadset panel;
        // Both simulated headsets are plugged in before the window opens, so the first reports can
        // show both links.
        QVERIFY(usb.Plug());
        QVERIFY(panel.Plug());
        open();
        // Every registration removed, the application's driver folder registered, twice.
        QCOMPARE(steamvr::runs(*machine_), (QList<QStringList>{{"show"}, {"removedriver", "C:\\Other\\driver"},
                                                                {"adddriver", "C:/App/driver"}, {"adddriver", "C:/App/driver"}}));
        QCOMPARE(steamvr::registrations(*machine_), QStringList{"C:/App/driver"});
        QVERIFY(hint().isEmpty());
        QCOMPARE(motionSmoothing(*machine_), QJsonValue("false"));
        // The check thread asked for direct mode, and reports both links.
        QVERIFY(machine_->readOwn("directmode.txt").contains("nvidia enable vendor=0xB259 flags=0 result=0"));
        auto* usbIcon = child<QLabel>("usbStatusIconLabel");
        auto* dpIcon = child<QLabel>("dpStatusIconLabel");
        // The icons come from the check thread's reports, so they are polled for up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(sameImage(usbIcon->pixmap(Qt::ReturnByValue), ":/DpWindow/resources/connectedimage.png"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(sameImage(dpIcon->pixmap(Qt::ReturnByValue), ":/DpWindow/resources/connectedimage.png"), 10000);
        usb.Unplug();
        QTRY_VERIFY_WITH_TIMEOUT(sameImage(usbIcon->pixmap(Qt::ReturnByValue), ":/DpWindow/resources/disconnectimage.png"), 10000);
        // Unplugging USB changes only the USB icon.
        QVERIFY(sameImage(dpIcon->pixmap(Qt::ReturnByValue), ":/DpWindow/resources/connectedimage.png"));

        // Open SteamVR: SteamVR is not running, so its URL goes to the Steam client.
        QVERIFY(machine_->readOwn("steam_urls.txt").isEmpty());
        click("openSteamVRButton");
        QCOMPARE(machine_->readOwn("steam_urls.txt"), QByteArray("steam://rungameid/250820\n"));

        // Closing the window stops the thread: no report follows.
        QVERIFY(window_->close());
        // Lets the close take effect before the panel is unplugged.
        QCoreApplication::processEvents();
        panel.Unplug();
        // If any report came in the 1.2 s after the unplug, the DP icon would show it; it must
        // still read connected.
        QTest::qWait(1200);
        QVERIFY(sameImage(dpIcon->pixmap(Qt::ReturnByValue), ":/DpWindow/resources/connectedimage.png"));
    }
};

// Widgets are used, so a full QApplication is needed.
QTEST_MAIN(WindowBehaviourTest)
#include "window_behaviour_test.moc"
