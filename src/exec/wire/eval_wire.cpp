// eval_wire.cpp: writer and reader of the expression wire format over an abstract byte
// stream. Every count, number and length from the stream is checked before it sizes an
// array, indexes a table or reaches the interpreter; no address crosses the wire (data
// follows its cell, a composite travels packed, a large object with its content).
// Layouts: exec/wire/format_eval_wire.md.
#include "exec/wire/eval_wire.h"

#include <string.h>

#include <vector>

#include "catalog/stored_code/procedure.h"
#include "catalog/seams/schema_objs.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "exec/expr/eval_cell.h"
#include "exec/subquery/sub_lk.h"
#include "exec/wire/wire_int.h"
#include "core/containers/list.h"
#include "storage/scan/scan.h"
#include "txn/lock/lock.h"
#include "types/composite/composite.h"
#include "types/composite/udt_value.h"
#include "types/lob/lob_store.h"
#include "types/registry.h"
#include "types/value.h"

namespace {

[[noreturn]] void bad_wire() { wire_refuse(); }

struct MemGuard {
    void* p;
    ~MemGuard() {
        if (p) mc_free(p);
    }
};

constexpr int32_t MAX_WIRE_COUNT = WIRE_MAX_COUNT;
constexpr int FMT_MAX = 31;  // a date-time format text, without its terminator
constexpr TypeID TYPE_CLOB = 32, TYPE_BLOB = 34;

bool is_lob_type(TypeID t) { return t == TYPE_CLOB || t == TYPE_BLOB; }

// Where the content of a large-object constant lies on this node, or null when the
// descriptor names content that is not in memory (a stored or streamed object).
const uint8_t* lob_content(const Blob* b) {
    uint32_t tag = blob_tag(b);
    if (tag == LOB_TAG_INLINE) return b->len <= 8 ? b->u.inl : nullptr;
    if (tag == LOB_TAG_MEM || tag == LOB_TAG_OWNED) return b->u.ptr;
    return nullptr;
}

// ------------------------------------------------------------------ writer
struct Writer {
    char* ws;
    EvalWireOut& out;
    EvalWireForm form;
    bool resolve_outer;

    void u1(uint8_t v) { out.put(&v, 1); }
    void i2(int v) {
        if (v < INT16_MIN || v > INT16_MAX) bad_wire();
        uint8_t b[2];
        put_u16le(b, uint16_t(int16_t(v)));
        out.put(b, 2);
    }
    void u4(uint32_t v) {
        uint8_t b[4];
        put_u32le(b, v);
        out.put(b, 4);
    }
    void i4(int32_t v) { u4(uint32_t(v)); }
    void head(int tag, TypeID type) {
        i2(tag);
        // the type travels in 16 bits: a larger number cannot arrive intact
        if (type < 0 || type > INT16_MAX) bad_wire();
        i2(int(type));
    }

    void var(const OMVar* v, TypeID type);
    void pipe_var(const OMVar* v, TypeID type);
    void expr(Eval* e, int depth);
    void computed(Eval* e);
    void sublink(SubLk* s, int d);
    void konst(TypeID type, const OMVar* v) {
        head(EVAL_CONST, type);
        var(v, type);
    }
};

void Writer::var(const OMVar* v, TypeID type) {
    if (form == EVAL_WIRE_PIPE) return pipe_var(v, type);
    bool not_null = !var_is_null(v);
    // a composite or an in-memory large object would carry only an address of this node
    if (not_null && (v->len_word & VAR_OBJECT)) bad_wire();
    if (not_null && is_lob_type(type) && (v->len_word & VAR_INDIRECT) && var_len(v) == sizeof(Blob)) {
        uint32_t tag = blob_tag(static_cast<const Blob*>(v->val.ptr));
        if (tag == LOB_TAG_MEM || tag == LOB_TAG_OWNED) bad_wire();
    }
    out.put_msg_var(v);
}

// The pipe cell: 24-byte image (length word, capacity word without capacity or
// ownership, inline data or zero, zero), then the out-of-line data, then for a large
// object its content.
void Writer::pipe_var(const OMVar* v, TypeID type) {
    uint8_t img[24] = {};
    uint32_t bw = v->buf_word & ~VAR_CAP_MASK & ~VAR_OWNS_OBJ;
    if (var_is_null(v)) {
        put_u32le(img, v->len_word & ~(VAR_OBJECT | VAR_INDIRECT | VAR_LEN_MASK));
        put_u32le(img + 4, bw);
        out.put(img, 24);
        return;
    }
    if (v->len_word & VAR_OBJECT) {
        // packed into its byte image: the receiver unpacks a value of its own
        PlsObj* o = static_cast<PlsObj*>(v->val.ptr);
        if (!o || !pls_is_udt_kind(pls_kind(o))) bad_wire();
        int len = get_udt_len(o);
        if (len <= 0 || uint32_t(len) > VAR_LEN_MASK) bad_wire();
        uint8_t* packed = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(len)));
        MemGuard g{packed};
        pack_udt_data(o, packed, len);
        put_u32le(img, VAR_NOTNULL | VAR_OBJECT | VAR_INDIRECT | uint32_t(len));
        put_u32le(img + 4, bw);
        out.put(img, 24);
        out.put(packed, len);
        return;
    }
    put_u32le(img, v->len_word);
    put_u32le(img + 4, bw);
    if (!(v->len_word & VAR_INDIRECT)) {
        if (var_len(v) > 8) bad_wire();
        memcpy(img + 8, v->val.b, 8);
        out.put(img, 24);
        return;
    }
    const Blob* b = nullptr;
    const uint8_t* content = nullptr;
    if (is_lob_type(type) && var_len(v) == sizeof(Blob)) {
        b = static_cast<const Blob*>(v->val.ptr);
        content = lob_content(b);
        // stored or streamed content is not in this node's memory to be sent
        if (!content || b->len > VAR_LEN_MASK) bad_wire();
    }
    out.put(img, 24);
    out.put(v->val.ptr, int(var_len(v)));
    if (b) out.put(content, int(b->len));
}

