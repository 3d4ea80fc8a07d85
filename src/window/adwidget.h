#pragma once

#include <QImage>
#include <QList>
#include <QStringList>
#include <QWidget>

// The announcement panel behind the launcher window's controls: one advertisement image at a
// time, changed every 5 seconds, with the skin's frame drawn over it. Shows the embedded logo
// until advertisements are set.
class AdWidget : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AdWidget)

public:
    explicit AdWidget(QWidget *parent = nullptr);
    ~AdWidget() override;

    // The overlay image, a file in the game_config folder; a file that fails to load leaves no frame.
    void setFrameImage(const QString &name);
    // Adds the images (files in the game_config folder) to the rotation and shows the next one at once.
    void setAdvertisment(const QStringList &names);
    // Where the advertisement's top-left corner lies in the panel; takes effect at the next paint.
    void setAdvertismentPosition(int x, int y);

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QImage currentImage;
    QImage frameImage;
    QList<QImage> images; // a failed load keeps its turn as an empty image
    int currentIndex = 0; // the image the next rotation step shows
    int adX = 0;
    int adY = 0;
};
