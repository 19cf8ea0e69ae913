#!/usr/bin/env python3
"""Generates a cipher's fixed tables from its data file (turing_tables.txt, sm4_tables.txt).

The data file: '#' comment lines, a line "@header <path>" naming the header that declares
the tables, then sections headed "[Name] <count> bytes|words", each followed by its
hexadecimal values separated by blanks. Every section becomes `const uint8_t Name[count]`
or `const uint32_t Name[count]`, defined after an include of that header. The script checks every section's
count and value range so that a damaged data file fails the build; a section the header
declares but the file lacks fails the link.
"""
import re
import sys


def parse(src):
    tables, order, name, header = {}, [], None, None
    with open(src, encoding='utf-8') as f:
        for n, ln in enumerate(f, 1):
            ln = ln.strip()
            if not ln or ln.startswith('#'):
                continue
            if ln.startswith('@header '):
                if header or name:
                    sys.exit('%s:%d: one @header line, before the sections' % (src, n))
                header = ln.split(None, 1)[1]
                continue
            m = re.fullmatch(r'\[([A-Za-z_][A-Za-z0-9_]*)\]\s+(\d+)\s+(bytes|words)', ln)
            if ln.startswith('['):
                if not m or m.group(1) in tables:
                    sys.exit('%s:%d: bad or repeated section heading %r' % (src, n, ln))
                name = m.group(1)
                tables[name] = (int(m.group(2)), m.group(3), [])
                order.append(name)
                continue
            if name is None:
                sys.exit('%s:%d: values before any section' % (src, n))
            count, unit, values = tables[name]
            limit = 0xFF if unit == 'bytes' else 0xFFFFFFFF
            for tok in ln.split():
                v = int(tok, 16)
                if v > limit:
                    sys.exit('%s:%d: %s out of range' % (src, n, tok))
                values.append(v)
    for name in order:
        count, _, values = tables[name]
        if len(values) != count:
            sys.exit('%s: section %s has %d values, not %d' % (src, name, len(values), count))
    if not header:
        sys.exit('%s: no @header line' % src)
    return header, [(name,) + tables[name] for name in order]


def rows(values, width, per_line):
    out = []
    for i in range(0, len(values), per_line):
        out.append('    ' + ', '.join('0x%0*x' % (width, v) for v in values[i:i + per_line]) + ',')
    return '\n'.join(out)


def main(src, dst):
    header, sections = parse(src)
    parts = ['// Generated from src/crypto/data/%s by gen_cipher_tables.py: do not edit.\n'
             '#include "%s"\n' % (src.replace('\\', '/').split('/')[-1], header)]
    for name, count, unit, values in sections:
        if unit == 'bytes':
            parts.append('const uint8_t %s[%d] = {\n%s\n};\n' % (name, count, rows(values, 2, 16)))
        else:
            parts.append('const uint32_t %s[%d] = {\n%s\n};\n' % (name, count, rows(values, 8, 8)))
    with open(dst, 'w', encoding='utf-8') as f:
        f.write('\n'.join(parts))


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit('usage: gen_cipher_tables.py tables.txt out.cpp')
    main(sys.argv[1], sys.argv[2])