// A kind without a layout: evaluated here, in the sending plan's state, and sent as a
// constant of the expression's type.
void Writer::computed(Eval* e) {
    OMVar c = {};
    struct Release {
        OMVar* c;
        ~Release() { eval_release(c); }
    } rel{&c};
    compute_expr(e, &c, ws);
    konst(e->type, &c);
}

void Writer::expr(Eval* e, int depth) {
    if (!e) {
        i2(0);
        return;
    }
    if (depth > EVAL_WIRE_MAX_DEPTH) bad_wire();
    int d = depth + 1;
    bool pipe = form == EVAL_WIRE_PIPE;
    switch (e->tag) {
    case EVAL_FIELD_VAL: {
        auto* n = static_cast<EvalFieldVal*>(e);
        head(e->tag, e->type);
        i2(n->col_no);
        i4(n->precision);
        expr(n->default_expr, d);
        u4(n->stored_charset);
        u4(n->wanted_charset);
        return;
    }
    case EVAL_KEY_COL: {
        auto* n = static_cast<EvalKeyCol*>(e);
        head(e->tag, e->type);
        i2(n->key_cols);
        i2(n->col_no);
        i4(n->precision);
        u4(n->stored_charset);
        u4(n->wanted_charset);
        return;
    }
    case EVAL_PRIOR_COL:
    case EVAL_LTREE_COL:
    case EVAL_CONNECT_BY_ROOT:
        head(e->tag, e->type);
        i2(static_cast<EvalColNo*>(e)->col_no);
        return;
    case EVAL_CONNECT_BY_PATH: {
        auto* n = static_cast<EvalConnectByPath*>(e);
        head(e->tag, e->type);
        i2(n->col_no);
        var(&n->separator, 0);
        return;
    }
    case EVAL_SCAN_DATA: {
        auto* n = static_cast<EvalScanData*>(e);
        int no = out.obj_find(n->scan);
        if (no >= 0) {
            head(e->tag, e->type);
            i2(no);
            i2(n->col_no);
            return;
        }
        if (pipe && resolve_outer) return computed(e);
        // a node outside the message: the receiving ejector's input column of its slot
        head(EVAL_SLOT_COL, e->type);
        i2(n->col_no);
        u1(n->scan ? n->scan->para : 0);
        return;
    }
    case EVAL_SLOT_COL: {
        auto* n = static_cast<EvalSlotCol*>(e);
        if (pipe && resolve_outer) return computed(e);
        head(e->tag, e->type);
        i2(n->col_no);
        u1(uint8_t(n->row_sel));
        return;
    }
    case EVAL_FUNCALL: {
        auto* n = static_cast<EvalFuncall*>(e);
        if (n->arg_count <= 0) return computed(e);
        head(e->tag, e->type);
        i2(n->is_user ? 1 : 0);
        if (n->is_user) {
            auto* p = static_cast<Procedure*>(n->routine);
            if (!p) bad_wire();
            i4(p->db_id);
            i4(p->hdr.obj_id);
        } else {
            i2(n->routine_id);
        }
        i2(n->arg_count);
        for (int i = 0; i < n->arg_count; i++) expr(n->args[i], d);
        return;
    }
    case EVAL_CAST: {
        auto* n = static_cast<EvalCast*>(e);
        head(e->tag, e->type);
        expr(n->operand, d);
        i4(n->from);
        i4(n->to);
        i4(n->precision);
        // the sending session's date-time format
        Thd* t = _curr_thd;
        const char* fmt = t && t->session ? t->session->time_format : "";
        size_t len = strnlen(fmt, FMT_MAX + 1);
        if (len > size_t(FMT_MAX)) bad_wire();
        if (pipe) {
            u1(uint8_t(len));
        } else {
            uint8_t b[2];
            put_u16le(b, uint16_t(len));
            out.put(b, 2);
        }
        if (len) out.put(fmt, int(len));
        return;
    }
    case EVAL_OPER: {
        // A chain of operators (nodes/arith_chain.h): the links down the first operands
        // in a loop, then the foot and the other operands from the foot up, which is the
        // order one operator's fields take; the chain's length costs no level.
        std::vector<EvalOper*> spine;
        Eval* below = e;
        for (; below && below->tag == EVAL_OPER; below = static_cast<EvalOper*>(below)->first) {
            auto* n = static_cast<EvalOper*>(below);
            // an operator outside the built-in table has no number the other node knows
            if (n->oper_id < 1) bad_wire();
            head(n->tag, n->type);
            i2(n->oper_id);
            spine.push_back(n);
        }
        expr(below, d);
        for (size_t i = spine.size(); i-- > 0;) {
            expr(spine[i]->second, d);
            expr(spine[i]->third, d);
        }
        return;
    }
    case EVAL_ISNUL:
    case EVAL_NOTNUL:
    case EVAL_BOOL_NOT:
        head(e->tag, e->type);
        expr(static_cast<EvalUnary*>(e)->operand, d);
        return;
    case EVAL_BOOL_AND:
    case EVAL_BOOL_OR:
        head(e->tag, e->type);
        expr(static_cast<EvalBinary*>(e)->left, d);
        expr(static_cast<EvalBinary*>(e)->right, d);
        return;
    case EVAL_MAX:
    case EVAL_MIN:
        head(e->tag, e->type);
        expr(static_cast<EvalMinMax*>(e)->first, d);
        expr(static_cast<EvalMinMax*>(e)->second, d);
        return;
    case EVAL_LEAST:
    case EVAL_GREATEST: {
        auto* n = static_cast<EvalLeast*>(e);
        head(e->tag, e->type);
        i2(int(n->arg_count));
        for (uint32_t i = 0; i < n->arg_count; i++) expr(n->args[i], d);
        return;
    }
    case EVAL_ROWNUM:
        if (pipe) return computed(e);
        head(e->tag, e->type);
        return;
    case EVAL_SUBLINK: {
        auto* s = static_cast<SubLk*>(e);
        if (pipe || (!s->correlated && s->left_num == 0)) return computed(e);
        return sublink(s, d);
    }
    case EVAL_SUBLK_REF: {
        auto* n = static_cast<EvalSubLkRef*>(e);
        if (pipe) return computed(e);
        head(e->tag, e->type);
        i2(out.obj_find(n->sublk));
        i2(n->col_no);
        return;
    }
    case EVAL_CASE: {
        auto* n = static_cast<EvalCase*>(e);
        int w = 0;
        for (WhenNode* c = n->whens; c; c = c->next) w++;
        head(e->tag, e->type);
        i2(w);
        for (WhenNode* c = n->whens; c; c = c->next) {
            expr(c->cond, d);
            expr(c->result, d);
        }
        expr(n->else_result, d);
        return;
    }
    case EVAL_NVL: {
        auto* n = static_cast<EvalNvl*>(e);
        head(e->tag, e->type);
        expr(n->tested, d);
        expr(n->if_null, d);
        expr(n->if_not_null, d);
        return;
    }
    case EVAL_IF: {
        auto* n = static_cast<IfNode*>(e);
        head(e->tag, e->type);
        expr(n->cond, d);
        expr(n->first, d);
        expr(n->second, d);
        return;
    }
    case EVAL_CONST:
        konst(e->type, &static_cast<EvalConst*>(e)->value);
        return;
    case EVAL_IN: {
        auto* n = static_cast<EvalIn*>(e);
        uint32_t k = n->bucket_count;
        uint32_t cells = 0;
        for (uint32_t b = 0; b < k; b++) cells += uint32_t(length(n->buckets[b]));
        // the receiver sizes its table by the count: it must be the candidates' number
        if (cells != k || k > uint32_t(MAX_WIRE_COUNT)) bad_wire();
        head(e->tag, e->type);
        u1(n->negated);
        expr(n->tested, d);
        if (pipe) i4(int32_t(k));
        else i2(int(k));
        for (uint32_t b = 0; b < k; b++)
            foreach (c, n->buckets[b]) var(static_cast<OMVar*>(lfirst(c)), n->tested_type);
        return;
    }
    case EVAL_VIN: {
        auto* n = static_cast<VInNode*>(e);
        if (n->n_cols > uint32_t(MAX_WIRE_COUNT) || n->n_rows > uint32_t(MAX_WIRE_COUNT)) bad_wire();
        head(e->tag, e->type);
        u1(n->negated);
        i4(int32_t(n->n_cols));
        for (uint32_t j = 0; j < n->n_cols; j++) expr(n->tested[j], d);
        i4(int32_t(n->n_rows));
        for (uint32_t r = 0; r < n->n_rows; r++)
            for (uint32_t j = 0; j < n->n_cols; j++) computed(n->rows[r][j]);
        return;
    }
    case EVAL_BIT_TEST:
    case EVAL_BIT_AND: {
        auto* n = static_cast<EvalBitOp*>(e);
        head(e->tag, e->type);
        u4(uint32_t(n->mask));
        expr(n->operand, d);
        return;
    }
    default:
        // NEW and OLD trigger columns, parameters, constructors, member accesses,
        // COUNT(*), cursor columns and the rest: their value here and now
        return computed(e);
    }
}

