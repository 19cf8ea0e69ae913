// tree_depth.cpp: the depth error and the parser's depth count. The count walks the
// field tables with an explicit stack, so it is itself safe on any tree it is given.
#include "nodes/tree_depth.h"

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/base/error.h"
#include "core/containers/list.h"
#include "nodes/arith_chain.h"
#include "nodes/node_fields.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"

void tree_depth_exceeded(const char* routine) {
    om_raise(ERR_LVL_ERROR, ERR_SQL_RECURSION_LIMIT, routine, MAX_TREE_DEPTH);
    __builtin_unreachable();  // a level-3 raise does not return
}

namespace {

struct Pending {
    const Node* node;
    int depth;
    bool into_branch;  // an INTO branch of a multi-table INSERT: its values are one row
};

// The deepest level each node was met at. The grammar shares a few sub-trees (NULLIF and
// COALESCE use their operand twice), so a tree can hold exponentially many paths over a
// few nodes: a node met again no deeper than before is not walked again. Every request's
// statements are counted, so a statement of up to INLINE_SLOTS / 2 nodes is counted
// without touching the heap.
struct SeenDepths {
    static constexpr size_t INLINE_SLOTS = 256;
    struct Slot {
        const Node* key;
        int depth;
    };
    Slot inline_slots[INLINE_SLOTS];
    std::vector<Slot> heap_slots;  // once the inline table is outgrown
    Slot* slots = inline_slots;
    size_t size = INLINE_SLOTS;  // a power of two
    size_t used = 0;

    SeenDepths() {
        for (Slot& s : inline_slots) s.key = nullptr;
    }
    static size_t slot_of(const Node* n, size_t mask) {
        uint64_t h = reinterpret_cast<uintptr_t>(n) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 20) & mask;
    }
    // True when n is new or now deeper than before (and records the depth).
    bool deeper(const Node* n, int depth) {
        if ((used + 1) * 2 > size) grow();
        size_t mask = size - 1;
        for (size_t i = slot_of(n, mask);; i = (i + 1) & mask) {
            Slot& s = slots[i];
            if (s.key == nullptr) {
                s = {n, depth};
                used++;
                return true;
            }
            if (s.key == n) {
                if (s.depth >= depth) return false;
                s.depth = depth;
                return true;
            }
        }
    }
    void grow() {
        std::vector<Slot> bigger(size * 2, Slot{nullptr, 0});
        size_t mask = bigger.size() - 1;
        for (size_t j = 0; j < size; j++) {
            if (slots[j].key == nullptr) continue;
            size_t i = slot_of(slots[j].key, mask);
            while (bigger[i].key != nullptr) i = (i + 1) & mask;
            bigger[i] = slots[j];
        }
        heap_slots.swap(bigger);
        slots = heap_slots.data();
        size = heap_slots.size();
    }
};

// The nodes still to visit: a fixed array first, the heap only for wide trees.
struct PendingStack {
    static constexpr int INLINE_CELLS = 128;
    Pending inline_cells[INLINE_CELLS];
    std::vector<Pending> more;  // what does not fit the array, pushed after it
    int n = 0;                  // cells used in the array

    bool empty() const { return n == 0 && more.empty(); }
    void push_back(const Pending& p) {
        if (more.empty() && n < INLINE_CELLS) inline_cells[n++] = p;
        else more.push_back(p);
    }
    Pending pop() {
        if (!more.empty()) {
            Pending p = more.back();
            more.pop_back();
            return p;
        }
        return inline_cells[--n];
    }
};

// Fields of these kinds hold no nodes (and scalars are no pointers).
bool holds_no_nodes(int cat) {
    switch (cat) {
    case FC_SCALAR:
    case FC_TEXT:
    case FC_SHARED:
    case FC_LITWORD:
    case FC_SLIST:
    case FC_SEQOPTS:
    case FC_DFSPEC:
    case FC_DFSPECS: return true;
    default: return false;
    }
}

