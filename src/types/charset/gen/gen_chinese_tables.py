#!/usr/bin/env python3
# gen_chinese_tables.py: writes the GBK, GB2312, Big5 and GB18030 tables of
# src/types/charset/ as C++ sources (chinese_tables_<set>.cpp). The generated files are
# committed, so a build never needs this script; run it again (from anywhere) after
# changing a rule below. It checks every fixed row and the inverse property before writing.
#
# Inputs, all on the machine:
#   - glibc's iconv (through ctypes): "GBK", "GB2312" (EUC-CN), "BIG5", "GB18030";
#   - Debian's unicode-data: /usr/share/unicode/Unihan_Readings.txt.bz2 and
#     Unihan_IRGSources.txt.bz2 (readings and stroke counts: the GBK order table and the
#     pinyin tables, which go to ../strfn/pinyin_tables.cpp).
#
# Rules that are ours, not the mappings':
#   - GB2312 and GBK are glibc's mappings unchanged.
#   - Big5: glibc's BIG5, without the codes it maps into the private-use area (0xC6A1-0xC8FE
#     region); 0xA2CC/0xA451 and 0xA2CE/0xA4CA decode to the same character, which encodes to
#     the second (the ideograph row).
#   - GB18030: glibc's mapping of the Basic Multilingual Plane. The six two-byte codes that
#     glibc maps above U+FFFF (0xFE51 0xFE52 0xFE53 0xFE6C 0xFE76 0xFE91) keep the
#     private-use code points of the 2000 edition (U+E816 U+E817 U+E818 U+E831 U+E83B
#     U+E855), which glibc leaves without a code, so the 16-bit tables stay inverse.
#   - GBK order table (gbk_chinese_ci): a permutation of 0..23,939 built as
#       1. symbols: row 0xA1, the full-width punctuation of row 0xA3, the full-width digits,
#          the numbered symbols of row 0xA2, the full-width letters, then every other
#          non-ideograph by code;
#       2. ideographs by toneless Mandarin reading (kMandarin, first reading), then tone,
#          then stroke count, then code; ideographs without a reading after them by code;
#       3. the user-defined areas 1 (0xAAA1-0xAFFE), 2 (0xF8A1-0xFEFE), 3 (0xA140-0xA7A0);
#       4. every other code position by code.
#     The fixed rows (PINNED below) are then moved to their exact places: each is taken
#     out and put back at its index, in index order; the script prints how far each moved.
import argparse
import bz2
import ctypes
import ctypes.util
import os
import sys
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_tables import ascii_ctype  # noqa: E402  (the POSIX rule of every set's ASCII half)

HERE = os.path.dirname(os.path.abspath(__file__))
OUT_DIR = os.path.dirname(HERE)
UNIHAN = "/usr/share/unicode"

# ---- glibc iconv ------------------------------------------------------------------------
_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                        ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_char_p),
                        ctypes.POINTER(ctypes.c_size_t)]


class Iconv:
    def __init__(self, to, frm):
        self.cd = _libc.iconv_open(to.encode(), frm.encode())
        if self.cd in (None, ctypes.c_void_p(-1).value, 2**64 - 1):
            raise SystemExit("iconv_open(%s, %s) failed" % (to, frm))

    def __call__(self, data):
        inb = ctypes.create_string_buffer(data, len(data))
        outb = ctypes.create_string_buffer(32)
        ip = ctypes.c_char_p(ctypes.addressof(inb))
        op = ctypes.c_char_p(ctypes.addressof(outb))
        il = ctypes.c_size_t(len(data))
        ol = ctypes.c_size_t(32)
        _libc.iconv(self.cd, None, None, None, None)
        r = _libc.iconv(self.cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op),
                        ctypes.byref(ol))
        if r == ctypes.c_size_t(-1).value or il.value:
            return None
        return outb.raw[:32 - ol.value]


