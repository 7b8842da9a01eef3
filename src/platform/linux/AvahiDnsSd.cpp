// DNS-SD publishing through the Avahi daemon, on Avahi's own threaded event loop.
#include "platform/api/DnsSdPublisher.h"

#include "base/Log.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <mutex>

namespace quorix::net {

namespace {

// Avahi wants types without the trailing dot ("_http._tcp") and domains likewise.
QByteArray withoutTrailingDot(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    // "_http._tcp." becomes "_http._tcp". A domain of "." ends up empty, which addService() treats
    // like no domain at all.
    while (bytes.endsWith('.'))
        bytes.chop(1);
    return bytes;
}

// One published service, from start() until destruction. Avahi's client state leads to
// addService(), and the entry group's state comes back through onGroup(). Once the loop is started
// these callbacks run on its thread, while isEstablished() and serviceName() may be called from
// others; hence the atomic flag and the mutex around the name.
class AvahiRegistration : public DnsSdRegistration {
public:
    AvahiRegistration(QByteArray type, QByteArray domain, QByteArray name, quint16 port)
        : type_(std::move(type)), domain_(std::move(domain)), name_(std::move(name)), port_(port)
    {
    }

    ~AvahiRegistration() override
    {
        // The loop is stopped first so that no callback runs while the client is being freed, and
        // the poll object goes last because the client uses it. The null checks cover a start()
        // that failed halfway.
        if (poll_)
            avahi_threaded_poll_stop(poll_);
        if (client_)
            avahi_client_free(client_); // frees the entry group too
        if (poll_)
            avahi_threaded_poll_free(poll_);
    }

    bool start()
    {
        poll_ = avahi_threaded_poll_new();
        if (!poll_)
            return false;
        int error = 0;
        // With no flags set, creation fails at once when no daemon is running, instead of waiting
        // for one to appear. Avahi keeps the pointer to this object for its callbacks, so the
        // object must stay at its address.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), &AvahiRegistration::clientChanged, this, &error);
        if (!client_) {
            QX_LOGI("DNS-SD: no Avahi daemon to publish \"{}\" on port {} ({}); not published", type_.toStdString(), port_,
                    avahi_strerror(error));
            return false;
        }
        // The callback may have run inside avahi_client_new already; the loop runs it from now on.
        if (avahi_threaded_poll_start(poll_) < 0) {
            QX_LOGW("DNS-SD: Avahi's event loop did not start");
            return false;
        }
        // True means that publishing is under way; isEstablished() turns true only when the daemon
        // confirms the entry group.
        return true;
    }

    bool isEstablished() const override { return established_.load(); }
    // The name can change after a collision, so a value read before the service is established may
    // not be the final one.
    QString serviceName() const override
    {
        std::lock_guard lock(nameMutex_);
        return QString::fromUtf8(name_);
    }

private:
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* self)
    {
        static_cast<AvahiRegistration*>(self)->onClient(client, state);
    }
    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self)
    {
        static_cast<AvahiRegistration*>(self)->onGroup(group, state);
    }

    // Works with the client it is given and not with client_, which is still null when Avahi makes
    // the first call from inside avahi_client_new.
    void onClient(AvahiClient* client, AvahiClientState state)
    {
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            addService(client);
            break;
        // In both states the host name is not settled, so the service is withdrawn. The group
        // itself is kept, and addService() fills it again when the client is back in the running
        // state.
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            established_.store(false);
            if (group_)
                avahi_entry_group_reset(group_);
            break;
        case AVAHI_CLIENT_FAILURE:
            established_.store(false);
            QX_LOGW("DNS-SD: the Avahi client failed: {}", avahi_strerror(avahi_client_errno(client)));
            break;
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    }

    void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state)
    {
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            established_.store(true);
            QX_LOGI("DNS-SD: \"{}\" published as \"{}\" on port {}", type_.toStdString(), serviceName().toStdString(), port_);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION: {
            // Avahi derives the next name: "Desk" becomes "Desk #2", and that becomes "Desk #3" if
            // it is taken as well. Reading name_ needs no lock here because only Avahi's callbacks
            // write it; the write below does, because of serviceName().
            char* alternative = avahi_alternative_service_name(name_.constData());
            {
                std::lock_guard lock(nameMutex_);
                name_ = alternative;
            }
            // Avahi allocated the string, so Avahi's own function frees it, once name_ holds a
            // copy.
            avahi_free(alternative);
            QX_LOGI("DNS-SD: name taken, trying \"{}\"", serviceName().toStdString());
            addService(avahi_entry_group_get_client(group));
            break;
        }
        case AVAHI_ENTRY_GROUP_FAILURE:
            QX_LOGW("DNS-SD: publishing failed: {}", avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }

    void addService(AvahiClient* client)
    {
        // Filled in only while empty, so a name changed by a collision is kept when the daemon
        // restarts the registration.
        if (name_.isEmpty()) {
            // The computer's name, as the service is meant to be known by it.
            std::lock_guard lock(nameMutex_);
            name_ = avahi_client_get_host_name(client);
        }
        if (!group_)
            group_ = avahi_entry_group_new(client, &AvahiRegistration::groupChanged, this);
        if (!group_) {
            QX_LOGW("DNS-SD: no entry group: {}", avahi_strerror(avahi_client_errno(client)));
            return;
        }
        // Clears what an earlier call added, so that a renamed service replaces the old entry. For
        // a new group there is nothing to clear.
        avahi_entry_group_reset(group_);
        // Published on all interfaces and for both IP versions. The null host stands for this
        // computer, a null domain for the daemon's default, and the last null ends an empty list
        // of TXT records.
        const int added = avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                        name_.constData(), type_.constData(),
                                                        domain_.isEmpty() ? nullptr : domain_.constData(), nullptr, port_,
                                                        nullptr);
        // Nothing is announced before the commit, which is skipped if adding failed. Its outcome
        // arrives later in onGroup().
        if (added < 0 || avahi_entry_group_commit(group_) < 0)
            QX_LOGW("DNS-SD: \"{}\" could not be added: {}", type_.toStdString(), avahi_strerror(avahi_client_errno(client)));
    }

    QByteArray type_, domain_;
    mutable std::mutex nameMutex_;
    QByteArray name_;
    quint16 port_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    std::atomic<bool> established_ {false};
};

} // namespace

std::unique_ptr<DnsSdRegistration> DnsSdRegistration::publish(const QString& type, const QString& domain, const QString& name,
                                                               quint16 port)
{
    auto registration = std::make_unique<AvahiRegistration>(withoutTrailingDot(type), withoutTrailingDot(domain), name.toUtf8(), port);
    // On failure the registration is destroyed here, and its destructor frees whatever start() had
    // already made.
    if (!registration->start())
        return nullptr;
    return registration;
}

} // namespace quorix::net
