// analyze_expr.cpp: the analysed-expression services: the Expr and constant makers, the
// folding of BOOLEAN, NVL and GREATEST/LEAST constants, the shared-expression lookup
// and the conversions cast_expr and make_expr_cast. Shared Exprs are never changed, with
// one exception the callers rely on: an untyped NULL or parameter takes its type in place.
#include <string.h>
#include <strings.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "storage/table/table.h"
#include "types/charset.h"
#include "types/convert.h"
#include "types/lob/lob_store.h"
#include "types/value.h"

// ---------------------------------------------------------------- shared helpers
Expr* new_expr(NodeTag tag, TType* type, int32_t precision, const char* name) {
    // The record size comes from the tag, so callers may cast the result to the struct of that tag
    // and fill in its further fields.
    Expr* e = reinterpret_cast<Expr*>(newNode(expr_record_size(tag), tag));
    e->type = type;
    e->precision = precision;
    // The name is copied into the current memory context, so the node does not depend on the
    // caller's buffer.
    if (name) e->name = mc_strdup(curr_mem(), name);
    return e;
}

namespace {
// The descriptor of a BLOB or CLOB value whose bytes are in memory ('*' or '+'); null
// for every other value.
const Blob* mem_lob(const OMVar* v) {
    // The length is tested before the descriptor is read: a cell shorter than a Blob cannot hold a
    // tag to look at.
    if (!(v->len_word & VAR_OBJECT) || !(v->len_word & VAR_INDIRECT) || !v->val.ptr || var_len(v) < sizeof(Blob))
        return nullptr;
    const auto* b = static_cast<const Blob*>(v->val.ptr);
    uint32_t tag = blob_tag(b);
    if (tag != LOB_TAG_MEM && tag != LOB_TAG_OWNED) return nullptr;
    // An empty object qualifies even with a null pointer, but a nonzero length without bytes
    // behind it does not, so new_const can copy len bytes without a further test.
    return (b->len == 0 || b->u.ptr) ? b : nullptr;
}
}  // namespace

// Copies the value in one of three ways: a large object in memory with its bytes, other
// out-of-line data into a new buffer, and an inline value within the cell itself. A missing or
// NULL value gives a typed constant whose value stays as the new node has it.
ExprConst* new_const(TType* type, int32_t precision, const OMVar* value) {
    auto* c = reinterpret_cast<ExprConst*>(new_expr(T_ExprConst, type, precision));
    if (!value || var_is_null(value)) return c;
    uint32_t n = var_len(value);
    if (const Blob* b = mem_lob(value)) {
        // A large object in memory: its bytes lie behind the descriptor's pointer, so
        // they are copied with it, not just the 16 bytes the cell's length counts.
        uint8_t* buf = static_cast<uint8_t*>(mc_alloc(curr_mem(), sizeof(Blob) + size_t(b->len) + 2));
        // Descriptor and bytes share one allocation: for 100 bytes of data and a 16-byte
        // descriptor that is 16 + 100 + 2 = 118, the last two being zero bytes after the data.
        memcpy(buf, b, sizeof(Blob));
        if (b->len) memcpy(buf + sizeof(Blob), b->u.ptr, b->len);
        buf[sizeof(Blob) + b->len] = buf[sizeof(Blob) + b->len + 1] = 0;
        // The copied descriptor still points at the source's bytes, so it is turned to the copy;
        // otherwise the constant would depend on the source's buffer.
        reinterpret_cast<Blob*>(buf)->u.ptr = buf + sizeof(Blob);
        c->value.val.ptr = buf;
        // The cell's length counts the descriptor alone; the length of the data stays in the
        // descriptor's own len.
        c->value.len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT | uint32_t(sizeof(Blob));
    } else if (value->len_word & VAR_INDIRECT) {
        // out-of-line data stays out of line in the copy (CHAR constants rely on it)
        char* buf = static_cast<char*>(mc_alloc(curr_mem(), size_t(n) + 2));
        memcpy(buf, var_data(value), n);
        buf[n] = buf[n + 1] = 0;
        c->value.val.ptr = buf;
        c->value.len_word = VAR_NOTNULL | VAR_INDIRECT | n;
    } else {
        c->value.val = value->val;
        // The length word is built anew from the not-null flag and the length, so no other flag of
        // the source cell is carried over.
        c->value.len_word = VAR_NOTNULL | n;
    }
    return c;
}

