// The companion's only window: the headset's link status, SteamVR, the controller mode, the
// language, the microphone switch and the update button.
#pragma once

#include <QButtonGroup>
#include <QByteArray>
#include <QString>
#include <QWidget>

#include "ui_DpWindow.h"

class ConnectionCheckThread;
class kvxFileDownloadTool;
class QCloseEvent;
class QTranslator;

class DpWindow : public QWidget {
    Q_OBJECT

public:
    explicit DpWindow(QWidget* parent = nullptr);
    ~DpWindow() override;

    // Switches the installed translation: 0 English, 1 Chinese.
    void loadLanguage(int type);

public slots:
    void SLOT_OnPusStartSteamVRClicked();
    void SLOT_OnPusInstallDriverClicked();
    void SLOT_OnPusSetDirectModeClicked();
    void SLOT_RecvConnectionStatus(bool hid_device_connected, bool dp_connected);
    void SLOT_LanguageChanged(int type);
    void SLOT_ControllerTypeChanged(int mode);
    void onMicroCheckboxStateChanged(int state);
    void onUpdateButtonClicked();
    void sltFileDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void sltFileFinished(QString filePath, int error);
    void sltFileError(QString errorString, int errorCode);
    void sltUpdateCheckFinished(bool isLatest, QString versionStr, int errorCode, bool isNotify);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void init();
    // Switches SteamVR's motion smoothing off in every SteamVR settings file, once per start.
    void initJsonConfig();
    // Puts the fixed texts and the run-time ones back in the current language.
    void retranslate();
    void setHint(const char* key);
    void setUpdateText(const char* key);
    void showUpdateText();

    Ui::DpWindow _ui;
    bool _downloadFailed;
    ConnectionCheckThread* _checkThread;
    kvxFileDownloadTool* _downloadTool;
    QTranslator* _translator;
    QButtonGroup _controllerGroup;
    QButtonGroup _languageGroup;
    QString _installerPath;
    QByteArray _hintKey;
    QByteArray _updateKey;
    int _progress;
};
