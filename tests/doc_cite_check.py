#!/usr/bin/env python3
"""doc_cite_check.py: every comment or document that cites a section of a folder's
README or design document names a section that is there, and every one that cites an
error names it by its constant.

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

Errors: in the comments of .h, .cpp, .y and .l files and in the .md documents of src/,
tests/, bench/, doc/ and the top folder, an error row is cited by its constant from the
error table (src/core/data/errors.tsv through gen_err_table.const_names), with "at level
L" when the level is not 3, and "error N" for a row without a constant. Reported:
    path:line: error cited by number 3/245: write ERR_NO_SUPPORT
for an error cited as level/number outside a document's code (a fraction such as 2/4,
4/3 or "3/5 of", a date, a path or a level no error is raised at is no citation), and
    path:line: ERR_X is no error constant and no name of the code
for an ERR_ word that is neither a constant of the table nor a name the code holds
(levels, sizes, offsets, a view's column names in its literals).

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


# --- Errors cited in comments and documents ---------------------------------------------
# A comment or document cites an error row by its constant (ERR_STORE_SWITCHING, "ERR_ABORT
# at level 4"), never as "level/number" (3/847, 4/1): a number says nothing to a reader and
# a search for the constant misses it. Checked in the comments of C/C++, Bison and flex
# sources and in the .md documents of src/, tests/, bench/, doc/ and the top folder.
ERR_SOURCES = (".h", ".cpp", ".y", ".l")
ERR_FOLDERS = ("src", "tests", "bench", "doc")
ERR_LEVELS = {1, 3, 4, 5, 7, 8, 9}      # the levels errors are raised at (core/base/error.h)
# Not citations: a fraction of something (the pivot at 2/4, 4/3 of a file, 8/4 bytes).
FRACTIONS = {(1, 2), (1, 3), (1, 4), (2, 3), (2, 4), (3, 4), (4, 3), (8, 4)}
# Both start with what they match (no look-behind), which keeps the search fast; what
# stands before a match is checked by the caller (glued_before).
NUM_CITE = re.compile(r'(?P<lv>[0-9])/(?P<num>[0-9]{1,4})(?![\w/])(?!\.\d)')
ERR_WORD = re.compile(r'ERR_\w+')
FENCE = re.compile(r'^\s*(```|~~~)')
TICKS = re.compile(r'(`+)(?:(?!\1).)+?\1')


def err_table_module():
    """The error table's generator (src/core/data/gen_err_table.py of this repository)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                    "src", "core", "data"))
    try:
        import gen_err_table
    finally:
        sys.path.pop(0)
    return gen_err_table


def error_names(root):
    """The constant of every error row (None for a row without one): the generator's own
    const_names over the root's errors.tsv."""
    gen = err_table_module()
    return gen.const_names(gen.read_rows(os.path.join(root, "src", "core", "data", "errors.tsv")))


def glued_before(text, m, chars):
    """Whether match m of text has a word character or one of chars just before it."""
    k = m.start()
    return k > 0 and (text[k - 1].isalnum() or text[k - 1] == "_" or text[k - 1] in chars)


def number_cited(text, m, names):
    """Whether match m of NUM_CITE in text is an error row cited by number: not part of a
    longer token (v1.3/4, a/3/4, 2026/12/21) nor a fraction."""
    if glued_before(text, m, "./-"):
        return False
    lv, num = int(m.group("lv")), int(m.group("num"))
    if lv not in ERR_LEVELS or num == 0 or num >= len(names) or str(num) != m.group("num"):
        return False
    if (lv, num) in FRACTIONS:
        return False
    after = text[m.end():m.end() + 8]
    if lv < num <= 9 and (after.startswith(" of") or after.startswith(":")):
        return False        # 3/5 of a chunk
    return not re.match(r"\s+bytes?\b", after)


SOURCE_TOKEN = re.compile(r'//|/\*|"|\'')
RAW_PREFIX = re.compile(r'(?<!\w)(?:u8|u|U|L)?R$')
RAW_DELIM = re.compile(r'([^ ()\\\t\n]{0,16})\(')
LITERAL_BODY = {'"': re.compile(r'(?:[^"\\\n]|\\.)*'), "'": re.compile(r"(?:[^'\\\n]|\\.)*")}


