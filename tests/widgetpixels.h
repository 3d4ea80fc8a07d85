#pragma once

#include <QEvent>
#include <QImage>
#include <QWidget>

// Helpers for tests that check what a widget paints, pixel by pixel.
namespace WidgetPixels {

inline QImage solid(int w, int h, const QColor &color)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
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
