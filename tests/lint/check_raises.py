#!/usr/bin/env python3
"""Checks every raise of the sources: it names its level and error row, and it passes the
arguments its row's message formats.

    check_raises.py <errors.tsv> <folder>...   check every C/C++/Bison source below the folders
    check_raises.py --self-test                 check the checker on the samples below

1. Names. Levels have names in core/base/error.h (ERR_LVL_ERROR, ...) and error numbers in
   the generated core/err_names.h (ERR_ABORT, ERR_STRING_TOO_LONG, ...); a raise names both, so that a
   reader sees which row it raises and a search finds every raise of a row. A bare
   integer, or a conditional whose result is one, is reported. The number of a level
   ERR_LVL_USEREX raise is the user's own number, not a row, and may be anything.
2. Arguments. om_raise, set_error, add_parse_error and GRAM_POS_ERROR format the row's
   message with the arguments after the number; a message with more conversions than
   arguments reads arguments that were never passed, and the raise itself crashes or
   shows garbage. A raise of a named row (or a conditional of named rows) passes at
   least as many arguments as the message has conversions. om_raise2 drops every
   conversion and a level-2 raise passes the user's text: neither is counted.
Reports name the file and line; the exit status is 1 when there is any.
"""
import os
import re
import sys

# name -> (index of the level argument or None, index of the number argument, index of
# the first message argument or None when the message is not formatted)
CHECKED = {
    'om_raise': (0, 1, 2),
    'om_raise2': (0, 1, None),
    'throw_ex': (0, 1, None),
    'set_error': (0, 1, 2),
    'add_parse_error': (None, 0, 1),
    'GRAM_POS_ERROR': (None, 2, 3),   # (info, location, number, ...) -> add_parse_error
}
EXTS = ('.cpp', '.cc', '.c', '.h', '.hpp', '.y', '.inc')
INT = re.compile(r'^\(?\s*[-+]?\s*(?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*\s*\)?$')
CALL = re.compile(r'(?<![\w.>:])(' + '|'.join(CHECKED) + r')\s*\(')
CONVERSION = re.compile(r'%%|%[-+ #0]*(\d+|\*)?(?:\.(\d+|\*))?(?:hh|h|ll|l|z|j|t)?[diouxXeEfgGcsp]')


def mask(text):
    """text with comments and literal texts blanked, newlines and offsets kept."""
    out = re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                 lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text, flags=re.S)
    return out


def args_of(m, open_at):
    """The argument texts of the call whose '(' is at open_at, or None if unbalanced."""
    depth, start, args = 0, open_at + 1, []
    for k in range(open_at, len(m)):
        c = m[k]
        if c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
            if depth == 0:
                args.append(m[start:k].strip())
                return [] if args == [''] else args
        elif c == ',' and depth == 1:
            args.append(m[start:k].strip())
            start = k + 1
    return None


def results(arg):
    """The possible results of arg: the branches of a conditional, else arg itself."""
    depth, q = 0, -1
    for k, c in enumerate(arg):
        if c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
        elif depth == 0 and c == '?' and q < 0:
            q = k
        elif depth == 0 and c == ':' and q >= 0 and arg[k - 1] != ':' and arg[k + 1:k + 2] != ':':
            return results(arg[q + 1:k].strip()) + results(arg[k + 1:].strip())
    return [arg]


def wanted(msg):
    """How many arguments the message format takes."""
    n = 0
    for m in CONVERSION.finditer(msg):
        if m.group(0) != '%%':
            n += 1 + (m.group(1) == '*') + (m.group(2) == '*')
    return n


