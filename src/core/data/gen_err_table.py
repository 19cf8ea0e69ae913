#!/usr/bin/env python3
"""Generates the error table (err_info_tab) from errors.tsv.

errors.tsv: number, name, external_code, message; one row per number 0..1298, in order.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_common import c_string  # noqa: E402


def main(src, dst):
    with open(src, encoding='utf-8') as f:
        lines = f.read().split('\n')
    rows = []
    for ln in lines[1:]:
        if not ln:
            continue
        cols = ln.split('\t')
        if len(cols) != 4:
            sys.exit('%s: bad row: %r' % (src, ln))
        rows.append(cols)
    for i, r in enumerate(rows):
        if int(r[0]) != i:
            sys.exit('%s: row %d has number %s' % (src, i, r[0]))
    if len(rows) != 1299:
        sys.exit('%s: %d rows, expected 1299' % (src, len(rows)))
    with open(dst, 'w', encoding='utf-8') as f:
        f.write('// err_table.cpp: generated from src/core/data/errors.tsv; do not edit.\n')
        f.write('#include "core/error.h"\n\n')
        f.write('const ErrInfo err_info_tab[ERR_TAB_SIZE] = {\n')
        for num, name, code, msg in rows:
            f.write('    {%s, %s, %s, %s},\n' % (num, c_string(name), code, c_string(msg)))
        f.write('};\n')


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
