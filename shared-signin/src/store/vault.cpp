#include "signin/vault.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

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

// How long one store operation may wait for the Secret Service, an unlock
// prompt apart. A holder of device.lock makes store operations and platform
// exchanges, and all of them together must end well inside STALE_LOCK_AGE; a
// service that has hung must not keep the lock, or a waiter breaks it.
constexpr std::chrono::milliseconds service_time_limit{4000};

// A GCancellable that a timer cancels once the limit has passed. Every call
// that waits only for the Secret Service takes it, so that a hung service is a
// failure in bounded time rather than after the bus's own time-outs.
class service_deadline {
 public:
  service_deadline()
      : cancellable_(g_cancellable_new()), timer_([c = cancellable_](const std::stop_token& stop) {
          std::mutex m;
          std::condition_variable_any woken;
          std::unique_lock lock(m);
          if (!woken.wait_for(lock, stop, service_time_limit, [&] { return stop.stop_requested(); })) {
            g_cancellable_cancel(c);
          }
        }) {}
  service_deadline(const service_deadline&) = delete;
  service_deadline& operator=(const service_deadline&) = delete;
  ~service_deadline() {
    timer_.request_stop();
    timer_.join();
    g_object_unref(cancellable_);
  }

  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::jthread timer_;
};

// The lookup attributes: service, username and target, never `application`,
// so that items written by other clients match. The caller owns the table.
GHashTable* lookup_attributes(const vault_entry& entry) {
  return secret_attributes_build(&vault_schema, "service", entry.id.service.c_str(), "username",
                                 entry.id.user.c_str(), "target", entry.target.c_str(), nullptr);
}

// Unlocks `objects` (items or a collection, each of them locked). Not bounded:
// the service may show a password prompt, which waits for the user.
lumra::result<void> unlock(SecretService* service, GList* objects) {
  g_autoptr(GError) error = nullptr;
  g_autolist(GDBusProxy) unlocked = nullptr;
  const gint count = secret_service_unlock_sync(service, objects, nullptr, &unlocked, &error);
  if (error != nullptr) return failure_of(error, "cannot unlock the Secret Service item");
  if (count < static_cast<gint>(g_list_length(objects))) return lumra::fail("the Secret Service item stays locked");
  return {};
}

// The entry, a service proxy, the items that match the entry and the deadline
// of what the operation waits for, all owned by `with_items` for the length of
// one operation.
struct matches {
  vault_entry entry;
  SecretService* service = nullptr;
  GList* items = nullptr;
  std::optional<service_deadline>& deadline;

  GCancellable* cancellable() const { return deadline->get(); }

  // Unlocks the locked ones of `items`, then starts a fresh deadline for the
  // rest of the operation.
  lumra::result<void> unlock_items() {
    g_autoptr(GList) locked = nullptr;
    for (GList* l = items; l != nullptr; l = l->next) {
      if (secret_item_get_locked(SECRET_ITEM(l->data))) locked = g_list_prepend(locked, l->data);
    }
    if (locked == nullptr) return {};
    auto unlocked = unlock(service, locked);
    deadline.emplace();
    return unlocked;
  }
};

// Runs `use(matches&)` with the items matching `id`. A service proxy of its
// own for each operation, with a transfer session open, so that no connection
// state outlives the call. No Secret Service on the bus fails at once (the bus
// answers that the name has no owner), and one that does not answer fails
// when the deadline passes. The search unlocks nothing: an unlock may prompt,
// which must not run under the deadline. An empty list is no entry, told apart
// from a failure by the GError alone.
template <class R, class Use>
R with_items(const VaultId& id, SecretSearchFlags flags, Use&& use) {
  auto entry = open_vault_entry(id);
  if (!entry.ok()) return lumra::fail(entry.error());
  std::optional<service_deadline> deadline(std::in_place);
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, deadline->get(), &error);
  if (service == nullptr) return failure_of(error, "cannot reach the Secret Service");
  g_autoptr(GHashTable) attributes = lookup_attributes(*entry);
  if (attributes == nullptr) return lumra::fail("invalid item attributes");
  g_autolist(SecretItem) items =
      secret_service_search_sync(service, &vault_schema, attributes, flags, deadline->get(), &error);
  if (error != nullptr) return failure_of(error, "Secret Service search failed");
  matches found{std::move(entry).value(), service, items, deadline};
  return use(found);
}

