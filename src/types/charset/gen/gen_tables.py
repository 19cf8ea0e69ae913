#!/usr/bin/env python3
# gen_tables.py: writes the character-set tables of src/types/charset/ as C++ sources:
#   unicode_case_tables.cpp  the Unicode case pages and the UTF-8 single-byte tables
#   sbcs_tables.cpp          binary, Latin-1 (to/from Unicode, German maps), Latin-2 and
#                            code page 1250 tables, and the two Czech collations' weights
# The generated files are committed, so a build never needs this script. Run it again
# (from anywhere) after changing a rule below; it overwrites both files.
#
# The case pages {upper, lower, sort weight} serve names and the utf8_general_ci collation
# and keep their rules (identifiers stored in the catalog and index order depend on them).
# The text functions UPPER, LOWER and INITCAP map by a second table, every simple case
# pair of Unicode (om_unicase_full, up to the last cased plane-1 letter), also where the
# partner's UTF-8 form is longer, and by the single-byte sets' Unicode pairs.
#
# Inputs, all on the machine:
#   - /usr/share/unicode/UnicodeData.txt from Debian's unicode-data package
#     (install: DEBIAN_FRONTEND=noninteractive apt-get install -y unicode-data);
#     a different file can be named with --unicode-data PATH.
#   - Python's own code-page tables (codecs "cp1252", "iso8859_2", "cp1250").
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT_DIR = os.path.dirname(HERE)

# Pages of the Unicode case table (bits 8-15 of the code point).
CASE_PAGES = [0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x1E, 0x1F, 0x21, 0x24, 0xFF]


def read_unicode_data(path):
    """code point -> (name, category, decomposition, upper, lower)"""
    data = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            fld = line.rstrip("\n").split(";")
            cp = int(fld[0], 16)
            if cp > 0xFFFF:
                break
            up = int(fld[12], 16) if fld[12] else cp
            lo = int(fld[13], 16) if fld[13] else cp
            data[cp] = (fld[1], fld[2], fld[5], up, lo)
    return data


def utf8_len(cp):
    return 1 if cp < 0x80 else 2 if cp < 0x800 else 3


def read_simple_case(path):
    """code point -> (upper, lower) for every code point with a simple case partner"""
    pairs = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            fld = line.rstrip("\n").split(";")
            cp = int(fld[0], 16)
            up = int(fld[12], 16) if fld[12] else cp
            lo = int(fld[13], 16) if fld[13] else cp
            if up != cp or lo != cp:
                pairs[cp] = (up, lo)
    return pairs


# CAUTION: charset_int.h declares om_unicase_full with this many pages; a Unicode version
# with cased letters past it needs both changed.
FULL_CASE_PAGES = 0x1EA


def base_letter(ud, cp):
    """Strips canonical decompositions down to the first (base) character."""
    seen = 0
    while cp in ud and ud[cp][2] and not ud[cp][2].startswith("<") and seen < 8:
        cp = int(ud[cp][2].split()[0], 16)
        seen += 1
    return cp


def case_entry(ud, cp):
    if cp not in ud:
        return (cp, cp, cp)
    name, _cat, _dec, up, lo = ud[cp]
    # A mapping that would lengthen the UTF-8 form is left out: case conversion works in
    # place and relies on results never being longer than their source.
    if up > 0xFFFF or utf8_len(up) > utf8_len(cp):
        up = cp
    if lo > 0xFFFF or utf8_len(lo) > utf8_len(cp):
        lo = cp
    if cp == 0xDF:
        weight = cp  # sharp s weighs itself
    elif name.startswith("LATIN"):
        weight = base_letter(ud, up)
        # a base that is itself a lower-case letter (no upper form) stays as it is
        if weight in ud and ud[weight][3] != weight and utf8_len(ud[weight][3]) <= utf8_len(weight):
            weight = ud[weight][3]
    else:
        weight = up
    return (up, lo, weight)


