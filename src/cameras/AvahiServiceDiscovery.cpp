/*
 * Browses for and announces services over one shared daemon connection. Both calls first bring up
 * the poll thread and client, then make their Avahi object under the poll's lock and return an
 * owning handle that frees it when dropped. A found service is resolved on the poll thread, and
 * changes are posted as a full list to the main thread, where the handler runs if the handle still
 * lives. The core reaches live handles through weak references when the client changes state or
 * fails; the handles hold the core strongly, so the connection outlasts the discovery object while
 * one of them exists.
 */
#include "cameras/AvahiServiceDiscovery.h"

#include "core/Log.h"
#include "core/Scheduler.h"
#include "core/SerialQueue.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kalmo {

// The daemon connection and the thread its callbacks run on. The Avahi objects are
// touched on the main thread under the poll's lock, or on the poll thread inside a
// callback (where that lock is held already).
//
// Browses and announcements are freed by their destructors, which take the poll's lock:
// no strong reference to one is ever dropped while that lock is held (on the poll thread
// or under lock()), or the last owner letting go at that moment would deadlock. The poll
// thread takes no strong references at all; the main thread releases the ones it takes
// only after unlock().
struct AvahiServiceDiscovery::Core : std::enable_shared_from_this<Core> {
    explicit Core(Scheduler& s) : scheduler(s) {}
    ~Core();

    bool ensureClient();
    void clientFailed(AvahiClient* failed);
    // Brings every announcement in line with the client's state (main thread).
    void updateAnnouncements();
    void lock() { avahi_threaded_poll_lock(poll); }
    void unlock() { avahi_threaded_poll_unlock(poll); }

    Scheduler& scheduler;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    QString reason;
    std::vector<std::weak_ptr<Browse>> browses;
    std::vector<std::weak_ptr<Announcement>> announcements;
};

struct AvahiServiceDiscovery::Browse {
    // A service seen on one interface and protocol; resolved once its address is known.
    using Key = std::tuple<AvahiIfIndex, AvahiProtocol, std::string>;
    // A set resolver means the address is still being asked for; a set service means it has
    // arrived and the resolver is gone. report() skips entries without a service.
    struct Entry {
        AvahiServiceResolver* resolver = nullptr;
        std::optional<DiscoveredService> service;
    };

    ~Browse();
    void freeObjects();
    // Posts the complete resolved set to the main thread (poll thread).
    void report();

    std::shared_ptr<Core> core;
    std::weak_ptr<Browse> self;
    BrowseHandler onChange;
    FailureHandler onFailure;
    AvahiServiceBrowser* browser = nullptr;
    std::map<Key, Entry> entries;
};

struct AvahiServiceDiscovery::Announcement {
    ~Announcement();
    // Adds the service to the group and commits it (lock held).
    void add();

    std::shared_ptr<Core> core;
    std::string name;
    std::string type;
    quint16 port = 0;
    AvahiEntryGroup* group = nullptr;
};

namespace {
using Core = AvahiServiceDiscovery::Core;
using Browse = AvahiServiceDiscovery::Browse;
using Announcement = AvahiServiceDiscovery::Announcement;

const QLoggingCategory& log() { return logCategory("ServiceDiscovery"); }

void nameThread(AvahiTimeout* timeout, void* api) {
    setCurrentThreadName("kalmo.avahi");
    static_cast<const AvahiPoll*>(api)->timeout_free(timeout);
}

QString addressText(const AvahiAddress* address, AvahiIfIndex interface) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    QString host = QString::fromLatin1(text);
    // A link-local IPv6 address is reachable only through its interface.
    if (address->proto == AVAHI_PROTO_INET6 && host.startsWith(QLatin1String("fe80"), Qt::CaseInsensitive)) {
        char name[IF_NAMESIZE] = {};
        // fe80::1 seen on eth0 becomes fe80::1%eth0. An unspecified interface is negative and,
        // like one whose name can't be found, leaves the address bare.
        if (interface >= 0 && if_indextoname(unsigned(interface), name)) host += u'%' + QString::fromLatin1(name);
    }
    return host;
}

