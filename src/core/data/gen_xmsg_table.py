#!/usr/bin/env python3
"""Generates the console message table (xmsg_info) from messages.tsv.

messages.tsv: english, chinese; one pair per line in table order. The texts are written
with the escapes \\r, \\n, \\t and \\\\ (a TSV line cannot hold a raw line break); every
other character stands for itself, blanks included.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_common import c_string  # noqa: E402


def unescape(s, where):
    out, i = [], 0
    while i < len(s):
        ch = s[i]
        if ch == '\\':
            nxt = s[i + 1:i + 2]
            if nxt not in ('r', 'n', 't', '\\'):
                sys.exit('%s: bad escape in %r' % (where, s))
            out.append({'r': '\r', 'n': '\n', 't': '\t', '\\': '\\'}[nxt])
            i += 2
        else:
            out.append(ch)
            i += 1
    return ''.join(out)


def main(src, dst):
    with open(src, encoding='utf-8') as f:
        lines = f.read().split('\n')
    if lines[0] != 'english\tchinese':
        sys.exit('%s: unexpected heading %r' % (src, lines[0]))
    pairs, seen = [], set()
    for n, ln in enumerate(lines[1:], 2):
        if not ln:
            continue
        cols = ln.split('\t')
        if len(cols) != 2:
            sys.exit('%s:%d: expected 2 columns' % (src, n))
        en, zh = unescape(cols[0], '%s:%d' % (src, n)), unescape(cols[1], '%s:%d' % (src, n))
        if en in seen:
            sys.exit('%s:%d: English text repeated' % (src, n))
        seen.add(en)
        pairs.append((en, zh))
    text = ['// xmsg_table.cpp: generated from src/core/data/messages.tsv by gen_xmsg_table.py; do not edit.',
            '#include "core/console/xmsg.h"', '',
            'const XMsg xmsg_info[] = {']
    text += ['    {%s, %s},' % (c_string(en), c_string(zh)) for en, zh in pairs]
    text += ['};', 'const int xmsg_num = %d;' % len(pairs), '']
    os.makedirs(os.path.dirname(os.path.abspath(dst)), exist_ok=True)
    with open(dst, 'w', encoding='utf-8') as f:
        f.write('\n'.join(text))


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
