#include "base/UserDefaults.h"

#include "base/AppPaths.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorix {
namespace {

// The settings hold the user's names and choices: only the user reads them. The file is made 0600
// before QSettings first writes it (QSettings writes a temporary file and renames it over the old
// one, taking the old file's mode, so a file that exists with 0600 keeps it), and a file left with
// a wider mode is narrowed. Done before every write, so a file removed meanwhile comes back 0600.
void keepPrivate(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return; // QSettings reports the unwritable file through its status
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0600)
        (void)::fchmod(fd, 0600);
    ::close(fd);
}

} // namespace

UserDefaults& UserDefaults::standard()
{
    static UserDefaults defaults(paths::settingsFile());
    return defaults;
}

UserDefaults::UserDefaults(const QString& filePath)
{
    paths::ensure(QFileInfo(filePath).absolutePath());
    keepPrivate(filePath);
    settings_ = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    std::lock_guard lock(mutex_);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        defaults_.insert(it.key(), it.value());
}

bool UserDefaults::hasStoredValue(const QString& key) const
{
    std::lock_guard lock(mutex_);
    return settings_->contains(key);
}

QVariant UserDefaults::value(const QString& key) const
{
    std::lock_guard lock(mutex_);
    if (settings_->contains(key))
        return settings_->value(key);
    return defaults_.value(key);
}

QString UserDefaults::string(const QString& key) const
{
    const QVariant v = value(key);
    return v.isValid() ? v.toString() : QString();
}

qint64 UserDefaults::integer(const QString& key) const
{
    bool ok = false;
    const qint64 n = value(key).toLongLong(&ok);
    return ok ? n : 0;
}

bool UserDefaults::boolean(const QString& key) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return false;
    // INI files hand values back as text: "true"/"false" and numbers both read sensibly.
    const QString text = v.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("yes"))
        return true;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok && n != 0;
}

double UserDefaults::real(const QString& key) const
{
    bool ok = false;
    const double d = value(key).toDouble(&ok);
    return ok ? d : 0.0;
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    std::lock_guard lock(mutex_);
    settings_->setValue(key, value);
    keepPrivate(settings_->fileName());
    settings_->sync();
}

void UserDefaults::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    settings_->remove(key);
    keepPrivate(settings_->fileName());
    settings_->sync();
}

void UserDefaults::sync()
{
    std::lock_guard lock(mutex_);
    keepPrivate(settings_->fileName());
    settings_->sync();
}

QString UserDefaults::filePath() const
{
    return settings_->fileName();
}

} // namespace quorix
