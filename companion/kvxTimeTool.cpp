#include "kvxTimeTool.h"

#include <QEventLoop>
#include <QTimer>

void kvxTimeTool::waitForSignal(int seconds, QObject* sender, const char* signal) {
    QEventLoop loop;
    if (sender && signal) QObject::connect(sender, signal, &loop, SLOT(quit()));
    // A precise timer: a coarse one may end the wait up to 5 % early.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, SIGNAL(timeout()), &loop, SLOT(quit()));
    timer.start(seconds * 1000);
    loop.exec();
}
