#include "platform/SecretServiceStore.h"

#include "core/Scheduler.h"
#include "core/StoppableWorker.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>
#include <deque>
#include <future>
#include <mutex>

// GLib names a field "signals", which Qt keeps as a keyword.
#undef signals
#include <libsecret/secret.h>

namespace kalmo {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"com.mervaloft.kalmo.GenericPassword",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Whether a session bus can be reached without starting one: with no address and no
// bus socket in the runtime folder, the library would try to launch a bus of its own.
bool hasSessionBus() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

using Answer = SecretStore::Answer;

Answer failedWith(const GError* error) {
    Answer a;
    a.outcome = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ? Answer::Outcome::locked
                                                                             : Answer::Outcome::failed;
    if (a.outcome == Answer::Outcome::failed) a.failure = QString::fromUtf8(error->message);
    return a;
}

Answer lockedAnswer() {
    Answer a;
    a.outcome = Answer::Outcome::locked;
    return a;
}

// The items of one search, let go with it.
struct FoundItems {
    GList* items = nullptr;
    ~FoundItems() { g_list_free_full(items, g_object_unref); }
};

// One asynchronous call of the library, with what to do when it completes.
struct Call {
    std::function<void(GAsyncResult*)> done;
};

void onCallReady(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    call->done(result);
}

gpointer callData(std::function<void(GAsyncResult*)> done) { return new Call{std::move(done)}; }

} // namespace

// What the main thread and the keyring thread share. The library is called on the
// keyring thread only, in a main context of that thread's own, so that its callbacks
// (a prompt's end included) and its cancellation run there too.
struct SecretServiceStore::Requests {
    // A request: starts its calls on the keyring thread and, once they are all done,
    // calls finished().
    using Request = std::function<void(Requests&)>;

    explicit Requests(Scheduler& s) : scheduler(s) {}
    ~Requests() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
        g_object_unref(cancellable);
    }

    // From any thread: the keyring thread starts what waits, or ends, in a later turn of
    // its loop (never in the calling thread, as g_main_context_invoke could). Only this
    // object passes through the library's queue; what it carries is behind `mutex`.
    void wake() {
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                static_cast<Requests*>(data)->woken();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
    }

    // Main thread.
    void ask(Request request) {
        {
            std::lock_guard lock(mutex);
            waiting.push_back(std::move(request));
        }
        wake();
    }
    // From any thread.
    void askToEnd() {
        {
            std::lock_guard lock(mutex);
            ending = true;
        }
        wake();
    }

    // Keyring thread.
    void woken() {
        bool end;
        {
            std::lock_guard lock(mutex);
            end = ending;
        }
        if (end)
            this->end();
        else
            startNext();
    }

    // Keyring thread: one request at a time, so each sees what the one before it left.
    void startNext() {
        if (busy) return;
        Request next;
        {
            std::lock_guard lock(mutex);
            if (waiting.empty()) return;
            next = std::move(waiting.front());
            waiting.pop_front();
        }
        busy = true;
        next(*this);
    }
    void finished() {
        busy = false;
        startNext();
    }

    // Keyring thread: the answer goes to the main thread, unless the store is gone.
    void answer(const SecretStore::Answered& to, const Answer& answer) {
        std::lock_guard lock(mutex);
        if (closed || !to) return;
        scheduler.post([to, answer] { to(answer); });
    }

    // Keyring thread: a prompt that is up is dismissed, the calls under way end, and
    // the loop with them.
    void end() {
        g_cancellable_cancel(cancellable);
        g_main_loop_quit(loop);
    }

    Scheduler& scheduler;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GCancellable* cancellable = g_cancellable_new();
    std::mutex mutex;
    std::deque<Request> waiting;
    bool closed = false;
    bool ending = false;
    // Keyring thread only.
    bool busy = false;
};

SecretServiceStore::SecretServiceStore(Scheduler& scheduler)
    : requests_(std::make_shared<Requests>(scheduler)),
      worker_(std::make_unique<StoppableWorker>(
          "kalmo.keyring", "SecretStore", QStringLiteral("The keyring's thread"),
          [requests = requests_](std::stop_token stop) {
              g_main_context_push_thread_default(requests->context);
              {
                  std::stop_callback onStop(stop, [r = requests.get()] { r->askToEnd(); });
                  g_main_loop_run(requests->loop);
              }
              // What the cancelled calls have to say lets go of what they hold.
              while (g_main_context_iteration(requests->context, FALSE)) {
              }
              g_main_context_pop_thread_default(requests->context);
          })) {}

SecretServiceStore::~SecretServiceStore() {
    {
        std::lock_guard lock(requests_->mutex);
        requests_->closed = true;
        requests_->waiting.clear();
    }
    worker_->stop();
}

std::unique_ptr<SecretServiceStore> SecretServiceStore::connect(Scheduler& scheduler) {
    if (!hasSessionBus()) return nullptr;
    std::unique_ptr<SecretServiceStore> store(new SecretServiceStore(scheduler));
    auto reached = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = reached->get_future();
    store->requests_->ask([reached](Requests& r) {
        secret_service_get(SECRET_SERVICE_OPEN_SESSION, r.cancellable, onCallReady,
                           callData([&r, reached](GAsyncResult* result) {
                               GError* error = nullptr;
                               SecretService* service = secret_service_get_finish(result, &error);
                               g_clear_error(&error);
                               if (service) g_object_unref(service);
                               reached->set_value(service != nullptr);
                               r.finished();
                           }));
    });
    if (!answered.get()) return nullptr;
    return store;
}