def masked(src, spans):
    """src with everything outside spans turned into blanks (offsets kept)."""
    out, pos = [], 0
    for a, b in spans:
        out.append(" " * (a - pos))
        out.append(src[a:b])
        pos = b
    out.append(" " * (len(src) - pos))
    return "".join(out)


def source_parts(src):
    """(comments, code, literals) of a C/C++ source: its comment texts in place (the rest
    blanked), its code with comments and literals left out, and the contents of its
    string and character literals (raw strings too)."""
    spans, code, lit = [], [], []
    i, n = 0, len(src)
    while i < n:
        m = SOURCE_TOKEN.search(src, i)
        if not m:
            code.append(src[i:])
            break
        code.append(src[i:m.start()])
        t = m.group()
        if t == "//":
            j = src.find("\n", m.end())
            j = n if j < 0 else j
            spans.append((m.end(), j))
            i = j
        elif t == "/*":
            j = src.find("*/", m.end())
            j = n if j < 0 else j
            spans.append((m.end(), j))
            i = j + 2
        elif t == '"' and src[m.start() - 1:m.start()] == "R" and \
                RAW_PREFIX.search(src, max(0, m.start() - 3), m.start()) and RAW_DELIM.match(src, m.end()):
            d = RAW_DELIM.match(src, m.end())
            end = src.find(")" + d.group(1) + '"', d.end())
            end = n if end < 0 else end
            lit.append(src[d.end():end])
            i = end + len(d.group(1)) + 2
        elif t == "'" and m.start() > 0 and src[m.start() - 1].isalnum() and \
                re.search(r"\b\d[\w']*$", src[max(0, m.start() - 40):m.start()]):
            i = m.end()     # a digit separator (1'000'000)
        else:
            j = LITERAL_BODY[t].match(src, m.end()).end()
            lit.append(src[m.end():j])
            i = j + 1
    return masked(src, spans), " ".join(code), lit


def md_prose(src):
    """A document's text outside fenced blocks and `inline code` (the rest blanked): where
    a number citation counts; an ERR_ word counts anywhere."""
    spans, pos, fence = [], 0, None
    for line in src.split("\n"):
        f = FENCE.match(line)
        if f:
            if fence is None:
                fence = f.group(1)
            elif f.group(1) == fence:
                fence = None
        elif fence is None:
            last = 0
            for t in TICKS.finditer(line) if "`" in line else ():
                spans.append((pos + last, pos + t.start()))
                last = t.end()
            spans.append((pos + last, pos + len(line)))
        pos += len(line) + 1
    return masked(src, spans)


def error_files(root):
    for top in ERR_FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith(".") and not d.startswith("build"))
            for fn in sorted(filenames):
                if fn.endswith(ERR_SOURCES) or fn.endswith(".md"):
                    yield os.path.join(dirpath, fn)
    for fn in sorted(os.listdir(root)):
        if fn.endswith(".md") and os.path.isfile(os.path.join(root, fn)):
            yield os.path.join(root, fn)


