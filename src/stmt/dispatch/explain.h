// explain.h: the EXPLAIN answer of a planned statement: one text value "plan_path", one line
// per operator (dml_explain), or with running line numbers, the operators' conditions and
// the plans of their sub-queries (dml_explain_verbose). Neither runs the plan. What EXPLAIN
// prints of an operator comes from the reader registered for its tag. Design:
// stmt/dispatch/DESIGN-show-explain.md ("EXPLAIN").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

struct DMLNode;
struct Expr;
struct Scan;
struct XString;
struct VerbScan;

// What EXPLAIN prints of one operator besides its header fields (tag, step number,
// consumer input number, estimates).
struct ExplainFacts {
    const char* table_name;  // the table descriptor's name, null: the id form
    const char* index_name;  // the index descriptor's name, null: the id form
    int32_t table_id;
    int32_t index_id;
    int32_t jtype;     // joins: JType
    int32_t setop;     // SetOper: SetOpT
    bool setop_all;    // SetOper: the ALL flag
    int32_t dir;       // HashLink, IndexLink: the direction value
    const char* name;  // WithRef: the WITH query's; RemoteScan: the remote table's; TextScan: the file table's
    Scan* inputs[2];   // in printing order
    int n_inputs;
};
// Fills facts (zeroed by the caller) for an operator of the tag it was registered for.
typedef void (*ExplainReader)(Scan* op, ExplainFacts* facts);
// The operator classes register their readers (those of the executor's present classes
// are built in); an operator whose tag has none prints only its header fields. Returns the
// reader it replaces.
ExplainReader set_explain_reader(int tag, ExplainReader reader);
// The conditions of an operator's path (filter and join condition; null when none): by
// default those of the path the planner recorded on the operator. A seam for tests; null:
// no operator shows a condition.
extern void (*explain_path_conds)(Scan* op, Expr** scan_filter, Expr** join_filter);

// The root operator of a planned sub-link's sub-query (installed as verb_sublink_plan).
struct ExprSubLink;
Scan* explain_sublink_plan(const ExprSubLink* s);

// Builds the plan text of plan and sends it to the calling thread's session.
void dml_explain(DMLNode* plan);
void dml_explain_verbose(DMLNode* plan);

// The plan text itself (in the current memory context, NUL-terminated; *len its bytes).
char* explain_text(DMLNode* plan, bool verbose, int* len);

// Appends the label of op and, for each input, a line break, the input's prefix and its
// subtree; depth is one more than op's own level. A null op appends nothing.
void form_explain_str(Scan* op, int depth, XString& out);
// The verbose walk: the line counter of the section, the tips text of the section, the
// section's sub-queries and the statement's sub-query counter.
void form_explain_str(Scan* op, int depth, int& line, XString& out, XString& tips, XVector<VerbScan>& subs,
                      int& counter);
// The number left-aligned in four characters (more digits: the first four), into buf
// (five bytes); returns buf.
char* head_tips(char* buf, int number);