// The sub-link is numbered before its sub-query is written, so that the sub-query's
// columns of it (923) are written as references to it.
void Writer::sublink(SubLk* s, int d) {
    // a sub-link without a plan is not one this layout carries
    if (!s->plan || s->left_num < 0 || s->right_num < 0) bad_wire();
    bool keyed = s->mode == LKMODE_PROBE || s->mode == LKMODE_MEMO;
    if (keyed && (s->key_num < 1 || !s->key_exprs)) bad_wire();
    head(EVAL_SUBLINK, s->type);
    i2(out.obj_enter(s));
    i4(s->kind);
    u1(s->correlated ? 1 : 0);
    u1(s->count_zero ? 1 : 0);
    // the UNIQUE matching that make_sublink takes as bit 16 of its setting
    u1(s->match_unique ? 1 : 0);
    u1(s->match_type);
    i4(s->mode);
    i4(s->op);
    plan_wire_put_at(ws, out, s->plan, d);
    int h = s->positions ? (s->left_num > 1 ? s->left_num : 1) : 0;
    i4(h);
    if (h) {
        if (h * 4 > UINT16_MAX) bad_wire();
        uint8_t b[2];
        put_u16le(b, uint16_t(h * 4));
        out.put(b, 2);
        for (int i = 0; i < h; i++) i4(s->positions[i]);
    }
    i4(s->left_num);
    for (int i = 0; i < s->left_num; i++) expr(s->lefts[i], d);
    i4(s->right_num);
    for (int i = 0; i < s->right_num; i++) expr(s->rights[i], d);
    int q = keyed ? s->key_num : 0;
    i4(q);
    for (int i = 0; i < q; i++) expr(s->key_exprs[i], d);
    expr(s->residual, d);
}

