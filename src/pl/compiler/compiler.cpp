// compiler.cpp: emission into a Compiler: code words, constant entries, the position and
// variable tables, privilege-check leaves, scope levels and forward-jump write-backs.
// Every growth allocates from the thread's current context (a failed allocation raises
// ERR_MEM_ALLOC at level 9 there); what auth_list holds comes from the compilation's own context.
#include "pl/compiler/compiler.h"

#include <string.h>

#include "catalog/registry/auth_chk.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/stored_code/udt.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "pl/const_sql.h"

namespace {

// Rounds up to the next multiple of 4: 5 becomes 8, while 8 stays 8.
inline int align4(int n) { return (n + 3) & ~3; }

// Grows a zero-filled array from old_bytes to new_bytes, keeping its contents.
void* grow_zeroed(void* p, size_t old_bytes, size_t new_bytes) {
    // The block may move, so callers must store the returned pointer. Only the added tail is
    // cleared; bytes below old_bytes are kept.
    void* q = mc_realloc(curr_mem(), p, new_bytes);
    memset(static_cast<char*>(q) + old_bytes, 0, new_bytes - old_bytes);
    return q;
}

// code_cap counts bytes while code_len counts 32-bit words, hence the factor of 4 wherever the two
// are compared.
void grow_code(Compiler* c) {
    int cap = c->code_cap + PL_CODE_STEP;
    c->code = static_cast<uint32_t*>(grow_zeroed(c->code, size_t(c->code_cap), size_t(cap)));
    c->code_cap = cap;
}

// Makes room for n more words with the margin still free after them (a reservation may be
// longer than one growth step).
void code_room(Compiler* c, int n) {
    while (int64_t(c->code_len + n) * 4 > int64_t(c->code_cap) - PL_CODE_MARGIN) grow_code(c);
}

// Makes room for a data entry of len bytes (with its alignment, length and end bytes).
void data_room(Compiler* c, int len) {
    // The 16 spare bytes cover up to 3 bytes of alignment, the 4-byte length and the 2 end bytes.
    // Growth adds len on top of the step, so a long literal does not need repeated reallocations.
    if (int64_t(len) + c->data_len + 16 < c->data_cap) return;
    int cap = c->data_cap + len + PL_DATA_STEP;
    c->data = static_cast<char*>(grow_zeroed(c->data, size_t(c->data_cap), size_t(cap)));
    c->data_cap = cap;
}

// A compiler initialised with a null context falls back to whichever context is current at the
// call.
MemCtx* list_mem(Compiler* c) { return c->mem ? c->mem : curr_mem(); }

}  // namespace

void compiler_init(Compiler* c, MemCtx* mem, int code_bytes, int data_bytes) {
    // Clearing everything leaves the position and variable tables with zero capacity, so their
    // first registration allocates them. Code and data get their buffers here, both sized in
    // bytes.
    memset(c, 0, sizeof *c);
    c->mem = mem;
    c->code_cap = code_bytes;
    c->code = static_cast<uint32_t*>(mc_alloc0(curr_mem(), size_t(code_bytes)));
    c->data_cap = data_bytes;
    c->data = static_cast<char*>(mc_alloc0(curr_mem(), size_t(data_bytes)));
}

// ---------------------------------------------------------------- code

int emit_code(Compiler* c, uint32_t op, int n, const int32_t* operands) {
    // no instruction is longer than 6 words, so the margin covers any one of them
    if (int64_t(c->code_len) * 4 >= int64_t(c->code_cap) - PL_CODE_MARGIN) grow_code(c);
    // The result is a word index, not a pointer, because a later growth can move the code array.
    int at = c->code_len;
    c->code[at] = op;
    for (int i = 0; i < n; i++) c->code[at + 1 + i] = uint32_t(operands[i]);
    c->code_len = at + 1 + n;
    return at;
}