// A null name equals nothing, not even another null, unlike in text_eq. Whether case counts
// depends on g_cata_caps.
bool name_eq(const char* a, const char* b) {
    if (!a || !b) return false;
    return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

// Returns a pointer into the argument, not a copy: "a.b.c" gives "c", a name without a full stop
// gives itself, and null gives an empty text.
const char* last_name_part(const char* name) {
    if (!name) return "";
    const char* dot = strrchr(name, '.');
    return dot ? dot + 1 : name;
}

int cur_db() { return _curr_thd ? _curr_thd->db_id : 0; }
int cur_schema() { return _curr_thd ? _curr_thd->schema_id : 0; }
int cur_db_charset() {
    Thd* thd = _curr_thd;
    return thd && thd->db_charset ? int(thd->db_charset->position) : 0;
}
// Tells whether the thread's error slot holds a record of at least ERR_LVL_USEREX. Lookups that
// fail without throwing leave one there, so a caller that recovers has to clear it.
bool pending_error() { return _curr_thd && _curr_thd->err_level >= ERR_LVL_USEREX; }
void clear_pending_error() { clear_error_record(); }

// Looks at the outer queries too, because a subquery inside a lazily evaluated branch is itself
// reached only when that branch is.
bool in_lazy_branch(const Query* q) {
    // bounded by the analysis depth limit, as every walk up the query chain
    for (; q; q = q->parent)
        if (q->lazy_depth > 0) return true;
    return false;
}

// Returns the number of parts in the text, which can exceed max_parts, while only the first
// max_parts are stored. With a limit of 3, "a.b.c.d" stores a, b and c and returns 4, so the
// caller must compare the result with its limit before using it as an index.
int split_name(const char* text, char** parts, int max_parts) {
    int n = 0;
    const char* s = text;
    for (;;) {
        const char* dot = strchr(s, '.');
        size_t len = dot ? size_t(dot - s) : strlen(s);
        if (n < max_parts) {
            char* p = static_cast<char*>(mc_alloc(curr_mem(), len + 1));
            memcpy(p, s, len);
            p[len] = 0;
            parts[n] = p;
        }
        // Counted even when the part was not stored, so the caller can tell that the name is too
        // long. An empty text counts as one empty part, and "a..b" as three with an empty middle.
        n++;
        if (!dot) break;
        s = dot + 1;
    }
    return n;
}

const char* type_name_of(TType* t) { return t && t->name ? t->name : "NULL"; }

// ---------------------------------------------------------------- BOOLEAN constants
namespace {
// The truth of a BOOLEAN constant as signed: 1 true, 0 false, -1 unknown (also NULL).
int truth(Expr* e) {
    // The tag is not checked: the caller must pass a constant whose value is a BOOLEAN.
    auto* c = reinterpret_cast<ExprConst*>(e);
    if (var_is_null(&c->value)) return -1;
    // The byte is read as signed, so one with its top bit set counts as unknown, and any other
    // nonzero byte counts as true.
    int8_t b = static_cast<int8_t>(c->value.val.b[0]);
    return b < 0 ? -1 : (b ? 1 : 0);
}
// Unknown is stored as a non-null cell holding BOOL_UNKNOWN, not as a NULL cell; truth() reads
// both forms as -1.
Expr* bool_const(int t) {
    auto* c = reinterpret_cast<ExprConst*>(new_expr(T_ExprConst, SysTypeBool, -1));
    c->value.len_word = VAR_NOTNULL | 1u;
    c->value.val.b[0] = t < 0 ? BOOL_UNKNOWN : uint8_t(t);
    return c;
}
}  // namespace

Expr* make_const_bool(bool value) { return bool_const(value ? 1 : 0); }

// Folds with three-valued logic. For AND, false with unknown is (0, -1) and gives 0, while true
// with unknown is (1, -1) and gives -1; OR mirrors this with true as the deciding value. For NOT
// only the first operand is read, so b may be null.
Expr* compute_const_bool(int tag, Expr* a, Expr* b) {
    switch (tag) {
    case T_ExprAnd: {
        int x = truth(a), y = truth(b);
        return bool_const(x == 0 || y == 0 ? 0 : (x < 0 || y < 0 ? -1 : 1));
    }
    case T_ExprOr: {
        int x = truth(a), y = truth(b);
        return bool_const(x == 1 || y == 1 ? 1 : (x == 0 && y == 0 ? 0 : -1));
    }
    case T_ExprNot: {
        int x = truth(a);
        return bool_const(x < 0 ? -1 : !x);
    }
    default: return new_expr(T_ExprConst, SysTypeBool, -1);  // NULL
    }
}

// ---------------------------------------------------------------- NVL and GREATEST/LEAST
Expr* compute_const_nvl(Expr* tested, Expr* if_null, Expr* if_not_null, TType*, int) {
    // The tested expression must already be a constant, for its value is read without a look at
    // the tag.
    auto* t = reinterpret_cast<ExprConst*>(tested);
    // Without a third argument a non-null tested value is itself the result; with one, the test
    // only chooses between the other two.
    Expr* taken = var_is_null(&t->value) ? if_null : (if_not_null ? if_not_null : tested);
    // A chosen constant is returned as a fresh copy, with its own type and precision rather than
    // the requested ones; any other expression is returned as the node it is.
    if (taken && taken->tag == T_ExprConst)
        return new_const(taken->type, taken->precision, &reinterpret_cast<ExprConst*>(taken)->value);
    return taken;
}

// A positive direction asks for the greatest, a negative one for the least. One comparison
// function serves all arguments, so constant arguments must already hold values in the form of the
// given type. An empty list leaves best null, and new_const then makes a NULL constant.
Expr* compute_const_greatest_or_least(List* args, TType* type, int, int direction) {
    const OMVar* best = nullptr;
    bool first = true;
    static const OMVar null_var{};
    foreach (cell, args) {
        auto* e = static_cast<Expr*>(lfirst(cell));
        // a parameter whose value is not known counts as NULL
        const OMVar* v = e->tag == T_ExprConst ? &reinterpret_cast<ExprConst*>(e)->value : &null_var;
        if (first) {
            best = v;
            first = false;
            continue;
        }
        // A NULL goes to the type's comparison as a null pointer, so the place of NULL in the
        // order is decided there and not here.
        const void* vd = var_is_null(v) ? nullptr : var_data(v);
        const void* bd = var_is_null(best) ? nullptr : var_data(best);
        int c = type->cmp(vd, int(var_len(v)), bd, int(var_len(best)));
        // Only a strict win replaces the best, so among equal values the earliest argument is
        // kept: for 3, 7, 7 with direction 1 the result is the first 7.
        if ((direction > 0 && c > 0) || (direction < 0 && c < 0)) best = v;
    }
    return new_const(type, -1, best);
}

// ---------------------------------------------------------------- sharing
namespace {
// A parameter is identified by its variable, else by its name, else by its number. One that has a
// variable or a name never equals one that lacks it, even when their numbers agree. operand_key
// tests in the same order and must go on doing so.
bool same_param(ExprParam* a, ExprParam* b) {
    if (a->var || b->var) {
        if (!a->var || !b->var) return false;
        Ident* x = a->var;
        Ident* y = b->var;
        return x == y || (x->name && y->name && name_eq(x->name, y->name));
    }
    if (a->param_name || b->param_name) return a->param_name && b->param_name && name_eq(a->param_name, b->param_name);
    return a->number == b->number;
}

// Two missing texts are equal here, and case is ignored whatever g_cata_caps says.
bool text_eq(const char* a, const char* b) { return (!a && !b) || (a && b && strcasecmp(a, b) == 0); }

bool node_eq(Expr* a, Expr* b, bool deep);

bool same_column(ExprAttr* a, ExprAttr* b) {
    if (a->rel != b->rel || a->field_no != b->field_no || a->row_kind != b->row_kind) return false;
    // a row column (a trigger's or RETURNING's) has no relation: its table tells it
    return a->rel || (a->home == b->home && a->schema_id == b->schema_id && text_eq(a->table_name, b->table_name));
}

// One operand: the same node, equal constants or the same parameter; in the deep form
// also the same column or an equal expression.
bool operand_eq(Expr* a, Expr* b, bool deep) {
    // This also makes two absent operands equal, such as the missing third operand of two binary
    // operators.
    if (a == b) return true;
    if (!a || !b || a->tag != b->tag) return false;
    if (a->tag == T_ExprConst) {
        auto* x = reinterpret_cast<ExprConst*>(a);
        auto* y = reinterpret_cast<ExprConst*>(b);
        // Types are compared by pointer, so constants with the same bytes but different type
        // objects stay apart.
        if (x->type != y->type || var_is_null(&x->value) != var_is_null(&y->value)) return false;
        // This is equality of expressions, not SQL comparison: two NULLs of one type are equal.
        if (var_is_null(&x->value)) return true;
        return var_len(&x->value) == var_len(&y->value) &&
               memcmp(var_data(&x->value), var_data(&y->value), var_len(&x->value)) == 0;
    }
    if (a->tag == T_ExprParam) return same_param(reinterpret_cast<ExprParam*>(a), reinterpret_cast<ExprParam*>(b));
    // In the shallow form other operands must be the very same node, so sharing works only if the
    // operands were shared before the expression above them.
    if (!deep) return false;
    if (a->tag == T_ExprColumn)
        return a->type == b->type && same_column(static_cast<ExprAttr*>(a), static_cast<ExprAttr*>(b));
    return node_eq(a, b, true);
}

bool lists_eq(List* a, List* b, bool deep) {
    // With the lengths known to be equal, the loop needs to test only one of the two cells for its
    // end.
    if (length(a) != length(b)) return false;
    for (List *x = a, *y = b; x; x = x->next, y = y->next)
        if (!operand_eq(static_cast<Expr*>(lfirst(x)), static_cast<Expr*>(lfirst(y)), deep)) return false;
    return true;
}

// Two expression nodes of one kind that compute the same value. Shallow: their operands
// are the same nodes (or equal constants and parameters), what sharing asks. Deep: their
// operands are equal in turn, so two analyses of one text compare equal even where the
// analysis makes new nodes each time (the WHEN conditions of a COALESCE, IS NULL tests).
bool node_eq(Expr* a, Expr* b, bool deep) {
    // Type and precision belong to the identity: casts of one operand with precision 10 and 20 are
    // two expressions.
    if (a->tag != b->tag || a->type != b->type || a->precision != b->precision) return false;
    switch (a->tag) {
    case T_ExprCast: return operand_eq(static_cast<ExprCast*>(a)->operand, static_cast<ExprCast*>(b)->operand, deep);
    case T_ExprOp: {
        auto *x = static_cast<ExprOp*>(a), *y = static_cast<ExprOp*>(b);
        return x->oper == y->oper && text_eq(x->op, y->op) && operand_eq(x->left, y->left, deep) &&
               operand_eq(x->right, y->right, deep) && operand_eq(x->third, y->third, deep);
    }
    case T_ExprAnd:
    case T_ExprOr: {
        auto *x = static_cast<ExprBool*>(a), *y = static_cast<ExprBool*>(b);
        // The operands may match in either order, so "a AND b" equals "b AND a". derived_key must
        // give both the same key, or the second form would not be found.
        return (operand_eq(x->left, y->left, deep) && operand_eq(x->right, y->right, deep)) ||
               (operand_eq(x->left, y->right, deep) && operand_eq(x->right, y->left, deep));
    }
    case T_ExprNot: return operand_eq(static_cast<ExprNot*>(a)->operand, static_cast<ExprNot*>(b)->operand, deep);
    case T_ExprFunc: {
        auto *x = static_cast<ExprFunc*>(a), *y = static_cast<ExprFunc*>(b);
        return x->routine == y->routine && x->is_user == y->is_user && x->arg_count == y->arg_count &&
               text_eq(x->func_name, y->func_name) && lists_eq(x->args, y->args, deep);
    }
    case T_ExprCase: {
        auto *x = static_cast<ExprCase*>(a), *y = static_cast<ExprCase*>(b);
        if (length(x->whens) != length(y->whens) || !operand_eq(x->else_expr, y->else_expr, deep)) return false;
        for (List *p = x->whens, *q = y->whens; p; p = p->next, q = q->next) {
            auto* w = static_cast<ExprWhen*>(lfirst(p));
            auto* v = static_cast<ExprWhen*>(lfirst(q));
            // The shallow form asks for the same condition node, stricter than operand_eq, which
            // would also accept equal constants and parameters.
            bool cond = deep ? operand_eq(w->cond, v->cond, true) : w->cond == v->cond;
            if (!cond || !operand_eq(w->result, v->result, deep)) return false;
        }
        return true;
    }
    case T_ExprNvl: {
        auto *x = static_cast<ExprNvl*>(a), *y = static_cast<ExprNvl*>(b);
        return x->is_ifnull == y->is_ifnull && operand_eq(x->tested, y->tested, deep) &&
               operand_eq(x->if_null, y->if_null, deep) && operand_eq(x->if_not_null, y->if_not_null, deep);
    }
    case T_ExprIf: {
        auto *x = static_cast<ExprIf*>(a), *y = static_cast<ExprIf*>(b);
        return operand_eq(x->cond, y->cond, deep) && operand_eq(x->then_expr, y->then_expr, deep) &&
               operand_eq(x->else_expr, y->else_expr, deep);
    }
    case T_ExprLeast:
        return lists_eq(static_cast<ExprLeast*>(a)->args, static_cast<ExprLeast*>(b)->args, deep);
    case T_ExprGreatest:
        return lists_eq(static_cast<ExprGreatest*>(a)->args, static_cast<ExprGreatest*>(b)->args, deep);
    case T_ExprIn: {
        auto *x = static_cast<ExprIn*>(a), *y = static_cast<ExprIn*>(b);
        // The list is compared position by position, so IN (1, 2) and IN (2, 1) are different
        // expressions.
        return x->negated == y->negated && operand_eq(x->tested, y->tested, deep) && lists_eq(x->values, y->values, deep);
    }
    case T_ExprVIn: {
        auto *x = static_cast<ExprVIn*>(a), *y = static_cast<ExprVIn*>(b);
        if (x->negated != y->negated || !lists_eq(x->row, y->row, deep) || length(x->rows) != length(y->rows))
            return false;
        for (List *p = x->rows, *q = y->rows; p; p = p->next, q = q->next)
            if (!lists_eq(static_cast<List*>(lfirst(p)), static_cast<List*>(lfirst(q)), deep)) return false;
        return true;
    }
    case T_ExprLtreeCol: {
        auto *x = static_cast<ExprTreePseudo*>(a), *y = static_cast<ExprTreePseudo*>(b);
        return x->pseudo_kind == y->pseudo_kind && operand_eq(x->arg, y->arg, deep) &&
               operand_eq(x->separator, y->separator, deep);
    }
    // never shared (each analysis makes its own), so only the deep form compares them
    case T_ExprIsNull:
    case T_ExprIsNotNull:
        return deep && operand_eq(static_cast<ExprUnary*>(a)->operand, static_cast<ExprUnary*>(b)->operand, true);
    case T_ExprBetween: {
        auto *x = static_cast<ExprBetween*>(a), *y = static_cast<ExprBetween*>(b);
        return deep && x->method == y->method && operand_eq(x->value, y->value, true) &&
               operand_eq(x->low, y->low, true) && operand_eq(x->high, y->high, true);
    }
    default: return false;
    }
}

bool shallow_eq(Expr* a, Expr* b) { return node_eq(a, b, false); }
}  // namespace

// The deep comparison, for callers that hold two separately analysed expressions; either argument
// may be null, and two nulls are equal.
bool same_expr(Expr* a, Expr* b) { return operand_eq(a, b, true); }

// ---------------------------------------------------------------- the lookup index
namespace {
constexpr uint64_t KEY_NULL = 0x9E3779B97F4A7C15ull;

// The result depends on the order of the calls: mixing in a and then b generally differs from b
// and then a. This suits operators and arguments, where position matters.
uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

uint64_t bytes_hash(const void* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i++) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
    return h;
}

// Names hash in upper case: they compare under the catalog-case rule.
uint64_t name_hash(const char* s) {
    uint64_t h = 1469598103934665603ull;
    for (; s && *s; s++) {
        char c = *s >= 'a' && *s <= 'z' ? char(*s - 32) : *s;
        h = (h ^ uint8_t(c)) * 1099511628211ull;
    }
    return h;
}

// The key of one operand: equal operands of the shallow equality have equal keys.
uint64_t operand_key(Expr* e) {
    if (!e) return KEY_NULL;
    if (e->tag == T_ExprConst) {
        auto* c = static_cast<ExprConst*>(e);
        // The type is left out of the key, here and for parameters. So constants with equal bytes
        // but different types share a key and node_eq separates them, and an operand that takes
        // its type in place does not make a filed key stale.
        if (var_is_null(&c->value)) return mix(T_ExprConst, KEY_NULL);
        return mix(T_ExprConst, bytes_hash(var_data(&c->value), var_len(&c->value)));
    }
    if (e->tag == T_ExprParam) {
        auto* p = static_cast<ExprParam*>(e);
        if (p->var) return mix(T_ExprParam, name_hash(p->var->name));
        if (p->param_name) return mix(T_ExprParam, name_hash(p->param_name));
        return mix(T_ExprParam, uint64_t(uint32_t(p->number)));
    }
    // The address can serve as the key because the shallow form accepts such operands only when
    // they are the same node.
    return mix(1, uint64_t(reinterpret_cast<uintptr_t>(e)));
}

// A hash index over the query's derived_exprs. The list stays the record of what exists, and the
// index follows it lazily through sync_index. The tail array lets entries be appended to their
// bucket, so a chain runs from oldest to newest.
struct DerivedIndex {
    Query* owner;
    List* head;  // derived_exprs when the index was built
    List* last;  // the last cell indexed
    uint32_t n_buckets;
    uint32_t count;
    DerivedEntry** first;
    DerivedEntry** tail;
};

void index_put(DerivedIndex* ix, Expr* e);

void index_grow(DerivedIndex* ix) {
    uint32_t old_n = ix->n_buckets;
    DerivedEntry** old_first = ix->first;
    // The sizes run 64, 256, 1024 and so on. The old arrays are not freed here; they stay with
    // their memory context.
    ix->n_buckets = old_n ? old_n * 4 : 64;
    ix->first = static_cast<DerivedEntry**>(mc_alloc0(curr_mem(), sizeof(DerivedEntry*) * ix->n_buckets));
    ix->tail = static_cast<DerivedEntry**>(mc_alloc0(curr_mem(), sizeof(DerivedEntry*) * ix->n_buckets));
    // re-filing bucket by bucket keeps each key's entries in their order
    for (uint32_t b = 0; b < old_n; b++)
        for (DerivedEntry* d = old_first[b]; d;) {
            // Taken before the link is cleared, since re-filing reuses the same entry and cuts it
            // from the old chain.
            DerivedEntry* next = d->next;
            uint32_t nb = uint32_t(d->key % ix->n_buckets);
            d->next = nullptr;
            if (ix->tail[nb]) ix->tail[nb]->next = d;
            else ix->first[nb] = d;
            ix->tail[nb] = d;
            d = next;
        }
}

void index_put(DerivedIndex* ix, Expr* e) {
    // Growing comes before the bucket is chosen, because the bucket number depends on the table
    // size. It also creates the first table, as both counts start at 0; the 65th entry then raises
    // 64 buckets to 256.
    if (ix->count >= ix->n_buckets) index_grow(ix);
    auto* d = static_cast<DerivedEntry*>(mc_alloc(curr_mem(), sizeof(DerivedEntry)));
    d->expr = e;
    // The key is kept in the entry, so growth and derived_next need not compute it again. It
    // reflects the operands at this moment: replacing an operand of a filed expression would leave
    // it under its old key.
    d->key = derived_key(e);
    d->next = nullptr;
    uint32_t b = uint32_t(d->key % ix->n_buckets);
    if (ix->tail[b]) ix->tail[b]->next = d;
    else ix->first[b] = d;
    ix->tail[b] = d;
    ix->count++;
}

// The query's index, brought up to date with the cells appended since it last looked.
DerivedIndex* sync_index(Query* q) {
    auto* ix = static_cast<DerivedIndex*>(q->derived_index);
    // A different owner or list head means the index describes another list, so a new one is
    // begun. This also happens when the first expression is added to a list that was empty at the
    // last look, as the head was null then.
    if (!ix || ix->owner != q || ix->head != q->derived_exprs) {
        ix = static_cast<DerivedIndex*>(mc_alloc0(curr_mem(), sizeof(DerivedIndex)));
        ix->owner = q;
        ix->head = q->derived_exprs;
        q->derived_index = ix;
    }
    // Only cells behind the last indexed one are read, so the list must grow by appending; a
    // change to an earlier cell under the same head goes unnoticed.
    for (List* cell = ix->last ? ix->last->next : q->derived_exprs; cell; cell = cell->next) {
        index_put(ix, static_cast<Expr*>(lfirst(cell)));
        ix->last = cell;
    }
    return ix;
}
}  // namespace