def read_table(path):
    """{constant name: number of arguments its row's message takes}, named as
    core/err_names.h names them (gen_err_table.py beside the data file)."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    sys.dont_write_bytecode = True   # nothing written into the source tree
    import gen_err_table
    rows = gen_err_table.read_rows(path)
    return {c: wanted(r[3]) for r, c in zip(rows, gen_err_table.const_names(rows)) if c}


def check_text(text, table, name='<text>'):
    """'file:line: message' for every fault of the raises in text."""
    m = mask(text)
    found = []
    for call in CALL.finditer(m):
        before = m[max(0, call.start() - 200):call.start()].rstrip()
        prev = re.search(r'([A-Za-z_]\w*|\]\])$', before)
        if prev and prev.group(1) not in ('return', 'else', 'do'):
            continue   # a declaration or definition
        args = args_of(m, call.end() - 1)
        fn = call.group(1)
        lv, nu, first = CHECKED[fn]
        if args is None or nu >= len(args):
            continue
        line = text.count('\n', 0, call.start()) + 1
        where = '%s:%d: %s: ' % (name, line, fn)
        if lv is not None and any(INT.match(r) for r in results(args[lv])):
            found.append(where + 'level %s is a bare integer; use its ERR_LVL_ name' % ' '.join(args[lv].split()))
        if lv is not None and args[lv] == 'ERR_LVL_USEREX':
            continue   # the user's own number and text
        if any(INT.match(r) for r in results(args[nu])):
            found.append(where + 'error number %s is a bare integer; use its name from core/err_names.h'
                         % ' '.join(args[nu].split()))
        if first is None:
            continue
        for row in results(args[nu]):
            if row in table and len(args) - first < table[row]:
                found.append(where + '%s formats %d argument(s), %d passed' % (row, table[row], len(args) - first))
    return found


def check_folders(table, folders):
    found = []
    for top in folders:
        for d, dirs, files in os.walk(top):
            dirs.sort()
            for fn in sorted(files):
                if fn.endswith(EXTS):
                    p = os.path.join(d, fn)
                    with open(p, encoding='utf-8', errors='replace') as f:
                        found += check_text(f.read(), table, p)
    return found


# The rows the samples use, with the arguments their messages take.
SAMPLE_TABLE = {'ERR_NO_SUPPORT': 0, 'ERR_DATA_LEN': 0, 'ERR_AGG_NULLS_IGNORED': 0, 'ERR_NET_RECV': 0,
                'ERR_CRE_FILE': 0, 'ERR_OPEN_FILE': 1, 'ERR_TRIGGER_END_NAME': 2}
# Each sample: a source text and the line of each report the check must make.
SAMPLES = [
    ('om_raise(3, 245);\n', [1, 1]),
    ('om_raise(ERR_LVL_ERROR, 245, "x");\nom_raise2(7, ERR_NO_SUPPORT);\n', [1, 2]),
    ('if (x)\n    om_raise(ERR_LVL_ERROR,\n             73,\n             n);\n', [2]),
    ('throw_ex(ERR_LVL_ERROR, err == EEXIST ? 41 : ERR_CRE_FILE);\n', [1]),
    ('set_error(\n  1, ERR_AGG_NULLS_IGNORED);\nadd_parse_error(962);\n', [1, 3]),
    ('throw_ex(thd ? thd->err_level : 3, thd ? thd->err_no : number);\n', [1]),
    ('GRAM_POS_ERROR(info, @$, 73);\nGRAM_POS_ERROR(info, @$, ERR_DATA_LEN, $2, 38);\n', [1]),
    ('return om_raise2(ERR_LVL_ERROR, (71));\n', [1]),
    # too few arguments for the row's message
    ('om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE);\n'
     'om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, "getrandom");\n'
     'om_raise(ERR_LVL_ERROR, x ? ERR_CRE_FILE : ERR_OPEN_FILE, path);\n'
     'om_raise(ERR_LVL_ERROR, x ? ERR_CRE_FILE : ERR_OPEN_FILE);\n'
     'GRAM_POS_ERROR(info, *loc, ERR_TRIGGER_END_NAME, t->name);\n'
     'add_parse_error(ERR_TRIGGER_END_NAME, a, b);\n'
     'om_raise2(ERR_LVL_ERROR, ERR_OPEN_FILE);\n', [1, 4, 5]),
    # named, forwarded, user numbers, text, comments and declarations are fine
    ('om_raise(ERR_LVL_ERROR, ERR_DATA_LEN, 12, "73");\n'
     'om_raise2(level, level == 8 ? ERR_NET_RECV : ERR_NO_SUPPORT);\n'
     'om_raise(ERR_LVL_USEREX, 20001, "user text");\n'
     'throw_ex(e.level, e.number);\n'
     '// om_raise(3, 245);\n'
     '/* throw_ex(3,\n   245); */\n'
     'const char* s = "om_raise(3, 245)";\n'
     'void om_raise(int level, int number, ...);\n'
     '[[noreturn]] void throw_ex(int level, int number) {}\n'
     'x.om_raise(3, 245); y->set_error(3, 245);\n', []),
]


def self_test():
    bad = 0
    for text, want in SAMPLES:
        got = [int(f.split(':')[1]) for f in check_text(text, SAMPLE_TABLE, 'sample')]
        if got != want:
            print('self-test: lines %s reported, %s expected, in:\n%s' % (got, want, text))
            bad += 1
    formats = [('%s and %d', 2), ('100%%', 0), ('%ld %c', 2), ('%*d', 2), ('%.2f%%', 1), ('', 0)]
    for fmt, n in formats:
        if wanted(fmt) != n:
            print('self-test: %r takes %d argument(s), counted %d' % (fmt, n, wanted(fmt)))
            bad += 1
    total = len(SAMPLES) + len(formats)
    print('self-test: %d of %d samples as expected' % (total - bad, total))
    return 1 if bad else 0


def main(argv):
    if argv == ['--self-test']:
        return self_test()
    if len(argv) < 2:
        sys.exit(__doc__)
    found = check_folders(read_table(argv[0]), argv[1:])
    for f in found:
        print(f)
    if found:
        print('%d fault(s) in raises' % len(found))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