def error_citations(root, problems):
    """Adds a problem for each error cited by number and for each ERR_ word of a comment
    or document that is neither a constant of the error table nor a name of the code
    (levels, table sizes, offsets, a view's column names in its literals); returns how
    many texts were read."""
    names = error_names(root)
    known = set(n for n in names if n)
    texts = []          # (path, text, where numbers count, where ERR_ words count)
    defined = set()
    maybe_cited = re.compile(r"\d/\d")
    for path in error_files(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            src = f.read()
        has_err = "ERR_" in src
        if not has_err and not maybe_cited.search(src):
            continue
        if path.endswith(".md"):
            texts.append((path, src, md_prose(src), src))
            continue
        comments, code, literals = source_parts(src)
        if has_err:
            defined.update(ERR_WORD.findall(code))
            defined.update(ERR_WORD.findall(" ".join(literals)))
        texts.append((path, src, comments, comments))
    for path, src, prose, words in texts:
        rel = os.path.relpath(path, root)
        starts = None

        def line_of(off):
            nonlocal starts
            if starts is None:
                starts = [0] + [m.end() for m in re.finditer("\n", src)]
            return where(starts, off)[0] + 1

        for m in NUM_CITE.finditer(prose):
            if not number_cited(prose, m, names):
                continue
            lv, num = int(m.group("lv")), int(m.group("num"))
            name = names[num] or "error %d" % num
            want = name if lv == 3 else "%s at level %d" % (name, lv)
            problems.append("%s:%d: error cited by number %s: write %s" % (rel, line_of(m.start()), m.group(), want))
        if "ERR_" not in words:
            continue
        for m in ERR_WORD.finditer(words):
            w = m.group()
            # A family of names (ERR_LVL_, ERR_LVL_*), not one name.
            if glued_before(words, m, "") or w.endswith("_") or words.startswith("*", m.end()) or \
                    w in known or w in defined:
                continue
            problems.append("%s:%d: %s is no error constant and no name of the code" % (rel, line_of(m.start()), w))
    return len(texts)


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
    n_texts = error_citations(root, problems)
    for p in problems:
        print(p, file=out)
    if problems:
        print("doc citation check: %d problems in %d citations and the errors of %d files" % (
            len(problems), checked, n_texts), file=out)
        return 1
    print("doc citation check: %d citations ok, errors cited by name in %d files" % (checked, n_texts), file=out)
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
        # An error table of the real size: rows 1, 5, 245 and 329 named, 990 not.
        named = {0: "NO_ERR", 1: "ERR_ABORT", 5: "ERR_DIV_ZERO", 245: "NO_SUPPORT", 329: "BLK_ERROR"}
        write(t, "src/core/data/errors.tsv", "number\tname\texternal_code\tmessage\tmessage_en\n" + "".join(
            "%d\t%s\t%d\t\t\n" % (i, named.get(i, ""), 19000 + i) for i in range(err_table_module().N_ROWS)))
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

        # Errors: cited by number in comments and documents (any level, a row without a
        # constant too), and ERR_ words that name nothing. Code, literals (raw ones and
        # after a digit separator too), fractions, dates, versions, rows past the table,
        # levels no error is raised at, a document's code and families of names are not.
        write(t, "src/err/a.cpp",
              "// raises 3/245 when the seam is missing; 4/1 on a cancel\n"
              "int x = 3/245;  // 2/4 of it, 4/3 of a file, 1/4, 3/5 of a chunk, 8/4 wide, 3/12 bytes\n"
              "// v1.3/4, v1.3/245, a/3/245, 2026/12/21, 0/1, 2/7 (no level), 9/0\n"
              'const char* s = "3/245 ERR_SOME_COLUMN";  // ERR_NO_SUPPORT, ERR_LVL_ERROR, ERR_LVL_*\n'
              "// ERR_LVL_, OFF_ERR_NO\n"
              "/* a block: 7/329, 3/1310\n"
              "   and ERR_GONE */\n"
              "constexpr int ERR_LVL_ERROR = 3;  // ERR_SOME_COLUMN is a literal's\n"
              'auto r = R"x(// 3/245 ")x";\n'
              "int y = 1'000;  // 3/990 and ERR_TABLE_GONE\n")
        write(t, "doc/guide.md",
              "Raises 3/5 (zero divisor); `3/245` is code, and so is\n"
              "```\n3/245 ERR_GONE_TOO\n```\n"
              "3/5: the quotient. ERR_ABORT at level 4.\n")
        expect("errors", False, 1, [
            "src/err/a.cpp:1: error cited by number 3/245: write ERR_NO_SUPPORT",
            "src/err/a.cpp:1: error cited by number 4/1: write ERR_ABORT at level 4",
            "src/err/a.cpp:6: error cited by number 7/329: write ERR_BLK_ERROR at level 7",
            "src/err/a.cpp:10: error cited by number 3/990: write error 990",
            "src/err/a.cpp:7: ERR_GONE is no error constant and no name of the code",
            "src/err/a.cpp:10: ERR_TABLE_GONE is no error constant and no name of the code",
            "doc/guide.md:1: error cited by number 3/5: write ERR_DIV_ZERO",
            "doc/guide.md:3: ERR_GONE_TOO is no error constant and no name of the code",
        ])
        write(t, "src/err/a.cpp", "// raises ERR_NO_SUPPORT; ERR_ABORT at level 4 on a cancel; error 990\n")
        write(t, "doc/guide.md", "Raises ERR_DIV_ZERO (zero divisor); 3/5: the quotient.\n")
        expect("errors cited by name", False, 0, [])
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