// By tag: whether a node can have no children (no record, or no field that holds nodes).
bool is_leaf(int tag) {
    static const std::vector<uint8_t> leaf = [] {
        int count = 0;
        const NodeKind* kinds = parse_node_kinds(&count);
        int top = 0;
        for (int i = 0; i < count; i++)
            if (kinds[i].tag > top) top = kinds[i].tag;
        std::vector<uint8_t> t(size_t(top) + 1, 1);
        for (int i = 0; i < count; i++) {
            bool none = true;
            for (int f = 0; f < kinds[i].nfields && none; f++) none = holds_no_nodes(kinds[i].fields[f].cat);
            t[size_t(kinds[i].tag)] = none ? 1 : 0;
        }
        return t;
    }();
    return tag < 0 || size_t(tag) >= leaf.size() || leaf[size_t(tag)] != 0;
}

struct DepthCount {
    PendingStack stack;
    SeenDepths seen;
    int deepest = 0;

    void push(const void* n, int depth, bool into_branch = false) {
        if (n == nullptr) return;
        const Node* node = static_cast<const Node*>(n);
        // A leaf (a constant, a kind without a record or without node fields) only counts
        // its level: most nodes of a long VALUES list are constants, and walking each
        // through the stack and the seen-table would cost more than the parse that made it.
        if (is_leaf(node->tag)) {
            if (depth > deepest) deepest = depth;
            return;
        }
        stack.push_back({node, depth, into_branch});
    }
    void push_list(const List* l, int depth, bool into_branch = false) {
        for (const List* c = l; c; c = c->next) push(lfirst(c), depth, into_branch);
    }
    void push_rows(const List* rows, int depth) {
        for (const List* c = rows; c; c = c->next) push_list(static_cast<const List*>(lfirst(c)), depth);
    }
    // The children of n (at depth d) go on the stack at d + 1, but the left operand that
    // continues a chain of arithmetic (arith_chain.h) at d.
    void children(const Node* n, int d, bool into_branch) {
        const NodeKind* k = parse_node_kind(n->tag);
        if (k == nullptr) return;  // a Value or a kind without a record: a leaf
        const char* base = reinterpret_cast<const char*>(n);
        // a chain's left operand that continues the chain stays on its level (arith_chain.h)
        bool chain_goes_on = is_arith_link(n) && is_arith_link(reinterpret_cast<const OperExpr*>(n)->left);
        // so does a set operation's left input that is again one, written bare
        bool setop_goes_on =
            is_setop_link(n) && is_bare_setop_link(reinterpret_cast<const Node*>(stmt_cast<SelectStmt>(n)->left));
        for (int i = 0; i < k->nfields; i++) {
            const NodeField& f = k->fields[i];
            if (holds_no_nodes(f.cat)) continue;
            const void* p = *reinterpret_cast<const void* const*>(base + f.off);
            switch (f.cat) {
            case FC_NODE:
            case FC_VALUE:
                push(p, (chain_goes_on && f.off == offsetof(OperExpr, left)) ||
                                (setop_goes_on && f.off == offsetof(SelectStmt, left))
                            ? d
                            : d + 1);
                break;
            case FC_NLIST:
            case FC_WHENS: push_list(static_cast<const List*>(p), d + 1); break;
            case FC_INTOS: push_list(static_cast<const List*>(p), d + 1, true); break;
            case FC_LLIST: push_rows(static_cast<const List*>(p), d + 1); break;
            case FC_ROWS:
                if (into_branch) push_list(static_cast<const List*>(p), d + 1);
                else push_rows(static_cast<const List*>(p), d + 1);
                break;
            case FC_PATTERN_LEFT:
                if (!text_pattern_left_is_text(reinterpret_cast<const TextPattern*>(n))) push(p, d + 1);
                break;
            case FC_PRAGMA_ARGS:
                if (pragma_has_exception_arg(reinterpret_cast<const PragmaDef*>(n)))
                    push_list(static_cast<const List*>(p), d + 1);
                break;
            default: break;  // texts, scalars, shared descriptors, options: no nodes below
            }
        }
    }
};

}  // namespace

int parse_tree_depth(const Node* root, int limit) {
    if (root == nullptr) return 0;
    DepthCount c;
    c.push(root, 1);
    while (!c.stack.empty()) {
        Pending p = c.stack.pop();
        if (!c.seen.deeper(p.node, p.depth)) continue;
        if (p.depth > c.deepest) {
            c.deepest = p.depth;
            if (c.deepest > limit) return limit + 1;
        }
        c.children(p.node, p.depth, p.into_branch && IsA(p.node, T_InsertStmt));
        if (c.deepest > limit) return limit + 1;
    }
    return c.deepest > limit ? limit + 1 : c.deepest;
}
