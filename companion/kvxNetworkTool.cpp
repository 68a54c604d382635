#include "kvxNetworkTool.h"

#include <QDebug>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cmath>
#include <limits>

#include "kvxIniTool.h"
#include "kvxTimeTool.h"

namespace {

// The product and platform the update server knows this companion by.
const char* const kFittingsName = "LumenoPC-DP";
const char* const kPlatformName = "Q4M27";
constexpr int kRequestTimeoutSeconds = 5;

// An answer of the companion's own making, read as the server's would be.
QJsonDocument errorDocument(int code) {
    return QJsonDocument::fromJson(QStringLiteral("{\"status\":\"error\",\"errorcode\":%1}").arg(code).toUtf8());
}

// A JSON number that is a whole number in int's range; anything else (a text, a fraction,
// another type) is 0.
int wholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) return 0;
    const double number = value.toDouble();
    if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())) return 0;
    return std::trunc(number) == number ? static_cast<int>(number) : 0;
}

}  // namespace

kvxNetworkTool::kvxNetworkTool(QObject* parent) : QObject(parent) {}

bool kvxNetworkTool::checkIsLatestVersion(bool isNotify) {
    const kvxVersionInfo info = getVersionInfo();
    const bool isLast = info.getErrorcode() == LatestVersion;
    emit checkIsLatestVersionFinished(isLast, info.getVersion(), info.getErrorcode(), isNotify);
    return isLast;
}

kvxVersionInfo kvxNetworkTool::getVersionInfo() {
    const QString version = kvxIniTool::instance()->version();
    const QString server = kvxIniTool::instance()->serverIp();
    const QString url = QStringLiteral("%1/api/new/fittings").arg(server);
    // Sent as it stands, not percent-encoded; the serial number and client version stay empty.
    const QString body = QStringLiteral("fittingsName=") + QLatin1String(kFittingsName) +
                         QStringLiteral("&versionCode=") + version + QStringLiteral("&sn_code=&platformName=") +
                         QLatin1String(kPlatformName) + QStringLiteral("&client_version=");
    kvxVersionInfo info = parseVersionInfo(postRequest(url, body, kRequestTimeoutSeconds));
    // Code 0 stands for an offer alone: an answer without a download address or check value
    // (or no JSON at all) could neither be downloaded nor verified.
    if (info.getErrorcode() == UpdateOffered && !info.isUpdateOffered()) {
        qDebug() << "error: no usable update offer.";
        info.setErrorcode(NoOffer);
    }
    return info;
}

QJsonDocument kvxNetworkTool::postRequest(const QString& url, const QString& body, int timeout) {
    QNetworkRequest request{QUrl(url)};
    // Only the web is asked: anything else (a file, another scheme) is no update server.
    if (!isWebAddress(request.url())) {
        qDebug() << "error: unsupported address" << url;
        return errorDocument(NoAnswer);
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkAccessManager manager;  // this call's own; destroying it ends what still runs
    QNetworkReply* reply = manager.post(request, body.toUtf8());
    if (!reply) return QJsonDocument();

    if (!reply->isFinished()) kvxTimeTool::waitForSignal(timeout, reply, SIGNAL(finished()));
    // A reply still running has had its time: it ends here, as a failed transfer.
    if (!reply->isFinished()) reply->abort();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    QJsonDocument document;
    if (error == QNetworkReply::NoError && status.toInt() == 200) {
        QJsonParseError parseError;
        document = QJsonDocument::fromJson(reply->readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            qDebug() << "  Unable to read json data  " << parseError.errorString();
        }
    } else if (!status.isValid()) {
        document = errorDocument(NoAnswer);
        qDebug() << "error: network invalid.";
    } else {
        document = errorDocument(status.toInt());
        qDebug() << "error: " << reply->errorString();
    }
    reply->deleteLater();
    return document;
}

kvxVersionInfo kvxNetworkTool::parseVersionInfo(const QJsonDocument& document) {
    kvxVersionInfo info;
    if (!document.isObject()) return info;
    const QJsonObject root = document.object();
    if (root.isEmpty()) return info;

    if (root.contains(QLatin1String("status"))) info.setStatus(root.value(QLatin1String("status")).toString());
    if (root.contains(QLatin1String("errorcode"))) {
        info.setErrorcode(wholeNumber(root.value(QLatin1String("errorcode"))));
        return info;
    }
    if (root.contains(QLatin1String("updateinfo"))) {
        // A member the offer lacks, or holds as no text, stays empty.
        const QJsonObject offer = root.value(QLatin1String("updateinfo")).toObject();
        info.setFittings(offer.value(QLatin1String("fittings")).toString());
        info.setVersion(offer.value(QLatin1String("version")).toString());
        info.setPlatform(offer.value(QLatin1String("platform")).toString());
        info.setUrl(offer.value(QLatin1String("url")).toString());
        info.setCheckcode(offer.value(QLatin1String("checkcode")).toString());
        info.setCheckcodeB(offer.value(QLatin1String("checkcodeB")).toString());
    }
    return info;
}

bool kvxNetworkTool::isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool kvxNetworkTool::isNetworkError(int errorCode) {
    return errorCode != UpdateOffered && errorCode != LatestVersion && errorCode != SpecialVersion &&
           errorCode != UnknownParam;
}