// ------------------------------------------------------------------ reader
struct Reader {
    EvalWireIn& in;
    EvalWireForm form;

    uint8_t u1() {
        uint8_t b;
        in.get(&b, 1);
        return b;
    }
    int16_t i2() {
        uint8_t b[2];
        in.get(b, 2);
        return int16_t(get_u16le(b));
    }
    uint32_t u4() {
        uint8_t b[4];
        in.get(b, 4);
        return get_u32le(b);
    }
    int32_t i4() { return int32_t(u4()); }
    // A count that sizes an array: at least lo, at most MAX_WIRE_COUNT.
    int32_t count(int32_t v, int32_t lo) {
        if (v < lo || v > MAX_WIRE_COUNT) bad_wire();
        return v;
    }

    void var(OMVar* v, TypeID type);
    void pipe_var(OMVar* v, TypeID type);
    Eval* expr(int depth);
    Eval* oper_chain(int depth);
    Eval* tagged(int tag, int depth);
    // A nested expression that the interpreter needs present.
    Eval* need(int depth) {
        Eval* e = expr(depth);
        if (!e) bad_wire();
        return e;
    }
    Eval** array(int k) { return static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * size_t(k ? k : 1))); }
    Eval* sublink(TypeID type, int d);
};

// The comparator of a type, which the min/max, LEAST/GREATEST, IN and sub-link kinds
// need; a type this node cannot compare refuses the request.
RawCmpFn type_cmp(TypeID t) { return wire_type_cmp(t); }

