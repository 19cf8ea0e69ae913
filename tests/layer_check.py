#!/usr/bin/env python3
"""layer_check.py: every #include "..." under src/ stays on its own floor or below.

The floors are read from the table under "## Floors" in src/README.md, which is the
only place they are written down. A folder's header is included only by its own floor
and the floors above; an include that runs up a floor is listed as
    path:line: <folder> (floor N) includes <header> (floor M)
and the script exits 1. A folder under src/ that the table misses fails the same way;
a table folder that has no folder under src/ yet is only noted. Two folders that include
each other fail too, even on one floor (a cycle between folders), listed with one
include each way, unless the pair is in MUTUAL_ALLOWED.

Inside a folder split into subfolders the same rules hold between its subfolders. The
folder's README.md gives their floors under "## Layout", in the first table whose header
row begins "| floor | subfolders |" (bottom first; "." is the folder's own top level). An
include from a subfolder to a higher one fails, two subfolders that include each other fail
(even on one floor), and so does a subfolder the table misses. A subfolder holding no C or
C++ source (the generators' data/) is not a floor of its own. A split folder without such a
table fails too (SUBFLOORS_REQUIRED; with it off, as while the tables were being written,
it is only noted).
Last, a private header (a name ending in "_int.h") is included only from its own subfolder,
or from its own folder when the folder is not split: any other include of it fails.

    layer_check.py [--root DIR]   check DIR/src against DIR/src/README.md (default: the
                                  repository that holds this script)
    layer_check.py --self-test    check a small tree written to a temporary folder
"""

import argparse
import collections
import os
import re
import sys
import tempfile

# Files the compiler reads: an include counts only as a preprocessor line, outside
# comments. Other files (the generators) carry includes inside the text they write,
# so there any #include "..." on a line counts.
CXX_SUFFIXES = {".h", ".hh", ".hpp", ".hxx", ".c", ".cc", ".cpp", ".cxx", ".inc", ".ipp",
                ".y", ".yy", ".l", ".ll", ".in"}
SKIP_SUFFIXES = {".md"}

DIRECTIVE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"\n]+)"')
ANYWHERE = re.compile(r'#[ \t]*include[ \t]*"([^"\n]+)"')


# Pairs of folders that may still include each other. None may: a pair that does is a
# cycle to cut (move the shared record down, or declare a seam on the lower folder), not
# to list. The mechanism stays for the self-test and for a cut that needs a step between.
MUTUAL_ALLOWED = set()

# Whether a split folder without a floor table of its subfolders fails (True: every split
# folder has its table) or is only noted (False).
SUBFLOORS_REQUIRED = True


class TableError(Exception):
    pass


