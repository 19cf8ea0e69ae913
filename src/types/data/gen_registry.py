#!/usr/bin/env python3
"""Generates the built-in routine tables of the type registry from the data files.

Inputs (tab-separated, one header line): types.tsv, operators.tsv, functions.tsv,
aggregates.tsv, converters.tsv, conv_costs.tsv. Output: registry_tables.cpp, or, when
the output name ends in .h, registry_routines.h (the declarations of every routine the
tables name, for the type files to include so that a signature mismatch fails to compile).

An operator's or function's number is its identity: plans, expression trees sent to
other nodes and the links between operators name entries by number, so a row keeps its
number for good and a new row takes the next free one, wherever it stands in the file.
The tables are emitted indexed by number, with a name index beside them (the numbers in
name order, rows of equal name in number order: that order decides binding ties). The
build fails on a count other than COUNTS, a repeated number, a gap, or rows of one name
standing out of number order. Aggregates are numbered by position.

  gen_registry.py --self-test  the numbering checks and the name index, on small tables
"""
import os
import sys
import tempfile

COUNTS = {'operators.tsv': 532, 'functions.tsv': 896, 'aggregates.tsv': 101, 'converters.tsv': 245}


class BadTable(Exception):
    pass


# Files whose rows are numbered apart from their position (see the module text).
NUMBERED_BY_NAME = ('operators.tsv', 'functions.tsv')


def read(path, counts=COUNTS):
    with open(path, encoding='utf-8') as f:
        lines = [ln for ln in f.read().split('\n') if ln]
    head = lines[0].split('\t')
    rows = []
    for ln in lines[1:]:
        cols = ln.split('\t')
        if len(cols) != len(head):
            raise BadTable('%s: bad row (%d columns, expected %d): %r' % (path, len(cols), len(head), ln))
        rows.append(dict(zip(head, cols)))
    want = counts.get(os.path.basename(path))
    if want is not None and len(rows) != want:
        raise BadTable('%s: %d rows, expected %d' % (path, len(rows), want))
    if os.path.basename(path) in NUMBERED_BY_NAME:
        return by_number(path, rows)
    if 'number' in head:
        for i, r in enumerate(rows):
            if int(r['number']) != i + 1:
                raise BadTable('%s: row %d has number %s' % (path, i + 1, r['number']))
    return rows


def by_number(path, rows):
    """The rows ordered by number, checked: numbers 1..n each once, and the rows of one
    name in number order in the file."""
    seen = {}
    for r in rows:
        if not r['number'].isdigit():
            raise BadTable('%s: number %r is not a number' % (path, r['number']))
        n = int(r['number'])
        if n in seen:
            raise BadTable('%s: number %d is both %s and %s' % (path, n, seen[n]['name'], r['name']))
        seen[n] = r
    for n in range(1, len(rows) + 1):
        if n not in seen:
            raise BadTable('%s: no row has number %d (the numbers run 1 to %d without a gap)' % (path, n,
                                                                                                  len(rows)))
    last = {}
    for r in rows:
        key = bytes(b & 0xFF for b in name_key(r['name']))
        n = int(r['number'])
        if key in last and last[key] > n:
            raise BadTable('%s: %s number %d stands after number %d of the same name' % (path, r['name'], n,
                                                                                          last[key]))
        last[key] = n
    return [seen[n] for n in range(1, len(rows) + 1)]


def name_index(rows):
    """The numbers of rows (in number order) sorted by name; equal names keep number order."""
    return [int(r['number']) for r in sorted(rows, key=lambda r: (name_key(r['name']), int(r['number'])))]


def name_key(name):
    # byte order after folding a-z to A-Z, bytes taken as signed
    out = []
    for ch in name.encode('utf-8'):
        if 0x61 <= ch <= 0x7A:
            ch -= 32
        out.append(ch - 256 if ch >= 0x80 else ch)
    return out


