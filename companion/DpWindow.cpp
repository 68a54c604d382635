/*
 * Main window of the companion. It restores the language, controller and microphone settings from
 * kvxIniTool, asks whether an update exists and checks SteamVR and its driver. It then starts a
 * ConnectionCheckThread whose status signal sets the USB and DisplayPort icons. The update button
 * works in two phases keyed by _installerPath: first a download through kvxFileDownloadTool, whose
 * progress, finish and error slots set the button, then verifying and starting the installer and
 * quitting. Hint and update texts are kept as untranslated keys, so retranslate can redo them
 * after a language switch.
 */
#include "DpWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QFileInfo>
#include <QPixmap>
#include <QTranslator>

#include <platform_qt/registry_key.h>
#include <platform_qt/start_program.h>

#include "ConnectionCheckThread.h"
#include "DriverManager.h"
#include "JsonConfig.h"
#include "kvxFileDownloadTool.h"
#include "kvxNetworkTool.h"
#include "kvxIniTool.h"

namespace {

// Must equal the context named in every QT_TRANSLATE_NOOP here; otherwise translate finds nothing
// and returns the key unchanged.
const char* const kContext = "DpWindow";
// showUpdateText recognises this key and fills %1 with _progress; for example, 42 gives
// "Updating... 42%".
const char* const kProgressKey = QT_TRANSLATE_NOOP("DpWindow", "Updating... %1%");
const char* const kConnectedImage = ":/DpWindow/resources/connectedimage.png";
const char* const kDisconnectedImage = ":/DpWindow/resources/disconnectimage.png";

// NVIDIA's direct-mode allow list: the EDID maker codes whose displays the driver hands to
// direct mode. VMR is the headset panel's.
const char* const kAllowListKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\nvlddmkm\\VrWorks";
const char* const kAllowListValue = "200643961DirectModeAllowList";
const char* const kAllowList = "SYN,*,1;VMR,*,1;";

}  // namespace

DpWindow::DpWindow(QWidget* parent)
    : QWidget(parent, Qt::WindowFlags()),
      _downloadFailed(false),
      _checkThread(nullptr),
      _downloadTool(nullptr),
      _translator(nullptr),
      _controllerGroup(nullptr),
      _languageGroup(nullptr),
      _progress(0) {
    // The form must exist before init, which fills and connects its widgets.
    _ui.setupUi(this);
    init();
    // Stays disabled until sltUpdateCheckFinished decides otherwise.
    _ui.updateButton->setEnabled(false);
    setUpdateText(QT_TRANSLATE_NOOP("DpWindow", "Checking update"));

    {
        // checkIsLatestVersion waits for the server in a nested event loop, so its answer reaches
        // sltUpdateCheckFinished before this stack object goes.
        kvxNetworkTool network;
        connect(&network, SIGNAL(checkIsLatestVersionFinished(bool,QString,int,bool)), this,
                SLOT(sltUpdateCheckFinished(bool,QString,int,bool)));
        network.checkIsLatestVersion(false);
        disconnect(&network, SIGNAL(checkIsLatestVersionFinished(bool,QString,int,bool)), nullptr, nullptr);
    }

    // Without SteamVR, the driver is not installed and the thread is not started, so both icons
    // keep the disconnected state set by init.
    if (!DriverManager::isSteamVRInstalled()) {
        setHint(QT_TRANSLATE_NOOP("DpWindow", "SteamVR is not installed"));
    } else {
        DriverManager::checkDrivers();
        if (!DriverManager::installDriver()) {
            setHint(QT_TRANSLATE_NOOP("DpWindow", "SteamVR Driver is not installed"));
        } else if (!_checkThread) {
            // Its constructor already asks the GPU driver for direct mode, on this thread.
            _checkThread = new ConnectionCheckThread;
            // The signal is emitted on the worker thread, so Qt's automatic connection queues the
            // slot onto the window's thread.
            connect(_checkThread, &ConnectionCheckThread::SIGNAL_SendConnectionStatus, this, &DpWindow::SLOT_RecvConnectionStatus);
            _checkThread->start(QThread::InheritPriority);
        }
    }
    // Runs whichever branch was taken above.
    initJsonConfig();
}

void DpWindow::initJsonConfig() { ::initJsonConfig(); }

DpWindow::~DpWindow() {
    // The window goes when the program ends: the thread is stopped (once more, if the window
    // was closed) and freed with it.
    if (_checkThread) {
        _checkThread->stop();
        delete _checkThread;
    }
    // The download tool is created without a parent, so the window frees it.
    delete _downloadTool;
}

