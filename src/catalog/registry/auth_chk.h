// auth_chk.h: AuthChk, the privilege tree that stored objects keep (a view's query, a
// routine's body, a table's defaults): the planner builds it, the user's rights decide it
// (sys_check_auth), and the dependency rows of its owner are read off its leaves. The
// 24-byte layout is what stored objects hold; design: catalog/DESIGN-cache.md ("Dependencies").
#pragma once
#include <stdint.h>

#include <vector>

// Node codes of an AuthChk that is not a leaf.
constexpr int32_t AUTH_CHK_AND = 57;
constexpr int32_t AUTH_CHK_OR = 58;

// Operation codes of a leaf (those of sys_check_auth).
constexpr int32_t AUTH_OP_SELECT = 0;
constexpr int32_t AUTH_OP_INSERT = 1;
constexpr int32_t AUTH_OP_UPDATE = 2;  // also NEXTVAL of a sequence
constexpr int32_t AUTH_OP_DELETE = 3;

// Object kinds of a leaf.
constexpr int8_t AUTH_KIND_TABLE = 5;
constexpr int8_t AUTH_KIND_COLUMN = 6;
constexpr int8_t AUTH_KIND_ROUTINE = 7;
constexpr int8_t AUTH_KIND_SEQUENCE = 8;
constexpr int8_t AUTH_KIND_VIEW = 9;
constexpr int8_t AUTH_KIND_TYPE = 19;
constexpr int8_t AUTH_KIND_VIEW_COLUMN = 28;

// The object id a column is checked under: table or view id * 1024 + column number.
constexpr int32_t AUTH_COLUMNS_PER_OBJECT = 1024;
constexpr int32_t auth_column_id(int32_t object_id, int32_t column) {
    return int32_t(uint32_t(object_id) * uint32_t(AUTH_COLUMNS_PER_OBJECT) + uint32_t(column));  // wraps, never traps
}
// The table or view a column id belongs to.
constexpr int32_t auth_column_owner(int32_t column_id) { return column_id / AUTH_COLUMNS_PER_OBJECT; }

// One node of a privilege tree. A leaf asks for operation `op` on one object; AND (57) and
// OR (58) nodes join two trees. Both shapes share one layout of 24 bytes: two i32 words,
// then four i32 leaf words or two pointers. A null tree needs nothing.
struct AuthChk {
    int32_t op;    // leaf: operation code 0 to 3; else AUTH_CHK_AND or AUTH_CHK_OR
    int32_t zero;  // always 0
    union {
        struct {
            int32_t object_id;  // object id, column id (auth_column_id) or 0 for every table
            int32_t schema_id;  // 0 for column and type leaves
            int32_t owner_id;   // 0 for column and type leaves
            int32_t kind;       // object kind, read as a signed byte
        } leaf;
        struct {
            AuthChk* left;
            AuthChk* right;
        } node;
    };
};
static_assert(sizeof(AuthChk) == 24, "AuthChk is the 24-byte node that stored objects hold");

// Decides an AND/OR tree with leaf(n) for each leaf (n null for a missing side). The trees
// are joined left-deep, one item a statement's table, column or routine (a chain of set
// operations brings one a branch), so they are as long as the statement: the nodes whose
// left side is being decided wait on a stack of their own, and sides are taken left first
// with the short cuts of AND and OR, as a recursion would take them. on_node(n) runs for
// each inner node on the way down.
template <class Leaf, class OnNode>
bool walk_auth_tree(const AuthChk* tree, Leaf leaf, OnNode on_node) {
    std::vector<const AuthChk*> waiting;
    const AuthChk* n = tree;
    for (;;) {
        for (; n && (n->op == AUTH_CHK_AND || n->op == AUTH_CHK_OR); n = n->node.left) {
            on_node(n);
            waiting.push_back(n);
        }
        bool v = leaf(n);
        // up the waiting nodes: one whose left side gave v is decided by it (AND false, OR
        // true), else by its right side, taken next
        for (;;) {
            if (waiting.empty()) return v;
            const AuthChk* w = waiting.back();
            waiting.pop_back();
            if (v != (w->op == AUTH_CHK_AND)) continue;
            n = w->node.right;
            break;
        }
    }
}
