#include "signin/vault.hpp"

#include <memory>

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

struct error_free {
  void operator()(GError* e) const { g_error_free(e); }
};
struct object_unref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct table_unref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct value_unref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct item_list_free {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using error_ptr = std::unique_ptr<GError, error_free>;
using service_ptr = std::unique_ptr<SecretService, object_unref>;
using table_ptr = std::unique_ptr<GHashTable, table_unref>;
using value_ptr = std::unique_ptr<SecretValue, value_unref>;
using item_list = std::unique_ptr<GList, item_list_free>;

lumra::failure failure_of(error_ptr& error, const char* fallback) {
  return lumra::fail(error && error->message ? error->message : fallback);
}

// The lookup attributes: service, username and target, never `application`,
// so that items written by other clients match.
table_ptr lookup_attributes(const vault_entry& entry) {
  return table_ptr(secret_attributes_build(&vault_schema, "service", entry.id.service.c_str(), "username",
                                           entry.id.user.c_str(), "target", entry.target.c_str(), nullptr));
}

// A service proxy of its own for each operation, with a transfer session open,
// so that no connection state outlives the call. No Secret Service on the bus
// fails here at once (the bus answers that the name has no owner).
lumra::result<service_ptr> open_service() {
  GError* raw = nullptr;
  SecretService* service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  error_ptr error(raw);
  if (service == nullptr) return failure_of(error, "cannot reach the Secret Service");
  return service_ptr(service);
}

// The items matching the lookup attributes; an empty list is no entry, told
// apart from a failure by the GError alone.
lumra::result<item_list> search(SecretService* service, const vault_entry& entry, SecretSearchFlags flags) {
  table_ptr attributes = lookup_attributes(entry);
  if (!attributes) return lumra::fail("invalid item attributes");
  GError* raw = nullptr;
  GList* items = secret_service_search_sync(service, &vault_schema, attributes.get(), flags, nullptr, &raw);
  error_ptr error(raw);
  if (error) {
    g_list_free_full(items, g_object_unref);
    return failure_of(error, "Secret Service search failed");
  }
  return item_list(items);
}

// The entry, a service proxy and the items that match the entry.
struct matches {
  vault_entry entry;
  service_ptr service;
  item_list items;
};

lumra::result<matches> find_items(const VaultId& id, SecretSearchFlags flags) {
  auto entry = open_vault_entry(id);
  if (!entry.ok()) return lumra::fail(entry.error());
  auto service = open_service();
  if (!service.ok()) return lumra::fail(service.error());
  auto found = search(service->get(), *entry, flags);
  if (!found.ok()) return lumra::fail(found.error());
  return matches{std::move(entry).value(), std::move(service).value(), std::move(found).value()};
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
  auto found = find_items(id, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
  if (!found.ok()) return lumra::fail(found.error());
  const vault_entry& entry = found->entry;

  // secret_value_new copies the bytes into libsecret's own (non-pageable) memory.
  value_ptr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw = nullptr;
  if (found->items != nullptr) {
    // Replace in place: the item may come from another client, whose label and
    // `application` attribute stay as they are.
    for (GList* l = found->items.get(); l != nullptr; l = l->next) {
      if (!secret_item_set_secret_sync(SECRET_ITEM(l->data), value.get(), nullptr, &raw)) {
        error_ptr error(raw);
        return failure_of(error, "cannot set the item's secret");
      }
    }
    return {};
  }

  table_ptr attributes(secret_attributes_build(&vault_schema, "service", entry.id.service.c_str(), "username",
                                               entry.id.user.c_str(), "target", entry.target.c_str(),
                                               "application", client_name, nullptr));
  if (!attributes) return lumra::fail("invalid item attributes");
  const std::string label = entry.id.user + "@" + entry.id.service + ":" + entry.target + " (" + client_name +
                            " " + client_version + ")";
  // No schema here: libsecret would add an `xdg:schema` attribute, and the item
  // must carry exactly the four attributes the other applications expect.
  if (!secret_service_store_sync(found->service.get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                 label.c_str(), value.get(), nullptr, &raw)) {
    error_ptr error(raw);
    return failure_of(error, "cannot store the secret");
  }
  return {};
}

lumra::result<void> delete_vault_entry(const VaultId& id) {
  auto found = find_items(id, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
  if (!found.ok()) return lumra::fail(found.error());
  for (GList* l = found->items.get(); l != nullptr; l = l->next) {
    GError* raw = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &raw)) {
      error_ptr error(raw);
      return failure_of(error, "cannot delete the item");
    }
  }
  return {};
}

lumra::result<std::optional<SharedRecord>> read_shared_record(const VaultId& id) {
  auto found = find_items(id, static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS));
  if (!found.ok()) return lumra::fail(found.error());
  if (found->items == nullptr) return std::optional<SharedRecord>{};

  value_ptr value(secret_item_get_secret(SECRET_ITEM(found->items->data)));
  if (!value) return lumra::fail("the item's secret could not be loaded");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string text(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  value.reset();
  if (!lumra::is_valid_utf8(text)) {
    lumra::wipe(text);
    return lumra::fail("the item's secret is not UTF-8 text");
  }
  auto decoded = decode_shared_record(text);
  lumra::wipe(text);
  if (!decoded.ok() || !is_valid_shared_record(*decoded)) return std::optional<SharedRecord>{};
  return std::optional<SharedRecord>(std::move(decoded).value());
}

}  // namespace signin
