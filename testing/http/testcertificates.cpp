/*
 * Builds a small certificate hierarchy for HTTPS tests by running the openssl command-line tool.
 * make() creates two self-signed authorities and three server certificates in a folder and
 * remembers that folder. authorityFile() and serverConfiguration() then only join file names onto
 * the stored folder and read those files, so make() must run first.
 */
#include "testcertificates.h"

#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>

namespace {
// Elliptic-curve keys: made in a moment, where RSA keys would take a while.
const QStringList NewKey { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
    "3650" };

bool openssl(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // "req -x509" yields a self-signed certificate, or one signed by another authority when -CA
    // and -CAkey are among the arguments.
    process.start(QStringLiteral("openssl"), QStringList { "req", "-x509" } + NewKey + arguments);
    // Waits up to 30 seconds; a timeout, a crash or a nonzero exit is logged with the tool's
    // merged output and counts as failure.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning() << "openssl failed:" << arguments << process.readAll();
        return false;
    }
    return true;
}

bool authority(const QString &folder, const QString &name)
{
    return openssl(
        folder, { "-keyout", name + ".key", "-out", name + ".pem", "-subj", "/CN=Zandor test " + name });
}

bool server(const QString &folder, const QString &name, const QString &issuer, const QString &altName)
{
    return openssl(folder,
        { "-keyout", name + ".key", "-out", name + ".pem", "-subj", "/CN=" + name, "-CA", issuer + ".pem",
            "-CAkey", issuer + ".key", "-addext", "subjectAltName=" + altName, "-addext",
            "basicConstraints=critical,CA:FALSE", "-addext", "extendedKeyUsage=serverAuth" });
}

QString serverName(TestCertificates::Server server)
{
    switch (server) {
    case TestCertificates::Server::Trusted:
        return QStringLiteral("trusted");
    case TestCertificates::Server::OtherName:
        return QStringLiteral("othername");
    case TestCertificates::Server::UntrustedIssuer:
        return QStringLiteral("untrusted");
    }
    // Reached only for a value outside the enum's three named cases.
    return QString();
}
} // namespace

bool TestCertificates::make(const QString &folder)
{
    m_folder = folder;
    // && stops at the first failure, and the authorities come first because server() signs with
    // their .pem and .key files.
    return authority(folder, QStringLiteral("authority")) && authority(folder, QStringLiteral("stranger"))
        && server(
            folder, QStringLiteral("trusted"), QStringLiteral("authority"), QStringLiteral("IP:127.0.0.1"))
        && server(folder, QStringLiteral("othername"), QStringLiteral("authority"),
            QStringLiteral("DNS:update.example.org"))
        && server(
            folder, QStringLiteral("untrusted"), QStringLiteral("stranger"), QStringLiteral("IP:127.0.0.1"));
}

QString TestCertificates::authorityFile() const
{
    return m_folder + QStringLiteral("/authority.pem");
}

QSslConfiguration TestCertificates::serverConfiguration(Server server) const
{
    const QString name = m_folder + QLatin1Char('/') + serverName(server);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // value(0) gives a null certificate when the file holds none.
    configuration.setLocalCertificate(QSslCertificate::fromPath(name + QStringLiteral(".pem")).value(0));
    QFile key(name + QStringLiteral(".key"));
    // A key file that cannot be opened leaves the configuration without a private key; the key is
    // read as elliptic-curve to match the "ec" keys openssl made.
    if (key.open(QIODevice::ReadOnly))
        configuration.setPrivateKey(QSslKey(&key, QSsl::Ec));
    return configuration;
}
