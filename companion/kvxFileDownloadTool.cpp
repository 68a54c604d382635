#include "kvxFileDownloadTool.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <platform_qt/local_path.h>

#include "kvxFileTool.h"
#include "kvxNetworkTool.h"

using platform_qt::localPath;

namespace {

int transferTimeoutMs = kvxFileDownloadTool::kTransferTimeoutMs;

// The installer runs elevated, so its name from the URL must stay a file of the download
// folder and be a name Windows can give a file: none of the characters Windows forbids in a
// file name (the separators among them), no control character, neither "." nor "..", no
// trailing dot or blank (Windows drops them, so the file would get another name), and no
// device name (CON, PRN, AUX, NUL, COM0 to COM9 and LPT0 to LPT9, also with superscript
// 1 to 3 and with any extension), which would name a device instead of a file; and no "#",
// since what follows it in the URL never reaches the server, so the file would not be named
// after what was fetched. Everything else is taken as it stands: blanks, brackets, letters
// of any script, "%".
bool isWindowsFileName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*#").contains(c)) return false;
    }
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))) return false;
    // The device names count with any extension, and with blanks before it.
    QString base = name.left(name.indexOf(QLatin1Char('.'))).toUpper();
    while (base.endsWith(QLatin1Char(' '))) base.chop(1);
    if (base == QLatin1String("CON") || base == QLatin1String("PRN") || base == QLatin1String("AUX") ||
        base == QLatin1String("NUL")) {
        return false;
    }
    if (base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))) {
        const ushort digit = base[3].unicode();
        if ((digit >= '0' && digit <= '9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3) return false;
    }
    return true;
}

bool liesInFolder(const QString& path, const QString& folder) {
    const QString parent = QDir::cleanPath(folder);
    const QString cleaned = QDir::cleanPath(path);
    return cleaned.startsWith(parent + QLatin1Char('/')) && cleaned.indexOf(QLatin1Char('/'), parent.size() + 1) < 0;
}

}  // namespace

kvxFileDownloadTool::kvxFileDownloadTool(QObject* parent)
    : QObject(parent), manager(new QNetworkAccessManager(this)), downloadDir(kvxFileTool::getDownloadDir()) {
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    // Without a known network configuration Qt may take the network for offline.
    manager->setNetworkAccessible(QNetworkAccessManager::Accessible);
    QT_WARNING_POP
    connect(manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(httpFinished(QNetworkReply*)));
}

kvxFileDownloadTool::~kvxFileDownloadTool() {
    // A download still running ends with the tool, quietly, and leaves nothing behind.
    if (reply && !reply->isFinished()) {
        disconnect(manager, nullptr, this, nullptr);
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        removePartFile();
    }
}

void kvxFileDownloadTool::setDownloadDir(QString folder) { downloadDir = std::move(folder); }

void kvxFileDownloadTool::setCheckcode(QString value) { checkcode = std::move(value); }

QString kvxFileDownloadTool::filePath() const { return downloadDir + QStringLiteral("/") + fileName; }

QString kvxFileDownloadTool::partPath() const { return filePath() + QStringLiteral(".part"); }

void kvxFileDownloadTool::removePartFile() {
    if (!file) return;
    file->close();
    kvxFileTool::removeFile(partPath());
}

void kvxFileDownloadTool::startDownload(QString url) {
    if (reply && !reply->isFinished()) {
        qDebug() << "Download already running:" << url;
        return;
    }
    const QUrl address(url);  // tolerant mode
    if (!kvxNetworkTool::isWebAddress(address)) {
        qCritical() << "Download url is not http or https:" << url;
        emit fileError(QStringLiteral("Url Error"), UrlError);
        return;
    }
    if (fileName.isEmpty()) fileName = kvxFileTool::getFileName(url);
    const QString path = filePath();
    // A name that is no file name of the folder is refused like a file that cannot be
    // opened, before anything in the folder is touched.
    if (!isWindowsFileName(fileName) || !liesInFolder(path, downloadDir)) {
        qCritical() << "Download local file cannot be opened.";
        emit fileError(QStringLiteral("Local File Error"), LocalFileError);
        return;
    }

    if (!kvxFileTool::makePath(downloadDir)) {
        qDebug() << "Cannot make download path: " << downloadDir;
        emit fileError(QStringLiteral("Download Path Error"), DownloadPathError);
        return;
    }
    // An older installer goes first: whatever happens now, it is never taken for the new one.
    if (kvxFileTool::fileExists(path)) kvxFileTool::removeFile(path);
    if (!file) file = new QFile(localPath(partPath()), this);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCritical() << "Download local file cannot be opened.";
        emit fileError(QStringLiteral("Local File Error"), LocalFileError);
        return;
    }

    QNetworkRequest request(address);
    // Only the offered address is fetched: a redirect ends the download, unfollowed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A server that stops sending, or never answers, would otherwise hold the download open
    // for ever; Qt counts the time from the last data that arrived.
    request.setTransferTimeout(transferTimeoutMs);
    reply = manager->get(request);
    connect(reply, SIGNAL(readyRead()), this, SLOT(httpReadyRead()));
    connect(reply, SIGNAL(downloadProgress(qint64, qint64)), this, SLOT(httpDownloadProgess(qint64, qint64)));
    connect(reply, SIGNAL(errorOccurred(QNetworkReply::NetworkError)), this,
            SLOT(httpError(QNetworkReply::NetworkError)));
    connect(reply, SIGNAL(sslErrors(QList<QSslError>)), this, SLOT(sslErrors(QList<QSslError>)));
}