def read_floor_table(readme):
    """Returns {folder: floor} from the table under '## Floors' in readme."""
    try:
        with open(readme, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise TableError("%s: cannot read: %s" % (readme, e.strerror))
    start = None
    for i, line in enumerate(lines):
        if re.match(r"^##\s+Floors\s*$", line):
            start = i + 1
            break
    if start is None:
        raise TableError("%s: no '## Floors' heading" % readme)
    floors = {}
    rows = 0
    in_table = False
    for n, line in enumerate(lines[start:], start + 1):
        if line.startswith("#"):
            break
        if not line.startswith("|"):
            if in_table:
                break
            continue
        in_table = True
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 2 or re.fullmatch(r"[-: ]+", cells[0]) or cells[0].lower() == "floor":
            continue
        if not cells[0].isdigit():
            raise TableError("%s:%d: floor '%s' is not a number" % (readme, n, cells[0]))
        rows += 1
        for name in cells[1].split(","):
            name = name.strip().strip("`").strip("/")
            if not name:
                continue
            if name in floors:
                raise TableError("%s:%d: folder %s appears twice" % (readme, n, name))
            floors[name] = int(cells[0])
    if not rows:
        raise TableError("%s: the '## Floors' heading has no table" % readme)
    return floors


def read_subfloor_table(readme):
    """Returns {subfolder: floor} from the first '| floor | subfolders |' table under
    '## Layout' in a folder's README, or None when the README or the table is missing."""
    try:
        with open(readme, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    start = None
    for i, line in enumerate(lines):
        if re.match(r"^##\s+Layout\s*$", line):
            start = i + 1
            break
    if start is None:
        return None
    floors = None
    last = 0
    for n, line in enumerate(lines[start:], start + 1):
        if re.match(r"^#{1,2}\s", line):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else []
        if floors is None:
            if len(cells) >= 2 and cells[0].lower() == "floor" and cells[1].lower() == "subfolders":
                floors = {}
            continue
        if not cells:
            break
        if re.fullmatch(r"[-: ]+", cells[0]):
            continue
        if len(cells) < 2 or not cells[0].isdigit():
            raise TableError("%s:%d: floor '%s' is not a number" % (readme, n, cells[0] if cells else ""))
        floor = int(cells[0])
        if floor <= last:
            raise TableError("%s:%d: floor %d is not above the floor before it" % (readme, n, floor))
        last = floor
        for name in cells[1].split(","):
            name = name.strip().strip("`").strip("/") or None
            if name is None:
                continue
            if name in floors:
                raise TableError("%s:%d: subfolder %s appears twice" % (readme, n, name))
            floors[name] = floor
    if floors == {}:
        raise TableError("%s: the Layout's floor table has no rows" % readme)
    return floors


def strip_comments(text):
    """text with C/C++ comments blanked (newlines kept), string and character literals
    left alone, so that '/*' inside a literal opens nothing."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        nxt = text[i + 1] if i + 1 < n else ""
        if c == "/" and nxt == "/":
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif c == "/" and nxt == "*":
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and nxt == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^()\\ \n]{0,16})\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i + m.end())
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(text[i:j])
            i = j
        elif c == '"' or (c == "'" and not digit_separator(text, i)):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def digit_separator(text, i):
    """True when the quote at i sits inside a number (1'000'000), not a character literal."""
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] in "_."):
        j -= 1
    return j < i and text[j].isdigit()


def includes_of(path):
    """(line number, header) of each quoted include in the file at path."""
    suffix = os.path.splitext(path)[1].lower()
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
    except OSError:
        return []
    if "\0" in text:
        return []
    found = []
    if suffix in CXX_SUFFIXES:
        for n, line in enumerate(strip_comments(text).split("\n"), 1):
            m = DIRECTIVE.match(line)
            if m:
                found.append((n, m.group(1)))
    else:
        for n, line in enumerate(text.split("\n"), 1):
            for m in ANYWHERE.finditer(line):
                found.append((n, m.group(1)))
    return found


def header_folder(src, rel_dir, own_folder, header, known):
    """The top folder under src/ that header belongs to, or None.

    A name without a folder ("gram.tab.h", "build_info.h") is found beside the file that
    includes it (or generated into the build tree for that folder), so it is the
    includer's own folder. A path whose first part is a source folder maps to it, also
    when the header is generated ("core/settings.h"). Anything else is tried relative
    to the including file."""
    parts = header.split("/")
    if len(parts) == 1:
        return own_folder
    if parts[0] in known:
        return parts[0]
    target = os.path.normpath(os.path.join(src, rel_dir, header))
    rel = os.path.relpath(target, src)
    if not rel.startswith("..") and os.path.exists(target):
        top = rel.split(os.sep)[0]
        return top if top in known else None
    return None


def mutual_problems(first_include, allowed):
    """Problem lines for pairs of folders that include each other; first_include maps
    (from, to) to the first (path, line, header) seen."""
    found = []
    for (a, b) in sorted(first_include):
        if a >= b or (b, a) not in first_include or frozenset((a, b)) in allowed:
            continue
        pa, la, ha = first_include[(a, b)]
        pb, lb, hb = first_include[(b, a)]
        found.append("%s:%d: %s includes %s, and %s:%d: %s includes %s: the folders include each other"
                     % (pa, la, a, ha, pb, lb, b, hb))
    return found


def header_unit(src, rel_dir, own_folder, header, known):
    """(folder, unit) of a header: unit is its subfolder, or "." for a header at the top of
    its folder; None when the header is in no known folder."""
    parts = header.split("/")
    if parts[0] in known and len(parts) > 1:
        return parts[0], (parts[1] if len(parts) > 2 else ".")
    target = os.path.relpath(os.path.normpath(os.path.join(src, rel_dir, header)), src)
    tparts = target.split(os.sep)
    if tparts[0] in known and len(tparts) > 1:
        return tparts[0], (tparts[1] if len(tparts) > 2 else ".")
    if len(parts) == 1:
        return own_folder, "."
    return None


def code_units(src, folder):
    """The units of a folder that hold C or C++ source: its subfolders (searched down) and
    "." for files at its top."""
    units = set()
    base = os.path.join(src, folder)
    for dirpath, dirnames, filenames in os.walk(base):
        dirnames[:] = [d for d in dirnames if not d.startswith(".")]
        rel = os.path.relpath(dirpath, base)
        unit = "." if rel == "." else rel.split(os.sep)[0]
        if any(os.path.splitext(f)[1].lower() in CXX_SUFFIXES for f in filenames):
            units.add(unit)
    return units


def subfloor_tables(src, folders, problems, notes, required):
    """{folder: {unit: floor}} for every split folder that has a table; problems and notes
    for the tables themselves (missing table, missing or unknown subfolder)."""
    tables = {}
    for folder in folders:
        units = code_units(src, folder)
        if not units - {"."}:
            continue
        readme = os.path.join(src, folder, "README.md")
        table = read_subfloor_table(readme)
        if table is None:
            line = ("src/%s/README.md: the folder has subfolders but no '| floor | subfolders |' table "
                    "under '## Layout'" % folder)
            (problems if required else notes).append(line if required else "note: " + line)
            continue
        for u in sorted(units - set(table)):
            problems.append("src/%s/%s: subfolder is missing from the floor table in src/%s/README.md"
                            % (folder, u, folder))
        for u in sorted(set(table) - units):
            notes.append("note: the floor table of src/%s/README.md names %s, which holds no source"
                         % (folder, u))
        tables[folder] = table
    return tables


def check(root, allowed=MUTUAL_ALLOWED, required=None):
    """Returns (problem lines, note lines, Counter of upward (from, to) folder pairs)."""
    src = os.path.join(root, "src")
    readme = os.path.join(src, "README.md")
    floors = read_floor_table(readme)
    problems = []
    on_disk = sorted(d for d in os.listdir(src)
                     if os.path.isdir(os.path.join(src, d)) and not d.startswith("."))
    for d in on_disk:
        if d not in floors:
            problems.append("src/%s: folder is missing from the floor table in src/README.md" % d)
    # A table folder without a folder on disk is one not written yet (the table gives
    # every planned folder its floor); it is noted, not failed. A misspelt name still
    # fails, since the real folder is then missing from the table.
    notes = ["note: the floor table names %s, which has no folder under src/ yet" % d
             for d in sorted(floors) if d not in on_disk]
    known = set(floors) | set(on_disk)
    required = SUBFLOORS_REQUIRED if required is None else required
    tables = subfloor_tables(src, [d for d in on_disk if d in floors], problems, notes, required)

    upward = collections.Counter()
    first_include = {}
    sub_first = {}
    sub_problems = []
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
        rel_dir = os.path.relpath(dirpath, src)
        for name in sorted(filenames):
            if os.path.splitext(name)[1].lower() in SKIP_SUFFIXES:
                continue
            path = os.path.join(dirpath, name)
            shown = os.path.relpath(path, root)
            incs = includes_of(path)
            if not incs:
                continue
            if rel_dir == ".":
                problems.append("%s: a file directly in src/ has includes; it belongs in a folder" % shown)
                continue
            own = rel_dir.split(os.sep)[0]
            if own not in floors:
                continue  # reported above as a folder missing from the table
            own_parts = rel_dir.split(os.sep)
            own_unit = own_parts[1] if len(own_parts) > 1 else "."
            is_code = os.path.splitext(name)[1].lower() in CXX_SUFFIXES
            for line, header in incs:
                hu = header_unit(src, rel_dir, own, header, known) if is_code else None
                if hu is not None:
                    sub_checks(shown, line, header, own, own_unit, hu, tables, sub_first, sub_problems)
                to = header_folder(src, rel_dir, own, header, known)
                if to is None:
                    problems.append("%s:%d: %s includes %s, which is in no folder of the floor table"
                                    % (shown, line, own, header))
                elif to not in floors:
                    continue  # reported above
                else:
                    if to != own:
                        first_include.setdefault((own, to), (shown, line, header))
                    if floors[to] > floors[own]:
                        problems.append("%s:%d: %s (floor %d) includes %s (floor %d)"
                                        % (shown, line, own, floors[own], header, floors[to]))
                        upward[(own, to)] += 1
    problems.extend(mutual_problems(first_include, allowed))
    problems.extend(sub_problems)
    for folder in sorted(sub_first):
        pairs = {(a, b): v for (a, b), v in sub_first[folder].items()}
        for p in mutual_problems(pairs, frozenset()):
            problems.append(p.replace("the folders include each other",
                                      "the subfolders of %s include each other" % folder))
    return problems, notes, upward


def sub_checks(shown, line, header, own, own_unit, hu, tables, sub_first, problems):
    """The checks of one include between subfolders: floors, cycles, private headers."""
    hf, hunit = hu
    base = os.path.basename(header)
    if base.endswith("_int.h"):
        if hf != own:
            problems.append("%s:%d: %s includes %s, a private header of folder %s"
                            % (shown, line, own, header, hf))
        elif hunit != own_unit and hf in tables:
            problems.append("%s:%d: %s/%s includes %s, a private header of %s/%s"
                            % (shown, line, own, own_unit, header, hf, hunit))
    if hf != own or hunit == own_unit or own not in tables:
        return
    table = tables[own]
    if own_unit not in table or hunit not in table:
        return  # reported as a subfolder missing from the table
    sub_first.setdefault(own, {}).setdefault((own_unit, hunit), (shown, line, header))
    if table[hunit] > table[own_unit]:
        problems.append("%s:%d: %s/%s (floor %d) includes %s (floor %d)"
                        % (shown, line, own, own_unit, table[own_unit], header, table[hunit]))


def run(root, out, allowed=MUTUAL_ALLOWED, required=None):
    try:
        problems, notes, upward = check(root, allowed, required)
    except TableError as e:
        print("layer check: %s" % e, file=out)
        return 2
    for p in notes + problems:
        print(p, file=out)
    if upward:
        print("\n%d upward includes:" % sum(upward.values()), file=out)
        for (a, b), k in sorted(upward.items(), key=lambda kv: (-kv[1], kv[0])):
            print("  %5d  %s -> %s" % (k, a, b), file=out)
    if problems:
        print("layer check: %d problems; the floors are in src/README.md" % len(problems), file=out)
        return 1
    print("layer check: every include stays on its floor or below, no two folders or subfolders include "
          "each other, and no private header leaves its subfolder", file=out)
    return 0


def self_test():
    """Runs the check over small trees and compares with what it must find."""
    import io

    def write(root, rel, text):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    table = ("# Source map\n\n## Floors\nSome words.\n\n"
             "| floor | folders | may call up only through |\n|---|---|---|\n"
             "| 1 | low | hooks |\n| 2 | mid, side | — |\n| 3 | top | nothing |\n\n## Next\n")
    failures = []
    with tempfile.TemporaryDirectory() as t:
        write(t, "src/README.md", table)
        write(t, "src/low/a.h", "#pragma once\n")
        write(t, "src/low/a.cpp",
              '#include "low/a.h"\n#include "a_int.h"\n'
              '/* #include "top/t.h"\n   still a comment */\n'
              '// #include "top/t.h"\n'
              'const char* s = "/*";\nint k = 1\'000;\n'
              '#  include "mid/m.h"\n')                      # line 8: upward
        write(t, "src/mid/m.cpp", '#include "low/a.h"\n#include "side/s.h"\n#include "core/x.h"\n')
        write(t, "src/side/s.h", "#pragma once\n")
        write(t, "src/top/gen/gen.py", "w('#include \"low/a.h\"')\nw('#include \"top/t.h\"')\n")
        write(t, "src/top/t.cpp", '#include "sub/u.h"\n')
        write(t, "src/top/sub/v.cpp", '#include "../t.h"\n')
        write(t, "src/top/t.h", "#pragma once\n")
        write(t, "src/top/sub/u.h", "#pragma once\n")
        # The cases choose whether a split folder needs its table, whatever the
        # repository's SUBFLOORS_REQUIRED says: the first trees have a split folder without one.
        def expect(what, want_rc, want_lines=None, want_texts=(), allowed=frozenset(), required=False):
            buf = io.StringIO()
            rc = run(t, buf, allowed, required)
            out = buf.getvalue()
            got = [l for l in out.splitlines() if l.startswith("src/")]
            if rc != want_rc or (want_lines is not None and got != want_lines) or \
                    any(w not in out for w in want_texts):
                failures.append("%s: exit %d, output:\n%s" % (what, rc, out))

        expect("tree with one upward include", 1,
               ["src/low/a.cpp:8: low (floor 1) includes mid/m.h (floor 2)",
                "src/mid/m.cpp:3: mid includes core/x.h, which is in no folder of the floor table",
                "src/low/a.cpp:8: low includes mid/m.h, and src/mid/m.cpp:1: mid includes low/a.h: "
                "the folders include each other"])

        # The same tree without its faults passes.
        write(t, "src/low/a.cpp", '#include "low/a.h"\n')
        write(t, "src/mid/m.cpp", '#include "low/a.h"\n')
        expect("clean tree", 0, [])

        # Folders on one floor that include each other fail, with one include each way;
        # the allow-list lets a listed pair pass, and only that pair.
        write(t, "src/side/s.cpp", '#include "side/s.h"\n#include "mid/m.h"\n')
        write(t, "src/mid/m.h", "#pragma once\n")
        write(t, "src/mid/m.cpp", '#include "low/a.h"\n#include "side/s.h"\n')
        mutual = ["src/mid/m.cpp:2: mid includes side/s.h, and src/side/s.cpp:2: side includes mid/m.h: "
                  "the folders include each other"]
        expect("two folders including each other", 1, mutual)
        expect("an allowed pair", 0, [], allowed={frozenset(("mid", "side"))})
        expect("another pair allowed", 1, mutual, allowed={frozenset(("low", "mid"))})
        # An upward include that closes a cycle is listed both as upward and as the cycle.
        write(t, "src/side/s.cpp", '#include "side/s.h"\n')
        write(t, "src/top/t.cpp", '#include "sub/u.h"\n#include "mid/m.h"\n')
        write(t, "src/mid/m.cpp", '#include "low/a.h"\n#include "top/t.h"\n')
        expect("a cycle across floors", 1,
               ["src/mid/m.cpp:2: mid (floor 2) includes top/t.h (floor 3)",
                "src/mid/m.cpp:2: mid includes top/t.h, and src/top/t.cpp:2: top includes mid/m.h: "
                "the folders include each other"])
        write(t, "src/top/t.cpp", '#include "sub/u.h"\n')
        write(t, "src/mid/m.cpp", '#include "low/a.h"\n')
        expect("clean tree again", 0, [])

        # A table folder not written yet is only noted; a folder the table misses fails.
        write(t, "src/README.md", table.replace("| 3 | top |", "| 3 | top, later |"))
        expect("table folder not on disk yet", 0, [], ["names later, which has no folder"])
        write(t, "src/extra/e.h", "#pragma once\n")
        expect("folder missing from the table", 1, None, ["src/extra: folder is missing"])

        # Subfolders: with no Layout table a split folder is noted, or fails when required.
        write(t, "src/README.md", table)
        os.remove(os.path.join(t, "src/extra/e.h"))
        os.rmdir(os.path.join(t, "src/extra"))
        expect("split folder without a table", 0, [], ["note: src/top/README.md: the folder has subfolders"])
        buf = io.StringIO()
        if run(t, buf, frozenset(), required=True) != 1 or "src/top/README.md: the folder" not in buf.getvalue():
            failures.append("a missing subfolder table when required: %s" % buf.getvalue())
        layout = ("# top\n\n## Layout\n| floor | subfolders | holds |\n|---|---|---|\n"
                  "| 1 | sub, sub2 | the parts |\n| 2 | . | the entry |\n\n## Next\n")
        write(t, "src/top/README.md", layout)
        expect("subfolder including the top level", 1,
               ["src/top/sub/v.cpp:1: top/sub (floor 1) includes ../t.h (floor 2)",
                "src/top/t.cpp:1: . includes sub/u.h, and src/top/sub/v.cpp:1: sub includes ../t.h: "
                "the subfolders of top include each other"])
        write(t, "src/top/sub/v.cpp", '#include "u.h"\n')
        expect("subfolders on their floors", 0, [])
        # A subfolder including the top level runs up; two subfolders of one floor that
        # include each other are a cycle; a private header crosses subfolders.
        write(t, "src/top/sub2/w.h", "#pragma once\n")
        write(t, "src/top/sub2/w_int.h", "#pragma once\n")
        write(t, "src/top/sub/u.cpp", '#include "top/t.h"\n#include "top/sub2/w.h"\n#include "top/sub2/w_int.h"\n')
        write(t, "src/top/sub2/w.cpp", '#include "w_int.h"\n#include "top/sub/u.h"\n')
        expect("subfolder faults", 1,
               ["src/top/sub/u.cpp:1: top/sub (floor 1) includes top/t.h (floor 2)",
                "src/top/sub/u.cpp:3: top/sub includes top/sub2/w_int.h, a private header of top/sub2",
                "src/top/t.cpp:1: . includes sub/u.h, and src/top/sub/u.cpp:1: sub includes top/t.h: "
                "the subfolders of top include each other",
                "src/top/sub/u.cpp:2: sub includes top/sub2/w.h, and src/top/sub2/w.cpp:2: sub2 includes "
                "top/sub/u.h: the subfolders of top include each other"])
        # A private header from another folder fails too; a subfolder the table misses fails.
        write(t, "src/top/sub/u.cpp", '#include "top/sub/u.h"\n')
        write(t, "src/top/sub2/w.cpp", '#include "w_int.h"\n')
        write(t, "src/mid/m.cpp", '#include "low/a.h"\n#include "top/sub2/w_int.h"\n')
        write(t, "src/top/sub3/x.cpp", '#include "top/sub/u.h"\n')
        expect("private header of another folder, missing subfolder", 1,
               ["src/top/sub3: subfolder is missing from the floor table in src/top/README.md",
                "src/mid/m.cpp:2: mid (floor 2) includes top/sub2/w_int.h (floor 3)",
                "src/mid/m.cpp:2: mid includes top/sub2/w_int.h, a private header of folder top"])
        write(t, "src/mid/m.cpp", '#include "low/a.h"\n')
        write(t, "src/top/README.md", layout.replace("| 2 | . |", "| 2 | ., sub3 |"))
        expect("clean split tree", 0, [])
        expect("clean split tree, tables required", 0, [], required=True)
        write(t, "src/top/README.md", layout.replace("| 2 | . |", "| 1 | ., sub3 |"))
        expect("floors out of order", 2)

        # No table at all is an error of its own.
        write(t, "src/README.md", "# Source map\n")
        expect("README without a table", 2)
    for f in failures:
        print("self-test failed: " + f)
    if not failures:
        print("layer check self-test: ok")
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser(description="Check #include lines against the floors of src/README.md.")
    ap.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                    help="repository root (default: the one holding this script)")
    ap.add_argument("--self-test", action="store_true", help="check the checker on temporary trees")
    args = ap.parse_args()
    if args.self_test:
        return self_test()
    return run(args.root, sys.stdout)


if __name__ == "__main__":
    sys.exit(main())
