#!/usr/bin/env python3
"""Fails when a source file includes, or a module links, anything its layer may not use.

The table below is the one ARCHITECTURE.md draws; each module names the modules it may use (itself
implied). Run with --graph to print the module graph the sources have today.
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
    "main": ["base", "shell", "shell/gtk", "app", "output", "editor", "capture", "updates"],
    "tools": ["base"],
}
# The library each module builds, for the link check.
LIBRARY = {
    "base": "bx_base", "shell": "bx_shell", "shell/gtk": "bx_shell_gtk", "app": "bx_app",
    "output": "bx_output", "editor": "bx_editor", "capture": "bx_capture", "updates": "bx_updates",
    "main": "bx_main", "tools": "bx_pagegen_lib",
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LINK = re.compile(r"\b(bx_[a-z_]+)\b")


def module_of_source(root: Path, path: Path):
    rel = path.relative_to(root).as_posix()
    if rel.startswith("tools/"):
        return "tools"
    parts = rel.split("/")[1:-1]  # drop "src" and the file name
    return "/".join(parts[:2]) if parts[:2] == ["shell", "gtk"] else parts[0]


def module_of_include(name: str):
    parts = name.split("/")
    if len(parts) < 2:
        return None  # a file of the same folder
    if parts[:2] == ["shell", "gtk"]:
        return "shell/gtk"
    return parts[0] if parts[0] in MAY_USE else None


def main() -> int:
    root = Path(sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].startswith("--") else ".").resolve()
    edges, faults = {}, []
    files = [p for p in (root / "src").rglob("*") if p.suffix in (".h", ".cpp")]
    files += [p for p in (root / "tools").glob("*") if p.suffix in (".h", ".cpp")]
    for path in sorted(files):
        mod = module_of_source(root, path)
        for name in INCLUDE.findall(path.read_text(errors="replace")):
            target = module_of_include(name)
            if target is None or target == mod:
                continue
            edges.setdefault(mod, set()).add(target)
            if target not in MAY_USE[mod]:
                faults.append(f"{path.relative_to(root)}: {mod} may not include {name}")
    by_library = {lib: mod for mod, lib in LIBRARY.items()}
    by_library["bx_codec"] = "output"  # the encoders, a library of their own inside output
    by_library["bx_shell_wayland"] = "shell/gtk"  # the Wayland grab, a library of its own inside shell/gtk
    for mod, lib in LIBRARY.items():
        cmake = root / ("tools" if mod == "tools" else "src/" + mod) / "CMakeLists.txt"
        text = re.sub(r"#.*", "", cmake.read_text())
        for used in set(LINK.findall(text)):
            other = by_library.get(used)
            if other and other != mod and other not in MAY_USE[mod]:
                faults.append(f"{cmake.relative_to(root)}: {lib} may not link {used}")
    if "--graph" in sys.argv:
        for mod in MAY_USE:
            print(f"{mod} -> {', '.join(sorted(edges.get(mod, ()))) or '(nothing)'}")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