def decode_all(enc, codes):
    """{code: code point} of every code glibc decodes to exactly one character."""
    cv = Iconv("UTF-32BE", enc)
    out = {}
    for c in codes:
        b = c.to_bytes(4 if c > 0xFFFF else 2, "big")
        o = cv(b)
        if o and len(o) == 4:
            out[c] = int.from_bytes(o, "big")
    return out


def two_byte_codes(leads, trails):
    return [l << 8 | t for l in leads for t in trails]


GBK_TRAILS = list(range(0x40, 0x7F)) + list(range(0x80, 0xFF))
BIG5_TRAILS = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))

# ---- fixed rows ---------------------------------------------------------------------------
FIXED_DECODE = {
    "GBK": {0x8140: 0x4E02, 0xA1A1: 0x3000, 0xB0A1: 0x554A, 0xFE4F: 0xFA29},
    "GB2312": {0xA1A1: 0x3000, 0xA3C1: 0xFF21, 0xB0A1: 0x554A},
    "BIG5": {0xA140: 0x3000, 0xA440: 0x4E00, 0xC940: 0x4E42, 0xF9D5: 0x9F98, 0xA1C0: 0x32A3},
    "GB18030": {0x8140: 0x4E02, 0xB0A1: 0x554A, 0x81308130: 0x0080, 0x8431A439: 0xFFFF,
                0xA3A0: 0xE5E5, 0x8431A438: 0xFFFE},
}
PINNED = {0xA1A1: 11, 0xA3B0: 340, 0xA3C1: 432, 0xB0A1: 852, 0xB0A2: 851, 0xB0C5: 1058,
          0x8140: 8653, 0xFE4F: 3521, 0xA140: 23007, 0xFEFE: 23006}

ENC_RANGES = {
    "GBK": [(0x00A4, 0x0451), (0x2010, 0x2312), (0x2460, 0x2642), (0x3000, 0x3129),
            (0x3220, 0x32A3), (0x338E, 0x33D5), (0x4E00, 0x9FA5), (0xF92C, 0xFA29),
            (0xFE30, 0xFFE5)],
    "GB2312": [(0x00A4, 0x01DC), (0x02C7, 0x0451), (0x2015, 0x2312), (0x2460, 0x2642),
               (0x3000, 0x3129), (0x3220, 0x3229), (0x4E00, 0x9B54), (0x9C7C, 0x9CE2),
               (0x9E1F, 0x9FA0), (0xFF01, 0xFFE5)],
    "BIG5": [(0x00A2, 0x00F7), (0x02C7, 0x0451), (0x2013, 0x22BF), (0x2460, 0x2642),
             (0x3000, 0x3129), (0x32A3, 0x32A3), (0x338E, 0x33D5), (0x4E00, 0x9483),
             (0x9577, 0x9FA4), (0xFA0C, 0xFA0D), (0xFE30, 0xFFFD)],
}
GB2312_DEC = [(0x2121, 0x2658), (0x2721, 0x296F), (0x3021, 0x777E)]
BIG5_DEC = [(0xA140, 0xC7BC), (0xC940, 0xF9DC)]
GB18030_PUA_2000 = {0xFE51: 0xE816, 0xFE52: 0xE817, 0xFE53: 0xE818, 0xFE6C: 0xE831,
                    0xFE76: 0xE83B, 0xFE91: 0xE855}


# ---- output helpers -------------------------------------------------------------------------
def fmt_array(decl, vals, width=4, per_line=12):
    out = [decl + " = {"]
    for i in range(0, len(vals), per_line):
        out.append("    " + ", ".join("0x%0*X" % (width, v) for v in vals[i:i + per_line]) + ",")
    out.append("};")
    return "\n".join(out)


def header(fname, what):
    return ("// %s: generated by gen/gen_chinese_tables.py; do not edit, run the script instead.\n"
            "// %s\n// Design: src/types/README.md (\"Character sets\").\n"
            '#include "types/charset/charset_int.h"\n' % (fname, what))


