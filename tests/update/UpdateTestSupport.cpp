/*
 * Makes signing keys and signatures with OpenSSL, builds archives in memory with libarchive, and
 * writes files to disk. A key lives on only as two PEM texts: the factories write a new key out
 * and free it, and sign() reads the private text back on each call, so a TestKey can be copied
 * without sharing an OpenSSL object. Archive entries are passed on with the names, modes and kinds
 * the caller gave, which is what lets a test build entries an unpacker has to refuse.
 */
#include "UpdateTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace quorix::test {
namespace {

// The pointer leads into the BIO's own buffer, so the bytes are copied here and the caller may
// free the BIO afterwards.
QByteArray bioText(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

// Takes ownership of the key and frees it. The private PEM is written without a cipher, so sign()
// can read it with no passphrase.
TestKey fromKey(EVP_PKEY* key)
{
    TestKey out;
    BIO* pub = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(pub, key);
    out.publicPem = bioText(pub);
    BIO_free(pub);
    BIO* priv = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
    out.privatePem = bioText(priv);
    BIO_free(priv);
    EVP_PKEY_free(key);
    return out;
}

} // namespace

TestKey TestKey::ed25519() { return fromKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")); }
// The bit count is a variadic argument that OpenSSL reads as size_t, so the cast is needed.
TestKey TestKey::rsa() { return fromKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048))); }

QByteArray TestKey::sign(const QByteArray& data) const
{
    BIO* bio = BIO_new_mem_buf(privatePem.constData(), int(privatePem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    const bool ed = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519;
    // Ed25519 takes no separate digest and wants null here. The pctx belongs to ctx and is not
    // freed by itself.
    EVP_DigestSignInit(ctx, &pctx, ed ? nullptr : EVP_sha256(), nullptr, key);
    if (!ed) {
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
        // The salt is as long as the SHA-256 digest, 32 bytes.
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    }
    size_t size = 0;
    // With no output buffer this call only asks for the largest size. The second call signs and
    // sets the real size, to which the result is then cut.
    EVP_DigestSign(ctx, nullptr, &size, reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    QByteArray signature(qsizetype(size), '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    signature.truncate(qsizetype(size));
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return signature;
}

QByteArray makeArchive(const QList<ArchiveEntry>& entries)
{
    // Room for 4 MiB of compressed archive. The writer keeps a pointer into this buffer, so it
    // must not be resized before the archive is closed.
    QByteArray out(4 << 20, '\0');
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, out.data(), size_t(out.size()), &used);
    for (const ArchiveEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        archive_entry_set_perm(entry, mode_t(e.mode));
        switch (e.kind) {
        case ArchiveEntry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.data.size());
            break;
        case ArchiveEntry::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ArchiveEntry::Link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.data.constData());
            break;
        case ArchiveEntry::HardLink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.data.constData());
            break;
        case ArchiveEntry::CharDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            // Only a header is written and no device is made, so this needs no special rights.
            break;
        case ArchiveEntry::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_write_header(a, entry);
        if (e.kind == ArchiveEntry::File && !e.data.isEmpty())
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(entry);
    }
    // Closing flushes what gzip still holds and so settles the used size; the cut below must come
    // after it.
    archive_write_close(a);
    archive_write_free(a);
    out.truncate(qsizetype(used));
    return out;
}

void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed ASSERT leaves only this function: the test is marked as failed but its caller runs
    // on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace quorix::test
