/*
 * Polls the top-level widgets every 20 ms and, for each visible message box found, records it,
 * answers it with OK and then passes it to the optional callback, in that order.
 */
#include "boxwatcher.h"

#include <QAbstractButton>
#include <QApplication>

BoxWatcher::BoxWatcher(std::function<void(const Box &)> onClosed) : m_onClosed(std::move(onClosed))
{
    connect(&m_poll, &QTimer::timeout, this, &BoxWatcher::closeBoxes);
    m_poll.start(20);
}

void BoxWatcher::closeBoxes()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *box = qobject_cast<QMessageBox *>(window);
        if (!box || !box->isVisible())
            continue;
        const Box seen { box->icon(), box->windowTitle(), box->text(), int(box->buttons().size()),
            box->parentWidget() && box->parentWidget()->isVisible() };
        boxes.append(seen);
        // done() hides the box and ends its exec(), so the launcher code waiting on the box
        // resumes with OK as its answer.
        box->done(QMessageBox::Ok);
        if (m_onClosed)
            m_onClosed(seen);
    }
}