void Reader::var(OMVar* v, TypeID type) {
    if (form == EVAL_WIRE_PIPE) return pipe_var(v, type);
    in.get_msg_var(v);
    // an in-memory large-object descriptor holds an address of the sender
    if (!var_is_null(v) && is_lob_type(type) && (v->len_word & VAR_INDIRECT) && var_len(v) == sizeof(Blob)) {
        uint32_t tag = blob_tag(static_cast<const Blob*>(v->val.ptr));
        if (tag == LOB_TAG_MEM || tag == LOB_TAG_OWNED) bad_wire();
    }
}

void Reader::pipe_var(OMVar* v, TypeID type) {
    uint8_t img[24];
    in.get(img, 24);
    uint32_t lw = get_u32le(img), bw = get_u32le(img + 4);
    *v = OMVar{};
    v->buf_word = bw & (VAR_COL_CHANGED | VAR_DELETED);
    uint32_t len = lw & VAR_LEN_MASK;
    if (!(lw & VAR_NOTNULL)) {
        v->len_word = lw & ~(VAR_OBJECT | VAR_INDIRECT | VAR_LEN_MASK);
        return;
    }
    if (lw & VAR_OBJECT) {
        if (!(lw & VAR_INDIRECT) || len == 0) bad_wire();
        uint8_t* packed = static_cast<uint8_t*>(mc_alloc(curr_mem(), len));
        MemGuard g{packed};
        in.get(packed, int(len));
        PlsObj* o = unpack_udt_data(false, packed, int(len), type);
        if (!o) bad_wire();
        pls_cell_own(v, o, false);
        return;
    }
    if (!(lw & VAR_INDIRECT)) {
        if (len > 8) bad_wire();  // an inline cell holds its 8-byte slot
        v->len_word = lw;
        memcpy(v->val.b, img + 8, 8);
        return;
    }
    if (len <= 8) {
        v->len_word = lw & ~VAR_INDIRECT;
        in.get(v->val.b, int(len));
        return;
    }
    void* data = var_reserve(v, len);
    v->len_word = lw;
    v->val.ptr = data;
    in.get(data, int(len));
    if (is_lob_type(type) && len == sizeof(Blob)) {
        // the content follows the descriptor; it lives here now, under an owned kind
        Blob* b = static_cast<Blob*>(data);
        if (b->len > VAR_LEN_MASK) bad_wire();
        uint8_t* content = static_cast<uint8_t*>(mc_alloc(curr_mem(), b->len ? b->len : 1));
        in.get(content, int(b->len));
        b->u.ptr = content;
        blob_set_tag(b, LOB_TAG_OWNED);
    }
}

template <typename T>
T* node(int tag, TypeID type) {
    T* n = reinterpret_cast<T*>(newNode(int(sizeof(T)), NodeTag(tag)));
    n->type = type;
    return n;
}

Eval* Reader::expr(int depth) {
    int tag = i2();
    if (tag == 0) return nullptr;
    if (tag == EVAL_OPER) return oper_chain(depth);
    return tagged(tag, depth);
}

// Operators, each one's first operand read in a loop while it is an operator again (the
// writer's order for a chain), the others and the foot at the top's level.
Eval* Reader::oper_chain(int depth) {
    if (depth > EVAL_WIRE_MAX_DEPTH) bad_wire();
    int d = depth + 1;
    std::vector<EvalOper*> spine;
    int tag = EVAL_OPER;
    for (; tag == EVAL_OPER; tag = i2()) {
        TypeID type = TypeID(i2());
        if (type < 0) bad_wire();
        auto* n = node<EvalOper>(tag, type);
        int no = i2();
        Operator* op = get_operator(no);  // ERR_BAD_PARAMETER outside the table
        n->oper_id = no;
        n->fn = op->function;
        spine.push_back(n);
    }
    Eval* foot = tag == 0 ? nullptr : tagged(tag, d);
    for (size_t i = spine.size(); i-- > 0;) {
        EvalOper* n = spine[i];
        n->first = foot;
        n->second = expr(d);
        n->third = expr(d);
        // the function reads its left (or only) operand, and the right one when it has one
        Operator* op = get_operator(n->oper_id);
        if (!n->first || (op->left && op->right && !n->second)) bad_wire();
        foot = n;
    }
    return foot;
}

