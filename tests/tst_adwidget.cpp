#include <QtTest>

#include <QAbstractEventDispatcher>
#include <QPainter>
#include <QTemporaryDir>

#include "adwidget.h"
#include "paths.h"
#include "widgetpixels.h"

// The announcement panel on its pixels: the logo until advertisements come, the rotation (show,
// then advance) with a failed image keeping its turn, the frame over the advertisement, and
// repaints that happen at once.
class tst_AdWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void logoUntilAdvertisements();
    void rotationWithFailingImage();
    void frameOverAdvertisement();
    void laterListAppends();
    void imagesAtOwnSize();
    void rotationTimerRuns();
    void rotationTimerIsFiveSeconds();
    void repaintsAtOnce();

private:
    QTemporaryDir m_config;
};

namespace {
using namespace WidgetPixels;

const QColor kA(255, 0, 0);
const QColor kC(0, 0, 255);
const QColor kD(255, 255, 0);
const QColor kFrame(0, 160, 0);
const QColor kNone(Qt::transparent);
const QColor kA2(255, 160, 0);
const QColor kFrame2(160, 0, 160);

// One rotation step, as the widget's timer would deliver it: every timer event counts.
void tick(QWidget *w)
{
    QTimerEvent event(0);
    QCoreApplication::sendEvent(w, &event);
}

} // namespace

