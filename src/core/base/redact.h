// redact.h: one redaction of statement texts for everything that records or shows them
// (error and command logs, session views): each secret (password, key, link credential)
// is replaced by "***". The parser marks the secrets' byte spans and the statements' spans
// (core/base/DESIGN-errors-logs.md "Redaction").
#pragma once

struct MemCtx;

// A secret's bytes [start, end) in the request text as the client sent it.
struct SqlSpan {
    int start;
    int end;
};

constexpr int SQL_SECRET_MAX = 64;  // spans kept per thread; more means "redact all"

// Copies the first len bytes of sql into out (out_size bytes at most, no NUL added) with
// every span replaced by "***"; spans may come in any order, overlap or run past len.
// Returns the bytes written. Never allocates and never raises.
int redact_sql(const char* sql, int len, const SqlSpan* spans, int n_spans, char* out, int out_size);

// Registers the secrets of the calling thread's current request text sql (kept by
// address: a later text is not redacted with them). More than SQL_SECRET_MAX spans
// make the whole text count as secret. The parser calls it; clear_sql_secrets ends it.
void set_sql_secrets(const char* sql, const SqlSpan* spans, int n_spans);
void clear_sql_secrets();

// True once set_sql_secrets has been called for sql on this thread (and not cleared):
// the parser has looked at this text, so its registered spans are the secrets known.
// A text not yet looked at may hold secrets anywhere; recorders write "***" for it.
bool sql_secrets_known(const char* sql);

// redact_sql of the thread's current request text with the registered spans, when sql
// is the registered text; a plain copy otherwise. Same contract as redact_sql.
int redact_cur_sql(const char* sql, int len, char* out, int out_size);

// Statements of the registered request text: the parser notes each statement's bytes
// [start, end) in order (a note for another text starts the list afresh); the request
// handler selects the one it runs by its place in the list. Both are kept by address,
// like the secrets, and end with clear_sql_secrets.
void note_sql_stmt(const char* sql, int start, int end);
void select_sql_stmt(const char* sql, int index);

// The text that outlives the request for the running statement (change capture): a copy
// in ctx, NUL-terminated, of only that statement's bytes when the thread's current text is
// the noted request and one of its statements is selected, else of the whole current
// text; every secret masked in either case. A text the parser has not looked at may hold
// secrets anywhere and gives "***"; no current text gives "".
char* stmt_capture_text(MemCtx* ctx);
