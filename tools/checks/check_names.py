#!/usr/bin/env python3
"""Holds the C++ sources of src/, tests/, bench/ and tools/ to the house naming of enumerators and
constants: enumerators are written in PascalCase (`Level::Error`, `Method::Get`) and constants as
`kBusyTimeout`. It refuses an enumerator that starts with a lower-case letter or an underscore,
and any name of the form `k_busy_timeout`.

Enumerators are read from the bodies of `enum` and `enum class` declarations (comments, strings
and initialisers left out); an enum whose enumerators mirror a C library's own spelling can be
let through with a `// names: foreign` comment on its opening line.

Names still being renamed are listed in tools/checks/names_pending.txt ("path: Enum" or
"path: k_name"): their findings are warnings until the line goes, and a listed name that no
longer occurs is reported so its line can go.

Usage: check_names.py [-v] [repository root] [file ...]. With files, only those are read; -v
lists the pending findings too.
Exit status 1 on any finding that is not pending.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

ROOTS = ["src", "tests", "bench", "tools"]
SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".ipp", ".inc"}
ENUM = re.compile(r"\benum\s+(?:class\s+|struct\s+)?(?:\[\[[^\]]*\]\]\s*)?(\w+)?\s*(?::\s*[\w:\s]+?)?\s*\{")
K_CONSTANT = re.compile(r"\bk_[A-Za-z0-9_]+\b")
FOREIGN = "names: foreign"


def strip(text: str) -> str:
    """The source with comments, string and character literals blanked (line breaks kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator: 65'536
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(" " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def enumerators(body: str) -> list[tuple[int, str]]:
    """(offset in body, name) of each enumerator of an enum body."""
    found = []
    depth = 0
    start = 0
    for i, c in enumerate(body + ","):
        if c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth -= 1
        elif c == "," and depth == 0:
            part = body[start:i]
            m = re.match(r"\s*(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)", part)
            if m:
                found.append((start + m.start(1), m.group(1)))
            start = i + 1
    return found


def read_pending(path: Path) -> dict[tuple[str, str], int]:
    """(file, enum or constant name) -> line number in the pending list."""
    pending = {}
    if not path.is_file():
        return pending
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        where, _, name = line.partition(":")
        pending[(where.strip(), name.strip())] = number
    return pending


def check_file(path: Path, shown: str) -> list[tuple[str, str]]:
    """(owner name, message) of each finding: the enum's name, or the constant itself."""
    raw = path.read_text(encoding="utf-8", errors="replace")
    raw_lines = raw.split("\n")
    text = strip(raw)
    problems = []

    def line_of(offset: int) -> int:
        return text.count("\n", 0, offset) + 1

    for m in ENUM.finditer(text):
        if FOREIGN in raw_lines[line_of(m.start()) - 1]:
            continue
        open_at = m.end()
        close_at = text.find("}", open_at)
        if close_at < 0:
            continue
        for offset, name in enumerators(text[open_at:close_at]):
            if name[0].islower() or name[0] == "_":
                problems.append(
                    (
                        m.group(1) or "enum",
                        f"{shown}:{line_of(open_at + offset)}: enumerator `{name}` of "
                        f"`{m.group(1) or 'enum'}`: enumerators are PascalCase (`Method::Get`)",
                    )
                )
    for m in K_CONSTANT.finditer(text):
        problems.append(
            (m.group(0), f"{shown}:{line_of(m.start())}: `{m.group(0)}`: constants are written `kBusyTimeout`")
        )
    return problems


def main(argv: list[str]) -> int:
    verbose = "-v" in argv
    argv = [a for a in argv if a != "-v"]
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parents[2]
    files = [Path(a) for a in argv[2:]]
    if not files:
        files = sorted(
            p for r in ROOTS if (root / r).is_dir() for p in (root / r).rglob("*") if p.suffix in SUFFIXES and p.is_file()
        )
    pending_path = root / "tools" / "checks" / "names_pending.txt"
    pending = read_pending(pending_path)
    seen = set()
    errors, warnings = [], []
    for f in files:
        path = f if f.is_absolute() else root / f
        try:
            shown = str(path.relative_to(root))
        except ValueError:
            shown = str(path)
        for owner, message in check_file(path, shown):
            if (shown, owner) in pending:
                seen.add((shown, owner))
                warnings.append(f"{message} (pending rename)")
            else:
                errors.append(message)
    if not argv[2:]:
        for (where, name), number in sorted(pending.items(), key=lambda item: item[1]):
            if (where, name) not in seen:
                errors.append(f"tools/checks/names_pending.txt:{number}: {where}: {name} no longer occurs; remove the line")
    for w in warnings if verbose else []:
        print(f"warning: {w}")
    for e in errors:
        print(e)
    print(f"check_names: {'ok' if not errors else 'FAILED'} ({len(errors)} error(s), {len(warnings)} warning(s))")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
