// The demo game: a window that shows the game has started and with which arguments. The launcher
// starts it from the game data folder when the player presses Play and shows itself again once
// this window is closed.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QStringList>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    std::printf("==============================================\n"
                "  ZANDOR: Chronicles of the Ember Crown\n"
                "  the game has started (arguments: %s)\n"
                "==============================================\n",
        qPrintable(args.join(QLatin1Char(' '))));
    std::fflush(stdout);

    QLabel window;
    window.setWindowTitle(QStringLiteral("Zandor"));
    window.setAlignment(Qt::AlignCenter);
    window.setMinimumSize(640, 360);
    window.setStyleSheet(QStringLiteral(
        "QLabel { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #0a0a1e, stop:0.7 #5a1c1e,"
        " stop:1 #140a0c); color: #f6e3b4; font-family: 'DejaVu Serif'; }"));
    window.setText(
        QStringLiteral("<p style='font-size:44px; font-weight:bold; color:#f0c060'>ZANDOR</p>"
                       "<p style='font-size:16px'>The game has started.</p>"
                       "<p style='font-size:13px'>Arguments: %1<br>Working folder: %2</p>"
                       "<p style='font-size:13px'>Close this window to return to the launcher.</p>")
            .arg(args.join(QLatin1Char(' ')).toHtmlEscaped(), QDir::currentPath().toHtmlEscaped()));
    window.show();
    return app.exec();
}
