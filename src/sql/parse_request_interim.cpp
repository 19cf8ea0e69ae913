// parse_request_interim.cpp: parse_request before the request parser is wired to the
// grammar: it refuses with 3/245 rather than return an empty or made-up statement list.
#include "sql/parse_request.h"

#include "core/error.h"

namespace {
// interim: the request parser (lexer set-up, grammar, secret spans) is not wired yet
List* refuse_parse(DBC*, const char*) {
    om_raise2(ERR_LVL_ERROR, 245);
    return nullptr;
}
}  // namespace

List* (*parse_request_fn)(DBC* dbc, const char* text) = refuse_parse;

List* parse_request(DBC* dbc, const char* text) { return parse_request_fn(dbc, text); }
