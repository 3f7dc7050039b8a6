#include "signin/vault.hpp"

#include <libsecret/secret.h>

#include "lumra/settings.hpp"
#include "lumra/text.hpp"

namespace signin {
namespace {

constexpr const char* default_target = "default";
constexpr const char* client_name = LUMRA_VAULT_CLIENT_NAME;
constexpr const char* client_version = LUMRA_VAULT_CLIENT_VERSION;

// DONT_MATCH_NAME: items that other applications wrote carry no schema name of
// ours, and lookups must find them by the three attributes alone.
const SecretSchema vault_schema = {
    "lumra.signin.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

lumra::failure failure_of(const GError* error, const char* fallback) {
  return lumra::fail(error != nullptr && error->message != nullptr ? error->message : fallback);
}

// The lookup attributes: service, username and target, never `application`,
// so that items written by other clients match. The caller owns the table.
GHashTable* lookup_attributes(const vault_entry& entry) {
  return secret_attributes_build(&vault_schema, "service", entry.id.service.c_str(), "username",
                                 entry.id.user.c_str(), "target", entry.target.c_str(), nullptr);
}

// The entry, a service proxy and the items that match the entry, all owned by
// `with_items` for the length of one operation.
struct matches {
  vault_entry entry;
  SecretService* service = nullptr;
  GList* items = nullptr;
};

// Runs `use(matches&)` with the items matching `id`. A service proxy of its
// own for each operation, with a transfer session open, so that no connection
// state outlives the call. No Secret Service on the bus fails at once (the bus
// answers that the name has no owner). An empty list is no entry, told apart
// from a failure by the GError alone.
template <class R, class Use>
R with_items(const VaultId& id, SecretSearchFlags flags, Use&& use) {
  auto entry = open_vault_entry(id);
  if (!entry.ok()) return lumra::fail(entry.error());
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return failure_of(error, "cannot reach the Secret Service");
  g_autoptr(GHashTable) attributes = lookup_attributes(*entry);
  if (attributes == nullptr) return lumra::fail("invalid item attributes");
  g_autolist(SecretItem) items = secret_service_search_sync(service, &vault_schema, attributes, flags, nullptr, &error);
  if (error != nullptr) return failure_of(error, "Secret Service search failed");
  matches found{std::move(entry).value(), service, items};
  return use(found);
}

}  // namespace

VaultId shared_vault_id() { return VaultId{std::string(lumra::settings::signin_service), "shared"}; }

lumra::result<vault_entry> open_vault_entry(const VaultId& id) {
  // libsecret sends attribute values as D-Bus strings, which must be UTF-8 without NUL.
  for (const std::string* value : {&id.service, &id.user}) {
    if (!lumra::is_valid_utf8(*value) || value->find('\0') != std::string::npos) {
      return lumra::fail("item attributes must be UTF-8 text");
    }
  }
  return vault_entry{id, default_target};
}

lumra::result<void> write_vault_secret(const VaultId& id, std::string_view secret) {
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
  return with_items<lumra::result<void>>(id, flags, [&](matches& found) -> lumra::result<void> {
    const vault_entry& entry = found.entry;
    // secret_value_new copies the bytes into libsecret's own (non-pageable) memory.
    g_autoptr(SecretValue) value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    g_autoptr(GError) error = nullptr;
    if (found.items != nullptr) {
      // Replace in place: the item may come from another client, whose label and
      // `application` attribute stay as they are.
      for (GList* l = found.items; l != nullptr; l = l->next) {
        if (!secret_item_set_secret_sync(SECRET_ITEM(l->data), value, nullptr, &error)) {
          return failure_of(error, "cannot set the item's secret");
        }
      }
      return {};
    }

    g_autoptr(GHashTable) attributes =
        secret_attributes_build(&vault_schema, "service", entry.id.service.c_str(), "username", entry.id.user.c_str(),
                                "target", entry.target.c_str(), "application", client_name, nullptr);
    if (attributes == nullptr) return lumra::fail("invalid item attributes");
    const std::string label = entry.id.user + "@" + entry.id.service + ":" + entry.target + " (" + client_name +
                              " " + client_version + ")";
    // No schema here: libsecret would add an `xdg:schema` attribute, and the item
    // must carry exactly the four attributes the other applications expect.
    if (!secret_service_store_sync(found.service, nullptr, attributes, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   value, nullptr, &error)) {
      return failure_of(error, "cannot store the secret");
    }
    return {};
  });
}

lumra::result<void> delete_vault_entry(const VaultId& id) {
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
  return with_items<lumra::result<void>>(id, flags, [](matches& found) -> lumra::result<void> {
    for (GList* l = found.items; l != nullptr; l = l->next) {
      g_autoptr(GError) error = nullptr;
      if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &error)) {
        return failure_of(error, "cannot delete the item");
      }
    }
    return {};
  });
}

lumra::result<std::optional<SharedRecord>> read_shared_record(const VaultId& id) {
  using read_result = lumra::result<std::optional<SharedRecord>>;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  return with_items<read_result>(id, flags, [](matches& found) -> read_result {
    if (found.items == nullptr) return std::optional<SharedRecord>{};
    std::string text;
    {
      g_autoptr(SecretValue) value = secret_item_get_secret(SECRET_ITEM(found.items->data));
      if (value == nullptr) return lumra::fail("the item's secret could not be loaded");
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      text.assign(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    }
    if (!lumra::is_valid_utf8(text)) {
      lumra::wipe(text);
      return lumra::fail("the item's secret is not UTF-8 text");
    }
    auto decoded = decode_shared_record(text);
    lumra::wipe(text);
    if (!decoded.ok() || !is_valid_shared_record(*decoded)) return std::optional<SharedRecord>{};
    return std::optional<SharedRecord>(std::move(decoded).value());
  });
}

}  // namespace signin