void clientCallback(AvahiClient* client, AvahiClientState state, void* data) {
    auto* core = static_cast<Core*>(data);
    switch (state) {
    case AVAHI_CLIENT_FAILURE: {
        std::weak_ptr<Core> weak = core->weak_from_this();
        core->scheduler.post([weak, client] {
            if (auto alive = weak.lock()) alive->clientFailed(client);
        });
        break;
    }
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_RUNNING: {
        // Done on the main thread: holding an announcement here could make this thread,
        // with the poll's lock held, the one that destroys it.
        std::weak_ptr<Core> weak = core->weak_from_this();
        // The state isn't sent along: updateAnnouncements() reads it afresh, so after several
        // quick changes it acts on the current one.
        core->scheduler.post([weak] {
            if (auto alive = weak.lock()) alive->updateAnnouncements();
        });
        break;
    }
    case AVAHI_CLIENT_CONNECTING:
        break;
    }
}

void resolverCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiResolverEvent event, const char* name, const char*, const char*, const char*,
                      const AvahiAddress* address, uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
                      void* data) {
    auto* browse = static_cast<Browse*>(data);
    const auto it = browse->entries.find({interface, protocol, name ? name : ""});
    // The answer counts only if the entry still waits for this very resolver. Clearing the pointer
    // first leaves the free at the end as the only one.
    if (it != browse->entries.end() && it->second.resolver == resolver) {
        it->second.resolver = nullptr;
        if (event == AVAHI_RESOLVER_FOUND && address)
            it->second.service = DiscoveredService{QString::fromUtf8(name), addressText(address, interface), port};
        else
            browse->entries.erase(it);
        browse->report();
    }
    avahi_service_resolver_free(resolver);
}

void browserCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                     AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                     AvahiLookupResultFlags, void* data) {
    auto* browse = static_cast<Browse*>(data);
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        const Browse::Key key{interface, protocol, name};
        if (browse->entries.count(key)) break;
        AvahiServiceResolver* r =
            avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol, name, type,
                                       domain, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), resolverCallback, browse);
        // Nothing is reported yet, since report() would leave out an entry without an address. The
        // resolver's answer can't overtake this line: it comes on this same thread, after the
        // callback returns.
        if (r) browse->entries[key].resolver = r;
        break;
    }
    case AVAHI_BROWSER_REMOVE: {
        const auto it = browse->entries.find({interface, protocol, name});
        if (it == browse->entries.end()) break;
        // A service that leaves before its address came takes its resolver along; left running,
        // that resolver could call back after the browse is gone, as freeObjects() would no longer
        // find it.
        if (it->second.resolver) avahi_service_resolver_free(it->second.resolver);
        browse->entries.erase(it);
        browse->report();
        break;
    }
    case AVAHI_BROWSER_FAILURE: {
        std::weak_ptr<Browse> weak = browse->self;
        // Freed on the main thread, where a strong reference may be taken. The lock is released
        // before the handler runs, because the handler may browse again, which takes the lock. The
        // local reference keeps the browse alive until the handler returns, even if the handler
        // drops the handle.
        browse->core->scheduler.post([weak] {
            auto alive = weak.lock();
            if (!alive) return;
            alive->core->lock();
            alive->freeObjects();
            alive->core->unlock();
            if (alive->onFailure) alive->onFailure();
        });
        break;
    }
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
}

void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
    auto* a = static_cast<Announcement*>(data);
    if (state == AVAHI_ENTRY_GROUP_COLLISION) {
        // Another service has this name: take the next free one ("Name #2").
        char* next = avahi_alternative_service_name(a->name.c_str());
        a->name = next;
        avahi_free(next);
        // The group still holds the refused name, so it is emptied before add() fills and commits
        // it again. A further collision comes back here: "Studio" becomes "Studio #2", then
        // "Studio #3".
        avahi_entry_group_reset(group);
        a->add();
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
        qCWarning(log()) << "announcement of" << QString::fromStdString(a->type) << "failed:"
                         << avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)));
    }
}
} // namespace

// ---- core -----------------------------------------------------------------------------

AvahiServiceDiscovery::Core::~Core() {
    if (!poll) return;
    // The thread is stopped first, so no callback can run while the client is freed and the lock
    // isn't needed. The caller must not hold it, or the stop would wait for a thread that waits
    // for the lock.
    avahi_threaded_poll_stop(poll);
    if (client) avahi_client_free(client);
    avahi_threaded_poll_free(poll);
}

