// GLib's headers use "signals" as a member name, which Qt's headers define as a keyword.
#ifdef signals
#undef signals
#endif
#include <libsecret/secret.h>

#include "Platform/LibsecretBackend.h"

namespace vornix::platform {

namespace {

const SecretSchema* schema()
{
    static const SecretSchema s = {
        "com.vornix.Credentials",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"marker", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

int statusOf(GError* error)
{
    if (error == nullptr) {
        return SecretStatus::success;
    }
    int status = SecretStatus::serviceUnavailable; // bus or service missing, D-Bus failures
    if (error->domain == secret_error_get_quark()) {
        status = error->code == SECRET_ERROR_IS_LOCKED        ? SecretStatus::lockedOrRefused
                 : error->code == SECRET_ERROR_NO_SUCH_OBJECT ? SecretStatus::itemNotFound
                                                              : SecretStatus::backendFailure;
    } else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
        status = SecretStatus::promptDismissed;
    }
    g_error_free(error);
    return status;
}

GHashTable* baseAttributes(const QByteArray& service, const QByteArray& account)
{
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.constData()));
    g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.constData()));
    return attrs;
}

} // namespace

namespace {

// The first item of (service, account), unlocked when possible; nullptr with *status set otherwise.
::SecretItem* findItem(const QString& service, const QString& account, bool withValue, int* status)
{
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    GHashTable* attrs = baseAttributes(s, a);
    GError* error = nullptr;
    const int flags = SECRET_SEARCH_UNLOCK | (withValue ? SECRET_SEARCH_LOAD_SECRETS : 0);
    GList* items =
        secret_service_search_sync(nullptr, schema(), attrs, static_cast<SecretSearchFlags>(flags), nullptr, &error);
    g_hash_table_unref(attrs);
    *status = statusOf(error);
    ::SecretItem* first = nullptr;
    if (*status == SecretStatus::success && items != nullptr) {
        first = static_cast<::SecretItem*>(g_object_ref(items->data));
    } else if (*status == SecretStatus::success) {
        *status = SecretStatus::itemNotFound;
    }
    g_list_free_full(items, g_object_unref);
    if (first != nullptr && secret_item_get_locked(first)) {
        g_object_unref(first);
        *status = SecretStatus::lockedOrRefused; // the unlock prompt was refused or could not be shown
        return nullptr;
    }
    return first;
}

} // namespace

SecretSearch LibsecretBackend::find(const QString& service, const QString& account, bool withValue)
{
    SecretSearch result;
    ::SecretItem* item = findItem(service, account, withValue, &result.status);
    if (item == nullptr) {
        return result;
    }
    StoredSecret found;
    GHashTable* attrs = secret_item_get_attributes(item);
    if (const auto* marker = static_cast<const char*>(g_hash_table_lookup(attrs, "marker"))) {
        found.marker = QString::fromUtf8(marker);
    }
    g_hash_table_unref(attrs);
    if (withValue) {
        if (SecretValue* value = secret_item_get_secret(item)) {
            if (const gchar* text = secret_value_get_text(value)) {
                found.value = QString::fromUtf8(text);
            }
            secret_value_unref(value);
        }
    }
    g_object_unref(item);
    result.item = found;
    return result;
}

int LibsecretBackend::add(const QString& service, const QString& account, const QString& marker, const QString& value)
{
    GError* error = nullptr;
    const QByteArray label = QStringLiteral("Vornix (%1)").arg(account).toUtf8();
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), value.toUtf8().constData(),
                               nullptr, &error, "service", service.toUtf8().constData(), "account",
                               account.toUtf8().constData(), "marker", marker.toUtf8().constData(), nullptr);
    return statusOf(error);
}

int LibsecretBackend::update(const QString& service, const QString& account, const QString& value)
{
    int status = SecretStatus::success;
    ::SecretItem* item = findItem(service, account, false, &status);
    if (item == nullptr) {
        return status;
    }
    const QByteArray bytes = value.toUtf8();
    SecretValue* secret = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    GError* error = nullptr;
    secret_item_set_secret_sync(item, secret, nullptr, &error);
    secret_value_unref(secret);
    g_object_unref(item);
    return statusOf(error);
}

int LibsecretBackend::remove(const QString& service, const QString& account)
{
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "service", service.toUtf8().constData(), "account",
                                   account.toUtf8().constData(), nullptr);
    const int status = statusOf(error);
    if (status != SecretStatus::success) {
        return status;
    }
    return removed ? SecretStatus::success : SecretStatus::itemNotFound;
}

} // namespace vornix::platform