// Takes the parts instead of a node, so an operator can be looked up before one is built.
// derived_key uses it for filed operators, which keeps both sides in step.
uint64_t derived_op_key(const char* name, Expr* left, Expr* right, Expr* third) {
    uint64_t h = mix(T_ExprOp, name_hash(name));
    return mix(mix(mix(h, operand_key(left)), operand_key(right)), operand_key(third));
}

// The target type and precision are not in the key, so casts of one operand to several types share
// it and cast_expr must compare both.
static uint64_t derived_cast_key(Expr* operand) { return mix(T_ExprCast, operand_key(operand)); }

uint64_t derived_key(Expr* e) {
    switch (e->tag) {
    case T_ExprOp: {
        auto* o = static_cast<ExprOp*>(e);
        return derived_op_key(o->op, o->left, o->right, o->third);
    }
    case T_ExprAnd:
    case T_ExprOr: {
        auto* b = static_cast<ExprBool*>(e);
        // A sum is the same in both orders: operand keys 5 and 9 give 14 either way, where nested
        // mixing would tell them apart.
        return mix(uint64_t(e->tag), operand_key(b->left) + operand_key(b->right));  // either order
    }
    case T_ExprNot: return mix(T_ExprNot, operand_key(static_cast<ExprNot*>(e)->operand));
    case T_ExprCast: return derived_cast_key(static_cast<ExprCast*>(e)->operand);
    // Only the tested operand is hashed; IN expressions on one operand with different lists share
    // a key and are told apart by node_eq.
    case T_ExprIn: return mix(T_ExprIn, operand_key(static_cast<ExprIn*>(e)->tested));
    case T_ExprFunc: {
        auto* f = static_cast<ExprFunc*>(e);
        uint64_t h = mix(T_ExprFunc, name_hash(f->func_name));
        foreach (cell, f->args) h = mix(h, operand_key(static_cast<Expr*>(lfirst(cell))));
        return h;
    }
    // Kinds without a case of their own, such as CASE and NVL, have one key per tag. Finding one
    // walks all entries of that kind, and correctness rests on the comparison that follows.
    default: return mix(uint64_t(e->tag), 0);
    }
}