void kvxFileDownloadTool::httpReadyRead() {
    if (file && reply) file->write(reply->readAll());
}

void kvxFileDownloadTool::httpDownloadProgess(qint64 bytesReceived, qint64 bytesTotal) {
    emit fileDownloadProgress(bytesReceived, bytesTotal);
}

void kvxFileDownloadTool::httpError(QNetworkReply::NetworkError code) {
    qDebug() << "Http network error:" << code;
    // The tool aborts a download only as it goes, after it has let go of the reply's signals:
    // a cancel that arrives here is Qt's transfer time-out.
    if (code == QNetworkReply::OperationCanceledError) {
        const QString seconds = QString::number(reply->request().transferTimeout() / 1000.0);
        qWarning().noquote() << QStringLiteral("Download stopped: the server sent nothing for %1 s: %2")
                                    .arg(seconds, reply->url().toString());
    }
    emit fileError(QStringLiteral("Http Network Error"), code);
}

void kvxFileDownloadTool::sslErrors(const QList<QSslError>& errors) {
    qDebug() << "SSL error:" << errors;
    const QSslError::SslError first = errors.isEmpty() ? QSslError::UnspecifiedError : errors.first().error();
    emit fileError(QStringLiteral("SSL Error"), first);
}

void kvxFileDownloadTool::httpFinished(QNetworkReply* finished) {
    if (finished != reply) return;
    if (file) {
        // What is still buffered belongs to the file too; an aborted reply (the time-out) is
        // closed and holds nothing.
        if (file->isOpen() && reply->isOpen()) file->write(reply->readAll());
        file->close();
    }
    const QString path = filePath();
    if (reply->error() != QNetworkReply::NoError) {
        removePartFile();
        emit fileFinished(path, reply->error());
        return;
    }
    if (!matchesCheckcode(partPath(), checkcode)) {
        qWarning() << "Downloaded file does not match its check value:" << path;
        removePartFile();
        emit fileError(QStringLiteral("File Check Error"), CheckcodeError);
        return;
    }
    // Only a verified file takes the installer's name.
    if (kvxFileTool::fileExists(path)) kvxFileTool::removeFile(path);
    if (!QFile::rename(localPath(partPath()), localPath(path))) {
        qWarning() << "Downloaded file cannot be renamed:" << path;
        removePartFile();
        emit fileError(QStringLiteral("Local File Error"), LocalFileError);
        return;
    }
    emit fileFinished(path, 0);
}

bool kvxFileDownloadTool::verifyFile(const QString& filePath) const {
    if (fileName.isEmpty()) return false;
    // The path as fileFinished gave it, also with Windows separators.
    const QString given = QDir::cleanPath(QString(filePath).replace(QLatin1Char('\\'), QLatin1Char('/')));
    return given == QDir::cleanPath(this->filePath()) && matchesCheckcode(given, checkcode);
}

void kvxFileDownloadTool::setTransferTimeout(int milliseconds) { transferTimeoutMs = milliseconds; }

bool kvxFileDownloadTool::matchesCheckcode(const QString& filePath, const QString& checkcode) {
    if (checkcode.isEmpty()) return false;
    QFile file(localPath(filePath));
    if (!file.open(QIODevice::ReadOnly)) return false;
    QCryptographicHash digest(QCryptographicHash::Sha256);
    if (!digest.addData(&file)) return false;
    return QString::fromLatin1(digest.result().toHex()).compare(checkcode, Qt::CaseInsensitive) == 0;
}
