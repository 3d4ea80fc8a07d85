#pragma once

#include <functional>

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

// Closes every message box as soon as it shows, with its default answer (OK), and remembers it:
// under the offscreen platform nobody else would, and the launcher would wait forever.
class BoxWatcher : public QObject
{
public:
    struct Box
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        int buttons;
        bool parentVisible; // whether the window behind it was on screen
    };

    // onClosed, when given, hears of each box right after it was closed.
    explicit BoxWatcher(std::function<void(const Box &)> onClosed = {});

    QList<Box> boxes;

private:
    void closeBoxes();

    std::function<void(const Box &)> m_onClosed;
    QTimer m_poll;
};
