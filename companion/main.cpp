// VemoVR Lumeno DP: the desktop companion of the headset.
#include <QDebug>
#include <QFile>

#include "DpWindow.h"
#include "kvxLogTool.h"
#include "kvxSingleApplication.h"

int main(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    kvxSingleApplication app(argc, argv);

    QFile styleFile(QStringLiteral(":/DpWindow/style/style.qss"));
    if (styleFile.open(QIODevice::ReadOnly)) {
        const QByteArray style = styleFile.readAll();
        app.setStyleSheet(QString::fromLatin1(style.constData()));  // up to the first zero byte
    } else {
        qDebug() << "style file load failed!";
    }
    qInstallMessageHandler(messageHandler);

    if (app.isRunning()) return 0;

    DpWindow window;
    app.setMainWindow(&window);
    window.show();
    // As a click on Open SteamVR: the play area is reset and SteamVR started unless it runs.
    window.SLOT_OnPusStartSteamVRClicked();
    app.emitApplicationPara();
    return app.exec();
}
