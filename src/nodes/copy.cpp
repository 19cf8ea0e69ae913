// copy.cpp: clone_node over the generated field tables of the parse records, the narrow
// equal, and the two copies of analysed expressions. clone_node copies by field category
// (node_fields.h), so a field added to a record's list is copied with no edit here.
#include "nodes/copy.h"

#include <stdio.h>
#include <string.h>

#include <unordered_map>
#include <vector>

#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/arith_chain.h"
#include "nodes/node_fields.h"
#include "nodes/nodes.h"
#include "nodes/outer_scope.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/tree_depth.h"

namespace {

// Levels of copy_record and of Copy_Expr open on this thread (bounded by MAX_TREE_DEPTH).
thread_local int t_clone_depth = 0;
// Counted apart from clone_node, so levels of one kind of copy do not use up the bound of the
// other.
thread_local int t_copy_expr_depth = 0;

// The copies made so far by the clone_node call open on this thread, by original record.
// A record met twice (the grammar shares the operand of NULLIF and COALESCE) is copied
// once and the copy is shared the same way: the copy means the same, and nested NULLIFs
// cost one copy per record instead of work doubling with every level.
thread_local std::unordered_map<const Node*, Node*>* t_clone_copies = nullptr;

// Declared ahead because the copying is mutually recursive: copy_record calls copy_field, which
// reaches copy_record again through the lists and children. into_branch says that src is an INTO
// branch of a multi-table INSERT; it matters to the FC_ROWS field alone and is not passed on to
// children.
Node* copy_record(MemCtx* ctx, const Node* src, const NodeKind* kind, bool into_branch);

Value* copy_value(MemCtx* ctx, const Value* v) {
    if (v == nullptr) return nullptr;
    Value* n = mcMakeNode(ctx, Value, static_cast<NodeTag>(v->tag));
    // A text is duplicated into ctx so that the copy does not depend on the source's memory; other
    // kinds fit in the data word.
    if (value_kind_is_text(v->tag)) n->val.str = mc_strdup(ctx, v->val.str);
    else n->val.word = v->val.word;
    return n;
}

// A child met inside a tree: besides the kinds clone_node takes, a literal Value (LIMIT
// and TOP counts, serial options) is copied, so that the copied tree keeps its meaning.
Node* clone_child(MemCtx* ctx, const Node* src) {
    if (src == nullptr) return nullptr;
    // Relies on the tags of the literal kinds lying together between T_Boolean and T_MaxValue; a
    // literal kind numbered outside this range would go to clone_node instead.
    if (src->tag >= T_Boolean && src->tag <= T_MaxValue)
        return reinterpret_cast<Node*>(copy_value(ctx, reinterpret_cast<const Value*>(src)));
    return clone_node(ctx, src);
}

// Copies the elements in order through clone_child, so literals are kept. An element of a kind
// that clone_node does not take comes back as null and is appended as such. A list without
// elements gives null.
List* copy_node_list(MemCtx* ctx, const List* list) {
    List* out = nullptr;
    foreach (c, const_cast<List*>(list))
        out = mc_lappend(ctx, out, clone_child(ctx, static_cast<const Node*>(lfirst(c))));
    return out;
}

// For a list of lists, such as the rows of VALUES: the outer list and each row are new. Passing a
// plain node list here would read its nodes as lists.
List* copy_rows(MemCtx* ctx, const List* rows) {
    List* out = nullptr;
    foreach (c, const_cast<List*>(rows))
        out = mc_lappend(ctx, out, copy_node_list(ctx, static_cast<const List*>(lfirst(c))));
    return out;
}

// INTO branches of a multi-table INSERT: InsertStmt records whose values are one row.
List* copy_into_branches(MemCtx* ctx, const List* list) {
    List* out = nullptr;
    const NodeKind* ins = parse_node_kind(T_InsertStmt);
    foreach (c, const_cast<List*>(list)) {
        const Node* n = static_cast<const Node*>(lfirst(c));
        // Calls copy_record directly because clone_node has no way to say that the record is an
        // INTO branch.
        Node* copy = IsA(n, T_InsertStmt) ? copy_record(ctx, n, ins, true) : clone_child(ctx, n);
        out = mc_lappend(ctx, out, copy);
    }
    return out;
}

// WHEN branches of a multi-table INSERT: InsertWhen is copied only here.
List* copy_insert_whens(MemCtx* ctx, const List* list) {
    List* out = nullptr;
    const NodeKind* when = parse_node_kind(T_InsertWhen);
    foreach (c, const_cast<List*>(list)) {
        const Node* n = static_cast<const Node*>(lfirst(c));
        // Goes past clone_node and its test of kind->cloned, which decides what may be copied from
        // outside.
        Node* copy = IsA(n, T_InsertWhen) ? copy_record(ctx, n, when, false) : clone_child(ctx, n);
        out = mc_lappend(ctx, out, copy);
    }
    return out;
}

// These options are not described by the field tables, so their members are copied by name: a
// member added to SeqOption needs a line here, or it stays zero in the copy. A null element stays
// null.
List* copy_seq_options(MemCtx* ctx, const List* list) {
    List* out = nullptr;
    foreach (c, const_cast<List*>(list)) {
        const SeqOption* o = static_cast<const SeqOption*>(lfirst(c));
        SeqOption* n = nullptr;
        if (o != nullptr) {
            n = static_cast<SeqOption*>(mc_alloc0(ctx, sizeof(SeqOption)));
            n->code = o->code;
            n->value = mc_strdup(ctx, o->value);
        }
        out = mc_lappend(ctx, out, n);
    }
    return out;
}

DataFileSpec* copy_data_file(MemCtx* ctx, const DataFileSpec* f) {
    if (f == nullptr) return nullptr;
    DataFileSpec* n = static_cast<DataFileSpec*>(mc_alloc0(ctx, sizeof(DataFileSpec)));
    *n = *f;
    // The assignment before this took over the source's pointer; without the duplicate both
    // records would share one path. A further pointer member would need the same treatment.
    n->path = mc_strdup(ctx, f->path);
    return n;
}

List* copy_data_files(MemCtx* ctx, const List* list) {
    List* out = nullptr;
    foreach (c, const_cast<List*>(list))
        out = mc_lappend(ctx, out, copy_data_file(ctx, static_cast<const DataFileSpec*>(lfirst(c))));
    return out;
}

// The member at a table offset, as a reference of type T. Nothing checks T against the member's
// real type; the category in copy_field must imply it.
template <typename T>
T& field(void* rec, const NodeField& f) {
    return *reinterpret_cast<T*>(static_cast<char*>(rec) + f.off);
}
template <typename T>
const T& field(const void* rec, const NodeField& f) {
    return *reinterpret_cast<const T*>(static_cast<const char*>(rec) + f.off);
}

// Copies one member according to its category, which settles how deep the copy goes: the bytes, a
// duplicated text, a cloned child or a list with its elements. Since the table drives this, a
// member given the wrong category is either shared by mistake or read as the wrong type.
void copy_field(MemCtx* ctx, const Node* src, Node* dst, const NodeField& f, bool into_branch) {
    switch (f.cat) {
    case FC_SCALAR:
    // A shared member is copied as its bytes, so a pointer in it leads to the same object from
    // both records.
    case FC_SHARED:
        memcpy(reinterpret_cast<char*>(dst) + f.off, reinterpret_cast<const char*>(src) + f.off, f.size);
        break;
    case FC_TEXT: field<char*>(dst, f) = mc_strdup(ctx, field<char*>(src, f)); break;
    case FC_NODE: field<Node*>(dst, f) = clone_child(ctx, field<Node*>(src, f)); break;
    case FC_NLIST: field<List*>(dst, f) = copy_node_list(ctx, field<List*>(src, f)); break;
    case FC_SLIST: field<List*>(dst, f) = clone_slist(ctx, field<List*>(src, f)); break;
    case FC_LLIST: field<List*>(dst, f) = copy_rows(ctx, field<List*>(src, f)); break;
    case FC_ROWS:
        // In an INTO branch the field is one row, a list of expressions; elsewhere it is a list of
        // such rows. Treating one as the other would read an expression as a list.
        field<List*>(dst, f) =
            into_branch ? copy_node_list(ctx, field<List*>(src, f)) : copy_rows(ctx, field<List*>(src, f));
        break;
    case FC_INTOS: field<List*>(dst, f) = copy_into_branches(ctx, field<List*>(src, f)); break;
    case FC_WHENS: field<List*>(dst, f) = copy_insert_whens(ctx, field<List*>(src, f)); break;
    case FC_VALUE: field<Value*>(dst, f) = copy_value(ctx, field<Value*>(src, f)); break;
    case FC_LITWORD: {
        // The literal's kind is the int32 right before its data word.
        int32_t kind = *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(src) + f.off - 4);
        const ValueWord& from = field<ValueWord>(src, f);
        ValueWord& to = field<ValueWord>(dst, f);
        // The word holds either a pointer or plain data, and the kind alone tells which; a text
        // copied as a word would still point into the source's memory.
        if (value_kind_is_text(kind)) to.str = mc_strdup(ctx, from.str);
        else to.word = from.word;
        break;
    }
    case FC_SEQOPTS: field<List*>(dst, f) = copy_seq_options(ctx, field<List*>(src, f)); break;
    case FC_DFSPEC: field<DataFileSpec*>(dst, f) = copy_data_file(ctx, field<DataFileSpec*>(src, f)); break;
    case FC_DFSPECS: field<List*>(dst, f) = copy_data_files(ctx, field<List*>(src, f)); break;
    case FC_PRAGMA_ARGS:
        field<List*>(dst, f) = pragma_has_exception_arg(reinterpret_cast<const PragmaDef*>(src))
                                   ? copy_node_list(ctx, field<List*>(src, f))
                                   : clone_slist(ctx, field<List*>(src, f));
        break;
    case FC_PATTERN_LEFT:
        // The same member holds a text or a node, depending on the pattern; the test reads the
        // source, as the copy may not be filled yet.
        if (text_pattern_left_is_text(reinterpret_cast<const TextPattern*>(src)))
            field<char*>(dst, f) = mc_strdup(ctx, field<char*>(src, f));
        else field<Node*>(dst, f) = clone_child(ctx, field<Node*>(src, f));
        break;
    }
}

