// The shared record's Secret Service item, against the sandbox's real gnome-keyring.
#include <string>

#include <gtest/gtest.h>

#include "lumra/settings.hpp"
#include "signin/vault.hpp"
#include "test_util.hpp"

namespace {

using signin_test::other_refresh_token;
using signin_test::record_json;
using signin_test::refresh_token;
using signin_test::user_id;

// Used both for the expected attributes and inside shell command lines, where it stands unquoted.
const std::string service(lumra::settings::signin_service);

// Runs a shell command line (for secret-tool with a secret on its standard input).
test_support::process_result shell(const std::string& line) { return test_support::run_process({"/bin/bash", "-c", line}); }

// Searches by service alone, so an extra item under another user name or target would show up in
// the counts too. Standard error is merged in, so the listing holds what the tool prints on either
// stream.
std::string search_all() { return shell("secret-tool search --all service " + service + " 2>&1").out; }

// Counts occurrences of "label = ", taking one per item; an empty listing gives 0. Each search
// resumes one character after the last hit, so two items give 2.
int count_items(const std::string& listing) {
  int n = 0;
  for (std::size_t at = listing.find("label = "); at != std::string::npos; at = listing.find("label = ", at + 1)) ++n;
  return n;
}

// Takes one record through its whole life and needs a keyring without it at the start. The steps
// build on each other: the second write proves replacement only because the first item is still
// there.
TEST(vault, write_read_replace_delete) {
  const auto id = signin::shared_vault_id();
  EXPECT_EQ(id.service, service);
  EXPECT_EQ(id.user, "shared");

  EXPECT_FALSE(signin_test::stored_record()) << "an empty keyring holds no record";
  // Deleting is idempotent, which lets other tests clear the record first without knowing whether
  // there is one.
  EXPECT_TRUE(signin::delete_vault_entry(id).ok()) << "no item counts as deleted";

  ASSERT_TRUE(signin::write_vault_secret(id, record_json(user_id, refresh_token, 11)).ok());
  auto first = signin_test::stored_record();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->v, 1);
  EXPECT_EQ(first->user_id, user_id);
  EXPECT_EQ(first->refresh_token, refresh_token);
  EXPECT_EQ(first->updated_at, 11);

  ASSERT_TRUE(signin::write_vault_secret(id, record_json(user_id, other_refresh_token, 12)).ok());
  auto second = signin_test::stored_record();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->refresh_token, other_refresh_token);
  EXPECT_EQ(count_items(search_all()), 1) << "a write replaces, it does not add";

  ASSERT_TRUE(signin::delete_vault_entry(id).ok());
  EXPECT_FALSE(signin_test::stored_record());
  EXPECT_EQ(count_items(search_all()), 0);
}

// Needs a keyring without the record: a write to an existing item keeps that item's label and
// attributes, as the next test shows, so the label checked here appears only on a newly created
// item.
TEST(vault, created_item_has_the_shared_attributes_and_label) {
  ASSERT_TRUE(signin::write_vault_secret(signin::shared_vault_id(), record_json(user_id, refresh_token, 1)).ok());
  const std::string listing = search_all();
  EXPECT_NE(listing.find("label = shared@" + service + ":default (lumra-thoughtloft 1.0.0)\n"), std::string::npos) << listing;
  const std::vector<std::string> attributes = {"service = " + service, "username = shared", "target = default",
                                               "application = lumra-thoughtloft"};
  for (const std::string& attribute : attributes) {
    // The closing newline makes the value match to its end: "username = shared2" would not pass
    // for "username = shared".
    EXPECT_NE(listing.find("attribute." + attribute + "\n"), std::string::npos) << attribute << "\n" << listing;
  }
  // The loop above proves that the four attributes are present; this count proves that there is no
  // fifth. The leading newline in the search ties each hit to the start of a line.
  int attribute_lines = 0;
  for (std::size_t at = listing.find("\nattribute."); at != std::string::npos; at = listing.find("\nattribute.", at + 1)) {
    ++attribute_lines;
  }
  EXPECT_EQ(attribute_lines, 4) << "no attribute beyond the four: " << listing;
  // We store no schema; gnome-keyring names its generic type once it has
  // reloaded the item from its file, which happens at its own pace.
  const std::size_t schema = listing.find("schema = ");
  // A listing without a schema line passes as well, so the result doesn't depend on when the
  // keyring reloads the item.
  if (schema != std::string::npos) {
    EXPECT_EQ(listing.substr(schema, listing.find('\n', schema) - schema), "schema = org.freedesktop.Secret.Generic")
        << listing;
  }
  EXPECT_NE(listing.find("secret = " + record_json(user_id, refresh_token, 1) + "\n"), std::string::npos) << listing;
}

