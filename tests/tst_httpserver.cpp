/*
 * Tests an in-process HttpServer and a separate update server program built on it. One shared
 * server gets its handler in initTestCase and is driven two ways: through QNetworkAccessManager,
 * or through raw sockets whose bytes the tests write and read directly. Its recorded requests
 * build up across slots, so the slots that count them clear the list first. serveBytes and
 * serveFile are also called directly with hand-built requests, which checks range handling without
 * a connection. The last two slots start servers of their own: an external program whose first
 * stdout line is its base URL, and an HttpServer with a TLS configuration. Server and client share
 * one thread, so every wait keeps the event loop turning.
 */
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "httpserver.h"
#include "testcertificates.h"

// The HTTP fixture other tests build on: it must keep connections alive, parse what real clients
// send, and survive what broken ones send.
class tst_HttpServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void requestFieldsAndReply();
    void keepAliveRangesOnOneConnection();
    void pipelinedRequests();
    void bodyArrivingInPieces();
    void malformedInput_data();
    void malformedInput();
    void serveBytesRanges_data();
    void serveBytesRanges();
    void serveFile();
    void updateServerProgram_data();
    void updateServerProgram();
    void https();

private:
    // Sends raw bytes on a fresh connection and returns all the server wrote until it closed.
    QByteArray exchange(const QByteArray &bytes);

    // Shared by every slot. requestFieldsAndReply and bodyArrivingInPieces call clearRequests
    // before counting, since requests from earlier slots may still be recorded.
    HttpServer m_server;
};

void tst_HttpServer::initTestCase()
{
    // The handler answers /data with ranges over the ten bytes "0123456789". It answers /echo with
    // status 201, a body of the method, a space and the request body, and an X-Test header.
    // Anything else gets 404 "none". Later slots rely on these exact bodies.
    m_server.setHandler([](const HttpServer::Request &request) {
        if (request.path == "/data")
            return HttpServer::serveBytes(request, "0123456789");
        if (request.path == "/echo")
            return HttpServer::Response { 201, request.method + ' ' + request.body, { { "X-Test", "yes" } } };
        return HttpServer::Response { 404, "none", {} };
    });
    // listen() is given no port here, and the next check shows it ends up on a non-zero one. url()
    // then joins the loopback address, that port and the given path and query.
    QVERIFY(m_server.listen());
    QVERIFY(m_server.port() != 0);
    QCOMPARE(m_server.url(QStringLiteral("/a?b=c")).toString(),
        QStringLiteral("http://127.0.0.1:%1/a?b=c").arg(m_server.port()));
}

QByteArray tst_HttpServer::exchange(const QByteArray &bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server.port());
    // A failed connect returns marker text instead of failing here, so the caller's startsWith or
    // endsWith check fails and shows that text.
    if (!socket.waitForConnected(5000))
        return "not connected";
    socket.write(bytes);
    QByteArray received;
    QDeadlineTimer deadline(5000);
    // The server runs on this thread, so wait with its event loop running.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        QTest::qWait(5);
        received += socket.readAll();
    }
    // A last readAll picks up bytes that came together with the close, or that were left when the
    // deadline ended the loop.
    return received + socket.readAll();
}

void tst_HttpServer::requestFieldsAndReply()
{
    // Requests from earlier slots would otherwise push the count below above one.
    m_server.clearRequests();
    QSignalSpy spy(&m_server, &HttpServer::requestReceived);
    QNetworkAccessManager manager;
    QNetworkRequest request(m_server.url(QStringLiteral("/echo?x=1&y=%20")));
    request.setRawHeader("User-Agent", "Tester/1");
    QNetworkReply *reply = manager.post(request, QByteArray("payload"));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    QCOMPARE(reply->readAll(), QByteArray("POST payload"));
    QCOMPARE(reply->rawHeader("X-Test"), QByteArray("yes"));
    reply->deleteLater();

    QCOMPARE(spy.size(), 1);
    // The signal carries the request as a QVariant holding an HttpServer::Request.
    const auto recorded = spy.first().first().value<HttpServer::Request>();
    QCOMPARE(m_server.requests().size(), 1);
    for (const HttpServer::Request &r : { recorded, m_server.requests().first() }) {
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.target, QByteArray("/echo?x=1&y=%20"));
        QCOMPARE(r.path, QByteArray("/echo"));
        QCOMPARE(r.query, QByteArray("x=1&y=%20"));
        // The header is sent as "User-Agent" but looked up as "user-agent", so the recorded
        // headers are expected to hold lower-case names.
        QCOMPARE(r.headers.value("user-agent"), QByteArray("Tester/1"));
        QCOMPARE(r.body, QByteArray("payload"));
    }
}