void DpWindow::init() {
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    // Both icons start as disconnected until the thread reports.
    SLOT_RecvConnectionStatus(false, false);

    // Button ids are the controller types stored by kvxIniTool (0, 1, 2); the language ids are
    // loadLanguage's types.
    _controllerGroup.addButton(_ui.standardButton, 0);
    _controllerGroup.addButton(_ui.joystickButton, 1);
    _controllerGroup.addButton(_ui.touchpadButton, 2);
    _languageGroup.addButton(_ui.ChineseButton, 1);
    _languageGroup.addButton(_ui.EnglishButton, 0);

    // Any stored language other than "EN" selects Chinese.
    int languageType = 1;
    if (kvxIniTool::instance()->language() == QLatin1String("EN")) {
        _ui.EnglishButton->setChecked(true);
        languageType = 0;
    } else {
        _ui.ChineseButton->setChecked(true);
    }
    loadLanguage(languageType);

    // An unknown stored type falls back to the standard button.
    switch (kvxIniTool::instance()->controllerType()) {
    case 1:
        _ui.joystickButton->setChecked(true);
        break;
    case 2:
        _ui.touchpadButton->setChecked(true);
        break;
    default:
        _ui.standardButton->setChecked(true);
        break;
    }

    connect(_ui.openSteamVRButton, SIGNAL(clicked()), this, SLOT(SLOT_OnPusStartSteamVRClicked()));
    connect(&_controllerGroup, SIGNAL(idPressed(int)), this, SLOT(SLOT_ControllerTypeChanged(int)));
    connect(&_languageGroup, SIGNAL(idPressed(int)), this, SLOT(SLOT_LanguageChanged(int)));
    connect(_ui.directModeBtn, SIGNAL(clicked()), this, SLOT(SLOT_OnPusSetDirectModeClicked()));
    // The direct-mode button stays connected but hidden.
    _ui.directModeBtn->hide();
    connect(_ui.microSwitchCheckBox, SIGNAL(stateChanged(int)), this, SLOT(onMicroCheckboxStateChanged(int)));

    // Switching it on runs the slot connected above, which writes the value back once.
    if (kvxIniTool::instance()->micWork() == 1) _ui.microSwitchCheckBox->setChecked(true);

    connect(_ui.updateButton, SIGNAL(clicked()), this, SLOT(onUpdateButtonClicked()));
}

void DpWindow::loadLanguage(int type) {
    QString file;
    if (type == 0) {
        file = QStringLiteral(":/DpWindow/language/dp_window_en.qm");
    } else if (type == 1) {
        file = QStringLiteral(":/DpWindow/language/dp_window_zh.qm");
    } else {
        qDebug() << "Language type invaild!";
        return;
    }
    // The old translator is removed before it is deleted; if removal fails, nothing changes.
    if (_translator) {
        if (!QCoreApplication::removeTranslator(_translator)) {
            qDebug() << "Remove translator failed!";
            return;
        }
        delete _translator;
        _translator = nullptr;
    }
    // Parented to the window, so Qt also deletes the last translator along with it.
    _translator = new QTranslator(this);
    if (!_translator->load(file)) {
        qDebug() << "Translate file load failed!";
        return;
    }
    if (!QCoreApplication::installTranslator(_translator)) {
        qDebug() << "InstallTranslator failed!";
        return;
    }
    // Texts are refreshed only after the new translator is installed.
    retranslate();
}

void DpWindow::retranslate() {
    _ui.retranslateUi(this);
    // retranslateUi resets the form's own texts; the hint and update texts set from code are
    // translated again from their stored keys.
    if (!_hintKey.isEmpty()) _ui.hintLabel->setText(QCoreApplication::translate(kContext, _hintKey.constData()));
    if (!_updateKey.isEmpty()) showUpdateText();
    _ui.versionLabel->setText(QCoreApplication::translate(kContext, "Version:") + kvxIniTool::instance()->version());
}

// Keeps the key, not the translation, so a later language switch can translate it again.
void DpWindow::setHint(const char* key) {
    _hintKey = key;
    _ui.hintLabel->setText(QCoreApplication::translate(kContext, key));
}

void DpWindow::setUpdateText(const char* key) {
    _updateKey = key;
    showUpdateText();
}

void DpWindow::showUpdateText() {
    const QString text = QCoreApplication::translate(kContext, _updateKey.constData());
    // Only the progress text has a %1 to fill; other keys are shown as translated.
    _ui.updateButton->setText(_updateKey == kProgressKey ? text.arg(_progress) : text);
}

