// sql_text_int.h: the printer shared by the SQL text printer and its EXPLAIN twin (one
// switch over the node tag; the twin differs in the few places that test `verb`).
// Private to the nodes folder. Design: nodes/README.md ("SQL text printer").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "nodes/explain_text.h"

struct List;
struct Node;
struct XString;
struct Expr;
struct ExprSubLink;
struct Query;
struct Relation;
struct SelectStmt;
struct CreateTabStmt;
struct IndexStmt;
struct AlterTableStmt;
struct CreateMViewStmt;
struct Typenam;

struct SqlPrinter {
    XString& out;
    bool verb = false;                  // the EXPLAIN twin
    XVector<VerbScan>* subs = nullptr;  // twin: recorded sub-plans
    int* counter = nullptr;             // twin: placeholder counter
    int depth = 0;                      // levels of node, select and type_name open now
    int64_t written = 0;                // nodes written so far (bounded: shared sub-trees)

    explicit SqlPrinter(XString& o) : out(o) {}

    void put(const char* text);
    void num(int64_t value);
    // A name in the quoted form of std_name (a dotted name as its quoted parts).
    void name(const char* text);
    // One quoted part: a full stop inside it stays part of the name.
    void part(const char* text);
    void node(const Node* n);
    // As node for a non-null n; false (nothing written) when no rule writes its kind.
    bool ruled(const Node* n);
    void nodes(const List* items, const char* sep);
    void names(const List* texts, const char* sep);
    void parts(const List* texts, const char* sep);
    // A text in single quotes, quotes doubled, in UTF-8 (from the database's character set).
    void quoted(const char* text);

    // families (sql_text.cpp)
    void select(const SelectStmt* s);
    void with_clause(const SelectStmt* s);
    void setop_chain(const SelectStmt* s);
    void select_tail(const SelectStmt* s);
    bool create_table_as(const SelectStmt* s);
    void dml_tail(int32_t parallel, int32_t wait, int32_t options);
    bool parse_stmt(const Node* n);
    bool from_item(const Node* n);
    bool parse_expr(const Node* n);
    // the other statements a procedural body may hold (sql_text_stmt.cpp)
    bool body_stmt(const Node* n);
    // CREATE TABLE and CREATE INDEX (sql_text_ddl.cpp)
    bool create_table(const CreateTabStmt* s);
    bool create_index(const IndexStmt* s);
    bool alter_table(const AlterTableStmt* s);
    // ALTER INDEX, REINDEX, EXTEND INDEX, ANALYZE, VACUUM (false for any other kind)
    bool index_admin(const Node* n);
    // CREATE, ALTER and DROP DOMAIN (false for any other kind)
    bool domain(const Node* n);
    bool materialized_view(const CreateMViewStmt* s);
    // procedural units, declarations and statements (sql_text_pl.cpp)
    bool pl_node(const Node* n);
    // literals, types and analysed trees (sql_text_lit.cpp)
    void const_expr(const Node* n);
    void type_name(const Typenam* t);
    void cast_type(const Typenam* t);
    bool analysed(const Node* n);
    void expr_const(const Expr* e);
    void query(const Query* q);
    void sublink_placeholder(const Node* n);
    // The head of an analysed sub-link up to the sub-query's opening parenthesis:
    // " EXISTS (", " NOT EXISTS (", "(" for a scalar one, else "(left) op ALL(" / " ANY (".
    void sublink_head(const ExprSubLink* s);
};
// An element of CREATE INDEX: a column, or a function call with its arguments, then DESC
// when it descends; false for a descending code other than 0 and 1.
bool print_index_elem(SqlPrinter& p, const Node* n);

// A text as X'...' hexadecimal digits (a delimiter: any byte reads back unchanged).
void hex_bytes(SqlPrinter& p, const char* bytes);
// The operation words of the privilege bits (1 SELECT ... 1024 VACUUM), joined by ",".
void operation_words(SqlPrinter& p, int32_t bits);

// The builder's text as one block of curr_mem() ending in two zero bytes.
char* sql_text_finish(XString& xs);
