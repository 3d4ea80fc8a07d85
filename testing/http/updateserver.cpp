// A stand-in for the launcher's update server: answers every GET with one configured reply
// until it is killed. For the demo and end-to-end tests; it listens on 127.0.0.1 only.

#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include "httpserver.h"

namespace {
const char *const Description = R"(Answers every GET on 127.0.0.1 with one configured reply, until killed.
Once listening it prints its address (http://127.0.0.1:PORT/) as the first line on stdout.

Replies (at most one; --fresh is the default):
  --fresh            200 "FRESH"
  --update FILE      200 "UPDATE:" followed by the bytes of FILE, read afresh for each request
                     (500 when FILE cannot be read then)
  --launcher URL     200 "LAUNCHER:" followed by URL
  --status CODE, --body TEXT
                     any status (default 200) with any body (default empty)
Other methods than GET get 405. --header adds a header to every reply (for example a Location
with --status 302). --log appends one line per request: method, target (path with query) and
User-Agent, separated by tabs.)";

// Exit status 2 for every usage or start-up error.
void fatal(const QString &text)
{
    std::fprintf(stderr, "updateserver: %s\n", qPrintable(text));
    std::exit(2);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("updateserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(Description));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port to listen on; 0 (the default) takes a free one."), QStringLiteral("N"),
        QStringLiteral("0"));
    const QCommandLineOption freshOption(QStringLiteral("fresh"), QStringLiteral("Reply \"FRESH\"."));
    const QCommandLineOption updateOption(QStringLiteral("update"),
        QStringLiteral("Reply \"UPDATE:\" and the bytes of FILE."), QStringLiteral("FILE"));
    const QCommandLineOption launcherOption(
        QStringLiteral("launcher"), QStringLiteral("Reply \"LAUNCHER:\" and URL."), QStringLiteral("URL"));
    const QCommandLineOption statusOption(
        QStringLiteral("status"), QStringLiteral("Reply with status CODE."), QStringLiteral("CODE"));
    const QCommandLineOption bodyOption(
        QStringLiteral("body"), QStringLiteral("Reply with body TEXT."), QStringLiteral("TEXT"));
    const QCommandLineOption headerOption(QStringLiteral("header"),
        QStringLiteral("Add \"Name: value\" to every reply (repeatable)."), QStringLiteral("HEADER"));
    const QCommandLineOption logOption(QStringLiteral("log"),
        QStringLiteral("Append one line per request to FILE."), QStringLiteral("FILE"));
    parser.addOptions({ portOption, freshOption, updateOption, launcherOption, statusOption, bodyOption,
        headerOption, logOption });
    // Handles --help and unknown options itself, exiting before the checks below.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        fatal(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    bool ok = false;
    // toUInt fails on text, and "70000" parses but is rejected by the range check.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535)
        fatal(QStringLiteral("--port needs a number from 0 to 65535"));

    // Counts the reply modes given, with --status and --body together as one. For example
    // "--status 302 --body x" counts 1, "--fresh --update f" counts 2 and is refused.
    const int modes = int(parser.isSet(freshOption)) + int(parser.isSet(updateOption))
        + int(parser.isSet(launcherOption)) + int(parser.isSet(statusOption) || parser.isSet(bodyOption));
    if (modes > 1)
        fatal(QStringLiteral("give at most one of --fresh, --update, --launcher, --status/--body"));

    // Kept as is for --fresh or no mode. For --update, its status 200 and any --header lines are
    // reused with a body read per request.
    HttpServer::Response reply { 200, "FRESH", {} };
    const QString updateFile = parser.value(updateOption);
    // Only checks readability once at start; the file is opened again for every request, so later
    // edits are served.
    if (parser.isSet(updateOption) && !QFile(updateFile).open(QIODevice::ReadOnly))
        fatal(QStringLiteral("cannot read %1").arg(updateFile));
    if (parser.isSet(launcherOption))
        reply.body = "LAUNCHER:" + parser.value(launcherOption).toUtf8();
    if (parser.isSet(statusOption) || parser.isSet(bodyOption)) {
        // Without --status, ok still holds the true left by the port parse, so the range check
        // passes with 200.
        reply.status = parser.isSet(statusOption) ? parser.value(statusOption).toInt(&ok) : 200;
        if (!ok || reply.status < 100 || reply.status > 999)
            fatal(QStringLiteral("--status needs a number from 100 to 999"));
        // Empty when only --status is given.
        reply.body = parser.value(bodyOption).toUtf8();
    }
    for (const QString &header : parser.values(headerOption)) {
        const qsizetype colon = header.indexOf(QLatin1Char(':'));
        // Rejects a missing colon (-1) and an empty name (0). "Location: /x" splits at 8 into
        // "Location" and "/x".
        if (colon <= 0)
            fatal(QStringLiteral("--header needs \"Name: value\""));
        reply.headers.emplaceBack(
            header.left(colon).trimmed().toUtf8(), header.mid(colon + 1).trimmed().toUtf8());
    }

    QFile log(parser.value(logOption));
    // Append keeps lines from earlier runs in the same file.
    if (parser.isSet(logOption) && !log.open(QIODevice::WriteOnly | QIODevice::Append))
        fatal(QStringLiteral("cannot open log %1: %2").arg(log.fileName(), log.errorString()));

    // The handler captures log, reply and updateFile by reference; all live in main until exec()
    // returns.
    HttpServer server([&](const HttpServer::Request &request) {
        if (log.isOpen()) {
            // One tab-separated line per request, written before the method check so rejected
            // requests are logged too.
            log.write(
                request.method + '\t' + request.target + '\t' + request.headers.value("user-agent") + '\n');
            log.flush(); // the process ends by a signal, so nothing may wait in a buffer
        }
        if (request.method != "GET")
            return HttpServer::Response { 405, "only GET\n", { { "Allow", "GET" } } };
        // updateFile is empty only when --update was not given.
        if (updateFile.isEmpty())
            return reply;
        QFile file(updateFile);
        if (!file.open(QIODevice::ReadOnly))
            return HttpServer::Response { 500, "cannot read " + updateFile.toUtf8() + '\n', {} };
        // A copy, so the configured reply stays unchanged between requests.
        HttpServer::Response update = reply;
        update.body = "UPDATE:" + file.readAll();
        return update;
    });
    if (!server.listen(quint16(port)))
        fatal(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port));
    // Flushed at once because stdout to a pipe is buffered, and the reading process waits for this
    // first line to learn the port.
    std::printf("%s\n", qPrintable(server.url().toString()));
    std::fflush(stdout);
    // Runs until the process is killed.
    return app.exec();
}