// A left-deep chain (arith_chain.h: arithmetic, or set operations) from the top link src,
// under copy_record's level: the links below it are copied from the chain's foot up in a
// loop, each taking the copy below it as its left operand (the field at left_off), so the
// chain's length costs no level. A link copied before (a shared sub-tree) ends the walk
// down and is used as it is.
Node* copy_left_chain(MemCtx* ctx, const Node* src, const NodeKind* kind, bool (*is_link)(const Node*),
                      size_t left_off) {
    // Reaches the left operand by its offset, which lets one routine serve OperExpr and
    // SelectStmt.
    auto left_of = [left_off](const Node* n) {
        return *reinterpret_cast<Node* const*>(reinterpret_cast<const char*>(n) + left_off);
    };
    // src goes in untested: copy_record has already found that it is a link and has no copy yet.
    std::vector<const Node*> spine{src};
    Node* foot = nullptr;
    for (const Node* n = left_of(src);; n = left_of(n)) {
        auto done = t_clone_copies->find(n);
        if (done != t_clone_copies->end()) {
            foot = done->second;
            break;
        }
        // The first operand that is no link ends the chain. It is cloned the usual way, one level
        // below the chain however many links lie above it.
        if (!is_link(n)) {
            foot = clone_child(ctx, n);
            break;
        }
        spine.push_back(n);
    }
    // For a + b + c + d the spine is the link ending in d, then c, then b, and foot is the copy of
    // a. The link a + b is built first, then the one with c, then the one with d, which is
    // returned.
    for (size_t i = spine.size(); i-- > 0;) {
        const Node* link = spine[i];
        Node* dst = mcNewNode(ctx, static_cast<int>(kind->size), static_cast<NodeTag>(link->tag));
        // The kind of the top link serves for the rest too, because is_link admits a single tag.
        // The left member is skipped here: cloning it would bring back the recursion that the loop
        // avoids.
        for (int f = 0; f < kind->nfields; f++)
            if (kind->fields[f].off != left_off) copy_field(ctx, link, dst, kind->fields[f], false);
        *reinterpret_cast<Node**>(reinterpret_cast<char*>(dst) + left_off) = foot;
        // Also notes the top link, since copy_record returns this result without noting it.
        t_clone_copies->emplace(link, dst);
        foot = dst;
    }
    return foot;
}

