// The update server's answer to the update query: its error code and, when an update is
// offered, the offered version, the installer's download address and its check value.
#pragma once

#include <QObject>
#include <QString>
#include <utility>

class kvxVersionInfo : public QObject {
    Q_OBJECT

public:
    explicit kvxVersionInfo(QObject* parent = nullptr);
    // Passed around by value: a copy has no parent, an assignment keeps the target's.
    kvxVersionInfo(const kvxVersionInfo& other);
    kvxVersionInfo& operator=(const kvxVersionInfo& other);

    int getErrorcode() const { return errorcode; }
    QString getUrl() const { return url; }
    QString getVersion() const { return version; }
    QString getCheckcode() const { return checkcode; }
    QString getStatus() const { return status; }
    QString getFittings() const { return fittings; }
    QString getPlatform() const { return platform; }
    QString getCheckcodeB() const { return checkcodeB; }

    void setStatus(QString value) { status = std::move(value); }
    void setFittings(QString value) { fittings = std::move(value); }
    void setVersion(QString value) { version = std::move(value); }
    void setPlatform(QString value) { platform = std::move(value); }
    void setUrl(QString value) { url = std::move(value); }
    void setCheckcode(QString value) { checkcode = std::move(value); }
    void setCheckcodeB(QString value) { checkcodeB = std::move(value); }
    void setErrorcode(int value) { errorcode = value; }

    // True when the answer offers an update that can be downloaded and verified: no error
    // code, a download address and a check value.
    bool isUpdateOffered() const;

private:
    QString status;
    QString fittings;
    QString version;
    QString platform;
    QString url;
    QString checkcode;
    QString checkcodeB;
    int errorcode = 0;
};
