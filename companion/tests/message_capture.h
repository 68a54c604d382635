// Collects the Qt messages of the given types while it lives, from every thread; messages of
// other types go on to the handler that was installed before. One capture at a time. Its lock
// is a standard mutex: ThreadSanitizer sees its locking, which it does not see of Qt's mutex.
#pragma once

#include <QList>
#include <QPair>
#include <QStringList>
#include <QtGlobal>

#include <initializer_list>
#include <mutex>

class MessageCapture {
public:
    explicit MessageCapture(std::initializer_list<QtMsgType> types) : types_(types) {
        std::lock_guard<std::mutex> locker(lock());
        if (current()) qFatal("one message capture at a time");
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

    // The messages of one type so far, in order.
    QStringList messages(QtMsgType type) const {
        std::lock_guard<std::mutex> locker(lock());
        QStringList texts;
        for (const auto& message : messages_) {
            if (message.first == type) texts << message.second;
        }
        return texts;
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
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        QtMessageHandler next = nullptr;
        {
            std::lock_guard<std::mutex> locker(lock());
            MessageCapture* capture = current();
            if (!capture) return;
            if (capture->types_.contains(type)) {
                capture->messages_.append({type, message});
                return;
            }
            next = capture->previous_;
        }
        if (next) next(type, context, message);
    }

    QList<QtMsgType> types_;
    QtMessageHandler previous_ = nullptr;
    QList<QPair<QtMsgType, QString>> messages_;
};
