#include "update_server/update_server.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <initializer_list>
#include <memory>
#include <utility>

namespace update_server {

namespace {

// A request's head may not grow beyond this; the body is limited the same way.
constexpr int kMaxRequestBytes = 1 << 20;

// Every connection speaks TLS with the given certificate.
class TlsServer : public QTcpServer {
public:
    TlsServer(const QSslCertificate& certificate, const QSslKey& key, QObject* parent)
        : QTcpServer(parent), certificate_(certificate), key_(key) {}

protected:
    // Replaces the plain socket QTcpServer would make with a QSslSocket already in server-side
    // encryption, so nextPendingConnection hands out TLS sockets; a descriptor it cannot adopt is
    // dropped.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    QSslCertificate certificate_;
    QSslKey key_;
};

// Any other code, such as 532 or an unusual rawStatus, gets the generic phrase "Status"; clients
// go by the number.
QByteArray reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// A negative length leaves out Content-Length, so the body ends only when the connection closes.
// extra must be whole header lines ending in \r\n. Example: head(200, "application/json", 12)
// gives the 200 OK line, Content-Type, "Content-Length: 12", "Connection: close" and the blank
// line.
QByteArray head(int status, const QByteArray& contentType, qint64 length,
                const QByteArray& extra = QByteArray()) {
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    if (!contentType.isEmpty()) text += "Content-Type: " + contentType + "\r\n";
    if (length >= 0) text += "Content-Length: " + QByteArray::number(length) + "\r\n";
    text += extra;
    text += "Connection: close\r\n\r\n";
    return text;
}

void send(QTcpSocket* socket, int status, const QByteArray& contentType, const QByteArray& body,
          const QByteArray& extra = QByteArray()) {
    socket->write(head(status, contentType, body.size(), extra) + body);
    // disconnectFromHost closes only after the written data has gone out, so the client gets the
    // whole answer.
    socket->disconnectFromHost();
}

// The body in pieces, one every interval, then the end of the connection: the client sees
// the data come before it sees the end.
void sendPaced(QTcpSocket* socket, const QByteArray& body, int intervalMs) {
    constexpr int kPiece = 16 * 1024;
    // Parented to the socket, the timer goes away with it; offset is shared so that every tick of
    // the copied lambda advances one counter.
    auto* timer = new QTimer(socket);
    auto offset = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, offset] {
        socket->write(body.mid(*offset, kPiece));
        *offset += kPiece;
        // Example: a 40 KiB body goes out at offsets 0, 16384 and 32768; after the third tick
        // offset is 49152, past 40960, so the timer stops and the connection closes. An empty body
        // closes on the first tick.
        if (*offset >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(intervalMs);
}

// The head and the first half of the body, then nothing more: the connection stays open and
// silent, as with a server that stopped sending.
void sendHalf(QTcpSocket* socket, const QByteArray& contentType, const QByteArray& body) {
    // The head promises the full length, but only size/2 bytes follow (3 of 7). The caller decides
    // whether to close.
    socket->write(head(200, contentType, body.size()) + body.left(body.size() / 2));
}

void sendJson(QTcpSocket* socket, const QJsonObject& object) {
    send(socket, 200, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject errorAnswer(int code) {
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("error")}, {QStringLiteral("errorcode"), code}};
}

// The fields of a form-encoded body; the first of each name counts.
QHash<QString, QString> formFields(const QByteArray& body) {
    // Example: "a=1&a=2&b" gives a = "1" and b = "". '+' becomes a space before percent-decoding,
    // so "%2B" still decodes to '+'.
    QHash<QString, QString> fields;
    for (const QByteArray& pair : body.split('&')) {
        const int equals = pair.indexOf('=');
        QByteArray name = equals < 0 ? pair : pair.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        name.replace('+', ' ');
        value.replace('+', ' ');
        const QString key = QString::fromUtf8(QByteArray::fromPercentEncoding(name));
        if (!fields.contains(key)) fields.insert(key, QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return fields;
}

// The mode an INI word names; a missing or unknown word keeps the fallback.
template <typename Mode>
Mode modeOf(const QString& word, std::initializer_list<std::pair<const char*, Mode>> modes, Mode fallback) {
    // Matches exactly and case-sensitively: "Stall", or the empty word of a missing key, keeps the
    // fallback.
    for (const auto& mode : modes) {
        if (word == QLatin1String(mode.first)) return mode.second;
    }
    return fallback;
}

QueryMode queryModeOf(const QString& word, QueryMode fallback) {
    return modeOf(word, {{"normal", QueryMode::Normal}, {"raw", QueryMode::Raw}, {"silent", QueryMode::Silent},
                         {"cutshort", QueryMode::CutShort}, {"stall", QueryMode::Stall}}, fallback);
}

DownloadMode downloadModeOf(const QString& word, DownloadMode fallback) {
    return modeOf(word, {{"normal", DownloadMode::Normal}, {"nolength", DownloadMode::NoLength},
                         {"redirect", DownloadMode::Redirect}, {"notfound", DownloadMode::NotFound},
                         {"cutshort", DownloadMode::CutShort}, {"stall", DownloadMode::Stall},
                         {"silent", DownloadMode::Silent}}, fallback);
}

bool readFile(const QString& path, QByteArray* content) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    *content = file.readAll();
    return true;
}

}  // namespace

QString sha256Hex(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

bool loadConfig(const QString& iniPath, Config* config) {
    // A missing file is refused here; otherwise every lookup below would find nothing and quietly
    // keep its default.
    if (!QFile::exists(iniPath)) return false;
    QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) return false;

    ini.beginGroup(QStringLiteral("query"));
    // Each key falls back to the value config already holds, so only the keys that are present
    // change it.
    config->queryMode = queryModeOf(ini.value(QStringLiteral("mode")).toString(), config->queryMode);
    config->fittingsName = ini.value(QStringLiteral("fittingsName"), config->fittingsName).toString();
    config->platformName = ini.value(QStringLiteral("platformName"), config->platformName).toString();
    config->latestVersion = ini.value(QStringLiteral("latestVersion"), config->latestVersion).toString();
    config->specialVersions = ini.value(QStringLiteral("specialVersions"), config->specialVersions).toStringList();
    config->rawStatus = ini.value(QStringLiteral("rawStatus"), config->rawStatus).toInt();
    // An unreadable rawBodyFile fails the whole load after earlier fields were already written;
    // onReadyRead then discards that Config.
    if (ini.contains(QStringLiteral("rawBodyFile")) &&
        !readFile(ini.value(QStringLiteral("rawBodyFile")).toString(), &config->rawBody)) {
        return false;
    }
    ini.endGroup();

    ini.beginGroup(QStringLiteral("installer"));
    config->installerName = ini.value(QStringLiteral("name"), config->installerName).toString();
    if (ini.contains(QStringLiteral("file")) &&
        !readFile(ini.value(QStringLiteral("file")).toString(), &config->installer)) {
        return false;
    }
    // Without the key the optional stays as it was (empty in a fresh Config), and queryAnswer
    // offers this server's own /download URL.
    if (ini.contains(QStringLiteral("url"))) config->offeredUrl = ini.value(QStringLiteral("url")).toString();
    if (ini.contains(QStringLiteral("checkcode"))) {
        config->offeredCheckcode = ini.value(QStringLiteral("checkcode")).toString();
    }
    // This mode key is the one in [installer], apart from the query's mode in [query]. No key sets
    // pieceIntervalMs, so a reloaded Config keeps 1 ms.
    config->downloadMode = downloadModeOf(ini.value(QStringLiteral("mode")).toString(), config->downloadMode);
    ini.endGroup();
    return true;
}

// The first match only; a missing header gives a null array, whose toInt is 0.
QByteArray Request::header(const QByteArray& name) const {
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) return header.second;
    }
    return QByteArray();
}

UpdateServer::UpdateServer(QObject* parent) : QObject(parent) {}

UpdateServer::~UpdateServer() = default;

bool UpdateServer::listen(quint16 port, const QByteArray& certificatePem, const QByteArray& privateKeyPem) {
    delete server_;
    tls_ = !certificatePem.isEmpty();
    if (tls_) {
        const QSslCertificate certificate(certificatePem, QSsl::Pem);
        const QSslKey key(privateKeyPem, QSsl::Rsa, QSsl::Pem);
        // The key is read as RSA; a certificate or key that does not parse fails the call.
        if (certificate.isNull() || key.isNull()) return false;
        server_ = new TlsServer(certificate, key, this);
    } else {
        server_ = new QTcpServer(this);
    }
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) serve(socket);
    });
    // With port 0 the system chooses; port() and baseUrl then report the chosen port.
    return server_->listen(QHostAddress::LocalHost, port);
}

