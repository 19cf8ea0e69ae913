// test_bldin_stats.cpp: the statistics and analysis routines called as SYS_CALL calls them,
// on tables made with SQL: statistics set by hand (cache and SYS_COLUMNS), the report,
// the analyze settings and column flags (cache and catalog rows), analysis of chosen
// columns, the rights they need and what a rollback leaves in the cache.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "catalog/registry/auth_chk.h"
#include "catalog/security/security.h"
#include "catalog/security/security_test_hooks.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "pl/bldin/bldin.h"
#include "pl/bldin/bldin_int.h"
#include "stmt/ddl_alter_fixture.h"

namespace {

// One argument of a routine call, before it becomes a cell. kind decides which member counts: text
// for Text, num for the four numeric kinds, neither for Null. A default-built value therefore
// stands for SQL NULL. num is a double wide enough to hold an int exactly, so the cast back in
// call() loses nothing.
struct A {
    enum Kind { Null, Text, I4, I2, I1, R8 } kind = Null;
    std::string text;
    double num = 0;
};
A N() { return A{}; }
A S(const std::string& s) { return A{A::Text, s, 0}; }
A I(int v) { return A{A::I4, "", double(v)}; }
A I2(int v) { return A{A::I2, "", double(v)}; }
A B(int v) { return A{A::I1, "", double(v)}; }
A D(double v) { return A{A::R8, "", v}; }

// Calls a routine inside a transaction, then lets a test look at the outcome in two places: the
// cached Table object, through table(), and the catalog rows, through a scan. Comparing both shows
// whether a routine, or its rollback, left the two in step.
struct BldinStatsTest : AlterDdlTest {
    // A call's outcome: "E<number>", "NULL", "R<n>" for a one-byte result, else the text.
    std::string call(BldinRoutine fn, const std::vector<A>& args, bool keep = true) {
        // Filled only after fn has returned, so a routine that raises leaves it empty; the check
        // below on a refusal depends on that order.
        std::string out;
        // With keep false the transaction is rolled back after the call, yet the text returned is
        // still what the routine answered before the rollback.
        int err = in_trans(
            [&] {
                // At least eight cells are passed, however few arguments a test lists, so a
                // routine that looks at a later argument finds a NULL cell instead of reading past
                // the array.
                std::vector<OMVar> cells(args.size() < 8 ? 8 : args.size());
                for (size_t i = 0; i < args.size(); i++) {
                    OMVar& c = cells[i];
                    const A& a = args[i];
                    switch (a.kind) {
                    // The cell was value-initialised when the vector was built, and that already
                    // reads as NULL.
                    case A::Null: break;
                    case A::Text: var_set_bytes(&c, a.text.data(), uint32_t(a.text.size())); break;
                    case A::I4: set_res_i4(&c, int32_t(a.num)); break;
                    case A::I2: {
                        // The length is set before the value, and the two bytes are copied because
                        // the cell's buffer is a plain byte array.
                        var_set_fixed(&c, 2);
                        int16_t v = int16_t(a.num);
                        memcpy(c.val.b, &v, 2);
                        break;
                    }
                    case A::I1:
                        var_set_fixed(&c, 1);
                        // The cast through int8_t keeps the sign in a single byte: -5 is stored as
                        // 251, which is -5 again when read as a signed byte.
                        c.val.b[0] = uint8_t(int8_t(a.num));
                        break;
                    case A::R8:
                        var_set_fixed(&c, 8);
                        memcpy(c.val.b, &a.num, 8);
                        break;
                    }
                }
                OMVar res{};
                fn(cells.data(), &res);
                // NULL has to be ruled out before the length is looked at. After that the length
                // alone tells a status from a text, so a text result of one byte would also be
                // shown as "R" and its code.
                if (var_is_null(&res)) out = "NULL";
                else if (var_len(&res) == 1) out = "R" + std::to_string(int(res.val.b[0]));
                else out.assign(static_cast<const char*>(var_data(&res)), var_len(&res));
                // The result's bytes were copied into out above, so the result and the argument
                // cells can be released here.
                var_clear(&res);
                for (OMVar& c : cells) var_clear(&c);
            },
            keep);
        if (err) {
            EXPECT_TRUE(out.empty()) << "a refusal writes no result";
            return "E" + std::to_string(err);
        }
        return out;
    }
    // A column of SYS_COLUMNS as text ("NULL" when NULL).
    static std::string col_row(const char* table_name, int col, const char* what) {
        std::string out;
        // Both keys are declared before the scan that takes their addresses, so they outlive it.
        OMVar kt = cata_i4_key(id_of(table_name)), kc = cata_i4_key(col);
        CScan s(DB, sys_tables[SYSTAB_COLUMNS], "TABLE_ID", &kt, false);
        // The second key narrows the scan from all columns of the table to one row, and must be in
        // place before begin().
        s.add_key("COL_NO", &kc);
        if (!s.begin() || !s.next()) return "no row";
        // Handled ahead of the NULL test so that a flag not yet stored gives "0", the same as the
        // cached flag it is compared with.
        if (!strcmp(what, "ANA_FLAG")) return std::to_string(get_field_i1(&s, what));  // NULL reads as 0
        if (cata_test_null(&s, what)) return "NULL";
        // %g drops trailing zeros, so 9 comes out as "9" and 2.5 as "2.5"; std::to_string would
        // give "9.000000".
        if (!strcmp(what, "REPET_RATE") || !strcmp(what, "DISPERSION")) {
            char b[32];
            snprintf(b, sizeof b, "%g", get_field_r8(&s, what));
            return b;
        }
        // The minimum and maximum are stored as text whatever the column's type, so 42 set on an
        // INTEGER column is read here as "42".
        return get_field_str(&s, what);
    }
    // Gives policy/threshold/level/period from the SYS_TABLES row, in the same order and form as
    // cached_settings, so one expected text serves for both.
    static std::string table_row(const char* table_name) {
        OMVar k = cata_i4_key(id_of(table_name));
        CScan s(DB, sys_tables[SYSTAB_TABLES], "TABLE_ID", &k, false);
        if (!s.begin() || !s.next()) return "no row";
        return std::to_string(get_field_i4(&s, "ANA_POLICY")) + "/" + std::to_string(get_field_i4(&s, "ANA_THRESHOLD")) +
               "/" + std::to_string(get_field_i4(&s, "ANA_LEVEL")) + "/" + std::to_string(get_field_i4(&s, "ANA_PERIOD"));
    }
    static std::string cached_settings(const char* table_name) {
        Table* t = table(table_name);
        return std::to_string(t->ana_policy) + "/" + std::to_string(t->ana_threshold) + "/" +
               std::to_string(t->ana_level) + "/" + std::to_string(t->ana_period);
    }
    // Shows the cached maximum or minimum in a form that reveals how it is held: "i42" for an
    // integer, the bare characters for a text.
    static std::string cached_value(const char* table_name, int col, bool max) {
        const OMVar& v = max ? table(table_name)->fields[col].max_val : table(table_name)->fields[col].min_val;
        if (var_is_null(&v)) return "NULL";
        // The column's type is not consulted: an inline value of four bytes is taken for an
        // integer. A text of exactly four bytes could be shown as a number, so choose another
        // length for text values checked through here.
        if (var_len(&v) == 4 && !(v.len_word & VAR_INDIRECT)) return "i" + std::to_string(v.val.i4);
        return std::string(static_cast<const char*>(var_data(&v)), var_len(&v));
    }
    // The tests rely on this layout. T1's columns are numbered A 0, B 1, C 2, D 3; C is the CLOB
    // that reports and selections pass over, and D is the only indexed column. T2 has no index at
    // all.
    void make_tables() {
        ASSERT_EQ(run("CREATE TABLE T1 (A INTEGER, B VARCHAR(1000), C CLOB, D INTEGER)"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE INDEX I1 ON T1(D)"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE TABLE T2 (A INTEGER, B INTEGER)"), 0) << _curr_thd->err_text;
    }
};

TEST_F(BldinStatsTest, SetStatInfoChangesTheCacheAndTheColumnRow) {
    make_tables();
    // The lower-case "b" finds column B because catalog names are folded while g_cata_caps is
    // true; the end of this test shows the opposite case.
    EXPECT_EQ(call(bldin_set_stat_info, {S("SYSDBA.T1"), S("b"), S("zzz"), S("aaa"), N(), N()}), "R1");
    EXPECT_EQ(cached_value("T1", 1, true), "zzz");
    EXPECT_EQ(cached_value("T1", 1, false), "aaa");
    EXPECT_EQ(col_row("T1", 1, "MAX_VAL"), "zzz");
    EXPECT_EQ(col_row("T1", 1, "MIN_VAL"), "aaa");
    // only the repeat rate: the other statistics keep their stored values
    EXPECT_EQ(call(bldin_set_stat_info, {S("SYSDBA.T1"), S("B"), N(), N(), D(2.5), N()}), "R1");
    EXPECT_EQ(col_row("T1", 1, "REPET_RATE"), "2.5");
    EXPECT_EQ(col_row("T1", 1, "MAX_VAL"), "zzz");
    // Dispersion was NULL in both calls so far, so its row value is still NULL rather than 0.
    EXPECT_EQ(col_row("T1", 1, "DISPERSION"), "NULL");
    EXPECT_EQ(table("T1")->fields[1].repeat_rate, 2.5);
    // texts are converted to the column's type in the cache, kept as written in the row
    EXPECT_EQ(call(bldin_set_stat_info, {S("SYSDBA.T1"), S("A"), S("42"), S("-7"), N(), D(9)}), "R1");
    EXPECT_EQ(cached_value("T1", 0, true), "i42");
    // The leading "i" proves the text "-7" was converted to a four-byte integer for the cache.
    EXPECT_EQ(cached_value("T1", 0, false), "i-7");
    EXPECT_EQ(col_row("T1", 0, "MAX_VAL"), "42");
    EXPECT_EQ(col_row("T1", 0, "DISPERSION"), "9");
    // a text the conversion rejects raises, and nothing changes
    EXPECT_EQ(call(bldin_set_stat_info, {S("SYSDBA.T1"), S("A"), S("abc"), N(), N(), N()}).substr(0, 1), "E");
    EXPECT_EQ(cached_value("T1", 0, true), "i42");
    EXPECT_EQ(col_row("T1", 0, "MAX_VAL"), "42");

    // Missing arguments and names that match nothing are answered with 0, without an error. Only a
    // table name lacking its schema raises.
    struct Case {
        const char* what;
        std::vector<A> args;
        const char* want;
    } cases[] = {
        {"table NULL", {N(), S("A"), S("1"), N(), N(), N()}, "R0"},
        {"column NULL", {S("SYSDBA.T1"), N(), S("1"), N(), N(), N()}, "R0"},
        {"no statistic given", {S("SYSDBA.T1"), S("A"), N(), N(), N(), N()}, "R0"},
        {"no such table", {S("SYSDBA.NOPE"), S("A"), S("1"), N(), N(), N()}, "R0"},
        {"no such column", {S("SYSDBA.T1"), S("Z"), S("1"), N(), N(), N()}, "R0"},
        {"no schema", {S("T1"), S("A"), S("1"), N(), N(), N()}, "E1266"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(bldin_set_stat_info, c.args), c.want) << c.what;

    // the column's letter case counts once catalog names do
    g_cata_caps = false;
    EXPECT_EQ(call(bldin_set_stat_info, {S("SYSDBA.T1"), S("b"), S("q"), N(), N(), N()}), "R0");
    EXPECT_EQ(call(bldin_set_stat_info, {S("SYSDBA.T1"), S("B"), S("q"), N(), N(), N()}), "R1");
    // The switch is global, so it must be put back for the tests that follow. The EXPECT checks
    // above do not leave the test on failure, so this line is still reached.
    g_cata_caps = true;
}

TEST_F(BldinStatsTest, ARolledBackChangeLeavesTheCacheAsTheCatalog) {
    make_tables();
    // Committed first, so that the rollback below has a known state other than NULL to return to.
    EXPECT_EQ(call(bldin_set_stat_info, {S("SYSDBA.T1"), S("B"), S("kept value"), N(), D(3), N()}), "R1");
    // The answer is still 1: the routine succeeds within its transaction, and the change is undone
    // afterwards.
    EXPECT_EQ(call(bldin_set_stat_info, {S("SYSDBA.T1"), S("B"), S("undone value"), N(), D(4), N()}, false), "R1");
    EXPECT_EQ(cached_value("T1", 1, true), "kept value");
    EXPECT_EQ(table("T1")->fields[1].repeat_rate, 3);
    EXPECT_EQ(call(bldin_set_analyze_param, {S("SYSDBA.T1"), B(1), B(50), B(3)}, false), "R1");
    // These are the settings of a new table. Had the call been kept, the threshold would be 50 and
    // the level 3.
    EXPECT_EQ(cached_settings("T1"), "1/0/0/0");
    EXPECT_EQ(call(bldin_set_analyze_columns, {S("SYSDBA.T1"), S("A"), B(2)}, false), "R1");
    EXPECT_EQ(table("T1")->fields[0].ana_flag, 0);
}

TEST_F(BldinStatsTest, GetStatInfoReport) {
    make_tables();
    // Fits B's 1000 bytes but is longer than the 500 bytes the report prints of a value, so the
    // cut can be seen.
    const std::string long_text(600, 'x');
    EXPECT_EQ(call(bldin_set_stat_info, {S("SYSDBA.T1"), S("B"), S(long_text), S("b"), D(1.5), D(4)}), "R1");
    // Only a maximum is given, so D's line must show max_val without a min_val.
    EXPECT_EQ(call(bldin_set_stat_info, {S("SYSDBA.T1"), S("D"), S("9"), N(), N(), N()}), "R1");
    // policy bits 2 and 32 only
    EXPECT_EQ(call(bldin_set_analyze_scheme, {S("SYSDBA.T1"), S("TIME"), B(0)}), "R1");
    EXPECT_EQ(call(bldin_set_analyze_scheme, {S("SYSDBA.T1"), S("IMME"), B(1)}), "R1");
    // The policy goes from 1 in a new table to 0 when TIME is cleared, to 2 with IMME and to 34
    // with optimize level 1, which the report spells IMME/OPTIMIZE_1.
    EXPECT_EQ(call(bldin_set_analyze_optimize, {S("SYSDBA.T1"), I2(60), B(1)}), "R1");
    // The schema is written in lower case on purpose: the report's first line repeats the name as
    // the caller wrote it.
    const std::string r = call(bldin_get_stat_info, {S("sysdba.T1")});
    const std::string head = "TABLE(sysdba.T1) TOTAL ROW NUM: 0\r\n"
                             "ANALYZE PARAMS: policy=>IMME/OPTIMIZE_1  threshold=>0  level=>0  period=>60\r\n"
                             "COLUMNS ATTRIBUTES:\r\n";
    // An ASSERT, because substr(head.size()) further down throws if the report is shorter than the
    // head.
    ASSERT_EQ(r.substr(0, head.size()), head) << r;
    // Type names are taken from the cache so the expected text does not depend on their spelling.
    // D reuses A's name, both being INTEGER.
    const std::string type_a = table("T1")->fields[0].type->name, type_b = table("T1")->fields[1].type->name;
    const std::string lines = "col_no:0  col_name:A  type_name:" + type_a + " ana_flag:0  repeat:0 dist:0\r\n" +
                              "col_no:1  col_name:B  type_name:" + type_b + " ana_flag:0  repeat:1.5 dist:4 min_val:b" +
                              " max_val:" + std::string(500, 'x') + "\r\n" +  // only the first 500 bytes
                              "col_no:3  col_name:D  type_name:" + type_a +  // the CLOB column gets no line
                              " ana_flag:0  repeat:0 dist:0 max_val:9\r\n";
    EXPECT_EQ(r.substr(head.size()), lines);
    EXPECT_EQ(call(bldin_get_stat_info, {N()}), "NULL");
    // An unknown table raises here, whereas the routine that sets statistics answers 0 for it.
    EXPECT_EQ(call(bldin_get_stat_info, {S("SYSDBA.NOPE")}), "E191");
    EXPECT_EQ(call(bldin_get_stat_info, {S("T1")}), "E1266");
}

TEST_F(BldinStatsTest, AnalyzeSettingsAreCutToTheirRangesAndWritten) {
    make_tables();
    const A t2 = S("SYSDBA.T2");
    // The steps build on one another, so their order matters. TIME is bit 1, IMME 2 and OPTI 4:
    // "time,opti" turns the initial 1 into 5, and clearing "opti" brings back 1. Modes 1 and 2 set
    // 8 or 16 in place of each other, and optimize level 3 replaces the 32 of level 1 with 128.
    struct Step {
        const char* what;
        // Null in the first step only, which checks the starting state without calling anything.
        BldinRoutine fn;
        std::vector<A> args;
        const char* result;
        const char* settings;  // policy/threshold/level/period afterwards
    } steps[] = {
        {"a new table", nullptr, {}, "", "1/0/0/0"},
        {"words in any case", bldin_set_analyze_scheme, {t2, S("time,opti"), B(1)}, "R1", "5/0/0/0"},
        {"blanks make words not match", bldin_set_analyze_scheme, {t2, S("IMME , TIME"), B(0)}, "R1", "5/0/0/0"},
        {"clearing leaves other bits", bldin_set_analyze_scheme, {t2, S("opti"), B(0)}, "R1", "1/0/0/0"},
        {"ALL sets three bits", bldin_set_analyze_scheme, {t2, S("all"), B(1)}, "R1", "7/0/0/0"},
        {"ALL clears them", bldin_set_analyze_scheme, {t2, S("ALL"), B(0)}, "R1", "0/0/0/0"},
        {"empty text", bldin_set_analyze_scheme, {t2, S(""), B(1)}, "R1", "0/0/0/0"},
        {"threshold above 100", bldin_set_analyze_param, {t2, N(), B(120), N()}, "R1", "0/100/0/0"},
        {"mode 1, negatives become 1", bldin_set_analyze_param, {t2, B(1), B(-5), B(-2)}, "R1", "8/1/1/0"},
        {"mode 2, level above 6", bldin_set_analyze_param, {t2, B(2), B(0), B(9)}, "R1", "16/0/6/0"},
        {"another mode clears both", bldin_set_analyze_param, {t2, B(3), N(), N()}, "R1", "0/0/6/0"},
        {"period below 30", bldin_set_analyze_optimize, {t2, I2(10), B(1)}, "R1", "32/0/6/30"},
        {"period above 1440", bldin_set_analyze_optimize, {t2, I2(5000), B(3)}, "R1", "128/0/6/1440"},
        {"level 4 clears the optimize bits", bldin_set_analyze_optimize, {t2, N(), B(4)}, "R1", "0/0/6/1440"},
        {"table NULL", bldin_set_analyze_param, {N(), B(1), N(), N()}, "R0", "0/0/6/1440"},
        {"scheme NULL", bldin_set_analyze_scheme, {t2, N(), B(1)}, "R0", "0/0/6/1440"},
        {"no such table", bldin_set_analyze_optimize, {S("SYSDBA.NOPE"), I2(60), N()}, "R0", "0/0/6/1440"},
        {"no schema", bldin_set_analyze_scheme, {S("T2"), S("ALL"), B(1)}, "E1266", "0/0/6/1440"},
    };
    for (const Step& s : steps) {
        if (s.fn) {
            EXPECT_EQ(call(s.fn, s.args), s.result) << s.what;
        }
        // Checked after refused calls too, which must leave the settings of the step before.
        EXPECT_EQ(cached_settings("T2"), s.settings) << s.what;
        EXPECT_EQ(table_row("T2"), s.settings) << s.what;
    }
}

TEST_F(BldinStatsTest, ColumnFlagsBySelection) {
    make_tables();
    const A t1 = S("SYSDBA.T1");
    // Two digits per column, A to D: the cached flag, then the stored one. "22000022" means A and
    // D hold 2 in both places while B and C hold 0.
    auto flags = [&] {
        std::string s;
        for (int c = 0; c < 4; c++) s += std::to_string(table("T1")->fields[c].ana_flag) + col_row("T1", c, "ANA_FLAG");
        return s;
    };
    // Flags carry over from step to step. A flag of 7 is taken as 0 and clears A alone, leaving D
    // at 2; ALL COLUMNS then skips the CLOB. A list with one bad name changes nothing: "A,Z"
    // leaves A at 2 although A exists.
    struct Step {
        const char* what;
        std::vector<A> args;
        const char* result;
        const char* flags;  // per column: cached flag, then the row's
    } steps[] = {
        {"two names", {t1, S("A,d"), B(2)}, "R1", "22000022"},
        {"a flag out of range is 0", {t1, S("A"), B(7)}, "R1", "00000022"},
        {"index columns", {t1, S("all index columns"), B(1)}, "R1", "00000011"},
        {"all comparable columns", {t1, S("ALL COLUMNS"), B(2)}, "R1", "22220022"},
        {"an empty selection changes nothing", {t1, S(""), B(0)}, "R1", "22220022"},
        {"a blank after the comma", {t1, S("A, B"), B(0)}, "E220", "22220022"},
        {"no such column", {t1, S("A,Z"), B(0)}, "E220", "22220022"},
        {"no such table", {S("SYSDBA.NOPE"), S("A"), B(0)}, "E191", "22220022"},
        {"flag NULL", {t1, S("A"), N()}, "R0", "22220022"},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(call(bldin_set_analyze_columns, s.args), s.result) << s.what;
        EXPECT_EQ(flags(), s.flags) << s.what;
    }
}

TEST_F(BldinStatsTest, AnalyzeTableComputesTheChosenColumns) {
    make_tables();
    committed([] {
        // Column A receives 2, 3, 1, 2, 3, 1: six rows with three distinct values, hence minimum
        // 1, maximum 3 and dispersion 3 below.
        for (int i = 1; i <= 6; i++) put("T2", i % 3 + 1, -1);
    });
    // The analysis has no return value, so success shows as NULL; its effect has to be read from
    // the catalog row and the cache.
    EXPECT_EQ(call(bldin_analyze_table, {S("SYSDBA.T2"), S("A"), I(0), N()}), "NULL");
    EXPECT_EQ(col_row("T2", 0, "MIN_VAL"), "1");
    EXPECT_EQ(col_row("T2", 0, "MAX_VAL"), "3");
    EXPECT_EQ(col_row("T2", 0, "DISPERSION"), "3");
    EXPECT_EQ(col_row("T2", 1, "DISPERSION"), "NULL") << "B was not selected";
    // the cache reads the new statistics back
    EXPECT_EQ(cached_value("T2", 0, true), "i3");
    // a NULL selection analyzes every comparable column
    EXPECT_EQ(call(bldin_analyze_table, {S("SYSDBA.T1"), N(), N(), N()}), "NULL");
    // The out-of-the-way numbers 250 and 9999 are accepted without an error.
    EXPECT_EQ(call(bldin_analyze_table, {S("SYSDBA.T2"), N(), I(250), I(9999)}), "NULL");

    // A bad selection raises 220 and a missing or unknown table 191. A selection that is valid but
    // matches no column, as on a table without indexes, simply succeeds.
    struct Case {
        const char* what;
        std::vector<A> args;
        const char* want;
    } cases[] = {
        {"a blank after the selection word", {S("SYSDBA.T2"), S("ALL COLUMNS "), N(), N()}, "E220"},
        {"a blank after a comma", {S("SYSDBA.T2"), S("A, B"), N(), N()}, "E220"},
        {"a pseudo column", {S("SYSDBA.T2"), S("ROWID"), N(), N()}, "E220"},
        {"table NULL", {N(), N(), N(), N()}, "E191"},
        {"no such table", {S("SYSDBA.NOPE"), N(), N(), N()}, "E191"},
        {"no schema", {S("T2"), N(), N(), N()}, "E1266"},
        {"index columns of a table without indexes", {S("SYSDBA.T2"), S("ALL INDEX COLUMNS"), N(), N()}, "NULL"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(bldin_analyze_table, c.args), c.want) << c.what;
}

TEST_F(BldinStatsTest, ChangesNeedAlterAndTheReportAnyPrivilege) {
    make_tables();
    Thd* t = _curr_thd;
    const int saved = t->user_id;
    // Looked up while the thread still runs as its original user.
    const int id = id_of("T1");
    constexpr int STRANGER = 77;
    struct Try {
        BldinRoutine fn;
        std::vector<A> args;
        // The result expected once ALTER is granted; the analysis gives NULL where the others give
        // 1.
        const char* granted;
    } changes[] = {
        {bldin_set_stat_info, {S("SYSDBA.T1"), S("A"), S("1"), N(), N(), N()}, "R1"},
        {bldin_set_analyze_scheme, {S("SYSDBA.T1"), S("ALL"), B(1)}, "R1"},
        {bldin_set_analyze_param, {S("SYSDBA.T1"), B(1), N(), N()}, "R1"},
        {bldin_set_analyze_optimize, {S("SYSDBA.T1"), I2(60), N()}, "R1"},
        {bldin_set_analyze_columns, {S("SYSDBA.T1"), S("A"), B(1)}, "R1"},
        {bldin_analyze_table, {S("SYSDBA.T1"), S("A"), N(), N()}, "NULL"},
    };
    for (const Try& x : changes) {
        t->user_id = STRANGER;
        // SELECT alone must not be enough to change statistics or settings, so the call is
        // expected to fail with 168 before ALTER is granted.
        test_auth_grant(DB, STRANGER, id, OBJ_TYPE_TABLE, AUTH_OP_SELECT);
        EXPECT_EQ(call(x.fn, x.args), "E168");
        test_auth_grant(DB, STRANGER, id, OBJ_TYPE_TABLE, AUTH_OP_ALTER);
        EXPECT_EQ(call(x.fn, x.args), x.granted);
        // Grants are dropped after each routine; otherwise the ALTER given here would still apply
        // when the next one is tried with SELECT only.
        test_auth_clear();
        t->user_id = saved;
    }
    t->user_id = STRANGER;
    // With the grants cleared the stranger holds no privilege on the table, and even the report is
    // refused.
    EXPECT_EQ(call(bldin_get_stat_info, {S("SYSDBA.T1")}), "E168");
    test_auth_grant(DB, STRANGER, id, OBJ_TYPE_TABLE, AUTH_OP_SELECT);
    // 16 is the length of "TABLE(SYSDBA.T1)"; the rest of the report is covered by its own test.
    EXPECT_EQ(call(bldin_get_stat_info, {S("SYSDBA.T1")}).substr(0, 16), "TABLE(SYSDBA.T1)");
    test_auth_clear();
    // The thread object is shared with the fixture, so the original user must be back before the
    // test ends.
    t->user_id = saved;
}

}  // namespace