DerivedEntry* derived_first(Query* q, uint64_t key) {
    DerivedIndex* ix = sync_index(q);
    // There is no table until the first entry is filed, and the modulo below must not see zero
    // buckets.
    if (!ix->n_buckets) return nullptr;
    for (DerivedEntry* d = ix->first[key % ix->n_buckets]; d; d = d->next)
        if (d->key == key) return d;
    return nullptr;
}

// Goes on along the same bucket, skipping entries of other keys. A lookup that grows the index
// relinks the entries, so a walk should not be continued across one.
DerivedEntry* derived_next(DerivedEntry* d) {
    for (DerivedEntry* n = d->next; n; n = n->next)
        if (n->key == d->key) return n;
    return nullptr;
}

Expr* share_expr(Query* query, Expr* probe) {
    // oldest first: the first equal entry found is the one every later copy shares
    for (DerivedEntry* d = derived_first(query, derived_key(probe)); d; d = derived_next(d))
        if (d->expr != probe && shallow_eq(d->expr, probe)) return d->expr;
    // Only the list is extended; the next lookup files the new cell. The probe itself becomes the
    // shared node, so its operands must be final by now.
    query->derived_exprs = lappend(query->derived_exprs, probe);
    return probe;
}

// ---------------------------------------------------------------- conversions
namespace {
int type_kind(TType* t) {
    switch (t->tag) {
    case TTYPE_TAG_OBJECT: return TYPE_OBJECT;
    case TTYPE_TAG_VARRAY: return TYPE_VARRAY;
    // A table type with a key type is kept apart as TYPE_ITAB. is_udt_kind does not include it, so
    // its conversions are judged by can_convert and not by is_same_type.
    case TTYPE_TAG_TABLE: return t->key_type ? TYPE_ITAB : TYPE_NESTTAB;
    default: return t->type_id;
    }
}
bool is_udt_kind(int k) { return k == TYPE_OBJECT || k == TYPE_VARRAY || k == TYPE_NESTTAB; }
bool same_builtin(TType* a, TType* b) {
    return a == b || (a->tag == TTYPE_TAG_SCALAR && b->tag == TTYPE_TAG_SCALAR && a->type_id == b->type_id);
}

// Steps 1 to 5 of the conversion: e itself when it needs none; null when it does.
Expr* no_conversion(Expr* e, TType* t, int p) {
    TType* et = e->type;
    if (!et || et->type_id == TYPE_NULL) {
        // Changed in place, so every holder of this node sees the new type. The requested
        // precision is taken only if it is positive and the node has none of its own.
        e->type = t;
        if (p > 0 && e->precision <= 0) e->precision = p;
        return e;
    }
    if ((t->type_id == TYPE_BIN && !et->is_lob) || (t->type_id == TYPE_BLOB && et->is_lob)) return e;
    int tk = type_kind(t), ek = type_kind(et);
    if (is_udt_kind(tk) && is_udt_kind(ek)) {
        // Between two user-defined types there is no cast: they are either the same type, or the
        // conversion is an error.
        if (is_same_type(et, t)) return e;
        om_raise(ERR_LVL_ERROR, ERR_TYPE_CONVER, type_name_of(et), type_name_of(t));
    }
    // A precision of 0 or less asks for none in particular and accepts what is there. CHAR also
    // accepts a shorter source: precision 5 to 10 returns the expression as it is, while 20 to 10
    // goes on to need a conversion.
    if (same_builtin(t, et) && (p == e->precision || p <= 0 || (t->type_id == TYPE_CHAR && e->precision < p))) return e;
    if (et->base_type && t->type_id == et->base_type && (p <= 0 || p == e->precision)) return e;
    if (et->type_id == TYPE_STREAM && (t->type_id == TYPE_CLOB || t->type_id == TYPE_BLOB)) return e;
    // A pair of types with no conversion raises here, so a null result means that a cast is needed
    // and exists.
    if (!can_convert(et, t)) om_raise(ERR_LVL_ERROR, ERR_TYPE_CONVER, type_name_of(et), type_name_of(t));
    return nullptr;
}
}  // namespace

