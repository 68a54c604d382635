// Collects the Qt messages of a stretch of a test ("W text" for a warning, "C" critical,
// "D" debug, "I" info), then gives the handler back.
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class MessageCapture {
public:
    MessageCapture() {
        current() = this;
        previous_ = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList messages() const {
        QMutexLocker locker(&mutex_);
        return messages_;
    }

private:
    static MessageCapture*& current() {
        static MessageCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        static const char kinds[] = {'D', 'W', 'C', 'F', 'I'};
        MessageCapture* capture = current();
        if (!capture) return;
        QMutexLocker locker(&capture->mutex_);
        capture->messages_ << QString(QLatin1Char(type >= 0 && type <= 4 ? kinds[type] : '?')) + QLatin1Char(' ') + text;
    }

    QtMessageHandler previous_ = nullptr;
    mutable QMutex mutex_;
    QStringList messages_;
};
