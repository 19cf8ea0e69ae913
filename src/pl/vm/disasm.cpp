// disasm.cpp: the routine listing. The walk follows the code from each segment entry and
// each handler; a code index is rendered once, so loops, handlers jumped into and shared
// tails end a walk. Addresses of built-ins and expressions are never printed: the
// listing names them instead.
#include "pl/vm/disasm.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "catalog/seams/schema_objs.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "pl/bldin_lookup.h"
#include "pl/const_sql.h"
#include "pl/vm/opcodes.h"
#include "types/registry.h"
#include "types/scalar/decimal.h"

namespace {

// A walk over one routine's code: every read checked against the code's length.
struct Walk {
    Procedure* p;
    // Instructions, segment headers and tables share this one array of words; jump targets and
    // table references are indexes into it.
    const int* code;
    // Names and constants of the routine. Offsets into it count bytes, while positions in code
    // count words.
    const char* data;
    int n_code;
    int n_data;
    // One slot per code word, null until rendered. A filled slot is both the output text and the
    // mark that makes a later walk stop there.
    char** lines;
    // The test on a keeps a corrupt negative index out. With n_code 10, has(8, 2) holds and has(9,
    // 2) does not.
    bool has(int a, int words) const { return a >= 0 && words > 0 && a + words <= n_code; }
};

// The copy lives in curr_mem() and is given back with mc_free by disassemble_proc once its line is
// printed.
char* text_line(const std::string& s) {
    char* out = static_cast<char*>(mc_alloc(curr_mem(), s.size() + 1));
    memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    va_list ap2;
    // The first vsnprintf, which only measures, uses up ap, so the second pass needs its own copy.
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, f, ap);
    va_end(ap);
    // A negative result from the measuring pass gives an empty string. The second pass may write
    // size() + 1 bytes because its terminator lands on the string's own.
    std::string s(size_t(n > 0 ? n : 0), '\0');
    vsnprintf(s.data(), s.size() + 1, f, ap2);
    va_end(ap2);
    return s;
}

// Text of the data entry at off (length word, then the bytes); "" when it lies outside.
std::string entry_text(const Walk& w, int off) {
    if (off < 0 || off + 4 > w.n_data) return "";
    int32_t len;
    // Copied rather than read through a pointer, since an entry may start at any byte. An entry at
    // 10 with length 3 has its length in bytes 10 to 13 and its text in 14 to 16, so n_data must
    // be at least 17.
    memcpy(&len, w.data + off, 4);
    if (len < 0 || off + 4 + len > w.n_data) return "";
    return std::string(w.data + off + 4, size_t(len));
}
// SQL text of a constant SQL entry.
std::string sql_text(const Walk& w, int off) {
    // The text begins CSQL_TEXT_OFF bytes into the entry, with its length inside the header before
    // it. The header must fit before the length can be read, and the text is checked after that.
    if (off < 0 || off + CSQL_TEXT_OFF > w.n_data) return "";
    int32_t len;
    memcpy(&len, w.data + off + CSQL_LEN_OFF, 4);
    if (len < 0 || off + CSQL_TEXT_OFF + len > w.n_data) return "";
    return std::string(w.data + off + CSQL_TEXT_OFF, size_t(len));
}
std::string numeric_text(const Walk& w, int off) {
    if (off < 0 || off + 4 > w.n_data) return "";
    int32_t len;
    memcpy(&len, w.data + off, 4);
    // The upper limit keeps the copy below inside d. A stored value may be shorter than Decimal;
    // the bytes it lacks stay zero from the initialiser.
    if (len <= 0 || len > int32_t(sizeof(Decimal)) || off + 4 + len > w.n_data) return "";
    Decimal d{};
    memcpy(&d, w.data + off + 4, size_t(len));
    char buf[NUMERIC_STR_SIZE];
    numeric2str(&d, len, buf);
    return buf;
}

