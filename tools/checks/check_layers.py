#!/usr/bin/env python3
"""Holds every `#include "X/..."` in src/ and tests/ against the layer table in src/layers.txt.

A folder is src/base/<name> or src/platform/<name> in those two layers and src/<name> elsewhere;
files directly in src/ belong to the lib layer. A folder may include its own files, every folder
of a lower layer, and the neighbours its line of the table names (folders of its own layer, or
single headers of one). tests/<folder> may include what src/<folder> may, its own helpers,
tests/support and tests/fakes; the test folders with no counterpart in src/ are declared in the
table's [tests] section. <nlohmann/...> is refused anywhere in src/.

Edges listed in src/layers_known_violations.txt are reported as warnings, not errors, until their
owners remove them; a listed edge that no longer occurs is reported so its line can go.

The front end is held the same way: every relative import in web/src (type-only ones, re-exports
and `import("…")` included) against web/layers.txt, whose floors run from the generated bindings
up to the window entries, and no circle of imports between files. Its known edges are in
web/layers_known_violations.txt.

Usage: check_layers.py [repository root]. Exit status 1 on any error.
"""

from __future__ import annotations

import re
import sys
from dataclasses import dataclass, field
from pathlib import Path

LAYERS = ["base", "platform", "module", "lib"]
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".c", ".ipp", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
NLOHMANN = "<nlohmann>"


@dataclass
class Folder:
    name: str
    layer: str
    neighbours: list[str] = field(default_factory=list)  # folder names, header paths, or @layer
    line: int = 0


@dataclass
class Table:
    folders: dict[str, Folder]
    test_folders: dict[str, Folder]


class TableError(Exception):
    pass


def folder_of(rel: str) -> str:
    """The folder a path under src/ (or an include path) belongs to."""
    parts = rel.split("/")
    if len(parts) == 1:
        return "."
    if parts[0] in ("base", "platform") and len(parts) > 2:
        return f"{parts[0]}/{parts[1]}"
    return parts[0]


def test_folder_of(rel: str) -> str:
    """The folder a path under tests/ belongs to: its src counterpart, or e2e, support, fakes."""
    parts = rel.split("/")
    if parts[0] == "e2e":
        return "e2e"
    return folder_of(rel)


def read_table(path: Path, layers: list[str] = LAYERS) -> Table:
    folders: dict[str, Folder] = {}
    test_folders: dict[str, Folder] = {}
    section = None
    for number, raw in enumerate(path.read_text().splitlines(), 1):
        text = raw.split("#", 1)[0].strip()
        if not text:
            continue
        if text.startswith("[") and text.endswith("]"):
            section = text[1:-1]
            if section not in layers and section != "tests":
                raise TableError(f"{path}:{number}: unknown section [{section}]")
            continue
        if section is None:
            raise TableError(f"{path}:{number}: a folder before any [layer] section")
        name, _, rest = text.partition(":")
        name = name.strip()
        entry = Folder(name, section, rest.split(), number)
        target = test_folders if section == "tests" else folders
        if name in target:
            raise TableError(f"{path}:{number}: {name} is declared twice")
        target[name] = entry
    if "." not in folders and "lib" in layers:
        folders["."] = Folder(".", "lib")
    return Table(folders, test_folders)


def neighbour_folder(table: Table, n: str, fold=folder_of) -> str:
    """The folder a neighbour names: a folder itself, or the folder of a single header."""
    return n if n in table.folders or n in table.test_folders else fold(n)


