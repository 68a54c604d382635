// Draws the companion's images (our own artwork) into a folder at build time:
//
//   make_images <folder>
//
// The application mark at four sizes, the Steam button's icon, the two link-status images,
// the microphone switch in six states, two small status discs, and the mark once more as a
// Windows icon file (DP.ico) for the executable's own resources.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <QtEndian>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The output folder, set once in main before any image is drawn; save and writeIcon each join it
// to their file name with a slash.
QString g_folder;

// Draws on a fully transparent ARGB image and writes it as PNG; a failed write is reported on
// stderr and returns false, so main keeps drawing the rest and still ends with 1.
bool save(const QString& name, int width, int height, const std::function<void(QPainter&)>& draw) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The painter lives only in this block, so it is ended and all drawing is in the image
        // before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter);
    }
    if (!image.save(g_folder + QLatin1Char('/') + name, "PNG")) {
        std::fprintf(stderr, "make_images: cannot write %s\n", qPrintable(name));
        return false;
    }
    return true;
}

// White letters D and P, drawn as strokes so that no font is needed, on a blue-violet
// rounded square.
void drawMark(QPainter& p, int size) {
    // Every length is a fraction of size, so the mark scales: at 32 px the corner radius is 6.4
    // and the stroke about 2.9 px.
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x71, 0x7B, 0xFF));
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.2, s * 0.2);
    QPen pen(Qt::white, s * 0.09, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The letters fill the middle 40 % of the height: at size 48, top is 14.4, bottom 33.6 and
    // height 19.2.
    const qreal top = s * 0.3, bottom = s * 0.7, height = bottom - top;
    QPainterPath d;
    d.moveTo(s * 0.17, top);
    d.lineTo(s * 0.30, top);
    // The D's bowl is a half circle of diameter height, swept clockwise from its top to its bottom
    // on the right of x = 0.30·s; closeSubpath then draws the straight back of the letter.
    d.arcTo(QRectF(s * 0.30 - height * 0.5, top, height, height), 90, -180);
    d.lineTo(s * 0.17, bottom);
    d.closeSubpath();
    p.drawPath(d);
    QPainterPath letterP;
    letterP.moveTo(s * 0.58, bottom);
    letterP.lineTo(s * 0.58, top);
    letterP.lineTo(s * 0.70, top);
    // The P's bowl is a half circle of diameter 0.56·height, so it ends at top + 0.56·height,
    // where the next line returns to the stem.
    letterP.arcTo(QRectF(s * 0.70 - height * 0.28, top, height * 0.56, height * 0.56), 90, -180);
    letterP.lineTo(s * 0.58, top + height * 0.56);
    p.drawPath(letterP);
}

// A switch: a rounded track with a round knob at one end.
void drawSwitch(QPainter& p, const QColor& track, const QColor& knob, bool on) {
    // Sized for the 60×50 images main draws: the track spans x 6 to 54 and y 13 to 37, centred in
    // the image.
    const QRectF trackRect(6, 13, 48, 24);
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(trackRect, 12, 12);
    p.setBrush(knob);
    // The 20 px knob sits 2 px inside the track: on, it spans x 32 to 52; off, x 8 to 28.
    const qreal x = on ? trackRect.right() - 22 : trackRect.left() + 2;
    p.drawEllipse(QRectF(x, trackRect.top() + 2, 20, 20));
}

void drawDisc(QPainter& p, int size, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // Inset by half a pixel and shrunk by one, so the antialiased edge stays inside the image: at
    // 16 px the disc spans 0.5 to 15.5.
    p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
}

