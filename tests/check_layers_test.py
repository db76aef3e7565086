#!/usr/bin/env python3
"""The layer check fails on what breaks the layers and passes the sources as they are: each case plants
one fault in a copy of the sources and expects exactly that fault's line."""
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(sys.argv.pop(1) if len(sys.argv) > 1 else ".").resolve()
CHECK = Path(__file__).with_name("check_layers.py")
FOLDERS = ("src", "tools", "tests", "bench")


def run_check(root: Path):
    done = subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)
    return done.returncode, done.stderr.splitlines()


def add_line(path: Path, line: str, after: str = ""):
    text = path.read_text()
    if after:
        assert after in text, f"{after!r} not in {path}"
        text = text.replace(after, after + "\n" + line, 1)
    else:
        text = line + "\n" + text
    path.write_text(text)

# (name, [(file, line to add, line to add it after)], the fault expected, or None for none)
CASES = [
    ("GTK in a feature", [("src/capture/cycle.cpp", "#include <gtk/gtk.h>", "")],
     "src/capture/cycle.cpp: capture may not include the platform (<gtk/gtk.h>)"),
    ("X11 in a feature", [("src/editor/registry.cpp", "#include <X11/Xlib.h>", "")],
     "src/editor/registry.cpp: editor may not include the platform (<X11/Xlib.h>)"),
    ("GLib in the base", [("src/base/semver.cpp", "#include <glib.h>", "")],
     "src/base/semver.cpp: base may not include the platform (<glib.h>)"),
    ("Wayland in the composition", [("src/main/startup.cpp", "#include <wayland-client.h>", "")],
     "src/main/startup.cpp: main may not include the platform (<wayland-client.h>)"),
    ("WebKit in the seam", [("src/shell/shell.h", "#include <webkit2/webkit2.h>", "#pragma once")],
     "src/shell/shell.h: shell may not include the platform (<webkit2/webkit2.h>)"),
    ("the platform through a header of ours",
     [("tests/support/leak.h", "#include <gdk/gdk.h>", ""),
      ("tests/capture/capture_cycle_test.cpp", '#include "support/leak.h"', "")],
     "tests/capture/capture_cycle_test.cpp: capture may not include the platform (<gdk/gdk.h>)"),
    ("a backend header in a feature", [("src/capture/overlays.cpp", '#include "shell/gtk/gtk_shell.h"', "")],
     "src/capture/overlays.cpp: capture may not include shell/gtk/gtk_shell.h"),
    ("an X11 link in a feature",
     [("src/capture/CMakeLists.txt", "target_link_libraries(bx_capture PUBLIC PkgConfig::X11)", "")],
     "src/capture/CMakeLists.txt: capture may not link the platform (PkgConfig::X11)"),
    ("a GTK link in a feature's test",
     [("tests/output/CMakeLists.txt", "target_link_libraries(output_tests PRIVATE PkgConfig::GTK3)", "")],
     "tests/output/CMakeLists.txt: output may not link the platform (PkgConfig::GTK3)"),
    ("the backend linked into a feature's test",
     [("tests/capture/CMakeLists.txt", "target_link_libraries(capture_tests PRIVATE bx_shell_gtk)", "")],
     "tests/capture/CMakeLists.txt: capture may not link bx_shell_gtk"),
    ("a backend source compiled into a feature's test",
     [("tests/capture/CMakeLists.txt",
       "target_sources(capture_tests PRIVATE ${CMAKE_SOURCE_DIR}/src/shell/gtk/quirks.cpp)", "")],
     "tests/capture/CMakeLists.txt: capture_tests of capture may not compile src/shell/gtk/quirks.cpp"),
    ("the composition in a feature's test", [("tests/editor/editor_test.cpp", '#include "main/router.h"', "")],
     "tests/editor/editor_test.cpp: editor may not include main/router.h"),
    ("a test helper in a feature", [("src/capture/finish.cpp", '#include "support/fake_app.h"', "")],
     "src/capture/finish.cpp: capture may not include support/fake_app.h"),
    ("a codec link is no platform",
     [("src/capture/CMakeLists.txt", "target_link_libraries(bx_capture PRIVATE PkgConfig::PNG)", "")], None),
]


class PlantedFaults(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="bx-layers-"))
        for folder in FOLDERS:
            shutil.copytree(ROOT / folder, self.tmp / folder,
                            ignore=shutil.ignore_patterns("corpus", "fixtures", "node_modules"))

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_the_sources_as_they_are_pass(self):
        code, faults = run_check(self.tmp)
        self.assertEqual((code, faults), (0, []))

    def test_each_planted_fault_fails(self):
        for name, plants, expected in CASES:
            with self.subTest(name):
                backup = {}
                for file, line, after in plants:
                    path = self.tmp / file
                    backup[path] = path.read_text() if path.exists() else None
                    if backup[path] is None:
                        path.write_text("")
                    add_line(path, line, after)
                code, faults = run_check(self.tmp)
                for path, text in backup.items():
                    if text is None:
                        path.unlink()
                    else:
                        path.write_text(text)
                if expected is None:
                    self.assertEqual((code, faults), (0, []))
                else:
                    self.assertEqual(code, 1)
                    self.assertIn(expected, faults)


if __name__ == "__main__":
    unittest.main()
