#pragma once
// What the update tests share: a publisher key made at test time, signatures with it, release
// archives written with libarchive (any entry, good or hostile), and files written in place.
#include <QByteArray>
#include <QList>
#include <QString>

namespace quorix::test {

struct TestKey {
    QByteArray publicPem;
    QByteArray privatePem;
    static TestKey ed25519();
    static TestKey rsa();
    QByteArray sign(const QByteArray& data) const; // Ed25519, or RSA-PSS with SHA-256
};

struct ArchiveEntry {
    enum Kind { File, Folder, Link, HardLink, CharDevice, Fifo };
    Kind kind = File;
    QByteArray name;
    QByteArray data;      // file contents, or the link's target
    int mode = 0644;
};

// A gzip-compressed tar archive of the entries, in order.
QByteArray makeArchive(const QList<ArchiveEntry>& entries);

// Writes DATA to the file at PATH, making its folders first; a file that cannot be written fails
// the test.
void writeFile(const QString& path, const QByteArray& data);

} // namespace quorix::test