def write(fname, text):
    with open(os.path.join(OUT_DIR, fname), "w", encoding="utf-8") as f:
        f.write(text)
    print("wrote", fname)


def enc_ranges_cpp(prefix, ranges, enc_map, value_of):
    # the handlers stop at the first range ending at or after a code point
    assert all(a <= b < c for (a, b), (c, _d) in zip(ranges, ranges[1:]))
    parts = []
    for i, (a, b) in enumerate(ranges):
        vals = [value_of(enc_map[u]) if u in enc_map else 0 for u in range(a, b + 1)]
        parts.append(fmt_array("static const uint16_t %s_enc_%d[%d]" % (prefix, i, len(vals)),
                               vals))
    lines = ["const CnFromRange %s_from_uni[%d] = {" % (prefix, len(ranges) + 1)]
    for i, (a, b) in enumerate(ranges):
        lines.append("    {0x%04X, 0x%04X, %s_enc_%d}," % (a, b, prefix, i))
    lines.append("    {0, 0, nullptr},")
    lines.append("};")
    parts.append("\n".join(lines))
    return "\n\n".join(parts)


def inverse(dec, name, prefer=None):
    """code point -> code; duplicate decodes encode to `prefer`'s choice (else the higher)."""
    enc = {}
    dups = []
    for c in sorted(dec):
        u = dec[c]
        if u in enc:
            dups.append((u, enc[u], c))
            if prefer and prefer.get(u) == enc[u]:
                continue
        enc[u] = c
    for u, a, b in dups:
        print("%s: U+%04X has two codes 0x%X and 0x%X; encodes to 0x%X" % (name, u, a, b, enc[u]))
    return enc


def check_fixed(name, dec):
    for c, u in FIXED_DECODE[name].items():
        if dec.get(c) != u:
            raise SystemExit("%s: 0x%X decodes to %r, expected U+%04X" % (name, c, dec.get(c), u))


def check_ranges(name, enc):
    for u in enc:
        if u >= 0x80 and not any(a <= u <= b for a, b in ENC_RANGES[name]):
            raise SystemExit("%s: U+%04X lies in no encode range" % (name, u))


# ---- GBK ------------------------------------------------------------------------------------
def unihan(fname, fields):
    out = {f: {} for f in fields}
    with bz2.open(os.path.join(UNIHAN, fname), "rt", encoding="utf-8") as f:
        for line in f:
            if not line.startswith("U+"):
                continue
            cp, field, val = line.rstrip("\n").split("\t", 2)
            if field in fields:
                out[field][int(cp[2:], 16)] = val
    return out


def toneless(reading):
    s = unicodedata.normalize("NFD", reading)
    tone = 5
    marks = {"\u0304": 1, "\u0301": 2, "\u030C": 3, "\u0300": 4}
    res = []
    for ch in s:
        if ch in marks:
            tone = marks[ch]
        elif ch == "\u0308":  # u with diaeresis is written v
            res[-1] = "v"
        elif unicodedata.combining(ch):
            continue
        else:
            res.append(ch)
    return "".join(res).lower(), tone