def fmt_bytes(name, vals, per_line=16, ctype="uint8_t", static=False, comment=None):
    out = []
    if comment:
        out.append("// " + comment)
    out.append("%sconst %s %s[%d] = {" % ("static " if static else "", ctype, name, len(vals)))
    width = 4 if ctype == "uint8_t" else 6
    for i in range(0, len(vals), per_line):
        chunk = ", ".join(("0x%0*X" % (width - 2, v)) for v in vals[i:i + per_line])
        out.append("    %s," % chunk)
    out.append("};")
    return "\n".join(out)


def ascii_ctype():
    """ctype entries of 0x00-0x7F (POSIX locale), indexed by byte."""
    t = [0] * 128
    for b in range(128):
        c = chr(b)
        if "A" <= c <= "Z":
            t[b] = 0x81 if c <= "F" else 0x01
        elif "a" <= c <= "z":
            t[b] = 0x82 if c <= "f" else 0x02
        elif "0" <= c <= "9":
            t[b] = 0x84
        elif b == 0x20:
            t[b] = 0x48
        elif 0x09 <= b <= 0x0D:
            t[b] = 0x28
        elif b < 0x20 or b == 0x7F:
            t[b] = 0x20
        else:
            t[b] = 0x10
    return t


def ascii_case():
    lower = list(range(256))
    upper = list(range(256))
    for b in range(ord("A"), ord("Z") + 1):
        lower[b] = b + 32
        upper[b + 32] = b
    return lower, upper


HEADER = """// {name}: generated by gen/gen_tables.py; do not edit, run the script instead.
// {what}
// Design: src/types/DESIGN-charsets.md ("Character sets").
"""


# ---------------------------------------------------------------------------------------
# Unicode case pages and UTF-8 single-byte tables
# ---------------------------------------------------------------------------------------
def gen_full_case(pairs):
    """The complete simple case map: pages of {upper, lower} by code point >> 8."""
    pages = sorted({cp >> 8 for cp in pairs})
    assert pages[-1] < FULL_CASE_PAGES, hex(pages[-1])
    out = ["// Every simple case pair of Unicode, for UPPER, LOWER and INITCAP: {upper, lower}",
           "// by code point; pages without a cased letter are null."]
    for page in pages:
        out.append("static const UniCaseMap full_page_%03X[256] = {" % page)
        row = []
        for low in range(256):
            cp = page << 8 | low
            up, lo = pairs.get(cp, (cp, cp))
            row.append("{0x%05X, 0x%05X}" % (up, lo))
            if len(row) == 4:
                out.append("    " + ", ".join(row) + ",")
                row = []
        out.append("};")
        out.append("")
    out.append("const UniCaseMap* const om_unicase_full[OM_UNICASE_FULL_PAGES] = {")
    ptrs = ["full_page_%03X" % p if p in pages else "nullptr" for p in range(FULL_CASE_PAGES)]
    for i in range(0, FULL_CASE_PAGES, 6):
        out.append("    " + ", ".join(ptrs[i:i + 6]) + ",")
    out.append("};")
    out.append("")
    return out


