// The update server of the simulated world: a small HTTP/1.1 server on 127.0.0.1 that answers
// the companion's update query and serves the offered installer.
//
//   POST /api/new/fittings   the query, a form-encoded body (fittingsName, versionCode,
//                            platformName, ...), answered with JSON:
//                              {"status":"error","errorcode":409}  unknown fittings or platform,
//                                                                  or no versionCode
//                              {"status":"error","errorcode":532}  a special version
//                              {"status":"error","errorcode":533}  the latest version
//                              {"status":"success","updateinfo":{"fittings":...,"version":...,
//                               "platform":...,"url":...,"checkcode":...,"checkcodeB":""}}
//                                                                  any other version
//   GET /download/<name>     the installer; "checkcode" is the SHA-256 of its bytes in
//                            lower-case hexadecimal
//   GET /moved/<name>        the installer again, where a redirect of /download points
//   anything else            404
//
// What it answers is set by its Config, which tests change between requests (answer code,
// a raw answer, silence, an answer that stalls halfway, the offer's address and check value,
// and how the installer is served). Every request is recorded. The server lives on the thread
// that made it and is driven by that thread's event loop; every answer but a silent or
// stalled one closes its connection.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

class QJsonObject;
class QTcpServer;
class QTcpSocket;

namespace update_server {

enum class QueryMode {
    Normal,  // answered by the rules above
    Raw,     // answered with rawStatus and rawBody as they stand (any body, any status)
    Silent,  // never answered; the connection stays open
    CutShort,  // 200 and the normal answer's length, half of it, then the connection closes
    Stall,     // 200 and the normal answer's length, half of it, then nothing; the connection stays open
};

enum class DownloadMode {
    Normal,    // 200 with its length
    NoLength,  // 200 without a length, the body in pieces of 16 KiB: it ends when the connection closes
    Redirect,  // 302 to /moved/<name>, which serves the installer
    NotFound,  // 404 with a small error page
    CutShort,  // 200 with the full length, half the bytes, then the connection closes
    Stall,     // 200 with the full length, half the bytes, then nothing; the connection stays open
    Silent,    // never answered; the connection stays open
};

struct Config {
    // The query.
    QueryMode queryMode = QueryMode::Normal;
    QString fittingsName = QStringLiteral("LumenoPC-DP");
    QString platformName = QStringLiteral("Q4M27");
    QString latestVersion = QStringLiteral("1.2.2");  // the version offered
    QStringList specialVersions;
    int rawStatus = 200;
    QByteArray rawBody;

    // The installer and the offer made for it.
    QString installerName = QStringLiteral("setup.exe");
    QByteArray installer;
    std::optional<QString> offeredUrl;        // default: this server's /download/<name>
    std::optional<QString> offeredCheckcode;  // default: the installer's SHA-256
    DownloadMode downloadMode = DownloadMode::Normal;
    int pieceIntervalMs = 1;  // NoLength: the time between two pieces (in-process only)
};

// Reads a Config from an INI file (see platform/README.md, "The update server"); keys that
// are missing keep their defaults. False when the file cannot be read.
bool loadConfig(const QString& iniPath, Config* config);

// The SHA-256 of the data in lower-case hexadecimal.
QString sha256Hex(const QByteArray& data);

struct Request {
    QByteArray method;
    QByteArray target;  // as sent: path and query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The first header of that name (letter case does not count); null when absent.
    QByteArray header(const QByteArray& name) const;
};

class UpdateServer : public QObject {
    Q_OBJECT

public:
    explicit UpdateServer(QObject* parent = nullptr);
    ~UpdateServer() override;

    // Listens on 127.0.0.1 (port 0: any free port). With a certificate and key (PEM) every
    // connection speaks TLS.
    bool listen(quint16 port = 0, const QByteArray& certificatePem = QByteArray(),
                const QByteArray& privateKeyPem = QByteArray());
    quint16 port() const;
    // "http://127.0.0.1:<port>" ("https://..." with TLS): what serverIp names.
    QString baseUrl() const;

    Config& config() { return config_; }
    // With a file set, the config is read from it afresh before every request.
    void setConfigFile(const QString& iniPath) { configFile_ = iniPath; }

    QList<Request> requests() const { return requests_; }
    void clearRequests() { requests_.clear(); }

signals:
    // A request was recorded (before it is answered).
    void requestReceived();

private:
    void serve(QTcpSocket* socket);
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& request);
    void answerQuery(QTcpSocket* socket, const Request& request);
    QJsonObject queryAnswer(const Request& request) const;
    void answerDownload(QTcpSocket* socket, const QString& name, bool moved);

    QTcpServer* server_ = nullptr;
    bool tls_ = false;
    Config config_;
    QString configFile_;
    QList<Request> requests_;
    QHash<QTcpSocket*, QByteArray> pending_;  // what each connection sent so far
};

}  // namespace update_server
