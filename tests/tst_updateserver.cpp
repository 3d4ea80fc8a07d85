#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "httpproxy.h"
#include "httpserver.h"
#include "paths.h"
#include "peakmemory.h"
#include "serverthread.h"
#include "testcertificates.h"
#include "threadhost.h"
#include "updateserver.h"

namespace {
const QByteArray OldTorrent("d8:announce3:old4:infod4:name3:oldee");
// Short enough for the stalled servers of the tests, long enough for any answer on loopback.
constexpr std::chrono::milliseconds TransferTimeout { 1500 };
// The whole check's limit where a test shortens it: a server that trickles its reply.
constexpr std::chrono::seconds Deadline { 3 };

// A single-file torrent as the engine reads it. Its piece hashes hold zero bytes, as real ones do.
QByteArray makeTorrent(const QByteArray &name, int pieces)
{
    QByteArray hashes;
    for (int i = 0; i < pieces * 20; ++i)
        hashes.append(char(i % 5 == 0 ? 0 : i * 7));
    return "d4:infod6:lengthi" + QByteArray::number(qint64(pieces) * 16384) + "e4:name"
        + QByteArray::number(name.size()) + ':' + name + "12:piece lengthi16384e6:pieces"
        + QByteArray::number(hashes.size()) + ':' + hashes + "ee";
}

const QByteArray NewTorrent = makeTorrent("new", 3);

QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A user namespace of its own without any mapped user: a child started in one keeps our
// identity for permission bits but loses every capability over our files, which root would
// otherwise use to write anywhere.
bool userNamespacesWork()
{
    return QProcess::execute(QStringLiteral("unshare"), { "--user", "true" }) == 0;
}

// Gives this machine's loopback interface address as well, where the test runs in a network
// namespace of its own and may.
bool addLoopbackAddress(const QHostAddress &address)
{
    if (QNetworkInterface::allAddresses().contains(address))
        return true;
    const auto interfaces = QNetworkInterface::allInterfaces();
    if (interfaces.size() != 1 || !(interfaces.first().flags() & QNetworkInterface::IsLoopBack))
        return false; // a machine's own network: not the test's to change
    return QProcess::execute(QStringLiteral("ip"),
               { "address", "add", address.toString() + QStringLiteral("/32"), "dev",
                   interfaces.first().name() })
        == 0;
}

// Trusts the tests' certificate authority in this process while it lives.
class TrustedAuthority
{
    Q_DISABLE_COPY_MOVE(TrustedAuthority)

public:
    explicit TrustedAuthority(const QString &authorityFile)
        : m_saved(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = m_saved;
        trusting.addCaCertificates(authorityFile);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~TrustedAuthority() { QSslConfiguration::setDefaultConfiguration(m_saved); }

private:
    const QSslConfiguration m_saved;
};

// Sends this process's connections through a proxy while it lives, as a proxy set for the whole
// system does. Qt never sends one for a loopback address or localhost through it.
class ApplicationProxy
{
    Q_DISABLE_COPY_MOVE(ApplicationProxy)

public:
    explicit ApplicationProxy(const QNetworkProxy &proxy) { QNetworkProxy::setApplicationProxy(proxy); }
    ~ApplicationProxy() { QNetworkProxy::setApplicationProxy(QNetworkProxy()); }
};

// Counts the timer events of an object and of everything it owns.
class TimerEvents : public QObject
{
public:
    explicit TimerEvents(QObject *owner) : m_owner(owner)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~TimerEvents() override { QCoreApplication::instance()->removeEventFilter(this); }

    int count() const { return m_count; }
    void reset() { m_count = 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer) {
            for (const QObject *object = watched; object; object = object->parent()) {
                if (object == m_owner) {
                    ++m_count;
                    break;
                }
            }
        }
        return false;
    }

private:
    const QObject *m_owner;
    int m_count = 0;
};

// Reads one reply on a connection of the test's own, whose head ends the first read, and takes in
// its body until length bytes are in; false when that does not happen within a few seconds.
bool readReply(QTcpSocket &socket, qint64 length)
{
    QByteArray head;
    qint64 body = -1;
    while (body < length) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(5000))
            return false;
        const QByteArray data = socket.read(1024 * 1024);
        if (body >= 0) {
            body += data.size();
            continue;
        }
        head += data;
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end >= 0)
            body = head.size() - end - 4;
    }
    return true;
}

// The child side of the tests that need a process without the right to override file
// permissions, or with a proxy set in its environment: runs one check against the configuration
// given, trusting the authority given if any, and prints what it reports.
int runChildCheck(int argc, char *argv[])
{
    int appArgc = 1;
    QCoreApplication app(appArgc, argv);
    if (argc != 4 && argc != 5)
        return 2;
    if (argc == 5) { // an authority to trust
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QString::fromLocal8Bit(argv[4]));
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    Paths::platformString() = QStringLiteral("win");
    Paths::dataLocation() = QString::fromLocal8Bit(argv[2]);
    Paths::setGameConfig(new QSettings(QString::fromLocal8Bit(argv[3]), QSettings::IniFormat));
    UpdateServer server;
    QObject::connect(&server, &UpdateServer::message, &app,
        [](const QString &text) { std::printf("message:%s\n", qPrintable(text)); });
    QObject::connect(&server, &UpdateServer::success, &app, [&app](bool updated) {
        std::printf("success:%s\n", updated ? "true" : "false");
        app.exit(0);
    });
    QObject::connect(&server, &UpdateServer::error, &app, [&app] {
        std::printf("error\n");
        app.exit(0);
    });
    QTimer::singleShot(20000, &app, [&app] { app.exit(3); });
    server.checkUpdates();
    const int code = app.exec();
    std::fflush(stdout);
    return code;
}
} // namespace

class tst_UpdateServer : public QObject
{
    Q_OBJECT

public:
    // Where a LAUNCHER: page would be opened; registered as the desktop's URL handler.
    Q_INVOKABLE void openUrl(const QUrl &url) { m_opened.append(url); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void fileMd5();
    void requestAddress_data();
    void requestAddress();
    void replies_data();
    void replies();
    void shippedLimits();
    void endlessHeadOverHttps();
    void closingDuringAnEndlessHead();
    void everyConnectionIsBounded_data();
    void everyConnectionIsBounded();
    void http11Only();
    void nothingRunsAfterTheOutcome_data();
    void nothingRunsAfterTheOutcome();
    void failureReasons_data();
    void failureReasons();
    void launcherReply_data();
    void launcherReply();
    void updateFailsOnFullDisk();
    void updateFailsInReadOnlyFolder();
    void updateFailsAtCommit();
    void replyBrokenOffIsNoAnswer();
    void proxies_data();
    void proxies();

private:
    void writeConfig(const QByteArray &channelLine);
    QString channel(const QString &path = QStringLiteral("/")) const;
    QString torrentFile() const { return m_dataDir + QStringLiteral("/game.torrent"); }
    // Has the server answer every request with m_reply from now on.
    void serveReply();
    // Runs one check and waits for its end: an outcome signal, or the LAUNCHER: text.
    QStringList runCheck(std::chrono::milliseconds transferTimeout = TransferTimeout,
        std::chrono::milliseconds deadline = UpdateServer::DefaultDeadline);
    // Runs one check in a child process that has no right to override file permissions.
    void runUnprivilegedCheck(const QString &dataDir, QByteArray *out, QByteArray *err);
    void expectRequestLog(const QString &address);

    QTemporaryDir m_dir;
    TestCertificates m_certificates;
    QString m_dataDir;
    QString m_configFile;
    int m_configCount = 0;
    std::unique_ptr<QSettings> m_config;
    ServerThread m_server;
    HttpServer::Response m_reply;
    std::unique_ptr<UpdateServer> m_check; // the last check's
    QList<QUrl> m_opened;
};

void tst_UpdateServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("tls"))));
    QVERIFY(m_certificates.make(m_dir.filePath(QStringLiteral("tls"))));
    m_dataDir = m_dir.filePath(QStringLiteral("data"));
    Paths::platformString() = QStringLiteral("win");
    Paths::dataLocation() = m_dataDir;
    QVERIFY(m_server.listen());
    for (const char *scheme : { "http", "https", "file", "steam", "mailto" })
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openUrl");
}

