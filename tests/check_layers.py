#!/usr/bin/env python3
"""Fails when a source file includes, or a target links or compiles, anything its layer may not use.

The table below is the one ARCHITECTURE.md draws; each module names the modules it may use (itself
implied). Only the backend (src/shell/gtk) includes the platform: GTK, GDK, GLib, X11, Wayland, WebKit and
the like, directly or through a header of ours, and only its CMake links a platform library; codec, crypto,
network and text libraries are no platform. Tests and benchmarks are held to the module they test (a test
folder may also use tests/support); the few that must drive the platform themselves are named below.
Run with --graph to print the module graph the sources have today.
"""
import re
import sys
from pathlib import Path

MAY_USE = {
    "base": [],
    "shell": ["base"],
    "shell/gtk": ["base", "shell"],
    "app": ["base", "shell"],
    "output": ["base", "shell", "app"],
    "editor": ["base", "shell", "app", "output"],
    "capture": ["base", "shell", "app", "output", "editor"],
    "updates": ["base", "shell", "app"],
    "main": ["base", "shell", "shell/gtk", "app", "output", "editor", "capture", "updates", "tools"],
    "tools": ["base"],
    # Test helpers: only what every test may use.
    "support": ["base", "shell"],
    # A layer together with the real backend, or the whole program: everything, and the benchmarks' drivers.
    "integration": ["base", "shell", "shell/gtk", "app", "output", "editor", "capture", "updates", "main", "tools",
                    "driver"],
    # Drivers that play input to a display and read the screen: nothing of ours.
    "driver": [],
}
# Modules that may include the platform and link its libraries.
PLATFORM_MODULES = {"shell/gtk", "integration", "driver"}

# The library each module builds, for the link check.
LIBRARY = {
    "base": "bx_base", "shell": "bx_shell", "shell/gtk": "bx_shell_gtk", "app": "bx_app",
    "output": "bx_output", "editor": "bx_editor", "capture": "bx_capture", "updates": "bx_updates",
    "main": "bx_main", "tools": "bx_pagegen_lib",
}
# The encoders; the generated page tables; the Wayland services, a library of their own inside the backend;
# the plain-PNG decoder, one of its own in the base.
EXTRA_LIBRARIES = {"bx_codec": "output", "bx_pages": "tools", "bx_shell_wayland": "shell/gtk", "bx_plain_png": "base"}

# What tests and benchmarks may use: the module they test, by folder; a file named here by itself.
TEST_MODULE = {
    "tests/base": "base", "tests/shell": "shell/gtk", "tests/app": "app", "tests/output": "output",
    "tests/editor": "editor", "tests/capture": "capture", "tests/updates": "updates", "tests/main": "main",
    "tests/tools": "tools", "tests/fuzz": "main", "tests/support": "support", "tests/integration": "integration",
    "tests/e2e": "integration", "tests": "support",
    "bench/decode_peak": "editor", "bench/png_encode": "output", "bench/page_serve": "main",
    "bench/editor": "integration", "bench/wayland_grab": "integration",
    "bench/capture": "driver", "bench/overlay_drag": "driver", "bench/idle_memory": "driver",
    "bench/common": "driver", "bench": "driver",
}
FILE_MODULE = {
    # Fuzz the backend's scene painter, which draws with cairo, what the desktop portal and KWin send, and the
    # shortcut forms against GLib's own command-line parser.
    "tests/fuzz/fuzz_overlay_scene.cpp": "shell/gtk",
    "tests/fuzz/fuzz_kwin_screenshot.cpp": "shell/gtk",
    "tests/fuzz/fuzz_portal_response.cpp": "shell/gtk",
    "tests/fuzz/fuzz_shortcut.cpp": "shell/gtk",
    # Serve a GLib main loop and play desktop services on a private bus, for the backend's tests.
    "tests/support/fake_desktop.h": "shell/gtk",
    "tests/support/main_loop_wait.h": "shell/gtk",
    # Reads the X server for the backend's window tests.
    "tests/support/x11_probe.h": "shell/gtk",
}

QUOTED = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
ANGLED = re.compile(r"^\s*#\s*include\s+<([^>]+)>", re.M)
PLATFORM_HEADER = re.compile(
    r"^(gtk|gdk|gdk-pixbuf|gdkx|glib|gio|gobject|gmodule|X11|xcb|xkbcommon|webkit2|webkit|jsc|JavaScriptCore|"
    r"cairo|pango|atk|libsoup|libayatana-appindicator|libappindicator|gtk-layer-shell|libnotify|libportal|"
    r"pipewire|spa|epoxy|EGL|GL)(/|[-.]|$)|^wayland-|^glib[-.]|^cairo[-.]"
)
PKG_LINK = re.compile(r"PkgConfig::([A-Za-z0-9_]+)")
# Libraries that are no platform: codecs, compression, crypto, network, text, the web-page parser.
NOT_PLATFORM = {"PNG", "SPNG", "JPEG", "ZLIB", "ISAL", "WEBP", "WEBPDEMUX", "BX_WEBPMUX", "BROTLIDEC", "BROTLIENC",
                "CURL", "SODIUM", "OPENSSL", "GUMBO", "ICU"}
