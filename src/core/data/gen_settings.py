#!/usr/bin/env python3
"""Generates the settings catalogue from settings.tsv.

  gen_settings.py settings.tsv <out>.h    the header core/settings.h (every g_ global)
  gen_settings.py settings.tsv <out>.cpp  the globals' definitions and the table g_var

settings.tsv columns: name, variable, type (i int, b bool, s text, t section title),
min, max, permitted (comma-separated), initial, class (0, 3, 5 for file entries;
derived, forced or fixed for globals without a file entry), default_text, secret (1:
value shown masked), description (Chinese), description_en (English: the settings file's
notes and the settings view with "is_zh" off). File entries come first, in file order.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_common import c_string, write_if_changed  # noqa: E402

COLS = ['name', 'variable', 'type', 'min', 'max', 'permitted', 'initial', 'class',
        'default_text', 'secret', 'description', 'description_en']
C_TYPES = {'i': 'int', 'b': 'bool', 's': 'const char*'}
# Settings SET changes while the server runs (class 3), and the globals derived from them
# at that moment, are read by other threads without a lock: their cells are atomic. A
# number or flag publishes nothing else (relaxed); a text's new copy is published with its
# pointer (release, read with acquire). Both loads are plain moves on x86-64.
ONLINE_TYPES = {'i': 'RelaxedCell<int>', 'b': 'RelaxedCell<bool>', 's': 'PublishedCell<const char*>'}
ONLINE_DERIVED = {'g_sys_timez'}  # follows "def_timezone" when SET changes it


def c_type(r):
    online = r['class'] == '3' or r['variable'] in ONLINE_DERIVED
    return (ONLINE_TYPES if online else C_TYPES)[r['type']]


def fail(msg):
    sys.exit('settings.tsv: ' + msg)


def read_rows(path):
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    if lines[0].split('\t') != COLS:
        fail('unexpected heading %r' % lines[0])
    rows = []
    for n, ln in enumerate(lines[1:], 2):
        if not ln:
            continue
        cols = ln.split('\t')
        if len(cols) != len(COLS):
            fail('line %d has %d columns' % (n, len(cols)))
        rows.append(dict(zip(COLS, cols), line=n))
    return rows


def check(rows):
    seen_names, seen_vars = set(), set()
    in_file = True
    for r in rows:
        t, cls = r['type'], r['class']
        if t not in ('i', 'b', 's', 't'):
            fail('line %d: type %r' % (r['line'], t))
        if cls in ('derived', 'forced', 'fixed'):
            in_file = False
            if r['name'] or t == 't':
                fail('line %d: a global without a file entry has no name' % r['line'])
        elif cls in ('0', '3', '5') or (t == 't' and cls == ''):
            if not in_file:
                fail('line %d: file entries must come before the other globals' % r['line'])
        else:
            fail('line %d: class %r' % (r['line'], cls))
        if bool(r['description']) != bool(r['description_en']):
            fail('line %d: a description needs its English text (and only then)' % r['line'])
        if t == 't':
            continue
        if not r['variable'].startswith('g_') or r['variable'] in seen_vars:
            fail('line %d: variable %r' % (r['line'], r['variable']))
        seen_vars.add(r['variable'])
        if r['name']:
            if r['name'] != r['name'].lower() or r['name'] in seen_names:
                fail('line %d: name %r' % (r['line'], r['name']))
            seen_names.add(r['name'])
        if t == 'i':
            int(r['initial'])
            if r['permitted']:
                vals = [int(v) for v in r['permitted'].split(',')]
                if len(vals) > 32 or int(r['initial']) not in vals:
                    fail('line %d: permitted values' % r['line'])
            elif cls in ('0', '3', '5'):
                lo, hi = int(r['min']), int(r['max'])
                if not lo <= int(r['initial']) <= hi or hi > 2**31 - 1 or lo < -2**31:
                    fail('line %d: range' % r['line'])
        elif t == 'b' and r['initial'] not in ('true', 'false'):
            fail('line %d: boolean initial %r' % (r['line'], r['initial']))


def header(rows, n_entries):
    o = []
    o.append('// settings.h: generated from src/core/data/settings.tsv by gen_settings.py; do not edit.')
    o.append('// Every setting lives in one g_ global, read without locks everywhere; its initial')
    o.append('// value is defined once, in the generated table source (core/settings/DESIGN-settings.md "Settings").')
    o.append('// The settings SET changes while the server runs are atomic cells (RelaxedCell, texts')
    o.append('// PublishedCell): read them as plain values; the table reaches them through')
    o.append('// setup_int_value and its kin (core/settings/setup.h).')
    o.append('#pragma once')
    o.append('#include <stdint.h>')
    o.append('')
    o.append('#include "core/relaxed_cell.h"')
    o.append('')
    o.append('// Value types of the catalogue (GlobalVarRange::type).')
    o.append("constexpr char GV_INT = 'i';     // int, 32-bit signed")
    o.append("constexpr char GV_BOOL = 'b';    // bool, one byte 0 or 1")
    o.append("constexpr char GV_STR = 's';     // const char*, NUL-terminated UTF-8")
    o.append("constexpr char GV_DOUBLE = 'f';  // double (no entry uses it)")
    o.append("constexpr char GV_TITLE = 't';   // a section title")
    o.append('constexpr int GV_MAX_VALUES = 32; // permitted values of one entry at most')
    o.append('')
    o.append('// Change classes: 0 never; a class with bit 2 set (3) may be changed online by SET;')
    o.append('// any other non-zero class (5) only in the settings file, for the next start.')
    o.append('constexpr int GV_CLASS_NEVER = 0;')
    o.append('constexpr int GV_CLASS_ONLINE = 3;')
    o.append('constexpr int GV_CLASS_FILE = 5;')
    o.append('')
    o.append('struct GlobalVarRange {')
    o.append("    char type;                   // GV_INT, GV_BOOL, GV_STR, GV_DOUBLE or GV_TITLE")
    o.append('    int32_t min;                 // GV_INT without values: inclusive bounds')
    o.append('    int32_t max;')
    o.append('    const char* smin;            // GV_STR without values: inclusive bounds (ASCII case-insensitive); null when none')
    o.append('    const char* smax;')
    o.append('    int n_values;                // permitted values, 0 for none')
    o.append('    const int32_t* ivalues;      // GV_INT: n_values integers; else null')
    o.append('    const char* const* svalues;  // GV_STR: n_values texts; else null')
    o.append('};')
    o.append('')
    o.append('// One entry of the settings file, in file order.')
    o.append('struct GlobalVar {')
    o.append('    const char* name;            // lower case; null for a section title')
    o.append('    void* variable;              // the g_ global; null for a section title')
    o.append('    GlobalVarRange range;')
    o.append('    const char* def_text;        // documentation of the default; never read by the server')
    o.append('    int cls;                     // change class (GV_CLASS_*)')
    o.append('    bool is_secret;              // a password or key: shown and traced as "***"')
    o.append('    const char* descri;          // UTF-8 description; the title of a section')
    o.append('    const char* descri_en;       // the same in English')
    o.append('};')
    o.append('')
    o.append('constexpr int GV_ENTRY_NUM = %d;' % n_entries)
    o.append('extern const GlobalVar g_var[GV_ENTRY_NUM];')
    o.append('extern const int g_var_num;      // GV_ENTRY_NUM')
    o.append('')
    o.append('// --- the settings of the file (name in the comment)')
    in_file = True
    for r in rows:
        if r['type'] == 't':
            o.append('// %s' % r['description'])
            continue
        if in_file and r['class'] in ('derived', 'forced', 'fixed'):
            in_file = False
            o.append('')
            o.append('// --- derived, forced and fixed globals (no file entry; set at load)')
        label = r['name'] if r['name'] else r['class']
        o.append('extern %s %s;  // %s' % (c_type(r), r['variable'], label))
    return '\n'.join(o) + '\n'


def value_expr(r):
    t, v = r['type'], r['initial']
    if t == 'i':
        return str(int(v))
    if t == 'b':
        return v
    return c_string(v)


def source(rows):
    o = []
    o.append('// settings_table.cpp: generated from src/core/data/settings.tsv by gen_settings.py; do not edit.')
    o.append('#include "core/settings.h"')
    o.append('')
    for r in rows:
        if r['type'] != 't':
            init = value_expr(r)
            if c_type(r) != C_TYPES[r['type']]:
                init = '{%s}' % init
            o.append('%s %s = %s;' % (c_type(r), r['variable'], init))
    o.append('')
    o.append('namespace {')
    entries = [r for r in rows if r['class'] not in ('derived', 'forced', 'fixed')]
    for i, r in enumerate(entries):
        if not r['permitted'] or r['type'] not in ('i', 's'):
            continue
        vals = r['permitted'].split(',')
        if r['type'] == 'i':
            o.append('const int32_t iv_%d[] = {%s};' % (i, ', '.join(vals)))
        else:
            o.append('const char* const sv_%d[] = {%s};' % (i, ', '.join(c_string(v) for v in vals)))
    o.append('}  // namespace')
    o.append('')
    o.append('const GlobalVar g_var[GV_ENTRY_NUM] = {')
    for i, r in enumerate(entries):
        t = r['type']
        if t == 't':
            o.append('    {nullptr, nullptr, {GV_TITLE, 0, 0, nullptr, nullptr, 0, nullptr, nullptr}, nullptr, 0, false, %s, %s},'
                     % (c_string(r['description']), c_string(r['description_en'])))
            continue
        n_vals = len(r['permitted'].split(',')) if r['permitted'] and t in ('i', 's') else 0
        imin = r['min'] if t == 'i' and r['min'] else '0'
        imax = r['max'] if t == 'i' and r['max'] else '0'
        smin = c_string(r['min']) if t == 's' and r['min'] else 'nullptr'
        smax = c_string(r['max']) if t == 's' and r['max'] else 'nullptr'
        iv = 'iv_%d' % i if n_vals and t == 'i' else 'nullptr'
        sv = 'sv_%d' % i if n_vals and t == 's' else 'nullptr'
        o.append('    {%s, &%s, {%s, %s, %s, %s, %s, %d, %s, %s}, %s, %s, %s, %s, %s},' % (
            c_string(r['name']), r['variable'], {'i': 'GV_INT', 'b': 'GV_BOOL', 's': 'GV_STR'}[t],
            imin, imax, smin, smax, n_vals, iv, sv, c_string(r['default_text']), r['class'],
            'true' if r['secret'] == '1' else 'false', c_string(r['description']),
            c_string(r['description_en'])))
    o.append('};')
    o.append('const int g_var_num = GV_ENTRY_NUM;')
    return '\n'.join(o) + '\n'


def main(src, dst):
    rows = read_rows(src)
    check(rows)
    n_entries = sum(1 for r in rows if r['class'] not in ('derived', 'forced', 'fixed'))
    text = header(rows, n_entries) if dst.endswith('.h') else source(rows)
    # Rewrite only on change, so that a re-configuration does not rebuild every reader.
    write_if_changed(dst, text)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
