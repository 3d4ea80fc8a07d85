#include "progresswidget.h"

#include <QColor>
#include <QFont>
#include <QPainter>

#include "paths.h"

ProgressWidget::ProgressWidget(QWidget *parent) : QWidget(parent) { }

ProgressWidget::~ProgressWidget() = default;

void ProgressWidget::setBarGeometry(int dx, int dy, int dw, int dh)
{
    barX = dx;
    barY = dy;
    barW = dw;
    barH = dh;
    repaint();
}

// No format named: the file's contents decide it.
void ProgressWidget::setBackImage(const QString &name)
{
    backImage = QImage(configFilePath(name));
    repaint();
}

void ProgressWidget::setFrontImage(const QString &name)
{
    frontImage = QImage(configFilePath(name));
    repaint();
}

void ProgressWidget::setFrameImage(const QString &name)
{
    frameImage = QImage(configFilePath(name));
    repaint();
}

void ProgressWidget::setValue(int v)
{
    value = v;
    // At once: the synchronisation may keep the event loop busy between its reports.
    repaint();
}

void ProgressWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(QPoint(barX, barY), backImage);

    // Integer arithmetic, truncated: 311 pixels at 5000 fill 155. The product is taken in 64 bits
    // only so that an absurd width or value cannot overflow; the result is the same.
    const int fillWidth = static_cast<int>(qint64(barW) * value / 10000);
    // Only what lies inside the fill image, at its own size: copied past its edges, an image
    // without alpha would come out black there.
    const QRect fill = QRect(0, 0, fillWidth, barH).intersected(frontImage.rect());
    if (!fill.isEmpty())
        painter.drawImage(QPoint(barX, barY), frontImage, fill);

    painter.drawImage(QPoint(0, 0), frameImage);

    painter.setPen(QColor(220, 220, 220));
    // QFont::Bold is the weight 75 of the old 0-99 scale.
    painter.setFont(QFont(QStringLiteral("sans serif"), 14, QFont::Bold));
    // QString::arg(double) formats with the C locale: '.' whatever the player's locale, 'g' with
    // six significant digits.
    painter.drawText(
        QRect(barX, barY, barW, barH), Qt::AlignCenter, QStringLiteral("%1 %").arg(value / 100.0));
}