// The result depends on the kind of node: a constant is converted at once into a new constant, a
// parameter is copied with the new type, a subquery is changed in place, and anything else is
// wrapped in a cast node.
Expr* make_expr_cast(Expr* e, TType* t, int precision) {
    switch (e->tag) {
    case T_ExprConst: {
        auto* c = reinterpret_cast<ExprConst*>(e);
        auto* r = reinterpret_cast<ExprConst*>(new_expr(T_ExprConst, t, precision));
        r->flags = e->flags;
        if (var_is_null(&c->value)) return r;
        OMVar from = c->value;  // a view: the conversion never changes its source
        // The view gives up the buffer fields, so the source constant alone keeps its claim to the
        // buffer.
        from.own_buf = nullptr;
        from.buf_word = 0;
        if (!convert_data(&from, e->type->type_id, &r->value, t->type_id, precision))
            om_raise(ERR_LVL_ERROR, ERR_TYPE_CONVER, type_name_of(e->type), type_name_of(t));
        return r;
    }
    case T_ExprParam: {
        auto* r = reinterpret_cast<ExprParam*>(new_expr(T_ExprParam, t, e->precision));
        *r = *reinterpret_cast<ExprParam*>(e);
        // Set after the whole-record copy, which overwrote the type given to new_expr. The copy
        // keeps the parameter's own precision; the requested one is not applied.
        r->type = t;
        return r;
    }
    case T_ExprSubLink: {
        auto* s = reinterpret_cast<ExprSubLink*>(e);
        if (s->subquery && s->subquery->targets) {
            List* first = s->subquery->targets;
            // The cast goes into the subquery's first target, so its rows already carry the wanted
            // type; the outer node then only repeats that type and precision.
            first->data.ptr_value = make_expr_cast(static_cast<Expr*>(lfirst(first)), t, precision);
        }
        e->type = t;
        e->precision = precision;
        return e;
    }
    default: {
        auto* c = reinterpret_cast<ExprCast*>(new_expr(T_ExprCast, t, precision));
        c->operand = e;
        // The cast takes over the operand's name, so a named expression keeps its name after
        // conversion. The text is shared, not copied.
        if (e->name) c->name = e->name;
        return c;
    }
    }
}

