// parser.h: the SQL parser's entry: psql_yyparse runs the generated LALR(1) grammar over
// the lexer's tokens; syntax errors are queued on the thread (error 1009), not raised.
// Design: sql/DESIGN-grammar.md ("Parser").
#pragma once
#include <stdint.h>

struct List;
struct LexInfo;

// Parses the text prepared in info. Returns 0 accepted, 1 rejected by an unrecoverable
// syntax error, 2 out of memory or stack ("memory exhausted" queued). *result is written
// only on acceptance of the start rule (callers set it to null first); it is a List of
// statement nodes, or in a parse mode a one-element list of the construct read.
// Lexical errors are raised (level 3); every heap block of the parser is freed first.
int psql_yyparse(List** result, LexInfo* info);

// Texts of at most this many bytes are not measured for the tree bound after the parse:
// every level of a parse tree takes text of its own (two bytes a level for the densest
// forms, a chain of one-byte operators), so no tree made from them comes near
// MAX_TREE_DEPTH. CAUTION: four times this must stay below MAX_TREE_DEPTH, and a
// grammar rule that makes levels without text of their own must lower it.
constexpr int SHALLOW_PARSE_BYTES = 240;

// Queues a syntax message as error 1009 at the position of the token before the
// current one (the error position is set from info first).
void base_yyerror(LexInfo* info, const char* message);

// Parse modes (LexInfo::mode_token): the text holds one construct instead of statements.
// The result list holds one Typenam (type modes) or one text (name modes; for
// MODE_CHARSET and MODE_COLLATE the text may be null).
enum ParseMode : int32_t {
    PARSE_STATEMENTS = 0,
    PARSE_TYPE_NAME = 856,   // TypeName
    PARSE_TYPE_NAME1 = 857,  // the types allowed after "::"
    PARSE_NAME = 858,        // a dotted name (name_space)
    PARSE_FUNC_NAME = 859,
    PARSE_COLID = 860,
    PARSE_COLLABEL = 861,
    PARSE_USERID = 862,
    PARSE_TOKENID = 863,
    PARSE_DATABASE_NAME = 864,
    PARSE_SPACE_NAME = 865,
    PARSE_INDEX_NAME = 866,
    PARSE_FILE_NAME = 867,
    PARSE_CHARSET = 868,  // [CHARACTER SET name]
    PARSE_COLLATE = 869,  // [COLLATE name]
    PARSE_KEYWORD = 870,  // one word of a full-text search pattern
};

// Decimal text to int64: leading blanks, one optional '-', digits up to the first other
// byte. A value outside the int64 range raises 73 (level 3).
int64_t atoi8(const char* text);

// ---------------------------------------------------------------- grammar action helpers
// Nodes come from the current memory context; errors are queued, never raised.
#include "nodes/parse_nodes.h"

// PN_NEW(OperExpr): a zeroed record of that kind with its tag, in the current context.
#define SV_PN_TAGCONST(rec, tg, cl) constexpr NodeTag PN_TAG_##rec = tg;
SV_PARSE_RECORDS(SV_PN_TAGCONST)
#undef SV_PN_TAGCONST
#define PN_NEW(rec) makeNode(rec, PN_TAG_##rec)

// (a1..an) op (b1..bn) expanded into comparisons (not positioned): "=" AND of the
// element comparisons, "<>" OR, "<"/"<="/">"/">=" the lexical order on the first
// element, then the rest. Lists of unequal length queue 153 and walk the shorter; any
// other operator queues 255. The caller sets the error position first.
Node* makeRowExpr(const char* op, List* left, List* right);
// One IS NULL test per element, combined with AND (makeRowIsNull) or IS NOT NULL tests
// combined with OR (makeRowNotNull); one element gives the bare test.
Node* makeRowIsNull(List* row);
Node* makeRowNotNull(List* row);
// True when an operator expression's text names one of the 19 geometry predicates.
bool exprIsGeoOp(Node* e);
// Attaches ORDER BY, FOR UPDATE, OFFSET and LIMIT (those not null) to s; one already
// there queues 136, 137, 138 or 139 and is replaced. limit_comma is always set.
void insertSelectOptions(SelectStmt* s, List* order, List* for_update, Node* offset, Node* limit, bool comma);
// SELECT * FROM join (the source query of MERGE).
SelectStmt* makeSelectStmt4JoinNode(Node* join);
// End-name check of a unit (routine, package body, trigger): true when end equals the
// unit's name or its trailing dotted parts, ASCII case ignored; so END P closes S.P,
// END X.P closes X.P but not P, and END P does not close XP.
bool end_name_matches(const char* unit, const char* end);