void tst_UpdateServer::cleanupTestCase()
{
    for (const char *scheme : { "http", "https", "file", "steam", "mailto" })
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void tst_UpdateServer::init()
{
    QDir(m_dataDir).removeRecursively();
    QVERIFY(QDir().mkpath(m_dataDir));
    QVERIFY(writeFile(torrentFile(), OldTorrent));
    writeConfig("channel=" + channel().toUtf8());
    m_server.clearRequests();
    m_reply = HttpServer::Response { 200, "FRESH", {} };
    m_opened.clear();
    QTest::failOnWarning(QRegularExpression(QStringLiteral("UpdateServer")));
}

void tst_UpdateServer::cleanup()
{
    m_check.reset();
    QFile::setPermissions(m_dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void tst_UpdateServer::writeConfig(const QByteArray &channelLine)
{
    // A new file each time: QSettings caches a file's contents and may miss a rewrite of the
    // same size within the same second.
    m_configFile = m_dir.filePath(QStringLiteral("game-%1.cfg").arg(++m_configCount));
    QVERIFY(writeFile(m_configFile, "[global]\nname=Zandor\n" + channelLine + "\nplay_on_error=false\n"));
    m_config = std::make_unique<QSettings>(m_configFile, QSettings::IniFormat);
    Paths::setGameConfig(m_config.get());
}

QString tst_UpdateServer::channel(const QString &path) const
{
    return m_server.url(path).toString();
}

void tst_UpdateServer::expectRequestLog(const QString &address)
{
    QTest::ignoreMessage(
        QtDebugMsg, QByteArray("UpdateServer::checkUpdates() request started \"" + address.toUtf8() + '"'));
    QTest::ignoreMessage(QtDebugMsg, QByteArray(">>>>> \"" + torrentFile().toUtf8() + '"'));
}

void tst_UpdateServer::serveReply()
{
    m_server.setHandler([reply = m_reply](const HttpServer::Request &) { return reply; });
}

QStringList tst_UpdateServer::runCheck(
    std::chrono::milliseconds transferTimeout, std::chrono::milliseconds deadline)
{
    serveReply();
    QStringList events;
    // A real event loop rather than a polling wait, so that a reply streams at loopback speed.
    QEventLoop loop;
    // The LAUNCHER: text is the last thing that reply produces, so stopping there still shows a
    // signal that would have followed it.
    const auto record = [&events, &loop](const QString &event) {
        events.append(event);
        if (event == QLatin1String("error") || event.startsWith(QLatin1String("success:"))
            || event == QLatin1String("message:Update launcher and try again!"))
            loop.quit();
    };
    // It outlives the check, as the launcher's does, until the case ends.
    m_check = std::make_unique<UpdateServer>();
    UpdateServer &server = *m_check;
    connect(&server, &UpdateServer::message, this,
        [&record](const QString &text) { record(QStringLiteral("message:") + text); });
    connect(&server, &UpdateServer::success, this, [&record](bool updated) {
        record(updated ? QStringLiteral("success:true") : QStringLiteral("success:false"));
    });
    connect(&server, &UpdateServer::error, this, [&record] { record(QStringLiteral("error")); });
    // On a timeout the caller's comparison of the events shows what was missing.
    QTimer::singleShot(transferTimeout + std::chrono::seconds(10), &loop, [&events, &loop] {
        events.append(QStringLiteral("<no end>"));
        loop.quit();
    });
    server.setTransferTimeout(transferTimeout);
    server.setDeadline(deadline);
    server.checkUpdates();
    loop.exec();
    disconnect(&server, nullptr, this, nullptr);
    return events;
}

void tst_UpdateServer::fileMd5()
{
    UpdateServer server;
    // Larger than one 4096-byte block and not a multiple of it.
    QByteArray data;
    for (int i = 0; i < 10000; ++i)
        data.append(char(i * 7));
    QVERIFY(writeFile(torrentFile(), data));
    QCOMPARE(server.fileMd5(torrentFile()), QString::fromLatin1(md5Hex(data)));
    QCOMPARE(server.fileMd5(m_dir.filePath(QStringLiteral("none"))),
        QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    QCOMPARE(server.fileMd5(m_dataDir), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

void tst_UpdateServer::requestAddress_data()
{
    QTest::addColumn<QString>("channelPath");
    QTest::addColumn<bool>("torrentExists");
    QTest::addColumn<QByteArray>("expectedPrefix");
    QTest::newRow("existing torrent") << "/" << true << QByteArray("/win/latest/");
    QTest::newRow("missing torrent") << "/" << false << QByteArray("/win/latest/");
    QTest::newRow("channel ending in /") << "/updates/" << true << QByteArray("/updates/win/latest/");
    QTest::newRow("channel without /") << "/updates" << true << QByteArray("/updateswin/latest/");
}

void tst_UpdateServer::requestAddress()
{
    QFETCH(QString, channelPath);
    QFETCH(bool, torrentExists);
    QFETCH(QByteArray, expectedPrefix);
    QByteArray torrent;
    for (int i = 0; i < 5000; ++i)
        torrent.append(char(i % 251));
    if (torrentExists)
        QVERIFY(writeFile(torrentFile(), torrent));
    else
        QVERIFY(QFile::remove(torrentFile()));
    const QByteArray md5 = torrentExists ? md5Hex(torrent) : QByteArray("d41d8cd98f00b204e9800998ecf8427e");
    writeConfig("channel=" + channel(channelPath).toUtf8());

    expectRequestLog(channel(channelPath) + QStringLiteral("win/latest/") + QString::fromLatin1(md5));
    QCOMPARE(runCheck().last(), QStringLiteral("success:false"));

    QCOMPARE(m_server.requests().size(), 1);
    const HttpServer::Request request = m_server.requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, expectedPrefix + md5);
    QCOMPARE(request.headers.value("user-agent"), QByteArray("ZandorLauncher/2"));
    // The body as the server has it: anything else would be decoded past the bound.
    QCOMPARE(request.headers.value("accept-encoding"), QByteArray("identity"));
    QVERIFY(request.body.isEmpty());
    if (!torrentExists)
        QVERIFY(!QFile::exists(torrentFile()));
}

void tst_UpdateServer::replies_data()
{
    // What answers: "server" (the reply as given), "endless" (the body over and over, no length),
    // "chunked" (the body over and over, as chunks of 64 KiB), "huge chunk" (one chunk that
    // announces 2^62 bytes, then the body over and over; "by name" with the server named as
    // localhost rather than by its address), "gzip" and "endless br" (the body as
    // given or over and over, labelled as compressed), "noise" and "identity" (the body as given,
    // labelled with that encoding), "announced too large" (a length above the bound, then
    // nothing), "silent" (no answer at all), "head only" (the head, then nothing), "trickle" (a
    // length, then a byte every 200 ms), "endless head" and "trickle head" (the status line, then
    // the body over and over, or a byte of it every 200 ms, as a head that never ends), "chunk
    // line" (the body over and over where a chunk's size line should end), "refused" or "no
    // channel".
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QByteArray>("critical");
    QTest::addColumn<QByteArray>("torrentAfter");

    const QString connecting = QStringLiteral("message:Connecting to update server");
    const QStringList fresh { connecting, "message:No updates avaliable", "success:false" };
    const QStringList insane { connecting, "message:Update server is insane.", "error" };
    const QStringList failed { connecting, "message:Error connectin to update server", "error" };
    const QStringList updated { connecting, "message:Applying update to game BT-info",
        "message:BT-info updated", "success:true" };
    const QStringList notWritten { connecting, "message:Applying update to game BT-info",
        "message:Unable to write BT-info", "error" };
    const QByteArray unknown("UpdateServer::requestFinished(): unknown command in response ");
    const QByteArray notOk("UpdateServer::requestFinished(): http_code != 200 ");
    const QByteArray noTorrent("UpdateServer::requestFinished(): new BT-info is no torrent file: ");
    const QByteArray tooLarge = "UpdateServer::requestFinished(): reply too large, more than "
        + QByteArray::number(UpdateServer::MaxReplySize) + " bytes, transfer stopped";
    const QByteArray noHead = "UpdateServer::requestFinished(): no complete reply head within "
        + QByteArray::number(TransferTimeout.count()) + " ms, transfer stopped";
    const QByteArray noBody = "UpdateServer::requestFinished(): no reply body data for "
        + QByteArray::number(TransferTimeout.count()) + " ms, transfer stopped";
    const QByteArray tooSlow = "UpdateServer::requestFinished(): update server too slow, no answer within "
        + QByteArray::number(Deadline.count()) + " s";
    const auto encoded = [](const QByteArray &encoding) {
        return "UpdateServer::requestFinished(): reply encoded as " + encoding
            + ", not as asked, transfer stopped";
    };
    const QByteArray garbage("\x1f\x8b\x08\x00 not really compressed, and no torrent either");
    // Log lines quote the first 256 bytes of a body, escaped, and count the rest.
    const QByteArray longBody = QByteArray("\n\0", 2) + QByteArray(254, 'z') + QByteArray(744, 'c');
    const QByteArray longQuoted = "\"\\n\\x00" + QByteArray(254, 'z') + "\" and 744 bytes more";

    QTest::newRow("FRESH") << "server" << 200 << QByteArray("FRESH") << fresh << QByteArray() << OldTorrent;
    QTest::newRow("FRESH and more") << "server" << 200 << QByteArray("FRESH\r\nv2 ok") << fresh
                                    << QByteArray() << OldTorrent;
    QTest::newRow("fresh") << "server" << 200 << QByteArray("fresh") << insane << unknown + "\"fresh\""
                           << OldTorrent;
    QTest::newRow("leading blank") << "server" << 200 << QByteArray(" FRESH") << insane
                                   << unknown + "\" FRESH\"" << OldTorrent;
    QTest::newRow("empty 200") << "server" << 200 << QByteArray() << insane << unknown + "\"\"" << OldTorrent;
    QTest::newRow("long unknown body quoted in part")
        << "server" << 200 << longBody << insane << unknown + longQuoted << OldTorrent;
    QTest::newRow("UPDATE: torrent with zero bytes")
        << "server" << 200 << "UPDATE:" + NewTorrent << updated << QByteArray() << NewTorrent;
    QTest::newRow("UPDATE: garbage") << "server" << 200 << QByteArray("UPDATE:<html>502 Bad Gateway</html>")
                                     << notWritten
                                     << noTorrent
            + "expected value (list, dict, int or string) in bencoded string"
                                     << OldTorrent;
    QTest::newRow("UPDATE: torrent cut off")
        << "server" << 200 << "UPDATE:" + NewTorrent.left(NewTorrent.size() - 30) << notWritten
        << noTorrent + "unexpected end of file in bencoded string" << OldTorrent;
    QTest::newRow("UPDATE: bencoding without info")
        << "server" << 200 << QByteArray("UPDATE:d8:announce3:newe") << notWritten
        << noTorrent + "missing or invalid 'info' section in torrent file" << OldTorrent;
    QTest::newRow("exactly UPDATE:") << "server" << 200 << QByteArray("UPDATE:") << notWritten
                                     << noTorrent + "unexpected end of file in bencoded string" << OldTorrent;
    QTest::newRow("404 with body") << "server" << 404 << QByteArray("no such channel") << failed
                                   << notOk + "404 \"no such channel\"" << OldTorrent;
    QTest::newRow("500 with long body quoted in part")
        << "server" << 500 << longBody << failed << notOk + "500 " + longQuoted << OldTorrent;
    QTest::newRow("302 not followed")
        << "server" << 302 << QByteArray("moved") << failed << notOk + "302 \"moved\"" << OldTorrent;
    QTest::newRow("endless body") << "endless" << 200 << "UPDATE:" + NewTorrent << failed << tooLarge
                                  << OldTorrent;
    QTest::newRow("endless chunked body")
        << "chunked" << 200 << QByteArray(64 * 1024, 'c') << failed << tooLarge << OldTorrent;
    QTest::newRow("one chunk of 2^62 bytes")
        << "huge chunk" << 200 << QByteArray(64 * 1024, 'h') << failed << tooLarge << OldTorrent;
    QTest::newRow("one chunk of 2^62 bytes from a server by name")
        << "huge chunk by name" << 200 << QByteArray(64 * 1024, 'h') << failed << tooLarge << OldTorrent;
    QByteArray headers;
    for (int i = 0; headers.size() < 64 * 1024; ++i)
        headers += "X-Header-" + QByteArray::number(i) + ": " + QByteArray::number(i * 7919) + "\r\n";
    QTest::newRow("endless header line") << "endless head" << 200 << "X-Pad: " + QByteArray(64 * 1024, 'p')
                                         << failed << tooLarge << OldTorrent;
    QTest::newRow("thousands of headers")
        << "endless head" << 200 << headers << failed << tooLarge << OldTorrent;
    QTest::newRow("chunk size with an endless extension")
        << "chunk line" << 200 << "4000;ext=" + QByteArray(64 * 1024, 'e') << failed << tooLarge
        << OldTorrent;
    QTest::newRow("chunk size of endless zeros")
        << "chunk line" << 200 << QByteArray(64 * 1024, '0') << failed << tooLarge << OldTorrent;
    QTest::newRow("garbage labelled gzip")
        << "gzip" << 200 << "UPDATE:" + garbage << failed << encoded("gzip") << OldTorrent;
    QTest::newRow("endless garbage labelled br")
        << "endless br" << 200 << garbage << failed << encoded("br") << OldTorrent;
    QTest::newRow("an encoding with line noise")
        << "noise" << 200 << QByteArray("FRESH") << failed << encoded("x%1B%5B2J") << OldTorrent;
    QTest::newRow("FRESH labelled identity")
        << "identity" << 200 << QByteArray("FRESH") << fresh << QByteArray() << OldTorrent;
    QTest::newRow("FRESH labelled Identity")
        << "Identity" << 200 << QByteArray("FRESH") << fresh << QByteArray() << OldTorrent;
    QTest::newRow("a byte every 200 ms")
        << "trickle" << 200 << "UPDATE:" + NewTorrent << failed << tooSlow << OldTorrent;
    QTest::newRow("length announced over the bound")
        << "announced too large" << 200 << QByteArray() << failed << tooLarge << OldTorrent;
    QTest::newRow("a head that grows a byte every 200 ms")
        << "trickle head" << 200 << "X-Pad: " + QByteArray(100, 'p') << failed << noHead << OldTorrent;
    QTest::newRow("silent server") << "silent" << 0 << QByteArray() << failed << noHead << OldTorrent;
    QTest::newRow("head, then silence")
        << "head only" << 200 << "UPDATE:" + NewTorrent << failed << noBody << OldTorrent;
    QTest::newRow("refused connection") << "refused" << 0 << QByteArray() << failed
                                        << notOk + "0 \"\" Reason: \"Connection refused\"" << OldTorrent;
    QTest::newRow("no global/channel")
        << "no channel" << 0 << QByteArray() << failed
        << notOk + "0 \"\" Reason: \"Protocol \\\"\\\" is unknown\"" << OldTorrent;
}

void tst_UpdateServer::replies()
{
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, events);
    QFETCH(QByteArray, critical);
    QFETCH(QByteArray, torrentAfter);

    m_reply = HttpServer::Response { status, body, {} };
    if (status == 302) // were it followed, this would answer FRESH
        m_reply.headers.append({ "Location", m_server.url(QStringLiteral("/fresh")).toEncoded() });
    if (target == QLatin1String("endless") || target == QLatin1String("endless br"))
        m_reply.delivery = HttpServer::Delivery::Endless;
    else if (target == QLatin1String("endless head"))
        m_reply.delivery = HttpServer::Delivery::EndlessHead;
    else if (target == QLatin1String("silent"))
        m_reply.delivery = HttpServer::Delivery::Silent;
    else if (target == QLatin1String("head only"))
        m_reply.delivery = HttpServer::Delivery::HeadOnly;
    else if (target == QLatin1String("announced too large"))
        m_reply = HttpServer::Response { 200, QByteArray(UpdateServer::MaxReplySize + 1, 'x'), {},
            HttpServer::Delivery::HeadOnly };
    if (target == QLatin1String("chunk line")) {
        m_reply.headers.emplaceBack("Transfer-Encoding", "chunked");
        m_reply.delivery = HttpServer::Delivery::Endless;
    }
    if (target == QLatin1String("chunked") || target.startsWith(QLatin1String("huge chunk"))) {
        m_reply.headers.emplaceBack("Transfer-Encoding", "chunked");
        m_reply.delivery = HttpServer::Delivery::Endless;
        // Sent over and over: as one chunk each time, or as the data of the one chunk.
        if (target == QLatin1String("chunked"))
            m_reply.body = QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n";
        else
            m_reply.body = "4000000000000000\r\n" + body;
    }
    if (target == QLatin1String("gzip"))
        m_reply.headers.emplaceBack("Content-Encoding", "gzip");
    else if (target == QLatin1String("endless br"))
        m_reply.headers.emplaceBack("Content-Encoding", "br");
    else if (target == QLatin1String("noise"))
        m_reply.headers.emplaceBack("Content-Encoding", "x\x1b[2J");
    else if (target.compare(QLatin1String("identity"), Qt::CaseInsensitive) == 0)
        m_reply.headers.emplaceBack("Content-Encoding", target.toLatin1());
    if (target == QLatin1String("trickle") || target == QLatin1String("trickle head")) {
        m_reply.delivery = target == QLatin1String("trickle") ? HttpServer::Delivery::Trickle
                                                              : HttpServer::Delivery::TrickleHead;
        m_reply.delayMs = 200;
    }
    // Transfers that the launcher or Qt stops before the server is done.
    const bool stopped = QStringList { "endless", "chunked", "huge chunk", "huge chunk by name", "endless br",
        "gzip", "noise", "silent", "head only", "announced too large", "trickle", "trickle head",
        "endless head", "chunk line" }
                             .contains(target);
    const QString md5 = QString::fromLatin1(md5Hex(OldTorrent));
    QString address = channel() + QStringLiteral("win/latest/") + md5;
    const bool reachesServer = target != QLatin1String("refused") && target != QLatin1String("no channel");
    if (target == QLatin1String("refused")) {
        QTcpServer closed; // a port that was free a moment ago and is closed again
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
        closed.close();
        writeConfig("channel=" + refused.toUtf8());
        address = refused + QStringLiteral("win/latest/") + md5;
    } else if (target == QLatin1String("no channel")) {
        writeConfig("");
        address = QStringLiteral("win/latest/") + md5;
    } else if (target == QLatin1String("huge chunk by name")) {
        const QString named = QStringLiteral("http://localhost:%1/").arg(m_server.port());
        writeConfig("channel=" + named.toUtf8());
        address = named + QStringLiteral("win/latest/") + md5;
    }

    expectRequestLog(address);
    if (!critical.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, critical.constData());
    PeakMemory memory;
    // A head or chunk lines that never end are no progress: what Qt reads of them is bounded
    // within the no-progress limit as shipped.
    const bool shippedLimit
        = target == QLatin1String("endless head") || target == QLatin1String("chunk line");
    QCOMPARE(runCheck(shippedLimit ? UpdateServer::DefaultTransferTimeout : TransferTimeout,
                 target == QLatin1String("trickle") ? Deadline : UpdateServer::DefaultDeadline),
        events);
    // A transfer stopped while the server had more to send is over: the launcher, still there as
    // in a launch, has hung up and reads nothing more. A whole reply that is already in leaves an
    // idle connection behind, as any reply does.
    if (stopped && m_reply.delivery != HttpServer::Delivery::Whole)
        QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 3000);
    // What Qt reads for the check stays within its buffer, and the check's own within the bound,
    // also for a while after the outcome.
    if (m_reply.delivery == HttpServer::Delivery::Endless
        || m_reply.delivery == HttpServer::Delivery::EndlessHead)
        QTest::qWait(2000);
    QVERIFY2(memory.growthKiB() < 2 * UpdateServer::MaxReplySize / 1024,
        qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(memory.growthKiB())));
    QCOMPARE(readFile(torrentFile()), torrentAfter);
    QCOMPARE(QDir(m_dataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("game.torrent") });
    QCOMPARE(m_server.requests().size(), reachesServer ? 1 : 0);
}

// The limits as shipped, read back from the check under way: however a server stalls or trickles,
// the launch goes on without it within them.
void tst_UpdateServer::shippedLimits()
{
    m_reply.delivery = HttpServer::Delivery::Silent;
    serveReply();
    expectRequestLog(channel() + QStringLiteral("win/latest/") + QString::fromLatin1(md5Hex(OldTorrent)));
    UpdateServer server;
    server.checkUpdates();
    QTRY_COMPARE(m_server.requests().size(), 1);

    const auto *reply = server.findChild<QNetworkReply *>();
    QVERIFY(reply);
    QCOMPARE(std::chrono::milliseconds(reply->request().transferTimeout()), std::chrono::seconds(30));
    // What Qt holds of the body before the check takes it.
    QCOMPARE(reply->readBufferSize(), 1024 * 1024);
    const QTimer *deadline = nullptr;
    const auto timers = reply->findChildren<QTimer *>();
    for (const QTimer *timer : timers) {
        if (timer->isActive() && timer->intervalAsDuration() == std::chrono::seconds(120))
            deadline = timer;
    }
    QVERIFY(deadline);
    QVERIFY(deadline->isSingleShot());
    QVERIFY(deadline->remainingTimeAsDuration() > std::chrono::seconds(110));
}

// Over TLS, Qt buffers what it reads and takes a head in at memory speed: what bounds it there is
// what the connection has brought in.
void tst_UpdateServer::endlessHeadOverHttps()
{
    ServerThread server([](const HttpServer::Request &) {
        return HttpServer::Response { 200, "X-Pad: " + QByteArray(64 * 1024, 'p'), {},
            HttpServer::Delivery::EndlessHead };
    });
    server.setTlsConfiguration(m_certificates.serverConfiguration(TestCertificates::Server::Trusted));
    QVERIFY(server.listen());
    std::optional<TrustedAuthority> trust(std::in_place, m_certificates.authorityFile());
    const QString address
        = server.url().toString() + QStringLiteral("win/latest/") + QString::fromLatin1(md5Hex(OldTorrent));
    writeConfig("channel=" + server.url().toEncoded());

    expectRequestLog(address);
    QTest::ignoreMessage(QtCriticalMsg,
        QByteArray("UpdateServer::requestFinished(): reply too large, more than "
            + QByteArray::number(UpdateServer::MaxReplySize) + " bytes, transfer stopped"));
    PeakMemory memory;
    m_server.setHandler({}); // not asked
    const QStringList events = runCheck(UpdateServer::DefaultTransferTimeout);
    trust.reset();
    QCOMPARE(events,
        (QStringList {
            "message:Connecting to update server", "message:Error connectin to update server", "error" }));
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 3000);
    QVERIFY2(memory.growthKiB() < 2 * UpdateServer::MaxReplySize / 1024,
        qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(memory.growthKiB())));
    QCOMPARE(readFile(torrentFile()), OldTorrent);
}