// Web seeds ask for several ranges on one connection, one after another.
void tst_HttpServer::keepAliveRangesOnOneConnection()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server.port());
    QVERIFY(socket.waitForConnected(5000));
    const QList<QPair<QByteArray, QByteArray>> ranges
        = { { "0-3", "0123" }, { "4-", "456789" }, { "-2", "89" } };
    for (const auto &range : ranges) {
        socket.write("GET /data HTTP/1.1\r\nHost: x\r\nRange: bytes=" + range.first + "\r\n\r\n");
        const QByteArray expected = "\r\n\r\n" + range.second;
        QByteArray received;
        QDeadlineTimer deadline(5000);
        // Reads until the end of the head followed by the exact body has arrived, since one
        // response may come over several reads.
        while (!received.endsWith(expected) && !deadline.hasExpired()) {
            QTest::qWait(5);
            received += socket.readAll();
        }
        QVERIFY2(received.startsWith("HTTP/1.1 206 Partial Content\r\n"), received.constData());
        QVERIFY2(received.endsWith(expected), received.constData());
        QVERIFY(received.contains("Content-Length: " + QByteArray::number(range.second.size()) + "\r\n"));
        // The socket is still connected after every reply, so all three ranges share one
        // connection.
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    }
}

void tst_HttpServer::pipelinedRequests()
{
    // Three requests are written at once, and each response must start right after the previous
    // body. The body "0" is followed by the 201 status line, and the echo body "GET abc" by the
    // third response's 200. The third request asks to close, which lets exchange return.
    const QByteArray out = exchange("GET /data HTTP/1.1\r\nRange: bytes=0-0\r\n\r\n"
                                    "GET /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
                                    "GET /data HTTP/1.1\r\nConnection: close\r\n\r\n");
    QCOMPARE(out.count("HTTP/1.1 "), 3);
    QVERIFY(out.contains("\r\n\r\n0HTTP/1.1 201"));
    QVERIFY(out.contains("GET abcHTTP/1.1 200"));
    QVERIFY(out.endsWith("Connection: close\r\n\r\n0123456789") || out.endsWith("\r\n\r\n0123456789"));
}

void tst_HttpServer::bodyArrivingInPieces()
{
    m_server.clearRequests();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server.port());
    QVERIFY(socket.waitForConnected(5000));
    // The head is cut inside a field name, so the server must keep the partial head until the rest
    // comes.
    socket.write("POST /echo HTTP/1.1\r\nContent-Le");
    QVERIFY(socket.waitForBytesWritten(5000));
    QTest::qWait(50);
    socket.write("ngth: 6\r\n\r\nabc");
    QVERIFY(socket.waitForBytesWritten(5000));
    QTest::qWait(50);
    // Only 3 of the 6 declared body bytes have arrived, so no request may be recorded yet.
    QCOMPARE(m_server.requests().size(), 0);
    socket.write("def");
    QTRY_COMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_server.requests().first().body, QByteArray("abcdef"));
}

