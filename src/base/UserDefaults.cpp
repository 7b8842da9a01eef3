#include "base/UserDefaults.h"

#include "base/AppPaths.h"

#include <QFileInfo>

namespace quorix {

UserDefaults& UserDefaults::standard()
{
    static UserDefaults defaults(paths::settingsFile());
    return defaults;
}

UserDefaults::UserDefaults(const QString& filePath)
{
    paths::ensure(QFileInfo(filePath).absolutePath());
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
    settings_->sync();
}

void UserDefaults::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    settings_->remove(key);
    settings_->sync();
}

void UserDefaults::sync()
{
    std::lock_guard lock(mutex_);
    settings_->sync();
}

QString UserDefaults::filePath() const
{
    return settings_->fileName();
}

} // namespace quorix