int emit_wide(Compiler* c, uint32_t op, uint64_t wide, int n, const int32_t* more) {
    int32_t w[6];
    // The low half goes first: 0x0000000100000002 is emitted as the words 2 and 1. At most four
    // further operands follow, which is what w has room for.
    w[0] = int32_t(uint32_t(wide));
    w[1] = int32_t(uint32_t(wide >> 32));
    for (int i = 0; i < n && i < 4; i++) w[2 + i] = more[i];
    return emit_code(c, op, 2 + (n < 4 ? n : 4), w);
}

int reserve_code(Compiler* c, int n) {
    code_room(c, n);
    int at = c->code_len;
    // Zero marks a jump target as not yet filled; the write-back functions patch only words that
    // are still 0.
    memset(&c->code[at], 0, sizeof(uint32_t) * size_t(n));
    c->code_len += n;
    return at;
}

// ---------------------------------------------------------------- constants

int make_const_str(Compiler* c, const char* text, int len) {
    // A negative length counts as an empty string, and text is not read when the length is 0.
    if (len < 0) len = 0;
    data_room(c, len);
    // With data_len 5 and len 3, the entry starts at 8: length in 8 to 11, text in 12 to 14, zero
    // bytes at 15 and 16, and data_len becomes 17.
    int off = align4(c->data_len);
    int32_t l = len;
    memcpy(c->data + off, &l, 4);
    if (len) memcpy(c->data + off + 4, text, size_t(len));
    c->data[off + 4 + len] = 0;
    c->data[off + 5 + len] = 0;
    c->data_len = off + 6 + len;
    return off;
}

int make_const_utfstr(Compiler* c, const char* text, int len) {
    // An explicit length of 0 is measured with strlen too, so text must then be zero-terminated or
    // null; null gives an empty constant.
    if (len < 1) len = text ? int(strlen(text)) : 0;
    return make_const_str(c, text, len);
}

// Same layout as a string constant, but len is used as given and must not be negative.
int make_const_num(Compiler* c, const void* decimal, int len) {
    data_room(c, len);
    int off = align4(c->data_len);
    int32_t l = len;
    memcpy(c->data + off, &l, 4);
    memcpy(c->data + off + 4, decimal, size_t(len));
    c->data_len = off + 6 + len;  // two bytes reserved after the value
    return off;
}

int make_const_sql(Compiler* c, const char* text, int len) {
    int size = len + PL_SQL_ENTRY_EXTRA;
    data_room(c, size + 4);
    // At least 4 bytes stay free in front of the entry, which is why data_room is asked for size +
    // 4. With data_len 10 the entry starts at 16, and the returned offset points at the tag, past
    // the gap.
    int off = align4(c->data_len + 4);
    char* e = c->data + off;
    memset(e, 0, size_t(size));
    int32_t tag = PL_SQL_ENTRY_TAG, l = len;
    memcpy(e, &tag, 4);
    memcpy(e + CSQL_LEN_OFF, &l, 4);
    memcpy(e + CSQL_TEXT_OFF, text, size_t(len));
    c->data_len = off + size;
    return off;
}

// ---------------------------------------------------------------- tables

void reg_stmt_info(Compiler* c, int start_ip, int start_pos, int end_pos) {
    if (c->pos_count >= c->pos_cap) {
        int cap = c->pos_cap + PL_POS_STEP;
        c->pos_tab = static_cast<CodeSrcPos*>(
            grow_zeroed(c->pos_tab, sizeof(CodeSrcPos) * size_t(c->pos_cap), sizeof(CodeSrcPos) * size_t(cap)));
        c->pos_cap = cap;
    }
    // The end is the last word emitted so far, so call this after the statement's code is out. A
    // start of 10 with code_len 15 records the inclusive range 10 to 14.
    c->pos_tab[c->pos_count++] = CodeSrcPos{start_ip, c->code_len - 1, start_pos, end_pos};
}

