#!/usr/bin/env python3
"""doc_cite_check.py: every comment or document that cites a section of a folder's
README or design document names a section that is there.

A citation is a README.md or DESIGN-<topic>.md (a README also as "README" or
"<folder> README") followed by section headings in double quotes and invariant labels,
for example
    storage/buffer/DESIGN-buffer.md "Write-back"     (README "Undo", U1-U3)     txn README I6
A heading must be a '#' heading of the cited document, a label (I2, U1-U3) a word of it.
A bare README or design document is the one of the citing file's folder or the nearest
folder above it that has one; tests/<folder>/ cites the documents of src/<folder>/.
Each miss is listed as
    path:line: <document> has no section "<heading>"   (or: no label <label>)
with the documents that do hold it, and the script exits 1.

    doc_cite_check.py [--root DIR]   check src/, tests/ and bench/ under DIR (default:
                                     the repository that holds this script)
    doc_cite_check.py --fix          also rewrite citations of a section that moved
                                     whole into one design document beside the README
    doc_cite_check.py --self-test    check a small tree written to a temporary folder
"""

import argparse
import os
import re
import sys
import tempfile

SUFFIXES = {".h", ".cpp", ".py", ".sh", ".test", ".md", ".txt", ".cmake", ".sql"}
TOP_FOLDERS = ("src", "tests", "bench")

# The document named: an optional folder path, then README(.md) or DESIGN-x.md.
DOC = re.compile(r'(?<![\w/.-])(?:(?P<dir>(?:\.\./)*(?:src/)?[a-z][a-z0-9_]*(?:/[a-z][a-z0-9_]*)*)(?P<sep>/| ))?'
                 r'(?P<name>README(?:\.md)?|DESIGN-[A-Za-z0-9-]+\.md)(?![\w-])')
LABEL = r'[A-Z]{1,3}\d+[a-z]?(?:-[A-Z]{0,3}\d+[a-z]?)?'
ITEM = re.compile(r'"(?P<sec>[^"]{1,80})"|(?P<lab>' + LABEL + r')(?![\w-])')
# Between the document and its first item: a link target, "(", "," or nothing; between items
# a comma, "and" or "or".
LEAD = re.compile(r'(?:\]\([^)\s]*\))?\s*(?:\(\s*|,\s*)?')
GLUE = re.compile(r'\s*(?:,\s*(?:and\s+|or\s+)?|\s+and\s+|\s+or\s+|;\s*)')
HEADING = re.compile(r'^#{1,6}\s+(.*?)\s*#*\s*$')
COMMENT_LEAD = re.compile(r'^\s*(?://+!?|/\*+|\*+(?!/)|#+(?=\s|$)|--)?\s?')


def doc_text(path, cache):
    """(headings, text) of a document, read once. A heading "Text values (CHAR, VARCHAR)"
    is also found as "Text values"."""
    if path not in cache:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        heads = set()
        for line in text.splitlines():
            m = HEADING.match(line)
            if m:
                head = m.group(1).strip()
                heads.add(head)
                heads.add(re.sub(r'\s*\([^()]*\)$', "", head))
        cache[path] = (heads, text)
    return cache[path]


