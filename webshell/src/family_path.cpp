// The "path" family: POSIX path texts, and the user's base directories as
// GLib knows them. Nothing here touches the file system.
#include <array>
#include <vector>

#include <glib.h>

#include "families.hpp"
#include "family_args.hpp"
#include "path_text.hpp"
#include "webshell/command_args.hpp"

namespace webshell::detail {

// Works on paths as text, and turns named base directories into paths. normalize_path is the core:
// join_paths and resolve_paths build one string and pass it through, and resolve_directory judges
// a page's sub-path by its normalized form. take_path admits the known command names, and run_path
// reads their arguments and picks the function. The helpers return plain strings, with an empty
// one from a directory lookup meaning that the place is not known.
std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // The bound includes the size so that the empty piece after a trailing slash is visited too;
  // starting a substring exactly at the end is allowed.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (piece == "..") {
      // A kept ".." cannot be cancelled by another: "../../a" keeps both, while "a/../.." drops
      // "a" and then keeps one "..".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(piece);  // a relative path may climb; the root has no parent
      }
    } else if (!piece.empty() && piece != ".") {
      kept.push_back(piece);
    }
    start = end + 1;
  }
  // Everything cancelled out: "/.." gives "/", "a/../" gives "./" and "a/.." gives ".".
  if (kept.empty()) return absolute ? "/" : trailing ? "./" : ".";
  std::string out;
  for (auto piece : kept) {
    // An absolute path gets a slash before its first piece, a relative one only between pieces:
    // "/a//b/" becomes "/a/b/".
    if (absolute || !out.empty()) out += '/';
    out += piece;
  }
  if (trailing) out += '/';
  return out;
}

// A later absolute path does not start over as it does in resolve_paths: "a" and "/b" join to
// "a//b", then "a/b". Empty texts are skipped, and with nothing left the result is ".".
std::string join_paths(const std::vector<std::string>& paths) {
  std::string joined;
  for (const auto& p : paths) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize_path(joined);
}

// For "/x", "/y", "z" it gathers "z", then "/y/z", and stops before "/x". `cwd` must be absolute
// for the result to be so.
std::string resolve_paths(const std::vector<std::string>& paths, std::string_view cwd) {
  // Right to left until a path is absolute; the working directory starts the rest.
  std::string resolved;
  bool absolute = false;
  for (auto it = paths.rbegin(); it != paths.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    absolute = it->front() == '/';
  }
  if (!absolute) resolved = std::string(cwd) + "/" + resolved;
  std::string out = normalize_path(resolved);
  // Unlike normalize_path, this drops a trailing slash, but leaves the root itself alone. With no
  // paths at all, the slash added after `cwd` is removed here.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string dirname_of(std::string_view path) {
  // POSIX: trailing slashes are not a last component ("a/b/" is in "a").
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // GLib would take "a/b/" to be in "a/b", hence the trimming above. A path without a slash gives
  // ".".
  g_autofree gchar* dir = g_path_get_dirname(std::string(path).c_str());
  return dir;
}

std::string basename_of(std::string_view path, std::string_view ext) {
  g_autofree gchar* base = g_path_get_basename(std::string(path).c_str());
  std::string name = base;
  // The suffix goes only if something remains: "a.txt" without ".txt" is "a", but a file named
  // ".txt" keeps its whole name.
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
  return name;
}

std::string extname_of(std::string_view path) {
  std::string name = basename_of(path, "");
  // The extension starts at the last dot that does not begin the name.
  std::size_t dot = name.rfind('.');
  // ".bashrc" has no extension and "a.tar.gz" has ".gz". The name ".." needs its own test because
  // its last dot is not at position 0.
  if (dot == std::string::npos || dot == 0 || name == "..") return "";
  return name.substr(dot);
}

namespace {

struct base_directory {
  std::string_view name;
  // Each entry takes the configuration, though only the application's own directories use its
  // identifier. An empty result means the directory is not known.
  std::string (*locate)(const shell_config& config);
};

// GLib returns null for a special directory that is not set up, and building a string from null is
// undefined, so it becomes the empty text.
std::string special(GUserDirectory which) {
  const gchar* dir = g_get_user_special_dir(which);
  return dir != nullptr ? dir : "";
}

// The argument list ends at the first null, so an empty `b` ends it early and the last null serves
// only the two-part case.
std::string under(const gchar* root, std::string_view a, std::string_view b = {}) {
  g_autofree gchar* path =
      g_build_filename(root, std::string(a).c_str(), b.empty() ? nullptr : std::string(b).c_str(), nullptr);
  return path;
}

// Follows the running program's link, so the result does not depend on the working directory. If
// the link cannot be read, "Resource" is reported as not known.
std::string own_program_directory() {
  g_autofree gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) return "";
  g_autofree gchar* dir = g_path_get_dirname(exe);
  return dir;
}