// The position words are left zero: a copy does not point into a request text.
Node* copy_record(MemCtx* ctx, const Node* src, const NodeKind* kind, bool into_branch) {
    TreeDepthGuard level(t_clone_depth, "clone_node");
    // From here on t_clone_copies points to a map, which this function and copy_left_chain use
    // without testing for null. Nested calls share it, so a record met in two branches of the tree
    // is recognised.
    OuterScope<std::unordered_map<const Node*, Node*>> scope(t_clone_copies);
    // Looked up before the chain tests, so a chain already copied is not walked again.
    auto done = t_clone_copies->find(src);
    if (done != t_clone_copies->end()) return done->second;
    // Takes the loop when at least two links follow each other; a single operator has no spine to
    // save and is copied below like any record.
    if (is_arith_link(src) && is_arith_link(reinterpret_cast<const OperExpr*>(src)->left))
        return copy_left_chain(ctx, src, kind, is_arith_link, offsetof(OperExpr, left));
    if (is_setop_link(src) && is_setop_link(reinterpret_cast<const Node*>(stmt_cast<SelectStmt>(src)->left)))
        return copy_left_chain(ctx, src, kind, is_setop_link, offsetof(SelectStmt, left));
    Node* dst = mcNewNode(ctx, static_cast<int>(kind->size), static_cast<NodeTag>(src->tag));
    for (int i = 0; i < kind->nfields; i++) copy_field(ctx, src, dst, kind->fields[i], into_branch);
    t_clone_copies->emplace(src, dst);
    return dst;
}

}  // namespace