bool AvahiServiceDiscovery::Core::ensureClient() {
    if (client) return true;
    if (!poll) {
        poll = avahi_threaded_poll_new();
        if (!poll) {
            reason = QStringLiteral("the Avahi thread could not be made");
            return false;
        }
        const AvahiPoll* api = avahi_threaded_poll_get(poll);
        const struct timeval now = {0, 0};
        // A time of zero is already past, so this fires as soon as the loop runs. It is queued
        // before the thread starts, so no lock is needed yet.
        api->timeout_new(api, &now, nameThread, const_cast<AvahiPoll*>(api));
        if (avahi_threaded_poll_start(poll) < 0) {
            avahi_threaded_poll_free(poll);
            poll = nullptr;
            reason = QStringLiteral("the Avahi thread could not start");
            return false;
        }
    }
    int error = 0;
    lock();
    // Flags of 0 make this fail at once when the daemon isn't running. The callback may run inside
    // this call, before client is assigned, so clientCallback() works from its own argument.
    client = avahi_client_new(avahi_threaded_poll_get(poll), AvahiClientFlags(0), clientCallback, this, &error);
    unlock();
    if (!client) {
        reason = QString::fromUtf8(avahi_strerror(error));
        // Nothing to wait for: the thread goes until the next attempt.
        avahi_threaded_poll_stop(poll);
        avahi_threaded_poll_free(poll);
        poll = nullptr;
        return false;
    }
    reason.clear();
    return true;
}

void AvahiServiceDiscovery::Core::updateAnnouncements() {
    // Released after unlock(), below.
    std::vector<std::shared_ptr<Announcement>> held;
    lock();
    const AvahiClientState state = client ? avahi_client_get_state(client) : AVAHI_CLIENT_FAILURE;
    for (const auto& weak : announcements)
        if (auto a = weak.lock()) held.push_back(std::move(a));
    // An empty group is one not yet filled, or one reset while the host name was being registered;
    // a filled one is skipped so its service isn't added twice.
    for (const auto& a : held) {
        if (!a->group) continue;
        if (state == AVAHI_CLIENT_S_REGISTERING || state == AVAHI_CLIENT_S_COLLISION)
            // The host's own name is being registered again: announcements wait for it.
            avahi_entry_group_reset(a->group);
        else if (state == AVAHI_CLIENT_S_RUNNING && avahi_entry_group_is_empty(a->group))
            a->add();
    }
    unlock();
}

void AvahiServiceDiscovery::Core::clientFailed(AvahiClient* failed) {
    // A report about a client already replaced is ignored; otherwise it would free the new
    // connection.
    if (!client || client != failed) return;
    // Freeing the client frees every browser, resolver and entry group made with it.
    // Both lists are released after unlock().
    std::vector<std::shared_ptr<Browse>> failedBrowses;
    std::vector<std::shared_ptr<Announcement>> lostAnnouncements;
    lock();
    for (const auto& weak : browses)
        if (auto b = weak.lock()) {
            // Its objects die with the client below, so the pointers are dropped, not freed;
            // ~Browse would otherwise free them a second time.
            b->browser = nullptr;
            b->entries.clear();
            failedBrowses.push_back(b);
        }
    browses.clear();
    for (const auto& weak : announcements)
        if (auto a = weak.lock()) {
            a->group = nullptr;
            lostAnnouncements.push_back(std::move(a));
        }
    announcements.clear();
    avahi_client_free(client);
    client = nullptr;
    unlock();
    reason = QStringLiteral("the Avahi daemon went away");
    qCWarning(log()) << "lost the Avahi daemon";
    // Handlers run last, with the lock free and client null, so one that browses again gets a new
    // connection. The old handles stay inert and aren't revived by it.
    for (const auto& b : failedBrowses)
        if (b->onFailure) b->onFailure();
}

// ---- browsing -------------------------------------------------------------------------

AvahiServiceDiscovery::Browse::~Browse() {
    core->lock();
    freeObjects();
    core->unlock();
}

// The caller holds the lock. The pointers are cleared, so running this after a failure and again
// from ~Browse frees nothing twice.
void AvahiServiceDiscovery::Browse::freeObjects() {
    for (auto& [key, entry] : entries)
        if (entry.resolver) avahi_service_resolver_free(entry.resolver);
    entries.clear();
    if (browser) avahi_service_browser_free(browser);
    browser = nullptr;
}