quint16 UpdateServer::port() const { return server_ ? server_->serverPort() : 0; }

QString UpdateServer::baseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http")).arg(port());
}

void UpdateServer::serve(QTcpSocket* socket) {
    pending_.insert(socket, QByteArray());
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        pending_.remove(socket);
        socket->deleteLater();
    });
}

void UpdateServer::onReadyRead(QTcpSocket* socket) {
    if (!pending_.contains(socket)) return;  // already answered, or being answered
    QByteArray& buffer = pending_[socket];
    buffer += socket->readAll();

    // The head ends at the first blank line; nothing is parsed until it has arrived.
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > kMaxRequestBytes) {
            pending_.remove(socket);
            send(socket, 400, "text/plain", "Bad Request");
        }
        return;
    }
    // Lines are split on '\n', and the trimming below drops each '\r'. A header line with no name
    // before its colon is skipped.
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0) request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    // A missing or non-numeric Content-Length counts as 0, so a request without a body is complete
    // as soon as its head is.
    const int length = request.header("Content-Length").toInt();
    if (length < 0 || length > kMaxRequestBytes) {
        pending_.remove(socket);
        send(socket, 400, "text/plain", "Bad Request");
        return;
    }
    // Example: a head ending at end = 100 puts the body at 104; with Content-Length 20 the buffer
    // must hold 124 bytes. Bytes past the body are dropped.
    if (buffer.size() - (end + 4) < length) return;  // the body is still on its way
    request.body = buffer.mid(end + 4, length);
    pending_.remove(socket);

    if (!configFile_.isEmpty()) {
        // Starts from a default Config, so keys removed from the file return to their defaults; a
        // file that fails to load leaves the previous config in force.
        Config fresh;
        if (loadConfig(configFile_, &fresh)) config_ = fresh;
    }
    // Recorded and signalled before answering, so even a silent or stalled request is seen.
    requests_.append(request);
    emit requestReceived();
    answer(socket, request);
}

