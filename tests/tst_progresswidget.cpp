#include <QtTest>

#include <QLocale>
#include <QPainter>
#include <QTemporaryDir>

#include "paths.h"
#include "progresswidget.h"
#include "widgetpixels.h"

// The skinned progress bar, checked on its pixels: the three layers in their order, the fill
// width in integer arithmetic, the centred percentage text, and repaints that happen at once.
class tst_ProgressWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fillWidth_data();
    void fillWidth();
    void text_data();
    void text();
    void layersInOrder();
    void imagesAtOwnSize_data();
    void imagesAtOwnSize();
    void missingImageLeavesLayerEmpty();
    void repaintsAtOnce();

private:
    QTemporaryDir m_config;
};

namespace {
using namespace WidgetPixels;

const QColor kBack(0, 0, 255);
const QColor kFront(255, 0, 0);
const QColor kFrame(0, 160, 0);
const QColor kText(220, 220, 220);
const QColor kBack2(0, 200, 255);
const QColor kFront2(255, 200, 0);
const QColor kFrame2(160, 0, 160);

using Areas = QList<QPair<QRect, QColor>>;

// The bar most cases draw: 420 by 80, a 311 by 60 bar at 10,10, the back and the fill image.
void setUpBar(ProgressWidget &bar)
{
    bar.setGeometry(0, 0, 420, 80);
    bar.setBarGeometry(10, 10, 311, 60);
    bar.setBackImage(QStringLiteral("back.jpg"));
    bar.setFrontImage(QStringLiteral("front.dat"));
}
} // namespace

void tst_ProgressWidget::initTestCase()
{
    QVERIFY(m_config.isValid());
    Paths::configFolder() = m_config.path() + QLatin1Char('/');
    // The images are named with suffixes that lie about their format: the contents decide.
    QVERIFY(solid(311, 60, kBack).save(m_config.filePath("back.jpg"), "PNG"));
    QVERIFY(solid(400, 60, kFront).save(m_config.filePath("front.dat"), "PNG"));
    // Two-colour images without alpha, so that a stretched image moves the colour border, and
    // anything copied from outside an image shows black.
    QVERIFY(twoColours(250, 50, 125, kBack, kBack2).save(m_config.filePath("back2.png")));
    QVERIFY(twoColours(200, 40, 120, kFront, kFront2).save(m_config.filePath("narrow.png")));
    QVERIFY(twoColours(400, 80, 150, kFront, kFront2).save(m_config.filePath("wide.png")));
    QVERIFY(twoColours(40, 20, 20, kFrame, kFrame2).save(m_config.filePath("frame2.png")));
    QVERIFY(!QImage(m_config.filePath("narrow.png")).hasAlphaChannel());
    QDir(m_config.path()).mkdir(QStringLiteral("skin"));
    QImage frame = solid(420, 80, Qt::transparent);
    QPainter(&frame).fillRect(QRect(20, 10, 10, 60), kFrame);
    QVERIFY(frame.save(m_config.filePath("skin/frame.png")));
    // Neither the player's locale nor the application font may change the text.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Serif"), 7));
}

void tst_ProgressWidget::fillWidth_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("width");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1: less than a pixel") << 1 << 0;
    QTest::newRow("5000 truncates") << 5000 << 155;
    QTest::newRow("9990") << 9990 << 310;
    QTest::newRow("10000: the whole bar") << 10000 << 311;
    QTest::newRow("12000: not clamped") << 12000 << 373;
}

void tst_ProgressWidget::fillWidth()
{
    QFETCH(int, value);
    QFETCH(int, width);
    QWidget parent;
    ProgressWidget bar(&parent);
    setUpBar(bar);
    bar.setValue(value);

    const QImage image = grabbed(&bar);
    // The top and bottom rows of the bar, clear of the centred text.
    for (int y : { 10, 11, 68, 69 }) {
        for (int x = 0; x < 420; ++x) {
            QColor expected(Qt::transparent);
            if (x >= 10 && x < 10 + width)
                expected = kFront;
            else if (x >= 10 && x < 10 + 311)
                expected = kBack;
            QVERIFY2(
                image.pixelColor(x, y) == expected, qPrintable(QStringLiteral("x %1 y %2").arg(x).arg(y)));
        }
    }
    // Outside the bar's rows nothing is drawn.
    QCOMPARE(image.pixelColor(100, 9), QColor(Qt::transparent));
    QCOMPARE(image.pixelColor(100, 70), QColor(Qt::transparent));
}