void DpWindow::SLOT_OnPusStartSteamVRClicked() { qDebug() << DriverManager::startSteamVR(); }

void DpWindow::SLOT_OnPusInstallDriverClicked() { qDebug() << DriverManager::installDriver(); }

void DpWindow::SLOT_OnPusSetDirectModeClicked() {
    platform_qt::RegistryKey allowList(QString::fromLatin1(kAllowListKey));
    // A write that did not reach the registry (no administrator rights) is said so: a
    // restart would not help.
    if (!allowList.setValue(QString::fromLatin1(kAllowListValue), QString::fromLatin1(kAllowList))) {
        qWarning() << "Direct mode allow list could not be written.";
        setHint(QT_TRANSLATE_NOOP("DpWindow", "Direct mode setting could not be saved"));
        return;
    }
    setHint(QT_TRANSLATE_NOOP("DpWindow", "Restart PC"));
}

// Called with (false, false) from init, and then every 500 ms from the check thread through a
// queued connection.
void DpWindow::SLOT_RecvConnectionStatus(bool hid_device_connected, bool dp_connected) {
    qDebug() << hid_device_connected << " & " << dp_connected;
    _ui.usbStatusIconLabel->setPixmap(QPixmap(QString::fromLatin1(hid_device_connected ? kConnectedImage : kDisconnectedImage)));
    _ui.dpStatusIconLabel->setPixmap(QPixmap(QString::fromLatin1(dp_connected ? kConnectedImage : kDisconnectedImage)));
}

// Any id other than 1 counts as English; the choice is saved as "CN" or "EN" before loading.
void DpWindow::SLOT_LanguageChanged(int type) {
    if (type == 1) {
        kvxIniTool::instance()->setLanguage(QStringLiteral("CN"));
        loadLanguage(1);
    } else {
        kvxIniTool::instance()->setLanguage(QStringLiteral("EN"));
        loadLanguage(0);
    }
}

void DpWindow::SLOT_ControllerTypeChanged(int mode) {
    // mode is the pressed button's id, from 0 to 2.
    kvxIniTool::instance()->setControllerType(mode);
    // The driver reads the mode only when SteamVR loads it.
    setHint(QT_TRANSLATE_NOOP("DpWindow", "Restart SteamVR"));
}

void DpWindow::onMicroCheckboxStateChanged(int state) {
    qDebug() << "onMicroCheckboxStateChanged" << " state:" << state;
    // Only the fully checked state counts as on.
    kvxIniTool::instance()->setMicWork(state == Qt::Checked ? 1 : 0);
}

void DpWindow::onUpdateButtonClicked() {
    // An empty path means no download has finished yet, so the click checks and then downloads;
    // otherwise sltFileFinished has set the path and the click starts the installer.
    if (_installerPath.isEmpty()) {
        // The server's answers are waited for in nested event loops: a second click in the
        // meantime would run this again and replace the download.
        _ui.updateButton->setEnabled(false);
        kvxNetworkTool network;
        // Already the latest version: there is nothing to download.
        if (network.checkIsLatestVersion(false)) {
            _ui.updateButton->setEnabled(true);
            return;
        }
        const kvxVersionInfo info = network.getVersionInfo();
        if (info.getErrorcode() != 0) {
            // A server that could not be reached may answer the next try.
            _ui.updateButton->setEnabled(kvxNetworkTool::isNetworkError(info.getErrorcode()));
            setUpdateText(QT_TRANSLATE_NOOP("DpWindow", "Network error."));
            return;
        }
        // A previous tool is cut off from the slots before deletion, so none of its signals reach
        // the window.
        if (_downloadTool) {
            disconnect(_downloadTool, SIGNAL(fileDownloadProgress(qint64,qint64)), nullptr, nullptr);
            disconnect(_downloadTool, SIGNAL(fileFinished(QString,int)), nullptr, nullptr);
            disconnect(_downloadTool, SIGNAL(fileError(QString,int)), nullptr, nullptr);
            delete _downloadTool;
        }
        _downloadTool = new kvxFileDownloadTool(nullptr);
        connect(_downloadTool, SIGNAL(fileDownloadProgress(qint64,qint64)), this, SLOT(sltFileDownloadProgress(qint64,qint64)));
        connect(_downloadTool, SIGNAL(fileFinished(QString,int)), this, SLOT(sltFileFinished(QString,int)));
        connect(_downloadTool, SIGNAL(fileError(QString,int)), this, SLOT(sltFileError(QString,int)));
        // Downloads land in a Downloads folder beside the program.
        _downloadTool->setDownloadDir(QCoreApplication::applicationDirPath() + QStringLiteral("/Downloads"));
        // The check code is what verifyFile tests the file against before the installer is
        // started.
        _downloadTool->setCheckcode(info.getCheckcode());
        // The button stays disabled until the download has ended.
        _downloadTool->startDownload(info.getUrl());
        return;
    }

    // "Restart now": the installer, with its folder as its argument.
    _installerPath.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // QFileInfo is given forward slashes; for example, C:\app\Downloads\setup.exe gives the folder
    // C:\app\Downloads.
    QString folder = QFileInfo(QString(_installerPath).replace(QLatin1Char('\\'), QLatin1Char('/'))).path();
    folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // It runs elevated: the file is checked against its check value once more right before.
    if (!_downloadTool || !_downloadTool->verifyFile(_installerPath)) {
        // Clearing the path and calling sltFileError leaves the button disabled, showing the
        // download error text.
        _installerPath.clear();
        sltFileError(QStringLiteral("Installer changed since its download"), kvxFileDownloadTool::CheckcodeError);
        return;
    }
    if (!platform_qt::startDetachedProgram(_installerPath, QStringList{folder})) {
        // The window stays, so that the user sees it and can try again or start it by hand.
        qDebug() << "Cannot start new startup file. Please open manually.";
        setHint(QT_TRANSLATE_NOOP("DpWindow", "The installer could not be started. Please open it manually."));
        return;
    }
    // The program ends only after the installer has been started.
    QCoreApplication::quit();
}