// The built-in a SYS_CALL runs, by name.
const char* builtin_name(uint64_t fn) {
    // Resolved by comparing function addresses: the lookup table first, then the method records,
    // then the operator records. An operator record without a name still matches and gives
    // OPERATOR; an address found nowhere gives BUILTIN.
    if (const BldinEntry* e = bldin_lookup_ops->entry_of(reinterpret_cast<const void*>(fn))) return e->name;
    for (int i = 0; i < METHOD_COUNT; i++)
        if (reinterpret_cast<uint64_t>(buildin_mthd_recs[i].function) == fn) return buildin_mthd_recs[i].name;
    for (int i = 0; i < OPER_COUNT; i++)
        if (reinterpret_cast<uint64_t>(buildin_op_recs[i].function) == fn)
            return buildin_op_recs[i].name ? buildin_op_recs[i].name : "OPERATOR";
    return "BUILTIN";
}

// Opcodes whose instructions the listing leaves out.
bool unlisted(uint32_t op) {
    // A walk still steps over these by their length, but their slots stay null, so they neither
    // print nor stop a later walk.
    switch (op) {
    case 23: case 30: case 153: case 154: case 163: case 164: case 174: case 175: case 188: case 189:
    case 201: case 202: case 211: case 212: case 258: case 259: case 260: case 273:
        return true;
    default: return false;
    }
}

// Declared early because walk_from and walk_handlers call each other: a handler's code can push a
// frame with handlers of its own.
void walk_from(const Walk& w, int a);

// Lines of a segment's tables and sub-procedure headers are written before any walk, so
// that no walk falling through a return reads their words as instructions.
void mark_exception_table(const Walk& w, int x) {
    // The table is a count followed by pairs of exception number and handler index. At x = 20 with
    // two pairs, the pairs start at 21 and 23. Index 0 or below means no table, and a filled slot
    // means this one is already written.
    if (x <= 0 || !w.has(x, 1) || w.lines[x]) return;
    int n = w.code[x];
    w.lines[x] = text_line(fmt("EXTAB: SIZE(%d)", n));
    for (int k = 0; k < n && w.has(x + 1 + 2 * k, 2); k++) {
        int at = x + 1 + 2 * k;
        if (!w.lines[at]) w.lines[at] = text_line(fmt("WHEN EX %d THEN %d", w.code[at], w.code[at + 1]));
    }
}
void walk_handlers(const Walk& w, int x) {
    if (x <= 0 || !w.has(x, 1)) return;
    int n = w.code[x];
    // Takes the second word of each pair: for a table at 20, words 22 and 24. A handler whose
    // first slot is already filled ends its walk at once.
    for (int k = 0; k < n && w.has(x + 1 + 2 * k, 2); k++) walk_from(w, w.code[x + 2 + 2 * k]);
}

void mark_segment(const Walk& w, int e, int depth);

void mark_subproc_table(const Walk& w, int y, int depth) {
    // The table is a count followed by triples: sub-procedure number, entry index, and data offset
    // of the name. At y = 40 with two triples, they start at 41 and 44, and the last name word is
    // 46, which is y + 3 * n.
    if (y <= 0 || !w.has(y, 1) || w.lines[y]) return;
    int n = w.code[y];
    w.lines[y] = text_line(fmt("SUBPROC_TAB: SIZE(%d)", n));
    for (int k = 0; k < n && w.has(y + 1 + 3 * k, 3); k++) {
        int at = y + 1 + 3 * k;
        std::string name = entry_text(w, w.code[at + 2]);
        if (!w.lines[at]) w.lines[at] = text_line(fmt("SUBPROC[%d]:%d %s", w.code[at], w.code[at + 1], name.c_str()));
    }
    // the last triple's name word carries the table's end mark
    if (n > 0 && w.has(y + 3 * n, 1)) {
        // The slot may already hold a line if broken tables overlap; that text is released before
        // the end mark replaces it.
        if (w.lines[y + 3 * n]) mc_free(w.lines[y + 3 * n]);
        w.lines[y + 3 * n] = text_line("SUBPROC_TAB: END\r\n");
    }
    // A second pass, so that this whole table is marked before any nested segment writes its own
    // lines.
    for (int k = 0; k < n && w.has(y + 1 + 3 * k, 3); k++) {
        int at = y + 1 + 3 * k;
        int entry = w.code[at + 1];
        // A filled entry slot means the header was written before. Skipping it also ends the
        // recursion when sub-procedure tables refer back to each other.
        if (!w.has(entry, 2) || w.lines[entry]) continue;
        std::string name = entry_text(w, w.code[at + 2]);
        w.lines[entry] = text_line(fmt("SUBPROC[%d]:%s", w.code[at], name.c_str()));
        mark_segment(w, entry, depth + 1);
    }
}

