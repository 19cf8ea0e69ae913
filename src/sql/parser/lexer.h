// lexer.h: the SQL lexer (next_token, base_yylex) and LexInfo, the state of one parse
// that the lexer and the grammar share. The lexer keeps nothing outside LexInfo, so
// several threads parse at once; lexical errors are raised (level 3), never returned.
// Design: sql/DESIGN-grammar.md ("Lexer").
#pragma once
#include <stdint.h>

#include "core/base/redact.h"

struct Thd;
struct CharSet;
struct List;
struct Node;
struct Typenam;

// Value of a token or rule: one 8-byte cell (the grammar names the member per symbol).
union PSQL_YYSTYPE {
    int32_t ival;  // ICONST, flags and codes
    char* str;     // IDENT, FCONST, SCONST, BITCONST, Op, _HINT_TEXT, keywords
    Node* node;
    List* list;
    Typenam* tn;
};
static_assert(sizeof(PSQL_YYSTYPE) == 8, "a token or rule value is one 8-byte cell");

// Location of a token or rule: byte offsets from the text start and line/column words
// (line << 16 | column, both from 0, columns in bytes), start then end.
struct PSQL_YYLTYPE {
    int32_t start_off;
    int32_t start_pos;
    int32_t end_off;  // one past the last byte
    int32_t end_pos;  // column just after the last byte
};
static_assert(sizeof(PSQL_YYLTYPE) == 16, "a location is four int32");

// Compatibility modes of a session (DBC::compat_mode).
enum CompatMode : int { COMPAT_NONE = 0, COMPAT_ORACLE = 1, COMPAT_MYSQL = 2, COMPAT_POSTGRESQL = 3 };

// Where the scanner stands; saved and restored whole to undo a one-token look-ahead.
struct LexScan {
    const char* token_start;  // first byte of the last token
    const char* scan;         // next byte to examine
    int32_t prev_start_pos;   // start word of the token before the last one
    int32_t prev_end_pos;     // end word of the token before the last one
    int32_t tok_start_pos;    // start word of the last token
    int32_t cur_pos;          // word of the scan position
    int32_t line;             // line of the scan position
    const char* line_start;   // first byte of that line
};

// Secrets a statement may carry: the token after IDENTIFIED BY, after PASSWORD [=] and
// the key of CREATE ENCRYPTOR 'name' BY.
enum LexSecretState : uint8_t {
    LEX_SECRET_NONE = 0,
    LEX_SECRET_IDENTIFIED,  // IDENTIFIED seen
    LEX_SECRET_ENCRYPTOR,   // ENCRYPTOR seen
    LEX_SECRET_ENCR_NAME,   // ENCRYPTOR 'name' seen
    LEX_SECRET_PASSWORD,    // PASSWORD (and perhaps '=') seen: a literal or name is secret
    LEX_SECRET_NEXT,        // the next token is secret whatever it is
};

// State of one parse. Zero it, then call lex_init (or fill text_start and scan).
struct LexInfo {
    Thd* thread;             // the calling thread's record
    uint8_t request;         // 1 for a client request, 0 for internal text
    CharSet* charset;        // character set of the text (null: the internal UTF-8 set)
    const char* text_start;  // first byte; offsets count from here
    const char* text_end;    // the text's first zero byte (found on the first call)
    LexScan s;               // scanner position and line/column words
    uint8_t dml_keyword;     // SELECT, INSERT, UPDATE, DELETE or MERGE seen: the keyword
                             // filter applies; the grammar clears it after the statement
    int32_t last_token;      // the token base_yylex returned last
    int32_t mode_token;      // parse mode: delivered once before the text's first token
    int32_t err_span[4];     // error position of the last error: start and end offsets,
                             // start and end words (the start word also goes to the thread)
    // Secrets of a client request, registered for redaction as they are found.
    uint8_t secret_state;      // LexSecretState
    uint8_t may_hold_secrets;  // the text names IDENTIFIED, PASSWORD or ENCRYPTOR: until the
                               // scan reaches the end, the unscanned rest counts as secret
    int n_secrets;             // spans found (more than SQL_SECRET_MAX: the whole text)
    SqlSpan secrets[SQL_SECRET_MAX];
    // Heap blocks of the parser (grown stack, long message), freed on every way out.
    void* parser_blocks[4];
};

// Prepares info for text (zero-terminated) in charset (null: internal UTF-8); request is
// 1 for a client request (MYSQL double-quoted strings, secrets registered for redaction).
void lex_init(LexInfo* info, const char* text, CharSet* charset, bool request);

// The next token's code (grammar code, or the byte for one-character tokens), 0 at the
// end of the text. Fills value and location; texts are in the current memory context.
int next_token(LexInfo* info, PSQL_YYSTYPE* value, PSQL_YYLTYPE* location);
// The token for the grammar: next_token plus the two-word merges (UNION JOIN, DOUBLE
// PRECISION), the PARALLEL/ACCOUNT/REVERSE tests, the DML keyword flag and the secrets.
int base_yylex(PSQL_YYSTYPE* value, PSQL_YYLTYPE* location, LexInfo* info);

// Grammar name of a token code ("SELECT", "IDENT", "';'", "end of file"; "invalid token"
// for a code the grammar does not know).
const char* psql_token_name(int code);
// Token code of a grammar name, or -1 (tests and tools).
int psql_token_code(const char* name);
