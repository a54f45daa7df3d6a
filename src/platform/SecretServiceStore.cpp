#include "platform/SecretServiceStore.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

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

} // namespace

std::unique_ptr<SecretServiceStore> SecretServiceStore::connect() {
    if (!hasSessionBus()) return nullptr;
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        g_clear_error(&error);
        return nullptr;
    }
    g_object_unref(service);
    return std::unique_ptr<SecretServiceStore>(new SecretServiceStore);
}

std::optional<QByteArray> SecretServiceStore::find(const QString& service, const QString& account) {
    GError* error = nullptr;
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.constData(),
                                                            "account", a.constData(), nullptr);
    g_clear_error(&error);
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QByteArray out(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return out;
}

bool SecretServiceStore::replace(const QString& service, const QString& account, const QByteArray& value) {
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.constData(), "account", a.constData(), nullptr);
    const bool cleared = error == nullptr;
    g_clear_error(&error);
    if (value.isEmpty()) return cleared;
    SecretValue* secret = secret_value_new(value.constData(), value.size(), "text/plain");
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, s.constData(),
                                                              secret, nullptr, &error, "service", s.constData(),
                                                              "account", a.constData(), nullptr);
    secret_value_unref(secret);
    g_clear_error(&error);
    return stored;
}

} // namespace kalmo
