// The update check: one POST of the installed version to the update server, answered with
// JSON, waited for in a nested event loop. Failures of the network or of HTTP come back in
// the answer's own shape, with an error code of the companion's making, so callers look at
// one field only.
#pragma once

#include <QJsonDocument>
#include <QObject>
#include <QString>
#include <QUrl>

#include "kvxVersionInfo.h"

class kvxNetworkTool : public QObject {
    Q_OBJECT

public:
    // The error codes a caller sees. 0: an update is offered, with a download address and a
    // check value. Any code not named here is the HTTP status of an answer that failed.
    enum ErrorCode : int {
        UpdateOffered = 0,
        LatestVersion = 533,   // the installed version is the latest
        SpecialVersion = 532,  // a special version is installed
        UnknownParam = 409,    // the server refused the query's parameters
        NoAnswer = 999,        // no HTTP answer: no connection, or none in time
        NoOffer = 998,         // an answer that is neither an error nor a usable offer
    };

    explicit kvxNetworkTool(QObject* parent = nullptr);

    // Asks the server and emits checkIsLatestVersionFinished before it returns; true when
    // the installed version is the latest.
    bool checkIsLatestVersion(bool isNotify);
    // Asks the server (every call sends a request) and returns its answer.
    kvxVersionInfo getVersionInfo();
    // One POST of the body (as UTF-8) to an http or https address, waited for at most
    // timeout seconds; the JSON answer, or an error document {"status":"error",
    // "errorcode":N} when there was none.
    QJsonDocument postRequest(const QString& url, const QString& body, int timeout);
    // The answer as the server gave it.
    static kvxVersionInfo parseVersionInfo(const QJsonDocument& document);

    // True for a code after which the user can only try again: the server was not reached,
    // answered with an HTTP error, or gave nothing usable.
    static bool isNetworkError(int errorCode);
    // The only addresses the companion fetches from: http and https ones with a host.
    static bool isWebAddress(const QUrl& url);

signals:
    void checkIsLatestVersionFinished(bool isLast, QString versionStr, int errorCode, bool isNotify);
};
