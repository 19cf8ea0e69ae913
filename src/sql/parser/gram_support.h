// gram_support.h: what the grammar's actions and the parser driver share inside the sql
// folder (the token source with parse modes, error positions, node and text helpers).
// Other folders use parser.h and lexer.h. Design: sql/DESIGN-grammar.md ("Parser").
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"
#include "nodes/parse_nodes.h"

// Token source of the generated parser: the parse mode's token first, then base_yylex.
int gram_next_token(PSQL_YYSTYPE* value, PSQL_YYLTYPE* loc, LexInfo* info);

// Sets the thread's error position (and info->err_span) from a rule's location; the
// next add_parse_error is queued there.
void gram_set_errpos(LexInfo* info, const PSQL_YYLTYPE* loc);
// Queues error number at the rule's location (a positioned error).
#define GRAM_POS_ERROR(info, loc, ...) (gram_set_errpos((info), &(loc)), add_parse_error(__VA_ARGS__))

// A Typenam of a kind with type_mod -1 and no name; span from loc when loc is not null.
Typenam* gram_typenam(int32_t kind, const char* name, const PSQL_YYLTYPE* loc);
void gram_set_span(void* node, const PSQL_YYLTYPE& loc);
// The Typenam of a type written as a plain identifier: the alias list's translation,
// with the grammar's own spellings of character and decimal types (which the type
// registry does not hold: VARCHAR is CHAR VARYING there) built as their keyword rules
// build them.
Typenam* gram_generic_typenam(const char* name);
// Notes a statement of a client request's text (its bytes from loc) for the records that
// must carry that statement alone (redact.h).
void gram_note_stmt(LexInfo* info, const PSQL_YYLTYPE& loc);
// A one-element list of a pointer (a node or a text).
List* gram_list1(void* datum);
// a "." b in the current context; queues 305 (not positioned) when the parts plus 4
// exceed 384 bytes; the name is built either way.
char* gram_dotted_name(const char* a, const char* b);
// A copy of a string literal in UTF-8 (from the thread's current character set).
char* gram_utf8_text(LexInfo* info, const char* text);
// Decimal text of v, and "-" before a number's text; both new in the current context
// (setting values: a handler may change them in place).
char* gram_int_text(int64_t v);
char* gram_neg_text(const char* text);

// The interval word of an INTERVAL type: kind << 28 | leading << 16 | fraction.
// leading and fraction are -1 when not given. Queues 970/971 (not positioned).
int32_t gram_interval_word(int kind, int32_t leading, int32_t fraction);
// Names of the interval kinds 1..13 ("INTERVAL YEAR" ...).
extern const char* const interval_names[13];

// Precision word of two small numbers: p << 16 | s, computed without signed overflow.
#define PREC_WORD(p, s) ((int32_t)(((uint32_t)(p) << 16) | (uint32_t)(s)))

// Heap blocks of the generated parser, remembered in info until freed (or until
// psql_yyparse ends in any way). Null when the heap refuses.
void* gram_block_alloc(LexInfo* info, size_t n);
void gram_block_free(LexInfo* info, void* p);
// Frees every block still remembered (the way out of psql_yyparse).
void gram_blocks_release(LexInfo* info);
