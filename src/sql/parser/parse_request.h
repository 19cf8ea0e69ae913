// parse_request.h: the request parser's entry for the request handler: a request text
// to its list of statement nodes. Reached through the hook parse_request_fn, so tests
// can put a recording parser in its place; design: sql/README.md.
#pragma once

struct DBC;
struct List;

// Parses a request text (NUL-terminated, in the client's character set) into a List of
// statement nodes in the current memory context, never empty; syntax errors are raised.
List* parse_request(DBC* dbc, const char* text);

// The parser behind parse_request (a test may replace it and put it back).
extern List* (*parse_request_fn)(DBC* dbc, const char* text);

// Parses an internal SQL text (not a client request: no secrets are registered for it,
// so the request's own stay in force) of length bytes into its List of statements in the
// current memory context; null for a text without statements; syntax errors are raised.
List* parse_str(const char* text, bool request, int length);