// A segment opens with two header words, the index of its exception table and that of its
// sub-procedure table; its instructions start at e + 2.
void mark_segment(const Walk& w, int e, int depth) {
    if (!w.has(e, 2) || depth > 100) return;  // nesting deeper than the compiler's scopes: broken code
    mark_exception_table(w, w.code[e]);
    mark_subproc_table(w, w.code[e + 1], depth);
}

// The segment's code from its entry, then its handlers, then its sub-procedures'.
void walk_segment(const Walk& w, int e, int depth) {
    // Unlike the marking pass, this recursion does not look at filled slots, so the depth limit is
    // what ends a chain of sub-procedures that leads back to itself.
    if (!w.has(e, 2) || depth > 100) return;
    walk_from(w, e + 2);
    walk_handlers(w, w.code[e]);
    int y = w.code[e + 1];
    if (y <= 0 || !w.has(y, 1)) return;
    // The entry index is the middle word of each triple: for a table at 40, words 42 and 45.
    for (int k = 0; k < w.code[y] && w.has(y + 1 + 3 * k, 3); k++) walk_segment(w, w.code[y + 2 + 3 * k], depth + 1);
}

// The line of the instruction at a (its words all inside the code); empty for none.
std::string line_of(const Walk& w, int a) {
    // The caller has checked that the pl_op_len words of the instruction fit, so operands are read
    // here without further tests. Offsets into the data area are still checked by the text
    // helpers.
    const int* c = w.code + a;
    uint32_t op = uint32_t(c[0]);
    const char* m = pl_op_mnemonic(op);
    // Joins two code words, low half first. The casts through uint32_t prevent sign extension:
    // words -1 and 0 give 4294967295, where a direct cast would fill the upper half with ones.
    auto wide = [&](int k) { return uint64_t(uint32_t(c[k])) | (uint64_t(uint32_t(c[k + 1])) << 32); };
    switch (op) {
    case OP_TRANS_RB_TO:
    case OP_TRANS_SAVEPOINT: return fmt("%s %s", m, entry_text(w, c[1]).c_str());
    case OP_PUSH_FRAME: return fmt("PUSH_FRAME XP(%d)", c[1]);
    // Three-valued: any negative operand prints as UNKNOW.
    case OP_CONST_BOOL: return fmt("CONST_BOOL %s", c[1] > 0 ? "TRUE" : c[1] == 0 ? "FALSE" : "UNKNOW");
    case OP_CONST_I1:
    case OP_CONST_I2:
    case OP_CONST_I: return fmt("%s %d", m, c[1]);
    case OP_CONST_L: return fmt("CONST_L %ld", long(wide(1)));
    case OP_CONST_F: {
        float f;
        // The operand word holds the bits of a float, so they are copied, not converted as an
        // integer would be.
        memcpy(&f, &c[1], 4);
        return fmt("CONST_F %s", fmt("%.6g", double(f)).c_str());
    }
    case OP_CONST_D: {
        uint64_t bits = wide(1);
        double d;
        memcpy(&d, &bits, 8);
        return fmt("CONST_D %s", fmt("%.16g", d).c_str());
    }
    case OP_CONST_N: return fmt("CONST_N %s", numeric_text(w, c[1]).c_str());
    // The text is printed as stored; quotes inside it are not doubled.
    case OP_CONST_STR:
    case OP_CONST_UTFSTR:
    case OP_CONST_CLOB: return fmt("%s '%s'", m, entry_text(w, c[1]).c_str());
    case OP_LOAD_VAR: case OP_LOAD_OBJ: case OP_L_REF: case OP_PARA_REF: case OP_CLOSE_CURSOR: case OP_STO:
    case OP_STO_NOPOP: case OP_STO_REC: case OP_STO_BIN: case OP_STO_LOB: case OP_STO_OBJ:
    case OP_CURSOR_NEXT: case OP_GET_SQL_ATTR: case OP_JZ: case OP_REP:
    case OP_INC_I: case OP_DEC_I: case OP_INC_L: case OP_DEC_L:
        return fmt("%s %d", m, c[1]);
    case OP_STO_N: return fmt("STO_N %d PRECI(%d)", c[1], c[2]);
    case OP_STO_STR: return fmt("STO_STR TO(%d) PRECI(%d)", c[1], c[2]);
    case OP_TYPE_CONVERT: return fmt("TYPE_CONVERT FROM %d(%d) TO %d(%d)", c[1], c[2], c[3], c[4]);
    // The first operand is the data offset of an entry, or negative for none, which prints as
    // empty parentheses. The second is the offset of a constant SQL entry, which has the other
    // layout and needs sql_text.
    case OP_CONST_CURSOR:
        return fmt("CONST_CURSOR (%s) (%s) ADDR(%d) PN(%d)", c[1] < 0 ? "" : entry_text(w, c[1]).c_str(),
                   sql_text(w, c[2]).c_str(), c[3], c[4]);
    case OP_DYNA_CURSOR:
        return fmt("DYNA_CURSOR (%s) ADDR(%d)  PN(%d)", c[1] < 0 ? "" : entry_text(w, c[1]).c_str(), c[2], c[3]);
    case OP_FETCH: return fmt("FETCH FNO(%d) TYPE(%d) PREC(%d)", c[1], c[2], c[3]);
    case OP_FETCH_REC: return fmt("FETCH_REC TO %d FN(%d)", c[1], c[2]);
    case OP_FETCH_BULK:
    case OP_FETCH_BULK_REC: return fmt("%s CURSOR(%d) FN(%d) LIMIT(%d)", m, c[1], c[2], c[3]);
    case OP_GET_CUR_ATTR: return fmt("GET_CUR_ATTR %d %d", c[1], c[2]);
    case OP_RET:
    case OP_RET_SELF:
    case OP_RET_NULL: return fmt("%s(%d)", m, c[1]);
    case OP_JTRUE:
    // The range takes in every number between its two ends, so an opcode added among them prints
    // in this form too.
    case OP_CMPJGI1 ... OP_CMPJLES: return fmt("%s %d ELSE %d", m, c[1], c[2]);
    case OP_CONST_DML: return fmt("CONST_DML(%s,%d)", sql_text(w, c[1]).c_str(), c[2]);
    case OP_DYNA_DML:
    case OP_FREE_DML: return fmt("%s %d ", m, c[1]);
    case OP_EXE_DML: return fmt("EXE_DML %d PN(%d)", c[1], c[2]);
    case OP_EXE_DML_INTO ... OP_EXE_DML_BULK_REC: return fmt("%s %d FN(%d) PN(%d)", m, c[1], c[2], c[3]);
    case OP_DYNA_SQL: return fmt("DYNA_SQL PN(%d)", c[1]);
    case OP_DYNSQL_INTO:
    case OP_DYNSQL_INTO_REC: return fmt("%s FN(%d) PN(%d)", m, c[1], c[2]);
    case OP_DYNSQL_BULK:
    case OP_DYNSQL_BULK_REC: return fmt("%s FN(%d) LIMIT %d PN(%d)", m, c[1], c[2], c[3]);
    case OP_PACK_CALL:
    case OP_CALL: {
        // The instruction embeds the callee's address, and its name is read through it, so the
        // callee must still exist when the listing is made.
        auto* callee = reinterpret_cast<Procedure*>(wide(1));
        return fmt("%s  %s", m, callee && callee->name ? callee->name : "");
    }
    case OP_LCALL: return fmt("LCALL  ADDR[%d]  PROC_NO[%d]", c[1], c[2]);
    // Words 1 and 2 hold the function's address, which leaves the counts at 3 and 4.
    case OP_SYS_CALL: return fmt("SYS_CALL %s PN(%d) TYPE(%d)", builtin_name(wide(1)), c[3], c[4]);
    case OP_GOTO: return fmt("GOTO %d %d", c[1], c[2]);
    case OP_IF_NULL: return fmt("IF NULL %d ELSE %d", c[1], c[2]);
    case OP_IF_NULL_NOPOP: return fmt("IF NULL %d ELSE %d(NO POP)", c[1], c[2]);
    case OP_IF_NOTNULL: return fmt("IF NOTNULL %d ELSE %d", c[1], c[2]);
    case OP_ADJ_SP: return fmt("ADJ_SP LVAR_NUM(%d) ARG_NUM(%d)", c[1], c[2]);
    case OP_SUB_LINK: return fmt("SUB_LINK SUBQUERY TYPE(%d) PN(%d)", c[3], c[4]);
    // Printed in the reverse of code order: the type comes from word 2, the value count from word
    // 1.
    case OP_TEST_IN: return fmt("TEST IN TID=%d VAL_NUM=%d ", c[2], c[1]);
    // These cases match by plain number. None may equal the value of a named opcode in this
    // switch, or the duplicate label will not compile.
    case 262: return fmt("INIT_TAB ADDR(%d) TYPE_ID(%d)", c[1], c[2]);
    case 263: return fmt("INIT_ITAB ADDR(%d) MEMBER_TID(%d) KEY_TID(%d)", c[1], c[2], c[3]);
    case 264: case 265: return fmt("%s ADDR(%d) FN(%d)", m, c[1], c[2]);
    case 266: return fmt("INIT_VARRAY ADDR(%d) SIZE(%d) MEMBER_TID(%d)", c[1], c[2], c[3]);
    case 267: return fmt("BUILD_TAB NUM(%d) MEMBER_TID(%d)", c[1], c[2]);
    case 268: return fmt("BUILD_ITAB NUM(%d) MEMBER_TID(%d) KEY_TID(%d)", c[1], c[2], c[3]);
    case 269: case 270: case 272: return fmt("%s FN(%d)", m, c[1]);
    case 271: return fmt("BUILD_VARRAY SIZE(%d) NUM(%d) MEMBER_TID(%d)", c[1], c[2], c[3]);
    case 292: return fmt("GET_VAR_PTR ADDR(%d)", c[1]);
    case 296: case 297: case 311: case 312: case 313: case 314: return fmt("%s FNO(%d)", m, c[1]);
    case 301: case 302: return fmt("%s FN(%d)", m, c[1]);
    case 303: return fmt("GET_ITAB_VARRAY_MEMBER  SIZE(%d) MEMBER_TID(%d)", c[1], c[2]);
    case 304: return fmt("GET_ITAB_TAB_MEMBER TYPE_ID(%d)", c[1]);
    case 305: case 308: return fmt("%s MEMBER_TID(%d) KEY_TID(%d)", m, c[1], c[2]);
    case 317: return fmt("SET_PARAM PNO(%d) TID(%d)", c[1], c[2]);
    case 323: case 328: return fmt("APPEND_TAB_R  FN(%d)", c[1]);
    case 326: case 327: case 329: case 330: case 346: case 349: return fmt("%s  FN(%d)", m, c[1]);
    case 342: case 345: case 347: case 348: return fmt("%s %d", m, c[1]);
    case OP_THROW: return fmt("THROW %d ", c[1]);
    // An empty text still becomes a non-null line, so the instruction counts as rendered and
    // prints with its index alone.
    default: return m ? m : "";
    }
}

