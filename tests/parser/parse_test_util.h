// parse_test_util.h: helpers of the lexer and parser tests: a session with a chosen
// compatibility mode and keyword filter, the tokens of a text as readable strings, the
// parse errors queued on the thread, one-statement parses and the statement corpus.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/build_paths.h"
#include "core/base/err_text.h"
#include "core/base/error.h"
#include "core/containers/list.h"
#include "core/base/thd.h"
#include "core/session.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"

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
    std::string name;  // grammar name ("SELECT", "IDENT", "'('")
    std::string text;  // value text (or the number of an ICONST)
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
        if (t == psql_token_code("ICONST")) k.text = std::to_string(v.ival);
        else if (v.str) k.text = v.str;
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
    for (ParseErr* e = me()->parse_errs; e; e = e->next) out.push_back(std::to_string(e->ext_code) + "|" + e->text);
    return out;
}

// One run of psql_yyparse over text (a statement list, or one construct in a parse mode).
struct Parsed {
    int rc = -1;     // psql_yyparse's result; -1 when an error was raised
    int raised = 0;  // number of the raised error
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


// The error rows of the queued entries: the row of the entry's external code whose
// message in the language in force (up to its first argument) begins the entry's text (90 and 1009 share a code);
// -1 for an entry no row explains.
inline std::vector<int> queued_numbers() {
    std::vector<int> out;
    for (ParseErr* e = me()->parse_errs; e; e = e->next) {
        int found = -1;
        for (int i = 0; i < ERR_TAB_SIZE && found < 0; i++) {
            const ErrInfo& row = err_info_tab[i];
            if (row.code != e->ext_code) continue;
            std::string head = std::string(err_msg(&row)).substr(0, std::string(err_msg(&row)).find('%'));
            if (std::string(e->text).rfind(head, 0) == 0) found = (int)row.number;
        }
        out.push_back(found);
    }
    return out;
}

// The external codes of the queued entries.
inline std::vector<int> queued_codes() {
    std::vector<int> out;
    for (ParseErr* e = me()->parse_errs; e; e = e->next) out.push_back((int)e->ext_code);
    return out;
}

// The one statement of text, which must parse with no error queued (else the test
// fails); null unless the parse gave exactly one statement.
template <typename T = Node>
T* one(const std::string& text) {
    clear_error_slot();
    Parsed p = parse(text);
    EXPECT_EQ(p.rc, 0) << text;
    EXPECT_TRUE(queued_errors().empty()) << text << ": " << (queued_errors().empty() ? "" : queued_errors()[0]);
    if (p.rc != 0 || length(p.result) != 1) return nullptr;
    return (T*)lfirst(p.result);
}

// The error numbers a parse of text gives, its result aside: the raised one, else the
// queued ones.
inline std::vector<int> errors_of(const std::string& text) {
    clear_error_slot();
    Parsed p = parse(text);
    if (p.raised) return {p.raised};
    return queued_numbers();
}

// The external codes a parse of text queues.
inline std::vector<int> codes_of(const std::string& text) {
    clear_error_slot();
    parse(text);
    return queued_codes();
}

// Every tests/parser/corpus_*.sql file, in name order: one statement per line; blank
// lines and lines starting with "--" are skipped.
inline std::vector<std::string> corpus_statements() {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(std::string(sv_source_dir()) + "/tests/parser")) {
        std::string name = e.path().filename().string();
        if (name.rfind("corpus_", 0) == 0 && e.path().extension() == ".sql") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) {
        std::ifstream in(f);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line.rfind("--", 0) != 0) out.push_back(line);
    }
    return out;
}