// The window closes while Qt's reader takes in a head that never ends: the check goes with it at
// once, and so does its connection.
void tst_UpdateServer::closingDuringAnEndlessHead()
{
    m_reply = HttpServer::Response { 200, "X-Pad: " + QByteArray(64 * 1024, 'p'), {},
        HttpServer::Delivery::EndlessHead };
    serveReply();
    expectRequestLog(channel() + QStringLiteral("win/latest/") + QString::fromLatin1(md5Hex(OldTorrent)));
    auto server = std::make_unique<UpdateServer>();
    server->checkUpdates();
    QTRY_COMPARE(m_server.requests().size(), 1);
    QTest::qWait(200); // well within the bound

    QElapsedTimer closing;
    closing.start();
    server.reset();
    QVERIFY2(closing.elapsed() < 1000, qPrintable(QStringLiteral("%1 ms").arg(closing.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(m_server.openConnections(), 0, 3000);
    QCOMPARE(m_server.requests().size(), 1);
}

void tst_UpdateServer::everyConnectionIsBounded_data()
{
    // How the check reaches the server: "direct" to its address, "by name" as localhost, or
    // "proxy" through a forwarding proxy set for the whole process ("proxy with password": one
    // that answers 407 and closes the connection 100 ms later, until the credentials of the proxy
    // setting come). Before the check's answer: nothing, "hangup" (the server closes the check's
    // first connection unanswered 100 ms after the request), "idle" (the process already holds an
    // idle connection of its own to the same server) or "busy" (one that has brought in 80 MiB).
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("endless"); // an endless header line; else FRESH

    QTest::newRow("closed unanswered, then an endless header line") << "direct" << false << "hangup" << true;
    QTest::newRow("closed unanswered, then an endless header line over https")
        << "direct" << true << "hangup" << true;
    QTest::newRow("endless header line from a server by name") << "by name" << false << "" << true;
    QTest::newRow("endless header line through a proxy") << "proxy" << false << "" << true;
    QTest::newRow("closed unanswered through a proxy, then an endless header line")
        << "proxy" << false << "hangup" << true;
    QTest::newRow("a proxy's 407 and close, then an endless header line")
        << "proxy with password" << false << "" << true;
    QTest::newRow("endless header line beside an idle connection to the same server")
        << "direct" << false << "idle" << true;
    QTest::newRow("FRESH beside a connection to the same server that brought in 80 MiB")
        << "direct" << false << "busy" << false;
}

// Qt opens a new connection for the check's one request when the first closes unanswered, and
// after a proxy's password round: everything that arrives for the check counts against one bound.
// The no-progress limit is the shipped one, so that only the bound can stop a head that never ends.
void tst_UpdateServer::everyConnectionIsBounded()
{
    QFETCH(QString, route);
    QFETCH(bool, https);
    QFETCH(QString, before);
    QFETCH(bool, endless);
    const bool proxied = route.startsWith(QLatin1String("proxy"));
    constexpr qint64 BusyBytes = 80 * 1024 * 1024;

    auto hangups = std::make_shared<int>(before == QLatin1String("hangup") ? 1 : 0);
    ServerThread server([hangups, endless](const HttpServer::Request &request) {
        using Response = HttpServer::Response;
        if (request.path == "/warm-up/idle")
            return Response { 200, "FRESH", {} };
        if (request.path == "/warm-up/busy")
            return Response { 200, QByteArray(BusyBytes, 'w'), {} };
        if (*hangups > 0) {
            --*hangups;
            return Response { 200, {}, {}, HttpServer::Delivery::Hangup, 100 };
        }
        if (!endless) // late enough for the check to look at its connections meanwhile
            return Response { 200, "FRESH", {}, HttpServer::Delivery::Whole, 300 };
        return Response { 200, "X-Pad: " + QByteArray(64 * 1024, 'p'), {},
            HttpServer::Delivery::EndlessHead };
    });
    std::optional<TrustedAuthority> trust;
    if (https) {
        server.setTlsConfiguration(m_certificates.serverConfiguration(
            proxied ? TestCertificates::Server::OtherName : TestCertificates::Server::Trusted));
        trust.emplace(m_certificates.authorityFile());
    }
    QVERIFY(server.listen());

    ThreadHost<HttpProxy> proxy;
    std::optional<ApplicationProxy> throughProxy;
    if (proxied) {
        const bool password = route == QLatin1String("proxy with password");
        proxy.call([password](HttpProxy &p) {
            p.addHost(QStringLiteral("update.example.org"), QHostAddress::LocalHost);
            if (password)
                p.setCredentials("player", "s3cret", 100);
        });
        QVERIFY(proxy.call([](HttpProxy &p) { return p.listen(); }));
        const int port = proxy.call([](HttpProxy &p) { return p.url(); }).port();
        throughProxy.emplace(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
            quint16(port), password ? QStringLiteral("player") : QString(),
            password ? QStringLiteral("s3cret") : QString()));
    }
    const QString host = proxied            ? QStringLiteral("update.example.org")
        : route == QLatin1String("by name") ? QStringLiteral("localhost")
                                            : QStringLiteral("127.0.0.1");
    const QString channel = QStringLiteral("%1://%2:%3/")
                                .arg(https ? QLatin1String("https") : QLatin1String("http"), host)
                                .arg(server.port());
    writeConfig("channel=" + channel.toUtf8());

    // A connection of the process's own to the same server, open before the check starts.
    QTcpSocket earlier;
    const bool warmUp = before == QLatin1String("idle") || before == QLatin1String("busy");
    if (warmUp) {
        earlier.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(earlier.waitForConnected(5000));
        earlier.write("GET /warm-up/" + before.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QVERIFY(readReply(earlier, before == QLatin1String("busy") ? BusyBytes : 5));
    }

    expectRequestLog(channel + QStringLiteral("win/latest/") + QString::fromLatin1(md5Hex(OldTorrent)));
    if (endless)
        QTest::ignoreMessage(QtCriticalMsg,
            QByteArray("UpdateServer::requestFinished(): reply too large, more than "
                + QByteArray::number(UpdateServer::MaxReplySize) + " bytes, transfer stopped"));
    PeakMemory memory;
    const QStringList events = runCheck(UpdateServer::DefaultTransferTimeout);
    const QString connecting = QStringLiteral("message:Connecting to update server");
    const QStringList expected = endless
        ? QStringList { connecting, "message:Error connectin to update server", "error" }
        : QStringList { connecting, "message:No updates avaliable", "success:false" };
    QCOMPARE(events, expected);
    QVERIFY2(memory.growthKiB() < 2 * UpdateServer::MaxReplySize / 1024,
        qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(memory.growthKiB())));
    // What stays open at the server is the process's own connection alone.
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), warmUp ? 1 : 0, 3000);
    int checkRequests = 0;
    const auto requests = server.requests();
    for (const HttpServer::Request &request : requests)
        checkRequests += request.path.startsWith("/win/latest/") ? 1 : 0;
    QCOMPARE(checkRequests, before == QLatin1String("hangup") ? 2 : 1);
    if (route == QLatin1String("proxy with password")) // one refused, one let through
        QCOMPARE(proxy.call([](HttpProxy &p) { return p.requestLines(); }).size(), 2);
    QCOMPARE(readFile(torrentFile()), OldTorrent);
}

