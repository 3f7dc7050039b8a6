// The installer hand-over benchmark (see README.md): MB/s and peak memory of
// 1 MiB base64 pieces through lumra_update_chunk, beside a bare scheme sink
// that only decodes and appends, in one web view of the real shell.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <config/app_context.hpp>
#include <probe.hpp>
#include <test_support.hpp>
#include <webshell/app.hpp>
#include <webshell/invoke_key.hpp>

#include "shell/dispatch.hpp"
#include "shell/installer.hpp"
#include "shell/setup.hpp"
#include "shell/start.hpp"

namespace {

// Peak resident memory of this process since the last reset, in MiB.
long peak_mib() {
  // Reads the kernel's own high-water mark. A line such as "VmHWM:   204800 kB" gives 200: strtol
  // skips the blanks after the six-character label and stops at the unit, and the kilobytes are
  // divided by 1024.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10) / 1024;
  }
  // Marks a status file without that field, so a printed -1 is no measurement.
  return -1;
}

// Writing 5 makes Linux set the high-water mark back to the present resident size, not to zero; a
// later peak therefore still includes what the process already holds.
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// The index is the road number that `rates` and `peaks` in `main` use too, and the name is passed
// to the page's `handover` function, so the order must match in all of them.
constexpr const char* road_names[2] = {"command", "sink"};

struct sink_state {
  int fd = -1;
};

// Decodes and appends the body; nothing else.
void sink_cb(WebKitURISchemeRequest* request, gpointer data) {
  auto& sink = *static_cast<sink_state*>(data);
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  std::string text;
  if (body != nullptr) {
    char buffer[1 << 16];
    gssize n = 0;
    // Ends on 0, the end of the body, and on a negative count, a read error; what came before an
    // error is still decoded.
    while ((n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    g_object_unref(body);
  }
  // Undecodable text or a short write answers 500, so the page can tell a failed piece from a
  // stored one.
  std::vector<std::uint8_t> bytes;
  const bool ok = shell::decode_base64_chunk(text, bytes) &&
                  ::write(sink.fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, ok ? 200 : 500, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page has another origin than this scheme, so without this header its script could not read
  // the answer.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  // The response takes over the headers, which is why they alone are not released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

// Sorts its own copy, so the caller's order stays. Needs at least one value: 30, 10, 20 gives 20,
// and 10, 20, 30, 40 gives 25.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  int pairs = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--pairs" && i + 1 < argc) {
      pairs = std::max(1, std::atoi(argv[++i]));
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {16, 64};
  setenv("LUMRA_SHARED_SIGNIN", "0", 1);

  test_support::platform_standin standin;
  standin.route("GET /app/thoughtloft", {{"file", std::string(LUMRA_BENCH_PAGE)}});
  // Static because the shell's configuration refers into the context, which must outlive the
  // shell.
  static const config::AppContext context = config::build_app_context(config::stub_asset_table());
  webshell::shell_config config = config::to_shell_config(context);
  config.dispatcher = shell::dispatch_command;
  sink_state sink;
  sink.fd = ::open((std::string(std::getenv("TMPDIR")) + "/sink.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::printf("%-8s %-9s %10s %10s %14s\n", "MiB", "road", "seconds", "MB/s", "peak RSS MiB");
  int failed = 0;
  (void)webshell::run(std::move(config), webshell::make_invoke_key(), [&](webshell::app& a) -> lumra::result<void> {
    const std::string panel(shell::PANEL_ADDRESS);
    auto done = shell::setup_app(a, "bench", panel, signin_app::pending_start(panel));
    if (!done.ok()) return done;
    a.get_window("main")->run_with_web_view([&](WebKitWebView* view) {
      WebKitWebContext* web = webkit_web_view_get_context(view);
      webkit_web_context_register_uri_scheme(web, "benchsink", sink_cb, &sink, nullptr);
      WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
      // Counted as secure, the scheme is not blocked as mixed content in a secure page;
      // CORS-enabled, it can be reached by cross-origin requests.
      webkit_security_manager_register_uri_scheme_as_secure(security, "benchsink");
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "benchsink");
      // The evaluated script calls a function that the page defines, so nothing can be timed
      // before the load ends.
      if (!probe::wait_for_load(view)) {
        failed = 1;
        return;
      }
      for (int mib : sizes) {
        // Pair 0 warms up and is not counted.
        std::vector<double> rates[2];
        long peaks[2] = {0, 0};
        // Runs one round more than `pairs`: with 3, rounds 0 to 3 run and the last three count.
        for (int pair = 0; pair <= pairs; ++pair) {
          // Both roads run within each pair, so a slow drift of the machine touches them about
          // equally.
          for (int road = 0; road < 2; ++road) {
            const char* name = road_names[road];
            ::ftruncate(sink.fd, 0);
            // Reset right before the transfer, so that the peak read after it belongs to this road
            // and size.
            reset_peak();
            auto r = probe::eval(view, "return await window.handover(" + std::to_string(mib) + ", '" + name + "');",
                                 std::chrono::minutes(5));
            if (!r.ok()) {
              std::fprintf(stderr, "%s: %s\n", name, r.error().c_str());
              failed = 1;
              // Leaves the whole measurement, including the remaining sizes; `failed` then becomes
              // the exit code.
              return;
            }
            const double rate = (*r)["mbPerSecond"].get<double>();
            const long peak = peak_mib();
            std::printf("%-8d %-9s %10.3f %10.1f %14ld%s\n", mib, name, (*r)["seconds"].get<double>(), rate, peak,
                        pair == 0 ? "  (warm-up)" : "");
            std::fflush(stdout);
            if (pair == 0) continue;
            rates[road].push_back(rate);
            peaks[road] = std::max(peaks[road], peak);
          }
        }
        // Each list holds exactly `pairs` values here, at least one, as `median` needs. Rates of
        // 150 and 300 MB/s print a ratio of 0.50.
        const double command = median(rates[0]), bare = median(rates[1]);
        std::printf("%-8d median of %d: command %.1f MB/s, sink %.1f MB/s, ratio %.2f; peak RSS %ld / %ld MiB\n\n",
                    mib, pairs, command, bare, command / bare, peaks[0], peaks[1]);
        std::fflush(stdout);
      }
    });
    a.request_exit(0);
    return {};
  });
  return failed;
}
