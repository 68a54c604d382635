// Waiting on the GUI thread without blocking it.
#pragma once

#include <QObject>

class kvxTimeTool : public QObject {
    Q_OBJECT

public:
    // Runs a local event loop until the sender's signal (a SIGNAL() signature) fires or the
    // seconds are up, whichever comes first; the caller finds out by itself which it was.
    // Without a sender or signal it just waits the time, handling events all along.
    static void waitForSignal(int seconds, QObject* sender, const char* signal);

private:
    kvxTimeTool() = delete;
};
