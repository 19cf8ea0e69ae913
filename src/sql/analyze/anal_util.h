// anal_util.h: helpers the analysis files share with the rewrite and DML planning that
// work on analysed trees: the new-node maker of Expr kinds, constant cells, the
// catalog-case name rule and the thread's facts.
#pragma once
#include <stdint.h>

#include <string.h>

#include "core/base/thd.h"
#include "nodes/nodes.h"
#include "nodes/query.h"

struct Sequence;

// A zeroed Expr of the kind (its record size), with type, precision and name.
Expr* new_expr(NodeTag tag, TType* type, int32_t precision, const char* name = nullptr);
// A new ExprConst of the type and precision holding a copy of value (its bytes in the
// current memory context).
ExprConst* new_const(TType* type, int32_t precision, const OMVar* value);
// Names under the catalog-case rule (ASCII case ignored while g_cata_caps is on);
// null equals nothing.
bool name_eq(const char* a, const char* b);
// The part of a dotted name after its last full stop.
const char* last_name_part(const char* name);
// The current database's and schema's ids (0 without a thread).
int cur_db();
int cur_schema();
int cur_db_charset();
// The thread's error slot: whether it holds an error of level 2 or more, and clearing it.
bool pending_error();
void clear_pending_error();
// Splits a dotted name text into its parts (copies in curr_mem()); the number of parts.
int split_name(const char* text, char** parts, int max_parts);
// The text of an analysed type for messages.
const char* type_name_of(TType* t);
// The schema id of a name in the current database; 280 when there is none.
int resolve_schema(const char* name);
// Records, on query and the queries between, the enclosing queries whose columns e reads.
void traver_expr_pick(Expr* e, Query* query);
// The AND of two BOOLEAN Exprs of the query (folded when both are constants, shared).
Expr* and_exprs(Query* query, Expr* a, Expr* b);
// The outermost query of q's chain.
Query* top_query(Query* q);
// The table of that (dotted) name for the analysis, with the lock mode and wait option;
// null when there is none (the thread's error slot may say why).
Table* anal_open_table(int db, const char* name, int lock_mode, int wait);
// Analyses a relation's pending (row-policy) filter in q's scope into its restriction.
void take_pending_filter(Query* q, Relation* rel);
// The constant a deciding value stands for: an ExprConst itself, or a typed parameter
// whose value the request binds in exactly one row; null otherwise.
ExprConst* known_const(Query* q, Expr* e);
// Operands that an expression may never evaluate (CASE results and every WHEN after the
// first, the replacements of NVL and NVL2, the branches of IF) are analysed inside a
// LazyBranch of their query: a constant fold or a constant's conversion that fails there
// is left to run time, where it raises only when the operand is reached. The other
// operands fold at once and raise at analysis as before.
struct LazyBranch {
    explicit LazyBranch(Query* q) : q_(q) { q_->lazy_depth++; }
    ~LazyBranch() { q_->lazy_depth--; }
    LazyBranch(const LazyBranch&) = delete;
    LazyBranch& operator=(const LazyBranch&) = delete;

private:
    Query* q_;
};
// Whether q or an enclosing query is inside a LazyBranch.
bool in_lazy_branch(const Query* q);
// Marks q and every enclosing query dependent on values known only at execution.
void mark_run_time_dependent(Query* q);
// The NEXTVAL (or, with which "CURRVAL", CURRVAL) call of a sequence after its audit and
// privilege checks (168).
Expr* seq_nextval(Query* q, Sequence* seq, const char* which = "NEXTVAL");
// The text of an identifier chain for messages: its name parts joined by full stops.
char* ident_text(Ident* id);
// The query's column Expr of slot i of rel: the one in its columns list, else a new one
// whose home is the query's scope, listed there.
Expr* side_expr(Query* scope, Relation* rel, int i);
struct RSubQry;
// The sub-query relation of an analysed query: one slot per target, named by the
// target's display name, its expression and the expression beneath.
RSubQry* make_subquery_relation(Query* sub);
// The lookup index of a query's derived expressions: entries by a shallow key that equal
// expressions share (operands by identity, constants by bytes, parameters by name or
// number; AND and OR in either order), kept in list order, so the first equal entry of a
// bucket is the oldest. It follows appends to derived_exprs by itself; code that rewrites
// entries in place clears Query::derived_index.
struct DerivedEntry {
    Expr* expr;
    uint64_t key;
    DerivedEntry* next;  // the bucket's next entry, newer
};
uint64_t derived_key(Expr* e);
uint64_t derived_op_key(const char* name, Expr* left, Expr* right, Expr* third);
// The oldest entry of q's derived expressions with the key, and the next one after d.
DerivedEntry* derived_first(Query* q, uint64_t key);
DerivedEntry* derived_next(DerivedEntry* d);
// What an internal parse (parse_and_plan, a hint) keeps of the thread while it works and
// puts back after: the error slot, the error position and the queued parse errors (the
// queue starts empty for the parse).
struct SavedSlot {
    int level, number, code, pos;
    char text[ERR_TEXT_SIZE];
    ParseErr* parse_errs;
    explicit SavedSlot(Thd* thd)
        : level(thd->err_level), number(thd->err_no), code(thd->err_code), pos(thd->parse_pos),
          parse_errs(thd->parse_errs) {
        memcpy(text, thd->err_text, sizeof text);
        thd->parse_errs = nullptr;
    }
    void restore(Thd* thd) {
        thd->err_level = level;
        thd->err_no = number;
        thd->err_code = code;
        memcpy(thd->err_text, text, sizeof text);
        thd->parse_pos = pos;
        thd->parse_errs = parse_errs;
    }
};
