/*
 * Creates the Qt application, runs initPlatform before the main window exists, then enters the
 * event loop.
 */
#include <QApplication>

#include "mainwindow.h"
#include "startup.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    initPlatform();
    MainWindow w(&app, nullptr);
    w.show();
    int r = app.exec();
    return r;
}