void AvahiServiceDiscovery::Browse::report() {
    std::vector<DiscoveredService> services;
    // A service seen on several interfaces or protocols is listed once, by name. The map is
    // ordered by interface, then protocol, and the first resolved entry wins: a camera resolved on
    // interface 2 over both IPv4 and IPv6 is listed with its IPv4 entry.
    for (const auto& [key, entry] : entries) {
        if (!entry.service) continue;
        bool known = false;
        for (const auto& s : services) known = known || s.name == entry.service->name;
        if (!known) services.push_back(*entry.service);
    }
    std::weak_ptr<Browse> weak = self;
    // The post owns its own list, as the entries may change on the poll thread before it runs. An
    // empty list is sent too, which tells the handler that the last service left.
    core->scheduler.post([weak, services = std::move(services)] {
        if (auto alive = weak.lock(); alive && alive->onChange) alive->onChange(services);
    });
}

// ---- announcing -----------------------------------------------------------------------

AvahiServiceDiscovery::Announcement::~Announcement() {
    // The group is already null when the client failed. The core member is released after this
    // body, so if this was its last owner, the connection is torn down with the lock already free.
    core->lock();
    if (group) avahi_entry_group_free(group);
    group = nullptr;
    core->unlock();
}

void AvahiServiceDiscovery::Announcement::add() {
    int result = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                               name.c_str(), type.c_str(), nullptr, nullptr, port, nullptr);
    // This collision is found at once, against a name the local daemon already holds; one found on
    // the network arrives later through groupCallback(). One new name is tried here, and a second
    // failure is only logged.
    if (result == AVAHI_ERR_COLLISION) {
        char* next = avahi_alternative_service_name(name.c_str());
        name = next;
        avahi_free(next);
        result = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                               name.c_str(), type.c_str(), nullptr, nullptr, port, nullptr);
    }
    if (result >= 0) result = avahi_entry_group_commit(group);
    if (result < 0) qCWarning(log()) << "could not announce" << QString::fromStdString(type) << avahi_strerror(result);
}

// ---- the service ------------------------------------------------------------------------

AvahiServiceDiscovery::AvahiServiceDiscovery(Scheduler& scheduler) : core_(std::make_shared<Core>(scheduler)) {}

AvahiServiceDiscovery::~AvahiServiceDiscovery() = default;

QString AvahiServiceDiscovery::unavailableReason() const { return core_->reason; }

std::shared_ptr<void> AvahiServiceDiscovery::browse(const QString& type, BrowseHandler onChange,
                                                    FailureHandler onFailure) {
    if (!core_->ensureClient()) return nullptr;
    auto b = std::make_shared<Browse>();
    b->core = core_;
    // Set before the browser exists, because its callbacks read self on the poll thread.
    b->self = b;
    b->onChange = std::move(onChange);
    b->onFailure = std::move(onFailure);
    core_->lock();
    b->browser = avahi_service_browser_new(core_->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                           type.toUtf8().constData(), nullptr, AvahiLookupFlags(0), browserCallback,
                                           b.get());
    if (b->browser) core_->browses.push_back(b);
    else core_->reason = QString::fromUtf8(avahi_strerror(avahi_client_errno(core_->client)));
    core_->unlock();
    // Returns only after unlock(), because dropping b here runs ~Browse, which takes the lock.
    if (!b->browser) return nullptr;
    return b;
}

std::shared_ptr<void> AvahiServiceDiscovery::announce(const QString& name, const QString& type, quint16 port) {
    if (!core_->ensureClient()) return nullptr;
    auto a = std::make_shared<Announcement>();
    a->core = core_;
    a->name = name.toStdString();
    a->type = type.toStdString();
    a->port = port;
    core_->lock();
    a->group = avahi_entry_group_new(core_->client, groupCallback, a.get());
    if (a->group) {
        core_->announcements.push_back(a);
        // While the host name is still being registered the group stays empty;
        // updateAnnouncements() fills it once the client runs.
        if (avahi_client_get_state(core_->client) == AVAHI_CLIENT_S_RUNNING) a->add();
    } else {
        core_->reason = QString::fromUtf8(avahi_strerror(avahi_client_errno(core_->client)));
    }
    core_->unlock();
    if (!a->group) return nullptr;
    return a;
}

} // namespace kalmo