// One expression whose tag was read.
Eval* Reader::tagged(int tag, int depth) {
    if (depth > EVAL_WIRE_MAX_DEPTH) bad_wire();
    int d = depth + 1;
    TypeID type = TypeID(i2());
    if (type < 0) bad_wire();
    bool pipe = form == EVAL_WIRE_PIPE;
    switch (tag) {
    case EVAL_FIELD_VAL: {
        auto* n = node<EvalFieldVal>(tag, type);
        n->col_no = i2();
        n->precision = i4();
        n->default_expr = expr(d);
        n->stored_charset = u4();
        n->wanted_charset = u4();
        return n;
    }
    case EVAL_KEY_COL: {
        auto* n = node<EvalKeyCol>(tag, type);
        n->key_cols = i2();
        n->col_no = i2();
        n->precision = i4();
        n->stored_charset = u4();
        n->wanted_charset = u4();
        return n;
    }
    case EVAL_PRIOR_COL:
    case EVAL_LTREE_COL:
    case EVAL_CONNECT_BY_ROOT: {
        auto* n = node<EvalColNo>(tag, type);
        n->col_no = i2();
        return n;
    }
    case EVAL_CONNECT_BY_PATH: {
        auto* n = node<EvalConnectByPath>(tag, type);
        n->col_no = i2();
        var(&n->separator, 0);
        return n;
    }
    case EVAL_SCAN_DATA: {
        auto* n = node<EvalScanData>(tag, type);
        int no = i2();
        n->col_no = i2();
        if (!in.obj_map(no, reinterpret_cast<void**>(&n->scan), WIRE_OBJ_NODE)) in.waiting_cols.push_back(n);
        else if (n->col_no >= n->scan->col_num) bad_wire();  // past the node's output row
        return n;
    }
    case EVAL_SLOT_COL: {
        auto* n = node<EvalSlotCol>(tag, type);
        n->col_no = i2();
        n->row_sel = int16_t(int8_t(u1()));
        return n;
    }
    case EVAL_FUNCALL: {
        auto* n = node<EvalFuncall>(tag, type);
        int kind = i2();
        if (kind == 0) {
            int no = i2();
            Method* m = get_method(no);  // ERR_BAD_PARAMETER outside the table
            n->routine_id = no;
            n->routine = m;
            n->int_between = eval_int_between_form(m);
            n->arg_count = count(i2(), 1);
            if (m->n_params >= 0 && n->arg_count != m->n_params) bad_wire();
        } else {
            int db = i4(), id = i4();
            Procedure* p = open_procedure(db, id, LOCK_S);
            // a routine this node cannot open: the request fails rather than run without it
            if (!p) bad_wire();
            n->is_user = 1;
            n->routine = p;
            n->arg_count = count(i2(), 1);
        }
        n->args = array(n->arg_count);
        for (int i = 0; i < n->arg_count; i++) n->args[i] = need(d);
        return n;
    }
    case EVAL_CAST: {
        auto* n = node<EvalCast>(tag, type);
        n->operand = need(d);
        n->from = i4();
        n->to = i4();
        n->precision = i4();
        int len;
        if (pipe) {
            len = u1();
        } else {
            uint8_t b[2];
            in.get(b, 2);
            len = get_u16le(b);
        }
        if (len > FMT_MAX) bad_wire();
        // read and checked; this server's casts convert with the node's own format, so
        // nothing of one session's format is left on the receiving thread
        char fmt[FMT_MAX + 1];
        in.get(fmt, len);
        fmt[len] = 0;
        return n;
    }
    case EVAL_ISNUL:
    case EVAL_NOTNUL:
    case EVAL_BOOL_NOT: {
        auto* n = node<EvalUnary>(tag, type);
        n->operand = need(d);
        return n;
    }
    case EVAL_BOOL_AND:
    case EVAL_BOOL_OR: {
        auto* n = node<EvalBinary>(tag, type);
        n->left = need(d);
        n->right = need(d);
        return n;
    }
    case EVAL_MAX:
    case EVAL_MIN: {
        auto* n = node<EvalMinMax>(tag, type);
        n->cmp = type_cmp(type);
        n->first = need(d);
        n->second = need(d);
        return n;
    }
    case EVAL_LEAST:
    case EVAL_GREATEST: {
        auto* n = node<EvalLeast>(tag, type);
        n->cmp = type_cmp(type);
        int k = count(i2(), 1);
        n->args = array(k);
        n->arg_count = uint32_t(k);
        for (int i = 0; i < k; i++) n->args[i] = need(d);
        return n;
    }
    case EVAL_ROWNUM:
        if (pipe) break;
        // counted by the ejector its creation handler ties it to
        return node<EvalRownumEj>(EVAL_ROWNUM_EJ, type);
    case EVAL_SUBLINK:
        if (pipe) break;
        return sublink(type, d);
    case EVAL_SUBLK_REF: {
        if (pipe) break;
        auto* n = node<EvalSubLkRef>(tag, type);
        int no = i2();
        n->col_no = i2();
        // -1: a sub-link outside the message, which this node cannot evaluate
        if (no < 0) bad_wire();
        in.obj_map(no, reinterpret_cast<void**>(&n->sublk), WIRE_OBJ_SUBLINK);
        return n;
    }
    case EVAL_CASE: {
        auto* n = node<EvalCase>(tag, type);
        int w = count(i2(), 0);
        WhenNode** tail = &n->whens;
        for (int i = 0; i < w; i++) {
            auto* c = static_cast<WhenNode*>(mc_alloc0(curr_mem(), sizeof(WhenNode)));
            c->cond = need(d);
            c->result = need(d);
            *tail = c;
            tail = &c->next;
        }
        n->else_result = expr(d);
        return n;
    }
    case EVAL_NVL: {
        auto* n = node<EvalNvl>(tag, type);
        n->tested = need(d);
        n->if_null = need(d);
        n->if_not_null = expr(d);
        return n;
    }
    case EVAL_IF: {
        auto* n = node<IfNode>(tag, type);
        n->cond = need(d);
        n->first = need(d);
        n->second = need(d);
        return n;
    }
    case EVAL_IN: {
        auto* n = node<EvalIn>(tag, type);
        n->negated = u1() ? 1 : 0;
        n->tested = need(d);
        n->tested_type = n->tested->type;
        n->cmp = type_cmp(n->tested_type);
        int32_t k = count(pipe ? i4() : i2(), 0);
        n->bucket_count = uint32_t(k);
        n->buckets = static_cast<List**>(mc_alloc0(curr_mem(), sizeof(List*) * size_t(k ? k : 1)));
        for (int32_t i = 0; i < k; i++) {
            auto* cell = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar)));
            var(cell, n->tested_type);
            if (var_is_null(cell)) n->has_null = 1;
            uint32_t b = eval_in_bucket(cell, uint32_t(k));
            n->buckets[b] = lcons(cell, n->buckets[b]);
        }
        return n;
    }
    case EVAL_VIN: {
        auto* n = node<VInNode>(tag, type);
        n->negated = u1() ? 1 : 0;
        int32_t c = count(i4(), 1);
        n->n_cols = uint32_t(c);
        n->tested = array(c);
        n->cmps = static_cast<RawCmpFn*>(mc_alloc0(curr_mem(), sizeof(RawCmpFn) * size_t(c)));
        for (int32_t j = 0; j < c; j++) {
            n->tested[j] = need(d);
            n->cmps[j] = type_cmp(n->tested[j]->type);
        }
        int32_t m = count(i4(), 0);
        if (int64_t(m) * c > MAX_WIRE_COUNT) bad_wire();
        n->n_rows = uint32_t(m);
        n->rows = static_cast<Eval***>(mc_alloc0(curr_mem(), sizeof(Eval**) * size_t(m ? m : 1)));
        for (int32_t r = 0; r < m; r++) {
            n->rows[r] = array(c);
            for (int32_t j = 0; j < c; j++) n->rows[r][j] = need(d);
        }
        return n;
    }
    case EVAL_BIT_TEST:
    case EVAL_BIT_AND: {
        auto* n = node<EvalBitOp>(tag, type);
        n->mask = int32_t(u4());
        n->operand = expr(d);
        return n;
    }
    default:
        // a tag that names no expression kind at all is a damaged stream
        if (tag < EVAL_UPD_COL || tag > EVAL_UDT_VAL) bad_wire();
        break;
    }
    // every other tag (the constant among them) carries a value cell
    auto* n = node<EvalConst>(EVAL_CONST, type);
    var(&n->value, type);
    return n;
}