void walk_from(const Walk& w, int a) {
    // The bounds test comes first, so a jump or handler index outside the code simply ends the
    // walk.
    while (w.has(a, 1) && !w.lines[a]) {
        uint32_t op = uint32_t(w.code[a]);
        int len = pl_op_len(op);
        if (len == 0) {  // an unassigned number: one word on
            a++;
            continue;
        }
        if (!w.has(a, len)) return;  // an instruction cut off by the end of the code
        // The one transfer the walk follows. It gets no line itself; other branches print their
        // targets and the walk goes on with the next instruction.
        if (op == OP_JUMP) {
            a = w.code[a + 1];
            continue;
        }
        if (op == OP_END_CODE_SEGMENT) {
            w.lines[a] = text_line("END_CODE_SEGMENT\r\n");
            return;
        }
        if (!unlisted(op)) w.lines[a] = text_line(line_of(w, a));
        if (op == OP_PUSH_FRAME) {
            // The table is marked before its handlers are walked and before this walk moves on, so
            // neither can take its words for instructions.
            mark_exception_table(w, w.code[a + 1]);
            walk_handlers(w, w.code[a + 1]);
        }
        // Operand slots stay null, which is why the printed indexes have gaps.
        a += len;
    }
}

// The initialiser is positional, so its order must follow the fields of Walk.
Walk walk_of(Procedure* p, const int* code, const char* data, char** lines) {
    return Walk{p, code, data, p->n_code, p->n_data, lines};
}

}  // namespace

