#!/usr/bin/env python3
"""Generates the redo item codes from redo_items.tsv.

  gen_redo_codes.py redo_items.tsv <out>.h    the header txn/redo_codes.h: one constant per code
  gen_redo_codes.py redo_items.tsv <out>.cpp  the table of group sizes behind xsize_of
  gen_redo_codes.py --self-test               the checks below, on small tables of its own

redo_items.tsv: code, name, owner (the folder, or folder/subfolder, whose applier replays
the item), group_size (how many bytes the item takes inside a group of items, which the
group writer asks of every item it gathers). group_size is one of
  (empty)          the item is never gathered into a group: its size is 0
  N                a fixed size
  B+u16@A          B plus the u16 at byte A of the item
  B+u16@A+u16@C    B plus the u16s at bytes A and C
  B+u32@A          B plus the u32 at byte A
Codes are stored in the log: a code keeps its number for good, and a new item takes a
number no row holds. The build fails on a repeated code or name, a code the applier
table cannot hold, a name that is no identifier or a size in no form above.
"""
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'core', 'data'))
from gen_common import write_if_changed  # noqa: E402

APPLIER_CODES = 256  # REDO_APPLIER_CODES of txn/redo/redo_apply.h
COLUMNS = ['code', 'name', 'owner', 'group_size']
IDENT = re.compile(r'X[A-Z0-9_]*$')
OWNER = re.compile(r'[a-z]+(/[a-z_]+)?$')
# The size forms, each with the kind number the table holds (txn/redo_codes.h RedoSizeKind).
FORMS = [(re.compile(r'([0-9]+)$'), 1), (re.compile(r'([0-9]+)\+u16@([0-9]+)$'), 2),
         (re.compile(r'([0-9]+)\+u16@([0-9]+)\+u16@([0-9]+)$'), 3), (re.compile(r'([0-9]+)\+u32@([0-9]+)$'), 4)]


class BadTable(Exception):
    pass


def parse_size(text):
    """(kind, base, first offset, second offset) of a group_size cell; kind 0 for none."""
    if text == '':
        return (0, 0, 0, 0)
    for rx, kind in FORMS:
        m = rx.match(text)
        if m:
            nums = [int(g) for g in m.groups()] + [0, 0]
            if nums[0] == 0 and kind == 1:
                raise BadTable('a fixed size of 0 (leave the cell empty)')
            if any(n > 65535 for n in nums):
                raise BadTable('a number above 65535')
            return (kind, nums[0], nums[1], nums[2])
    raise BadTable('group size %r is in no known form' % text)


def read_rows(src):
    """The rows of redo_items.tsv as (code, name, owner, size) tuples, checked."""
    with open(src, encoding='utf-8') as f:
        lines = [ln for ln in f.read().split('\n') if ln]
    if not lines or lines[0].split('\t') != COLUMNS:
        raise BadTable('%s: the header must be %s' % (src, '\t'.join(COLUMNS)))
    rows, codes, names = [], {}, {}
    for ln in lines[1:]:
        cols = ln.split('\t')
        if len(cols) != len(COLUMNS):
            raise BadTable('%s: bad row (%d columns, expected %d): %r' % (src, len(cols), len(COLUMNS), ln))
        code_text, name, owner, size_text = cols
        if not code_text.isdigit():
            raise BadTable('%s: code %r is not a number' % (src, code_text))
        code = int(code_text)
        if code >= APPLIER_CODES:
            raise BadTable('%s: code %d of %s is not below %d, the applier table size' % (src, code, name,
                                                                                             APPLIER_CODES))
        if not IDENT.match(name):
            raise BadTable('%s: code %d: name %r is not an X... identifier' % (src, code, name))
        if not OWNER.match(owner):
            raise BadTable('%s: code %d: owner %r is not folder or folder/subfolder' % (src, code, owner))
        if code in codes:
            raise BadTable('%s: code %d is both %s and %s' % (src, code, codes[code], name))
        if name in names:
            raise BadTable('%s: %s names both code %d and code %d' % (src, name, names[name], code))
        try:
            size = parse_size(size_text)
        except BadTable as e:
            raise BadTable('%s: code %d: %s' % (src, code, e))
        codes[code], names[name] = name, code
        rows.append((code, name, owner, size))
    for a, b in zip(rows, rows[1:]):
        if a[0] > b[0]:
            raise BadTable('%s: code %d stands after code %d (rows go in code order)' % (src, b[0], a[0]))
    return rows


