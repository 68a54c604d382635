// Collects the Qt messages of a stretch of a test ("W text" for a warning, "C" critical,
// "D" debug, "I" info), then gives the handler back. Messages may come from any thread (Qt's
// network threads write some); a standard mutex orders them, which ThreadSanitizer sees, as
// it does not see Qt's own.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

class MessageCapture {
public:
    MessageCapture() {
        std::lock_guard<std::mutex> locker(lock());
        current() = this;
        previous_ = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture() {
        qInstallMessageHandler(previous_);
        std::lock_guard<std::mutex> locker(lock());
        current() = nullptr;
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList messages() const {
        std::lock_guard<std::mutex> locker(lock());
        return messages_;
    }

private:
    static std::mutex& lock() {
        static std::mutex mutex;
        return mutex;
    }
    static MessageCapture*& current() {
        static MessageCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        static const char kinds[] = {'D', 'W', 'C', 'F', 'I'};
        std::lock_guard<std::mutex> locker(lock());
        MessageCapture* capture = current();
        if (!capture) return;
        capture->messages_ << QString(QLatin1Char(type >= 0 && type <= 4 ? kinds[type] : '?')) + QLatin1Char(' ') + text;
    }

    QtMessageHandler previous_ = nullptr;
    QStringList messages_;
};