void DpWindow::sltFileDownloadProgress(qint64 bytesReceived, qint64 bytesTotal) {
    // After an error, progress no longer replaces the error text.
    if (_downloadFailed) return;
    int percent = 0;
    if (bytesTotal > 0) {
        // For example, 512 of 2048 bytes gives 25.0 and so 25%; an unknown total (0 or less) shows
        // 0%.
        const float share = static_cast<float>(bytesReceived) / static_cast<float>(bytesTotal) * 100.0f;
        percent = share >= 100.0f ? 100 : share <= 0.0f ? 0 : static_cast<int>(share);
    }
    _ui.updateButton->setEnabled(false);
    _progress = percent;
    setUpdateText(kProgressKey);
}

void DpWindow::sltFileFinished(QString filePath, int error) {
    // A finish with a nonzero error code changes nothing here.
    if (error != 0) return;
    _installerPath = filePath;
    _ui.updateButton->setEnabled(true);
    setUpdateText(QT_TRANSLATE_NOOP("DpWindow", "Restart now"));
}

void DpWindow::sltFileError(QString, int) {
    // From here on, progress reports are ignored.
    _downloadFailed = true;
    _ui.updateButton->setEnabled(false);
    setUpdateText(QT_TRANSLATE_NOOP("DpWindow", "File download error"));
}

void DpWindow::sltUpdateCheckFinished(bool isLatest, QString, int errorCode, bool) {
    // Cases are tried in order: a newer version with no error enables the update; 532 and 409 have
    // their own texts and disable it; network errors enable a retry; anything else, including
    // being on the latest version, reads "Already latest".
    if (!isLatest && errorCode == 0) {
        _ui.updateButton->setEnabled(true);
        setUpdateText(QT_TRANSLATE_NOOP("DpWindow", "Update software"));
    } else if (errorCode == 532) {
        _ui.updateButton->setEnabled(false);
        setUpdateText(QT_TRANSLATE_NOOP("DpWindow", "Special version, go to website."));
    } else if (errorCode == 409) {
        _ui.updateButton->setEnabled(false);
        setUpdateText(QT_TRANSLATE_NOOP("DpWindow", "Unknown param error."));
    } else if (kvxNetworkTool::isNetworkError(errorCode)) {
        // Not reached, or an HTTP error: not the latest version, and worth another try.
        _ui.updateButton->setEnabled(true);
        setUpdateText(QT_TRANSLATE_NOOP("DpWindow", "Network error."));
    } else {
        _ui.updateButton->setEnabled(false);
        setUpdateText(QT_TRANSLATE_NOOP("DpWindow", "Already latest"));
    }
}

void DpWindow::closeEvent(QCloseEvent* event) {
    // Stopping here ends polling when the window closes; the destructor stops the thread again and
    // frees it.
    if (_checkThread) _checkThread->stop();
    QWidget::closeEvent(event);
}
