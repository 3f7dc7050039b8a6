// The sign-in benchmark's helper: puts the shared record in place or takes it
// away between runs, and times each step of the start-up hand-off one by one
// against the same keyring and stand-in the program uses. Prints no secret.
//   store | delete   the record for the next run
//   steps ROUNDS     milliseconds of the trust store's one reading, then the
//                    medians of: keyring read, refresh, record write, ticket
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "signin/exchanges.hpp"
#include "signin/record.hpp"
#include "signin/vault.hpp"

namespace {

// The stand-in does not check tokens; these only have to keep the record's rules.
const std::string bench_user = "bench-user";
const std::string bench_refresh = "bench-refresh-token-0123456789";

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool store() {
  auto record = signin::make_shared_record(bench_user, bench_refresh);
  return record && signin::write_vault_secret(signin::shared_vault_id(), signin::shared_record_json(*record)).ok();
}

// Each round as the hand-off does it: one read, then one new client for the
// refresh, the write and the ticket.
int steps(int rounds) {
  if (!store()) return 1;
  // The first client of a process reads the trust store, as the hand-off's does.
  auto t0 = clock_type::now();
  if (!signin::signin_client()) return 1;
  const double trust_store = ms_since(t0);
  std::vector<double> read, refresh, write, ticket;
  for (int i = 0; i < rounds; ++i) {
    auto t = clock_type::now();
    auto stored = signin::read_shared_record(signin::shared_vault_id());
    read.push_back(ms_since(t));
    if (!stored.ok() || !stored.value()) return 1;

    t = clock_type::now();
    auto client = signin::signin_client();
    if (!client) return 1;
    auto renewed = signin::refresh_session(*client, stored.value()->refresh_token);
    refresh.push_back(ms_since(t));
    if (!renewed.ok()) return 1;

    t = clock_type::now();
    auto fresh = signin::make_shared_record(bench_user, renewed.value().refresh_token);
    if (!fresh || !signin::write_vault_secret(signin::shared_vault_id(), signin::shared_record_json(*fresh)).ok()) {
      return 1;
    }
    write.push_back(ms_since(t));

    t = clock_type::now();
    if (!signin::mint_ticket(*client, renewed.value().token).ok()) return 1;
    ticket.push_back(ms_since(t));
  }
  std::printf("%.1f %.1f %.1f %.1f %.1f\n", trust_store, median(read), median(refresh), median(write), median(ticket));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "store" && argc == 2) return store() ? 0 : 1;
  if (cmd == "delete" && argc == 2) return signin::delete_vault_entry(signin::shared_vault_id()).ok() ? 0 : 1;
  if (cmd == "steps" && argc == 3) return steps(std::max(1, std::atoi(argv[2])));
  std::fputs("usage: lumra_bench_handoff store|delete|steps ROUNDS\n", stderr);
  return 64;
}
