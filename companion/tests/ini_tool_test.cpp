// The settings door on real files of a simulated machine: defaults, clamps, and the driver's
// file read and written by the driver's own rules, so that every other byte of it stays and
// the companion reads what the driver and the bridge read.
#include <QtTest>

#include <sys/stat.h>

#include <windows.h>

#include "kvxIniTool.h"
#include "test_machine.h"

namespace {

// The driver's settings file on the simulated machine. Both ini paths lie under C:\App, which init
// places as the application folder, so every test starts without either file unless it writes one.
const char* const kPluginIni = "C:\\App\\driver\\bin\\win64\\WyxPlugin.ini";
const char* const kAssistantIni = "C:\\App\\assistant.ini";

// The driver's settings file as shipped: every section and key the driver reads.
const char* const kShippedPluginIni =
    "[codec]\r\nbitrate=30000000\r\nmaxBitrate=50000000\r\n"
    "[VEMO]\r\ncontrollertype=1\r\ntriggertest=0\r\nsuper=0\r\n"
    "leftControllerModelNumber=vemo left\r\nrightControllerModelNumber=vemo right\r\n"
    "HmdModelNumber=Lumeno DP\r\nControllerInputProfilePath={vemozelt}/input/controller_profile.json\r\n"
    "HmdInputProfilePath={vemozelt}/input/hmd_profile.json\r\nleftControllerModelName=vemo_left\r\n"
    "rightControllerModelName=vemo_right\r\nSystemName=vemo\r\nManufacturerName=VEMO\r\n"
    "AudioCapturePort=29710\r\nVemoAudioModel=1\r\nAudioDelayTime=40\r\nportl=29702\r\nportr=29704\r\n"
    "porth=29722\r\ncodegop=4\r\nreversal=0\r\nMicWork=0\r\nChangeSpeaker=1\r\nNoAAC=0\r\n"
    "[NET]\r\ndstip=192.168.0.100\r\n"
    "[rtp]\r\nmtu=1400\r\n"
    "[session]\r\nscale=1.2\r\neyeWidth=1920\r\neyeHeight=1920\r\nfps=90\r\ninterPupilDistance=0.064\r\nfov=1.0\r\n"
    "[PICTURE]\r\ncutx=448\r\ncuty=448\r\ncut=1\r\n"
    "[Function]\r\nhistorypose=0\r\nhmd=dorva\r\n";

// One key the shipped driver file holds and its expected text. The value is narrow and turned to a
// QString with fromUtf8 before it is compared with what the Windows read returns.
struct Key {
    const wchar_t* section;
    const wchar_t* key;
    const char* value;
};

// Every key of kShippedPluginIni except controllertype and MicWork, the two keys the setters
// change. After those writes each listed key must still read back as shipped; for example [rtp]
// mtu still reads "1400".
const Key kKeys[] = {
    {L"codec", L"bitrate", "30000000"}, {L"codec", L"maxBitrate", "50000000"},
    {L"VEMO", L"triggertest", "0"}, {L"VEMO", L"super", "0"},
    {L"VEMO", L"leftControllerModelNumber", "vemo left"}, {L"VEMO", L"rightControllerModelNumber", "vemo right"},
    {L"VEMO", L"HmdModelNumber", "Lumeno DP"},
    {L"VEMO", L"ControllerInputProfilePath", "{vemozelt}/input/controller_profile.json"},
    {L"VEMO", L"HmdInputProfilePath", "{vemozelt}/input/hmd_profile.json"},
    {L"VEMO", L"leftControllerModelName", "vemo_left"}, {L"VEMO", L"rightControllerModelName", "vemo_right"},
    {L"VEMO", L"SystemName", "vemo"}, {L"VEMO", L"ManufacturerName", "VEMO"},
    {L"VEMO", L"AudioCapturePort", "29710"}, {L"VEMO", L"VemoAudioModel", "1"},
    {L"VEMO", L"AudioDelayTime", "40"}, {L"VEMO", L"portl", "29702"}, {L"VEMO", L"portr", "29704"},
    {L"VEMO", L"porth", "29722"}, {L"VEMO", L"codegop", "4"}, {L"VEMO", L"reversal", "0"},
    {L"VEMO", L"ChangeSpeaker", "1"}, {L"VEMO", L"NoAAC", "0"},
    {L"NET", L"dstip", "192.168.0.100"}, {L"rtp", L"mtu", "1400"},
    {L"session", L"scale", "1.2"}, {L"session", L"eyeWidth", "1920"}, {L"session", L"eyeHeight", "1920"},
    {L"session", L"fps", "90"}, {L"session", L"interPupilDistance", "0.064"}, {L"session", L"fov", "1.0"},
    {L"PICTURE", L"cutx", "448"}, {L"PICTURE", L"cuty", "448"}, {L"PICTURE", L"cut", "1"},
    {L"Function", L"historypose", "0"}, {L"Function", L"hmd", "dorva"},
};

// What the driver's and the bridge's private-profile reads find in the file.
QString profileString(const wchar_t* section, const wchar_t* key) {
    // The buffer holds 256 wide characters, including the terminator, which is enough for every
    // shipped value. The "<missing>" default tells an absent key apart from an empty value. The
    // path is the same file as kPluginIni, spelt as a wide literal for the W call.
    wchar_t buffer[256] = {};
    GetPrivateProfileStringW(section, key, L"<missing>", buffer, 256, L"C:\\App\\driver\\bin\\win64\\WyxPlugin.ini");
    return QString::fromWCharArray(buffer);
}
int profileInt(const wchar_t* section, const wchar_t* key) {
    // -12345 is a sentinel that no test value uses, so a missing key can be recognised;
    // readsFollowTheDriversRules maps it to 0.
    return static_cast<int>(GetPrivateProfileIntW(section, key, -12345, L"C:\\App\\driver\\bin\\win64\\WyxPlugin.ini"));
}

}  // namespace