// The application's own directories are named by its identifier.
const std::array<base_directory, 23> base_directories{{
    {"Audio", [](const shell_config&) { return special(G_USER_DIRECTORY_MUSIC); }},
    {"Cache", [](const shell_config&) { return std::string(g_get_user_cache_dir()); }},
    {"Config", [](const shell_config&) { return std::string(g_get_user_config_dir()); }},
    {"Data", [](const shell_config&) { return std::string(g_get_user_data_dir()); }},
    {"LocalData", [](const shell_config&) { return std::string(g_get_user_data_dir()); }},
    {"Document", [](const shell_config&) { return special(G_USER_DIRECTORY_DOCUMENTS); }},
    {"Download", [](const shell_config&) { return special(G_USER_DIRECTORY_DOWNLOAD); }},
    {"Picture", [](const shell_config&) { return special(G_USER_DIRECTORY_PICTURES); }},
    {"Public", [](const shell_config&) { return special(G_USER_DIRECTORY_PUBLIC_SHARE); }},
    {"Video", [](const shell_config&) { return special(G_USER_DIRECTORY_VIDEOS); }},
    {"Resource", [](const shell_config&) { return own_program_directory(); }},
    {"Temp", [](const shell_config&) { return std::string(g_get_tmp_dir()); }},
    {"AppConfig", [](const shell_config& c) { return under(g_get_user_config_dir(), c.identifier); }},
    {"AppData", [](const shell_config& c) { return under(g_get_user_data_dir(), c.identifier); }},
    {"AppLocalData", [](const shell_config& c) { return under(g_get_user_data_dir(), c.identifier); }},
    {"AppCache", [](const shell_config& c) { return under(g_get_user_cache_dir(), c.identifier); }},
    {"AppLog", [](const shell_config& c) { return under(g_get_user_state_dir(), c.identifier, "logs"); }},
    {"Desktop", [](const shell_config&) { return special(G_USER_DIRECTORY_DESKTOP); }},
    {"Executable", [](const shell_config&) { return under(g_get_home_dir(), ".local", "bin"); }},
    {"Font", [](const shell_config&) { return under(g_get_user_data_dir(), "fonts"); }},
    {"Home", [](const shell_config&) { return std::string(g_get_home_dir()); }},
    {"Runtime", [](const shell_config&) { return std::string(g_get_user_runtime_dir()); }},
    {"Template", [](const shell_config&) { return special(G_USER_DIRECTORY_TEMPLATES); }},
}};

command_reply resolve_directory(const command_request& request) {
  auto name = required_text(request, "directory");
  if (!name.ok()) return error_reply(name.error());
  auto sub = optional_text(request, "path");
  if (!sub.ok()) return error_reply(sub.error());
  const base_directory* found = nullptr;
  for (const auto& d : base_directories) {
    if (d.name == *name) found = &d;
  }
  if (found == nullptr) return error_reply("unknown base directory `" + *name + "`");
  std::string base = found->locate(request.shell.config());
  if (base.empty()) return error_reply("the `" + *name + "` directory is not known on this system");
  if (!*sub || (*sub)->empty()) return command_reply::ok(base);
  // Security: the result must name something inside the base directory, so a
  // page cannot reach elsewhere through "..", or an absolute path, here.
  std::string inside = normalize_path(**sub);
  // Testing the normalized text catches climbs hidden in the middle: "a/../../x" becomes "../x"
  // and is refused, while "a/../b" becomes "b" and passes. A name such as "..notes" is allowed, as
  // only a whole ".." piece climbs.
  if ((*sub)->front() == '/' || inside == ".." || inside.starts_with("../")) {
    return error_reply("path must stay inside the `" + *name + "` directory");
  }
  // A sub-path that cancels out, such as "a/..", answers with the base itself rather than the base
  // followed by "/.".
  if (inside == "." || inside == "./") return command_reply::ok(base);
  return command_reply::ok(base + "/" + inside);
}

// "join" and "resolve" take a list under "paths"; the others take one text under "path". Whatever
// matches no test ends up as "basename", so take_path must let only known names in.
command_reply run_path(const command_request& request) {
  const std::string& name = request.name;
  if (name == "join" || name == "resolve") {
    auto paths = args::texts(request, "paths");
    if (!paths.ok()) return error_reply(paths.error());
    if (name == "join") return command_reply::ok(join_paths(*paths));
    g_autofree gchar* cwd = g_get_current_dir();
    return command_reply::ok(resolve_paths(*paths, cwd));
  }
  auto path = required_text(request, "path");
  if (!path.ok()) return error_reply(path.error());
  if (name == "normalize") return command_reply::ok(normalize_path(*path));
  if (name == "dirname") return command_reply::ok(dirname_of(*path));
  if (name == "extname") return command_reply::ok(extname_of(*path));
  if (name == "is_absolute") return command_reply::ok(!path->empty() && path->front() == '/');
  auto ext = optional_text(request, "ext");
  if (!ext.ok()) return error_reply(ext.error());
  return command_reply::ok(basename_of(*path, ext->value_or("")));
}

bool take_path(command_request& request) {
  static constexpr std::array<std::string_view, 7> pure{"basename", "dirname",   "extname", "is_absolute",
                                                        "join",     "normalize", "resolve"};
  if (request.name == "resolve_directory") return answer(request, resolve_directory(request));
  // This list keeps unknown commands away from run_path's final case. A name added there must be
  // added here too, or it is never taken.
  for (auto name : pure) {
    if (request.name == name) return answer(request, run_path(request));
  }
  return false;
}

}  // namespace

command_family path_family() { return {"path", take_path}; }

}  // namespace webshell::detail
