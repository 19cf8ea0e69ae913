// fuzz_parser.cpp: libFuzzer target: random bytes as SQL text through the lexer and the
// parser, in every compatibility mode, as request and internal text, and in the parse
// modes. Lexical errors and syntax errors are expected; a crash, a hang, a leak or a
// sanitizer report is a fault. Built only by tests/fuzz/run.sh (clang).
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "core/base/thd.h"
#include "core/session.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"

namespace {

MemCtx* g_parse_mem;  // the parses' own context, reset after each input

const int32_t kModes[] = {PARSE_STATEMENTS, PARSE_TYPE_NAME, PARSE_TYPE_NAME1, PARSE_NAME,
                          PARSE_FUNC_NAME,  PARSE_COLLABEL,  PARSE_FILE_NAME,  PARSE_KEYWORD};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 32 * 1024, true);
    g_parse_mem = create_bin_mem(nullptr, 64 * 1024, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the setting; the rest is the text (up to its first zero).
    uint8_t pick = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string filter = ",TYPE,LEVEL,";
    DBC dbc{};
    dbc.compat_mode = pick & 3;
    dbc.keyword_filter = filter.data();
    Thd* thd = _curr_thd;
    thd->session = (pick & 4) ? &dbc : nullptr;
    MemCtx* saved = thd->cur_mem;
    thd->cur_mem = g_parse_mem;

    LexInfo li;
    lex_init(&li, text.c_str(), nullptr, (pick & 8) != 0);
    li.mode_token = kModes[(pick >> 4) % (sizeof kModes / sizeof kModes[0])];
    List* result = nullptr;
    try {
        psql_yyparse(&result, &li);
    } catch (const OMEx&) {
        // a lexical error: raised, as designed
    }
    for (void* block : li.parser_blocks)
        if (block) __builtin_trap();  // every parser block must be gone

    clear_error_slot();
    clear_sql_secrets();
    thd->session = nullptr;
    thd->cur_mem = saved;
    reset_bin_mem_context(g_parse_mem);
    return 0;
}