def validate_table(table: Table, path: Path, layers: list[str] = LAYERS, fold=folder_of) -> list[str]:
    """Errors in the table itself: unknown or wrong-way neighbours, and cycles."""
    errors = []
    for f in list(table.folders.values()) + list(table.test_folders.values()):
        for n in f.neighbours:
            if n.startswith("@"):
                if n[1:] not in layers:
                    errors.append(f"{path}:{f.line}: {f.name}: unknown layer {n}")
                elif f.name in table.folders and layers.index(n[1:]) >= layers.index(f.layer):
                    errors.append(f"{path}:{f.line}: {f.name}: {n} is not below its own layer")
                continue
            target = table.folders.get(neighbour_folder(table, n, fold)) or table.test_folders.get(
                neighbour_folder(table, n, fold)
            )
            if target is None:
                errors.append(f"{path}:{f.line}: {f.name}: neighbour {n} is not in the table")
            elif f.name in table.folders and layers.index(target.layer) > layers.index(f.layer):
                errors.append(
                    f"{path}:{f.line}: {f.name} ({f.layer}) declares {n} ({target.layer}): a wrong-way edge"
                )
    # Neighbours within a layer must not form a cycle: one of the two would be a layer of its own.
    graph = {
        f.name: {
            neighbour_folder(table, n, fold)
            for n in f.neighbours
            if not n.startswith("@") and neighbour_folder(table, n, fold) != f.name
        }
        for f in table.folders.values()
    }
    state: dict[str, int] = {}

    def visit(node: str, trail: list[str]) -> None:
        state[node] = 1
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                cycle = trail[trail.index(nxt) :] + [nxt] if nxt in trail else [node, nxt]
                errors.append(f"{path}: neighbour cycle: {' -> '.join(cycle)}")
            elif state.get(nxt) is None:
                visit(nxt, trail + [nxt])
        state[node] = 2

    for node in sorted(graph):
        if state.get(node) is None:
            visit(node, [node])
    return errors


@dataclass
class Known:
    source: str  # "auth_storage" or "tests/settings"
    target: str  # a folder, a header path, "tests/<folder>" or <nlohmann>
    owner: str
    line: int
    seen: bool = False


def read_known(path: Path) -> list[Known]:
    known = []
    if not path.exists():
        return known
    for number, raw in enumerate(path.read_text().splitlines(), 1):
        text = raw.split("#", 1)[0].strip()
        if not text:
            continue
        m = re.fullmatch(r"(\S+)\s*->\s*(\S+)\s+(\S+)", text)
        if not m:
            raise TableError(f"{path}:{number}: expected '<folder> -> <folder or header> <owner>'")
        known.append(Known(m.group(1), m.group(2), m.group(3), number))
    return known


def matches(target: str, include: str) -> bool:
    return include == target or include.startswith(target.rstrip("/") + "/")


def conclude(checker, failed: str, ok: str) -> int:
    """Names the known edges that no longer occur, prints the findings, and gives the exit status."""
    for k in checker.known:
        if not k.seen:
            checker.warnings.append(
                f"{checker.rel(checker.known_path)}:{k.line}: {k.source} -> {k.target} no longer occurs; "
                "remove the line so it cannot come back"
            )
    for w in checker.warnings:
        print(f"warning: {w}")
    for e in checker.errors:
        print(f"error: {e}")
    if checker.errors:
        print(f"check_layers: {len(checker.errors)} {failed}")
        return 1
    print(f"check_layers: {ok} ({len(checker.warnings)} warning(s))")
    return 0