// Null comes back for a null source, for a tag without a field table and for a kind not marked as
// cloned. No error is raised, so a caller that may meet such kinds has to test the result.
Node* clone_node(MemCtx* ctx, const Node* src) {
    if (src == nullptr) return nullptr;
    const NodeKind* kind = parse_node_kind(src->tag);
    if (kind == nullptr || !kind->cloned) return nullptr;
    return copy_record(ctx, src, kind, false);
}

List* clone_list(MemCtx* ctx, const List* list) { return copy_node_list(ctx, list); }

// For lists whose elements are C strings. It must not be given a node list, nor clone_list a
// string list: the elements carry nothing that would reveal the mistake.
List* clone_slist(MemCtx* ctx, const List* list) {
    List* out = nullptr;
    foreach (c, const_cast<List*>(list))
        out = mc_lappend(ctx, out, mc_strdup(ctx, static_cast<const char*>(lfirst(c))));
    return out;
}

// ---------------------------------------------------------------- equal

namespace {

bool text_equal(const char* a, const char* b) {
    // Two missing texts are equal; a missing one differs from an empty one.
    if (a == nullptr || b == nullptr) return a == b;
    return strcmp(a, b) == 0;
}

}  // namespace

// Knows three kinds of record. For the others false means "not the same pointer", not "different
// content", so a caller may act on true but should not conclude a difference from false.
bool equal(const void* a, const void* b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    int tag = nodeTag(a);
    if (tag != nodeTag(b)) return false;
    switch (tag) {
    case T_IndexElem: {
        const IndexElem* x = static_cast<const IndexElem*>(a);
        const IndexElem* y = static_cast<const IndexElem*>(b);
        // args is compared by address: two elements with separately built argument lists are
        // unequal even if the lists read alike.
        return text_equal(x->name, y->name) && x->args == y->args && x->desc == y->desc;
    }
    case T_ExprColumn: {
        const ExprAttr* x = static_cast<const ExprAttr*>(a);
        const ExprAttr* y = static_cast<const ExprAttr*>(b);
        // Columns match when they name the same field of the same relation object; names and
        // aliases play no part.
        return x->rel == y->rel && x->field_no == y->field_no;
    }
    case T_ExprConst: {
        const OMVar* x = &static_cast<const ExprConst*>(a)->value;
        const OMVar* y = &static_cast<const ExprConst*>(b)->value;
        // The flag is compared first, so a null never equals a value that happens to have the same
        // length and bytes.
        if ((x->len_word & VAR_NOTNULL) != (y->len_word & VAR_NOTNULL)) return false;
        if (var_len(x) != var_len(y)) return false;
        return memcmp(var_data(x), var_data(y), var_len(x)) == 0;
    }
    default: return false;
    }
}

// ---------------------------------------------------------------- analysed expressions

