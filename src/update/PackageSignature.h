#pragma once
// The publisher's detached signature over a package's bytes: Ed25519, or RSA-PSS with SHA-256 (salt
// length as the signer chose), checked against the publisher's public key (PEM) before anything of
// the package is used.
#include <QByteArray>
#include <QString>

namespace quorix::update {

struct SignatureCheck {
    bool valid = false;
    QString reason; // why not, when not valid
};

// Checks `signature` over the file's bytes. An empty key refuses every package.
SignatureCheck verifyPackageSignature(const QString& packagePath, const QByteArray& signature, const QByteArray& publicKeyPem);
// The same over bytes in memory.
SignatureCheck verifySignature(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKeyPem);

} // namespace quorix::update
