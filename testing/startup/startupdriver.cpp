// Start-up driver for the tests: the launcher's main up to the window, with every modal box
// answered by pressing its buttons and written to standard output, one line per fact.

#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include "openfiles.h"
#include "paths.h"
#include "startup.h"

namespace {
void print(const QString &line)
{
    // Flushing every line lets a reader see output even when the process hangs on a box or is
    // killed.
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void answerBoxes()
{
    // Anything other than a modal QMessageBox is left alone.
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box)
        return;
    const QList<QAbstractButton *> buttons = box->buttons();
    // Prints, for example, "box critical|Title|First line\nSecond|2", with newlines in the text
    // escaped so each box stays on one line.
    print(
        QStringLiteral("box %1|%2|%3|%4")
            .arg(box->icon() == QMessageBox::Critical ? QStringLiteral("critical") : QStringLiteral("other"),
                box->windowTitle(), box->text().replace(QLatin1Char('\n'), QLatin1String("\\n")))
            .arg(buttons.size()));
    if (!buttons.isEmpty())
        buttons.first()->click();
}
} // namespace

int main(int argc, char **argv)
{
    // The embedded pictures resolve before anything else runs.
    for (const char *name : { "attention", "close", "play", "settings", "zandor" }) {
        const QImage image(QStringLiteral(":/images/%1.png").arg(QLatin1String(name)));
        print(
            QStringLiteral("image %1 %2x%3").arg(QLatin1String(name)).arg(image.width()).arg(image.height()));
    }

    QApplication app(argc, argv);
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, &answerBoxes);
    // The timer fires inside the event loops of modal boxes too, so a box opened during
    // initPlatform() is answered within about 20 ms.
    boxes.start(20);

    initPlatform();

    print(QStringLiteral("libraryPaths %1").arg(QCoreApplication::libraryPaths().join(QLatin1Char(';'))));
    print(QStringLiteral("openFiles %1").arg(OpenFiles::maximum()));
    print(QStringLiteral("applicationName %1").arg(QCoreApplication::applicationName()));
    print(QStringLiteral("configFilePath %1").arg(configFilePath(QString())));
    print(QStringLiteral("torrentFilePath %1").arg(torrentFilePath()));
    print(QStringLiteral("defaultGameDataPath %1").arg(defaultGameDataPath()));
    // QSettings() picks its file from the application and organization names in effect after
    // initPlatform().
    print(QStringLiteral("settingsFile %1").arg(QSettings().fileName()));
    // Returns without app.exec(); only the event loops of modal boxes ever run.
    return 0;
}