class Checker:
    def __init__(self, root: Path):
        self.root = root
        self.src = root / "src"
        self.tests = root / "tests"
        self.table_path = self.src / "layers.txt"
        self.known_path = self.src / "layers_known_violations.txt"
        self.table = read_table(self.table_path)
        self.known = read_known(self.known_path)
        self.errors: list[str] = []
        self.warnings: list[str] = []
        self.undeclared_seen: set[str] = set()

    def folder(self, name: str) -> Folder:
        f = self.table.folders.get(name)
        if f is not None:
            return f
        # A folder someone added without declaring it: its place decides its layer, and it has
        # no neighbours until it is declared.
        layer = name.split("/")[0] if name.startswith(("base/", "platform/")) else "module"
        if name not in self.undeclared_seen:
            self.undeclared_seen.add(name)
            self.warnings.append(
                f"src/{name} is not declared in {self.rel(self.table_path)}; taken as [{layer}] with no neighbours"
            )
        f = Folder(name, layer)
        self.table.folders[name] = f
        return f

    def rel(self, p: Path) -> str:
        return str(p.relative_to(self.root))

    def may_include(self, who: Folder, include: str) -> bool:
        target = folder_of(include)
        if target == who.name:
            return True
        target_layer = self.folder(target).layer
        # A test-only folder has no layer: it may include only what its line names.
        if who.layer in LAYERS and LAYERS.index(target_layer) < LAYERS.index(who.layer):
            return True
        for n in who.neighbours:
            if n.startswith("@"):
                if LAYERS.index(target_layer) <= LAYERS.index(n[1:]):
                    return True
            elif matches(n, include) or n == target:
                return True
        return False

    def report(self, where: str, source: str, target: str, what: str) -> None:
        for k in self.known:
            if k.source == source and matches(k.target, target):
                k.seen = True
                self.warnings.append(f"{where}: {what} (known violation, owner {k.owner})")
                return
        self.errors.append(f"{where}: {what}")

    def check_file(self, path: Path, in_tests: bool) -> None:
        base = self.tests if in_tests else self.src
        rel = path.relative_to(base).as_posix()
        if in_tests:
            own = test_folder_of(rel)
            source_name = f"tests/{own}"
            decl = self.table.test_folders.get(own)
            who = decl if decl is not None else self.folder(own)
        else:
            own = folder_of(rel)
            source_name = own
            who = self.folder(own)
        try:
            lines = path.read_text(errors="replace").splitlines()
        except OSError as e:
            self.errors.append(f"{self.rel(path)}: cannot read: {e}")
            return
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            bracket, include = m.groups()
            where = f"{self.rel(path)}:{number}"
            if include.startswith("nlohmann/"):
                if not in_tests:
                    self.report(where, source_name, NLOHMANN, f"{own} includes {include}: nlohmann stays out of src/")
                continue
            if bracket == "<" or "/" not in include:
                continue
            self.check_include(where, path, include, in_tests, who, source_name)

    def check_include(self, where, path, include, in_tests, who, source_name) -> None:
        if (path.parent / include).exists() and not (self.src / include).exists():
            return  # relative to the including file
        if (self.src / include).exists():
            if self.may_include(who, include):
                return
            target = self.folder(folder_of(include))
            self.report(
                where,
                source_name,
                include,
                f"{source_name} ({who.layer}) may not include {include} ({target.layer}){self.direction(who, target)}",
            )
            return
        if in_tests and (self.tests / include).exists():
            target = test_folder_of(include)
            own = source_name.removeprefix("tests/")
            if target in (own, "support", "fakes"):
                return
            self.report(
                where,
                source_name,
                f"tests/{target}",
                f"tests/{own} may not include tests/{include}: shared test helpers live in tests/support",
            )
            return
        self.warnings.append(f"{where}: {include} is in neither src/ nor tests/; not checked")

    @staticmethod
    def direction(who: Folder, target: Folder) -> str:
        return Checker.direction_in(LAYERS, who, target)

    @staticmethod
    def direction_in(layers: list[str], who: Folder, target: Folder) -> str:
        if who.layer in layers and layers.index(target.layer) > layers.index(who.layer):
            return ": upward"
        return f": not a declared neighbour of {who.name}"

    def run(self) -> int:
        try:
            self.errors += validate_table(self.table, self.rel(self.table_path))
        except TableError as e:
            self.errors.append(str(e))
        for top, in_tests in ((self.src, False), (self.tests, True)):
            for p in sorted(top.rglob("*")):
                if p.suffix in SOURCE_SUFFIXES and p.is_file() and "node_modules" not in p.parts:
                    self.check_file(p, in_tests)
        return conclude(
            self,
            f"include(s) against {self.rel(self.table_path)}. Include only your own layer's declared "
            "neighbours and what lies below; if the edge is right, declare it in the table.",
            "ok",
        )


# The front end: web/src against web/layers.txt. A folder is the first part of a path under
# web/src; the files directly in web/src are the window entries, folder ".". Every relative import
# counts, type-only ones included, as does a re-export or an `import("…")`.