LINK = re.compile(r"\b(bx_[a-z_]+)\b")
EXECUTABLE = re.compile(r"add_executable\(\s*([A-Za-z0-9_]+)([^)]*)\)", re.S)
TARGET_LINKS = re.compile(r"target_link_libraries\(\s*([A-Za-z0-9_]+)([^)]*)\)", re.S)
TARGET_SOURCES = re.compile(r"target_sources\(\s*([A-Za-z0-9_]+)([^)]*)\)", re.S)
SOURCE_PATH = re.compile(r"\$\{CMAKE_SOURCE_DIR\}/(src/[^\s)]+\.(?:cpp|c|h))")


def module_of(root: Path, path: Path):
    """The module a file of ours belongs to, or None for files outside the checked folders."""
    rel = path.relative_to(root).as_posix()
    if rel in FILE_MODULE:
        return FILE_MODULE[rel]
    parts = rel.split("/")
    if parts[0] == "src":
        inner = parts[1:-1]
        return "/".join(inner[:2]) if inner[:2] == ["shell", "gtk"] else (inner[0] if inner else None)
    if parts[0] == "tools":
        return "tools"
    if parts[0] in ("tests", "bench"):
        for depth in range(len(parts) - 1, 0, -1):
            folder = "/".join(parts[:depth])
            if folder in TEST_MODULE:
                return TEST_MODULE[folder]
    return None


def allowed(user: str, used: str, in_tests: bool = True) -> bool:
    """Whether `user` may use `used`; test helpers only from tests and benchmarks."""
    if used == "support":
        return in_tests and user not in ("support", "driver")
    return used == user or used in MAY_USE[user]


class Sources:
    """Every checked source file with its own includes, resolved to files of ours where they are ours."""

    def __init__(self, root: Path):
        self.root = root
        self.files = sorted(
            p for folder in ("src", "tools", "tests", "bench") for p in (root / folder).rglob("*")
            if p.suffix in (".h", ".cpp", ".c") and "corpus" not in p.parts)
        self.text = {p: p.read_text(errors="replace") for p in self.files}
        self._platform = {}

    def resolve(self, path: Path, name: str):
        for base in (path.parent, self.root / "src", self.root / "tests", self.root / "tests/support",
                     self.root / "bench", self.root / "tools"):
            candidate = (base / name).resolve()
            if candidate in self.text:
                return candidate
        return None

    def ours(self, path: Path):
        for name in QUOTED.findall(self.text[path]):
            target = self.resolve(path, name)
            if target is not None:
                yield name, target

    def platform_headers(self, path: Path, seen=None):
        """The platform headers the file includes, itself or through headers of ours."""
        if path in self._platform:
            return self._platform[path]
        seen = set() if seen is None else seen
        seen.add(path)
        found = [h for h in ANGLED.findall(self.text[path]) if PLATFORM_HEADER.search(h)]
        for _, target in self.ours(path):
            if target not in seen:
                found += [h for h in self.platform_headers(target, seen) if h not in found]
        self._platform[path] = found
        return found


def check_sources(root: Path, sources: Sources, faults: list, edges: dict):
    for path in sources.files:
        mod = module_of(root, path)
        if mod is None:
            continue
        rel = path.relative_to(root)
        in_tests = rel.parts[0] in ("tests", "bench")
        for name, target in sources.ours(path):
            used = module_of(root, target)
            if used is None or used == mod:
                continue
            edges.setdefault(mod, set()).add(used)
            if not allowed(mod, used, in_tests):
                faults.append(f"{rel}: {mod} may not include {name}")
        if mod not in PLATFORM_MODULES:
            for header in sources.platform_headers(path):
                faults.append(f"{rel}: {mod} may not include the platform (<{header}>)")


def cmake_files(root: Path):
    yield from sorted((root / "src").rglob("CMakeLists.txt"))
    yield root / "tools/CMakeLists.txt"
    for folder in ("tests", "bench"):
        yield from sorted((root / folder).rglob("CMakeLists.txt"))


def check_cmake(root: Path, faults: list):
    by_library = {lib: mod for mod, lib in LIBRARY.items()} | EXTRA_LIBRARIES
    for cmake in cmake_files(root):
        mod = module_of(root, cmake)
        if mod is None:
            continue
        rel = cmake.relative_to(root)
        text = re.sub(r"#.*", "", cmake.read_text())
        for used in sorted(set(LINK.findall(text))):
            other = by_library.get(used)
            if other and not allowed(mod, other):
                faults.append(f"{rel}: {mod} may not link {used}")
        if mod not in PLATFORM_MODULES:
            for pkg in sorted(set(PKG_LINK.findall(text))):
                if pkg not in NOT_PLATFORM:
                    faults.append(f"{rel}: {mod} may not link the platform (PkgConfig::{pkg})")
        # Sources of other modules compiled into an executable of this folder.
        for pattern in (EXECUTABLE, TARGET_SOURCES):
            for target, args in pattern.findall(text):
                for source in SOURCE_PATH.findall(args):
                    other = module_of(root, root / source)
                    if other and not allowed(mod, other):
                        faults.append(f"{rel}: {target} of {mod} may not compile {source}")


def main() -> int:
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    root = Path(args[0] if args else ".").resolve()
    faults, edges = [], {}
    sources = Sources(root)
    check_sources(root, sources, faults, edges)
    check_cmake(root, faults)
    if "--graph" in sys.argv:
        for mod in MAY_USE:
            print(f"{mod} -> {', '.join(sorted(edges.get(mod, ()))) or '(nothing)'}")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
