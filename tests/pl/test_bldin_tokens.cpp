// test_bldin_tokens.cpp: the document token routines called as the interpreter calls them
// (argument cells, the collection by reference): the records appended for a table of
// documents, the cases that append nothing, and the refusals (a vocable table that does
// not load, a collection that is no nested table). The script doc_tokens.test covers the
// routines bound by LANGUAGE C procedures over the wire.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "pl/bldin/bldin_int.h"
#include "pl/vm/interp.h"
#include "storage/fulltext/vocable.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"

namespace {

using Fn = void (*)(OMVar*, OMVar*);

struct TokensTest : ::testing::Test {
    std::string root, old_cwd;
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        char tmpl[] = "/tmp/sv_tokens_XXXXXX";
        root = mkdtemp(tmpl);
        ASSERT_EQ(chdir(root.c_str()), 0);
        ASSERT_EQ(mkdir("OVOCA", 0770), 0);
        std::ofstream("OVOCA/TOKT.TXT") << "data base databases\n";
        compile_vocable_table("TOKT", false);
        clear_error_slot();
    }
    void TearDown() override {
        clear_error_slot();
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
    }

    // The four argument cells; coll is the variable the third one refers to.
    static void args_for(OMVar args[4], const char* voc, const char* doc, OMVar* coll, int mode) {
        for (int i = 0; i < 4; i++) args[i] = OMVar{};
        if (voc) var_set_bytes(&args[0], voc, uint32_t(strlen(voc)));
        if (doc) var_set_bytes(&args[1], doc, uint32_t(strlen(doc)));
        if (coll) {
            args[2].len_word = VAR_NOTNULL | PL_REF_BIT;
            args[2].val.ptr = coll;
        }
        var_set_fixed(&args[3], 4);
        memcpy(args[3].val.b, &mode, 4);
    }

    // Runs fn and returns the appended records as "word/second/length" texts.
    static std::vector<std::string> run(Fn fn, const char* voc, const char* doc, int mode = 0) {
        OMVar coll{};
        pls_cell_own(&coll, reinterpret_cast<PlsObj*>(make_pls_tab(0, false, TypeID(PLS_KIND_RECORD))), false);
        OMVar args[4], result{};
        args_for(args, voc, doc, &coll, mode);
        fn(args, &result);
        EXPECT_TRUE(var_is_null(&result));
        std::vector<std::string> out;
        auto* tab = static_cast<PlsTab*>(coll.val.ptr);
        for (int i = 1; i <= tab->count; i++) {
            auto* r = static_cast<Record*>(nth_tab_member(tab, i)->val.ptr);
            EXPECT_EQ(r->n_cols, 4);
            EXPECT_TRUE(var_is_null(&r->cols[3]));
            const OMVar* w = &r->cols[0];
            // a word of up to 8 bytes is inline, a longer one in the field's own buffer
            EXPECT_EQ((w->len_word & VAR_INDIRECT) != 0, var_len(w) > 8);
            int32_t second, len;
            memcpy(&second, r->cols[1].val.b, 4);
            memcpy(&len, r->cols[2].val.b, 4);
            out.push_back(std::string(static_cast<const char*>(var_data(w)), var_len(w)) + "/" +
                          std::to_string(second) + "/" + std::to_string(len));
        }
        var_clear(&coll);
        return out;
    }
};

TEST_F(TokensTest, WordsOfADocument) {
    struct Case {
        Fn fn;
        const char* doc;
        std::vector<std::string> want;
    } cases[] = {
        // every occurrence with its byte offset, in document order
        {ctx_doc_tokens1, "DATA BASE DATA", {"DATA/0/4", "BASE/5/4", "DATA/10/4"}},
        // every distinct word with its count, in the order of the splitter's distinct table
        {ctx_doc_tokens2, "DATA BASE DATA", {"BASE/1/4", "DATA/2/4"}},
        // matched blind to ASCII case, kept as written
        {ctx_doc_tokens1, "the data, then Base.", {"data/4/4", "Base/15/4"}},
        // the longest vocabulary word; 9 bytes are stored out of line
        {ctx_doc_tokens1, "databases data", {"databases/0/9", "data/10/4"}},
        {ctx_doc_tokens1, "nothing known", {}},
        {ctx_doc_tokens1, "", {}},
        {ctx_doc_tokens2, "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.fn, "TOKT", c.doc), c.want) << c.doc;
}

TEST_F(TokensTest, MissingArgumentsAppendNothing) {
    EXPECT_TRUE(run(ctx_doc_tokens1, nullptr, "DATA").empty());
    EXPECT_TRUE(run(ctx_doc_tokens2, "TOKT", nullptr).empty());
    // a collection passed by value (no reference) or a NULL variable is nothing to fill
    for (Fn fn : {ctx_doc_tokens1, ctx_doc_tokens2}) {
        OMVar args[4], result{};
        args_for(args, "TOKT", "DATA", nullptr, 0);
        fn(args, &result);
        OMVar null_var{};
        args_for(args, "TOKT", "DATA", &null_var, 0);
        fn(args, &result);
        EXPECT_TRUE(var_is_null(&null_var));
    }
}

TEST_F(TokensTest, RefusalsLeaveTheCollectionAlone) {
    struct Case {
        const char* voc;
        bool varray;
        int want;
    } cases[] = {
        {"NOVOC", false, ERR_VOCAB_FILE_NOT_FOUND},  // no vocable file
        {"../SETUP/x", false, ERR_PATH},             // a name that would leave the folder
        {"TOKT", true, ERR_CALL_ARG_TYPES},          // a varray cannot take the records
    };
    for (const Case& c : cases) {
        for (Fn fn : {ctx_doc_tokens1, ctx_doc_tokens2}) {
            OMVar coll{};
            PlsObj* value = c.varray ? reinterpret_cast<PlsObj*>(make_pls_varray(5, false, TypeID(PLS_KIND_RECORD)))
                                     : reinterpret_cast<PlsObj*>(make_pls_tab(0, false, TypeID(PLS_KIND_RECORD)));
            pls_cell_own(&coll, value, false);
            OMVar args[4], result{};
            args_for(args, c.voc, "DATA BASE", &coll, 0);
            int got = 0;
            try {
                fn(args, &result);
            } catch (OMEx& e) {
                got = e.number;
            }
            EXPECT_EQ(got, c.want) << c.voc;
            const int count = c.varray ? reinterpret_cast<PlsVarray*>(value)->count
                                       : reinterpret_cast<PlsTab*>(value)->count;
            EXPECT_EQ(count, 0) << c.voc;
            var_clear(&coll);
            clear_error_slot();
        }
    }
}

}  // namespace
