// dup_eval.cpp: the deep copy of expression trees. Each kind's node is copied whole
// first (its scalar fields and shared descriptors come along), then every pointer it
// owns is replaced by a copy in the target memory.
#include "exec/expr/dup_eval.h"

#include <string.h>

#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "nodes/eval_nodes.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

// Allocates a node under the source's tag and copies sizeof(T) bytes over it, so T must be the
// record type that tag stands for. The result still holds the source's pointers: the caller has to
// replace those to owned children before handing the node on.
template <class T>
T* node_copy(MemCtx* mem, const Eval* e) {
    T* n = reinterpret_cast<T*>(mcNewNode(mem, int(sizeof(T)), NodeTag(e->tag)));
    memcpy(static_cast<void*>(n), static_cast<const void*>(e), sizeof(T));
    return n;
}

// The array and its trees are both new in mem. A null array or a count of 0 gives null, and a null
// element stays null because dup_eval passes null through.
Eval** dup_array(MemCtx* mem, Eval* const* src, uint32_t n) {
    if (!src || n == 0) return nullptr;
    auto* a = static_cast<Eval**>(mc_alloc0(mem, sizeof(Eval*) * n));
    for (uint32_t i = 0; i < n; i++) a[i] = dup_eval(mem, src[i]);
    return a;
}

// The value rule of constants: a zero cell filled as the planner's makers fill theirs
// (an object cloned and owned; data above 8 bytes in an own buffer of its length).
void dup_value(MemCtx* mem, OMVar* to, const OMVar* from) {
    // When the cell sits in a node copied whole, it still holds the source's buffer pointer and
    // ownership bits. Zeroing drops them before the copy, so from must be the source's cell and
    // not the one being filled.
    memset(to, 0, sizeof(*to));
    pls_cell_copy(to, from, mem, false);
}

}  // namespace