// Fields 1 to 13 build the sub-link, which is entered before the parameters and the
// closing expression are read: references to it from inside its own sub-query are then
// resolved. Every kind, mode, comparison, count and position is checked against what the
// evaluation indexes with it.
Eval* Reader::sublink(TypeID type, int d) {
    int no = i2();
    int32_t kind = i4();
    bool correlated = u1() != 0;
    bool count_zero = u1() != 0;
    bool unique = u1() != 0;
    int match_type = u1();
    int32_t mode = i4();
    int32_t op = i4();
    if (kind < SUBLK_EXISTS || kind > SUBLK_MATCH || op < ROP_NONE || op > ROP_NE || mode < LKMODE_PLAIN ||
        mode > LKMODE_MEMO)
        bad_wire();
    Scan* plan = plan_wire_get_at(in, d);
    int32_t h = count(i4(), 0);
    int32_t* pos = nullptr;
    if (h) {
        uint8_t b[2];
        in.get(b, 2);
        if (get_u16le(b) != uint32_t(h) * 4) bad_wire();
        pos = static_cast<int32_t*>(mc_alloc(curr_mem(), sizeof(int32_t) * size_t(h)));
        for (int i = 0; i < h; i++) {
            pos[i] = i4();
            // a position names a column of the sub-query's row
            if (pos[i] < 0 || pos[i] >= plan->col_num) bad_wire();
        }
    }
    int32_t l = count(i4(), 0);
    Eval** lefts = array(l);
    auto* cmps = static_cast<SortCmpFn*>(mc_alloc0(curr_mem(), sizeof(SortCmpFn) * size_t(l ? l : 1)));
    for (int i = 0; i < l; i++) {
        lefts[i] = need(d);
        cmps[i] = type_cmp(lefts[i]->type);
    }
    int32_t r = count(i4(), 0);
    Eval** rights = array(r);
    for (int i = 0; i < r; i++) rights[i] = need(d);
    // the positions cover the compared columns (one at least)
    if (h && h != (l > 1 ? l : 1)) bad_wire();
    SubLk* s = make_sublink(curr_mem(), kind, op, lefts, rights, cmps, l, r, plan, correlated,
                            match_type | (unique ? 0x10000 : 0), mode);
    s->type = type;
    s->count_zero = count_zero;
    if (pos) s->positions = pos;
    in.obj_set(no, s, WIRE_OBJ_SUBLINK);
    int32_t q = count(i4(), 0);
    bool keyed = mode == LKMODE_PROBE || mode == LKMODE_MEMO;
    if (keyed != (q > 0)) bad_wire();
    if (q) {
        s->key_exprs = array(q);
        s->key_cmps = static_cast<SortCmpFn*>(mc_alloc0(curr_mem(), sizeof(SortCmpFn) * size_t(q)));
        for (int i = 0; i < q; i++) {
            s->key_exprs[i] = need(d);
            s->key_cmps[i] = type_cmp(s->key_exprs[i]->type);
        }
        s->key_num = q;
    } else if (mode == LKMODE_HASH) {
        s->key_cmps = cmps;
    }
    s->residual = expr(d);
    return s;
}

}  // namespace

