#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# The README's two commands and CI call this one script, so the list lives here only.
set -euo pipefail

# The build: compilers and tools, then one -dev package for each
# pkg_check_modules/find_package of the CMake files.
# The tests: the private session bus and keyring (dbus, gnome-keyring,
# secret-tool), Xvfb with a window manager (openbox), xprop (x11-utils), the
# screenshots (imagemagick's import), the desktop entry check
# (desktop-file-utils), the sandbox's namespaces, mounts and loopback route
# (util-linux, mount, iproute2), the stand-in and test CA (python3, openssl),
# and clang with its sanitizer and libFuzzer run-times.
packages=(
  build-essential pkg-config cmake ninja-build python3 openssl ca-certificates brotli
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsecret-1-dev
  libcurl4-openssl-dev libssl-dev libx11-dev nlohmann-json3-dev libbrotli-dev
  libicu-dev libsimdjson-dev libgtest-dev libgmock-dev
  gnome-keyring libsecret-tools dbus dbus-x11 xvfb xauth x11-utils imagemagick openbox
  iproute2 util-linux mount procps clang libclang-rt-14-dev desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