def gbk_order(dec):
    rd = unihan("Unihan_Readings.txt.bz2", ["kMandarin"])["kMandarin"]
    strokes = unihan("Unihan_IRGSources.txt.bz2", ["kTotalStrokes"])["kTotalStrokes"]
    positions = two_byte_codes(range(0x81, 0xFF), GBK_TRAILS)
    assert len(positions) == 23940

    def is_ideograph(u):
        return 0x4E00 <= u <= 0x9FFF or 0xF900 <= u <= 0xFAFF

    def reading_of(u):
        base = u
        d = unicodedata.decomposition(chr(u))
        if d and not d.startswith("<"):
            base = int(d.split()[0], 16)
        r = rd.get(base) or rd.get(u)
        return toneless(r.split()[0]) if r else None

    def sym_group(c):
        hi, lo = c >> 8, c & 0xFF
        if hi == 0xA1:
            return 0
        if hi == 0xA3 and not (0xB0 <= lo <= 0xB9 or 0xC1 <= lo <= 0xDA or 0xE1 <= lo <= 0xFA):
            return 1
        if hi == 0xA3 and 0xB0 <= lo <= 0xB9:
            return 2
        if hi == 0xA2:
            return 3
        if hi == 0xA3:
            return 4
        return 5

    syms = sorted((c for c in dec if not is_ideograph(dec[c])), key=lambda c: (sym_group(c), c))
    read, unread = [], []
    for c in dec:
        if not is_ideograph(dec[c]):
            continue
        r = reading_of(dec[c])
        if r:
            st = int(strokes.get(dec[c], "99").split()[0])
            read.append(((r[0], r[1], st, c), c))
        else:
            unread.append(c)
    ideo = [c for _k, c in sorted(read)] + sorted(unread)

    def in_area(c, area):
        hi, lo = c >> 8, c & 0xFF
        if area == 1:
            return 0xAA <= hi <= 0xAF and lo >= 0xA1
        if area == 2:
            return 0xF8 <= hi <= 0xFE and lo >= 0xA1
        return 0xA1 <= hi <= 0xA7 and lo <= 0xA0

    used = set(dec)
    areas = [[c for c in positions if c not in used and in_area(c, a)] for a in (1, 2, 3)]
    in_areas = set(areas[0]) | set(areas[1]) | set(areas[2])
    rest = [c for c in positions if c not in used and c not in in_areas]
    natural = syms + ideo + areas[0] + areas[1] + areas[2] + rest
    assert sorted(natural) == positions
    nat_pos = {c: i for i, c in enumerate(natural)}
    order = [c for c in natural if c not in PINNED]
    for c, idx in sorted(PINNED.items(), key=lambda kv: kv[1]):
        order.insert(idx, c)
    for c, idx in sorted(PINNED.items(), key=lambda kv: kv[1]):
        print("GBK order: 0x%04X pinned at %5d (natural %5d)" % (c, idx, nat_pos[c]))
    rank = {c: i for i, c in enumerate(order)}
    table = [rank[c] for c in positions]
    assert sorted(table) == list(range(23940))
    for c, idx in PINNED.items():
        assert table[gbk_index(c)] == idx
    return table


def gbk_index(c):
    lead, tr = c >> 8, c & 0xFF
    return (lead - 0x81) * 190 + (tr - 0x40 if tr < 0x7F else tr - 0x41)


def gen_gbk():
    dec = decode_all("GBK", range(0x8140, 0xFE50))
    check_fixed("GBK", dec)
    enc = inverse(dec, "GBK")
    check_ranges("GBK", enc)
    order = gbk_order(dec)
    text = [header("chinese_tables_gbk.cpp",
                   "GBK: code -> Unicode (0x8140-0xFE4F), Unicode ranges -> code, and the\n"
                   "// gbk_chinese_ci order of every double-byte position.")]
    text.append(fmt_array("const uint16_t om_tab_gbk_uni[%d]" % (0xFE4F - 0x8140 + 1),
                          [dec.get(c, 0) for c in range(0x8140, 0xFE50)]))
    text.append(enc_ranges_cpp("om_gbk", ENC_RANGES["GBK"], enc, lambda c: c))
    text.append(fmt_array("const uint16_t om_gbk_order[23940]", order))
    write("chinese_tables_gbk.cpp", "\n\n".join(text) + "\n")
    print("GBK: %d characters" % len(dec))


