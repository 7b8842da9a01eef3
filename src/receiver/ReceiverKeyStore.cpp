/*
 * Supplies the receiver's private key text and its six-byte hardware address, each taken from a
 * user setting or a built-in default. The key file is opened first, and a new key is made just
 * when the open reports that no file exists; a file that is present but unusable stays where it is
 * and the caller gets an empty string. Nothing is cached, so each call looks at the setting or the
 * file again.
 */
#include "receiver/ReceiverKeyStore.h"

#include "base/AppPaths.h"
#include "base/Log.h"
#include "base/UserDefaults.h"

#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorix::airplay {
namespace {

constexpr int kKeyBits = 2048;
// A PEM key of 4096 bits is about 3.3 KB; a file far larger than that is not a key.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

// A fresh 2048-bit key as PKCS#1 "RSA PRIVATE KEY" PEM text.
std::string generatePem()
{
    EVP_PKEY* pkey = EVP_RSA_gen(kKeyBits);
    if (pkey == nullptr)
        return {};
    std::string pem;
    // "type-specific" asks for the traditional RSA structure instead of PKCS#8. No cipher is set
    // on the context, so the text is unencrypted and the file mode is what keeps it private.
    OSSL_ENCODER_CTX* ectx = OSSL_ENCODER_CTX_new_for_pkey(pkey, OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM", "type-specific", nullptr);
    unsigned char* data = nullptr;
    std::size_t length = 0;
    // With data null on entry the encoder allocates the buffer, which must be freed here;
    // OPENSSL_clear_free wipes the key bytes first. On failure pem stays empty, which callers read
    // as "no key".
    if (ectx != nullptr && OSSL_ENCODER_to_data(ectx, &data, &length) == 1) {
        pem.assign(reinterpret_cast<const char*>(data), length);
        OPENSSL_clear_free(data, length);
    }
    OSSL_ENCODER_CTX_free(ectx);
    EVP_PKEY_free(pkey);
    return pem;
}

// Writes to a neighbouring ".tmp" file and renames it over the target, so an interrupted write
// leaves no half-written key under the real name.
bool writePrivateFile(const QString& path, const std::string& text)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".tmp";
    // The mode argument counts only when the file is created. A leftover temp file keeps its old
    // mode, so the fchmod below sets 0600 before any key byte is written.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    std::size_t written = 0;
    // write may take fewer bytes than offered, so the loop resumes at the first unwritten one. A
    // return of 0 counts as failure, as retrying could spin forever.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(temp.constData());
            return false;
        }
        written += std::size_t(n);
    }
    // fsync comes before rename: the final name must not point at data that has yet to reach the
    // disk.
    const bool ok = ::fsync(fd) == 0 && ::close(fd) == 0 && ::rename(temp.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

} // namespace

QString ReceiverKeyStore::keyPath()
{
    const QString configured = UserDefaults::standard().string(kReceiverKeyPathKey);
    if (!configured.isEmpty())
        return configured;
    return QDir(paths::configDir()).filePath("airplay-receiver-key.pem");
}

std::string ReceiverKeyStore::loadOrCreatePem(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // Opened without following a symbolic link, and narrowed through the open file: whatever the
    // path is swapped for, no other file is read or has its mode changed.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        struct stat st {};
        // O_NONBLOCK lets the open return at once on a FIFO with no writer; this check then turns
        // away FIFOs, directories and devices.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            QX_LOGE("receiver key file {} is not a regular file; not used", path);
            return {};
        }
        // The mask picks the group and other bits: 0644 & 077 is 044, so the mode is narrowed,
        // while 0600 gives 0. If narrowing fails, the key is still used.
        if ((st.st_mode & 077) != 0) {
            QX_LOGW("receiver key file {} was readable by others; narrowing it to the owner", path);
            if (::fchmod(fd, 0600) != 0)
                QX_LOGW("receiver key file {} could not be narrowed: {}", path, std::strerror(errno));
        }
        std::string pem;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                QX_LOGE("receiver key file {} cannot be read: {}", path, std::strerror(errno));
                pem.clear();
                break;
            }
            // The size is tested before appending, so pem ends at most one buffer past the limit
            // (65536 + 4096 bytes), enough for the check below to see the excess.
            if (n == 0 || pem.size() > kMaxKeyFileBytes)
                break;
            pem.append(buffer, std::size_t(n));
        }
        ::close(fd);
        if (pem.size() > kMaxKeyFileBytes) {
            QX_LOGE("receiver key file {} is larger than a key; not used", path);
            return {};
        }
        // The text is not parsed here. An empty file gives the same empty result as a failure and
        // does not lead to a new key.
        return pem;
    }
    if (errno == ELOOP) {
        QX_LOGE("receiver key file {} is a symbolic link; not used", path);
        return {};
    }
    if (errno != ENOENT) {
        QX_LOGE("receiver key file {} cannot be read: {}", path, std::strerror(errno));
        return {};
    }
    // The result is not checked: if the folder is missing, opening the temp file fails and is
    // reported below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::string pem = generatePem();
    if (pem.empty() || !writePrivateFile(path, pem)) {
        QX_LOGE("receiver key could not be made at {}", path);
        return {};
    }
    QX_LOGI("receiver key made at {} ({} bits)", path, kKeyBits);
    return pem;
}

std::optional<HardwareAddress> ReceiverKeyStore::parseHardwareAddress(const QString& text)
{
    const QStringList parts = text.trimmed().split(':');
    if (parts.size() != 6)
        return std::nullopt;
    HardwareAddress address {};
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        const uint value = parts[i].toUInt(&ok, 16);
        // Two digits are required as well as a valid number, so "2:51:04:05:10:30" is refused
        // while "02:51:04:05:10:30" gives 0x02, 0x51 and so on.
        if (!ok || parts[i].size() != 2 || value > 0xff)
            return std::nullopt;
        address[std::size_t(i)] = std::uint8_t(value);
    }
    return address;
}

HardwareAddress ReceiverKeyStore::hardwareAddress()
{
    const QString configured = UserDefaults::standard().string(kReceiverHardwareAddressKey);
    if (!configured.isEmpty()) {
        if (const auto parsed = parseHardwareAddress(configured))
            return *parsed;
        QX_LOGW("setting {} is not six hexadecimal pairs; using the default", kReceiverHardwareAddressKey);
    }
    // Dereferenced unchecked, so the default constant must itself stay six valid pairs.
    return *parseHardwareAddress(kReceiverHardwareAddressDefault);
}

} // namespace quorix::airplay