void reg_stmt_info(Compiler* c, int start_ip, const Node* node) {
    const auto* pn = reinterpret_cast<const ParseNode*>(node);
    // A null node records the source span 0 to 0. Any other node must really be a ParseNode, as
    // the cast is unchecked.
    reg_stmt_info(c, start_ip, pn ? pn->span.start_pos : 0, pn ? pn->span.end_pos : 0);
}

void reg_var_info(Compiler* c, const char* name, int32_t type_id, int32_t precision, int start_ip, int32_t slot,
                  int32_t routine_no) {
    // Grows while one slot is still free, unlike the position table, which fills up first.
    if (c->var_count + 1 >= c->var_cap) {
        int cap = c->var_cap + PL_VAR_STEP;
        c->var_tab = static_cast<VarInfo*>(
            grow_zeroed(c->var_tab, sizeof(VarInfo) * size_t(c->var_cap), sizeof(VarInfo) * size_t(cap)));
        c->var_cap = cap;
    }
    // The name is copied, so the caller's buffer need not outlive the call, and a null name
    // becomes an empty one. The range ends at the last word emitted so far, so register a variable
    // once the code it covers is out.
    c->var_tab[c->var_count++] = VarInfo{mc_strdup(curr_mem(), name ? name : ""), type_id, precision, start_ip,
                                         c->code_len - 1, slot, routine_no};
}

void add_depend_item(Compiler* c, int schema_id, int owner_id, int object_id, int object_type, int access) {
    // Repeated references to one object with the same access add a single leaf. AND and OR entries
    // are skipped because they combine checks and name no object.
    foreach (cell, c->auth_list) {
        auto* a = static_cast<const AuthChk*>(lfirst(cell));
        if (a->op == AUTH_CHK_AND || a->op == AUTH_CHK_OR) continue;
        // the access kind counts: a type declared (0) and then constructed (4) needs both checks
        if (a->leaf.schema_id == schema_id && a->leaf.owner_id == owner_id && a->leaf.object_id == object_id &&
            int8_t(a->leaf.kind) == int8_t(object_type) && a->op == access)
            return;
    }
    // Leaf and list append use the same context, so neither depends on what is current at the
    // call.
    MemCtx* m = list_mem(c);
    auto* leaf = static_cast<AuthChk*>(mc_alloc0(m, sizeof(AuthChk)));
    leaf->op = access;
    leaf->leaf.object_id = object_id;
    leaf->leaf.schema_id = schema_id;
    leaf->leaf.owner_id = owner_id;
    leaf->leaf.kind = int8_t(object_type);
    c->auth_list = mc_lappend(m, c->auth_list, leaf);
}

void add_udt_depend_item(Compiler* c, TType* type, int access) {
    // the leaf carries the type's schema and owner, so that its owner passes the check
    // and the dependency names its owner
    TObject* t = type && type->obj_id > 0 ? udt_of(type) : nullptr;
    // A null type, one without a positive object id, or one that udt_of cannot resolve adds
    // nothing.
    if (t) add_depend_item(c, t->hdr.schema_id, t->hdr.owner_id, t->hdr.obj_id, OBJ_TYPE_UDT, access);
}

// ---------------------------------------------------------------- scopes

SmartSp::~SmartSp() {
    // Plain scope_depth and frame_depth are the saved values; those reached through c are the live
    // ones. With 1 saved and 3 live, the lists of scopes 2 and 1 are freed and scope 0 stays open.
    for (int d = c->scope_depth - 1; d >= scope_depth; d--) {
        freeList(c->scope_decls[d]);
        c->scope_decls[d] = nullptr;
    }
    c->scope_depth = scope_depth;
    c->frame_depth = frame_depth;
}

