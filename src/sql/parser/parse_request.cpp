// parse_request.cpp: the request parser behind the request handler: the lexer set up for
// a client request (its character set, secrets registered for redaction as they are
// found), one run of the grammar, and error 90 when the text did not parse cleanly.
#include "sql/parser/parse_request.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/session.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"

namespace {
List* grammar_parse(DBC* dbc, const char* text) {
    Thd* thd = _curr_thd;
    // errors queued before belong to no part of this text: kept aside, put back after a
    // clean parse
    ParseErr* earlier = thd ? thd->parse_errs : nullptr;
    if (thd) {
        thd->parse_errs = nullptr;
        thd->parse_pos = 0;
    }
    if (dbc && dbc->language == 1) om_raise2(ERR_LVL_ERROR, ERR_NOT_SUPPORT_TSQL);
    LexInfo li{};
    lex_init(&li, text, dbc ? dbc->client_charset : nullptr, true);
    List* result = nullptr;
    int rc = psql_yyparse(&result, &li);
    // A rejected text, an empty one, or any queued error (the entries go to the client
    // with the reply, each with its own line and column) is a syntax error of the whole
    // request, which has no single position: its head carries none.
    if (thd) thd->parse_pos = 0;
    if (rc != 0 || !result || (thd && thd->parse_errs)) om_raise(ERR_LVL_ERROR, ERR_PARSE);
    if (thd) thd->parse_errs = earlier;
    return result;
}

// Puts the entries queued before a parse back in front of those the parse queued.
void requeue_parse_errs(Thd* thd, ParseErr* earlier) {
    if (!earlier) return;
    ParseErr* tail = earlier;
    while (tail->next) tail = tail->next;
    tail->next = thd->parse_errs;
    thd->parse_errs = earlier;
}
}  // namespace

List* (*parse_request_fn)(DBC* dbc, const char* text) = grammar_parse;

List* parse_request(DBC* dbc, const char* text) { return parse_request_fn(dbc, text); }

List* parse_str(const char* text, bool request, int length) {
    if (!text || length <= 0) return nullptr;
    // The grammar reads a NUL-terminated text; the caller's may run on past length.
    char* copy = static_cast<char*>(mc_alloc(curr_mem(), size_t(length) + 2));
    memcpy(copy, text, size_t(length));
    copy[length] = copy[length + 1] = 0;
    Thd* thd = _curr_thd;
    int caller_pos = thd ? thd->parse_pos : 0;  // the caller's error position is its own
    // Entries queued before (say, by an earlier text that failed and was caught) belong to
    // no part of this text: set aside, so they cannot fail it, and kept in front of its own.
    ParseErr* earlier = thd ? thd->parse_errs : nullptr;
    if (thd) thd->parse_errs = nullptr;
    LexInfo li{};
    lex_init(&li, copy, thd && thd->session ? thd->session->client_charset : nullptr, request);
    List* result = nullptr;
    int rc = -1;
    try {
        rc = psql_yyparse(&result, &li);
    } catch (...) {
        if (thd) requeue_parse_errs(thd, earlier);
        throw;
    }
    bool failed = rc != 0 || (thd && thd->parse_errs);
    if (thd) {
        thd->parse_pos = 0;
        requeue_parse_errs(thd, earlier);
    }
    if (failed) om_raise(ERR_LVL_ERROR, ERR_PARSE);
    if (thd) thd->parse_pos = caller_pos;
    return result;
}
