
%%

/* Driver pieces that need the generated tables. */
static_assert((int)MODE_TYPE_NAME == (int)PARSE_TYPE_NAME && (int)MODE_KEYWORD == (int)PARSE_KEYWORD,
              "parse-mode tokens and ParseMode disagree");
static_assert(UMINUS == 854 && TYPECAST == 855 && REOPEN == 853 && PROFILE == 258,
              "token codes moved: the terminal order is fixed");

const char* psql_token_name(int code) {
    yysymbol_kind_t sym = code <= 0 ? YYSYMBOL_YYEOF : YYTRANSLATE(code);
    // The two names the table keeps in double quotes are shown without them.
    if (sym == YYSYMBOL_YYEOF) return "end of file";
    if (sym == YYSYMBOL_YYUNDEF) return "invalid token";
    return yysymbol_name(sym);
}

int psql_token_code(const char* name) {
    for (int code = 0; code <= YYMAXUTOK; code++) {
        yysymbol_kind_t sym = code == 0 ? YYSYMBOL_YYEOF : YYTRANSLATE(code);
        if (sym != YYSYMBOL_YYUNDEF && strcmp(psql_token_name(code), name) == 0)
            return code;
    }
    return -1;
}

#undef psql_yyparse
int psql_yyparse(List** result, LexInfo* info) {
    int rc;
    int32_t mode = info->mode_token;  // the lexer clears it once it has delivered it
    try {
        rc = psql_yyparse_tables(result, info);
    } catch (const OMEx&) {
        gram_blocks_release(info);  // a lexical error: the parser's stack goes too
        throw;
    }
    gram_blocks_release(info);
    // The grammar builds left-deep chains (a + b + c ..., AND, OR, UNION) without growing
    // its stack, so depth is measured on the trees: a statement nested deeper than the
    // bound every tree routine keeps is refused here, before anything recurses over it.
    // A short text cannot make a tree that deep (SHALLOW_PARSE_BYTES): most requests
    // skip the walk.
    bool shallow = info->text_end && info->text_end - info->text_start <= SHALLOW_PARSE_BYTES;
    if (rc == 0 && mode == PARSE_STATEMENTS && !shallow) {
        for (List* c = *result; c; c = c->next)
            if (parse_tree_depth((Node*)lfirst(c), MAX_TREE_DEPTH) > MAX_TREE_DEPTH)
                om_raise(ERR_LVL_ERROR, ERR_SQL_RECURSION_LIMIT, "parse", MAX_TREE_DEPTH);
    }
    return rc;
}
