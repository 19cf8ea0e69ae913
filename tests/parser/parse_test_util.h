// parse_test_util.h: helpers of the lexer and parser tests: a session with a chosen
// compatibility mode and keyword filter, the tokens of a text as readable strings, and
// the parse errors queued on the thread.
#pragma once
#include <string>
#include <vector>

#include "core/error.h"
#include "core/thd.h"
#include "net/session.h"
#include "sql/lexer.h"
#include "sql/parser.h"

// The calling thread's record, read through the library (under GCC's UndefinedBehavior
// Sanitizer a direct read of _curr_thd in a test executable is reported as a null load).
inline Thd* me() {
    LexInfo li;
    lex_init(&li, "", nullptr, false);
    return li.thread;
}

// Installs a session on the thread for the test's lifetime (compat mode, keyword filter).
struct SessionGuard {
    DBC dbc{};
    std::string filter;
    explicit SessionGuard(int mode, const char* keyword_filter = nullptr) {
        dbc.compat_mode = mode;
        if (keyword_filter) {
            filter = std::string(",") + keyword_filter + ",";
            dbc.keyword_filter = filter.data();
        }
        me()->session = &dbc;
    }
    ~SessionGuard() { me()->session = nullptr; }
};

// One token as the tests see it.
struct Tok {
    int code;
    std::string name;      // grammar name ("SELECT", "IDENT", "'('")
    std::string text;      // value text (or the number of an ICONST)
    PSQL_YYLTYPE loc;
};

// The tokens base_yylex (or next_token with raw) gives for text, up to the end.
inline std::vector<Tok> lex_all(const char* text, bool request = false, bool raw = false) {
    LexInfo li;
    lex_init(&li, text, nullptr, request);
    std::vector<Tok> out;
    for (;;) {
        PSQL_YYSTYPE v;
        PSQL_YYLTYPE l;
        int t = raw ? next_token(&li, &v, &l) : base_yylex(&v, &l, &li);
        if (t == 0) break;
        Tok k{t, psql_token_name(t), "", l};
        if (t == psql_token_code("ICONST"))
            k.text = std::to_string(v.ival);
        else if (v.str)
            k.text = v.str;
        out.push_back(k);
    }
    return out;
}

// "NAME" or "NAME:text" per token, blank-separated.
inline std::string lex_str(const char* text, bool request = false) {
    std::string s;
    for (const Tok& t : lex_all(text, request)) {
        if (!s.empty()) s += ' ';
        s += t.name;
        if (!t.text.empty() && t.text != t.name) s += ":" + t.text;
    }
    return s;
}

// Number of the error a lexing of text raises (0 when none).
inline int lex_error_of(const char* text, bool request = false) {
    try {
        lex_all(text, request);
    } catch (const OMEx& e) {
        return e.number;
    }
    return 0;
}

// The queued parse errors as "code|text" strings.
inline std::vector<std::string> queued_errors() {
    std::vector<std::string> out;
    for (ParseErr* e = me()->parse_errs; e; e = e->next)
        out.push_back(std::to_string(e->ext_code) + "|" + e->text);
    return out;
}

// One run of psql_yyparse over text (a statement list, or one construct in a parse mode).
struct Parsed {
    int rc = -1;          // psql_yyparse's result; -1 when an error was raised
    int raised = 0;       // number of the raised error
    List* result = nullptr;
    bool blocks_left = false;  // a parser heap block survived the parse
};

inline Parsed parse(const std::string& text, int mode = PARSE_STATEMENTS) {
    Parsed p;
    LexInfo li;
    lex_init(&li, text.c_str(), nullptr, false);
    li.mode_token = mode;
    try {
        p.rc = psql_yyparse(&p.result, &li);
    } catch (const OMEx& e) {
        p.raised = e.number;
    }
    for (void* b : li.parser_blocks) p.blocks_left |= b != nullptr;
    return p;
}