void tst_HttpServer::malformedInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("statusLine");
    // Each row pairs input the server must refuse with the status line it must answer. That is 400
    // for a bad request line, version, header or length, and 413 for a length too large. It is 501
    // for chunked transfer and 431 for a head longer than MaxHeadSize.
    QTest::newRow("no request line") << QByteArray("GARBAGE\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    QTest::newRow("not HTTP") << QByteArray("GET / SPDY/3\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    // The explicit length keeps the leading zero byte, which would otherwise end the array at
    // once.
    QTest::newRow("binary") << QByteArray("\x00\xff\x01 \x02 \x03\r\n\r\n", 12)
                            << QByteArray("HTTP/1.1 400 ");
    QTest::newRow("header without colon")
        << QByteArray("GET / HTTP/1.1\r\nfoo\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    QTest::newRow("bad length") << QByteArray("GET / HTTP/1.1\r\nContent-Length: -5\r\n\r\n")
                                << QByteArray("HTTP/1.1 400 ");
    QTest::newRow("huge length") << QByteArray("GET / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n")
                                 << QByteArray("HTTP/1.1 413 ");
    QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                             << QByteArray("HTTP/1.1 501 ");
    QTest::newRow("endless head") << QByteArray("GET / HTTP/1.1\r\nX: ")
            + QByteArray(HttpServer::MaxHeadSize + 10, 'a')
                                  << QByteArray("HTTP/1.1 431 ");
}

void tst_HttpServer::malformedInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, statusLine);
    const QByteArray out = exchange(bytes);
    // Only the first 100 bytes of the answer go into the failure message.
    QVERIFY2(out.startsWith(statusLine), out.left(100).constData());
    // The server goes on serving.
    QVERIFY(exchange("GET /data HTTP/1.1\r\nConnection: close\r\n\r\n").endsWith("0123456789"));
}

void tst_HttpServer::serveBytesRanges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::newRow("none") << QByteArray() << 200 << QByteArray("0123456789") << QByteArray();
    QTest::newRow("a-b") << QByteArray("bytes=2-4") << 206 << QByteArray("234") << QByteArray("bytes 2-4/10");
    QTest::newRow("a-") << QByteArray("bytes=7-") << 206 << QByteArray("789") << QByteArray("bytes 7-9/10");
    QTest::newRow("past end clipped")
        << QByteArray("bytes=8-100") << 206 << QByteArray("89") << QByteArray("bytes 8-9/10");
    QTest::newRow("suffix") << QByteArray("bytes=-3") << 206 << QByteArray("789")
                            << QByteArray("bytes 7-9/10");
    QTest::newRow("suffix longer") << QByteArray("bytes=-30") << 206 << QByteArray("0123456789")
                                   << QByteArray("bytes 0-9/10");
    QTest::newRow("outside") << QByteArray("bytes=10-12") << 416 << QByteArray() << QByteArray("bytes */10");
    // Several ranges, a reversed range and an unknown unit each get the whole body with status 200
    // and no Content-Range.
    QTest::newRow("several") << QByteArray("bytes=0-1,4-5") << 200 << QByteArray("0123456789")
                             << QByteArray();
    QTest::newRow("reversed") << QByteArray("bytes=5-2") << 200 << QByteArray("0123456789") << QByteArray();
    QTest::newRow("other unit") << QByteArray("lines=1-2") << 200 << QByteArray("0123456789") << QByteArray();
}

void tst_HttpServer::serveBytesRanges()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentRange);
    HttpServer::Request request;
    // The key is inserted in lower case, as the recorded requests hold header names.
    if (!range.isEmpty())
        request.headers.insert("range", range);
    const HttpServer::Response response = HttpServer::serveBytes(request, "0123456789");
    QCOMPARE(response.status, status);
    QCOMPARE(response.body, body);
    QByteArray sent;
    // With no Content-Range header, sent stays empty, which matches the rows that expect none.
    for (const auto &header : response.headers) {
        if (header.first == "Content-Range")
            sent = header.second;
    }
    QCOMPARE(sent, contentRange);
}

void tst_HttpServer::serveFile()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("piece")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("abcdefghij");
    file.close();
    HttpServer::Request request;
    request.headers.insert("range", "bytes=3-5");
    // Range 3-5 over "abcdefghij" picks "def"; a missing file answers 404.
    const HttpServer::Response part = HttpServer::serveFile(request, file.fileName());
    QCOMPARE(part.status, 206);
    QCOMPARE(part.body, QByteArray("def"));
    QCOMPARE(HttpServer::serveFile(request, dir.filePath(QStringLiteral("missing"))).status, 404);
}

