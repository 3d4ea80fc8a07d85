// The launcher's own start-up, run with the hands of a player: every message box is closed with
// its default answer as soon as it appears (under the offscreen platform nobody else could) and
// reported on standard output as "BOX title|text|icon|buttons", and every window shown as
// "SHOWN class".
//
//   launcherdriver                  as main does: the window, until the line "quit" arrives on
//                                   standard input (the close button is pressed then), then
//                                   "EXIT code"; the update check's outcome as
//                                   "UPDATE success true|false" or "UPDATE error"
//   launcherdriver --trust FILE     the same, with the certificate authority in FILE trusted for
//                                   HTTPS besides the system's, from the end of the start-up
//                                   sequence on
//   launcherdriver --start-up-only  the embedded pictures from the first line of main, then the
//                                   start-up sequence alone, then what it left behind
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QSocketNotifier>
#include <QSslConfiguration>

#include "boxwatcher.h"
#include "mainwindow.h"
#include "openfiles.h"
#include "paths.h"
#include "startup.h"
#include "updateserver.h"

namespace {
void report(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

QString iconName(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Critical:
        return QStringLiteral("critical");
    case QMessageBox::Warning:
        return QStringLiteral("warning");
    case QMessageBox::Information:
        return QStringLiteral("information");
    case QMessageBox::Question:
        return QStringLiteral("question");
    case QMessageBox::NoIcon:
        break;
    }
    return QStringLiteral("none");
}

void reportBox(const BoxWatcher::Box &box)
{
    report(QStringLiteral("BOX %1|%2|%3|%4")
               .arg(box.title, QString(box.text).replace(QLatin1Char('\n'), QLatin1String("\\n")),
                   iconName(box.icon))
               .arg(box.buttons));
}

class ShownWindows : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->isWindow())
            report(QStringLiteral("SHOWN %1").arg(QString::fromLatin1(watched->metaObject()->className())));
        return false;
    }
};

void reportImages()
{
    for (const char *name : { "attention", "close", "play", "settings", "zandor" }) {
        const QImage image(QStringLiteral(":/images/%1.png").arg(QLatin1String(name)));
        report(
            QStringLiteral("image %1 %2x%3").arg(QLatin1String(name)).arg(image.width()).arg(image.height()));
    }
}

// Added to the default configuration that every request starts from, so the launcher's own code
// stays as it is. (Qt's TLS back-end reads no certificate file or folder named in the
// environment.)
void trustAuthority(const QString &file)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!configuration.addCaCertificates(file))
        report(QStringLiteral("TRUST failed %1").arg(file));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void reportStartUp()
{
    report(QStringLiteral("libraryPaths %1").arg(QCoreApplication::libraryPaths().join(QLatin1Char(';'))));
    report(QStringLiteral("openFiles %1").arg(OpenFiles::maximum()));
    report(QStringLiteral("applicationName %1").arg(QCoreApplication::applicationName()));
    report(QStringLiteral("configFilePath %1").arg(configFilePath(QString())));
    report(QStringLiteral("torrentFilePath %1").arg(torrentFilePath()));
    report(QStringLiteral("defaultGameDataPath %1").arg(defaultGameDataPath()));
    report(QStringLiteral("settingsFile %1").arg(QSettings().fileName()));
}
} // namespace

int main(int argc, char **argv)
{
    const bool startUpOnly = argc > 1 && std::strcmp(argv[1], "--start-up-only") == 0;
    // The embedded pictures resolve before anything else runs.
    if (startUpOnly)
        reportImages();

    QApplication app(argc, argv);
    ShownWindows shown;
    app.installEventFilter(&shown);
    BoxWatcher boxes(reportBox);

    if (startUpOnly) {
        initPlatform();
        reportStartUp();
        return 0;
    }

    initPlatform();
    if (argc > 2 && std::strcmp(argv[1], "--trust") == 0)
        trustAuthority(QFile::decodeName(argv[2]));
    MainWindow w(&app, nullptr);
    // Connected before the event loop runs the check.
    if (auto *updateServer = w.findChild<UpdateServer *>()) {
        QObject::connect(updateServer, &UpdateServer::success, &app, [](bool updated) {
            report(QStringLiteral("UPDATE success %1").arg(updated ? "true" : "false"));
        });
        QObject::connect(
            updateServer, &UpdateServer::error, &app, [] { report(QStringLiteral("UPDATE error")); });
    }
    w.show();

    auto *closeButton = w.findChild<QAbstractButton *>(QStringLiteral("closeButton"));
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input, closeButton] {
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0 || QByteArray(buffer, int(n)).contains("quit")) {
            input.setEnabled(false);
            closeButton->click();
        }
    });
    int r = app.exec();
    report(QStringLiteral("EXIT %1").arg(r));
    return r;
}