// An https server that offers HTTP/2 as well is answered over HTTP/1.1.
void tst_UpdateServer::http11Only()
{
    ServerThread server([](const HttpServer::Request &) {
        return HttpServer::Response { 200, "FRESH", {} };
    });
    QSslConfiguration tls = m_certificates.serverConfiguration(TestCertificates::Server::Trusted);
    tls.setAllowedNextProtocols(
        { QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1 });
    server.setTlsConfiguration(tls);
    QVERIFY(server.listen());
    const TrustedAuthority trust(m_certificates.authorityFile());
    writeConfig("channel=" + server.url().toEncoded());

    expectRequestLog(
        server.url().toString() + QStringLiteral("win/latest/") + QString::fromLatin1(md5Hex(OldTorrent)));
    QCOMPARE(runCheck(),
        (QStringList {
            "message:Connecting to update server", "message:No updates avaliable", "success:false" }));
    // HTTP/2 is settled on in the handshake: a client that asks for HTTP/1.1, or for nothing,
    // speaks HTTP/1.1.
    QCOMPARE(server.negotiatedProtocols().size(), 1);
    QVERIFY2(server.negotiatedProtocols().first() != QSslConfiguration::ALPNProtocolHTTP2,
        server.negotiatedProtocols().first().constData());
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().version, QByteArray("HTTP/1.1"));
}