// The form without a query: it neither looks for an existing cast nor records a new one, and a
// constant that fails to convert raises at once.
Expr* cast_expr(Expr* e, TType* t, int precision) {
    if (Expr* same = no_conversion(e, t, precision)) return same;
    return make_expr_cast(e, t, precision);
}

Expr* cast_expr(Query* query, Expr* e, TType* t, int precision) {
    if (Expr* same = no_conversion(e, t, precision)) return same;
    for (DerivedEntry* d = derived_first(query, derived_cast_key(e)); d; d = derived_next(d)) {
        Expr* c = d->expr;
        // The operand must be the same node, although equal constants share a key; type and
        // precision are compared because the key leaves them out.
        if (c->tag == T_ExprCast && static_cast<ExprCast*>(c)->operand == e && c->type == t &&
            c->precision == precision)
            return c;
    }
    Expr* r = nullptr;
    if (e->tag == T_ExprConst && in_lazy_branch(query)) {
        // a constant that does not convert raises only if its operand is ever reached
        try {
            r = make_expr_cast(e, t, precision);
        } catch (const OMEx1&) {
            // The failed conversion left its record in the thread's slot; if it stayed, a later
            // pending_error() test would report it for an unrelated lookup.
            clear_pending_error();
            // The cast is built by hand, since make_expr_cast would try to convert the constant
            // again and raise again.
            auto* c = reinterpret_cast<ExprCast*>(new_expr(T_ExprCast, t, precision));
            c->operand = e;
            r = c;
        }
    } else {
        r = make_expr_cast(e, t, precision);
    }
    // Only real cast nodes are recorded for reuse, including those put off in a lazy branch;
    // converted constants, parameters and subqueries are not.
    if (r->tag == T_ExprCast) query->derived_exprs = lappend(query->derived_exprs, r);
    return r;
}
