// nodes.cpp: node allocation, the literal makers, longVal and the tag-name catalogue.
// Nodes are always allocated zeroed with their owner header; nothing here frees them
// (a tree dies with its context, README "Lifetimes of parse and analysed records").
#include "nodes/nodes.h"

#include <string.h>

#include "core/base/memctx.h"

namespace {

struct TagName {
    NodeTag tag;
    const char* name;
};

constexpr TagName k_tag_names[] = {
#define SV_TAG_NAME(name, num) {name, #name},
    SV_NODE_TAGS(SV_TAG_NAME)
#undef SV_TAG_NAME
};
constexpr int k_tag_count = sizeof(k_tag_names) / sizeof(k_tag_names[0]);

const NodeTag* tag_list() {
    static NodeTag list[k_tag_count];
    static bool filled = [] {
        for (int i = 0; i < k_tag_count; i++) list[i] = k_tag_names[i].tag;
        return true;
    }();
    (void)filled;
    return list;
}

}  // namespace

const char* node_tag_name(int tag) {
    // The catalogue is in ascending order: binary search.
    int lo = 0, hi = k_tag_count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (k_tag_names[mid].tag == tag) return k_tag_names[mid].name;
        if (k_tag_names[mid].tag < tag) lo = mid + 1;
        else hi = mid - 1;
    }
    return nullptr;
}

const NodeTag* node_tag_all(int* count) {
    *count = k_tag_count;
    return tag_list();
}

Node* mcNewNode(MemCtx* ctx, int len, NodeTag tag) {
    if (ctx == nullptr) ctx = g_mem;
    // mc_alloc0 writes the owner header and raises ERR_MEM_ALLOC at level 9 itself; it never returns null.
    Node* n = static_cast<Node*>(mc_alloc0(ctx, static_cast<size_t>(len)));
    n->tag = tag;
    return n;
}

Node* newNode(int len, NodeTag tag) { return mcNewNode(curr_mem(), len, tag); }

Node* cataNewNode(int len, NodeTag tag) { return mcNewNode(cata_mem, len, tag); }

Value* makeInteger(int32_t v) {
    Value* n = makeNode(Value, T_Integer);
    n->val.ival = v;
    return n;
}

Value* makeNumeric(char* text) {
    Value* n = makeNode(Value, T_Numeric);
    n->val.str = text;
    return n;
}

// The same reading of a bare text (null or empty gives 0).
static int64_t longVal_text(const char* text) {
    if (text == nullptr) return 0;
    // Unsigned arithmetic: digits beyond the 64-bit range wrap instead of overflowing.
    uint64_t value = 0;
    bool negative = false;
    for (const char* p = text; *p != '\0'; p++) {
        if (*p == '-') {
            negative = true;
        } else if (*p >= '0' && *p <= '9') {
            value = value * 10u + static_cast<uint64_t>(*p - '0');
        } else {
            return 0;
        }
    }
    if (negative) value = 0u - value;
    return static_cast<int64_t>(value);
}

int64_t longVal(const Value* v) {
    if (v->tag == T_Integer) return v->val.ival;
    return longVal_text(v->val.str);
}