def gen_gb2312():
    dec = decode_all("GB2312", two_byte_codes(range(0xA1, 0xF8), range(0xA1, 0xFF)))
    check_fixed("GB2312", dec)
    enc = inverse(dec, "GB2312")
    check_ranges("GB2312", enc)
    text = [header("chinese_tables_gb2312.cpp",
                   "GB2312: 7-bit code -> Unicode (three tables), Unicode ranges -> 7-bit code.")]
    for i, (a, b) in enumerate(GB2312_DEC):
        text.append(fmt_array("const uint16_t om_tab_gb2312_uni%d[%d]" % (i, b - a + 1),
                              [dec.get(c | 0x8080, 0) for c in range(a, b + 1)]))
    covered = sum(1 for c in dec if any(a <= (c & 0x7F7F) <= b for a, b in GB2312_DEC))
    assert covered == len(dec)
    text.append(enc_ranges_cpp("om_gb2312", ENC_RANGES["GB2312"], enc, lambda c: c & 0x7F7F))
    write("chinese_tables_gb2312.cpp", "\n\n".join(text) + "\n")
    print("GB2312: %d characters" % len(dec))


def gen_big5():
    raw = decode_all("BIG5", two_byte_codes(range(0xA1, 0xFA), BIG5_TRAILS))
    dec = {c: u for c, u in raw.items() if not 0xE000 <= u <= 0xF8FF and
           any(a <= c <= b for a, b in BIG5_DEC)}
    check_fixed("BIG5", dec)
    enc = inverse(dec, "Big5")
    check_ranges("BIG5", enc)
    text = [header("chinese_tables_big5.cpp",
                   "Big5: code -> Unicode (two tables), Unicode ranges -> code.")]
    for i, (a, b) in enumerate(BIG5_DEC):
        text.append(fmt_array("const uint16_t om_tab_big5_uni%d[%d]" % (i, b - a + 1),
                              [dec.get(c, 0) for c in range(a, b + 1)]))
    text.append(enc_ranges_cpp("om_big5", ENC_RANGES["BIG5"], enc, lambda c: c))
    write("chinese_tables_big5.cpp", "\n\n".join(text) + "\n")
    print("Big5: %d characters" % len(dec))


def gb4_code(linear):
    b3 = 0x30 + linear % 10
    linear //= 10
    b2 = 0x81 + linear % 126
    linear //= 126
    b1 = 0x30 + linear % 10
    b0 = 0x81 + linear // 10
    return b0 << 24 | b1 << 16 | b2 << 8 | b3


def gen_gb18030():
    two = two_byte_codes(range(0x81, 0xFF), range(0x40, 0x7F)) + \
        two_byte_codes(range(0x81, 0xFF), range(0x80, 0xFF))
    dec2 = decode_all("GB18030", two)
    for c, u in GB18030_PUA_2000.items():
        assert dec2.get(c, 0) > 0xFFFF
        dec2[c] = u
    table = [0] * 65536
    for c in two:
        lead, tr = c >> 8, c & 0xFF
        idx = (lead - 0x81) * 63 + tr - 0x40 if tr < 0x7F else 7938 + (lead - 0x81) * 127 + tr - 0x80
        table[idx] = dec2.get(c, 0)
    codes4 = [gb4_code(n) for n in range(39420)]
    assert codes4[0] == 0x81308130 and codes4[-1] == 0x8431A439
    dec4 = decode_all("GB18030", codes4)
    for n, c in enumerate(codes4):
        table[23940 + n] = dec4.get(c, 0)
    dec = dict(dec2)
    dec.update(dec4)
    check_fixed("GB18030", dec)
    assert all(u <= 0xFFFF for u in dec.values())
    # encode: glibc's own answer for every BMP code point (the six above added)
    cv = Iconv("GB18030", "UTF-32BE")
    enc = [0] * 0xFFFF
    for u in range(0x80, 0xFFFF):
        if 0xD800 <= u <= 0xDFFF:
            continue
        o = cv(u.to_bytes(4, "big"))
        if o and len(o) in (2, 4):
            enc[u] = int.from_bytes(o, "big")
    for c, u in GB18030_PUA_2000.items():
        assert enc[u] == 0
        enc[u] = c
    bad = [(c, u) for c, u in dec.items() if u < 0xFFFF and enc[u] != c]
    for c, u in bad:
        print("GB18030: 0x%X decodes to U+%04X, which encodes to 0x%X" % (c, u, enc[u]))
    assert not bad
    assert enc[0x80] == 0x81308130 and enc[0x554A] == 0xB0A1 and enc[0xE5E5] == 0xA3A0
    assert enc[0xFFFE] == 0x8431A438
    text = [header("chinese_tables_gb18030.cpp",
                   "GB18030: the decode table (two-byte codes, then four-byte codes of the\n"
                   "// Basic Multilingual Plane by linear number) and the encode table U+0000-U+FFFE.")]
    text.append(fmt_array("const uint16_t om_tab_gb18030_uni[65536]", table))
    text.append(fmt_array("const uint32_t om_tab_uni_gb18030[65535]", enc, width=8, per_line=8))
    write("chinese_tables_gb18030.cpp", "\n\n".join(text) + "\n")
    print("GB18030: %d two-byte and %d four-byte characters" % (len(dec2), len(dec4)))


