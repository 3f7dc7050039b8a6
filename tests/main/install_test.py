#!/usr/bin/python3
"""Installs the build into a scratch prefix and checks what a desktop sees:
the program, a valid desktop entry that names it, and each hicolor icon at
the size its folder claims. Usage: install_test.py BUILD_DIR APP_IDENTIFIER"""
import configparser
import os
import struct
import subprocess
import sys
import tempfile

build, ident = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


with tempfile.TemporaryDirectory() as prefix:
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)

    program = os.path.join(prefix, "bin", "lumra-thoughtloft")
    check(os.access(program, os.X_OK), "bin/lumra-thoughtloft is not an installed program")

    entry = os.path.join(prefix, "share", "applications", ident + ".desktop")
    valid = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    check(valid.returncode == 0 and not valid.stdout.strip(), "desktop entry invalid: " + valid.stdout + valid.stderr)

    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(entry, encoding="utf-8")
    section = parser["Desktop Entry"] if parser.has_section("Desktop Entry") else {}
    check(section.get("Exec") == "lumra-thoughtloft", "Exec is " + repr(section.get("Exec")))
    check(section.get("Icon") == ident, "Icon is " + repr(section.get("Icon")))
    # The program sets its window class to the identifier; docks match on it.
    check(section.get("StartupWMClass") == ident, "StartupWMClass is " + repr(section.get("StartupWMClass")))
    check(section.get("Name") == "Thought Loft", "Name is " + repr(section.get("Name")))
    check(section.get("Name[fa]") == "کوشکِ اندیشه", "Name[fa] is " + repr(section.get("Name[fa]")))

    for size in (32, 128, 256, 512):
        icon = os.path.join(prefix, "share", "icons", "hicolor", f"{size}x{size}", "apps", ident + ".png")
        got = png_size(icon) if os.path.exists(icon) else None
        check(got == (size, size), f"{size}x{size} icon is {got}")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