namespace {

// The kinds dup_expr may duplicate. A kind left out is not refused: dup_expr then returns the
// original, so a new expression kind has to be entered here to get a record of its own.
bool dup_expr_handles(int tag) {
    switch (tag) {
    case T_ExprCast:
    case T_ExprRownum:
    case T_ExprLtreeCol:
    case T_ExprColumn:
    case T_ExprConst:
    case T_ExprParam:
    case T_ExprConstructor:
    case T_ExprFunc:
    case T_ExprOp:
    case T_ExprBetween:
    case T_ExprAnd:
    case T_ExprOr:
    case T_ExprNot:
    case T_ExprMax:
    case T_ExprMin:
    case T_ExprLeast:
    case T_ExprGreatest:
    case T_ExprAggr:
    case T_ExprSubLink:
    case T_ExprCase:
    case T_ExprWhen:
    case T_ExprNvl:
    case T_ExprIf:
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprPrior:
    case T_ExprRecMember:
    case T_ExprRowMember:
    case T_ExprCurMember:
    case T_ExprTabElem:
    case T_ExprITabElem:
    case T_ExprVarrayElem:
    case T_ExprIn:
    case T_ExprVIn:
    case T_ExprGrouping:
    case T_ExprGroupingId:
    case T_ExprWindow: return true;
    default: return false;
    }
}

// A new node in the current context holding the source's words.
template <typename T>
T* shallow_copy(const T* src) {
    // The size comes from the tag and not from T, so the whole record is copied even when T is a
    // common type for several tags. The child pointers still lead to the source's children until
    // the caller replaces them.
    int size = expr_record_size(src->tag);
    T* n = reinterpret_cast<T*>(newNode(size, static_cast<NodeTag>(src->tag)));
    memcpy(static_cast<void*>(n), static_cast<const void*>(src), static_cast<size_t>(size));
    return n;
}

List* copy_expr_list(List* list) {
    List* out = nullptr;
    foreach (c, list) out = lappend(out, Copy_Expr(static_cast<Expr*>(lfirst(c))));
    return out;
}

// ORDER BY keys of a window: new keys over copies of their expressions.
List* copy_sort_keys(List* list) {
    List* out = nullptr;
    foreach (c, list) {
        SortKey* k = static_cast<SortKey*>(lfirst(c));
        // An element that is not a SortKey is put into the new list as it is, shared with the
        // source.
        if (IsA(k, T_SortKey)) {
            SortKey* n = makeNode(SortKey, T_SortKey);
            *n = *k;
            n->expr = Copy_Expr(k->expr);
            k = n;
        }
        out = lappend(out, k);
    }
    return out;
}

}  // namespace

// Duplicates the one record in ctx and leaves its children shared, unlike Copy_Expr, which goes
// down the tree. For a kind not in dup_expr_handles the result is the source itself, with its
// const cast away, so writing to the result may change the original.
Expr* dup_expr(MemCtx* ctx, const Expr* e) {
    if (e == nullptr) return nullptr;
    if (!dup_expr_handles(e->tag)) return const_cast<Expr*>(e);
    int size = expr_record_size(e->tag);
    Node* n = mcNewNode(ctx, size, static_cast<NodeTag>(e->tag));
    memcpy(static_cast<void*>(n), static_cast<const void*>(e), static_cast<size_t>(size));
    return reinterpret_cast<Expr*>(n);
}

namespace {

// The copies made below a CASE by the Copy_Expr call open on this thread, by original
// record: the operand a CASE keeps in two places (NULLIF, COALESCE) is copied once and
// its copy shared the same way, so nested ones do not cost work that doubles per level.
thread_local std::unordered_map<const Expr*, Expr*>* t_copy_expr_copies = nullptr;

Expr* copy_expr_record(Expr* e);

}  // namespace

// Copies an analysed tree into the current context; the work by kind is done in copy_expr_record.
// The map exists only below a CASE, so elsewhere a record reached by two paths is copied twice.
Expr* Copy_Expr(Expr* e) {
    if (e == nullptr) return nullptr;
    if (t_copy_expr_copies != nullptr) {
        auto done = t_copy_expr_copies->find(e);
        if (done != t_copy_expr_copies->end()) return done->second;
    }
    Expr* copy = copy_expr_record(e);
    // Noted after the copy is complete. Leaves are noted too, mapped to themselves, as
    // copy_expr_record returns them unchanged.
    if (t_copy_expr_copies != nullptr) t_copy_expr_copies->emplace(e, copy);
    return copy;
}