void tst_ProgressWidget::text_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "0 %";
    QTest::newRow("1") << 1 << "0.01 %";
    QTest::newRow("3333") << 3333 << "33.33 %";
    QTest::newRow("4567") << 4567 << "45.67 %";
    QTest::newRow("9990") << 9990 << "99.9 %";
    QTest::newRow("10000") << 10000 << "100 %";
    QTest::newRow("12345: above 100") << 12345 << "123.45 %";
}

// The text is compared with a reference drawn in the bar's fixed font and colour.
void tst_ProgressWidget::text()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QWidget parent;
    ProgressWidget bar(&parent);
    bar.setGeometry(0, 0, 240, 50);
    bar.setBarGeometry(20, 10, 200, 30);
    bar.setValue(value);

    QPixmap reference(240, 50);
    reference.fill(Qt::transparent);
    {
        QPainter painter(&reference);
        painter.setPen(kText);
        painter.setFont(QFont(QStringLiteral("sans serif"), 14, QFont::Bold));
        painter.drawText(QRect(20, 10, 200, 30), Qt::AlignCenter, text);
    }
    const QImage expected = reference.toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage image = grabbed(&bar);
    QCOMPARE(image, expected);
    // Some pixels are in the text colour, and none outside the bar.
    bool textColour = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            textColour = textColour || c == kText;
            if (!QRect(20, 10, 200, 30).contains(x, y))
                QCOMPARE(c.alpha(), 0);
        }
    }
    QVERIFY(textColour);
}

// Back, fill, frame, text: each drawn over the one before.
void tst_ProgressWidget::layersInOrder()
{
    QWidget parent;
    ProgressWidget bar(&parent);
    setUpBar(bar);
    bar.setFrameImage(QStringLiteral("skin/frame.png"));
    bar.setValue(5000);

    QImage image = grabbed(&bar);
    QCOMPARE(image.pixelColor(25, 11), kFrame); // frame over the fill
    QCOMPARE(image.pixelColor(35, 11), kFront); // fill over the back
    QCOMPARE(image.pixelColor(300, 11), kBack);
    QCOMPARE(image.pixelColor(25, 5), QColor(Qt::transparent));

    // A frame that covers the whole bar still shows the text over it.
    QImage cover = solid(420, 80, kFrame);
    QVERIFY(cover.save(m_config.filePath("cover.png")));
    bar.setFrameImage(QStringLiteral("cover.png"));
    image = grabbed(&bar);
    int textPixels = 0;
    for (int y = 10; y < 70; ++y) {
        for (int x = 10; x < 321; ++x)
            textPixels += image.pixelColor(x, y) == kText;
    }
    QVERIFY(textPixels > 0);
    QCOMPARE(image.pixelColor(12, 11), kFrame);
}

// Every image is drawn at its own size, never stretched to the bar: a back image smaller than the
// bar leaves the rest of it bare, and the fill shows no more of its image than the image holds,
// however wide the fill has grown. Under a 311 by 60 bar at 10,10: a 250 by 50 back image with its
// colour border at 125, and a 40 by 20 frame with its border at 20.
void tst_ProgressWidget::imagesAtOwnSize_data()
{
    QTest::addColumn<QString>("front");
    QTest::addColumn<int>("value");
    QTest::addColumn<Areas>("fill"); // where the fill shows, in the widget

    // 200 by 40, border at 120.
    const Areas narrowWhole { { QRect(10, 10, 120, 40), kFront }, { QRect(130, 10, 80, 40), kFront2 } };
    QTest::newRow("narrower and shorter than the bar, full") << "narrow.png" << 10000 << narrowWhole;
    QTest::newRow("narrower, above 100") << "narrow.png" << 12000 << narrowWhole;
    QTest::newRow("narrower, half") << "narrow.png" << 5000
                                    << Areas { { QRect(10, 10, 120, 40), kFront },
                                           { QRect(130, 10, 35, 40), kFront2 } };
    // 400 by 80, border at 150: the fill is cut to the bar's height.
    QTest::newRow("wider and taller than the bar, full")
        << "wide.png" << 10000
        << Areas { { QRect(10, 10, 150, 60), kFront }, { QRect(160, 10, 161, 60), kFront2 } };
    QTest::newRow("wider, above 100")
        << "wide.png" << 12000
        << Areas { { QRect(10, 10, 150, 60), kFront }, { QRect(160, 10, 223, 60), kFront2 } };
    QTest::newRow("wider, half") << "wide.png" << 5000
                                 << Areas { { QRect(10, 10, 150, 60), kFront },
                                        { QRect(160, 10, 5, 60), kFront2 } };
}