void tst_UpdateServer::nothingRunsAfterTheOutcome_data()
{
    QTest::addColumn<QString>("reply"); // "fresh", "silent", "endless" or "launcher"
    QTest::addColumn<QByteArray>("critical");

    QTest::newRow("FRESH from a server that keeps the connection open") << "fresh" << QByteArray();
    QTest::newRow("no head within Qt's no-progress limit")
        << "silent"
        << "UpdateServer::requestFinished(): no complete reply head within "
            + QByteArray::number(TransferTimeout.count()) + " ms, transfer stopped";
    QTest::newRow("an endless body stopped by the bound")
        << "endless"
        << "UpdateServer::requestFinished(): reply too large, more than "
            + QByteArray::number(UpdateServer::MaxReplySize) + " bytes, transfer stopped";
    QTest::newRow("LAUNCHER: while its question is open") << "launcher" << QByteArray();
}

// The window shows a message box on the outcome, and the check's own LAUNCHER: question is one:
// an event loop of its own that runs until the player answers. Meanwhile nothing of the check
// runs: its connection closes at once, and none of its timers fires.
void tst_UpdateServer::nothingRunsAfterTheOutcome()
{
    QFETCH(QString, reply);
    QFETCH(QByteArray, critical);
    if (reply == QLatin1String("fresh"))
        m_reply = HttpServer::Response { 200, "FRESH", {} };
    else if (reply == QLatin1String("silent"))
        m_reply = HttpServer::Response { 200, {}, {}, HttpServer::Delivery::Silent };
    else if (reply == QLatin1String("endless"))
        m_reply = HttpServer::Response { 200, "UPDATE:" + NewTorrent, {}, HttpServer::Delivery::Endless };
    else
        m_reply = HttpServer::Response { 200, "LAUNCHER:https://example.org/launcher", {} };
    serveReply();
    expectRequestLog(channel() + QStringLiteral("win/latest/") + QString::fromLatin1(md5Hex(OldTorrent)));
    if (!critical.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, critical.constData());

    auto check = std::make_unique<UpdateServer>();
    check->setTransferTimeout(TransferTimeout);
    TimerEvents timers(check.get());
    QElapsedTimer held;
    qint64 closedAfter = -1;
    int timerEventsWhileHeld = -1;
    QTimer look; // whether the server still holds a connection
    look.setInterval(20);
    connect(&look, &QTimer::timeout, this, [&] {
        if (closedAfter < 0 && m_server.openConnections() == 0)
            closedAfter = held.elapsed();
    });
    const auto hold = [&] {
        timers.reset();
        held.start();
        look.start();
    };
    const auto release = [&] {
        timerEventsWhileHeld = timers.count();
        look.stop();
    };

    QStringList events;
    QEventLoop loop;
    const auto outcome = [&](const QString &event) {
        events.append(event);
        hold();
        QEventLoop box;
        QTimer::singleShot(3000, &box, &QEventLoop::quit);
        box.exec();
        release();
        loop.quit();
    };
    connect(check.get(), &UpdateServer::success, this,
        [&](bool updated) { outcome(updated ? "success:true" : "success:false"); });
    connect(check.get(), &UpdateServer::error, this, [&] { outcome(QStringLiteral("error")); });
    connect(check.get(), &UpdateServer::message, this, [&](const QString &text) {
        if (text == QLatin1String("Update launcher and try again!")) {
            events.append(QStringLiteral("message:") + text);
            loop.quit();
        }
    });
    QTimer answer; // the player reads the question for 3 s, then answers Cancel
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || held.isValid())
            return;
        hold();
        QTimer::singleShot(3000, box, [&release, box] {
            release();
            box->button(QMessageBox::Cancel)->click();
        });
    });
    answer.start();
    QTimer::singleShot(TransferTimeout + std::chrono::seconds(10), &loop, &QEventLoop::quit);
    check->checkUpdates();
    loop.exec();

    QCOMPARE(events.size(), 1);
    QVERIFY2(closedAfter >= 0 && closedAfter < 1000,
        qPrintable(QStringLiteral("closed after %1 ms").arg(closedAfter)));
    QCOMPARE(timerEventsWhileHeld, 0);
    QCOMPARE(m_server.requests().size(), 1);
}