def gen_unicode(ud, pairs):
    parts = [HEADER.format(name="unicode_case_tables.cpp",
                           what="Unicode case pages {upper, lower, sort weight} and the UTF-8\n"
                                "// single-byte tables; constant data only."),
             '#include "types/charset/charset_int.h"', ""]
    for page in CASE_PAGES:
        parts.append("static const UniCase case_page_%02X[256] = {" % page)
        row = []
        for lo in range(256):
            cp = page << 8 | lo
            row.append("{0x%04X, 0x%04X, 0x%04X}" % case_entry(ud, cp))
            if len(row) == 4:
                parts.append("    " + ", ".join(row) + ",")
                row = []
        parts.append("};")
        parts.append("")
    parts.append("const UniCase* const om_unicase_default[256] = {")
    ptrs = ["case_page_%02X" % p if p in CASE_PAGES else "nullptr" for p in range(256)]
    for i in range(0, 256, 8):
        parts.append("    " + ", ".join(ptrs[i:i + 8]) + ",")
    parts.append("};")
    parts.append("")

    ct = ascii_ctype() + [0x03] * 127 + [0x00]
    lower, upper = ascii_case()
    parts.append(fmt_bytes("om_ctype_utf8", [0] + ct,
                           comment="ASCII by the POSIX rule; 0x80-0xFE 0x03 (bytes of multi-byte "
                                   "characters), 0xFF 0."))
    parts.append(fmt_bytes("om_to_lower_utf8", lower))
    parts.append(fmt_bytes("om_to_upper_utf8", upper,
                           comment="Also utf8_general_ci's sort-order table."))
    parts.append("")
    parts.extend(gen_full_case(pairs))
    return "\n".join(parts)


# ---------------------------------------------------------------------------------------
# Single-byte sets
# ---------------------------------------------------------------------------------------
def to_uni(codec, unmapped=()):
    t = []
    for b in range(256):
        if b in unmapped:
            t.append(0)
            continue
        try:
            t.append(ord(bytes([b]).decode(codec)))
        except UnicodeDecodeError:
            t.append(0)
    return t


def from_uni_range(tab, first, last):
    inv = {}
    for b, cp in enumerate(tab):
        if cp or b == 0:
            inv.setdefault(cp, b)
    return [inv.get(cp, 0) for cp in range(first, last + 1)]


def case_tables_from_unicode(ud, tab):
    """lower/upper byte tables: a byte maps to the byte of its simple case partner."""
    inv = {cp: b for b, cp in enumerate(tab) if cp}
    lower = list(range(256))
    upper = list(range(256))
    for b, cp in enumerate(tab):
        if not cp or cp not in ud:
            continue
        _n, _c, _d, up, lo = ud[cp]
        if up != cp and up in inv:
            upper[b] = inv[up]
        if lo != cp and lo in inv:
            lower[b] = inv[lo]
    return lower, upper


def ctype_from_rules(ud, tab, rules):
    """ASCII by the POSIX rule; above 0x7F letters from Unicode, then explicit rules."""
    ct = ascii_ctype() + [0] * 128
    for b in range(0x80, 256):
        cp = tab[b]
        if not cp:
            ct[b] = 0
            continue
        cat = ud[cp][1] if cp in ud else "Cn"
        if cat == "Lu":
            ct[b] = 0x01
        elif cat == "Ll":
            ct[b] = 0x02
        elif cat == "Cc":
            ct[b] = 0x20
        else:
            ct[b] = 0x10
    for b, v in rules.items():
        ct[b] = v
    return ct


# Letter groups of the two Czech collations, in alphabet order. Each group is one primary
# letter; within a group the variants count at the accent level in this order. Letters
# listed in PRIMARY_OWN are separate primary letters (Czech č, ř, š, ž).
CZ_GROUPS = [
    "aáâăäą", "b", "cćçč", "dďđ", "eéëěę", "f", "g", "h", "#ch", "iíî", "j", "k", "lĺľł",
    "m", "nńň", "oóôőö", "p", "q", "rŕř", "sśşš", "tţť", "uúůűü", "v", "w", "x", "yý",
    "zźżž",
]
PRIMARY_OWN = "čřšž"


def czech_letter_weights():
    """Returns {letter: (level0, level1, level2)} for lower and upper case letters and the
    weights of the digraph "ch" (lower, title, upper at level 2)."""
    w = {}
    l0 = 2
    l1 = 2
    l2 = 2
    ch = None
    for g in CZ_GROUPS:
        if g == "#ch":
            l0 += 1
            l1 += 1
            ch = (l0, l1, l2 + 1)
            l2 += 3
            continue
        l0 += 1
        base0 = l0
        for i, c in enumerate(g):
            if i and c in PRIMARY_OWN:
                l0 += 1
            l1 += 1
            w[c] = (l0 if c in PRIMARY_OWN else base0, l1, l2 + 1)
            w[c.upper()] = (l0 if c in PRIMARY_OWN else base0, l1, l2 + 2)
            l2 += 2
        if g[0] == "y":
            l0 += 1  # one primary value is left free before z
    return w, ch, (l0, l1, l2)


