// The launcher's own start-up, run with the hands of a player: every message box is reported
// on standard output and closed with its default answer as soon as it appears (under the
// offscreen platform nobody else could close it), every window shown is reported, and the line
// "quit" on standard input quits the application as the close button does.
#include <cstdio>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include "mainwindow.h"
#include "startup.h"

namespace {
void report(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

class Hands : public QObject
{
public:
    Hands()
    {
        connect(&m_poll, &QTimer::timeout, this, &Hands::closeBoxes);
        m_poll.start(20);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->isWindow())
                report(
                    QStringLiteral("SHOWN %1").arg(QString::fromLatin1(widget->metaObject()->className())));
        }
        return false;
    }

private:
    void closeBoxes()
    {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box || !box->isVisible())
                continue;
            report(QStringLiteral("BOX %1|%2").arg(box->windowTitle(), box->text().replace('\n', "\\n")));
            box->done(QMessageBox::Ok);
        }
    }

    QTimer m_poll;
};
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Hands hands;
    app.installEventFilter(&hands);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0 || QByteArray(buffer, int(n)).contains("quit")) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });

    initPlatform();
    MainWindow w(&app, nullptr);
    w.show();
    int r = app.exec();
    report(QStringLiteral("EXIT %1").arg(r));
    return r;
}