// The mark at the icon sizes, each entry a PNG, as Windows reads icon files.
bool writeIcon(const QString& name, const std::vector<int>& sizes) {
    // Icon file layout: a 6-byte header (reserved 0, type 1, image count), a 16-byte directory
    // entry per image, then the PNG data; word and dword write little-endian.
    QByteArray header, images;
    const int count = static_cast<int>(sizes.size());
    auto word = [](QByteArray& out, quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto dword = [&](QByteArray& out, quint32 v) { word(out, quint16(v & 0xFFFF)); word(out, quint16(v >> 16)); };
    word(header, 0);
    word(header, 1);
    word(header, quint16(count));
    // The first image starts after the header and all entries: four sizes give 6 + 16·4 = 70.
    quint32 offset = 6 + 16 * count;
    for (int size : sizes) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            drawMark(painter, size);
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // Width and height are one byte each; 0 stands for 256 in an icon directory.
        header.append(char(size >= 256 ? 0 : size)).append(char(size >= 256 ? 0 : size));
        // Colour count 0 and a reserved byte, then planes 1, 32 bits per pixel, the PNG's size and
        // its offset.
        header.append(char(0)).append(char(0));
        word(header, 1);
        word(header, 32);
        dword(header, quint32(png.size()));
        dword(header, offset);
        // Each following image starts where this PNG ends, keeping the directory offsets in step
        // with the order in which the data is appended.
        offset += quint32(png.size());
        images += png;
    }
    QFile file(g_folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Success only when every byte of header and images is written.
    return file.write(header + images) == header.size() + images.size();
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means wrong usage; 1 means at least one image failed.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_images <folder>\n");
        return 2;
    }
    g_folder = QString::fromLocal8Bit(argv[1]);
    // The result is not checked here; a folder that cannot be made shows up as failed saves.
    QDir().mkpath(g_folder);
    bool ok = true;
    for (int size : {16, 32, 48, 256}) {
        // Using &= keeps every image drawn even after one fails, while remembering the failure.
        ok &= save(QStringLiteral("DP-%1px.png").arg(size), size, size, [size](QPainter& p) { drawMark(p, size); });
    }
    // Our own Steam mark: a white ring holding a disc, with a short arm to a smaller disc.
    ok &= save(QStringLiteral("steamicon.png"), 18, 18, [](QPainter& p) {
        p.setPen(QPen(Qt::white, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(1, 1, 16, 16));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(9, 4, 5, 5));
        p.drawEllipse(QRectF(4.5, 10, 3.5, 3.5));
        p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6.5, 11.5), QPointF(10.5, 7.5));
    });
    ok &= save(QStringLiteral("connectedimage.png"), 24, 24, [](QPainter& p) {
        drawDisc(p, 24, QColor(0x2B, 0xC9, 0xA6));
        p.setPen(QPen(QColor(0x1F, 0x24, 0x27), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(6.5, 12.5), QPointF(10.5, 16.5), QPointF(17.5, 8)}));
    });
    ok &= save(QStringLiteral("disconnectimage.png"), 30, 25, [](QPainter& p) {
        p.setPen(QPen(QColor(0xFF, 0xB0, 0x00), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(0xFF, 0xB0, 0x00));
        p.drawPolygon(QPolygonF({QPointF(15, 1.5), QPointF(28.5, 23.5), QPointF(1.5, 23.5)}));
        p.setPen(QPen(QColor(0x1F, 0x24, 0x27), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(15, 8.5), QPointF(15, 15.5));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1F, 0x24, 0x27));
        p.drawEllipse(QRectF(13.5, 18, 3, 3));
    });
    // The six switch images: checked ones have a violet track and the knob on the right, unchecked
    // ones a grey track and the knob on the left; hover and press change only the track or knob
    // colour.
    const QColor violet(0x66, 0x56, 0xBE), lightViolet(0xA4, 0x93, 0xFF), grey(0x60, 0x60, 0x68);
    ok &= save(QStringLiteral("checkednormal.png"), 60, 50, [&](QPainter& p) { drawSwitch(p, violet, Qt::white, true); });
    ok &= save(QStringLiteral("checkedhover.png"), 60, 50, [&](QPainter& p) { drawSwitch(p, lightViolet, Qt::white, true); });
    ok &= save(QStringLiteral("checkedpress.png"), 60, 50, [&](QPainter& p) { drawSwitch(p, violet, QColor(0xE4, 0xE0, 0xF4), true); });
    ok &= save(QStringLiteral("uncheckednormal.png"), 60, 50, [&](QPainter& p) { drawSwitch(p, grey, QColor(0xE8, 0xE8, 0xEC), false); });
    ok &= save(QStringLiteral("uncheckedhover.png"), 60, 50, [&](QPainter& p) { drawSwitch(p, grey, Qt::white, false); });
    ok &= save(QStringLiteral("uncheckedpress.png"), 60, 50, [&](QPainter& p) { drawSwitch(p, grey, QColor(0xC8, 0xC8, 0xCE), false); });
    ok &= save(QStringLiteral("connected.png"), 16, 16, [](QPainter& p) { drawDisc(p, 16, QColor(0x2B, 0xC9, 0xA6)); });
    ok &= save(QStringLiteral("unconnected.png"), 16, 16, [](QPainter& p) { drawDisc(p, 16, QColor(0xEB, 0x6F, 0x7E)); });
    // The same four sizes as the PNG marks above, all in one icon file.
    ok &= writeIcon(QStringLiteral("DP.ico"), {16, 32, 48, 256});
    return ok ? 0 : 1;
}