def gen_latin2_czech(ud, tab):
    """Four level tables of latin2_czech_cs."""
    letters, ch, (l0, l1, l2) = czech_letter_weights()
    inv = {cp: b for b, cp in enumerate(tab) if cp}
    lv = [[0] * 256 for _ in range(4)]
    for c, (a, b_, c_) in letters.items():
        b = inv.get(ord(c))
        if b is None:
            continue
        lv[0][b], lv[1][b], lv[2][b], lv[3][b] = a, b_, c_, c_
    for b in (ord("c"), ord("C")):
        for L in range(4):
            lv[L][b] = 255
    for d in range(10):
        b = ord("0") + d
        lv[0][b] = l0 + 1 + d
        lv[1][b] = l1 + 1 + d
        lv[2][b] = l2 + 1 + d
        lv[3][b] = l2 + 1 + d
    # blank and TAB separate words; at level 3 only the blank keeps that role, so that a
    # trailing TAB still counts there (trailing blanks are stripped before comparing)
    for L in range(4):
        lv[L][0x20] = 2
    for L in range(3):
        lv[L][0x09] = 2
    # sharp s weighs as s at the letter and accent levels and comes after the digits below
    sharp = inv[0xDF]
    lv[0][sharp], lv[1][sharp] = letters["s"][0], letters["s"][1]
    lv[2][sharp] = lv[3][sharp] = l2 + 11
    # Level 3 weighs every other byte: ASCII punctuation from 0x98 on, then the rest;
    # the weights stop short of 255 (the digraph mark), the last ones shared.
    nxt = 0x98
    rest = [b for b in range(0x21, 0x7F) if not lv[3][b]] + \
           [b for b in list(range(0x00, 0x21)) + list(range(0x7F, 0x100)) if not lv[3][b]]
    for b in rest:
        lv[3][b] = nxt
        if nxt < 254:
            nxt += 1
    assert lv[0][ord("A")] == 3 and lv[0][ord("B")] == 4 and lv[0][ord("D")] == 7
    assert lv[0][ord("Z")] == 0x21 and lv[0][ord("0")] == 0x23 and lv[0][ord("9")] == 0x2C
    assert lv[1][ord("A")] == 3 and lv[1][ord("B")] == 9 and lv[1][ord("0")] == 0x46
    assert lv[2][ord("a")] == 3 and lv[2][ord("A")] == 4 and lv[2][ord("b")] == 0x0F
    assert lv[2][ord("B")] == 0x10 and lv[3][ord("!")] == 0x98
    assert ch == (12, 25, 47), ch
    return lv


