// The installer download: one HTTP GET streamed into a file of the download folder,
// reported through signals, and verified against the check value the update server gave
// for it before it is reported finished. The file is written under a name of its own
// (the installer's name followed by ".part") and takes the installer's name only once it
// has matched, so no unverified or partial file ever lies there. A server that sends nothing
// for the transfer time-out ends the download as failed, as any network error does.
#pragma once

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QString>

class QFile;
class QNetworkAccessManager;

class kvxFileDownloadTool : public QObject {
    Q_OBJECT

public:
    // fileError codes of the tool's own, beside Qt's network and SSL error codes.
    enum Error : int {
        CheckcodeError = 1001,  // the finished file did not match its check value
        LocalFileError = 1002,  // the file could not be made, written or renamed
        DownloadPathError = 1003,  // the download folder could not be made
        UrlError = 1004,  // no http or https address
    };

    // How long a download may go without receiving anything before it fails.
    static constexpr int kTransferTimeoutMs = 30000;

    explicit kvxFileDownloadTool(QObject* parent = nullptr);
    ~kvxFileDownloadTool() override;

    void setDownloadDir(QString folder);
    void setCheckcode(QString checkcode);
    // Starts the download; every failure, also one before anything is requested, is
    // reported through fileError.
    void startDownload(QString url);

    // Checks a downloaded file again, right before it is started: true when filePath (with
    // "/" or "\") is this tool's download and its content still matches the check value.
    bool verifyFile(const QString& filePath) const;
    // Whether the file's SHA-256, in hexadecimal, is the check value (letter case aside);
    // false for an empty check value and for a file that cannot be read.
    static bool matchesCheckcode(const QString& filePath, const QString& checkcode);

    // The transfer time-out of the downloads started from now on, in milliseconds:
    // kTransferTimeoutMs unless a test shortens it.
    static void setTransferTimeout(int milliseconds);

signals:
    void fileDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    // The transfer has ended: with error 0 the file is complete and verified, otherwise
    // error is the reply's network error and no file is left.
    void fileFinished(const QString& filePath, int error);
    void fileError(const QString& errorString, int errorCode);

private slots:
    void httpReadyRead();
    void httpDownloadProgess(qint64 bytesReceived, qint64 bytesTotal);
    void httpFinished(QNetworkReply* reply);
    void httpError(QNetworkReply::NetworkError code);
    void sslErrors(const QList<QSslError>& errors);

private:
    QString filePath() const;
    QString partPath() const;
    void removePartFile();

    QNetworkAccessManager* manager = nullptr;
    QNetworkReply* reply = nullptr;
    QString downloadDir;
    QString fileName;
    QFile* file = nullptr;
    QString checkcode;
};
