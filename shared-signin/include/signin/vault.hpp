// The Secret Service item that holds the shared record. Every call blocks for
// its D-Bus exchanges and keeps no state between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lumra/result.hpp"
#include "signin/record.hpp"

namespace signin {

/// The identity of a Secret Service item: its `service` and `username` attributes.
struct VaultId {
  std::string service;
  std::string user;
};

/// The shared record's item: service `lumra::settings::signin_service`, user "shared".
[[nodiscard]] VaultId shared_vault_id();

/// A handle on an item; building one exchanges no message with the Secret Service.
struct vault_entry {
  VaultId id;
  std::string target;
};

/// Fails only when the identity cannot name an item (attribute values must be UTF-8).
[[nodiscard]] lumra::result<vault_entry> open_vault_entry(const VaultId& id);

/// Sets the secret of every item matching service, username and target, keeping
/// their labels and attributes; creates the item in the default collection when none does.
[[nodiscard]] lumra::result<void> write_vault_secret(const VaultId& id, std::string_view secret);

/// Deletes the matching items; none matching is success.
[[nodiscard]] lumra::result<void> delete_vault_entry(const VaultId& id);

/// A valid stored record; nullopt when no item matches or its secret does not
/// decode or validate; a failure when the Secret Service fails or the secret is not UTF-8.
[[nodiscard]] lumra::result<std::optional<SharedRecord>> read_shared_record(const VaultId& id);

}  // namespace signin