TEST(vault, items_of_other_clients_are_read_and_replaced_in_place) {
  // Another client's item: the three lookup attributes, with no or another `application`.
  for (const char* extra : {"", " application other-app"}) {
    SCOPED_TRACE(std::string("extra attributes: '") + extra + "'");
    // Clears what an earlier round or test left, so that the item stored next really has the
    // foreign label and attributes.
    ASSERT_TRUE(signin::delete_vault_entry(signin::shared_vault_id()).ok());
    // The "%s" format keeps printf from interpreting the record and adds no newline to the secret.
    // The single quotes protect the JSON's double quotes from the shell.
    ASSERT_EQ(shell("printf %s '" + record_json(user_id, refresh_token, 3) + "' | secret-tool store --label=x service " +
                    service + " username shared target default" + extra)
                  .status,
              0);
    auto read = signin_test::stored_record();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->refresh_token, refresh_token);

    ASSERT_TRUE(signin::write_vault_secret(signin::shared_vault_id(), record_json(user_id, other_refresh_token, 4)).ok());
    const std::string listing = search_all();
    EXPECT_EQ(count_items(listing), 1) << listing;
    EXPECT_NE(listing.find("label = x\n"), std::string::npos) << "label kept: " << listing;
    // A newly created item would carry this name in its label and its application attribute, so
    // its absence shows that the foreign item was updated and not recreated.
    EXPECT_EQ(listing.find("lumra-thoughtloft"), std::string::npos) << "attributes kept: " << listing;
    read = signin_test::stored_record();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->refresh_token, other_refresh_token);
  }
}

TEST(vault, unusable_secrets_read_as_none_but_non_utf8_is_an_error) {
  const std::string store = "secret-tool store --label=x service " + service + " username shared target default";
  // In turn: text that isn't JSON, an object with version 2 where stored records have 1, and an
  // array followed by stray text. Each reads successfully as no record, so a caller can tell
  // "nothing usable" from a failed read.
  for (const char* secret : {"not json", "{\"v\":2,\"user_id\":\"u\",\"refresh_token\":\"abcdefghijklmnop\"}",
                                   "[1,\"u\",\"abcdefghijklmnop\"] x"}) {
    ASSERT_EQ(shell(std::string("printf %s '") + secret + "' | " + store).status, 0);
    auto read = signin::read_shared_record(signin::shared_vault_id());
    ASSERT_TRUE(read.ok()) << secret << ": " << read.error();
    EXPECT_FALSE(read.value()) << secret;
  }
  // The C++ literal leaves \xff\xfe for the shell, and bash's printf turns that into the two
  // bytes. The shell helper runs /bin/bash by name, and POSIX doesn't promise \x escapes in other
  // shells' printf.
  ASSERT_EQ(shell("printf '\\xff\\xfe' | " + store).status, 0);
  auto read = signin::read_shared_record(signin::shared_vault_id());
  EXPECT_FALSE(read.ok()) << "a secret that is not UTF-8 is an error, not none";
}

TEST(vault, no_secret_service_on_the_bus_fails_fast) {
  signin_test::bare_bus bus;
  // The address is overridden for the helper process only; this process stays on the sandbox's own
  // bus.
  const std::map<std::string, std::optional<std::string>> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
  const std::vector<std::vector<std::string>> runs = {{"read"}, {"write", record_json(user_id, refresh_token, 1)}, {"delete"}};
  for (const auto& args : runs) {
    test_support::process_result r;
    // Each operation has to give up within two seconds instead of waiting for a service that can't
    // be started. The write run gets a token in its arguments, so echoing them in an error would
    // fail the secrets check below.
    const double took = signin_test::seconds_taken([&] { r = signin_test::run_helper(args, env); });
    EXPECT_EQ(r.out, "error\n") << args[0] << ": " << r.err;
    EXPECT_LT(took, 2.0) << args[0];
    signin_test::expect_no_secrets(r.out + r.err, args[0]);
  }
}

}  // namespace