namespace {

// As copy_arith_chain, for Copy_Expr: a chain of operators from its top link, the links
// below it copied from the foot up in a loop (below a CASE, each noted as Copy_Expr notes it).
Expr* copy_op_chain(ExprOp* top) {
    std::vector<ExprOp*> spine{top};
    Expr* foot = nullptr;
    // The cast in the step is valid because the loop goes on only after is_op_link has found n to
    // be an ExprOp.
    for (Expr* n = top->left;; n = static_cast<ExprOp*>(n)->left) {
        if (t_copy_expr_copies != nullptr) {
            auto done = t_copy_expr_copies->find(n);
            if (done != t_copy_expr_copies->end()) {
                foot = done->second;
                break;
            }
        }
        // The operand at the foot may be of any kind, so it goes back through Copy_Expr, which
        // also notes it.
        if (!is_op_link(n)) {
            foot = Copy_Expr(n);
            break;
        }
        spine.push_back(static_cast<ExprOp*>(n));
    }
    for (size_t i = spine.size(); i-- > 0;) {
        ExprOp* n = shallow_copy(spine[i]);
        // shallow_copy left the source's operand here; the copy made in the round before takes its
        // place.
        n->left = foot;
        // Right operands do recurse, so a chain inside one is walked by its own call one level
        // down.
        n->right = Copy_Expr(n->right);
        // The top link is left out because Copy_Expr, from which this call came, notes it on
        // return; the links below never pass through Copy_Expr.
        if (i > 0 && t_copy_expr_copies != nullptr) t_copy_expr_copies->emplace(spine[i], n);
        foot = n;
    }
    return foot;
}

Expr* copy_expr_record(Expr* e) {
    // Throughout this function a case first copies the record and then replaces its child pointers
    // one by one. A child member added to a record has to be added to its case as well, or the
    // copy goes on sharing that child with the source.
    TreeDepthGuard level(t_copy_expr_depth, "Copy_Expr");
    switch (e->tag) {
    // Leaves are shared.
    case T_ExprRownum:
    case T_ExprColumn:
    case T_ExprIdxFilter:
    case T_ExprConst:
    case T_ExprParam:
    case T_ExprConstructor:
    case T_ExprRecMember:
    case T_ExprRowMember:
    case T_ExprCurMember:
    case T_ExprTabElem:
    case T_ExprITabElem:
    case T_ExprVarrayElem: return e;
    case T_ExprCast: {
        ExprCast* n = shallow_copy(static_cast<ExprCast*>(e));
        n->operand = Copy_Expr(n->operand);
        return n;
    }
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprPrior: {
        ExprUnary* n = shallow_copy(static_cast<ExprUnary*>(e));
        n->operand = Copy_Expr(n->operand);
        return n;
    }
    case T_ExprNot: {
        ExprNot* n = shallow_copy(static_cast<ExprNot*>(e));
        n->operand = Copy_Expr(n->operand);
        return n;
    }
    case T_ExprLtreeCol: {
        ExprTreePseudo* n = shallow_copy(static_cast<ExprTreePseudo*>(e));
        if (n->arg != nullptr) n->arg = Copy_Expr(n->arg);
        return n;
    }
    case T_ExprFunc: {
        ExprFunc* n = shallow_copy(static_cast<ExprFunc*>(e));
        n->args = copy_expr_list(n->args);
        return n;
    }
    case T_ExprOp: {
        // Tests the left operand: with at least two operators in a row the loop takes over, so a
        // long sum does not use up the depth bound.
        if (is_op_link(static_cast<ExprOp*>(e)->left)) return copy_op_chain(static_cast<ExprOp*>(e));
        ExprOp* n = shallow_copy(static_cast<ExprOp*>(e));
        n->left = Copy_Expr(n->left);
        n->right = Copy_Expr(n->right);
        return n;
    }
    case T_ExprAnd:
    case T_ExprOr: {
        ExprBool* n = shallow_copy(static_cast<ExprBool*>(e));
        n->left = Copy_Expr(n->left);
        n->right = Copy_Expr(n->right);
        return n;
    }
    case T_ExprMax:
    case T_ExprMin: {
        ExprMinMax* n = shallow_copy(static_cast<ExprMinMax*>(e));
        n->left = Copy_Expr(n->left);
        n->right = Copy_Expr(n->right);
        return n;
    }
    case T_ExprBetween: {
        ExprBetween* n = shallow_copy(static_cast<ExprBetween*>(e));
        n->value = Copy_Expr(n->value);
        n->low = Copy_Expr(n->low);
        n->high = Copy_Expr(n->high);
        return n;
    }
    case T_ExprLeast: {
        ExprLeast* n = shallow_copy(static_cast<ExprLeast*>(e));
        n->args = copy_expr_list(n->args);
        return n;
    }
    case T_ExprGreatest: {
        ExprGreatest* n = shallow_copy(static_cast<ExprGreatest*>(e));
        n->args = copy_expr_list(n->args);
        return n;
    }
    case T_ExprAggr: {
        // The aggregate record stays shared; its argument is replaced in place.
        ExprAggrRef* n = shallow_copy(static_cast<ExprAggrRef*>(e));
        // The source expression refers to the same aggregate record, so after this both see the
        // copied argument.
        if (n->aggr != nullptr) n->aggr->arg = Copy_Expr(n->aggr->arg);
        return n;
    }
    case T_ExprSubLink: {
        // The sub-query stays shared; its target list and conditions are replaced in place.
        ExprSubLink* n = shallow_copy(static_cast<ExprSubLink*>(e));
        n->left_exprs = copy_expr_list(n->left_exprs);
        n->outer_keys = copy_expr_list(n->outer_keys);
        n->extra_cond = Copy_Expr(n->extra_cond);
        // The Query is reached by both the source and the copy, so its new target list and
        // conditions are visible from either.
        if (Query* q = n->subquery) {
            q->targets = copy_expr_list(q->targets);
            q->where = Copy_Expr(q->where);
            q->having = Copy_Expr(q->having);
        }
        return n;
    }
    case T_ExprCase: {
        // Has to be open before the branches are copied: the operand shared between a WHEN and its
        // result is recognised only if its first copy was noted. A CASE inside this one works with
        // the same map.
        OuterScope<std::unordered_map<const Expr*, Expr*>> shared(t_copy_expr_copies);
        ExprCase* n = shallow_copy(static_cast<ExprCase*>(e));
        n->whens = copy_expr_list(n->whens);
        n->else_expr = Copy_Expr(n->else_expr);
        return n;
    }
    case T_ExprWhen: {
        ExprWhen* n = shallow_copy(static_cast<ExprWhen*>(e));
        n->cond = Copy_Expr(n->cond);
        n->result = Copy_Expr(n->result);
        return n;
    }
    case T_ExprNvl: {
        ExprNvl* n = shallow_copy(static_cast<ExprNvl*>(e));
        n->tested = Copy_Expr(n->tested);
        n->if_null = Copy_Expr(n->if_null);
        n->if_not_null = Copy_Expr(n->if_not_null);
        return n;
    }
    case T_ExprIf: {
        ExprIf* n = shallow_copy(static_cast<ExprIf*>(e));
        n->cond = Copy_Expr(n->cond);
        n->then_expr = Copy_Expr(n->then_expr);
        n->else_expr = Copy_Expr(n->else_expr);
        return n;
    }
    case T_ExprIn: {
        ExprIn* n = shallow_copy(static_cast<ExprIn*>(e));
        n->tested = Copy_Expr(n->tested);
        n->values = copy_expr_list(n->values);
        return n;
    }
    case T_ExprVIn: {
        ExprVIn* n = shallow_copy(static_cast<ExprVIn*>(e));
        n->row = copy_expr_list(n->row);
        // Each row is a list of expressions, so the outer list is rebuilt here around copied rows;
        // copy_expr_list on the outer list would take the rows for expressions.
        List* rows = nullptr;
        foreach (c, n->rows) rows = lappend(rows, copy_expr_list(static_cast<List*>(lfirst(c))));
        n->rows = rows;
        return n;
    }
    case T_ExprGrouping: {
        ExprGrouping* n = shallow_copy(static_cast<ExprGrouping*>(e));
        n->arg = Copy_Expr(n->arg);
        return n;
    }
    case T_ExprGroupingId: {
        ExprGroupingId* n = shallow_copy(static_cast<ExprGroupingId*>(e));
        n->args = copy_expr_list(n->args);
        return n;
    }
    case T_ExprWindow: {
        ExprWindow* n = shallow_copy(static_cast<ExprWindow*>(e));
        n->arg = Copy_Expr(n->arg);
        n->partition = copy_expr_list(n->partition);
        // The order list holds SortKey records instead of expressions, hence the separate copier.
        n->order = copy_sort_keys(n->order);
        n->default_expr = Copy_Expr(n->default_expr);
        n->extra_args = copy_expr_list(n->extra_args);
        n->frame_start_expr = Copy_Expr(n->frame_start_expr);
        n->frame_end_expr = Copy_Expr(n->frame_end_expr);
        return n;
    }
    default:
        // An unknown kind is reported on standard output and handed back uncopied; the copy
        // continues and shares that sub-tree with the source.
        printf("Not Supported type:%d\r\n", e->tag);
        fflush(stdout);
        return e;
    }
}

}  // namespace

