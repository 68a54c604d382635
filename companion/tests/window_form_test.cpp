// The window's form, offscreen: the widget tree with its names, classes, sizes and layouts,
// the resources, both languages, the translator switch, every text fitting its widget, the
// status rows' spacing, and the style sheet as it paints.
#include <QApplication>
#include <QBoxLayout>
#include <QFile>
#include <QImage>
#include <QLayout>
#include <QRegularExpression>
#include <QResource>
#include <QSpacerItem>
#include <QTranslator>
#include <QtTest>

#include "DpWindow.h"
#include "test_machine.h"
#include "window_test_support.h"

namespace {

// Checks the DpWindow form offscreen against fixed expectations: which widgets exist and in which
// layouts, their sizes, the resources and both translation catalogues, the language switch,
// whether each text fits, the status rows' spacing, and the colours the style sheet paints. A new
// window is built before each test function and data row and destroyed after it, while
// initTestCase prepares the test machine and applies the style sheet once for the whole run. Free
// helpers find the layout that holds an item, cut a widget's area out of a grab of its whole
// window, and measure what a text needs; the class adds name lookup, text reading and a hover
// helper that the paint tests call before they read pixels. g_messages collects log output only
// while collectMessages is installed, which happens around one call in
// aBadLanguageTypeChangesNothing.
QStringList g_messages;
// Appends every message whatever its type or context, so it must be installed only around the call
// whose output is wanted.
void collectMessages(QtMsgType, const QMessageLogContext&, const QString& message) { g_messages << message; }

// The layout that holds a widget or a layout, directly.
QLayout* holderOf(QLayout* root, QObject* item) {
    // Depth-first: each item of root is checked as a direct match before the search descends into
    // that item's nested layout, so the result is the innermost layout that holds item directly.
    // Spacers have neither a widget nor a layout and are passed over. Returns nullptr when item is
    // nowhere under root, and also when item is root itself.
    for (int i = 0; i < root->count(); ++i) {
        QLayoutItem* entry = root->itemAt(i);
        if (entry->widget() == item || entry->layout() == item) return root;
        if (QLayout* inner = entry->layout()) {
            if (QLayout* found = holderOf(inner, item)) return found;
        }
    }
    return nullptr;
}

// What the window shows of a widget: the widget's area of the whole window painted.
QImage shownOf(QWidget* widget) {
    // Grabbing the whole window, not the widget alone, keeps the parent's background and whatever
    // the style sheet paints behind the widget in the result.
    QWidget* window = widget->window();
    // The cut is the widget's top-left corner mapped into window coordinates, at the widget's own
    // size; for example, a 140x30 widget at (20, 100) takes columns 20 to 159 and rows 100 to 129
    // of the grab.
    return window->grab().toImage().copy(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()));
}
// Each call grabs the whole window again, so it always sees the current state at the cost of a
// full repaint.
QColor pixelOf(QWidget* widget, QPoint at) { return shownOf(widget).pixelColor(at); }

// Where a widget lies in its window.
QRect placeOf(QWidget* widget) { return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()); }

// What a label's or button's text needs, measured with the widget's own font (the fallback
// face of a script included): one line, or, for a word-wrapping label, the lines it wraps
// into within its contents. A button with an icon draws it 4 pixels before the text.
QSize textNeeds(QWidget* widget, const QString& text) {
    // Measures with the widget's font rather than the application's, so any font the widget
    // carries counts.
    const QFontMetrics metrics(widget->font());
    // Word-wrapping labels are measured inside their contentsRect with their own alignment, so the
    // height sums the wrapped lines; the height then mostly decides whether the text fits.
    if (auto* label = qobject_cast<QLabel*>(widget); label && label->wordWrap()) {
        return metrics.boundingRect(label->contentsRect(), int(label->alignment()) | Qt::TextWordWrap, text).size();
    }
    // Every other text is measured as one unbroken line.
    QSize needs = metrics.size(Qt::TextSingleLine, text);
    // Only a button that has an icon gets the extra width: the icon's width plus the 4-pixel gap.
    // The 18x18 Steam icon that widgetSettings expects adds 22 pixels.
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->icon().isNull()) {
        needs.rwidth() += button->iconSize().width() + 4;
    }
    return needs;
}

}  // namespace

// Each test function works on window_, which init creates fresh and cleanup destroys, so checked
// states, languages and texts set by one test never reach the next.
class WindowFormTest : public QObject {
    Q_OBJECT

private:
    // Prepared once in initTestCase and kept for the whole run.
    TestMachine machine_;
    // Held in a unique_ptr so that cleanup can destroy the window between tests by resetting it.
    std::unique_ptr<DpWindow> window_;

    template <typename T>
    T* child(const char* name) {
        // The lookup goes through namedChild, and callers use the result without a null check.
        return namedChild<T>(window_.get(), name);
    }
    QString textOf(const char* name) {
        // findChild searches the whole child tree by object name, not only the direct children.
        QObject* object = window_->findChild<QObject*>(QString::fromLatin1(name));
        if (auto* label = qobject_cast<QLabel*>(object)) return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(object)) return button->text();
        // A missing widget, or one that is neither a label nor a button, yields a marker that
        // names it, so a comparison fails with a readable value instead of dereferencing null.
        return QStringLiteral("<no widget %1>").arg(QLatin1String(name));
    }

    // The mouse over the widget, or over the window's top left corner, away from it.
    void hover(QWidget* widget, bool over) {
        // The window must be exposed before synthetic mouse moves reach its widgets.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        // A move from elsewhere: a new window under a pointer that stays put learns nothing.
        QTest::mouseMove(window_.get(), QPoint(1, 1));
        // Lands 8 pixels in from the left edge at half height, the same point
        // segmentButtonsPaintByState samples.
        if (over) QTest::mouseMove(widget, QPoint(8, widget->height() / 2));
        // QTRY_COMPARE polls until the enter or leave event has been processed, so callers can
        // grab a picture right afterwards.
        QTRY_COMPARE(widget->underMouse(), over);
    }

