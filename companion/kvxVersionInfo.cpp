/*
 * Lets the update answer, a QObject, be passed by value: copying and assignment carry over all
 * eight fields. isUpdateOffered decides whether an answer can be acted on.
 */
#include "kvxVersionInfo.h"

kvxVersionInfo::kvxVersionInfo(QObject* parent) : QObject(parent) {}

kvxVersionInfo::kvxVersionInfo(const kvxVersionInfo& other)
    : QObject(nullptr),
      status(other.status),
      fittings(other.fittings),
      version(other.version),
      platform(other.platform),
      url(other.url),
      checkcode(other.checkcode),
      checkcodeB(other.checkcodeB),
      errorcode(other.errorcode) {}

kvxVersionInfo& kvxVersionInfo::operator=(const kvxVersionInfo& other) {
    status = other.status;
    fittings = other.fittings;
    version = other.version;
    platform = other.platform;
    url = other.url;
    checkcode = other.checkcode;
    checkcodeB = other.checkcodeB;
    errorcode = other.errorcode;
    return *this;
}

// Example: errorcode 0 with a url but an empty checkcode gives false.
bool kvxVersionInfo::isUpdateOffered() const { return errorcode == 0 && !url.isEmpty() && !checkcode.isEmpty(); }