void tst_UpdateServer::failureReasons_data()
{
    // The proxy set for the process: none, "forwarding" (one that passes everything on),
    // "refused" (a port that refuses connections), "unknown" (a name that leads nowhere),
    // "password" (one that asks for a password, which the setting does not give) or "silent" (one
    // that accepts connections and never answers). The server: "untrusted" (a certificate of an
    // authority nobody trusts) or "fresh".
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("https");
    // The critical line, with the proxy's port for %1.
    QTest::addColumn<QString>("critical");

    const QString notOk = QStringLiteral("UpdateServer::requestFinished(): http_code != 200 0 \"\" Reason: ");
    const QString untrusted = QStringLiteral("\"SSL handshake failed: The issuer certificate of a locally "
                                             "looked up certificate could not be found\"");
    const QString stopped = QStringLiteral("UpdateServer::requestFinished(): %2, transfer stopped");
    QTest::newRow("untrusted certificate") << ""
                                           << "untrusted" << true << notOk + untrusted;
    // The server's certificate is for 127.0.0.1, and the proxy reaches it as update.example.org.
    QTest::newRow("untrusted certificate through a proxy") << "forwarding"
                                                           << "untrusted" << true
                                                           << notOk
            + "\"SSL handshake failed: The host name did not match any of the valid hosts for this "
              "certificate\" through the proxy 127.0.0.1:%1";
    QTest::newRow("a proxy that refuses connections")
        << "refused"
        << "fresh" << false << notOk + "\"Connection refused\" at the proxy 127.0.0.1:%1";
    QTest::newRow("a proxy that refuses connections, https channel")
        << "refused"
        << "fresh" << true << notOk + "\"Proxy connection refused\" at the proxy 127.0.0.1:%1";
    QTest::newRow("a proxy name that leads nowhere")
        << "unknown"
        << "fresh" << false << notOk + "\"Host update.example.org not found\" at the proxy proxy.invalid:%1";
    QTest::newRow("a proxy that asks for a password")
        << "password"
        << "fresh" << false
        << "UpdateServer::requestFinished(): http_code != 200 407 \"\" Reason: \"Proxy requires "
           "authentication\" at the "
           "proxy 127.0.0.1:%1";
    QTest::newRow("a proxy that never answers")
        << "silent"
        << "fresh" << false
        << stopped.arg(
               QStringLiteral("no complete reply head within 1500 ms through the proxy 127.0.0.1:%1"));
    QTest::newRow("a proxy that never answers, https channel")
        << "silent"
        << "fresh" << true
        << stopped.arg(QStringLiteral("no answer from the proxy 127.0.0.1:%1 within 1500 ms"));
}

