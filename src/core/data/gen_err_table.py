#!/usr/bin/env python3
"""Generates the error table from errors.tsv.

  gen_err_table.py errors.tsv <out>.cpp  the table err_info_tab
  gen_err_table.py errors.tsv <out>.h    the header core/err_names.h: one constant per named row

errors.tsv: number, name, external_code, message (Chinese), message_en (English); one row
per number, in order. A row with a message has its English text, with the same printf
conversions in the same order (both are formatted with one argument list).

Constant names (const_names): a row is named by its own name, with ERR_ before a name that
lacks it (row 278 "ROLE_EXIST" is ERR_ROLE_EXIST: the row's name itself stays, since the
lookup by name and the procedural language's exception names use it; NO_ERR, row 0, is no
error and keeps its name); a row without a name has no constant (nothing raises it: a row
gains a name before its first raise); a name that an earlier row already has is
<name>_<number> (the earliest row keeps the plain name, as the lookup by name finds it).
Every suffix is the row's own number, so a name never changes when rows elsewhere gain or
lose names.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_common import c_string, write_if_changed  # noqa: E402

N_ROWS = 1310
IDENT = re.compile(r'[A-Za-z_][A-Za-z0-9_]*$')
CONV = re.compile(r'%[-+ #0]*[0-9*]*(?:\.[0-9*]+)?(?:hh|h|ll|l|z|j|t|L)?[diouxXeEfgGcsp%]')


def read_rows(src):
    """The rows of errors.tsv as [number, name, code, message, message_en] lists, checked."""
    with open(src, encoding='utf-8') as f:
        lines = f.read().split('\n')
    rows = []
    for ln in lines[1:]:
        if not ln:
            continue
        cols = ln.split('\t')
        if len(cols) != 5:
            sys.exit('%s: bad row: %r' % (src, ln))
        if CONV.findall(cols[3]) != CONV.findall(cols[4]) or bool(cols[3]) != bool(cols[4]):
            sys.exit('%s: row %s: the English text must have the Chinese text\'s conversions: %r' % (src, cols[0], ln))
        rows.append(cols)
    for i, r in enumerate(rows):
        if int(r[0]) != i:
            sys.exit('%s: row %d has number %s' % (src, i, r[0]))
    if len(rows) != N_ROWS:
        sys.exit('%s: %d rows, expected %d' % (src, len(rows), N_ROWS))
    return rows


def const_names(rows):
    """The constant name of every row, indexed by number, None for a row without a name
    (see the module text)."""
    names, taken = [], set()
    for num, name, _, _, _ in rows:
        if name and not IDENT.match(name):
            sys.exit('errors.tsv: row %s: name %r is not an identifier' % (num, name))
        if not name:
            c = None
        else:
            c = name if name.startswith('ERR_') or num == '0' else 'ERR_' + name
            if name in taken:
                c = '%s_%s' % (c, num)
        taken.add(name)
        names.append(c)
    seen = {}
    for num, c in enumerate(names):
        if c is None:
            continue
        if c in seen:
            sys.exit('errors.tsv: rows %d and %d would both be named %s' % (seen[c], num, c))
        seen[c] = num
    return names


def table_source(rows):
    o = ['// err_table.cpp: generated from src/core/data/errors.tsv; do not edit.',
         '#include "core/base/error.h"', '',
         'const ErrInfo err_info_tab[ERR_TAB_SIZE] = {']
    for num, name, code, msg, _ in rows:
        o.append('    {%s, %s, %s, %s},' % (num, c_string(name), code, c_string(msg)))
    o.append('};')
    o += ['', '#include "core/base/err_text.h"', '', 'const char* const err_msg_en[ERR_TAB_SIZE] = {']
    for row in rows:
        o.append('    %s,' % c_string(row[4]))
    o.append('};')
    return '\n'.join(o) + '\n'


def names_header(rows):
    o = ['// err_names.h: generated from src/core/data/errors.tsv by gen_err_table.py; do not edit.',
         '// One constant per named error row, for the number argument of the raise functions. A',
         '// row is named by its own name (ERR_ put before one that lacks it); a row without one',
         '// has none; a later row repeating a name is <name>_<number> (core README "Errors").',
         '#pragma once',
         '']
    for (num, _, code, msg, _), c in zip(rows, const_names(rows)):
        if c is None:
            continue
        # The message as a reminder; a trailing backslash would swallow the next line.
        note = msg.rstrip('\\').strip()
        o.append('constexpr int %s = %s;  // code %s%s' % (c, num, code, ': ' + note if note else ''))
    return '\n'.join(o) + '\n'


def main(src, dst):
    rows = read_rows(src)
    if dst.endswith('.h'):
        write_if_changed(dst, names_header(rows))
    else:
        with open(dst, 'w', encoding='utf-8') as f:
            f.write(table_source(rows))


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