def names_header(rows):
    o = ['// redo_codes.h: generated from src/txn/data/redo_items.tsv by gen_redo_codes.py; do not edit.',
         '// The code of every redo item (its first two bytes in the log), whichever folder writes',
         '// and replays it; a code is stored and never renumbered (txn README "Redo item codes").',
         '#pragma once',
         '#include <stdint.h>',
         '',
         '// How xsize_of finds an item\'s size within a group of items: nothing (the item is',
         '// never gathered), base alone, or base plus one or two length fields of the item.',
         'enum RedoSizeKind : uint8_t { RS_NONE = 0, RS_FIXED = 1, RS_U16 = 2, RS_U16_U16 = 3, RS_U32 = 4 };',
         'struct RedoItemSize {',
         '    uint8_t kind;',
         '    uint16_t base;',
         '    uint16_t off1, off2;',
         '};',
         'constexpr int REDO_ITEM_CODES = %d;' % APPLIER_CODES,
         '// Indexed by code (redo_sizes.cpp, from the same table).',
         'extern const RedoItemSize redo_item_sizes[REDO_ITEM_CODES];',
         '']
    for code, name, owner, _ in rows:
        o.append('constexpr uint16_t %s = %d;  // %s' % (name, code, owner))
    return '\n'.join(o) + '\n'


def sizes_source(rows):
    o = ['// redo_sizes.cpp: generated from src/txn/data/redo_items.tsv; do not edit.',
         '#include "txn/redo_codes.h"',
         '',
         'const RedoItemSize redo_item_sizes[REDO_ITEM_CODES] = {']
    by_code = {r[0]: r for r in rows}
    for code in range(APPLIER_CODES):
        r = by_code.get(code)
        if r and r[3][0]:
            o.append('    {%d, %d, %d, %d},  // %d %s' % (r[3] + (code, r[1])))
        else:
            o.append('    {},  // %d%s' % (code, ' ' + r[1] if r else ''))
    o.append('};')
    return '\n'.join(o) + '\n'


def main(src, dst):
    try:
        rows = read_rows(src)
    except BadTable as e:
        sys.exit(str(e))
    if dst.endswith('.h'):
        write_if_changed(dst, names_header(rows))
    else:
        write_if_changed(dst, sizes_source(rows))


def self_test():
    """Every check fails a small table built for it, and a good one passes with its sizes."""
    head = '\t'.join(COLUMNS) + '\n'
    good = head + '0\tXC_A\tstorage/space\t\n5\tXC_B\ttxn\t24\n6\tXC_C\tstorage/heap\t28+u16@20+u16@22\n' \
        '7\tXC_D\tstorage/iot\t42+u16@30\n9\tXC_E\tstorage/fulltext\t32+u32@24\n'
    bad = {
        'repeated code': head + '5\tXC_A\ttxn\t\n5\tXC_B\ttxn\t\n',
        'repeated name': head + '5\tXC_A\ttxn\t\n6\tXC_A\ttxn\t\n',
        'code too big': head + '%d\tXC_A\ttxn\t\n' % APPLIER_CODES,
        'unknown size form': head + '5\tXC_A\ttxn\t28+u8@20\n',
        'size with a space': head + '5\tXC_A\ttxn\t28 + u16@20\n',
        'fixed size 0': head + '5\tXC_A\ttxn\t0\n',
        'name no identifier': head + '5\tXC-A\ttxn\t\n',
        'bad owner': head + '5\tXC_A\tStorage\t\n',
        'out of code order': head + '6\tXC_A\ttxn\t\n5\tXC_B\ttxn\t\n',
        'missing column': head + '5\tXC_A\ttxn\n',
        'bad header': 'code\tname\towner\n5\tXC_A\ttxn\t\n',
    }
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'redo_items.tsv')
        with open(path, 'w', encoding='utf-8') as f:
            f.write(good)
        rows = read_rows(path)
        want = [(0, 0, 0, 0), (1, 24, 0, 0), (3, 28, 20, 22), (2, 42, 30, 0), (4, 32, 24, 0)]
        if [r[3] for r in rows] != want:
            failures.append('good table: sizes %r' % [r[3] for r in rows])
        src = sizes_source(rows)
        if '    {},  // 0 XC_A\n' not in src or '    {4, 32, 24, 0},  // 9 XC_E\n' not in src:
            failures.append('good table: size source %r' % src)
        if 'constexpr uint16_t XC_C = 6;  // storage/heap' not in names_header(rows):
            failures.append('good table: header lacks XC_C')
        for what, text in bad.items():
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
            try:
                read_rows(path)
                failures.append('%s: accepted' % what)
            except BadTable:
                pass
    for f in failures:
        print('FAIL', f)
    print('%d checks, %d failed' % (len(bad) + 3, len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    if sys.argv[1:] == ['--self-test']:
        sys.exit(self_test())
    main(sys.argv[1], sys.argv[2])