WEB_LAYERS = ["bindings", "client", "bootstrap", "shelf", "stores", "features", "pages", "windows", "entries"]
WEB_SUFFIXES = {".ts", ".tsx", ".js", ".jsx", ".mjs"}
WEB_RESOLVE = ["", ".ts", ".tsx", ".js", ".jsx", ".mjs", "/index.ts", "/index.tsx", "/index.js"]
# Statements that name a module: `import … from`, `export … from` (the clause holds no quote or
# semicolon), a bare `import "…"` and `import("…")`.
WEB_IMPORTS = [
    re.compile(r"""\b(?:import|export)\b[^;"'`]*?\bfrom\s*(["'])([^"'\n]+)\1"""),
    re.compile(r"""\bimport\s*(["'])([^"'\n]+)\1"""),
    re.compile(r"""\bimport\s*\(\s*(["'])([^"'\n]+)\1\s*\)"""),
]


def web_folder_of(rel: str) -> str:
    parts = rel.split("/")
    return "." if len(parts) == 1 else parts[0]


def strip_comments(text: str) -> str:
    """The text with comments and template literals blanked (lines kept), strings left as they are."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif c == "/" and text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'`":
            j = i + 1
            while j < n and text[j] != c and (c == "`" or text[j] != "\n"):
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(text[i:j] if c != "`" else "`" + re.sub(r"[^\n]", " ", text[i + 1 : j - 1]) + "`")
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def web_imports(text: str) -> list[tuple[int, str]]:
    """(line, specifier) of every import, re-export and dynamic import in a module's text."""
    code = strip_comments(text)
    found = set()
    for pattern in WEB_IMPORTS:
        for m in pattern.finditer(code):
            found.add((code.count("\n", 0, m.start(2)) + 1, m.group(2)))
    return sorted(found)


