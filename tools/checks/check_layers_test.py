#!/usr/bin/env python3
"""The layer check over the front end: small web/src trees against a small table."""

from __future__ import annotations

import contextlib
import io
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_layers  # noqa: E402

TABLE = """\
[client]
client

[shelf]
ui

[features]
notes
meetings: notes
recording: meetings/rules.ts

[pages]
pages
"""

# Every folder gets one file the cases import; a case adds the importing file.
BASE = {
    "client/bridge.ts": "export const invoke = 1;\n",
    "ui/button.tsx": "export const Button = 1;\n",
    "notes/list.ts": "export const list = 1;\n",
    "meetings/rules.ts": "export const rules = 1;\n",
    "meetings/block/view.tsx": "export const view = 1;\n",
    "pages/home.tsx": "export const home = 1;\n",
    "pages/home/logic.ts": "export type Seconds = number;\n",
}


def run_checker(files: dict[str, str], known: str = "") -> check_layers.WebChecker:
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        (root / "web").mkdir()
        (root / "web/layers.txt").write_text(TABLE)
        if known:
            (root / "web/layers_known_violations.txt").write_text(known)
        for rel, text in {**BASE, **files}.items():
            path = root / "web/src" / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        checker = check_layers.WebChecker(root)
        with contextlib.redirect_stdout(io.StringIO()):
            checker.status = checker.run()
        return checker


class Imports(unittest.TestCase):
    def test_each_import_is_held_to_the_floors(self):
        # (importing file, its text, a part of the one error expected, or None for none)
        cases = [
            ("notes/a.ts", 'import { home } from "../pages/home";\n', "notes (features) may not import pages/home.tsx (pages): upward"),
            ("notes/a.ts", 'import type { Seconds } from "../pages/home/logic";\n', "may not import pages/home/logic.ts"),
            ("notes/a.ts", 'import { type Seconds } from "../pages/home/logic";\n', "may not import pages/home/logic.ts"),
            ("notes/a.ts", 'export { home } from "../pages/home";\n', "may not import pages/home.tsx"),
            ("notes/a.ts", 'export * from "../pages/home";\n', "may not import pages/home.tsx"),
            ("notes/a.ts", 'const load = () => import("../pages/home");\n', "may not import pages/home.tsx"),
            ("notes/a.ts", 'import "../pages/home";\n', "may not import pages/home.tsx"),
            ("notes/a.ts", 'import {\n  home,\n} from "../pages/home";\n', "web/src/notes/a.ts:3: notes"),
            ("notes/a.ts", 'import { rules } from "../meetings/rules";\n', "not a declared neighbour of notes"),
            ("ui/a.ts", 'import { invoke } from "../client/bridge";\n', None),
            ("meetings/a.ts", 'import { list } from "../notes/list";\n', None),
            ("meetings/a.ts", 'import { view } from "./block/view";\n', None),
            ("pages/a.ts", 'import { view } from "../meetings/block/view";\n', None),
            ("recording/a.ts", 'import { rules } from "../meetings/rules";\n', None),
            ("recording/a.ts", 'import { view } from "../meetings/block/view";\n', "not a declared neighbour of recording"),
            ("notes/a.ts", '// import { home } from "../pages/home";\n/* import "../pages/home"; */\n', None),
            ("notes/a.ts", 'const text = `import { home } from "../pages/home"`;\n', None),
            ("notes/a.ts", 'import { gone } from "./missing";\n', "./missing names no file"),
        ]
        for rel, text, expected in cases:
            with self.subTest(rel=rel, text=text):
                checker = run_checker({rel: text})
                if expected is None:
                    self.assertEqual(checker.errors, [])
                    self.assertEqual(checker.status, 0)
                else:
                    self.assertEqual(len(checker.errors), 1, checker.errors)
                    self.assertIn(expected, checker.errors[0])
                    self.assertEqual(checker.status, 1)

    def test_a_neighbour_that_points_up_or_round_is_refused_in_the_table(self):
        table = TABLE.replace("\nnotes\n", "\nnotes: pages\n").replace("meetings: notes", "meetings: notes recording")
        with tempfile.TemporaryDirectory() as tmp:
            (Path(tmp) / "web/src").mkdir(parents=True)
            (Path(tmp) / "web/layers.txt").write_text(table)
            table_errors = check_layers.validate_table(
                check_layers.read_table(Path(tmp) / "web/layers.txt", check_layers.WEB_LAYERS),
                "web/layers.txt",
                check_layers.WEB_LAYERS,
                check_layers.web_folder_of,
            )
        self.assertTrue(any("notes (features) declares pages (pages): a wrong-way edge" in e for e in table_errors))
        self.assertTrue(any("neighbour cycle: meetings -> recording -> meetings" in e for e in table_errors))


class Cycles(unittest.TestCase):
    def test_a_circle_of_imports_is_an_error_even_through_type_only_imports(self):
        checker = run_checker(
            {
                "notes/a.ts": 'import { c } from "./c";\nexport const a = c;\n',
                "notes/c.ts": 'import type { B } from "./b";\nexport const c = 1 as B;\n',
                "notes/b.ts": 'import type { A } from "./a";\nexport type B = A;\n',
            }
        )
        self.assertEqual(checker.errors, ["web/src/notes/a.ts:1: import cycle: notes/a.ts -> notes/c.ts -> notes/b.ts -> notes/a.ts"])

    def test_files_that_share_an_import_are_no_circle(self):
        checker = run_checker(
            {
                "notes/a.ts": 'import { b } from "./b";\nimport { c } from "./c";\n',
                "notes/b.ts": 'import { c } from "./c";\nexport const b = c;\n',
                "notes/c.ts": "export const c = 1;\n",
            }
        )
        self.assertEqual(checker.errors, [])


class Known(unittest.TestCase):
    def test_a_listed_edge_warns_and_a_listed_edge_that_is_gone_is_named(self):
        files = {
            "notes/a.ts": 'import { home } from "../pages/home";\n',
            "notes/b.ts": 'import { c } from "./c";\n',
            "notes/c.ts": 'import { b } from "./b";\n',
        }
        known = "notes -> pages/home.tsx  someone\nnotes -> notes/c.ts  someone\nnotes -> ui  someone\n"
        checker = run_checker(files, known)
        self.assertEqual(checker.errors, [])
        self.assertEqual(checker.status, 0)
        self.assertEqual(sum("known violation, owner someone" in w for w in checker.warnings), 2)
        gone = [w for w in checker.warnings if "no longer occurs" in w]
        self.assertEqual(len(gone), 1, gone)
        self.assertIn("notes -> ui no longer occurs", gone[0])
        # Without its line the same edge is an error again.
        checker = run_checker(files, "notes -> notes/c.ts  someone\n")
        self.assertEqual(len(checker.errors), 1)
        self.assertIn("may not import pages/home.tsx", checker.errors[0])


if __name__ == "__main__":
    unittest.main()
