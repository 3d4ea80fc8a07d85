#include "adwidget.h"

#include <QDebug>
#include <QPainter>
#include <QStringList>

#include "paths.h"

namespace {
const int kRotationIntervalMs = 5000;

// The list as the log has always shown it: ("a.png", "b.png"), each name quoted and escaped as
// the debug stream writes strings.
QString listForLog(const QStringList &names)
{
    QString text;
    QDebug stream(&text);
    stream.nospace() << '(';
    for (int i = 0; i < names.size(); ++i) {
        if (i > 0)
            stream << ", ";
        stream << names.at(i);
    }
    stream << ')';
    return text;
}
} // namespace

AdWidget::AdWidget(QWidget *parent) : QWidget(parent), currentImage(QStringLiteral(":/images/zandor.png"))
{
    startTimer(kRotationIntervalMs);
}

AdWidget::~AdWidget() = default;

void AdWidget::setFrameImage(const QString &name)
{
    // No format named: the file's contents decide it.
    frameImage = QImage(configFilePath(name));
    repaint();
}

void AdWidget::setAdvertisment(const QStringList &names)
{
    qDebug().noquote() << "AdWidget::setAdvertisment" << listForLog(names);
    for (int i = 0; i < names.size(); ++i) {
        const QImage image(configFilePath(names.at(i)));
        if (image.isNull())
            qCritical() << "AdWidget::setAdvertisment error loading image" << i;
        images.append(image);
    }
    timerEvent(nullptr);
    repaint();
}

void AdWidget::setAdvertismentPosition(int x, int y)
{
    adX = x;
    adY = y;
}

void AdWidget::timerEvent(QTimerEvent *)
{
    // The rotation step: show the image at the index, then advance it.
    if (images.isEmpty())
        return;
    currentImage = images.at(currentIndex);
    ++currentIndex;
    if (currentIndex >= images.size())
        currentIndex = 0;
    repaint();
}

void AdWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(QPointF(adX, adY), currentImage);
    painter.drawImage(QPoint(0, 0), frameImage);
}
