// explain_text.h: the EXPLAIN twin of the SQL text printer: prints an operator's filter
// as SQL with every sub-link's sub-query replaced by a placeholder "SublkExpr_<n>" and
// records the placeholder with the sub-query's plan, for the EXPLAIN driver to print
// after the operator. Design: nodes/README.md ("SQL text printer").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

struct Node;
struct Scan;
struct XString;

// One recorded sub-plan, appended in the order the printer meets the sub-links.
struct VerbScan {
    Scan* sub_plan;  // root operator of the sub-query's plan (may be null before planning)
    char name[24];   // placeholder name, zero-terminated
    int32_t kind;    // always 1
};

struct ExprSubLink;
// The root operator of a planned sub-link's sub-query. The statement layer installs the
// reader of the compiled sub-link at start; by default the FROM operator the planner
// recorded on the sub-query.
extern Scan* (*verb_sublink_plan)(const ExprSubLink* s);

// Appends the explain text of node to out; each sub-link takes *counter for its name,
// raises it by one and appends its record to subs.
void verb_node2str(Node* node, XString& out, XVector<VerbScan>& subs, int& counter);

// As strof (sql_text.h) over verb_node2str.
char* verb_strof(Node* node, XVector<VerbScan>& subs, int& counter);
