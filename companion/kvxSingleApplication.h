// The companion's application object, and its guard against a second copy: while it is
// made it claims the session's mutex named after the executable; the start that creates it
// is the first instance, listens on a local socket of the same name and brings its window
// to the front whenever another start reaches it. Every other start hands its arguments
// over that socket and ends.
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
    void* _instanceMutex;  // HANDLE of the mutex while this is the first instance, held to its end
};
