// stored_text.h: the compilers of the expression texts the catalog stores for tables:
// CHECK conditions, column defaults, partition bounds and index key expressions, and the
// checks and text of a new DEFAULT clause. Texts are analysed with the ordinary analysis and planned with
// plan_expr; the catalog and table storage reach them through their seams
// (cons_text_ops: parse_check_val, parse_default_val, check_default_expr,
// default_to_str; table_load_ops: parse_default_val, parse_parti_key, form_index_keys;
// index_form_ops: key_expr), which
// install_stored_text_ops points here.
// Design: sql/stored/DESIGN-stored.md ("Stored texts").
#pragma once
#include <stdint.h>

struct Eval;
struct Expr;
struct Index;
struct IndexElem;
struct MemCtx;
struct Node;
struct OMVar;
struct Table;
struct TType;
struct Typenam;

// "SELECT 0 FROM "<table>" WHERE <text>;" (the name quoted, embedded quotes doubled),
// the condition analysed over the table's columns and planned into mem; null when it is
// not BOOLEAN. ERR_SYS_19245 for a sub-query; ERR_PARSE unless the text is exactly one condition.
Eval* compile_check_text(MemCtx* mem, Table* table, const char* text);
// "SELECT <text>;", the one value cast to type and precision when type is given, planned
// into mem; null for a text without a statement. ERR_SYS_19245 for a sub-query; ERR_PARSE unless the
// text is exactly one value.
Eval* compile_default_text(MemCtx* mem, const char* text, TType* type, int32_t prec);
// A DEFAULT clause of a column definition: the analysed expression, null without one.
// ERR_DEFAULT_TYPE_NOT_SYS for a type that does not resolve, ERR_BAD_DEFAULT_EXPR (with
// the expression's text) for a value that does not convert to the type or a constant that does not compile or is NULL,
// ERR_SYS_19245 for a sub-query.
Expr* check_default_clause(int db, Typenam* type_name, Node* expr);
// The DEF_VAL text: the constant's own text for a BOOLEAN constant, else the clause as
// written.
char* default_clause_text(Node* parsed, Expr* analysed);
// The bound of a partition from its stored text ("v1,v2,..."): one value per key column
// (field numbers keys), converted to the column's type and precision, in mem. ERR_PART_COND_NOT_CONST for
// a value that is no constant, ERR_PART_COND_TYPE_MISMATCH for one that does not convert.
OMVar* compile_parti_bound(Table* table, const int32_t* keys, int key_num, const char* text, MemCtx* mem);

// Points cons_text_ops, the loader's compilers (table_load_ops) and the key compiler of
// new indexes (index_form_ops) here; the boot calls it.
void install_stored_text_ops();
