// The screen of the simulated machine: on a machine whose machine.ini says [screen]
// record=1, a widget program writes down four times a second what its visible windows show,
// to screen/<process id>.txt of the machine folder (a new file renamed over the old):
//
//   window <native id> "<title>" <x>,<y> <width>x<height>
//   <class> <object name> text="<text>" [image=<sha1 of the pixels>] [enabled|disabled]
//
// one line per visible label and button with an object name, in the window's child order;
// the image hash is that of the label's picture in ARGB32 (QImage::bits). A file
// screen/<process id>.close makes the program close its windows, as a user clicking the
// window's close button would; screen/<process id>.click, holding a button's object name,
// clicks that button.
#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QAbstractButton>
#include <QPixmap>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

#include <vemo/machine.h>

#include "platform_qt/machine.h"

namespace {

QString quoted(QString text) {
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString imageHash(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (int y = 0; y < image.height(); ++y) {
        hash.addData(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4);
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString describe(QWidget* window) {
    QString out = QStringLiteral("window %1 %2 %3,%4 %5x%6\n")
                      .arg(window->winId())
                      .arg(quoted(window->windowTitle()))
                      .arg(window->x())
                      .arg(window->y())
                      .arg(window->width())
                      .arg(window->height());
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->objectName().isEmpty() || !widget->isVisibleTo(window)) continue;
        QString line;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            line = QStringLiteral("%1 %2 text=%3").arg(QLatin1String(widget->metaObject()->className()), widget->objectName(), quoted(label->text()));
            const QPixmap picture = label->pixmap(Qt::ReturnByValue);
            if (!picture.isNull()) line += QStringLiteral(" image=") + imageHash(picture);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            line = QStringLiteral("%1 %2 text=%3").arg(QLatin1String(widget->metaObject()->className()), widget->objectName(), quoted(button->text()));
            if (button->isCheckable()) line += button->isChecked() ? QStringLiteral(" checked") : QStringLiteral(" unchecked");
        } else {
            continue;
        }
        line += widget->isEnabled() ? QStringLiteral(" enabled\n") : QStringLiteral(" disabled\n");
        out += line;
    }
    return out;
}

void record() {
    const QString folder = platform_qt::machineRoot() + QStringLiteral("/screen");
    const QString base = folder + QLatin1Char('/') + QString::number(QCoreApplication::applicationPid());
    QFile click(base + QStringLiteral(".click"));
    if (click.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromUtf8(click.readAll()).trimmed();
        click.close();
        click.remove();
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* button = window->findChild<QAbstractButton*>(name)) button->click();
        }
    }
    if (QFile::exists(base + QStringLiteral(".close"))) {
        QFile::remove(base + QStringLiteral(".close"));
        QApplication::closeAllWindows();
    }
    QString text;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) text += describe(window);
    }
    QDir().mkpath(folder);
    QSaveFile file(base + QStringLiteral(".txt"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.toUtf8());
        file.commit();
    }
}

void startRecording() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    if (platform_qt::machineRoot().isEmpty() || vemo::machine::Setting("screen", "record", "0") != "1") return;
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, &record);
    timer->start(250);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startRecording)