void SecretServiceStore::find(const QString& service, const QString& account, Answered answer) {
    requests_->ask([s = service.toUtf8(), a = account.toUtf8(), answer = std::move(answer)](Requests& r) {
        GHashTable* attributes =
            secret_attributes_build(schema(), "service", s.constData(), "account", a.constData(), nullptr);
        // A locked item is unlocked first: the keyring asks its owner for its password.
        secret_service_search(
            nullptr, schema(), attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), r.cancellable,
            onCallReady, callData([&r, answer](GAsyncResult* result) {
                GError* error = nullptr;
                FoundItems found{secret_service_search_finish(nullptr, result, &error)};
                Answer out;
                if (error) {
                    out = failedWith(error);
                    g_error_free(error);
                } else if (found.items) {
                    // Its value is there once the keyring is open, whatever the item
                    // still says of its lock.
                    auto* item = SECRET_ITEM(found.items->data);
                    if (SecretValue* value = secret_item_get_secret(item)) {
                        gsize length = 0;
                        const gchar* bytes = secret_value_get(value, &length);
                        out.value = QByteArray(bytes, static_cast<qsizetype>(length));
                        secret_value_unref(value);
                    } else if (secret_item_get_locked(item)) {
                        out = lockedAnswer();
                    }
                }
                r.answer(answer, out);
                r.finished();
            }));
        g_hash_table_unref(attributes);
    });
}

namespace {

// The steps of a replace, each started when the one before it completes: the items
// there are found, the locked ones unlocked (the keyring asks its owner once), all of
// them deleted, and the new value stored. A keyring left locked changes nothing.
struct Replacing : std::enable_shared_from_this<Replacing> {
    Replacing(SecretServiceStore::Requests& r, QByteArray s, QByteArray a, QByteArray v, SecretStore::Answered to)
        : requests(r), service(std::move(s)), account(std::move(a)), value(std::move(v)), answer(std::move(to)) {}

    void begin() {
        GHashTable* attributes = secret_attributes_build(schema(), "service", service.constData(), "account",
                                                         account.constData(), nullptr);
        secret_service_search(nullptr, schema(), attributes, SECRET_SEARCH_ALL, cancellable(), onCallReady,
                              callData([self = shared_from_this()](GAsyncResult* result) { self->found(result); }));
        g_hash_table_unref(attributes);
    }
    void found(GAsyncResult* result) {
        GError* error = nullptr;
        FoundItems items{secret_service_search_finish(nullptr, result, &error)};
        if (error) return fail(error);
        GList* lockedItems = nullptr;
        for (GList* i = items.items; i; i = i->next)
            if (secret_item_get_locked(SECRET_ITEM(i->data))) lockedItems = g_list_prepend(lockedItems, i->data);
        if (!lockedItems) return clear();
        secret_service_unlock(nullptr, lockedItems, cancellable(), onCallReady,
                              callData([self = shared_from_this()](GAsyncResult* unlocked) {
                                  GError* unlockError = nullptr;
                                  const gint count = secret_service_unlock_finish(nullptr, unlocked, nullptr,
                                                                                  &unlockError);
                                  if (unlockError) return self->fail(unlockError);
                                  if (count <= 0) return self->end(lockedAnswer());
                                  self->clear();
                              }));
        g_list_free(lockedItems);
    }
    void clear() {
        secret_password_clear(schema(), cancellable(), onCallReady,
                              callData([self = shared_from_this()](GAsyncResult* result) {
                                  GError* error = nullptr;
                                  // False without an error: there was nothing to delete.
                                  secret_password_clear_finish(result, &error);
                                  if (error) return self->fail(error);
                                  if (self->value.isEmpty()) return self->end(SecretStore::Answer{});
                                  self->store();
                              }),
                              "service", service.constData(), "account", account.constData(), nullptr);
    }
    void store() {
        SecretValue* secret = secret_value_new(value.constData(), value.size(), "text/plain");
        secret_password_store_binary(schema(), SECRET_COLLECTION_DEFAULT, service.constData(), secret, cancellable(),
                                     onCallReady, callData([self = shared_from_this()](GAsyncResult* result) {
                                         GError* error = nullptr;
                                         secret_password_store_finish(result, &error);
                                         if (error) return self->fail(error);
                                         self->end(SecretStore::Answer{});
                                     }),
                                     "service", service.constData(), "account", account.constData(), nullptr);
        secret_value_unref(secret);
    }
    void fail(GError* error) {
        const SecretStore::Answer out = failedWith(error);
        g_error_free(error);
        end(out);
    }
    void end(const SecretStore::Answer& out) {
        requests.answer(answer, out);
        requests.finished();
    }
    GCancellable* cancellable() const { return requests.cancellable; }

    SecretServiceStore::Requests& requests;
    QByteArray service, account, value;
    SecretStore::Answered answer;
};

} // namespace

void SecretServiceStore::replace(const QString& service, const QString& account, const QByteArray& value,
                                 Answered answer) {
    requests_->ask([s = service.toUtf8(), a = account.toUtf8(), value, answer = std::move(answer)](Requests& r) {
        std::make_shared<Replacing>(r, s, a, value, answer)->begin();
    });
}

} // namespace kalmo