void tst_HttpServer::updateServerProgram_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("default") << QStringList() << 200 << QByteArray("FRESH");
    QTest::newRow("fresh") << QStringList { "--fresh" } << 200 << QByteArray("FRESH");
    // The expected body is "UPDATE:" followed by the 13 bytes written to the update file, 20 bytes
    // in all. The explicit lengths keep the embedded zero byte.
    QTest::newRow("update") << QStringList { "--update", "UPDATEFILE" } << 200
                            << QByteArray("UPDATE:d8:announce\0x"
                                          "e",
                                   20);
    QTest::newRow("launcher") << QStringList { "--launcher", "https://example.org/get" } << 200
                              << QByteArray("LAUNCHER:https://example.org/get");
    QTest::newRow("status and body") << QStringList { "--status", "404", "--body", "gone" } << 404
                                     << QByteArray("gone");
    QTest::newRow("body only") << QStringList { "--body", "fresh" } << 200 << QByteArray("fresh");
    QTest::newRow("redirect") << QStringList { "--status", "302", "--header", "Location: /elsewhere" } << 302
                              << QByteArray();
}

void tst_HttpServer::updateServerProgram()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QTemporaryDir dir;
    QFile update(dir.filePath(QStringLiteral("new.torrent")));
    QVERIFY(update.open(QIODevice::WriteOnly));
    update.write(QByteArray("d8:announce\0x"
                            "e",
        13));
    update.close();
    // The placeholder becomes the real file's path before the program starts.
    arguments.replaceInStrings(QStringLiteral("UPDATEFILE"), update.fileName());
    const QString log = dir.filePath(QStringLiteral("requests.log"));

    QProcess process;
    process.start(QStringLiteral(UPDATESERVER_PATH), arguments + QStringList { "--log", log });
    QVERIFY(process.waitForStarted(5000));
    // Waits for the program's first stdout line, which is taken as the base URL it serves.
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 5000);
    const QUrl base(QString::fromLatin1(process.readLine().trimmed()));
    QCOMPARE(base.host(), QStringLiteral("127.0.0.1"));
    QVERIFY(base.port() > 0);

    QNetworkAccessManager manager;
    QNetworkRequest request(base.resolved(QUrl(QStringLiteral("/winlatest/0123abc?q=1"))));
    request.setRawHeader("User-Agent", "ZandorLauncher/2");
    // Redirects are handled by hand, so the 302 row sees the status and Location header and not
    // the target.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    QCOMPARE(reply->readAll(), body);
    if (status == 302)
        QCOMPARE(reply->rawHeader("Location"), QByteArray("/elsewhere"));
    delete reply;

    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    // The program logs each request as method, target and user agent, separated by tabs, one per
    // line.
    QCOMPARE(logFile.readAll(), QByteArray("GET\t/winlatest/0123abc?q=1\tZandorLauncher/2\n"));
    // The program goes on serving until it is killed.
    process.kill();
    process.waitForFinished(5000);
}

// Over TLS as over plain HTTP: a reply on a connection kept alive, and one after which the server
// closes the connection, each arrives whole.
void tst_HttpServer::https()
{
    QTemporaryDir folder;
    TestCertificates certificates;
    QVERIFY(certificates.make(folder.path()));
    // 300 KiB is far more than one TLS record, so the reply arrives in many pieces, over both a
    // kept and a closed connection.
    const QByteArray data(300 * 1024, 'h');
    HttpServer server(
        [&data](const HttpServer::Request &request) { return HttpServer::serveBytes(request, data); });
    server.setTlsConfiguration(certificates.serverConfiguration(TestCertificates::Server::Trusted));
    QVERIFY(server.listen());
    QCOMPARE(server.url(QStringLiteral("/a")).toString(),
        QStringLiteral("https://127.0.0.1:%1/a").arg(server.port()));

    // Starts from the default configuration and adds the test authority, so the server's
    // certificate verifies.
    QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
    QVERIFY(trust.addCaCertificates(certificates.authorityFile()));
    QNetworkAccessManager manager;
    for (const QByteArray connection : { "keep-alive", "close" }) {
        QNetworkRequest request(server.url());
        request.setSslConfiguration(trust);
        request.setRawHeader("Connection", connection);
        QNetworkReply *reply = manager.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), data);
        reply->deleteLater();
    }
    // This server's list holds exactly the two GETs of the loop.
    QCOMPARE(server.requests().size(), 2);
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, which gives the sockets their event
// loop.
QTEST_GUILESS_MAIN(tst_HttpServer)
#include "tst_httpserver.moc"