def gen_cp1250_czech(ud, tab):
    """Two level tables of cp1250_czech_cs (no weight 0; 255 marks c and C)."""
    inv = {cp: b for b, cp in enumerate(tab) if cp}
    lv1 = [0] * 256
    lv2 = [0] * 256
    # level 1: controls, blank, punctuation, letters, digits
    for b in range(0x20):
        lv1[b] = 0x81
        lv2[b] = 0x02 + b
    lv1[0x20] = 0x82
    lv2[0x20] = 0x01
    w = 0x83
    for b in range(0x21, 0x7F):
        if not chr(b).isalnum():
            lv1[b] = w
            lv2[b] = 0x01
            w += 1
    assert w == 0xA3
    letter = 0xA3
    for g in CZ_GROUPS:
        if g == "#ch":
            letter += 1  # "ch" takes the primary after h
            continue
        letter += 1
        base = letter
        for i, c in enumerate(g):
            if i and c in PRIMARY_OWN:
                letter += 1
            prim = letter if c in PRIMARY_OWN else base
            for cc, small in ((c, True), (c.upper(), False)):
                b = inv.get(ord(cc))
                if b is None:
                    continue
                lv1[b] = prim
                if i == 0 or c in PRIMARY_OWN:
                    lv2[b] = 0x02 if small else 0x01
                else:
                    lv2[b] = 0x23 + 2 * (i - 1) if small else 0x22 + 2 * (i - 1)
        if g[0] == "y":
            letter += 1  # keep z at 0xC2
    for d in range(10):
        lv1[ord("0") + d] = letter + 1 + d
        lv2[ord("0") + d] = 0x01
    for b in (ord("c"), ord("C")):
        lv1[b] = lv2[b] = 255
    for b in range(0x7F, 0x100):
        if not lv1[b]:
            lv1[b] = 0xA3 if tab[b] else 0x81  # other signs share one weight
            lv2[b] = 0x01
    lv1[0x7F] = 0x81
    lv2[0x7F] = 0x01
    assert lv1[ord("A")] == 0xA4 and lv1[ord("a")] == 0xA4 and lv1[ord("B")] == 0xA5
    assert lv1[ord("D")] == 0xA8 and lv1[ord("H")] == 0xAC and lv1[ord("I")] == 0xAE
    assert lv1[ord("Z")] == 0xC2 and lv1[0xC1] == 0xA4 and lv1[0xC8] == 0xA7
    assert lv1[ord("!")] == 0x83 and lv1[0x20] == 0x82 and lv1[0] == 0x81
    assert all(v != 0 for v in lv1) and all(v != 0 for v in lv2)
    return lv1, lv2