def cstr(s):
    out = []
    for ch in s.encode('utf-8'):
        if ch in (0x5C, 0x22):
            out.append('\\' + chr(ch))
        elif ch < 0x20 or ch >= 0x7F:
            out.append('\\%03o' % ch)
        else:
            out.append(chr(ch))
    return '"' + ''.join(out) + '"'


def chunks(nums, per=16):
    return [nums[i:i + per] for i in range(0, len(nums), per)]


def fn(name):
    return name if name else 'nullptr'


def main(argv):
    ins, out = argv[:-1], argv[-1]
    try:
        data = {os.path.basename(p): read(p) for p in ins}
    except BadTable as e:
        sys.exit(str(e))
    types = data['types.tsv']
    ops = data['operators.tsv']
    fns = data['functions.tsv']
    aggs = data['aggregates.tsv']
    convs = data['converters.tsv']
    costs = data['conv_costs.tsv']
    type_id = {t['name']: int(t['id']) for t in types}
    for tab, cols in ((ops, ('left', 'right', 'result')), (fns, ('result',)), (aggs, ('arg', 'result')),
                      (convs, ('from', 'to')), (costs, ('from', 'to'))):
        for r in tab:
            for c in cols:
                if r[c] and r[c] not in type_id and r[c] != 'UDT_TYPE_NAME':
                    sys.exit('unknown type name %r' % r[c])
    for f in fns:
        for p in f['params'].replace('...', '').split(','):
            if p and p not in type_id:
                sys.exit('unknown parameter type %r' % p)

    # every routine with its shape; one name must keep one shape
    shapes = {}

    def want(name, shape):
        if not name:
            return
        if shapes.setdefault(name, shape) != shape:
            sys.exit('routine %s used with two shapes (%s, %s)' % (name, shapes[name], shape))
    for o in ops:
        want(o['routine'], 'fn')
        if o['commutator'].startswith('ext:'):
            want(o['commutator'].split(':')[4], 'fn')
    for f in fns:
        want(f['routine'], 'fn')
    for a in aggs:
        want(a['init'], 'ini')
        want(a['step'], 'step')
        want(a['final'], 'final')
        want(a['to_value'], 'tovar')
        want(a['merge'], 'merge')
        want(a['result_fn'], 'result')
    for c in convs:
        want(c['routine'], 'conv')
    for t in types:
        want(t['cmp'], 'cmp')
        want(t['output'], 'output')
        want(t['factory'], 'factory')
    proto = {'fn': 'void %s(OMVar* args, OMVar* result);', 'ini': 'void %s(void* state);',
             'step': 'void %s(void* state, OMVar* value);', 'final': 'void %s(void* state);',
             'tovar': 'void %s(void* state, OMVar* cell);', 'merge': 'void %s(void* state, void* other);',
             'result': 'void %s(void* state, OMVar* result);', 'conv': 'void %s(OMVar* from, int32_t prec, OMVar* to);',
             'cmp': 'int %s(const void* a, int alen, const void* b, int blen);',
             'output': 'void %s(OMVar* value, DBC* c);', 'factory': 'TType* %s();'}

    if out.endswith('.h'):
        with open(out, 'w', encoding='utf-8') as f:
            f.write('// registry_routines.h: generated from src/types/data/*.tsv; do not edit.\n')
            f.write('// Every routine the built-in tables name, with its shape.\n#pragma once\n')
            f.write('#include "types/value.h"\n\n')
            for name in sorted(shapes):
                f.write(proto[shapes[name]] % name + '\n')
        return

    w = []
    w.append('// registry_tables.cpp: generated from src/types/data/*.tsv; do not edit.')
    w.append('#include "types/registry.h"')
    w.append('#include "types/convert.h"')
    w.append('#include "types/registry/registry_int.h"')
    w.append('#include "registry_routines.h"\n')

    # operators: the records in table order, then the links by number
    exts = []
    for o in ops:
        c = o['commutator']
        if c.startswith('ext:'):
            _, n, l, r, rt = c.split(':')
            if (n, l, r, rt) not in exts:
                exts.append((n, l, r, rt))
    w.append('Operator buildin_op_recs[OPER_COUNT] = {')
    for o in ops:
        w.append('    {%s, %s, %s, %s, nullptr, nullptr, nullptr, nullptr, nullptr, %s, %s, 0},' % (
            cstr(o['name']), cstr(o['left']), cstr(o['right']), cstr(o['result']), o['routine'], o['strategy']))
    w.append('};\n')
    # a commutator outside the table: same name and reversed operands, no routine of its own here
    w.append('Operator buildin_op_exts[OPER_EXT_COUNT] = {')
    for n, l, r, rt in exts:
        # the commutators outside the table are spatial predicates (BOOLEAN); DISJOINT has no strategy
        w.append('    {%s, %s, %s, "BOOLEAN", nullptr, nullptr, nullptr, nullptr, nullptr, %s, %d, 0},' % (
            cstr(n), cstr(l), cstr(r), rt, 0 if n == 'DISJOINT' else 5))
    w.append('};\n')
    w.append('const OperLink buildin_op_links[OPER_COUNT] = {')
    for o in ops:
        c = o['commutator']
        ext = -1
        cn = 0
        if c.startswith('ext:'):
            _, n, l, r, rt = c.split(':')
            ext = exts.index((n, l, r, rt))
        elif c:
            cn = int(c)
        w.append('    {%d, %d, %d},' % (cn, int(o['negator'] or 0), ext))
    w.append('};\n')
    w.append('const int16_t buildin_op_name_index[OPER_COUNT] = {')
    w += ['    %s,' % ', '.join(str(n) for n in line) for line in chunks(name_index(ops))]
    w.append('};\n')

    # functions: parameter chains, then the records
    w.append('static MethodParam mparams[] = {')
    pidx = []
    k = 0
    for f in fns:
        ps = [p for p in f['params'].replace('...', '').split(',') if p]
        pidx.append(k if ps else -1)
        for i, p in enumerate(ps):
            nxt = '&mparams[%d]' % (k + 1) if i + 1 < len(ps) else 'nullptr'
            w.append('    {%s, %s, nullptr},' % (cstr(p), nxt))
            k += 1
    if k == 0:
        w.append('    {nullptr, nullptr, nullptr},')
    w.append('};\n')
    w.append('Method buildin_mthd_recs[METHOD_COUNT] = {')
    for f, pi in zip(fns, pidx):
        n = -1 if f['params'].endswith('...') else len([p for p in f['params'].split(',') if p])
        w.append('    {%s, %s, %d, %s, %s, 0, %s},' % (
            cstr(f['name']), cstr(f['result']), n, '&mparams[%d]' % pi if pi >= 0 else 'nullptr',
            f['routine'], f['option']))
    w.append('};\n')
    w.append('const int16_t buildin_mthd_name_index[METHOD_COUNT] = {')
    w += ['    %s,' % ', '.join(str(n) for n in line) for line in chunks(name_index(fns))]
    w.append('};\n')

    # aggregates (extra argument types: one parameter node each)
    w.append('static MethodParam aparams[] = {')
    aidx = []
    k = 0
    for a in aggs:
        if a['extra_types']:
            aidx.append(k)
            w.append('    {%s, nullptr, nullptr},' % cstr(a['extra_types']))
            k += 1
        else:
            aidx.append(-1)
    w.append('};\n')
    w.append('Aggre buildin_aggr_recs[AGGR_COUNT] = {')
    for a, ai in zip(aggs, aidx):
        w.append('    {%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, 0},' % (
            cstr(a['name']), cstr(a['arg']), cstr(a['result']), fn(a['init']), fn(a['step']), fn(a['final']),
            fn(a['to_value']), fn(a['merge']), fn(a['result_fn']), a['state_size'], a['kind'], a['sorted_input'],
            a['extra_args'], '&aparams[%d]' % ai if ai >= 0 else 'nullptr', a['flags']))
    w.append('};\n')

    # converters and implicit-conversion costs
    w.append('const ConvEntry bldin_convertors[CONV_COUNT] = {')
    for c in convs:
        w.append('    {%d, %d, %s, %s},' % (type_id[c['from']], type_id[c['to']], c['routine'], c['loss']))
    w.append('};\n')
    w.append('const ConvCost bldin_conv_costs[CONV_COST_COUNT] = {')
    for c in costs:
        w.append('    {%d, %d, %s},' % (type_id[c['from']], type_id[c['to']], c['cost']))
    w.append('};\n')

    # built-in descriptors: factories in id order (init_dtype_tab keeps its own order)
    w.append('const SysTypeDef sys_type_defs[SYS_TYPE_DEF_COUNT] = {')
    for t in types:
        w.append('    {%s, %s, %s, %s, %s, %s, %s, %s},' % (t['id'], cstr(t['name']), t['len'], t['is_lob'],
                                                     t['base_type'], fn(t['cmp']), fn(t['output']), t['factory']))
    w.append('};')
    counts = ('OPER_EXT_COUNT', len(exts)), ('CONV_COST_COUNT', len(costs)), ('SYS_TYPE_DEF_COUNT', len(types))
    for name, val in counts:
        w.append('static_assert(%s == %d, "%s");' % (name, val, name))
    with open(out, 'w', encoding='utf-8') as f:
        f.write('\n'.join(w) + '\n')


