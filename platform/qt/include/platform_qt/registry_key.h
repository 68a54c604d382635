// The registry door: one registry key, read and written by value name.
//
// On Windows it is Qt's native settings on that key. On the simulated machine the keys are
// sections of the machine's file registry.ini (see platform/README.md). Only string values
// are kept; a missing key or value reads as an invalid QVariant.
#pragma once

#include <QString>
#include <QVariant>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace platform_qt {

class RegistryKey {
public:
    // key: the full path, such as "HKEY_CLASSES_ROOT\\vrmonitor\\Shell\\Open\\Command".
    explicit RegistryKey(const QString& key);

    // A value of the key; "." and "Default" name the key's default value, as in Qt.
    QVariant value(const QString& name) const;

    // Sets a string value, creating the key when it is missing.
    void setValue(const QString& name, const QString& value);

private:
#ifdef Q_OS_WIN
    QSettings settings_;
#else
    QString key_;
#endif
};

#ifdef Q_OS_WIN
inline RegistryKey::RegistryKey(const QString& key) : settings_(key, QSettings::NativeFormat) {}
inline QVariant RegistryKey::value(const QString& name) const { return settings_.value(name); }
inline void RegistryKey::setValue(const QString& name, const QString& value) {
    settings_.setValue(name, value);
    settings_.sync();
}
#endif

}  // namespace platform_qt