// A failed check says why in its log line, in Qt's words, and names the proxy when it went
// through one.
void tst_UpdateServer::failureReasons()
{
    QFETCH(QString, proxy);
    QFETCH(QString, server);
    QFETCH(bool, https);
    QFETCH(QString, critical);

    ServerThread updates([](const HttpServer::Request &) {
        return HttpServer::Response { 200, "FRESH", {} };
    });
    if (https)
        updates.setTlsConfiguration(m_certificates.serverConfiguration(server == QLatin1String("untrusted")
                ? TestCertificates::Server::UntrustedIssuer
                : TestCertificates::Server::OtherName));
    QVERIFY(updates.listen());
    const TrustedAuthority trust(m_certificates.authorityFile());

    // A proxy that never answers: a server that holds every request it gets, CONNECT included.
    ServerThread silent([](const HttpServer::Request &) {
        return HttpServer::Response { 200, {}, {}, HttpServer::Delivery::Silent };
    });
    QVERIFY(silent.listen());
    ThreadHost<HttpProxy> forwarding;
    forwarding.call([&proxy](HttpProxy &p) {
        p.addHost(QStringLiteral("update.example.org"), QHostAddress::LocalHost);
        if (proxy == QLatin1String("password"))
            p.setCredentials("player", "s3cret", 0);
    });
    QVERIFY(forwarding.call([](HttpProxy &p) { return p.listen(); }));
    quint16 proxyPort = quint16(forwarding.call([](HttpProxy &p) { return p.url(); }).port());
    if (proxy == QLatin1String("refused")) {
        QTcpServer closed; // a port that was free a moment ago and is closed again
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        proxyPort = closed.serverPort();
    } else if (proxy == QLatin1String("silent")) {
        proxyPort = silent.port();
    } else if (proxy == QLatin1String("unknown")) {
        proxyPort = 3128;
    }
    std::optional<ApplicationProxy> throughProxy;
    if (!proxy.isEmpty())
        throughProxy.emplace(QNetworkProxy(QNetworkProxy::HttpProxy,
            proxy == QLatin1String("unknown") ? QStringLiteral("proxy.invalid") : QStringLiteral("127.0.0.1"),
            proxyPort));
    const QString channel
        = QStringLiteral("%1://%2:%3/")
              .arg(https ? QLatin1String("https") : QLatin1String("http"),
                  proxy.isEmpty() ? QStringLiteral("127.0.0.1") : QStringLiteral("update.example.org"))
              .arg(updates.port());
    writeConfig("channel=" + channel.toUtf8());

    expectRequestLog(channel + QStringLiteral("win/latest/") + QString::fromLatin1(md5Hex(OldTorrent)));
    QTest::ignoreMessage(QtCriticalMsg,
        critical.replace(QLatin1String("%1"), QString::number(proxyPort)).toUtf8().constData());
    QCOMPARE(runCheck(),
        (QStringList {
            "message:Connecting to update server", "message:Error connectin to update server", "error" }));
    QCOMPARE(updates.requests().size(), 0);
}

void tst_UpdateServer::launcherReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QMessageBox::StandardButton>("button");
    QTest::addColumn<QString>("opened"); // empty: nothing may be opened
    QTest::addColumn<QString>("warning");

    QTest::newRow("OK") << QByteArray("LAUNCHER:https://example.org/launcher?v=2") << QMessageBox::Ok
                        << "https://example.org/launcher?v=2" << QString();
    QTest::newRow("Cancel") << QByteArray("LAUNCHER:https://example.org/launcher") << QMessageBox::Cancel
                            << QString() << QString();
    QTest::newRow("text ends at zero byte") << QByteArray("LAUNCHER:http://example.org/get\0junk", 36)
                                            << QMessageBox::Ok << "http://example.org/get" << QString();
    QTest::newRow("trailing line break kept") << QByteArray("LAUNCHER:http://example.org/get\n")
                                              << QMessageBox::Ok << "http://example.org/get%0A" << QString();
    const QString notOpened = QStringLiteral(
        "UpdateServer::requestFinished(): update page is no http or https address, not opened \"%1\"");
    QTest::newRow("file address") << QByteArray("LAUNCHER:file:///etc/passwd") << QMessageBox::Ok << QString()
                                  << notOpened.arg(QStringLiteral("file:///etc/passwd"));
    QTest::newRow("custom handler") << QByteArray("LAUNCHER:steam://run/42") << QMessageBox::Ok << QString()
                                    << notOpened.arg(QStringLiteral("steam://run/42"));
    QTest::newRow("no address") << QByteArray("LAUNCHER:") << QMessageBox::Ok << QString()
                                << notOpened.arg(QString());
    QTest::newRow("http without host") << QByteArray("LAUNCHER:http:update") << QMessageBox::Ok << QString()
                                       << notOpened.arg(QStringLiteral("http:update"));
}

void tst_UpdateServer::launcherReply()
{
    QFETCH(QByteArray, body);
    QFETCH(QMessageBox::StandardButton, button);
    QFETCH(QString, opened);
    QFETCH(QString, warning);
    m_reply.body = body;

    // The question box is modal and runs its own event loop; answer it from a timer.
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QTimer answer;
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(button)->click();
    });
    answer.start();

    expectRequestLog(channel() + QStringLiteral("win/latest/") + QString::fromLatin1(md5Hex(OldTorrent)));
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
    const QStringList events = runCheck();
    QCOMPARE(events,
        (QStringList { "message:Connecting to update server", "message:Update launcher and try again!" }));
    QCOMPARE(title, QStringLiteral("Launcher need to be updated"));
    QCOMPARE(
        text, QStringLiteral("Launcher need to be updated, this version is too old.\nOpen update page?"));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(buttons, QMessageBox::Ok | QMessageBox::Cancel);
    if (opened.isEmpty())
        QCOMPARE(m_opened, QList<QUrl>());
    else
        QCOMPARE(m_opened, QList<QUrl> { QUrl(opened) });
    QCOMPARE(readFile(torrentFile()), OldTorrent);
}

// A disk that fills up while the new file is written: the write fails part-way.
void tst_UpdateServer::updateFailsOnFullDisk()
{
    m_reply.body = "UPDATE:" + makeTorrent("large", 16 * 1024);
    rlimit saved {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);

    expectRequestLog(channel() + QStringLiteral("win/latest/") + QString::fromLatin1(md5Hex(OldTorrent)));
    QTest::ignoreMessage(QtCriticalMsg,
        QRegularExpression(QStringLiteral("^UpdateServer::requestFinished\\(\\): unable to write "
                                          "BT-info \".+\"$")));
    const QStringList events = runCheck();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(events,
        (QStringList { "message:Connecting to update server", "message:Applying update to game BT-info",
            "message:Unable to write BT-info", "error" }));
    QCOMPARE(readFile(torrentFile()), OldTorrent);
    QCOMPARE(QDir(m_dataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { QStringLiteral("game.torrent") });
}

void tst_UpdateServer::runUnprivilegedCheck(const QString &dataDir, QByteArray *out, QByteArray *err)
{
    serveReply();
    QProcess child;
    child.start(QStringLiteral("unshare"),
        { "--user", "--", QCoreApplication::applicationFilePath(), "--child-check", dataDir, m_configFile });
    QVERIFY(child.waitForStarted(5000));
    QVERIFY(child.waitForFinished(30000));
    *out = child.readAllStandardOutput();
    *err = child.readAllStandardError();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, err->constData());
}