void tst_ProgressWidget::imagesAtOwnSize()
{
    QFETCH(QString, front);
    QFETCH(int, value);
    QFETCH(Areas, fill);
    QWidget parent;
    ProgressWidget bar(&parent);
    bar.setGeometry(0, 0, 420, 80);
    bar.setBarGeometry(10, 10, 311, 60);
    bar.setBackImage(QStringLiteral("back2.png"));
    bar.setFrontImage(front);
    bar.setFrameImage(QStringLiteral("frame2.png"));
    bar.setValue(value);

    // The same picture made by hand: back, fill, frame, then the text in the bar's font.
    QPixmap reference(420, 80);
    reference.fill(Qt::transparent);
    {
        QPainter painter(&reference);
        const Areas layers = Areas { { QRect(10, 10, 125, 50), kBack }, { QRect(135, 10, 125, 50), kBack2 } }
            + fill + Areas { { QRect(0, 0, 20, 20), kFrame }, { QRect(20, 0, 20, 20), kFrame2 } };
        for (const auto &[area, colour] : layers)
            painter.fillRect(area, colour);
        painter.setPen(kText);
        painter.setFont(QFont(QStringLiteral("sans serif"), 14, QFont::Bold));
        painter.drawText(QRect(10, 10, 311, 60), Qt::AlignCenter, QStringLiteral("%1 %").arg(value / 100));
    }
    const QImage image = grabbed(&bar);
    // Black never shows: none of the images has any.
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 420; ++x)
            QVERIFY2(image.pixelColor(x, y) != QColor(Qt::black),
                qPrintable(QStringLiteral("x %1 y %2").arg(x).arg(y)));
    }
    QCOMPARE(image, reference.toImage().convertToFormat(QImage::Format_ARGB32));
}

void tst_ProgressWidget::missingImageLeavesLayerEmpty()
{
    QWidget parent;
    ProgressWidget bar(&parent);
    setUpBar(bar);
    bar.setValue(5000);
    QCOMPARE(grabbed(&bar).pixelColor(300, 11), kBack);

    // A file that fails to load replaces the held image all the same.
    bar.setBackImage(QStringLiteral("missing.png"));
    QImage image = grabbed(&bar);
    QCOMPARE(image.pixelColor(300, 11), QColor(Qt::transparent));
    QCOMPARE(image.pixelColor(20, 11), kFront);

    bar.setFrontImage(QString()); // the config folder itself: no image
    image = grabbed(&bar);
    QCOMPARE(image.pixelColor(20, 11), QColor(Qt::transparent));
}

// Every setter paints before it returns, without waiting for the event loop.
void tst_ProgressWidget::repaintsAtOnce()
{
    QWidget window;
    window.resize(420, 80);
    auto *bar = new ProgressWidget(&window);
    bar->setGeometry(0, 0, 420, 80);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();

    PaintCounter counter;
    bar->installEventFilter(&counter);
    const QList<std::function<void()>> setters {
        [bar] { bar->setValue(100); },
        [bar] { bar->setValue(200); },
        [bar] { bar->setBarGeometry(10, 10, 311, 60); },
        [bar] { bar->setBackImage(QStringLiteral("back.jpg")); },
        [bar] { bar->setFrontImage(QStringLiteral("front.dat")); },
        [bar] { bar->setFrameImage(QStringLiteral("skin/frame.png")); },
    };
    for (int i = 0; i < setters.size(); ++i) {
        const int before = counter.paints;
        setters.at(i)();
        QVERIFY2(counter.paints > before, qPrintable(QString::number(i)));
    }
}

QTEST_MAIN(tst_ProgressWidget)
#include "tst_progresswidget.moc"