def gen_sbcs(ud):
    parts = [HEADER.format(name="sbcs_tables.cpp",
                           what="Tables of the single-byte sets: binary, Latin-1 (Unicode, German\n"
                                "// maps), Latin-2 and code page 1250 with the two Czech collations."),
             '#include "types/charset/charset_int.h"', ""]

    # binary
    ct = ascii_ctype() + [0] * 128
    parts.append(fmt_bytes("om_ctype_bin", [0] + ct,
                           comment="binary: ASCII by the POSIX rule, 0 above 0x7F."))
    parts.append(fmt_bytes("om_identity_map", list(range(256)),
                           comment="identity: binary case tables, cp1250 sort order and "
                                   "LIKE minimum table."))
    parts.append("")

    # Latin-1: code page 1252, its five holes map to the code point of the same value
    holes = (0x81, 0x8D, 0x8F, 0x90, 0x9D)
    l1 = to_uni("cp1252")
    for b in holes:
        l1[b] = b
    parts.append(fmt_bytes("om_to_uni_latin1", l1, per_line=8, ctype="uint16_t",
                           comment="Latin-1 (code page 1252) to Unicode."))
    inv = {}
    for b, cp in enumerate(l1):
        inv.setdefault(cp, b)
    pages = sorted({cp >> 8 for cp in inv})
    assert pages == [0x00, 0x01, 0x02, 0x20, 0x21], pages
    for p in pages:
        parts.append(fmt_bytes("uni_latin1_page%02X" % p,
                               [inv.get(p << 8 | i, 0) for i in range(256)], static=True))
    parts.append("const uint8_t* const om_uni_latin1_pages[256] = {")
    ptrs = ["uni_latin1_page%02X" % p if p in pages else "nullptr" for p in range(256)]
    for i in range(0, 256, 8):
        parts.append("    " + ", ".join(ptrs[i:i + 8]) + ",")
    parts.append("};")
    # The text functions' case maps of Latin-1: every Unicode pair of code page 1252
    # (also s/S, oe/OE, z/Z with caron and y/Y with diaeresis above 0x7F); names keep
    # core's ASCII-and-Latin-1-letters tables.
    lower1, upper1 = case_tables_from_unicode(ud, [0 if b in holes else cp for b, cp in enumerate(l1)])
    parts.append(fmt_bytes("om_to_lower_latin1_text", lower1,
                           comment="Latin-1 (code page 1252) case pairs for UPPER, LOWER, INITCAP."))
    parts.append(fmt_bytes("om_to_upper_latin1_text", upper1))
    parts.append("")

    # German maps (latin1_german2_ci)
    def latin1_map(rules, base_upper=True):
        m = list(range(256))
        if base_upper:
            for b in range(ord("a"), ord("z") + 1):
                m[b] = b - 32
        for rng, v in rules:
            for b in rng:
                m[b] = v
        return m

    def R(*spans):
        out = []
        for s in spans:
            if isinstance(s, tuple):
                out.extend(range(s[0], s[1] + 1))
            else:
                out.append(s)
        return out

    A, C, E, I, D, N, O, U, Y, S = (ord(x) for x in "ACEIDNOUYS")
    combo1 = latin1_map([
        (R((0xC0, 0xC5), (0xE0, 0xE5)), A), (R(0xC6, 0xE6), 0x5C), (R(0xC7, 0xE7), C),
        (R((0xC8, 0xCB), (0xE8, 0xEB)), E), (R((0xCC, 0xCF), (0xEC, 0xEF)), I),
        (R(0xD0, 0xF0), D), (R(0xD1, 0xF1), N), (R((0xD2, 0xD6), (0xF2, 0xF6)), O),
        (R((0xD9, 0xDC), (0xF9, 0xFC)), U), (R(0xDD, 0xFD, 0xFF), Y), (R(0xDF), S),
        (R(0xF8), 0xD8), (R(0xFE), 0xDE)])
    combo2 = [0] * 256
    for b in (0xC4, 0xD6, 0xDC, 0xE4, 0xF6, 0xFC):
        combo2[b] = E
    combo2[0xDF] = S
    sort_de = latin1_map([
        (R((0xC0, 0xC3), 0xC5, (0xE0, 0xE3), 0xE5), A), (R(0xE4), 0xC4), (R(0xC6, 0xE6), 0x5C),
        (R(0xC7, 0xE7), C), (R((0xC8, 0xCB), (0xE8, 0xEB)), E),
        (R((0xCC, 0xCF), (0xEC, 0xEF)), I), (R(0xD0, 0xF0), D), (R(0xD1, 0xF1), N),
        (R((0xD2, 0xD5), (0xF2, 0xF5)), O), (R(0xF6), 0xD6), (R(0xF8), 0xD8),
        (R((0xD9, 0xDB), (0xF9, 0xFB)), U), (R(0xFC), 0xDC), (R(0xDD, 0xFD, 0xFF), Y),
        (R(0xFE), 0xDE)])
    parts.append(fmt_bytes("om_combo1map_latin1_de", combo1,
                           comment="German primary weights: accents off, ä ö ü as a o u."))
    parts.append(fmt_bytes("om_combo2map_latin1_de", combo2,
                           comment="German second weights (0 = none): ä ö ü add E, ß adds S."))
    parts.append(fmt_bytes("om_sort_order_latin1_de", sort_de,
                           comment="German sort order of LIKE (no expansion)."))
    parts.append("")

    # Latin-2 (ISO 8859-2) with the Czech collation
    l2 = to_uni("iso8859_2", unmapped=range(0x7F, 0xA0))
    l2_rules = {}
    for b in list(range(0x80, 0x88)) + list(range(0x8D, 0x9F)):
        l2_rules[b] = 0x20
    for b in range(0x88, 0x8D):
        l2_rules[b] = 0x28
    l2_rules[0x9F] = 0x48
    l2_rules[0xA7] = 0
    l2_rules[0xA8] = 0
    parts.append(emit_code_page(ud, "latin2", l2, l2_rules,
                                [(0x0000, 0x00FD), (0x0102, 0x017E), (0x02C7, 0x02DD)],
                                "ISO 8859-2 to Unicode; 0x7F-0x9F unmapped."))
    lv = gen_latin2_czech(ud, l2)
    for L in range(4):
        parts.append(fmt_bytes("om_czech_level%d" % L, lv[L]))
    parts.append("")

    # code page 1250 with its Czech collation
    w = to_uni("cp1250")
    for b in (0x81, 0x83, 0x88, 0x90, 0x98):
        assert w[b] == 0
    w_rules = {b: 0x20 for b in (0x80, 0x81, 0x83, 0x88, 0x90, 0x98)}
    w_rules[0xA0] = 0x48
    w_rules[0xB5] = 0x10  # the micro sign counts as a sign, as in Latin-1
    parts.append(emit_code_page(ud, "cp1250", w, w_rules,
                                [(0x0000, 0x00FD), (0x0102, 0x017E), (0x2013, 0x20AC),
                                 (0x02C7, 0x02DD), (0x2122, 0x2122)],
                                "code page 1250 to Unicode; 0x81 0x83 0x88 0x90 0x98 unmapped."))
    lv1, lv2 = gen_cp1250_czech(ud, w)
    parts.append(fmt_bytes("om_cp1250ch_level1", lv1))
    parts.append(fmt_bytes("om_cp1250ch_level2", lv2))
    mx = list(range(256))
    mx[ord("C")] = ord("I")
    mx[ord("c")] = ord("i")
    parts.append(fmt_bytes("om_cp1250ch_like_max", mx,
                           comment="LIKE maximum table: c and C become i and I (ch sorts after h)."))
    parts.append("")
    return "\n".join(parts)


