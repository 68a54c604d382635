// The companion's application object, and its guard against a second copy: while it is
// made it tries to reach an earlier instance over a local socket named after the
// executable. A second start hands its arguments over and ends; the first one listens and
// brings its window to the front whenever another start reaches it.
#pragma once

#include <QApplication>
#include <QString>

class QLocalServer;
class QWidget;

class kvxSingleApplication : public QApplication {
    Q_OBJECT

public:
    kvxSingleApplication(int& argc, char** argv);
    ~kvxSingleApplication() override;

    // True when another instance answered: this start must end.
    bool isRunning();
    void setMainWindow(QWidget* mainWindow);
    // Hands this start's own arguments to sglProcApplicationPara.
    void emitApplicationPara();

signals:
    // Argument text: each argument after the program name, each after one blank.
    void sglProcApplicationPara(QString);

private slots:
    void NewLocalConnection();

private:
    bool _isRunning;
    QLocalServer* _localServer;
    QString _serverName;
    QWidget* _mainWindow;
    QString _message;
};