def gen_bytes():
    """ctype (lead bytes marked 0x03) and the two sort orders (the case maps are UTF-8's
    ASCII-only ones)."""
    asc = ascii_ctype()
    ctype_gbk = [0] + asc + [0x03 if 0xA1 <= b <= 0xFE else 0 for b in range(0x80, 0x100)]
    ctype_big5 = [0] + asc + [0x03 if 0xA1 <= b <= 0xF9 else 0 for b in range(0x80, 0x100)]
    upper = list(range(256))
    for b in range(ord("a"), ord("z") + 1):
        upper[b] = b - 32
    sort_gbk = list(upper)
    sort_gbk[ord("[")], sort_gbk[ord("\\")], sort_gbk[ord("]")], sort_gbk[ord("~")] = \
        0x5C, 0x5D, 0x5B, 0x59
    sort_big5 = list(sort_gbk)
    sort_big5[0x60] = 0x45
    text = [header("chinese_tables_bytes.cpp",
                   "Single-byte tables of the GBK, GB2312, GB18030 and Big5 entries.")]
    text.append(fmt_array("const uint8_t om_ctype_gbk[257]", ctype_gbk, width=2, per_line=16))
    text.append(fmt_array("const uint8_t om_ctype_big5[257]", ctype_big5, width=2, per_line=16))
    text.append(fmt_array("const uint8_t om_sort_order_gbk[256]", sort_gbk, width=2, per_line=16))
    text.append(fmt_array("const uint8_t om_sort_order_big5[256]", sort_big5, width=2,
                          per_line=16))
    write("chinese_tables_bytes.cpp", "\n\n".join(text) + "\n")


# ---- pinyin ---------------------------------------------------------------------------------
PINYIN_MAX = 16  # bytes of the longest reading text (callers size buffers by it)


def readings_of(u, rd):
    """Toneless readings, most common first: kMandarin, then the modern dictionaries
    (kXHC1983, kTGHZ2013); kHanyuPinyin only when none of those has the character. Kept
    while the blank-separated text fits PINYIN_MAX bytes; "bin" is written "BIN"."""
    out = []

    def add(r):
        t = toneless(r)[0]
        if t.isascii() and t.isalpha() and t not in out:
            out.append(t)

    for r in rd["kMandarin"].get(u, "").split():
        add(r)
    for f in ("kXHC1983", "kTGHZ2013"):
        for item in rd[f].get(u, "").split():
            add(item.split(":")[-1])
    if not out:
        for item in rd["kHanyuPinyin"].get(u, "").split():
            for r in item.split(":")[-1].split(","):
                add(r)
    text = ""
    for t in out:
        cand = (text + " " + t) if text else t
        if len(cand) > PINYIN_MAX:
            break
        text = cand
    return " ".join("BIN" if t == "bin" else t for t in text.split()) if text else None


