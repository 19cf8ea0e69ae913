// bool_chain.h: one more operand appended to a chain of one associative operator (AND,
// OR, ||), so that a flat list of N operands nests O(log N) levels rather than N: generated
// SQL writes thousands of them, and every tree routine is bounded at MAX_TREE_DEPTH.
// The operands keep their order left to right, so evaluation and short-circuit order are
// those of the left-deep chain. Design: nodes/README.md ("Tree depth", D4).
#pragma once

// CAUTION: chains up to this many operands keep the left-deep shape the text gives (and
// print as before); the log-depth form begins above it, so the bound on a chain of N
// operands is about CHAIN_PLAIN_DEPTH + 2 log2 N levels.
constexpr int CHAIN_PLAIN_DEPTH = 32;
// Ranks are read along a left spine no further than this.
constexpr int CHAIN_RANK_CAP = 64;

// The chain `left OP right`. Ops gives is_link(n) (n is a node of this operator), left(n),
// right(n) and make(l, r) (a new node of this operator; existing nodes are never changed).
// Above CHAIN_PLAIN_DEPTH the right sides of the chain's top nodes are kept as perfect
// trees of falling height, merged like the digits of a binary counter when one of equal
// height arrives (height: the left spine's length, which a perfect tree has everywhere).
template <class N, class Ops>
N* chain_append(N* left, N* right, const Ops& ops) {
    int spine = 0;
    for (N* n = left; spine < CHAIN_PLAIN_DEPTH && ops.is_link(n); n = ops.left(n)) spine++;
    if (spine < CHAIN_PLAIN_DEPTH) return ops.make(left, right);
    auto rank = [&ops](N* n) {
        int r = 0;
        for (; r < CHAIN_RANK_CAP && ops.is_link(n); n = ops.left(n)) r++;
        return r;
    };
    N* pending = right;
    int r = rank(right);
    N* cur = left;
    while (ops.is_link(cur) && rank(ops.right(cur)) == r) {
        pending = ops.make(ops.right(cur), pending);
        r++;
        cur = ops.left(cur);
    }
    return ops.make(cur, pending);
}