def joined(path):
    """The file's text with comment leaders stripped and lines joined by one space, and
    for each joined line its start offset, so a match maps back to (line, column)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        whole = f.read()
    if "README" not in whole and "DESIGN-" not in whole:
        return "", [0], [0], [whole]
    lines = whole.split("\n")
    md = path.endswith(".md")
    parts, starts, cut = [], [], []
    pos = 0
    for line in lines:
        if md:
            lead = len(line) - len(line.lstrip())
        else:
            m = COMMENT_LEAD.match(line)
            lead = m.end()
            if m.group(0).strip() == "":
                # A code line: only what follows a // comment counts.
                k = line.find("//")
                lead = k + 2 if k >= 0 else len(line)
        body = line[lead:]
        starts.append(pos)
        cut.append(lead)
        parts.append(body)
        pos += len(body) + 1
    return " ".join(parts), starts, cut, lines


def where(starts, off):
    lo, hi = 0, len(starts) - 1
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if starts[mid] <= off:
            lo = mid
        else:
            hi = mid - 1
    return lo, off - starts[lo]


def nearest_doc(root, folder, name):
    """The README.md or design document of folder or the nearest folder above it, up to
    the top folder (src/, tests/ or bench/); tests/x and bench/x read src/x."""
    rel = os.path.relpath(folder, root)
    top = rel.split(os.sep)[0]
    if top in ("tests", "bench"):
        rel = os.path.join("src", *rel.split(os.sep)[1:])
    while True:
        cand = os.path.join(root, rel, name)
        if os.path.isfile(cand):
            return cand
        if os.sep not in rel:
            return None
        rel = os.path.dirname(rel)


def resolve(root, citing, d, sep, name):
    """(path of the cited document or None when there is none, whether the word before
    it named its folder)."""
    fname = "README.md" if name.startswith("README") else name
    here = os.path.dirname(citing)
    if d is None:
        return nearest_doc(root, here, fname), False
    if d == "top" and fname == "README.md":
        return os.path.join(root, "README.md"), True
    cands = []
    if d.startswith("../"):
        cands.append(os.path.normpath(os.path.join(here, d)))
    else:
        dd = d[4:] if d.startswith("src/") else d
        cands += [os.path.join(root, "src", dd), os.path.join(root, d)]
        if d.startswith("src/") is False:
            cands.append(os.path.normpath(os.path.join(here, d)))
    for c in cands:
        if os.path.isfile(os.path.join(c, fname)):
            return os.path.join(c, fname), True
    if sep == " ":
        # "the README", "its README": not a folder name, so the citing folder's own.
        return nearest_doc(root, here, fname), False
    return None, True


def label_in(label, text):
    ends = label.split("-")
    if len(ends) == 2:
        first = ends[0]
        pre = re.match(r'[A-Z]*', first).group(0)
        last = ends[1] if re.match(r'[A-Z]', ends[1]) else pre + ends[1]
        ends = [first, last]
    return all(re.search(r'(?<!\w)' + re.escape(e) + r'(?!\w)', text) for e in ends)


def citations(root):
    """Yields (path, joined text, starts, cut, lines, doc match, items)."""
    for top in TOP_FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith(".") and d != "build")
            for fn in sorted(filenames):
                if os.path.splitext(fn)[1] not in SUFFIXES:
                    continue
                path = os.path.join(dirpath, fn)
                if os.path.abspath(path) == os.path.abspath(__file__):
                    continue
                text, starts, cut, lines = joined(path)
                for m in DOC.finditer(text):
                    pos = LEAD.match(text, m.end()).end()
                    items = []
                    while True:
                        it = ITEM.match(text, pos)
                        if not it:
                            break
                        items.append(it)
                        g = GLUE.match(text, it.end())
                        if not g:
                            break
                        pos = g.end()
                    if items:
                        yield path, text, starts, cut, lines, m, items


def design_docs(folder):
    try:
        names = sorted(n for n in os.listdir(folder) if n.startswith("DESIGN-") and n.endswith(".md"))
    except OSError:
        return []
    return [os.path.join(folder, n) for n in names]


def all_docs(root):
    out = []
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, "src")):
        dirnames.sort()
        for fn in sorted(filenames):
            if fn == "README.md" or (fn.startswith("DESIGN-") and fn.endswith(".md")):
                out.append(os.path.join(dirpath, fn))
    return out


def run(root, out, fix=False):
    cache = {}
    problems = []
    checked = 0
    edits = {}          # path -> list of (line, col, old, new)
    holders_of = None
    for path, text, starts, cut, lines, m, items in citations(root):
        rel = os.path.relpath(path, root)
        doc, named = resolve(root, path, m.group("dir"), m.group("sep"), m.group("name"))
        cited = m.group(0) if named else m.group("name")
        line, col = where(starts, m.start() if named else m.start("name"))
        if doc is None:
            problems.append("%s:%d: %s names no document" % (rel, line + 1, cited))
            continue
        heads, dtext = doc_text(doc, cache)
        missing_secs = [it.group("sec") for it in items if it.group("sec") and it.group("sec") not in heads]
        missing_labs = [it.group("lab") for it in items if it.group("lab") and not label_in(it.group("lab"), dtext)]
        checked += 1
        if not missing_secs and not missing_labs:
            continue
        # A section that moved whole into one design document beside the README.
        target = None
        if missing_secs and os.path.basename(doc) == "README.md":
            homes = set()
            for sec in missing_secs:
                h = [d for d in design_docs(os.path.dirname(doc)) if sec in doc_text(d, cache)[0]]
                homes.add(h[0] if len(h) == 1 else None)
            if len(homes) == 1 and None not in homes:
                target = homes.pop()
                t_heads, t_text = doc_text(target, cache)
                if any(it.group("sec") and it.group("sec") in heads for it in items) or \
                        any(it.group("lab") and not label_in(it.group("lab"), t_text) for it in items):
                    target = None
        if target is not None:
            if fix:
                here = os.path.dirname(path)
                tdir = os.path.dirname(target)
                if os.path.abspath(here) == os.path.abspath(tdir) and not named:
                    new = os.path.basename(target)
                else:
                    new = os.path.relpath(target, os.path.join(root, "src"))
                    if named and m.group("dir").startswith("src/"):
                        new = "src/" + new
                    elif named and m.group("dir").startswith("../"):
                        new = os.path.relpath(target, here)
                old = cited
                if old in lines[line][cut[line] + col:]:
                    edits.setdefault(path, []).append((line, cut[line] + col, old, new))
                    continue
            problems.append("%s:%d: %s: %s moved to %s" % (
                rel, line + 1, cited, ", ".join('"%s"' % s for s in missing_secs),
                os.path.relpath(target, root)))
            continue
        if holders_of is None:
            holders_of = {}
            for d in all_docs(root):
                for h in doc_text(d, cache)[0]:
                    holders_of.setdefault(h, []).append(os.path.relpath(d, root))
        for sec in missing_secs:
            where_now = holders_of.get(sec, [])
            problems.append('%s:%d: %s has no section "%s"%s' % (
                rel, line + 1, os.path.relpath(doc, root), sec,
                " (it is in %s)" % ", ".join(where_now) if where_now else ""))
        for lab in missing_labs:
            problems.append("%s:%d: %s has no label %s" % (rel, line + 1, os.path.relpath(doc, root), lab))
    for path, es in edits.items():
        with open(path, encoding="utf-8") as f:
            flines = f.read().split("\n")
        for line, col, old, new in sorted(es, reverse=True):
            s = flines[line]
            k = s.index(old, col)
            flines[line] = s[:k] + new + s[k + len(old):]
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(flines))
        for line, col, old, new in es:
            print("%s:%d: %s -> %s" % (os.path.relpath(path, root), line + 1, old, new), file=out)
    for p in problems:
        print(p, file=out)
    if problems:
        print("doc citation check: %d problems in %d citations" % (len(problems), checked), file=out)
        return 1
    print("doc citation check: %d citations ok" % checked, file=out)
    return 0


def self_test():
    """Runs the check over a small tree and compares with what it must find."""
    import io

    def write(root, rel, text):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    failures = []
    with tempfile.TemporaryDirectory() as t:
        write(t, "README.md", "# Top\n## Development\n")
        write(t, "src/low/README.md", "# low\n## Purpose\n## Invariants (full)\n- I1 one.\n- U1 to U3 undo.\n")
        write(t, "src/low/DESIGN-pool.md", "# Pool\n## Write-back\n- B1 a latch.\n## Spill\n")
        # Wrapped comments, a heading cited without its parenthesis, a range of labels,
        # a label after a code line and a citation with no section (not checked).
        write(t, "src/low/sub/x.cpp",
              '// Design: low/README.md ("Purpose", I1); README "Invariants",\n'
              '// U1-U3. Design: low/README.md.\n'
              'int x;  // low README B1\n')
        write(t, "src/low/a.h", '// top README "Development"; README "Write-back" and "Purpose"\n')
        write(t, "src/low/b.h", '/* Design: the README\n * ("Spill", B1) */\n')
        write(t, "tests/low/t.cpp", '// the README "Purpose"; DESIGN-pool.md "Write-back", B1\n')
        write(t, "tests/low/t.py", 'x = "low/README.md" "Gone"  # README "Purpose"\n')
        write(t, "bench/b.cpp", '// src/low/README.md "Write-back" or\n// "Gone"\n')
        write(t, "bench/c.cpp", '// src/other/README.md "Purpose"\n')
        write(t, "src/low/c.h", '// DESIGN-gone.md "Write-back"\n')

        def expect(what, fix, want_rc, want_lines):
            buf = io.StringIO()
            rc = run(t, buf, fix)
            got = [l for l in buf.getvalue().splitlines() if not l.startswith("doc citation check")]
            if rc != want_rc or got != want_lines:
                failures.append("%s: exit %d, output:\n%s" % (what, rc, buf.getvalue()))

        expect("faults", False, 1, [
            'src/low/a.h:1: src/low/README.md has no section "Write-back" (it is in src/low/DESIGN-pool.md)',
            'src/low/b.h:1: README: "Spill" moved to src/low/DESIGN-pool.md',
            'src/low/c.h:1: DESIGN-gone.md names no document',
            'src/low/sub/x.cpp:3: src/low/README.md has no label B1',
            'bench/b.cpp:1: src/low/README.md has no section "Write-back" (it is in src/low/DESIGN-pool.md)',
            'bench/b.cpp:1: src/low/README.md has no section "Gone"',
            'bench/c.cpp:1: src/other/README.md names no document',
        ])
        os.remove(os.path.join(t, "src/low/c.h"))
        write(t, "src/low/a.h", '// top README "Development"; README "Write-back", B1\n')
        write(t, "bench/b.cpp", '// src/low/README.md "Write-back"\n')
        write(t, "bench/c.cpp", '// src/low/README.md "Purpose"\n')
        expect("fix", True, 1, [
            "src/low/a.h:1: README -> DESIGN-pool.md",
            "src/low/b.h:1: README -> DESIGN-pool.md",
            "bench/b.cpp:1: src/low/README.md -> src/low/DESIGN-pool.md",
            "src/low/sub/x.cpp:3: src/low/README.md has no label B1",
        ])
        write(t, "src/low/sub/x.cpp", '// Design: low/README.md ("Purpose", I1).\nint x;  // low/DESIGN-pool.md B1\n')
        expect("clean tree", False, 0, [])
        with open(os.path.join(t, "src/low/b.h"), encoding="utf-8") as f:
            if f.read() != '/* Design: the DESIGN-pool.md\n * ("Spill", B1) */\n':
                failures.append("fix: src/low/b.h not rewritten in place")
    for f in failures:
        print("self-test failed: " + f)
    if not failures:
        print("doc citation check self-test: ok")
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser(description="Check citations of README and design-document sections.")
    ap.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                    help="repository root (default: the one holding this script)")
    ap.add_argument("--fix", action="store_true", help="retarget citations of sections that moved whole")
    ap.add_argument("--self-test", action="store_true", help="check the checker on a temporary tree")
    args = ap.parse_args()
    if args.self_test:
        return self_test()
    return run(args.root, sys.stdout, args.fix)


if __name__ == "__main__":
    sys.exit(main())