class IniToolTest : public QObject {
    Q_OBJECT

private slots:
    // Each test gets a fresh simulated machine. kvxIniTool::instance() returns the same object
    // across tests, so these tests pass only if the tool reads the files on each call rather than
    // keeping values from an earlier test's machine.
    void init() {
        machine_.reset(new TestMachine);
        machine_->use();
        machine_->placeApplication("C:\\App");
    }
    void cleanup() { machine_.reset(); }

    // Reads on an empty machine must return built-in defaults and must leave both files absent.
    // The first comparison checks that instance() returns one shared object.
    void withoutFilesEveryReadGivesItsDefaultAndCreatesNothing() {
        kvxIniTool* tool = kvxIniTool::instance();
        QCOMPARE(tool, kvxIniTool::instance());
        QCOMPARE(tool->language(), QString("CN"));
        QCOMPARE(tool->logLevel(), 255);
        QCOMPARE(tool->serverIp(), QString("https://update.vemovr.com"));
        QCOMPARE(tool->controllerType(), 0);
        QCOMPARE(tool->micWork(), 0);
        QCOMPARE(tool->version(), QString("1.2.2"));
        QVERIFY(!machine_->exists(kPluginIni));
        QVERIFY(!machine_->exists(kAssistantIni));
    }

    // controllertype keeps 0, 1 and 2 and stores any other value as 0. MicWork keeps 0 and 1 and
    // stores any other value as 0. For example, setControllerType(3) stores 0.
    void storedValuesAreClamped_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("stored");
        for (int mode : {0, 1, 2}) QTest::addRow("controllertype %d", mode) << "controllertype" << mode << mode;
        QTest::newRow("controllertype 3") << "controllertype" << 3 << 0;
        QTest::newRow("controllertype -1") << "controllertype" << -1 << 0;
        QTest::newRow("MicWork 0") << "MicWork" << 0 << 0;
        QTest::newRow("MicWork 1") << "MicWork" << 1 << 1;
        QTest::newRow("MicWork 2") << "MicWork" << 2 << 0;
        QTest::newRow("MicWork -1") << "MicWork" << -1 << 0;
    }
    void storedValuesAreClamped() {
        QFETCH(QString, key);
        QFETCH(int, value);
        QFETCH(int, stored);
        // Both keys start at 1. A value clamped to 0 is therefore a visible change on disk, not a
        // key left as it was.
        machine_->write(kPluginIni, "[VEMO]\r\ncontrollertype=1\r\nMicWork=1\r\n");
        kvxIniTool* tool = kvxIniTool::instance();
        if (key == "controllertype") {
            tool->setControllerType(value);
            QCOMPARE(tool->controllerType(), stored);
        } else {
            tool->setMicWork(value);
            QCOMPARE(tool->micWork(), stored);
        }
        const std::wstring wideKey = key.toStdWString();
        // The value is checked a second time through the Windows API, not through the tool, so the
        // check covers what the driver reads.
        QCOMPARE(profileInt(L"VEMO", wideKey.c_str()), stored);
    }

    void aMissingPluginFileIsCreatedWithOnlyTheKeyWritten() {
        kvxIniTool::instance()->setMicWork(1);
        // CR LF is folded to LF before comparing, so this row checks the content and not the line
        // ends. The file holds only the one section and key.
        QCOMPARE(machine_->read(kPluginIni).replace("\r\n", "\n"), QByteArray("[VEMO]\nMicWork=1\n"));
    }

    void writesKeepEveryOtherKeyReadableByTheDriver() {
        machine_->write(kPluginIni, kShippedPluginIni);
        kvxIniTool::instance()->setMicWork(1);
        kvxIniTool::instance()->setControllerType(2);
        for (const Key& key : kKeys) {
            QCOMPARE(profileString(key.section, key.key), QString::fromUtf8(key.value));
        }
        QCOMPARE(profileInt(L"VEMO", L"MicWork"), 1);
        QCOMPARE(profileInt(L"VEMO", L"controllertype"), 2);
        // A key of a section after [VEMO] still parses as an integer, so the rewrite left the
        // later sections intact.
        QCOMPARE(profileInt(L"session", L"eyeHeight"), 1920);
    }

    // A read-only settings file is not written: the setter reports nothing, the next read gives
    // what is on disk, and the file is as it was (also when the companion runs as root).
    void aReadOnlyPluginFileIsLeftAsItIs() {
        machine_->write(kPluginIni, kShippedPluginIni);
        // chmod works on the host file behind the simulated path, so the path is encoded to the
        // local 8-bit form first.
        const QByteArray host = QFile::encodeName(machine_->host(kPluginIni));
        QCOMPARE(::chmod(host.constData(), 0444), 0);
        kvxIniTool::instance()->setMicWork(1);
        kvxIniTool::instance()->setControllerType(2);
        // Both reads give the shipped values, MicWork=0 and controllertype=1, which shows neither
        // setter changed the file.
        QCOMPARE(kvxIniTool::instance()->micWork(), 0);
        QCOMPARE(kvxIniTool::instance()->controllerType(), 1);
        QCOMPARE(machine_->read(kPluginIni), QByteArray(kShippedPluginIni));
        // Write permission is restored before the test ends, so the file is not left read-only
        // when the machine is torn down.
        QCOMPARE(::chmod(host.constData(), 0644), 0);
    }

    // Each row is a file before and after setMicWork(1). Only the MicWork line may differ, or a
    // line or section is added where the rows show.
    void aWriteChangesOnlyTheLineOfItsKey_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        // As a person edits the file: a comment, a backslash path, a semicolon in a value,
        // CR LF line ends, sections in their own order.
        const QByteArray edited =
            "; headset settings\r\n[NET]\r\ndstip=192.168.0.100\r\n\r\n[VEMO]\r\nManufacturerName=Vemo;VR\r\n"
            "MicWork=0\r\ncontrollertype=1\r\n[Function]\r\nhmd=C:\\dev\\hmd\r\n";
        // Only "MicWork=0" becomes "MicWork=1". The comment line, the blank line, the semicolon
        // value and the backslash path stay byte for byte.
        QTest::newRow("existing key") << edited << QByteArray(edited).replace("MicWork=0", "MicWork=1");
        // A missing key is inserted after the last key line of its section, before the blank line
        // that ends it, with CR LF.
        QTest::newRow("new key at the end of its section")
            << QByteArray("[VEMO]\r\ncontrollertype=1\r\n\r\n[NET]\r\ndstip=x\r\n")
            << QByteArray("[VEMO]\r\ncontrollertype=1\r\nMicWork=1\r\n\r\n[NET]\r\ndstip=x\r\n");
        // A missing section is appended after the last line of the file, with CR LF line ends,
        // even when the file itself uses LF.
        QTest::newRow("new section at the end of the file")
            << QByteArray("[NET]\ndstip=x\n") << QByteArray("[NET]\ndstip=x\n[VEMO]\r\nMicWork=1\r\n");
        // Section and key names match case-insensitively and keep their spelling. The rewritten
        // line ends in CR LF although the file used LF.
        QTest::newRow("key and section in other letter case")
            << QByteArray("[vemo]\nmicwork=0\n") << QByteArray("[vemo]\nmicwork=1\r\n");
    }
    void aWriteChangesOnlyTheLineOfItsKey() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        machine_->write(kPluginIni, before);
        kvxIniTool::instance()->setMicWork(1);
        QCOMPARE(machine_->read(kPluginIni), after);
        QCOMPARE(profileInt(L"VEMO", L"MicWork"), 1);
    }

    // A UTF-16 file must stay UTF-16 after two writes, with its byte-order mark and its non-ASCII
    // values intact.
    void aUnicodeFileStaysOneTheDriverReads() {
        QByteArray before("\xFF\xFE");
        const QString text = QStringLiteral("[VEMO]\r\nMicWork=0\r\nSystemName=Lum\u00E9no\r\n[NET]\r\ndstip=192.168.0.100\r\n");
        // This writes each UTF-16 code unit little-endian, low byte first. For example, é (U+00E9)
        // becomes the bytes E9 00.
        for (const QChar c : text) before.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        machine_->write(kPluginIni, before);
        kvxIniTool::instance()->setMicWork(1);
        kvxIniTool::instance()->setControllerType(2);
        const QByteArray after = machine_->read(kPluginIni);
        QVERIFY(after.startsWith("\xFF\xFE"));
        QCOMPARE(profileString(L"NET", L"dstip"), QString("192.168.0.100"));
        QCOMPARE(profileString(L"VEMO", L"SystemName"), QStringLiteral("Lum\u00E9no"));
        QCOMPARE(profileInt(L"VEMO", L"MicWork"), 1);
        QCOMPARE(profileInt(L"VEMO", L"controllertype"), 2);
        QCOMPARE(kvxIniTool::instance()->micWork(), 1);
    }

    // Each row gives a file and the mode that the tool and the Windows read must both report.
    void readsFollowTheDriversRules_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("mode");
        QTest::newRow("plain") << QByteArray("[VEMO]\ncontrollertype=2\n") << 2;
        // "2abc" reads as 2 and "0x2" reads as 2. A value with neither digits nor a hex prefix,
        // such as "abc" or an empty value, reads as 0.
        QTest::newRow("digits then letters") << QByteArray("[VEMO]\ncontrollertype=2abc\n") << 2;
        QTest::newRow("hexadecimal") << QByteArray("[VEMO]\ncontrollertype=0x2\n") << 2;
        QTest::newRow("blanks") << QByteArray("[VEMO]\ncontrollertype = 1 \n") << 1;
        QTest::newRow("letter case of the names") << QByteArray("[vemo]\nCONTROLLERTYPE=1\n") << 1;
        QTest::newRow("first of two keys") << QByteArray("[VEMO]\ncontrollertype=1\ncontrollertype=2\n") << 1;
        // When a section name appears twice, only the first section is read. controllertype exists
        // only in the second [VEMO] here, so it reads as 0.
        QTest::newRow("second section of the name unread")
            << QByteArray("[VEMO]\nMicWork=1\n[VEMO]\ncontrollertype=2\n") << 0;
        QTest::newRow("empty value") << QByteArray("[VEMO]\ncontrollertype=\n") << 0;
        QTest::newRow("letters") << QByteArray("[VEMO]\ncontrollertype=abc\n") << 0;
    }
    void readsFollowTheDriversRules() {
        QFETCH(QByteArray, file);
        QFETCH(int, mode);
        machine_->write(kPluginIni, file);
        QCOMPARE(kvxIniTool::instance()->controllerType(), mode);
        // The sentinel is mapped to 0 for rows where the Windows read finds no key, such as the
        // second-section row, because the tool reports 0 there.
        QCOMPARE(profileInt(L"VEMO", L"controllertype") == -12345 ? 0 : profileInt(L"VEMO", L"controllertype"), mode);
    }

    // An empty language is stored and read as "CN". Any other value given here is stored as it is.
    void languageIsWrittenUnderGeneral_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("stored");
        QTest::newRow("EN") << "EN" << "EN";
        QTest::newRow("CN") << "CN" << "CN";
        QTest::newRow("empty") << "" << "CN";
    }
    void languageIsWrittenUnderGeneral() {
        QFETCH(QString, language);
        QFETCH(QString, stored);
        kvxIniTool::instance()->setLanguage(language);
        QCOMPARE(kvxIniTool::instance()->language(), stored);
        // The assistant's file receives only a [General] section with the language key. CR LF is
        // folded to LF before the comparison.
        QCOMPARE(machine_->read(kAssistantIni).replace("\r\n", "\n"), ("[General]\nlanguage=" + stored + "\n").toUtf8());
    }

    // assistant.ini is read the way Qt's ini format reads it. Each row gives a file and the log
    // level, language and server address expected from it.
    void assistantValuesAsQtReadsThem_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("logLevel");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("serverIp");
        const QString fallback = "https://update.vemovr.com";
        // Keys before any section count as [General] keys, so all three are read from this file.
        QTest::newRow("keys before any section") << QByteArray("loglevel=2\nlanguage=EN\nserverIp=http://127.0.0.1:8080\n")
                                                 << 2 << "EN" << "http://127.0.0.1:8080";
        QTest::newRow("keys under General") << QByteArray("[General]\nloglevel=0\n") << 0 << "CN" << fallback;
        // A non-numeric or empty loglevel reads as 0 and a negative one is kept. A key that exists
        // only under another section leaves the default of 255.
        QTest::newRow("letters") << QByteArray("[General]\nloglevel=abc\n") << 0 << "CN" << fallback;
        QTest::newRow("empty") << QByteArray("[General]\nloglevel=\n") << 0 << "CN" << fallback;
        QTest::newRow("negative") << QByteArray("[General]\nloglevel=-1\n") << -1 << "CN" << fallback;
        QTest::newRow("other section only") << QByteArray("[Other]\nloglevel=1\n") << 255 << "CN" << fallback;
    }
    void assistantValuesAsQtReadsThem() {
        QFETCH(QByteArray, file);
        QFETCH(int, logLevel);
        QFETCH(QString, language);
        QFETCH(QString, serverIp);
        machine_->write(kAssistantIni, file);
        QCOMPARE(kvxIniTool::instance()->logLevel(), logLevel);
        QCOMPARE(kvxIniTool::instance()->language(), language);
        QCOMPARE(kvxIniTool::instance()->serverIp(), serverIp);
    }

    // A file changed between two reads is seen by the second read, so the tool holds no cache
    // between calls.
    void aChangeByAnotherProgramIsSeenByTheNextRead() {
        machine_->write(kPluginIni, "[VEMO]\r\nMicWork=0\r\n");
        QCOMPARE(kvxIniTool::instance()->micWork(), 0);
        machine_->write(kPluginIni, "[VEMO]\r\nMicWork=1\r\ncontrollertype=2\r\n");
        QCOMPARE(kvxIniTool::instance()->micWork(), 1);
        QCOMPARE(kvxIniTool::instance()->controllerType(), 2);
    }

private:
    std::unique_ptr<TestMachine> machine_;
};

QTEST_GUILESS_MAIN(IniToolTest)
#include "ini_tool_test.moc"
