// tree_depth.cpp: the depth error and the parser's depth count. The count walks the
// field tables with an explicit stack, so it is itself safe on any tree it is given.
#include "nodes/tree_depth.h"

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/error.h"
#include "nodes/list.h"
#include "nodes/node_fields.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"

void tree_depth_exceeded(const char* routine) {
    om_raise(ERR_LVL_ERROR, E_1215, routine, MAX_TREE_DEPTH);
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
// few nodes: a node met again no deeper than before is not walked again.
struct SeenDepths {
    std::vector<const Node*> keys;
    std::vector<int> depths;
    size_t used = 0;

    SeenDepths() : keys(64), depths(64) {}
    static size_t slot_of(const Node* n, size_t mask) {
        uint64_t h = reinterpret_cast<uintptr_t>(n) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 20) & mask;
    }
    // True when n is new or now deeper than before (and records the depth).
    bool deeper(const Node* n, int depth) {
        if ((used + 1) * 2 > keys.size()) grow();
        size_t mask = keys.size() - 1;
        for (size_t i = slot_of(n, mask);; i = (i + 1) & mask) {
            if (keys[i] == nullptr) {
                keys[i] = n;
                depths[i] = depth;
                used++;
                return true;
            }
            if (keys[i] == n) {
                if (depths[i] >= depth) return false;
                depths[i] = depth;
                return true;
            }
        }
    }
    void grow() {
        std::vector<const Node*> old_keys(keys.size() * 2);
        std::vector<int> old_depths(keys.size() * 2);
        old_keys.swap(keys);
        old_depths.swap(depths);
        size_t mask = keys.size() - 1;
        for (size_t j = 0; j < old_keys.size(); j++) {
            if (old_keys[j] == nullptr) continue;
            size_t i = slot_of(old_keys[j], mask);
            while (keys[i] != nullptr) i = (i + 1) & mask;
            keys[i] = old_keys[j];
            depths[i] = old_depths[j];
        }
    }
};

struct DepthCount {
    std::vector<Pending> stack;
    SeenDepths seen;
    int deepest = 0;

    void push(const void* n, int depth, bool into_branch = false) {
        if (n != nullptr) stack.push_back({static_cast<const Node*>(n), depth, into_branch});
    }
    void push_list(const List* l, int depth, bool into_branch = false) {
        for (const List* c = l; c; c = c->next) push(lfirst(c), depth, into_branch);
    }
    void push_rows(const List* rows, int depth) {
        for (const List* c = rows; c; c = c->next) push_list(static_cast<const List*>(lfirst(c)), depth);
    }
    // The children of n (at depth d) go on the stack at d + 1.
    void children(const Node* n, int d, bool into_branch) {
        const NodeKind* k = parse_node_kind(n->tag);
        if (k == nullptr) return;  // a Value or a kind without a record: a leaf
        const char* base = reinterpret_cast<const char*>(n);
        for (int i = 0; i < k->nfields; i++) {
            const NodeField& f = k->fields[i];
            switch (f.cat) {
            case FC_SCALAR:
            case FC_TEXT:
            case FC_SHARED:
            case FC_LITWORD:
            case FC_SLIST:
            case FC_SEQOPTS:
            case FC_DFSPEC:
            case FC_DFSPECS: continue;  // no nodes below (and scalars are no pointers)
            default: break;
            }
            const void* p = *reinterpret_cast<const void* const*>(base + f.off);
            switch (f.cat) {
            case FC_NODE:
            case FC_VALUE: push(p, d + 1); break;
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
        Pending p = c.stack.back();
        c.stack.pop_back();
        if (!c.seen.deeper(p.node, p.depth)) continue;
        if (p.depth > c.deepest) {
            c.deepest = p.depth;
            if (c.deepest > limit) return limit + 1;
        }
        c.children(p.node, p.depth, p.into_branch && IsA(p.node, T_InsertStmt));
    }
    return c.deepest;
}