void tst_UpdateServer::updateFailsInReadOnlyFolder()
{
    if (!userNamespacesWork())
        QSKIP("user namespaces are not available here");
    m_reply.body = "UPDATE:" + NewTorrent;
    QVERIFY(QFile::setPermissions(
        m_dataDir, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    QByteArray out;
    QByteArray err;
    runUnprivilegedCheck(m_dataDir, &out, &err);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(out,
        QByteArray("message:Connecting to update server\nmessage:Applying update to game BT-info\n"
                   "message:Unable to write BT-info\nerror\n"));
    QVERIFY2(QRegularExpression(QStringLiteral("(^|\\n)UpdateServer::requestFinished\\(\\): unable to write "
                                               "BT-info \"[^\"\\n]+\"\\n"))
                 .match(QString::fromUtf8(err))
                 .hasMatch(),
        err.constData());
    QCOMPARE(readFile(torrentFile()), OldTorrent);
    QCOMPARE(QDir(m_dataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { QStringLiteral("game.torrent") });
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_server.requests().first().headers.value("user-agent"), QByteArray("ZandorLauncher/2"));
}

// The new file is written in full, but renaming it over the old one is refused: a sticky folder
// where neither the folder nor the old file belongs to the writer.
void tst_UpdateServer::updateFailsAtCommit()
{
    if (!userNamespacesWork())
        QSKIP("user namespaces are not available here");
    m_reply.body = "UPDATE:" + NewTorrent;
    QVERIFY(QFile::setPermissions(
        torrentFile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther));
    const QByteArray dir = QFile::encodeName(m_dataDir);
    const QByteArray file = QFile::encodeName(torrentFile());
    if (chown(dir.constData(), 65534, 65534) != 0 || chown(file.constData(), 65534, 65534) != 0)
        QSKIP("files can be given to another user only as root");
    QCOMPARE(::chmod(dir.constData(), 01777), 0);

    QByteArray out;
    QByteArray err;
    runUnprivilegedCheck(m_dataDir, &out, &err);
    const bool stopped = QTest::currentTestFailed();
    QVERIFY(chown(dir.constData(), getuid(), getgid()) == 0);
    if (stopped)
        return;
    QCOMPARE(out,
        QByteArray("message:Connecting to update server\nmessage:Applying update to game BT-info\n"
                   "message:Unable to write BT-info\nerror\n"));
    QVERIFY2(err.contains("UpdateServer::requestFinished(): unable to write BT-info \""), err.constData());
    QCOMPARE(readFile(torrentFile()), OldTorrent);
    QCOMPARE(QDir(m_dataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { QStringLiteral("game.torrent") });
}

// A server that sends the head of a 200 reply and part of its body, then hangs up.
void tst_UpdateServer::replyBrokenOffIsNoAnswer()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QTcpServer::newConnection, this, [&server] {
        QTcpSocket *socket = server.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\nUPDATE:d4:info");
            socket->flush();
            socket->disconnectFromHost();
        });
    });
    const QString channel = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
    writeConfig("channel=" + channel.toUtf8());

    expectRequestLog(channel + QStringLiteral("win/latest/") + QString::fromLatin1(md5Hex(OldTorrent)));
    QTest::ignoreMessage(QtCriticalMsg,
        QRegularExpression(
            QStringLiteral("^UpdateServer::requestFinished\\(\\): reply incomplete 200 \".+\"$")));
    QCOMPARE(runCheck(),
        (QStringList {
            "message:Connecting to update server", "message:Error connectin to update server", "error" }));
    QCOMPARE(readFile(torrentFile()), OldTorrent);
}

void tst_UpdateServer::proxies_data()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<QList<quint16>>("tunnelPorts"); // where the proxy lets CONNECT go; empty: anywhere
    // What the proxy sees, with the server's port for %1 and the path for %2; empty: nothing.
    QTest::addColumn<QString>("requestLine");
    // An address of this machine, not loopback, that no_proxy names and the server listens on;
    // empty: the server is update.example.org, which only the proxy reaches.
    QTest::addColumn<QString>("direct");

    QTest::newRow("http channel: the request goes on whole")
        << false << QList<quint16>() << "GET http://update.example.org:%1%2 HTTP/1.1" << QString();
    QTest::newRow("http channel, a proxy that tunnels to 443 alone")
        << false << QList<quint16> { 443 } << "GET http://update.example.org:%1%2 HTTP/1.1" << QString();
    QTest::newRow("https channel: a tunnel to the server")
        << true << QList<quint16>() << "CONNECT update.example.org:%1 HTTP/1.1" << QString();
    QTest::newRow("http channel to a host that no_proxy names: direct")
        << false << QList<quint16>() << QString() << "192.0.2.10";
}

// A player behind a proxy, set in the environment as on many company and school networks, where
// only the proxy reaches the update server: the server's name leads nowhere but through it.
void tst_UpdateServer::proxies()
{
    QFETCH(bool, https);
    QFETCH(QList<quint16>, tunnelPorts);
    QFETCH(QString, requestLine);
    QFETCH(QString, direct);
    if (!direct.isEmpty() && !addLoopbackAddress(QHostAddress(direct)))
        QSKIP("needs a network namespace of its own, where it may give loopback another address");
    ServerThread server([](const HttpServer::Request &) {
        return HttpServer::Response { 200, "FRESH", {} };
    });
    if (https) // a certificate for update.example.org, from the authority the check trusts
        server.setTlsConfiguration(m_certificates.serverConfiguration(TestCertificates::Server::OtherName));
    QVERIFY(server.listen(direct.isEmpty() ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(direct)));
    ThreadHost<HttpProxy> proxy;
    proxy.call([&tunnelPorts](HttpProxy &p) {
        p.addHost(QStringLiteral("update.example.org"), QHostAddress::LocalHost);
        p.setTunnelPorts(tunnelPorts);
    });
    QVERIFY(proxy.call([](HttpProxy &p) { return p.listen(); }));
    const QString proxyUrl = proxy.call([](HttpProxy &p) { return p.url(); }).toString();
    writeConfig(QStringLiteral("channel=%1://%2:%3/")
                    .arg(https ? QLatin1String("https") : QLatin1String("http"),
                        direct.isEmpty() ? QStringLiteral("update.example.org") : direct)
                    .arg(server.port())
                    .toUtf8());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(https ? QStringLiteral("https_proxy") : QStringLiteral("http_proxy"), proxyUrl);
    if (!direct.isEmpty())
        environment.insert(QStringLiteral("no_proxy"), direct);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
        { "--child-check", m_dataDir, m_configFile, m_certificates.authorityFile() });
    QVERIFY(child.waitForFinished(30000));
    const QByteArray err = child.readAllStandardError();
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(child.readAllStandardOutput()
            == "message:Connecting to update server\nmessage:No updates avaliable\nsuccess:false\n",
        err.constData());

    const QByteArray path = "/win/latest/" + md5Hex(OldTorrent);
    QList<QByteArray> expectedLines;
    if (!requestLine.isEmpty())
        expectedLines.append(requestLine.replace(QLatin1String("%1"), QString::number(server.port()))
                                 .replace(QLatin1String("%2"), QString::fromLatin1(path))
                                 .toUtf8());
    QCOMPARE(proxy.call([](HttpProxy &p) { return p.requestLines(); }), expectedLines);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().target, path);
    QCOMPARE(server.requests().first().headers.value("user-agent"), QByteArray("ZandorLauncher/2"));
}

int main(int argc, char *argv[])
{
    if (argc >= 2 && qstrcmp(argv[1], "--child-check") == 0)
        return runChildCheck(argc, argv);
    // As on a machine without a proxy, whatever the one running the tests has; the cases that
    // need a proxy set their own.
    for (const char *name : { "http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY" })
        qunsetenv(name);
    QApplication app(argc, argv);
    tst_UpdateServer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updateserver.moc"
