/*
 * Stores, reads and deletes secrets in the desktop Secret Service through libsecret's synchronous
 * binary password calls. Each item is found by two string attributes under one schema: the store's
 * service name and the entry name, so get, set and remove all address the same item for a given
 * name. Any GError is turned into an io AppError by keyring_error, which also frees it.
 * make_secret_store picks a file store instead when the paths are in sandbox mode.
 */
#include "linux/keyring_secret_store.hpp"

#include <libsecret/secret.h>

namespace vorn::platform {

namespace {

// A function-local static, so every call passes the same schema address and the table is built
// once; the attribute list ends with the null-named entry libsecret reads as its terminator.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = {
        "com.vorn.codexlauncher.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Takes ownership of `error` and frees it; a null error, which set() can pass when storing
// returned false without one, gives the text "unknown error".
AppError keyring_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return AppError{"io", "访问系统钥匙串失败：" + text};
}

}  // namespace

Result<std::optional<std::string>> KeyringSecretStore::get(std::string_view name) const {
    const std::string entry(name);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "service",
                                                            service_name_.c_str(), "username", entry.c_str(), nullptr);
    // An error wins even when a value came back; that value is released first so it does not leak.
    if (error) {
        if (value) secret_value_unref(value);
        return fail(keyring_error(error));
    }
    // No matching item is not a failure: it gives an empty optional.
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // Copied by length, not up to a NUL, so secrets with zero bytes survive whole; a null data
    // pointer gives an empty string.
    std::string text(data ? data : "", data ? length : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(text));
}

Result<> KeyringSecretStore::set(std::string_view name, std::string_view value) const {
    const std::string entry(name);
    const std::string label = service_name_ + " " + entry;
    // The bytes go in with an explicit size, and the SecretValue is released right after the store
    // call whether or not it succeeded.
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                          nullptr, &error, "service", service_name_.c_str(), "username",
                                          entry.c_str(), nullptr);
    secret_value_unref(secret);
    // A false result without a GError still fails, reported as "unknown error".
    if (error || !stored) return fail(keyring_error(error));
    return {};
}

Result<> KeyringSecretStore::remove(std::string_view name) const {
    const std::string entry(name);
    GError* error = nullptr;
    // Returns false without an error when there was nothing to remove.
    secret_password_clear_sync(credential_schema(), nullptr, &error, "service", service_name_.c_str(), "username",
                               entry.c_str(), nullptr);
    if (error) return fail(keyring_error(error));
    return {};
}

std::shared_ptr<service::SecretStore> make_secret_store(const service::LauncherPaths& paths) {
    if (paths.sandbox) return std::make_shared<service::FileSecretStore>(paths.app_home / "secrets");
    return std::make_shared<KeyringSecretStore>(std::string(service::kAppIdentifier));
}

}  // namespace vorn::platform