class WebChecker:
    def __init__(self, root: Path):
        self.root = root
        self.web = root / "web"
        self.src = self.web / "src"
        self.table_path = self.web / "layers.txt"
        self.known_path = self.web / "layers_known_violations.txt"
        self.table = read_table(self.table_path, WEB_LAYERS)
        self.known = read_known(self.known_path)
        self.errors: list[str] = []
        self.warnings: list[str] = []
        self.undeclared_seen: set[str] = set()
        self.graph: dict[str, dict[str, str]] = {}  # file -> imported file -> where

    def rel(self, p: Path) -> str:
        return p.relative_to(self.root).as_posix()

    def folder(self, name: str) -> Folder:
        f = self.table.folders.get(name)
        if f is not None:
            return f
        if name not in self.undeclared_seen:
            self.undeclared_seen.add(name)
            self.warnings.append(
                f"web/src/{name} is not declared in {self.rel(self.table_path)}; taken as [features] with no neighbours"
            )
        f = Folder(name, "features")
        self.table.folders[name] = f
        return f

    def resolve(self, path: Path, spec: str) -> Path | None:
        base = (path.parent / spec.split("?", 1)[0]).resolve()
        for suffix in WEB_RESOLVE:
            candidate = Path(str(base) + suffix)
            if candidate.is_file():
                return candidate
        return None

    def may_import(self, who: Folder, target_rel: str) -> bool:
        target = web_folder_of(target_rel)
        if target == who.name:
            return True
        if WEB_LAYERS.index(self.folder(target).layer) < WEB_LAYERS.index(who.layer):
            return True
        return any(n == target or matches(n, target_rel) for n in who.neighbours)

    def known_edge(self, source: str, target: str) -> Known | None:
        for k in self.known:
            if k.source == source and matches(k.target, target):
                k.seen = True
                return k
        return None

    def report(self, where: str, source: str, target: str, what: str) -> None:
        k = self.known_edge(source, target)
        if k is not None:
            self.warnings.append(f"{where}: {what} (known violation, owner {k.owner})")
        else:
            self.errors.append(f"{where}: {what}")

    def check_file(self, path: Path) -> None:
        rel = path.relative_to(self.src).as_posix()
        who = self.folder(web_folder_of(rel))
        edges = self.graph.setdefault(rel, {})
        for number, spec in web_imports(path.read_text(errors="replace")):
            if not spec.startswith("."):
                continue
            where = f"{self.rel(path)}:{number}"
            target = self.resolve(path, spec)
            if target is None:
                self.errors.append(f"{where}: {spec} names no file")
                continue
            try:
                target_rel = target.relative_to(self.src.resolve()).as_posix()
            except ValueError:
                self.warnings.append(f"{where}: {spec} lies outside web/src; not checked")
                continue
            if target.suffix in WEB_SUFFIXES:
                edges.setdefault(target_rel, where)
            if self.may_import(who, target_rel):
                continue
            to = self.folder(web_folder_of(target_rel))
            self.report(
                where,
                who.name,
                target_rel,
                f"{who.name} ({who.layer}) may not import {target_rel} ({to.layer}){Checker.direction_in(WEB_LAYERS, who, to)}",
            )

    def cycles(self) -> list[list[str]]:
        """One circle of imports for each group of files that reach one another."""
        index: dict[str, int] = {}
        low: dict[str, int] = {}
        stack: list[str] = []
        on_stack: set[str] = set()
        groups: list[list[str]] = []

        def connect(v: str) -> None:  # Tarjan's strongly connected components
            index[v] = low[v] = len(index)
            stack.append(v)
            on_stack.add(v)
            for w in sorted(self.graph.get(v, {})):
                if w not in index:
                    connect(w)
                    low[v] = min(low[v], low[w])
                elif w in on_stack:
                    low[v] = min(low[v], index[w])
            if low[v] == index[v]:
                group = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    group.append(w)
                    if w == v:
                        break
                if len(group) > 1 or v in self.graph.get(v, {}):
                    groups.append(sorted(group))

        for v in sorted(self.graph):
            if v not in index:
                connect(v)
        return [self.circle(group) for group in sorted(groups)]

    def circle(self, group: list[str]) -> list[str]:
        """A shortest way from the group's first file back to itself."""
        start = group[0]
        members = set(group)
        parent: dict[str, str | None] = {start: None}
        frontier = [start]
        while frontier:
            following = []
            for v in frontier:
                for w in sorted(self.graph.get(v, {})):
                    if w == start:
                        trail = [v]
                        while (up := parent[trail[-1]]) is not None:
                            trail.append(up)
                        return list(reversed(trail)) + [start]
                    if w in members and w not in parent:
                        parent[w] = v
                        following.append(w)
            frontier = following
        return group + [start]

    def run(self) -> int:
        self.errors += validate_table(self.table, self.rel(self.table_path), WEB_LAYERS, web_folder_of)
        for f in self.table.test_folders.values():
            self.errors.append(f"{self.rel(self.table_path)}:{f.line}: the front end's table has no [tests]")
        for p in sorted(self.src.rglob("*")):
            if p.suffix in WEB_SUFFIXES and p.is_file():
                self.check_file(p)
        for circle in self.cycles():
            steps = list(zip(circle, circle[1:]))
            where = self.graph[steps[0][0]][steps[0][1]]
            what = f"import cycle: {' -> '.join(circle)}"
            known = [k for a, b in steps if (k := self.known_edge(web_folder_of(a), b)) is not None]
            if known:
                self.warnings.append(f"{where}: {what} (known violation, owner {known[0].owner})")
            else:
                self.errors.append(f"{where}: {what}")
        return conclude(
            self,
            f"import(s) against {self.rel(self.table_path)}. Import only your own floor's declared "
            "neighbours and what lies below, with no circle of imports; if the edge is right, declare it "
            "in the table.",
            "web ok",
        )


def main() -> int:
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
    status = 0
    for checker in (Checker, WebChecker):
        try:
            status |= checker(root).run()
        except TableError as e:
            print(f"error: {e}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
