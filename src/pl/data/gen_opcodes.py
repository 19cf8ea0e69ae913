#!/usr/bin/env python3
"""Generates the instruction set of compiled routines (pl/opcodes_gen.h) from opcodes.tsv.

opcodes.tsv: op, mnemonic, name, length; one row per assigned opcode. The mnemonic is the
instruction's name as written in the instruction set (some hold blanks); name is the C++
identifier (PlOp::OP_<name>); length counts the opcode word and its operand words.
Numbers without a row are unassigned: the interpreter ends the running code on them.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'core', 'data'))
from gen_common import c_string, write_if_changed  # noqa: E402

LIMIT = 357  # every opcode is below this; 356 is the last assigned one


def main(src, dst):
    with open(src, encoding='utf-8') as f:
        lines = f.read().split('\n')
    if lines[0] != 'op\tmnemonic\tname\tlength':
        sys.exit('%s: unexpected heading %r' % (src, lines[0]))
    rows, names = {}, set()
    for n, ln in enumerate(lines[1:], 2):
        if not ln:
            continue
        cols = ln.split('\t')
        if len(cols) != 4:
            sys.exit('%s:%d: expected 4 columns' % (src, n))
        op, mnem, name, length = int(cols[0]), cols[1], cols[2], int(cols[3])
        if not 0 <= op < LIMIT or op in rows:
            sys.exit('%s:%d: opcode %d out of range or repeated' % (src, n, op))
        if not re.fullmatch(r'[A-Z][A-Z0-9_]*', name) or name in names:
            sys.exit('%s:%d: bad or repeated name %r' % (src, n, name))
        if not 1 <= length <= 6:
            sys.exit('%s:%d: bad length %d' % (src, n, length))
        names.add(name)
        rows[op] = (mnem, name, length)
    out = ['// opcodes_gen.h: generated from src/pl/data/opcodes.tsv by gen_opcodes.py; do not edit.',
           '#pragma once', '#include <stdint.h>', '',
           'enum PlOp : uint32_t {']
    out += ['    OP_%s = %d,' % (rows[op][1], op) for op in sorted(rows)]
    out += ['};', '',
            'constexpr uint32_t PL_OP_LIMIT = %d;' % LIMIT, '',
            '// One row per opcode number; an unassigned number has no mnemonic and length 0.',
            'struct PlOpInfo {', '    const char* mnemonic;', '    uint8_t length;', '};',
            'inline constexpr PlOpInfo pl_op_info[PL_OP_LIMIT] = {']
    for op in range(LIMIT):
        if op in rows:
            out.append('    {%s, %d},' % (c_string(rows[op][0]), rows[op][2]))
        else:
            out.append('    {nullptr, 0},')
    out += ['};', '']
    write_if_changed(dst, '\n'.join(out))


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
