#pragma once

#include <QSslConfiguration>
#include <QString>

// Certificates for HTTPS servers on 127.0.0.1 in tests, made afresh with openssl: a certificate
// authority that the test trusts, and server certificates signed by it or by a second authority
// that nobody trusts.
class TestCertificates
{
public:
    enum class Server
    {
        Trusted, // for 127.0.0.1, signed by the trusted authority
        OtherName, // for another host name, signed by the trusted authority
        UntrustedIssuer, // for 127.0.0.1, signed by an authority nobody trusts
    };

    // Makes the keys and certificates in folder, which must exist; false when openssl fails.
    bool make(const QString &folder);

    // The trusted authority's certificate, a PEM file.
    QString authorityFile() const;
    // What HttpServer::setTlsConfiguration needs for a server of that kind.
    QSslConfiguration serverConfiguration(Server server) const;

private:
    QString m_folder;
};
