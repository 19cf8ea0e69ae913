// explain_text.cpp: the EXPLAIN twin of the SQL text printer: the same rules, except that
// a sub-link prints a numbered placeholder for its sub-query and records the sub-query's
// plan under that name. Names are unique within one EXPLAIN output (the caller's counter).
// Design: nodes/README.md ("SQL text printer").
#include "nodes/explain_text.h"

#include <stdio.h>
#include <string.h>

#include "core/containers/xstring.h"
#include "nodes/sql_text_int.h"
#include "nodes/query.h"

namespace {
Scan* sublink_from_op(const ExprSubLink* s) { return s->subquery ? s->subquery->from_op : nullptr; }
}  // namespace

Scan* (*verb_sublink_plan)(const ExprSubLink* s) = sublink_from_op;

void SqlPrinter::sublink_placeholder(const Node* n) {
    const ExprSubLink* s = reinterpret_cast<const ExprSubLink*>(n);
    VerbScan rec;
    memset(&rec, 0, sizeof rec);
    unsigned number = (unsigned)(*counter)++;
    snprintf(rec.name, sizeof rec.name, "SublkExpr_%u", number);
    sublink_head(s);
    put(rec.name);
    put(")");
    rec.sub_plan = verb_sublink_plan(s);
    rec.kind = 1;
    subs->append(rec);
}

void verb_node2str(Node* node, XString& out, XVector<VerbScan>& subs, int& counter) {
    SqlPrinter p(out);
    p.verb = true;
    p.subs = &subs;
    p.counter = &counter;
    p.node(node);
}

char* verb_strof(Node* node, XVector<VerbScan>& subs, int& counter) {
    XString xs;  // freed also when an error passes
    verb_node2str(node, xs, subs, counter);
    return sql_text_finish(xs);
}