void tst_AdWidget::initTestCase()
{
    QVERIFY(m_config.isValid());
    Paths::configFolder() = m_config.path() + QLatin1Char('/');
    QVERIFY(solid(40, 40, kA).save(m_config.filePath("a.png")));
    QFile broken(m_config.filePath("b.png"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not an image at all");
    broken.close();
    // Named with a suffix that lies about the format: the contents decide.
    QVERIFY(solid(40, 40, kC).save(m_config.filePath("c.jpg"), "PNG"));
    QVERIFY(solid(40, 40, kD).save(m_config.filePath("d.png")));
    QImage frame = solid(100, 100, Qt::transparent);
    QPainter(&frame).fillRect(QRect(20, 20, 10, 10), kFrame);
    QDir(m_config.path()).mkdir(QStringLiteral("skin"));
    QVERIFY(frame.save(m_config.filePath("skin/frame.png")));
    // Two-colour pictures, so that a stretched one moves its colour border.
    QVERIFY(twoColours(60, 30, 20, kA, kA2).save(m_config.filePath("narrow.png")));
    QVERIFY(twoColours(160, 120, 70, kA, kA2).save(m_config.filePath("wide.png")));
    QVERIFY(twoColours(50, 10, 25, kFrame, kFrame2).save(m_config.filePath("frame2.png")));
}

void tst_AdWidget::logoUntilAdvertisements()
{
    QWidget parent;
    AdWidget panel(&parent);
    panel.resize(100, 100);
    const QImage logo = QImage(QStringLiteral(":/images/zandor.png")).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(logo.size(), QSize(350, 350));
    QCOMPARE(grabbed(&panel), logo.copy(0, 0, 100, 100));

    // Ticks change nothing; an empty list neither.
    tick(&panel);
    QTest::ignoreMessage(QtDebugMsg, "AdWidget::setAdvertisment ()");
    panel.setAdvertisment({});
    tick(&panel);
    QCOMPARE(grabbed(&panel), logo.copy(0, 0, 100, 100));

    // The position moves the logo too.
    panel.setAdvertismentPosition(5, 7);
    const QImage moved = grabbed(&panel);
    QCOMPARE(moved.pixelColor(5, 7), logo.pixelColor(0, 0));
    QCOMPARE(moved.pixelColor(60, 50), logo.pixelColor(55, 43));
    QCOMPARE(moved.pixelColor(2, 2), kNone);
}

// A, B (fails to load), C: A at once, then B's turn shows only the frame, then C, then A again.
void tst_AdWidget::rotationWithFailingImage()
{
    QWidget parent;
    AdWidget panel(&parent);
    panel.resize(100, 100);
    panel.setFrameImage(QStringLiteral("skin/frame.png"));
    QTest::ignoreMessage(QtDebugMsg, R"(AdWidget::setAdvertisment ("a.png", "b.png", "c.jpg"))");
    QTest::ignoreMessage(QtCriticalMsg, "AdWidget::setAdvertisment error loading image 1");
    panel.setAdvertisment({ QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("c.jpg") });
    panel.setAdvertismentPosition(10, 10);

    const QList<QColor> expected { kA, kNone, kC, kA, kNone, kC, kA };
    for (int step = 0; step < expected.size(); ++step) {
        if (step > 0)
            tick(&panel);
        const QImage image = grabbed(&panel);
        QVERIFY2(image.pixelColor(12, 12) == expected.at(step), qPrintable(QString::number(step)));
        QVERIFY2(image.pixelColor(45, 45) == expected.at(step), qPrintable(QString::number(step)));
        QCOMPARE(image.pixelColor(25, 25), kFrame);
        QCOMPARE(image.pixelColor(55, 55), kNone);
        QCOMPARE(image.pixelColor(5, 5), kNone);
    }
}

void tst_AdWidget::frameOverAdvertisement()
{
    QWidget parent;
    AdWidget panel(&parent);
    panel.resize(100, 100);
    panel.setFrameImage(QStringLiteral("skin/frame.png"));
    QTest::ignoreMessage(QtDebugMsg, R"(AdWidget::setAdvertisment ("a.png"))");
    panel.setAdvertisment({ QStringLiteral("a.png") });
    // The advertisement lies under the frame's square wherever it is placed.
    const QList<QList<QPoint>> places {
        // position, a point of the advertisement, a point beside it
        { QPoint(0, 0), QPoint(5, 5), QPoint(45, 45) },
        { QPoint(15, 15), QPoint(50, 50), QPoint(60, 60) },
        { QPoint(-15, -15), QPoint(5, 5), QPoint(30, 30) },
    };
    for (const QList<QPoint> &place : places) {
        panel.setAdvertismentPosition(place.at(0).x(), place.at(0).y());
        const QImage image = grabbed(&panel);
        QCOMPARE(image.pixelColor(22, 22), kFrame);
        QCOMPARE(image.pixelColor(place.at(1)), kA);
        QCOMPARE(image.pixelColor(place.at(2)), kNone);
    }
    // A frame that fails to load leaves the advertisement bare.
    panel.setFrameImage(QStringLiteral("missing.png"));
    QCOMPARE(grabbed(&panel).pixelColor(22, 22), kA);
}

// A second list joins the rotation after the first and the index goes on from where it was.
void tst_AdWidget::laterListAppends()
{
    QWidget parent;
    AdWidget panel(&parent);
    panel.resize(100, 100);
    QTest::ignoreMessage(QtDebugMsg, R"(AdWidget::setAdvertisment ("a.png", "c.jpg"))");
    panel.setAdvertisment({ QStringLiteral("a.png"), QStringLiteral("c.jpg") });
    QCOMPARE(grabbed(&panel).pixelColor(1, 1), kA);
    QTest::ignoreMessage(QtDebugMsg, R"(AdWidget::setAdvertisment ("d.png", "missing.png"))");
    QTest::ignoreMessage(QtCriticalMsg, "AdWidget::setAdvertisment error loading image 1");
    panel.setAdvertisment({ QStringLiteral("d.png"), QStringLiteral("missing.png") });
    const QList<QColor> expected { kC, kD, kNone, kA, kC };
    for (int step = 0; step < expected.size(); ++step) {
        if (step > 0)
            tick(&panel);
        QVERIFY2(grabbed(&panel).pixelColor(1, 1) == expected.at(step), qPrintable(QString::number(step)));
    }
}

// The advertisements and the frame are drawn at their own size at their place, never stretched
// to the panel nor cut to a size of their own: a picture smaller than the panel leaves the rest
// bare, a larger one is clipped only by the panel's edge.
void tst_AdWidget::imagesAtOwnSize()
{
    QWidget parent;
    AdWidget panel(&parent);
    panel.resize(100, 100);
    panel.setFrameImage(QStringLiteral("frame2.png"));
    QTest::ignoreMessage(QtDebugMsg, R"(AdWidget::setAdvertisment ("narrow.png", "wide.png"))");
    panel.setAdvertisment({ QStringLiteral("narrow.png"), QStringLiteral("wide.png") });
    panel.setAdvertismentPosition(5, 15);

    // Each picture as areas of the panel in their colours, painted in order over nothing.
    const auto picture = [](const QList<QPair<QRect, QColor>> &areas) {
        QImage image = solid(100, 100, Qt::transparent);
        QPainter painter(&image);
        for (const auto &[area, colour] : areas)
            painter.fillRect(area, colour);
        return image;
    };
    const QList<QPair<QRect, QColor>> frame { { QRect(0, 0, 25, 10), kFrame },
        { QRect(25, 0, 25, 10), kFrame2 } };
    // 60 by 30 with its border at 20; then 160 by 120 with its border at 70.
    QCOMPARE(grabbed(&panel),
        picture(QList<QPair<QRect, QColor>> { { QRect(5, 15, 20, 30), kA }, { QRect(25, 15, 40, 30), kA2 } }
            + frame));
    tick(&panel);
    QCOMPARE(grabbed(&panel),
        picture(QList<QPair<QRect, QColor>> { { QRect(5, 15, 70, 85), kA }, { QRect(75, 15, 25, 85), kA2 } }
            + frame));
}

// The widget's own timer turns the rotation within its 5 second interval.
void tst_AdWidget::rotationTimerRuns()
{
    QWidget parent;
    AdWidget panel(&parent);
    panel.resize(100, 100);
    QTest::ignoreMessage(QtDebugMsg, R"(AdWidget::setAdvertisment ("a.png", "c.jpg"))");
    panel.setAdvertisment({ QStringLiteral("a.png"), QStringLiteral("c.jpg") });
    QCOMPARE(grabbed(&panel).pixelColor(1, 1), kA);
    QTRY_COMPARE_WITH_TIMEOUT(grabbed(&panel).pixelColor(1, 1), kC, 7000);
}

// The rotation runs on one timer of the panel's own, every 5000 ms from its construction on.
void tst_AdWidget::rotationTimerIsFiveSeconds()
{
    QWidget parent;
    AdWidget panel(&parent);
    const QList<QAbstractEventDispatcher::TimerInfo> timers
        = QAbstractEventDispatcher::instance()->registeredTimers(&panel);
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers.first().interval, 5000);
}

void tst_AdWidget::repaintsAtOnce()
{
    QWidget window;
    window.resize(100, 100);
    auto *panel = new AdWidget(&window);
    panel->resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    PaintCounter counter;
    panel->installEventFilter(&counter);

    // Without advertisements a tick paints nothing.
    tick(panel);
    QCOMPARE(counter.paints, 0);

    panel->setFrameImage(QStringLiteral("skin/frame.png"));
    QCOMPARE(counter.paints, 1);
    QTest::ignoreMessage(QtDebugMsg, R"(AdWidget::setAdvertisment ("a.png"))");
    panel->setAdvertisment({ QStringLiteral("a.png") });
    QVERIFY(counter.paints > 1);
    const int before = counter.paints;
    tick(panel); // one image: every tick repaints it
    QCOMPARE(counter.paints, before + 1);
    panel->setAdvertismentPosition(3, 3); // no repaint of its own
    QCOMPARE(counter.paints, before + 1);
}

QTEST_MAIN(tst_AdWidget)
#include "tst_adwidget.moc"
