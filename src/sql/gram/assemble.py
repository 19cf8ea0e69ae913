#!/usr/bin/env python3
"""Assembles the SQL grammar from its fragments into one Bison file.

usage: assemble.py out.y head.y fragment.y... tail.y
head.y holds the declarations; each fragment holds its own declarations (%type lines),
a line "%%", then its rules; tail.y holds the epilogue (it starts with "%%"). The output
is head's declarations, every fragment's declarations, "%%", every fragment's rules, the
tail.
"""
import sys


def main(out, head, *rest):
    frags, tail = rest[:-1], rest[-1]
    decls = [open(head, encoding='utf-8').read()]
    rules = []
    for f in frags:
        text = open(f, encoding='utf-8').read()
        parts = text.split('\n%%\n')
        if len(parts) != 2:
            sys.exit('%s: expected one "%%%%" line between declarations and rules' % f)
        decls.append('/* ---- %s */\n' % f.rsplit('/', 1)[-1] + parts[0])
        rules.append('/* ---- %s */\n' % f.rsplit('/', 1)[-1] + parts[1])
    with open(out, 'w', encoding='utf-8') as o:
        o.write('\n'.join(decls) + '\n%%\n' + '\n'.join(rules) + open(tail, encoding='utf-8').read())


if __name__ == '__main__':
    main(*sys.argv[1:])