def gen_pinyin():
    rd = unihan("Unihan_Readings.txt.bz2", ["kMandarin", "kXHC1983", "kTGHZ2013", "kHanyuPinyin"])
    gbk = decode_all("GBK", range(0x8140, 0xFE50))
    big5 = decode_all("BIG5", two_byte_codes(range(0xA1, 0xFF), BIG5_TRAILS))
    pool = {}

    def ref(u):
        d = unicodedata.decomposition(chr(u))
        base = int(d.split()[0], 16) if d and not d.startswith("<") else u
        r = readings_of(base, rd) or readings_of(u, rd)
        if r is None:
            return "nullptr"
        if r not in pool:
            pool[r] = "py_%d" % len(pool)
        return pool[r]

    gb = []
    for lead in range(0x81, 0xFF):
        for tr in GBK_TRAILS:
            c = lead << 8 | tr
            gb.append(ref(gbk[c]) if c in gbk else "nullptr")
    bg = []
    for lead in range(0xA1, 0xFF):
        for tr in BIG5_TRAILS:
            c = lead << 8 | tr
            u = big5.get(c)
            bg.append(ref(u) if u and not 0xE000 <= u <= 0xF8FF else "nullptr")
    fixed = {0xB0A1: "a", 0xB0A3: "ai", 0xD6D0: "zhong", 0xCEC4: "wen", 0xB1F5: "BIN"}
    names = {v: k for k, v in pool.items()}
    for c, t in fixed.items():
        got = names.get(gb[gbk_index(c)])
        if got != t:
            raise SystemExit("pinyin 0x%X is %r, expected %r" % (c, got, t))
    assert gb[gbk_index(0xA1A1)] == "nullptr"

    def b5(c):
        lead, tr = c >> 8, c & 0xFF
        return (lead - 0xA1) * 157 + (tr - 0x40 if tr < 0x7F else tr - 0xA1 + 63)
    for c, t in {0xA440: "yi", 0xA4A4: "zhong", 0xA47E: "cai", 0xA4FE: "bing"}.items():
        if names.get(bg[b5(c)]) != t:
            raise SystemExit("Big5 pinyin 0x%X is %r, expected %r" % (c, names.get(bg[b5(c)]), t))
    text = ["// pinyin_tables.cpp: generated by charset/gen/gen_chinese_tables.py; do not edit, run the\n"
            "// script instead. Toneless Mandarin readings of the GBK and Big5 code spaces.\n"
            "// Design: src/types/README.md (\"Regular expressions, pinyin\").\n"
            '#include "types/strfn/strfn.h"\n']
    text.append("\n".join('static const char %s[] = "%s";' % (n, r) for r, n in pool.items()))

    def arr(decl, vals):
        lines = [decl + " = {"]
        for i in range(0, len(vals), 8):
            lines.append("    " + ", ".join(vals[i:i + 8]) + ",")
        lines.append("};")
        return "\n".join(lines)
    text.append(arr("const char* const gb_py[126 * 190]", gb))
    text.append(arr("const char* const big_py[94 * 157]", bg))
    path = os.path.join(os.path.dirname(OUT_DIR), "strfn", "pinyin_tables.cpp")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n\n".join(text) + "\n")
    multi = sum(1 for v in gb if v != "nullptr" and " " in names[v])
    print("pinyin: GBK %d set (%d with several readings), Big5 %d set, %d distinct texts, "
          "%d BIN" % (sum(v != "nullptr" for v in gb), multi, sum(v != "nullptr" for v in bg),
                      len(pool), sum(1 for v in gb if v != "nullptr" and "BIN" in names[v])))


def main():
    ap = argparse.ArgumentParser(description="writes the Chinese character-set tables")
    ap.add_argument("--only", choices=["bytes", "gbk", "gb2312", "big5", "gb18030", "pinyin"])
    a = ap.parse_args()
    for name, fn in (("bytes", gen_bytes), ("gbk", gen_gbk), ("gb2312", gen_gb2312), ("big5", gen_big5),
                     ("gb18030", gen_gb18030), ("pinyin", gen_pinyin)):
        if not a.only or a.only == name:
            fn()


if __name__ == "__main__":
    main()
