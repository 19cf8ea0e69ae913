#!/usr/bin/env python3
"""Fails when a raise passes its level or error number as a bare integer.

    check_err_literals.py <folder>...   check every C/C++/Bison source below the folders
    check_err_literals.py --self-test   check the checker on the samples below

Levels have names in core/error.h (ERR_LVL_ERROR, ...) and error numbers in the
generated core/err_names.h (ERR_ABORT, E_963, ...); a raise names both, so that a
reader sees which row it raises and a search finds every raise of a row. A bare integer,
or a conditional whose result is one, is reported with its file and line. The number of
a level ERR_LVL_USEREX raise is the user's own number, not a row, and may be anything.
"""
import os
import re
import sys

# name -> (index of the level argument or None, index of the number argument)
CHECKED = {
    'om_raise': (0, 1),
    'om_raise2': (0, 1),
    'throw_ex': (0, 1),
    'set_error': (0, 1),
    'add_parse_error': (None, 0),
    'GRAM_POS_ERROR': (None, 2),   # (info, location, number, ...) -> add_parse_error
}
EXTS = ('.cpp', '.cc', '.c', '.h', '.hpp', '.y', '.inc')
INT = re.compile(r'^\(?\s*[-+]?\s*(?:0[xX][0-9a-fA-F]+|\d+)[uUlL]*\s*\)?$')
CALL = re.compile(r'(?<![\w.>:])(' + '|'.join(CHECKED) + r')\s*\(')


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
                return args
        elif c == ',' and depth == 1:
            args.append(m[start:k].strip())
            start = k + 1
    return None


def bare(arg):
    """True when arg is an integer literal or a conditional with one as a result."""
    if INT.match(arg):
        return True
    depth, q = 0, -1
    for k, c in enumerate(arg):
        if c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
        elif depth == 0 and c == '?' and q < 0:
            q = k
        elif depth == 0 and c == ':' and q >= 0 and arg[k - 1] != ':' and arg[k + 1:k + 2] != ':':
            return bare(arg[q + 1:k].strip()) or bare(arg[k + 1:].strip())
    return False


def check_text(text, name='<text>'):
    """'file:line: message' for every bare level or number in text."""
    m = mask(text)
    found = []
    for call in CALL.finditer(m):
        before = m[max(0, call.start() - 200):call.start()].rstrip()
        prev = re.search(r'([A-Za-z_]\w*|\]\])$', before)
        if prev and prev.group(1) not in ('return', 'else', 'do'):
            continue   # a declaration or definition
        args = args_of(m, call.end() - 1)
        fn = call.group(1)
        lv, nu = CHECKED[fn]
        if args is None or nu >= len(args):
            continue
        line = text.count('\n', 0, call.start()) + 1
        if lv is not None and bare(args[lv]):
            found.append('%s:%d: %s: level %s is a bare integer; use its ERR_LVL_ name' % (
                name, line, fn, ' '.join(args[lv].split())))
        user = lv is not None and args[lv] == 'ERR_LVL_USEREX'
        if not user and bare(args[nu]):
            found.append('%s:%d: %s: error number %s is a bare integer; use its name from '
                         'core/err_names.h' % (name, line, fn, ' '.join(args[nu].split())))
    return found


def check_folders(folders):
    found = []
    for top in folders:
        for d, dirs, files in os.walk(top):
            dirs.sort()
            for fn in sorted(files):
                if fn.endswith(EXTS):
                    p = os.path.join(d, fn)
                    with open(p, encoding='utf-8', errors='replace') as f:
                        found += check_text(f.read(), p)
    return found


# Each sample: a source text and the line of each report the check must make.
SAMPLES = [
    ('om_raise(3, 245);\n', [1, 1]),
    ('om_raise(ERR_LVL_ERROR, 245, "x");\nom_raise2(7, ERR_NO_SUPPORT);\n', [1, 2]),
    ('if (x)\n    om_raise(ERR_LVL_ERROR,\n             73,\n             n);\n', [2]),
    ('throw_ex(ERR_LVL_ERROR, err == EEXIST ? 41 : ERR_CRE_FILE);\n', [1]),
    ('set_error(\n  1, E_964);\nadd_parse_error(962);\n', [1, 3]),
    ('throw_ex(thd ? thd->err_level : 3, thd ? thd->err_no : number);\n', [1]),
    ('GRAM_POS_ERROR(info, @$, 73);\nGRAM_POS_ERROR(info, @$, ERR_DATA_LEN, $2, 38);\n', [1]),
    # named, forwarded, user numbers, text, comments and declarations are fine
    ('om_raise(ERR_LVL_ERROR, ERR_DATA_LEN, 12, "73");\n'
     'om_raise2(level, level == 8 ? E_572 : ERR_NO_SUPPORT);\n'
     'om_raise(ERR_LVL_USEREX, 20001, "user text");\n'
     'throw_ex(e.level, e.number);\n'
     '// om_raise(3, 245);\n'
     '/* throw_ex(3,\n   245); */\n'
     'const char* s = "om_raise(3, 245)";\n'
     'void om_raise(int level, int number, ...);\n'
     '[[noreturn]] void throw_ex(int level, int number) {}\n'
     'x.om_raise(3, 245); y->set_error(3, 245);\n', []),
    ('return om_raise2(ERR_LVL_ERROR, (71));\n', [1]),
]


def self_test():
    bad = 0
    for text, want in SAMPLES:
        got = [int(f.split(':')[1]) for f in check_text(text, 'sample')]
        if got != want:
            print('self-test: lines %s reported, %s expected, in:\n%s' % (got, want, text))
            bad += 1
    print('self-test: %d of %d samples as expected' % (len(SAMPLES) - bad, len(SAMPLES)))
    return 1 if bad else 0


def main(argv):
    if argv == ['--self-test']:
        return self_test()
    if not argv:
        sys.exit(__doc__)
    found = check_folders(argv)
    for f in found:
        print(f)
    if found:
        print('%d bare integer(s) in raises' % len(found))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