// Recurses by tag, each case naming the record type of its tag and replacing the children that
// type owns. Nothing remembers nodes already copied, so a subtree reached from two parents becomes
// two copies. A new kind needs its own case here, else it is refused.
Eval* dup_eval(MemCtx* mem, const Eval* e) {
    if (!e) return nullptr;
    switch (e->tag) {
        case EVAL_UPD_COL:
            return node_copy<EvalUpdCol>(mem, e);
        case EVAL_FIELD_VAL: {
            auto* n = node_copy<EvalFieldVal>(mem, e);
            // n still points at the source's child here, so the call reads that child and the
            // assignment then puts the copy in its place. The cases below use the same pattern.
            n->default_expr = dup_eval(mem, n->default_expr);
            return n;
        }
        case EVAL_KEY_COL:
            return node_copy<EvalKeyCol>(mem, e);
        case EVAL_NEW_DATA:
        case EVAL_OLD_DATA:
            // One record serves both tags; the tag kept from the source is what compute_row_data
            // tests to choose the OLD or the NEW row.
            return node_copy<EvalRowData>(mem, e);
        case EVAL_PRIOR_COL:
        case EVAL_LTREE_COL:
        case EVAL_CONNECT_BY_ROOT:
            return node_copy<EvalColNo>(mem, e);
        case EVAL_CONNECT_BY_PATH: {
            auto* n = node_copy<EvalConnectByPath>(mem, e);
            // Read from e, not from n: dup_value zeroes its target first, so n's own separator
            // would be lost before it was copied.
            dup_value(mem, &n->separator, &static_cast<const EvalConnectByPath*>(e)->separator);
            return n;
        }
        case EVAL_SLOT_COL:
            return node_copy<EvalSlotCol>(mem, e);
        case EVAL_COUNT_STAR:
            return node_copy<EvalCountStar>(mem, e);
        case EVAL_FUNCALL: {
            auto* n = node_copy<EvalFuncall>(mem, e);
            // The count is tested before the cast, since a negative one would turn into a huge
            // unsigned length.
            n->args = dup_array(mem, n->args, n->arg_count > 0 ? uint32_t(n->arg_count) : 0);
            return n;
        }
        case EVAL_CAST: {
            auto* n = node_copy<EvalCast>(mem, e);
            n->operand = dup_eval(mem, n->operand);
            return n;
        }
        case EVAL_OPER: {
            // a chain of operators: copied from its foot up in a loop (nodes/arith_chain.h)
            std::vector<const EvalOper*> spine;
            // Follows first links only. For ((a + b) + c) + d the spine gets the operators of d, c
            // and b in that order, and below stops at a, which may also be null.
            const Eval* below = e;
            for (; below && below->tag == EVAL_OPER; below = static_cast<const EvalOper*>(below)->first)
                spine.push_back(static_cast<const EvalOper*>(below));
            Eval* foot = dup_eval(mem, below);
            // Runs from the innermost operator to the root, each copy becoming the first operand
            // of the next, so foot ends as the copy of e. Only second and third recurse, so a long
            // left-leaning chain does not deepen the stack.
            for (size_t i = spine.size(); i-- > 0;) {
                auto* n = node_copy<EvalOper>(mem, spine[i]);
                n->first = foot;
                n->second = dup_eval(mem, n->second);
                n->third = dup_eval(mem, n->third);
                foot = n;
            }
            return foot;
        }
        case EVAL_ISNUL:
        case EVAL_NOTNUL:
        case EVAL_BOOL_NOT: {
            auto* n = node_copy<EvalUnary>(mem, e);
            n->operand = dup_eval(mem, n->operand);
            return n;
        }
        case EVAL_BOOL_AND:
        case EVAL_BOOL_OR: {
            auto* n = node_copy<EvalBinary>(mem, e);
            n->left = dup_eval(mem, n->left);
            n->right = dup_eval(mem, n->right);
            return n;
        }
        case EVAL_MAX:
        case EVAL_MIN: {
            auto* n = node_copy<EvalMinMax>(mem, e);
            n->first = dup_eval(mem, n->first);
            n->second = dup_eval(mem, n->second);
            return n;
        }
        case EVAL_LEAST:
        case EVAL_GREATEST: {
            auto* n = node_copy<EvalLeast>(mem, e);
            n->args = dup_array(mem, n->args, n->arg_count);
            return n;
        }
        case EVAL_CASE: {
            auto* n = node_copy<EvalCase>(mem, e);
            // n->whens still points at the source's list; the first write through tail replaces
            // it, with null if there are no entries. Appending at the tail keeps the WHEN order,
            // which decides the branch when several conditions hold.
            WhenNode** tail = &n->whens;
            for (const WhenNode* w = static_cast<const EvalCase*>(e)->whens; w; w = w->next) {
                auto* c = static_cast<WhenNode*>(mc_alloc0(mem, sizeof(WhenNode)));
                c->cond = dup_eval(mem, w->cond);
                c->result = dup_eval(mem, w->result);
                *tail = c;
                tail = &c->next;
            }
            *tail = nullptr;
            n->else_result = dup_eval(mem, n->else_result);
            return n;
        }
        case EVAL_NVL: {
            auto* n = node_copy<EvalNvl>(mem, e);
            n->tested = dup_eval(mem, n->tested);
            n->if_null = dup_eval(mem, n->if_null);
            n->if_not_null = dup_eval(mem, n->if_not_null);
            return n;
        }
        case EVAL_IF: {
            auto* n = node_copy<IfNode>(mem, e);
            n->cond = dup_eval(mem, n->cond);
            n->first = dup_eval(mem, n->first);
            n->second = dup_eval(mem, n->second);
            return n;
        }
        case EVAL_CONST: {
            // Not copied whole like the other kinds: only type and value are carried over, so a
            // field added to EvalConst must be copied here too.
            auto* n = reinterpret_cast<EvalConst*>(mcNewNode(mem, int(sizeof(EvalConst)), EVAL_CONST));
            n->type = e->type;
            dup_value(mem, &n->value, &static_cast<const EvalConst*>(e)->value);
            return n;
        }
        case EVAL_IN: {
            const auto* s = static_cast<const EvalIn*>(e);
            auto* n = node_copy<EvalIn>(mem, e);
            n->tested = dup_eval(mem, s->tested);
            const uint32_t count = s->bucket_count;
            // A bucket count of 0 still means one list, at index 0, so the array has at least one
            // entry. Zeroed entries are empty lists, which is also what a source without buckets
            // yields.
            n->buckets = static_cast<List**>(mc_alloc0(mem, (count ? count : 1) * sizeof(List*)));
            for (uint32_t b = 0; s->buckets && b < (count ? count : 1); b++)
                foreach (c, s->buckets[b]) {
                    auto* cell = static_cast<OMVar*>(mc_alloc0(mem, sizeof(OMVar)));
                    dup_value(mem, cell, static_cast<const OMVar*>(lfirst(c)));
                    // filed again by the copy's own bytes, where the interpreter looks
                    const uint32_t at = eval_in_bucket(cell, count);
                    // Prepending reverses the order within a bucket: 3 then 5 filed in the same
                    // one are listed as 5, 3. The list cells must come from mem as well, or the
                    // copy would depend on another context.
                    n->buckets[at] = mc_lcons(mem, cell, n->buckets[at]);
                }
            return n;
        }
        case EVAL_VIN: {
            const auto* s = static_cast<const VInNode*>(e);
            auto* n = node_copy<VInNode>(mem, e);
            n->tested = dup_array(mem, s->tested, s->n_cols);
            // Cleared first so that the source's array is not kept when there is nothing to copy;
            // rows is treated the same way below.
            n->cmps = nullptr;
            if (s->cmps && s->n_cols) {
                // The array is new while the function pointers in it are shared. It needs no
                // zeroing, as the memcpy fills every entry.
                n->cmps = static_cast<RawCmpFn*>(mc_alloc(mem, sizeof(RawCmpFn) * s->n_cols));
                memcpy(static_cast<void*>(n->cmps), s->cmps, sizeof(RawCmpFn) * s->n_cols);
            }
            n->rows = nullptr;
            if (s->rows && s->n_rows) {
                n->rows = static_cast<Eval***>(mc_alloc0(mem, sizeof(Eval**) * s->n_rows));
                // Each row is an array of n_cols expressions: 3 rows of 2 columns give one array
                // of 3 row pointers, 3 arrays of 2, and 6 copied trees.
                for (uint32_t r = 0; r < s->n_rows; r++) n->rows[r] = dup_array(mem, s->rows[r], s->n_cols);
            }
            return n;
        }
        case EVAL_BIT_TEST:
        case EVAL_BIT_AND: {
            auto* n = node_copy<EvalBitOp>(mem, e);
            n->operand = dup_eval(mem, n->operand);
            return n;
        }
        default:
            // a reference into the running plan (or a kind not known here): a copy could
            // only point back into the source's memory or evaluate to something else
            om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    return nullptr;
}
