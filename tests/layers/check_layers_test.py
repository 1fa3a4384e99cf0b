#!/usr/bin/env python3
"""scripts/check-layers on small source trees: each case writes a tree into
a temporary folder, runs the script on it and compares its verdict and the
lines it prints."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")

# Headers every case can include.
BASE = {
    "engine/Log.h": "#pragma once\n",
    "kit/Util.h": '#pragma once\n#include "engine/Log.h"\n',
    "core/Data.h": '#pragma once\n#include "kit/Util.h"\n',
    "net/Client.h": '#pragma once\n#include "core/Data.h"\n',
    "shop/Buy.h": '#pragma once\n#include "net/Client.h"\n',
    "pagehost/Host.h": '#pragma once\n#include "shop/Buy.h"\n',
    "chrome/Header.h": '#pragma once\n#include "pagehost/Host.h"\n',
    "platform/curl/Transfer.h": '#pragma once\n#include <curl/curl.h>\n#include "engine/Log.h"\n',
    "platform/gtk/Window.h": '#pragma once\n#include <gtk/gtk.h>\n#include "platform/curl/Transfer.h"\n',
    "app/common/Scene.h": '#pragma once\n#include "chrome/Header.h"\n#include "platform/curl/Transfer.h"\n',
    "app/desktop/Host.h": '#pragma once\n#include <gtk/gtk.h>\n#include "app/common/Scene.h"\n',
    "app/desktop_main.cpp": '#include <glib-unix.h>\n#include "app/desktop/Host.h"\n',
    "app/headless_main.cpp": '#include "app/common/Scene.h"\n',
    "../sandbox/Catalogue.h": "#pragma once\n",
    "platform/sandbox_store/Products.cpp": '#include "Catalogue.h"\n#include "engine/Log.h"\n',
}

# (what the case shows, the file added to BASE, its text, the lines expected; none: the tree passes)
CASES = [
    ("every include follows the layers", "chrome/Footer.cpp",
     '#include "chrome/Footer.h"\n#include "Local.h"\n#include <string>\n#include "engine/Missing.h"\n', []),
    ("a lower folder includes a higher one", "core/Bad.cpp", '#include <string>\n\n#include "shop/Buy.h"\n',
     ["core/Bad.cpp:3: core may not include shop/Buy.h"]),
    ("the page host includes the chrome", "pagehost/Bad.cpp", '  #  include "chrome/Header.h"\n',
     ["pagehost/Bad.cpp:1: pagehost may not include chrome/Header.h"]),
    ("the engine includes a backend", "engine/Bad.h", '#include "platform/curl/Transfer.h"\n',
     ["engine/Bad.h:1: engine may not include platform/curl/Transfer.h"]),
    ("a client folder includes a backend's code", "shop/Bad.cpp", '#include "platform/gtk/Window.h"\n',
     ["shop/Bad.cpp:1: shop may not include platform/gtk/Window.h"]),
    ("a backend includes the client", "platform/gtk/Bad.cpp", '#include "core/Data.h"\n',
     ["platform/gtk/Bad.cpp:1: platform/gtk may not include core/Data.h"]),
    ("the common app code includes a host", "app/common/Bad.cpp", '#include "app/desktop/Host.h"\n',
     ["app/common/Bad.cpp:1: app/common may not include app/desktop/Host.h"]),
    ("a client folder includes library headers", "net/Bad.cpp",
     '#include <curl/curl.h>\n#include <sqlite3.h>\n#include <webkit2/webkit2.h>\n#include <SDL2/SDL.h>\n',
     ["net/Bad.cpp:1: net may not include <curl/curl.h> (backend headers belong in src/platform/)",
      "net/Bad.cpp:2: net may not include <sqlite3.h> (backend headers belong in src/platform/)",
      "net/Bad.cpp:3: net may not include <webkit2/webkit2.h> (backend headers belong in src/platform/)",
      "net/Bad.cpp:4: net may not include <SDL2/SDL.h> (backend headers belong in src/platform/)"]),
    ("the headless host includes GTK", "app/common/Gtk.cpp", '#include <gtk/gtk.h>\n',
     ["app/common/Gtk.cpp:1: app/common may not include <gtk/gtk.h> (backend headers belong in src/platform/)"]),
    ("an include without a folder from the sandbox", "core/Products.cpp", '#include "Catalogue.h"\n',
     ["core/Products.cpp:1: core may not include Catalogue.h (sandbox/Catalogue.h)"]),
    ("another backend includes the sandbox by its folder", "platform/gtk/Products.cpp",
     '#include "sandbox/Catalogue.h"\n', ["platform/gtk/Products.cpp:1: platform/gtk may not include sandbox/Catalogue.h"]),
    ("a folder nobody declared", "extra/New.cpp", '#include "engine/Log.h"\n',
     ["extra/New.cpp:1: extra is not a declared layer (declare it in scripts/check-layers and "
      "docs/architecture.md)"]),
]


class CheckLayers(unittest.TestCase):
    def run_on(self, files):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                path = os.path.join(root, "src", rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            return subprocess.run([sys.executable, SCRIPT, "src"], cwd=root, capture_output=True, text=True)

    def test_cases(self):
        for what, rel, text, expected in CASES:
            with self.subTest(what):
                result = self.run_on({**BASE, rel: text})
                printed = [l for l in result.stderr.splitlines() if not l.startswith("check-layers:")]
                self.assertEqual(printed, ["src/" + e for e in expected], result.stderr)
                self.assertEqual(result.returncode, 1 if expected else 0, result.stderr)

    def test_a_missing_folder_is_an_error_not_a_pass(self):
        result = subprocess.run([sys.executable, SCRIPT, "/nonexistent/src"], capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn("no folder", result.stderr)


if __name__ == "__main__":
    unittest.main()
