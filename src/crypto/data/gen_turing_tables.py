#!/usr/bin/env python3
"""Generates the Turing cipher's fixed tables (Sbox, Qbox, Multab) from turing_tables.txt.

turing_tables.txt: '#' comment lines, then sections headed "[Name] <count> bytes|words",
each followed by its hexadecimal values separated by blanks. The script checks every
section's count and value range so that a damaged data file fails the build.
"""
import sys

SECTIONS = {'Sbox': (256, 'bytes'), 'Qbox': (256, 'words'), 'Multab': (256, 'words')}


def parse(src):
    tables, name = {}, None
    with open(src, encoding='utf-8') as f:
        for n, ln in enumerate(f, 1):
            ln = ln.strip()
            if not ln or ln.startswith('#'):
                continue
            if ln.startswith('['):
                name = ln[1:ln.index(']')]
                if name not in SECTIONS or name in tables:
                    sys.exit('%s:%d: unexpected section %r' % (src, n, name))
                count, unit = SECTIONS[name]
                if ln[ln.index(']') + 1:].split() != [str(count), unit]:
                    sys.exit('%s:%d: section %s must hold %d %s' % (src, n, name, count, unit))
                tables[name] = []
                continue
            if name is None:
                sys.exit('%s:%d: values before any section' % (src, n))
            limit = 0xFF if SECTIONS[name][1] == 'bytes' else 0xFFFFFFFF
            for tok in ln.split():
                v = int(tok, 16)
                if v > limit:
                    sys.exit('%s:%d: %s out of range' % (src, n, tok))
                tables[name].append(v)
    for name, (count, _) in SECTIONS.items():
        if len(tables.get(name, [])) != count:
            sys.exit('%s: section %s has %d values, not %d' % (src, name, len(tables.get(name, [])), count))
    return tables


def rows(values, width, per_line):
    out = []
    for i in range(0, len(values), per_line):
        out.append('    ' + ', '.join('0x%0*x' % (width, v) for v in values[i:i + per_line]) + ',')
    return '\n'.join(out)


def main(src, dst):
    t = parse(src)
    text = ('// Generated from src/crypto/data/turing_tables.txt by gen_turing_tables.py: do not edit.\n'
            '#include "crypto/turing_int.h"\n\n'
            'const uint8_t Sbox[256] = {\n%s\n};\n\n'
            'const uint32_t Qbox[256] = {\n%s\n};\n\n'
            'const uint32_t Multab[256] = {\n%s\n};\n'
            % (rows(t['Sbox'], 2, 16), rows(t['Qbox'], 8, 8), rows(t['Multab'], 8, 8)))
    with open(dst, 'w', encoding='utf-8') as f:
        f.write(text)


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit('usage: gen_turing_tables.py turing_tables.txt out.cpp')
    main(sys.argv[1], sys.argv[2])