void open_scope(Compiler* c, Node* owner, bool block) {
    // Tested before the slot is written, so PL_MAX_SCOPE - 1 is the highest index used.
    if (c->scope_depth > PL_MAX_SCOPE - 1) om_raise(ERR_LVL_ERROR, ERR_DODEV_NEST_LEVEL, PL_MAX_SCOPE);
    c->scope_owner[c->scope_depth] = owner;
    c->scope_decls[c->scope_depth] = nullptr;
    c->scope_depth++;
    // Only block scopes count as frames, so frame_depth can lag behind scope_depth.
    if (block) c->frame_depth++;
}

void add_scope_decl(Compiler* c, Node* decl) {
    // A declaration made outside any scope is silently ignored.
    if (c->scope_depth <= 0) return;
    // Taken by reference because lappend can return a new list, which must land back in the slot.
    List*& l = c->scope_decls[c->scope_depth - 1];
    l = lappend(l, decl);
}

// ---------------------------------------------------------------- forward jumps

List* add_write_back(List* list, void* target, int kind, int index) {
    // The zeroed allocation leaves negated false; index is the code word to be patched later.
    auto* wb = static_cast<WriteBack*>(mc_alloc0(curr_mem(), sizeof(WriteBack)));
    wb->target = target;
    wb->kind = kind;
    wb->index = index;
    return lappend(list, wb);
}

List* make_write_back_list(int after) {
    // The two targets are the last two words before after: for 20, the true target is word 18 and
    // the false target word 19.
    List* l = add_write_back(nullptr, nullptr, WB_TRUE, after - 2);
    return add_write_back(l, nullptr, WB_FALSE, after - 1);
}

void write_back_cond(Compiler* c, WriteBack* wb, int true_target, int false_target) {
    // The first write wins, since a non-zero word counts as already filled. A target of 0 would
    // still look unfilled.
    if (wb->kind == WB_OWNED || c->code[wb->index] != 0) return;
    // Negation swaps the two senses: a WB_TRUE entry that is negated gives 1 ^ 1 = 0 and receives
    // false_target.
    int sense = wb->kind ^ (wb->negated ? 1 : 0);
    c->code[wb->index] = uint32_t(sense ? true_target : false_target);
}

namespace {
void write_back_sense(Compiler* c, List* list, int want, int target) {
    foreach (cell, list) {
        auto* wb = static_cast<WriteBack*>(lfirst(cell));
        if (wb->kind == WB_OWNED || c->code[wb->index] != 0) continue;
        // Entries of the other sense keep their 0, so one list can have its true and false exits
        // patched at different times.
        if ((wb->kind ^ (wb->negated ? 1 : 0)) == want) c->code[wb->index] = uint32_t(target);
    }
}
}  // namespace

void write_back_true(Compiler* c, List* list, int target) { write_back_sense(c, list, 1, target); }
void write_back_false(Compiler* c, List* list, int target) { write_back_sense(c, list, 0, target); }

// ---------------------------------------------------------------- position-table sort

void QuickSort(CodeSrcPos* tab, int first, int last, int& rotation) {
    while (first < last) {
        // The pivot moves between the quarter, middle and three-quarter points: for 0 to 8,
        // rotations 1, 2 and 3 pick 2, 4 and 6. Its value is copied because the swaps may move the
        // entry. The counter is shared by reference with the recursive calls.
        int pivot = tab[first + (last - first) * rotation / 4].start_ip;
        rotation = rotation == 3 ? 1 : rotation + 1;
        int i = first, j = last;
        while (i <= j) {
            while (tab[i].start_ip < pivot) i++;
            while (tab[j].start_ip > pivot) j--;
            // Equal keys are swapped as well, so both indexes always advance and the parts shrink;
            // entries with the same start_ip may change order.
            if (i <= j) {
                CodeSrcPos tmp = tab[i];
                tab[i] = tab[j];
                tab[j] = tmp;
                i++;
                j--;
            }
        }
        // Recursion takes the left part and the loop continues with the right. An empty table,
        // with last at -1, never enters the loop.
        if (first < j) QuickSort(tab, first, j, rotation);
        first = i;
    }
}
