#pragma once

#include <QImage>
#include <QWidget>

// The skinned progress bar: background, fill and frame images with the percentage on top.
// The value is in hundredths of a percent (0 to 10000) and is not clamped.
class ProgressWidget : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProgressWidget)

public:
    explicit ProgressWidget(QWidget *parent = nullptr);
    ~ProgressWidget() override;

    // The bar rectangle in the widget's coordinates.
    void setBarGeometry(int dx, int dy, int dw, int dh);
    // The three layers, files in the game_config folder; a file that fails to load leaves its layer empty.
    void setBackImage(const QString &name);
    void setFrontImage(const QString &name);
    void setFrameImage(const QString &name);

public slots:
    void setValue(int);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int value = 0;
    int barX = 0;
    int barY = 0;
    int barW = 0;
    int barH = 0;
    QImage backImage;
    QImage frontImage;
    QImage frameImage;
};
