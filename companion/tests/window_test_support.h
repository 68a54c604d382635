// What the window's tests share: a widget of the form by its object name, and the
// application's style sheet set as the program sets it.
#pragma once

#include <QApplication>
#include <QFile>
#include <QWidget>
#include <QtGlobal>

template <typename T>
T* namedChild(QWidget* window, const char* name) {
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    if (!found) qFatal("no widget %s", name);
    return found;
}

inline bool applyStyleSheet() {
    QFile style(QStringLiteral(":/DpWindow/style/style.qss"));
    if (!style.open(QIODevice::ReadOnly)) return false;
    qApp->setStyleSheet(QString::fromLatin1(style.readAll()));
    return true;
}