[[noreturn]] void wire_refuse() {
    om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    throw_ex(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
}

RawCmpFn wire_type_cmp(TypeID t) {
    TType* tt = t >= 0 && t < SYS_DTYPE_SLOTS ? sys_dtypes[t] : nullptr;
    if (!tt || !tt->cmp) wire_refuse();
    return tt->cmp;
}

int wire_cmp_type(SortCmpFn cmp, TypeID hint) {
    if (!cmp) return 0;
    if (hint > 0 && hint < SYS_DTYPE_SLOTS && sys_dtypes[hint] && sys_dtypes[hint]->cmp == cmp) return hint;
    for (int t = 1; t < SYS_DTYPE_SLOTS; t++)
        if (sys_dtypes[t] && sys_dtypes[t]->cmp == cmp) return t;
    wire_refuse();
}

SortCmpFn wire_cmp_of(int type_no) { return type_no == 0 ? nullptr : wire_type_cmp(TypeID(type_no)); }

void EvalWireOut::put_msg_var(const OMVar*) { bad_wire(); }
int EvalWireOut::obj_find(const void*) { return -1; }
void EvalWireIn::get_msg_var(OMVar*) { bad_wire(); }
bool EvalWireIn::obj_map(int, void**, WireObjKind) { bad_wire(); }
int EvalWireOut::obj_enter(void*) { bad_wire(); }
void EvalWireIn::obj_set(int, void*, WireObjKind) { bad_wire(); }

void wire_node_entered(EvalWireIn& in, Scan* node) {
    auto& w = in.waiting_cols;
    for (size_t i = 0; i < w.size();) {
        if (w[i]->scan != node) {
            i++;
            continue;
        }
        // a column past the node's output row would be read out of its cells
        if (w[i]->col_no >= node->col_num) bad_wire();
        w[i] = w.back();
        w.pop_back();
    }
}

void eval_wire_put_at(char* workspace, EvalWireOut& out, Eval* e, EvalWireForm form, bool resolve_outer, int depth) {
    Writer w{workspace, out, form, resolve_outer && form == EVAL_WIRE_PIPE};
    w.expr(e, depth);
}

Eval* eval_wire_get_at(EvalWireIn& in, EvalWireForm form, int depth) {
    Reader r{in, form};
    return r.expr(depth);
}

void eval_wire_put(char* workspace, EvalWireOut& out, Eval* e, EvalWireForm form, bool resolve_outer) {
    eval_wire_put_at(workspace, out, e, form, resolve_outer, 0);
}

Eval* eval_wire_get(EvalWireIn& in, EvalWireForm form) { return eval_wire_get_at(in, form, 0); }