// Copies a type description into ctx, with its names, member types and element types. The result
// may be the argument itself, for a shared type or an id not handled below, so the caller must not
// take it for a private record without checking.
TType* clone_type(MemCtx* ctx, TType* type) {
    if (!type) return nullptr;
    if (type->shared) return type;
    TypeID id = type->type_id;
    // Gives the copy its own name. In the branch below it must run after the assignment, which has
    // put the source's pointer there.
    auto dup_name = [&](TType* t) { t->name = type->name ? mc_strdup(ctx, type->name) : nullptr; };
    // These types are copied flat: apart from the name, pointers in the record remain those of the
    // source.
    if (id <= MAX_BUILTIN_TYPE || id == TYPE_OBJECT) {
        TType* t = static_cast<TType*>(mc_alloc(ctx, sizeof(TType)));
        *t = *type;
        if (id == TYPE_OBJECT) t->tag = TTYPE_TAG_OBJECT;
        dup_name(t);
        return t;
    }
    // From here on the record starts as zeros and each case fills in what its kind uses. A member
    // added to TType reaches these copies only if it is added to the cases too.
    TType* t = static_cast<TType*>(mc_alloc0(ctx, sizeof(TType)));
    t->type_id = id;
    dup_name(t);
    switch (id) {
    case TYPE_RECORD:
    case TYPE_RECORD2:
    case TYPE_RECORD3:
        t->tag = TTYPE_TAG_RECORD;
        t->n_members = type->n_members;
        // A record without members keeps a null array.
        if (type->n_members > 0) {
            t->members = static_cast<TypeMember*>(mc_alloc0(ctx, sizeof(TypeMember) * type->n_members));
            for (int i = 0; i < type->n_members; i++) {
                const TypeMember& s = type->members[i];
                TypeMember& d = t->members[i];
                d.name = s.name ? mc_strdup(ctx, s.name) : nullptr;
                d.flag1 = s.flag1;
                d.flag2 = s.flag2;
                d.prec = s.prec;
                // Member types may be records or tables themselves and are cloned the same way,
                // with shared ones kept.
                d.type = clone_type(ctx, s.type);
                // The default is a parse tree, so clone_node applies, and the member has no
                // default in the copy if the source had none.
                d.def_expr = clone_node(ctx, s.def_expr);
            }
        }
        return t;
    case TYPE_VARRAY:
        t->tag = TTYPE_TAG_VARRAY;
        t->limit = type->limit;  // a copy keeps its limit and element, or its variables lose them
        t->elem_type_id = type->elem_type_id;
        t->elem_prec = type->elem_prec;
        break;
    case TYPE_NESTTAB:
    case TYPE_ITAB:
        t->tag = TTYPE_TAG_TABLE;
        // The key description is taken over as it stands; the element type is cloned after the
        // switch.
        t->key_type = type->key_type;
        t->key_type_id = type->key_type_id;
        t->elem_type_id = type->elem_type_id;
        t->elem_prec = type->elem_prec;
        break;
    case TYPE_CURSOR:
    case TYPE_REFCUR: t->tag = TTYPE_TAG_CURSOR; break;
    default:
        // Undoes the half-built copy, the name first because it is reached through t, and falls
        // back to the source.
        mc_free(t->name);
        mc_free(t);
        return type;
    }
    // Reached by the array, table and cursor kinds. A missing element type stays null, as
    // clone_type returns null for null.
    t->elem_type = clone_type(ctx, type->elem_type);
    return t;
}
