// Saves what an X screen shows as a PNG, cut to the windows on it (everything that is not
// the black root window): screenshots of our dialog programs under Xvfb.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: screen_grab <file.png>   (on the display of $DISPLAY)\n");
        return 2;
    }
    QGuiApplication application(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "screen_grab: no screen\n");
        return 1;
    }
    const QImage image = screen->grabWindow(0).toImage();
    QRect shown;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) & 0xFFFFFF) != 0) shown |= QRect(x, y, 1, 1);
        }
    }
    if (shown.isEmpty()) {
        std::fprintf(stderr, "screen_grab: nothing on the screen\n");
        return 1;
    }
    if (!image.copy(shown).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "screen_grab: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
