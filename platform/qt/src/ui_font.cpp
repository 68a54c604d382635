// The desktop's UI font. Qt on Windows takes the application font from the system; on a
// Chinese Windows that is SimSun at 9 pt, one face for Latin and Chinese, with lines as tall
// as the font size and half-width Latin. The companion's window was laid out in it: its
// fixed sizes leave its text lines no more room than their font size, and "Open SteamVR"
// fits beside its icon only at SimSun's width. Linux has no SimSun; AR PL UMing CN (Debian's
// fonts-arphic-uming), a Song face of the same metrics with both scripts, plays its part.
#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QtGlobal>

namespace {

const char kUiFontFamily[] = "AR PL UMing CN";
// 9 pt on a Windows desktop at 96 dpi, whatever the screen here claims.
const int kUiFontPixels = 12;

void useDesktopUiFont() {
    // Only programs with a GUI have fonts.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    const QString family = QString::fromLatin1(kUiFontFamily);
    if (!QFontDatabase().hasFamily(family)) {
        qWarning("The UI font %s is not installed (scripts/setup installs it); texts may not fit their widgets",
                 kUiFontFamily);
    }
    QFont font(family);
    font.setPixelSize(kUiFontPixels);
    QGuiApplication::setFont(font);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(useDesktopUiFont)