// Returns the length without the terminator and leaves the text in curr_mem() at *out; the caller
// frees it with mc_free. An invalid routine or one without code still gives a short text, not an
// error.
int disassemble_proc(Procedure* routine, char** out) {
    std::string text;
    const char* name = routine->name;
    if (!routine->valid) {
        text = name ? fmt("\r\nProcedure %s: Invalid\r\n", name) : "\r\nProcedure: Invalid\r\n";
    } else if (!routine->code || routine->n_code <= 0 || routine->n_pos <= 0) {
        text = name ? fmt("\r\nProcedure %s: No code\r\n", name) : "\r\nProcedure: No code\r\n";
    } else {
        int n = routine->n_code;
        std::string body;
        // Must be zeroed, because a null slot is what tells the walks that an index is still to be
        // rendered.
        char** lines = static_cast<char**>(mc_alloc0(curr_mem(), sizeof(char*) * size_t(n)));
        Walk w = walk_of(routine, static_cast<const int*>(routine->code), static_cast<const char*>(routine->data),
                         lines);
        int e = routine->entry;
        // Marking must finish before walking. A walk does not stop at a return, and only the lines
        // already written keep it from running into a table.
        mark_segment(w, e, 0);
        walk_segment(w, e, 0);
        text = fmt("\r\nProcedure %s \r\nVarriables:\r\n", name ? name : "");
        for (int i = 0; i < routine->n_var; i++) {
            const VarInfo& v = routine->var_tab[i];
            text += fmt("\taddr:[%d,%d] tid:[%d] name:[%s]\r\n", v.routine_no, v.slot, v.type_id, v.name ? v.name : "");
        }
        text += "Codes:\r\n";
        // Lines come out by code index, whatever order the walks reached them in.
        for (int i = 0; i < n; i++) {
            if (!lines[i]) continue;
            text += fmt("\t%d\t%s\r\n", i, lines[i]);
            mc_free(lines[i]);
        }
        mc_free(lines);
    }
    char* buf = static_cast<char*>(mc_alloc(curr_mem(), text.size() + 1));
    memcpy(buf, text.c_str(), text.size() + 1);
    *out = buf;
    return int(text.size());
}

// The listings are joined in one buffer with the same contract as disassemble_proc. A package with
// neither an initialisation routine nor members gives an empty text and 0.
int disassemble_package(PLPackage* pkg, char** out) {
    // the initialisation routine first: it is the package's code that runs first
    std::string text;
    auto add = [&](Procedure* routine) {
        char* one = nullptr;
        int n = disassemble_proc(routine, &one);
        if (n > 0) text.append(one, size_t(n));
        // Each routine's own buffer is released once appended, so only the joined text is left for
        // the caller.
        mc_free(one);
    };
    if (pkg->init) add(pkg->init);
    foreach (cell, pkg->members) add(static_cast<Procedure*>(lfirst(cell)));
    char* buf = static_cast<char*>(mc_alloc(curr_mem(), text.size() + 1));
    memcpy(buf, text.c_str(), text.size() + 1);
    *out = buf;
    return int(text.size());
}
