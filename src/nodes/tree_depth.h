// tree_depth.h: the one bound on how deeply trees nest, and the guard with which every
// recursive routine over trees counts its levels, so that no input can exhaust a thread's
// stack: the parser refuses a deeper statement, and a deeper tree built another way makes
// the routine raise ERR_SQL_RECURSION_LIMIT instead of overflowing. Design: nodes/README.md ("Tree depth").
#pragma once

struct Node;

// CAUTION: the parser refuses a statement whose tree is deeper than this, and copy, the
// walkers, the printers and the interpreter raise beyond it; a level of any of them times
// this bound must fit in the smallest thread stack (with the sanitizers' larger frames).
constexpr int MAX_TREE_DEPTH = 1000;

// Raises ERR_SQL_RECURSION_LIMIT ("SQL处理过程(%s)中递归栈超过%d") with routine and MAX_TREE_DEPTH.
[[noreturn]] void tree_depth_exceeded(const char* routine);

// One level of a recursive routine: raises the routine's per-thread counter for the
// guard's lifetime and raises ERR_SQL_RECURSION_LIMIT (counter unchanged) when it would pass the bound.
// Each routine keeps its own thread_local counter, so a routine called from inside
// another (a walk from a printer) starts its own count.
class TreeDepthGuard {
public:
    TreeDepthGuard(int& depth, const char* routine) : depth_(depth) {
        if (depth_ >= MAX_TREE_DEPTH) tree_depth_exceeded(routine);
        depth_++;
    }
    ~TreeDepthGuard() { depth_--; }
    TreeDepthGuard(const TreeDepthGuard&) = delete;
    TreeDepthGuard& operator=(const TreeDepthGuard&) = delete;

private:
    int& depth_;
};

// Depth of a parse tree: 0 for null, 1 for a record without children, else one more than
// its deepest child (every child slot of the record's field table; a list adds no level).
// Counted without recursion; the count stops once it passes limit, giving limit + 1.
int parse_tree_depth(const Node* root, int limit);