// Creates the item in the default collection. A locked collection is unlocked
// first, without a deadline, so that the bounded store never waits on a prompt.
lumra::result<void> store_new_item(matches& found, SecretValue* value) {
  const vault_entry& entry = found.entry;
  g_autoptr(GHashTable) attributes =
      secret_attributes_build(&vault_schema, "service", entry.id.service.c_str(), "username", entry.id.user.c_str(),
                              "target", entry.target.c_str(), "application", client_name, nullptr);
  if (attributes == nullptr) return lumra::fail("invalid item attributes");
  const std::string label =
      entry.id.user + "@" + entry.id.service + ":" + entry.target + " (" + client_name + " " + client_version + ")";
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
      found.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, found.cancellable(), &error);
  if (error != nullptr) return failure_of(error, "cannot find the default collection");
  std::string where = SECRET_COLLECTION_DEFAULT;
  GCancellable* cancellable = found.cancellable();
  if (collection == nullptr) {
    // No default collection yet: the service makes one and asks the user for
    // its password, so this store waits for the user.
    cancellable = nullptr;
  } else {
    if (secret_collection_get_locked(collection)) {
      GList one = {collection, nullptr, nullptr};
      if (auto unlocked = unlock(found.service, &one); !unlocked.ok()) return unlocked;
      found.deadline.emplace();
      cancellable = found.cancellable();
    }
    where = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
  }
  // No schema here: libsecret would add an `xdg:schema` attribute, and the item
  // must carry exactly the four attributes the other applications expect.
  if (!secret_service_store_sync(found.service, nullptr, attributes, where.c_str(), label.c_str(), value, cancellable,
                                 &error)) {
    return failure_of(error, "cannot store the secret");
  }
  return {};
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
  return with_items<lumra::result<void>>(id, SECRET_SEARCH_ALL, [&](matches& found) -> lumra::result<void> {
    // secret_value_new copies the bytes into libsecret's own (non-pageable) memory.
    g_autoptr(SecretValue) value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    if (found.items == nullptr) return store_new_item(found, value);
    if (auto unlocked = found.unlock_items(); !unlocked.ok()) return unlocked;
    // Replace in place: the item may come from another client, whose label and
    // `application` attribute stay as they are.
    for (GList* l = found.items; l != nullptr; l = l->next) {
      g_autoptr(GError) error = nullptr;
      if (!secret_item_set_secret_sync(SECRET_ITEM(l->data), value, found.cancellable(), &error)) {
        return failure_of(error, "cannot set the item's secret");
      }
    }
    return {};
  });
}

lumra::result<void> delete_vault_entry(const VaultId& id) {
  return with_items<lumra::result<void>>(id, SECRET_SEARCH_ALL, [](matches& found) -> lumra::result<void> {
    if (auto unlocked = found.unlock_items(); !unlocked.ok()) return unlocked;
    for (GList* l = found.items; l != nullptr; l = l->next) {
      g_autoptr(GError) error = nullptr;
      if (!secret_item_delete_sync(SECRET_ITEM(l->data), found.cancellable(), &error)) {
        return failure_of(error, "cannot delete the item");
      }
    }
    return {};
  });
}

lumra::result<std::optional<SharedRecord>> read_shared_record(const VaultId& id) {
  using read_result = lumra::result<std::optional<SharedRecord>>;
  // Without SECRET_SEARCH_ALL: the one item the service names first, an unlocked one where there is one.
  return with_items<read_result>(id, SECRET_SEARCH_NONE, [](matches& found) -> read_result {
    if (found.items == nullptr) return std::optional<SharedRecord>{};
    if (auto unlocked = found.unlock_items(); !unlocked.ok()) return lumra::fail(unlocked.error());
    SecretItem* item = SECRET_ITEM(found.items->data);
    std::string text;
    {
      g_autoptr(GError) error = nullptr;
      if (!secret_item_load_secret_sync(item, found.cancellable(), &error)) {
        return failure_of(error, "the item's secret could not be loaded");
      }
      g_autoptr(SecretValue) value = secret_item_get_secret(item);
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
