#pragma once
// The process's named-notification centre: observers register for a name (and optionally an
// object), and every post is delivered synchronously on the posting thread, in registration
// order, before post() returns.
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace quorix {

struct Notification {
    QString name;
    QVariant object;      // the sender's object, if any (often a text such as a host address)
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using Token = std::uint64_t;

    // The default centre of the process.
    static NotificationCenter& defaultCenter();

    // Registers `handler` for `name`. `owner` groups registrations so that removeObserver(owner)
    // drops them all at once; it is never dereferenced.
    Token addObserver(const QString& name, const void* owner, Handler handler);
    void removeObserver(Token token);
    void removeObserver(const void* owner);
    void removeObserver(const void* owner, const QString& name);

    void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});
    void post(const Notification& notification);

    // Number of live registrations for a name (for diagnostics and tests).
    int observerCount(const QString& name) const;

private:
    struct Entry {
        Token token;
        QString name;
        const void* owner;
        std::shared_ptr<Handler> handler;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    Token nextToken_ = 1;
};

} // namespace quorix