void UpdateServer::answer(QTcpSocket* socket, const Request& request) {
    const int query = request.target.indexOf('?');
    const QByteArray encodedPath = query < 0 ? request.target : request.target.left(query);
    const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(encodedPath));
    // The query path is matched on the raw target, so a query string on it leads to 404. Downloads
    // compare the decoded path without its query, so "/download/setup%2Eexe?v=2" matches
    // setup.exe.
    if (request.target == "/api/new/fittings") {
        if (request.method != "POST") {
            send(socket, 405, "text/plain", "Method Not Allowed", "Allow: POST\r\n");
            return;
        }
        answerQuery(socket, request);
        return;
    }
    const QString download = QStringLiteral("/download/") + config_.installerName;
    const QString moved = QStringLiteral("/moved/") + config_.installerName;
    if (request.method == "GET" && (path == download || path == moved)) {
        answerDownload(socket, config_.installerName, path == moved);
        return;
    }
    send(socket, 404, "text/html", "<html><body>404 Not Found</body></html>");
}

void UpdateServer::answerQuery(QTcpSocket* socket, const Request& request) {
    switch (config_.queryMode) {
    case QueryMode::Silent:
        // No reply at all; the socket stays open, and since it is out of pending_ it ignores any
        // further bytes.
        return;
    case QueryMode::Raw:
        send(socket, config_.rawStatus, "application/json", config_.rawBody);
        return;
    case QueryMode::CutShort:
        sendHalf(socket, "application/json", QJsonDocument(queryAnswer(request)).toJson(QJsonDocument::Compact));
        socket->disconnectFromHost();
        return;
    case QueryMode::Stall:
        sendHalf(socket, "application/json", QJsonDocument(queryAnswer(request)).toJson(QJsonDocument::Compact));
        return;
    case QueryMode::Normal:
        sendJson(socket, queryAnswer(request));
        return;
    }
}

QJsonObject UpdateServer::queryAnswer(const Request& request) const {
    const QHash<QString, QString> fields = formFields(request.body);
    const QString version = fields.value(QStringLiteral("versionCode"));
    // Fields are compared as exact strings. The checks run in order, so a version that is both
    // special and the latest gets 532.
    if (fields.value(QStringLiteral("fittingsName")) != config_.fittingsName ||
        fields.value(QStringLiteral("platformName")) != config_.platformName || version.isEmpty()) {
        return errorAnswer(409);
    }
    if (config_.specialVersions.contains(version)) return errorAnswer(532);
    // Versions are not ordered: any other versionCode, newer ones included, gets the offer.
    // Example: 1.2.1 with the defaults gets 1.2.2 at <baseUrl>/download/setup.exe and the
    // installer's SHA-256.
    if (version == config_.latestVersion) return errorAnswer(533);
    const QJsonObject offer{
        {QStringLiteral("fittings"), config_.fittingsName},
        {QStringLiteral("version"), config_.latestVersion},
        {QStringLiteral("platform"), config_.platformName},
        {QStringLiteral("url"),
         config_.offeredUrl.value_or(baseUrl() + QStringLiteral("/download/") + config_.installerName)},
        {QStringLiteral("checkcode"), config_.offeredCheckcode.value_or(sha256Hex(config_.installer))},
        {QStringLiteral("checkcodeB"), QString()},
    };
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("success")}, {QStringLiteral("updateinfo"), offer}};
}

void UpdateServer::answerDownload(QTcpSocket* socket, const QString& name, bool moved) {
    const QByteArray& bytes = config_.installer;
    const QByteArray type = "application/octet-stream";
    // The /moved path is always served in full, so a Redirect ends in the whole installer.
    switch (moved ? DownloadMode::Normal : config_.downloadMode) {
    case DownloadMode::Normal:
        send(socket, 200, type, bytes);
        return;
    case DownloadMode::NoLength:
        socket->write(head(200, type, -1));
        sendPaced(socket, bytes, config_.pieceIntervalMs);
        return;
    case DownloadMode::Redirect:
        send(socket, 302, "text/html", "<html><body>Moved</body></html>",
             "Location: " + (baseUrl() + QStringLiteral("/moved/") + name).toUtf8() + "\r\n");
        return;
    case DownloadMode::NotFound:
        send(socket, 404, "text/html", "<html><body>404 Not Found</body></html>");
        return;
    case DownloadMode::CutShort:
        sendHalf(socket, type, bytes);
        socket->disconnectFromHost();
        return;
    case DownloadMode::Stall:
        sendHalf(socket, type, bytes);
        return;
    case DownloadMode::Silent:
        return;
    }
}

}  // namespace update_server