private slots:
    void initTestCase() {
        // The machine is set up and put in use before the style sheet is applied, and the QVERIFY
        // requires applyStyleSheet to report success, so every window built later in the run is
        // styled.
        machine_.placeApplication("C:\\App");
        machine_.use();
        QVERIFY(applyStyleSheet());
    }
    // Runs before every test function and before every data row of a data-driven one.
    void init() { window_.reset(new DpWindow); }
    // Destroying the window here also drops any translator or checked state the test left behind.
    void cleanup() { window_.reset(); }

    // The window as it paints, whole: the fixed dark panel, both links shown missing until
    // the first report, the Open SteamVR button on its own colour. FORM_PICTURE=<file> keeps
    // the picture.
    void thePictureShowsTheDarkPanelWithBothLinksMissing() {
        // Shown and exposed first, since grab paints the window at its current geometry.
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        // Converted to ARGB32 so that its pixels compare in the same format as the resource image
        // converted below.
        const QImage picture = window_->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The grab must have the window's fixed 366x390 size.
        QCOMPARE(picture.size(), QSize(366, 390));
        // All four corner pixels must show the panel colour #1F2427, so no margin, frame or edge
        // paints in a different colour.
        for (QPoint corner : {QPoint(0, 0), QPoint(365, 0), QPoint(0, 389), QPoint(365, 389)}) {
            QCOMPARE(picture.pixelColor(corner).name(), QColor("#1F2427").name());
        }
        // Each status icon shows the missing-link image; where the machine's font makes the
        // rows tall, the row below may cover a few of its pixels.
        const QImage missing = QImage(":/DpWindow/resources/disconnectimage.png").convertToFormat(QImage::Format_ARGB32);
        for (const char* name : {"usbStatusIconLabel", "dpStatusIconLabel"}) {
            QLabel* label = child<QLabel>(name);
            // The origin puts the image at the label's left edge, centred vertically: with the
            // 25-pixel image in a 25-pixel label the offset is 0, and a taller label splits the
            // extra height evenly above and below.
            const QPoint origin = label->mapTo(window_.get(), QPoint(0, (label->height() - missing.height()) / 2));
            int opaque = 0;
            int same = 0;
            for (int y = 0; y < missing.height(); ++y) {
                for (int x = 0; x < missing.width(); ++x) {
                    const QColor colour = missing.pixelColor(x, y);
                    // Only fully opaque pixels are compared, since blended ones depend on what
                    // lies behind them.
                    if (colour.alpha() != 255) continue;
                    ++opaque;
                    if (picture.pixelColor(origin + QPoint(x, y)) == colour) ++same;
                }
            }
            // More than 100 opaque pixels keeps a nearly transparent image from passing by having
            // little to match.
            QVERIFY2(opaque > 100, name);
            // At least nine in ten opaque pixels must match: 400 opaque pixels need 360 equal
            // ones, which leaves room for the overlap of the row below.
            QVERIFY2(same * 10 >= opaque * 9, qPrintable(QStringLiteral("%1: %2 of %3 pixels").arg(name).arg(same).arg(opaque)));
        }
        auto* steam = child<QPushButton>("openSteamVRButton");
        // Sampled 4 pixels in from the button's left edge at half height, to read the button's own
        // background colour.
        QCOMPARE(picture.pixelColor(steam->mapTo(window_.get(), QPoint(4, steam->height() / 2))).name(),
                 QColor("#2E3740").name());
        // The picture is saved only when FORM_PICTURE names a file; reading the file back and
        // comparing it catches a failed or lossy write.
        if (qEnvironmentVariableIsSet("FORM_PICTURE")) {
            const QString file = qEnvironmentVariable("FORM_PICTURE");
            QVERIFY(picture.save(file));
            QCOMPARE(QImage(file).convertToFormat(QImage::Format_ARGB32), picture);
        }
    }

    void widgetTree_data() {
        // One row per widget: its expected class name, the layout that holds it directly, and its
        // minimum and maximum sizes.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("maximum");
        // none and unlimited are the size limits of a widget that is not constrained; rows with an
        // equal minimum and maximum mark a fixed size.
        const QSize none(0, 0), unlimited(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        QTest::newRow("versionLabel") << "versionLabel" << "TitleLabelSmall" << "verticalLayout_2" << none << unlimited;
        QTest::newRow("usbStatusIconLabel") << "usbStatusIconLabel" << "QLabel" << "horizontalLayout_6" << QSize(30, 25) << QSize(30, 25);
        QTest::newRow("usbStatusTitleLabel") << "usbStatusTitleLabel" << "TitleLabelSmall" << "horizontalLayout_6" << none << unlimited;
        QTest::newRow("dpStatusIconLabel") << "dpStatusIconLabel" << "QLabel" << "horizontalLayout_2" << QSize(30, 25) << QSize(30, 25);
        QTest::newRow("dpStatusTitleLabel") << "dpStatusTitleLabel" << "TitleLabelSmall" << "horizontalLayout_2" << none << unlimited;
        QTest::newRow("openSteamVRButton") << "openSteamVRButton" << "OpenButton" << "horizontalLayout_3" << QSize(140, 30) << QSize(140, 30);
        QTest::newRow("directModeBtn") << "directModeBtn" << "OpenButton" << "horizontalLayout_3" << QSize(20, 20) << QSize(20, 20);
        QTest::newRow("hintLabel") << "hintLabel" << "HintLabel" << "verticalLayout_2" << none << unlimited;
        QTest::newRow("controllerTitleLabel") << "controllerTitleLabel" << "TitleLabelBig" << "verticalLayout_2" << none << unlimited;
        QTest::newRow("standardButton") << "standardButton" << "LeftCheckableButton" << "horizontalLayout_4" << QSize(110, 34) << QSize(110, 34);
        QTest::newRow("joystickButton") << "joystickButton" << "MidCheckableButton" << "horizontalLayout_4" << QSize(110, 34) << QSize(110, 34);
        QTest::newRow("touchpadButton") << "touchpadButton" << "RightCheckableButton" << "horizontalLayout_4" << QSize(110, 34) << QSize(110, 34);
        QTest::newRow("languageTitleLabel") << "languageTitleLabel" << "TitleLabelBig" << "verticalLayout_2" << none << unlimited;
        QTest::newRow("ChineseButton") << "ChineseButton" << "LeftCheckableButton" << "horizontalLayout_5" << QSize(166, 34) << QSize(166, 34);
        QTest::newRow("EnglishButton") << "EnglishButton" << "RightCheckableButton" << "horizontalLayout_5" << QSize(166, 34) << QSize(166, 34);
        QTest::newRow("microTitleLabel") << "microTitleLabel" << "TitleLabelBig" << "verticalLayout_2" << none << unlimited;
        QTest::newRow("microSwitchCheckBox") << "microSwitchCheckBox" << "SwitchCheckBox" << "verticalLayout_2" << none << unlimited;
        QTest::newRow("updateButton") << "updateButton" << "LinkButton" << "horizontalLayout_7" << none << unlimited;
    }
    void widgetTree() {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, holder);
        QFETCH(QSize, minimum);
        QFETCH(QSize, maximum);
        QWidget* widget = window_->findChild<QWidget*>(name);
        QVERIFY(widget);
        // The meta-object reports the most-derived class that declares Q_OBJECT, so a form class
        // such as TitleLabelSmall shows by its own name.
        QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
        // Every listed widget must be a direct child of the window; the layouts only arrange them.
        QCOMPARE(widget->parentWidget(), window_.get());
        // Searched from the window's top layout down, so the name compared is that of the
        // innermost layout holding the widget.
        QLayout* layout = holderOf(window_->layout(), widget);
        QVERIFY(layout);
        QCOMPARE(layout->objectName(), holder);
        QCOMPARE(widget->minimumSize(), minimum);
        QCOMPARE(widget->maximumSize(), maximum);
    }

    void layoutsInTheirOrder() {
        // Each layout: its holder, spacing, margins as set (-1: the style's own) and its items.
        struct Expected {
            const char* name;
            const char* holder;
            int spacing;
            QMargins margins;
            QStringList items;
        };
        // A spacer item reads as its size hint and its horizontal and vertical policies: "spacer
        // 40x20 Expanding/Minimum" is a 40x20 hint that grows sideways and takes at least its
        // height.
        const QList<Expected> expected = {
            {"verticalLayout_2", "", 8, QMargins(10, 5, 10, 15),
             {"versionLabel", "horizontalLayout", "spacer 20x10 Minimum/Fixed", "horizontalLayout_3", "hintLabel",
              "controllerTitleLabel", "horizontalLayout_4", "languageTitleLabel", "horizontalLayout_5",
              "microTitleLabel", "microSwitchCheckBox", "horizontalLayout_7"}},
            {"horizontalLayout", "verticalLayout_2", 0, QMargins(-1, -1, 0, -1),
             {"spacer 40x20 Expanding/Minimum", "verticalLayout", "spacer 40x20 Expanding/Minimum"}},
            {"verticalLayout", "horizontalLayout", 8, QMargins(0, -1, -1, -1), {"horizontalLayout_6", "horizontalLayout_2"}},
            {"horizontalLayout_6", "verticalLayout", 5, QMargins(0, 0, -1, -1), {"usbStatusIconLabel", "usbStatusTitleLabel"}},
            {"horizontalLayout_2", "verticalLayout", 5, QMargins(-1, -1, 0, -1), {"dpStatusIconLabel", "dpStatusTitleLabel"}},
            {"horizontalLayout_3", "verticalLayout_2", 0, QMargins(-1, -1, -1, -1),
             {"spacer 40x20 Expanding/Minimum", "openSteamVRButton", "directModeBtn", "spacer 40x20 Expanding/Minimum"}},
            {"horizontalLayout_4", "verticalLayout_2", 0, QMargins(8, -1, 8, -1), {"standardButton", "joystickButton", "touchpadButton"}},
            {"horizontalLayout_5", "verticalLayout_2", 0, QMargins(6, -1, 6, -1), {"ChineseButton", "EnglishButton"}},
            {"horizontalLayout_7", "verticalLayout_2", 0, QMargins(-1, 0, -1, -1),
             {"spacer 40x20 Expanding/Minimum", "updateButton", "spacer 40x20 Expanding/Minimum"}},
        };
        // Any other policy reads as "other", so an unexpected policy fails the item comparison
        // instead of passing unnoticed.
        auto policyName = [](QSizePolicy::Policy p) {
            return p == QSizePolicy::Expanding ? "Expanding" : p == QSizePolicy::Minimum ? "Minimum" : p == QSizePolicy::Fixed ? "Fixed" : "other";
        };
        for (const Expected& e : expected) {
            QLayout* layout = window_->findChild<QLayout*>(QString::fromLatin1(e.name));
            QVERIFY2(layout, e.name);
            QCOMPARE(layout->objectName(), QString::fromLatin1(e.name));
            // An empty holder marks the top layout, which must then be the window's own layout.
            if (*e.holder) {
                QLayout* holder = holderOf(window_->layout(), layout);
                QVERIFY2(holder, e.name);
                QCOMPARE(holder->objectName(), QString::fromLatin1(e.holder));
            } else {
                QCOMPARE(window_->layout(), layout);
            }
            // The spacing is compared exactly, with no value standing in for the style's default.
            QCOMPARE(layout->spacing(), e.spacing);
            // The margins as the form set them; -1 stands for the style's default.
            auto* box = qobject_cast<QBoxLayout*>(layout);
            // Every listed layout must be a box layout.
            QVERIFY(box);
            int l, t, r, b;
            layout->getContentsMargins(&l, &t, &r, &b);
            const QMargins set = layout->contentsMargins();
            Q_UNUSED(set);
            // Only sides given as 0 or more are compared: horizontalLayout's QMargins(-1, -1, 0,
            // -1) pins only the right margin, to 0.
            for (auto side : {std::make_pair(e.margins.left(), l), std::make_pair(e.margins.top(), t),
                              std::make_pair(e.margins.right(), r), std::make_pair(e.margins.bottom(), b)}) {
                if (side.first >= 0) QCOMPARE(side.second, side.first);
            }
            QStringList items;
            // Walks the items in layout order; widgets and layouts report their object names,
            // spacers their hints and policies, and an item of any other kind adds nothing.
            for (int i = 0; i < layout->count(); ++i) {
                QLayoutItem* item = layout->itemAt(i);
                if (item->widget()) {
                    items << item->widget()->objectName();
                } else if (item->layout()) {
                    items << item->layout()->objectName();
                } else if (QSpacerItem* spacer = item->spacerItem()) {
                    items << QStringLiteral("spacer %1x%2 %3/%4").arg(spacer->sizeHint().width()).arg(spacer->sizeHint().height())
                                 .arg(QLatin1String(policyName(spacer->sizePolicy().horizontalPolicy())))
                                 .arg(QLatin1String(policyName(spacer->sizePolicy().verticalPolicy())));
                }
            }
            // Comparing whole lists checks membership and order at once.
            QCOMPARE(items, e.items);
        }
    }

    void theWindowIsFixedInSize() {
        QCOMPARE(window_->objectName(), QStringLiteral("DpWindow"));
        // Both limits equal the current size, which leaves the window no room to change.
        QCOMPARE(window_->size(), QSize(366, 390));
        QCOMPARE(window_->minimumSize(), QSize(366, 390));
        QCOMPARE(window_->maximumSize(), QSize(366, 390));
        QCOMPARE(window_->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(window_->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        window_->show();
        // The resize after show must be refused by the fixed 366x390 limits.
        window_->resize(600, 500);
        QCOMPARE(window_->size(), QSize(366, 390));
        // The maximize button hint must be absent from the window's flags.
        QVERIFY(!(window_->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!window_->windowIcon().isNull());
        // The window icon must offer exactly one size, 48x48.
        QCOMPARE(window_->windowIcon().availableSizes(), QList<QSize>{QSize(48, 48)});
    }

    void widgetSettings() {
        auto* steam = child<QPushButton>("openSteamVRButton");
        // Matches the 18x18 resource, so the icon is drawn at its natural size.
        QCOMPARE(steam->iconSize(), QSize(18, 18));
        QCOMPARE(steam->icon().availableSizes(), QList<QSize>{QSize(18, 18)});
        auto* directMode = child<QPushButton>("directModeBtn");
        QCOMPARE(directMode->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(directMode->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QVERIFY(directMode->text().isEmpty());
        QVERIFY(directMode->toolTip().isEmpty());
        // isHidden reads the explicit hidden state, which holds even while the window itself is
        // not shown.
        QVERIFY(directMode->isHidden());
        auto* hint = child<QLabel>("hintLabel");
        QCOMPARE(hint->alignment(), Qt::AlignCenter);
        QVERIFY(hint->wordWrap());
        for (const char* name : {"usbStatusTitleLabel", "dpStatusTitleLabel"}) {
            // Both status titles sit at the bottom left of their cells, level with the lower edge
            // of the 25-pixel icons beside them.
            QCOMPARE(child<QLabel>(name)->alignment(), Qt::AlignLeft | Qt::AlignBottom);
        }
        // No auto-filled background, so the window's panel shows through the button, as
        // theUpdateButtonIsFlat checks in paint.
        QVERIFY(!child<QPushButton>("updateButton")->autoFillBackground());
        for (const char* name : {"standardButton", "joystickButton", "touchpadButton", "ChineseButton", "EnglishButton"}) {
            QVERIFY2(child<QPushButton>(name)->isCheckable(), name);
        }
        // The switch shows its state through the indicator images alone.
        QVERIFY(child<QCheckBox>("microSwitchCheckBox")->text().isEmpty());
    }

    void resources_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        // The four marks are the same picture at the sizes 16, 32, 48 and 256.
        QTest::newRow("mark 48") << ":/DpWindow/resources/DP-48px.png" << QSize(48, 48);
        QTest::newRow("mark 16") << ":/DpWindow/resources/DP-16px.png" << QSize(16, 16);
        QTest::newRow("mark 32") << ":/DpWindow/resources/DP-32px.png" << QSize(32, 32);
        QTest::newRow("mark 256") << ":/DpWindow/resources/DP-256px.png" << QSize(256, 256);
        QTest::newRow("steam") << ":/DpWindow/resources/steamicon.png" << QSize(18, 18);
        QTest::newRow("connected") << ":/DpWindow/resources/connectedimage.png" << QSize(24, 24);
        QTest::newRow("disconnected") << ":/DpWindow/resources/disconnectimage.png" << QSize(30, 25);
        // The six switch images share one 60x50 size; theSwitchShowsItsSixImages scans exactly 60
        // columns and 50 rows of each.
        for (const char* state : {"checkednormal", "checkedhover", "checkedpress", "uncheckednormal", "uncheckedhover", "uncheckedpress"}) {
            QTest::newRow(state) << QStringLiteral(":/DpWindow/resources/%1.png").arg(QLatin1String(state)) << QSize(60, 50);
        }
        QTest::newRow("small connected") << ":/DpWindow/resources/connected.png" << QSize(16, 16);
        QTest::newRow("small unconnected") << ":/DpWindow/resources/unconnected.png" << QSize(16, 16);
    }
    void resources() {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), size);
        // Every listed image must be stored uncompressed in the resource bundle, unlike the style
        // sheet, which styleSheetRulesInOrder expects compressed with zlib.
        QCOMPARE(QResource(path).compressionAlgorithm(), QResource::NoCompression);
    }

    void imagesCarryTheirColours_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QColor>("colour");
        // Each row samples one pixel of a resource image and names the colour it must hold there.
        QTest::newRow("mark") << ":/DpWindow/resources/DP-48px.png" << QPoint(3, 24) << QColor("#717BFF");
        QTest::newRow("connected disc") << ":/DpWindow/resources/connectedimage.png" << QPoint(12, 3) << QColor("#2BC9A6");
        QTest::newRow("warning triangle") << ":/DpWindow/resources/disconnectimage.png" << QPoint(8, 21) << QColor("#FFB000");
        QTest::newRow("on, normal") << ":/DpWindow/resources/checkednormal.png" << QPoint(16, 25) << QColor("#6656BE");
        QTest::newRow("on, hover") << ":/DpWindow/resources/checkedhover.png" << QPoint(16, 25) << QColor("#A493FF");
        QTest::newRow("on, pressed") << ":/DpWindow/resources/checkedpress.png" << QPoint(16, 25) << QColor("#6656BE");
        QTest::newRow("on, knob right") << ":/DpWindow/resources/checkednormal.png" << QPoint(42, 25) << QColor(Qt::white);
        QTest::newRow("off, track") << ":/DpWindow/resources/uncheckednormal.png" << QPoint(44, 25) << QColor("#606068");
        QTest::newRow("small teal") << ":/DpWindow/resources/connected.png" << QPoint(8, 8) << QColor("#2BC9A6");
        QTest::newRow("small red") << ":/DpWindow/resources/unconnected.png" << QPoint(8, 8) << QColor("#EB6F7E");
        // A fully transparent expectation checks alpha only, since the colour of a transparent
        // pixel carries no meaning.
        QTest::newRow("steam, transparent corner") << ":/DpWindow/resources/steamicon.png" << QPoint(0, 0) << QColor(0, 0, 0, 0);
    }
    void imagesCarryTheirColours() {
        QFETCH(QString, path);
        QFETCH(QPoint, at);
        QFETCH(QColor, colour);
        const QColor found = QImage(path).pixelColor(at);
        // Alpha is compared first; name() compares only red, green and blue, so an opaque pixel
        // must match its expected colour exactly.
        QCOMPARE(found.alpha(), colour.alpha());
        if (colour.alpha()) QCOMPARE(found.name(), colour.name());
    }

    void styleSheetRulesInOrder() {
        QCOMPARE(QResource(":/DpWindow/style/style.qss").compressionAlgorithm(), QResource::ZlibCompression);
        QFile file(":/DpWindow/style/style.qss");
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The sheet is decoded as Latin-1, one character per byte.
        const QString style = QString::fromLatin1(file.readAll());
        QStringList selectors;
        // Each match takes the characters up to an opening brace as the selector and the text up
        // to the next closing brace as the body, so selectors are collected in file order; a
        // comma-separated selector list would stay one entry.
        const QRegularExpression rule(R"(([^{}]+)\{([^}]*)\})");
        for (auto it = rule.globalMatch(style); it.hasNext();) selectors << it.next().captured(1).trimmed();
        // The order is part of what is checked, since a later rule of equal specificity wins.
        QCOMPARE(selectors, (QStringList{
            "QWidget#DpWindow", "TitleLabelSmall", "TitleLabelBig", "HintLabel", "OpenButton", "LinkButton",
            "LinkButton:hover", "LinkButton:pressed", "OpenButton:hover", "OpenButton:pressed", "CheckableButton",
            "CheckableButton:hover", "CheckableButton:pressed", "CheckableButton:checked", "LeftCheckableButton",
            "RightCheckableButton", "MidCheckableButton", "SwitchCheckBox::indicator",
            "SwitchCheckBox::indicator:unchecked", "SwitchCheckBox::indicator:unchecked:hover",
            "SwitchCheckBox::indicator:unchecked:pressed", "SwitchCheckBox::indicator:checked",
            "SwitchCheckBox::indicator:checked:hover", "SwitchCheckBox::indicator:checked:pressed"}));
    }

    void textsInBothLanguages_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        // Each row pairs a source key with its English and Chinese catalogue texts; a null English
        // argument means the English catalogue must return the key unchanged. The key also names
        // the data row.
        auto row = [](const char* key, const char* en, const char* zh) {
            QTest::newRow(key) << QString::fromUtf8(key) << QString::fromUtf8(en ? en : key) << QString::fromUtf8(zh);
        };
        row("VemoVR Lumeno DP", "Vemo Game Lumeno-DP", "Vemo游戏Lumeno-DP");
        row("USB Connection", nullptr, "USB连接");
        row("DP Connection", nullptr, "DP连接");
        row("Open SteamVR", nullptr, "打开SteamVR");
        row("\u2022 Controller mode", nullptr, "\u2022 手柄模式");
        row("standard", nullptr, "标准");
        row("joystick", nullptr, "摇杆");
        row("touchpad", nullptr, "触摸板");
        row("\u2022 Languages", nullptr, "\u2022 语言");
        row("Chinese", nullptr, "中文");
        row("English", nullptr, "英语");
        row("\u2022 Microphone", nullptr, "\u2022 麦克风");
        row("Version:", nullptr, "版本\uFF1A");
        row("SteamVR is not installed", "SteamVR not installed", "未检测到 SteamVR");
        row("SteamVR Driver is not installed", "SteamVR driver is not installed", "SteamVR驱动未安装");
        row("Restart SteamVR", nullptr, "重启SteamVR");
        row("Restart PC", nullptr, "重启电脑");
        row("Checking update", nullptr, "正在检查更新");
        row("Update software", nullptr, "更新软件");
        row("Already latest", nullptr, "已是最新版本");
        row("Special version, go to website.", nullptr, "特殊版本\uFF0C请到官网下载最新版本\u3002");
        row("Unknown param error.", nullptr, "未知参数错误\uFF0C请重试\u3002");
        row("Network error.", nullptr, "网络错误\u3002");
        // Both translations keep %1, so the caller can put a number in its place.
        row("Updating... %1%", nullptr, "正在更新...\u300C%1%\u300D");
        row("Restart now", nullptr, "马上重启");
        row("File download error", nullptr, "更新文件下载错误");
        row("Direct mode setting could not be saved", nullptr, "直通模式设置保存失败");
        row("The installer could not be started. Please open it manually.", nullptr, "无法启动安装程序\uFF0C请手动打开\u3002");
    }
    void textsInBothLanguages() {
        QFETCH(QString, key);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        // Each language loads its own catalogue afresh from the resources and looks the key up in
        // the DpWindow context; a failed load or a missing entry fails the row.
        for (auto language : {std::make_pair(QStringLiteral("en"), english), std::make_pair(QStringLiteral("zh"), chinese)}) {
            QTranslator catalogue;
            QVERIFY(catalogue.load(QStringLiteral(":/DpWindow/language/dp_window_%1.qm").arg(language.first)));
            QCOMPARE(catalogue.translate("DpWindow", key.toUtf8().constData()), language.second);
        }
    }

    void fixedTextsFollowEveryLanguageSwitch() {
        const QStringList names{"usbStatusTitleLabel", "dpStatusTitleLabel", "openSteamVRButton", "controllerTitleLabel",
                                "standardButton", "joystickButton", "touchpadButton", "languageTitleLabel",
                                "ChineseButton", "EnglishButton", "microTitleLabel"};
        const QStringList english{"USB Connection", "DP Connection", "Open SteamVR", "\u2022 Controller mode", "standard",
                                  "joystick", "touchpad", "\u2022 Languages", "Chinese", "English", "\u2022 Microphone"};
        const QStringList chinese{"USB连接", "DP连接", "打开SteamVR", "\u2022 手柄模式", "标准", "摇杆", "触摸板",
                                  "\u2022 语言", "中文", "英语", "\u2022 麦克风"};
        // English, Chinese, then English again, so the second switch must bring back every fixed
        // text, the title and the version line.
        for (int type : {0, 1, 0}) {
            window_->loadLanguage(type);
            QStringList shown;
            // Read in the order of names so the lists compare item by item.
            for (const QString& name : names) shown << textOf(name.toLatin1().constData());
            QCOMPARE(shown, type == 0 ? english : chinese);
            QCOMPARE(window_->windowTitle(), type == 0 ? QStringLiteral("Vemo Game Lumeno-DP") : QStringLiteral("Vemo游戏Lumeno-DP"));
            // The version line is the translated prefix followed directly by 1.2.2, with no space
            // between.
            QCOMPARE(textOf("versionLabel"), (type == 0 ? QStringLiteral("Version:") : QStringLiteral("版本\uFF1A")) + "1.2.2");
            // Exactly one translator, the window's own.
            QCOMPARE(window_->findChildren<QTranslator*>().size(), 1);
            // The application translates through it: the catalogue's texts, not the keys.
            QCOMPARE(QCoreApplication::translate("DpWindow", "Open SteamVR"),
                     type == 0 ? QStringLiteral("Open SteamVR") : QStringLiteral("打开SteamVR"));
            QCOMPARE(QCoreApplication::translate("DpWindow", "SteamVR is not installed"),
                     type == 0 ? QStringLiteral("SteamVR not installed") : QStringLiteral("未检测到 SteamVR"));
        }
    }

    void aBadLanguageTypeChangesNothing() {
        // English first, so there is a known translator and known texts to compare against.
        window_->loadLanguage(0);
        QTranslator* before = window_->findChild<QTranslator*>();
        g_messages.clear();
        // The handler is swapped in only around the invalid call and the previous one restored, so
        // g_messages holds that call's output alone.
        QtMessageHandler previous = qInstallMessageHandler(collectMessages);
        window_->loadLanguage(2);
        qInstallMessageHandler(previous);
        // Exactly one message, with this text.
        QCOMPARE(g_messages, QStringList{"Language type invaild!"});
        // The same translator object must remain, with the English texts and title still shown.
        QCOMPARE(window_->findChild<QTranslator*>(), before);
        QCOMPARE(textOf("openSteamVRButton"), QStringLiteral("Open SteamVR"));
        QCOMPARE(window_->windowTitle(), QStringLiteral("Vemo Game Lumeno-DP"));
    }

    // Every text the window shows fits its widget, in both languages: the fixed texts, and each
    // text the hint line and the update button show at run time.
    void everyTextFitsItsWidget_data() {
        // 0 selects English and 1 Chinese, as loadLanguage takes them.
        QTest::addColumn<int>("language");
        QTest::newRow("English") << 0;
        QTest::newRow("Chinese") << 1;
    }
    void everyTextFitsItsWidget() {
        QFETCH(int, language);
        window_->loadLanguage(language);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QStringList misfits;
        // Records a misfit instead of failing at once, so a single run reports every text that
        // does not fit.
        auto check = [&](QWidget* widget, const QString& text) {
            // Activating the layout before each measurement makes the geometry follow a text that
            // was set just before.
            window_->layout()->activate();
            const QSize needs = textNeeds(widget, text);
            const QRect room = widget->contentsRect();
            // A text that needs more width or more height than the contents rect is a misfit.
            if (needs.width() > room.width() || needs.height() > room.height()) {
                misfits << QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6")
                               .arg(widget->objectName(), text)
                               .arg(needs.width()).arg(needs.height()).arg(room.width()).arg(room.height());
            }
        };
        // Only widgets visible within the window are checked, which skips the hidden direct-mode
        // button; widgets with empty texts are skipped as well.
        for (QWidget* widget : window_->findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(window_.get())) continue;
            QString text;
            if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
            if (!text.isEmpty()) check(widget, text);
        }
        auto* hint = child<QLabel>("hintLabel");
        // Each run-time hint is set on the label in the current language and measured against the
        // room the layout then gives it.
        for (const char* key : {"SteamVR is not installed", "SteamVR Driver is not installed", "Restart SteamVR", "Restart PC",
                                "Direct mode setting could not be saved",
                                "The installer could not be started. Please open it manually."}) {
            hint->setText(QCoreApplication::translate("DpWindow", key));
            check(hint, hint->text());
        }
        auto* update = child<QPushButton>("updateButton");
        for (const char* key : {"Checking update", "Update software", "Already latest", "Special version, go to website.",
                                "Unknown param error.", "Network error.", "Updating... %1%", "Restart now", "File download error"}) {
            // %1 becomes 100, the three-digit value, so "Updating... %1%" is measured as
            // "Updating... 100%".
            update->setText(QCoreApplication::translate("DpWindow", key).replace(QStringLiteral("%1"), QStringLiteral("100")));
            check(update, update->text());
        }
        // All misfits are reported together, joined by semicolons.
        QVERIFY2(misfits.isEmpty(), qPrintable(misfits.join(QStringLiteral("; "))));
    }

    // The two status rows keep the form's 25-pixel icon rows clear of each other, and the lower
    // one keeps clear of the form's 10-pixel gap above Open SteamVR: in both languages, with and
    // without a hint. (They cannot come the full 25 + 8 pixels apart: the form's fixed heights
    // leave its version line, hint line and three titles 54 pixels where their font sizes alone
    // take 74, and the box layout takes the 20 from its tallest items, the status rows and the
    // switch. With lines as tall as their font size, the rows come 26 pixels apart.)
    void statusRowsKeepTheirSpacing_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("hintKey");
        for (auto language : {std::make_pair("English", 0), std::make_pair("Chinese", 1)}) {
            // Four rows: each language without a hint and with one.
            QTest::addRow("%s, no hint", language.first) << language.second << QString();
            QTest::addRow("%s, a hint", language.first) << language.second << QStringLiteral("SteamVR is not installed");
        }
    }
    void statusRowsKeepTheirSpacing() {
        QFETCH(int, language);
        QFETCH(QString, hintKey);
        window_->loadLanguage(language);
        // An empty key clears the hint; any other key shows its translation in the loaded
        // language.
        child<QLabel>("hintLabel")->setText(hintKey.isEmpty() ? QString() : QCoreApplication::translate("DpWindow", hintKey.toUtf8().constData()));
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        // Activated after show so the places read below come from the final layout.
        window_->layout()->activate();
        const QRect usb = placeOf(child<QLabel>("usbStatusIconLabel"));
        const QRect dp = placeOf(child<QLabel>("dpStatusIconLabel"));
        const QRect steam = placeOf(child<QPushButton>("openSteamVRButton"));
        // Both icon labels must keep their fixed 25-pixel height.
        QCOMPARE(usb.height(), 25);
        QCOMPARE(dp.height(), 25);
        // Tops 25 or more pixels apart keep the two 25-pixel icons from overlapping: tops at 40
        // and 66 leave one pixel between them.
        QVERIFY2(dp.top() - usb.top() >= 25, qPrintable(QStringLiteral("rows %1 pixels apart").arg(dp.top() - usb.top())));
        // dp.bottom() is the last row inside the rectangle, so dp.bottom() + 1 is the first row
        // below it; from there to the button's top there must be at least 10 pixels.
        QVERIFY2(steam.top() - (dp.bottom() + 1) >= 10,
                 qPrintable(QStringLiteral("%1 pixels above Open SteamVR").arg(steam.top() - (dp.bottom() + 1))));
    }

    // The style sheet as it paints: segments by state, the flat update button, the switch.
    void segmentButtonsPaintByState_data() {
        // Pressed rows also hover, as a press comes with the mouse over the button; every checked
        // state must paint black whatever the mouse does.
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<QColor>("background");
        QTest::newRow("normal") << false << false << false << QColor("#2E3740");
        QTest::newRow("hover") << false << true << false << QColor("#575F66");
        QTest::newRow("pressed") << false << true << true << QColor("#171B20");
        QTest::newRow("checked") << true << false << false << QColor("#000000");
        QTest::newRow("checked, hover") << true << true << false << QColor("#000000");
        QTest::newRow("checked, pressed") << true << true << true << QColor("#000000");
    }
    void segmentButtonsPaintByState() {
        QFETCH(bool, checked);
        QFETCH(bool, hovered);
        QFETCH(bool, pressed);
        QFETCH(QColor, background);
        window_->show();
        // The three segments are checked in turn in one window, each with the state this row
        // describes.
        const QList<const char*> names{"standardButton", "joystickButton", "touchpadButton"};
        for (int i = 0; i < names.size(); ++i) {
            auto* button = child<QPushButton>(names[i]);
            // The group keeps one segment chosen: another one is chosen to leave this one out.
            child<QPushButton>(checked ? names[i] : names[(i + 1) % names.size()])->setChecked(true);
            // Hovering happens after the checked state is set, and the pixel is read only once the
            // widget knows the mouse is over it or away.
            hover(button, hovered);
            // setDown gives the pressed look without a click, so the button's clicked handling
            // never runs.
            button->setDown(pressed);
            // Sampled at the point where hover puts the mouse, inside the button's background.
            QCOMPARE(pixelOf(button, QPoint(8, button->height() / 2)).name(), background.name());
        }
    }

    void theUpdateButtonIsFlat() {
        window_->show();
        auto* update = child<QPushButton>("updateButton");
        // An empty text leaves only the button's background and border to check.
        update->setText(QString());
        for (bool hovered : {false, true}) {
            hover(update, hovered);
            const QImage image = shownOf(update);
            // Both corners and the top middle must show the panel colour, hovered or not, so no
            // border or fill appears on hover.
            for (QPoint at : {QPoint(0, 0), QPoint(image.width() - 1, image.height() - 1), QPoint(image.width() / 2, 0)}) {
                QCOMPARE(image.pixelColor(at).name(), QColor("#1F2427").name());
            }
        }
    }

    void theSwitchShowsItsSixImages_data() {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<QString>("image");
        // Pressed rows also hover, as in the segment rows; each row names the one resource image
        // the switch must show.
        QTest::newRow("off") << false << false << false << "uncheckednormal";
        QTest::newRow("off, hover") << false << true << false << "uncheckedhover";
        QTest::newRow("off, pressed") << false << true << true << "uncheckedpress";
        QTest::newRow("on") << true << false << false << "checkednormal";
        QTest::newRow("on, hover") << true << true << false << "checkedhover";
        QTest::newRow("on, pressed") << true << true << true << "checkedpress";
    }
    void theSwitchShowsItsSixImages() {
        QFETCH(bool, checked);
        QFETCH(bool, hovered);
        QFETCH(bool, pressed);
        QFETCH(QString, image);
        window_->show();
        auto* microphone = child<QCheckBox>("microSwitchCheckBox");
        microphone->blockSignals(true);  // no settings are written here
        // Set while signals are blocked, so the change reaches no handler.
        microphone->setChecked(checked);
        hover(microphone, hovered);
        // setDown shows the pressed state without a mouse press.
        microphone->setDown(pressed);
        // Converted to ARGB32 so each scan line can be read as QRgb values.
        const QImage shown = shownOf(microphone).convertToFormat(QImage::Format_ARGB32);
        // The indicator sits at the left, centred on the switch's height (the window's layout
        // leaves it less than 50 pixels): the image shown is the one that matches best there.
        auto matching = [&](const QString& name) {
            const QImage candidate = QImage(":/DpWindow/resources/" + name + ".png").convertToFormat(QImage::Format_ARGB32);
            int best = 0;
            // Candidate row y is compared with shown row y + dy, so a negative dy places the image
            // up to 10 pixels above the switch's top edge, cropped there, as a centred 50-pixel
            // indicator in a shorter switch would be; dx shifts it up to 4 pixels right.
            for (int dy = -10; dy <= 0; ++dy) {
                for (int dx = 0; dx <= 4; ++dx) {
                    int same = 0;
                    // Colours compared as plain pixel values (alpha aside): 36 candidates of 3000
                    // pixels each, fast enough under the sanitizers too.
                    for (int y = 0; y < 50; ++y) {
                        // Rows that fall outside the grab are skipped rather than counted.
                        if (y + dy < 0 || y + dy >= shown.height()) continue;
                        const QRgb* row = reinterpret_cast<const QRgb*>(candidate.constScanLine(y));
                        const QRgb* seen = reinterpret_cast<const QRgb*>(shown.constScanLine(y + dy));
                        for (int x = 0; x < 60 && x + dx < shown.width(); ++x) {
                            // Only opaque candidate pixels count, and the mask keeps red, green
                            // and blue, so the grab's alpha plays no part.
                            if (qAlpha(row[x]) == 255 && (seen[x + dx] & 0xFFFFFF) == (row[x] & 0xFFFFFF)) ++same;
                        }
                    }
                    // Keeps the best offset's count, so a slightly misplaced indicator still
                    // scores in full.
                    best = std::max(best, same);
                }
            }
            return best;
        };
        const QStringList all{"uncheckednormal", "uncheckedhover", "uncheckedpress", "checkednormal", "checkedhover", "checkedpress"};
        QString bestName;
        int bestScore = -1;
        for (const QString& name : all) {
            const int score = matching(name);
            // The strict comparison keeps the first of equal scores, in the order of all.
            if (score > bestScore) {
                bestScore = score;
                bestName = name;
            }
        }
        // The best match must be the image this row names.
        QCOMPARE(bestName, image);
        // More than 500 matching pixels rules out a winner that matched mostly by chance.
        QVERIFY(bestScore > 500);
    }
};

// QTEST_MAIN creates the QApplication the widgets need and runs the private slots in declaration
// order, with init and cleanup around each.
QTEST_MAIN(WindowFormTest)
#include "window_form_test.moc"
