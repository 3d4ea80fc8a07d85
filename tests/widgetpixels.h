#pragma once

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QWidget>

// Helpers for tests that check what a widget paints, pixel by pixel.
namespace WidgetPixels {

inline QImage solid(int w, int h, const QColor &color)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// An image without alpha, its columns before split in one colour and the rest in another.
inline QImage twoColours(int w, int h, int split, const QColor &left, const QColor &right)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(right);
    QPainter(&image).fillRect(0, 0, split, h, left);
    return image;
}

// What the widget paints, on a transparent ground: grab() fills the widget's own background with
// the palette's window colour first, so that colour is made transparent.
inline QImage grabbed(QWidget *w)
{
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, Qt::transparent);
    w->setPalette(palette);
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Counts the paint events of the widgets it is installed on.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace WidgetPixels
