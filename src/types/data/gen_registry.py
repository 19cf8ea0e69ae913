#!/usr/bin/env python3
"""Generates the built-in routine tables of the type registry from the data files.

Inputs (tab-separated, one header line): types.tsv, operators.tsv, functions.tsv,
aggregates.tsv, converters.tsv, conv_costs.tsv. Output: registry_tables.cpp, or, when
the output name ends in .h, registry_routines.h (the declarations of every routine the
tables name, for the type files to include so that a signature mismatch fails to compile).

The operator and function files hold the tables in their final (sorted) order: the row
number is the entry's number, which other nodes rely on, so the counts and the numbering
are checked here and the build fails when a row is missing or out of place.
"""
import os
import sys

COUNTS = {'operators.tsv': 532, 'functions.tsv': 896, 'aggregates.tsv': 101, 'converters.tsv': 245}


def read(path):
    with open(path, encoding='utf-8') as f:
        lines = [ln for ln in f.read().split('\n') if ln]
    head = lines[0].split('\t')
    rows = []
    for ln in lines[1:]:
        cols = ln.split('\t')
        if len(cols) != len(head):
            sys.exit('%s: bad row (%d columns, expected %d): %r' % (path, len(cols), len(head), ln))
        rows.append(dict(zip(head, cols)))
    want = COUNTS.get(os.path.basename(path))
    if want is not None and len(rows) != want:
        sys.exit('%s: %d rows, expected %d' % (path, len(rows), want))
    if 'number' in head:
        for i, r in enumerate(rows):
            if int(r['number']) != i + 1:
                sys.exit('%s: row %d has number %s' % (path, i + 1, r['number']))
    return rows


def name_key(name):
    # byte order after folding a-z to A-Z, bytes taken as signed
    out = []
    for ch in name.encode('utf-8'):
        if 0x61 <= ch <= 0x7A:
            ch -= 32
        out.append(ch - 256 if ch >= 0x80 else ch)
    return out


def check_order(path, rows):
    for a, b in zip(rows, rows[1:]):
        if name_key(a['name']) > name_key(b['name']):
            sys.exit('%s: entry %s (%s) sorts after entry %s (%s)' % (path, a['number'], a['name'], b['number'],
                                                                       b['name']))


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


def fn(name):
    return name if name else 'nullptr'


def main(argv):
    ins, out = argv[:-1], argv[-1]
    data = {os.path.basename(p): read(p) for p in ins}
    types = data['types.tsv']
    ops = data['operators.tsv']
    fns = data['functions.tsv']
    aggs = data['aggregates.tsv']
    convs = data['converters.tsv']
    costs = data['conv_costs.tsv']
    check_order('operators.tsv', ops)
    check_order('functions.tsv', fns)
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


if __name__ == '__main__':
    main(sys.argv[1:])
