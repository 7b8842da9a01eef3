#pragma once
// The client's settings: one INI file (see AppPaths) with the keys at top level, typed values,
// and defaults registered at run time that answer for keys with no stored value.
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>

namespace quorix {

class UserDefaults {
public:
    // The process's settings, backed by paths::settingsFile().
    static UserDefaults& standard();

    explicit UserDefaults(const QString& filePath);

    void registerDefaults(const QVariantMap& defaults);

    // True when the file holds a value for the key (registered defaults do not count).
    bool hasStoredValue(const QString& key) const;

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant value(const QString& key) const;
    QString string(const QString& key) const;          // "" when absent
    qint64 integer(const QString& key) const;          // 0 when absent or not a number
    bool boolean(const QString& key) const;            // false when absent
    double real(const QString& key) const;             // 0 when absent

    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    void sync();

    QString filePath() const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
    QVariantMap defaults_;
};

} // namespace quorix