def self_test():
    """The numbering checks, each on a small table, and the name index of a table that
    gains a function whose name sorts in the middle."""
    head = 'number\tname\tresult\n'
    base = [(1, 'ABS'), (2, 'ABS'), (3, 'LOWER'), (4, 'UPPER')]

    def table(rows):
        return head + ''.join('%d\t%s\tINTEGER\n' % r for r in rows)
    counts = {}
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'functions.tsv')

        def run(rows):
            with open(path, 'w', encoding='utf-8') as f:
                f.write(table(rows))
            return read(path, counts)
        # A new name sorting between ABS and LOWER takes the next number, at the end of
        # the file or in the middle: every number stays, and the name index finds it.
        for rows in (base + [(5, 'ceil')], base[:2] + [(5, 'ceil')] + base[2:]):
            got = run(rows)
            if [(int(r['number']), r['name']) for r in got] != base + [(5, 'ceil')]:
                failures.append('by number: %r' % got)
            index = name_index(got)
            if index != [1, 2, 5, 3, 4]:
                failures.append('name index %r' % index)
            names = [got[n - 1]['name'] for n in index]
            lo, hi = 0, len(names)
            while lo < hi:
                mid = (lo + hi) // 2
                if name_key(names[mid]) < name_key('CEIL'):
                    lo = mid + 1
                else:
                    hi = mid
            if index[lo] != 5:
                failures.append('CEIL found as number %d' % index[lo])
        # Today's tables: numbers in name order, so the index is the identity.
        if name_index(run(base)) != [1, 2, 3, 4]:
            failures.append('the index of a sorted table is not the identity')
        bad = {
            'repeated number': base + [(4, 'ZETA')],
            'gap': base + [(6, 'ZETA')],
            'one name out of number order': [(2, 'ABS'), (1, 'ABS'), (3, 'LOWER'), (4, 'UPPER')],
            'one name out of number order, folded': [(1, 'ABS'), (3, 'abs'), (2, 'Abs'), (4, 'LOWER')],
        }
        for what, rows in bad.items():
            try:
                run(rows)
                failures.append('%s: accepted' % what)
            except BadTable:
                pass
        with open(path, 'w', encoding='utf-8') as f:
            f.write(head + 'x\tABS\tINTEGER\n')
        try:
            read(path, counts)
            failures.append('a number that is no number: accepted')
        except BadTable:
            pass
        counts = {'functions.tsv': 5}
        try:
            run(base)
            failures.append('a count other than the pinned one: accepted')
        except BadTable:
            pass
    for f in failures:
        print('FAIL', f)
    print('%d failed' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    if sys.argv[1:] == ['--self-test']:
        sys.exit(self_test())
    main(sys.argv[1:])