def emit_code_page(ud, name, tab, ctype_rules, ranges, what):
    """ctype, case, to-Unicode and from-Unicode tables of a table-driven single-byte set:
    letters by Unicode category and simple case pairs, then the set's own ctype rules."""
    lower, upper = case_tables_from_unicode(ud, tab)
    return "\n".join([
        fmt_bytes("om_ctype_%s" % name, [0] + ctype_from_rules(ud, tab, ctype_rules),
                  comment="%s: letters by Unicode category above 0x7F." % name),
        fmt_bytes("om_to_lower_%s" % name, lower),
        fmt_bytes("om_to_upper_%s" % name, upper),
        fmt_bytes("om_to_uni_%s" % name, tab, per_line=8, ctype="uint16_t",
                  comment=what),
        emit_ranges(name, tab, ranges),
    ])


def emit_ranges(name, tab, ranges):
    out = []
    for first, last in ranges:
        out.append(fmt_bytes("uni_%s_%04X" % (name, first), from_uni_range(tab, first, last),
                             static=True))
    out.append("const UniFromRange om_from_uni_%s[%d] = {" % (name, len(ranges) + 1))
    for first, last in ranges:
        out.append("    {0x%04X, 0x%04X, uni_%s_%04X}," % (first, last, name, first))
    out.append("    {0, 0, nullptr},")
    out.append("};")
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--unicode-data", default="/usr/share/unicode/UnicodeData.txt")
    ap.add_argument("--out", default=OUT_DIR)
    args = ap.parse_args()
    if not os.path.exists(args.unicode_data):
        sys.exit("%s not found: install Debian's unicode-data package" % args.unicode_data)
    ud = read_unicode_data(args.unicode_data)
    pairs = read_simple_case(args.unicode_data)
    for name, text in (("unicode_case_tables.cpp", gen_unicode(ud, pairs)),
                       ("sbcs_tables.cpp", gen_sbcs(ud))):
        with open(os.path.join(args.out, name), "w", encoding="utf-8") as f:
            f.write(text)
        print("wrote", os.path.join(args.out, name))


if __name__ == "__main__":
    main()
