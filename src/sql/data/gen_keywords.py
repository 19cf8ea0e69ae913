#!/usr/bin/env python3
"""Generates the keyword table (ScanKeywords) from keywords.tsv.

keywords.tsv: keyword, grammar token, reserved (1 or 0). The table is written sorted by
name in byte order, which the lexer's binary search relies on.
"""
import re
import sys


def main(src, dst):
    with open(src, encoding='utf-8') as f:
        lines = f.read().split('\n')
    rows = []
    for ln in lines[1:]:
        if not ln:
            continue
        cols = ln.split('\t')
        if len(cols) != 3 or cols[2] not in ('0', '1'):
            sys.exit('%s: bad row: %r' % (src, ln))
        if not re.fullmatch(r'[A-Z][A-Z0-9_]*', cols[0]) or not re.fullmatch(r'\w+', cols[1]):
            sys.exit('%s: bad name or token: %r' % (src, ln))
        rows.append(cols)
    rows.sort(key=lambda r: r[0].encode('ascii'))
    for a, b in zip(rows, rows[1:]):
        if a[0] == b[0]:
            sys.exit('%s: %s twice' % (src, a[0]))
    with open(dst, 'w', encoding='utf-8') as f:
        f.write('// keywords_table.cpp: generated from src/sql/data/keywords.tsv; do not edit.\n')
        f.write('#include "sql/parser/keywords.h"\n#include "sql/gram.h"\n\n')
        f.write('static_assert(SCAN_KEYWORD_COUNT == %d, "keywords.tsv and keywords.h disagree");\n'
                % len(rows))
        f.write('const ScanKeyword ScanKeywords[SCAN_KEYWORD_COUNT] = {\n')
        for name, tok, cat in rows:
            f.write('    {"%s", %s, %s},\n' % (name, tok, cat))
        f.write('};\n')


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
