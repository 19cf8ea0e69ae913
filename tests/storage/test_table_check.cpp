// test_table_check.cpp: column-value checks of inserted and updated records on a
// hand-made table: CHAR trimming, cutting and padding, NUMERIC rescaling and precision,
// NOT NULL, the in-place report, the label column under every update policy, and values
// the cells only view, which the checks must leave unchanged.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "harness/fake_session.h"
#include "raise_util.h"
#include "storage/table/table.h"
#include "storage/table/table_check.h"
#include "types/composite/composite.h"
#include "types/registry_setup.h"
#include "types/scalar/decimal.h"

namespace {

// Each test builds a record with rec(), fills cells through the small setters, marks some as
// assigned, and hands it to check_insert_record or check_update_record, which adjust the record's
// cells or raise. Refusals are read through catch_ex, notices from the thread's error slot. The
// enumerators index both the field array and the record's cells, so SetUp must describe a column
// at the position the tests write to. Truncation setting, update policy and session live outside
// the fixture and are put back after each test.
enum Col { C_FIX, C_VAR, C_NUM, C_INT, C_NN, C_LABEL, C_COUNT };

// gtest constructs a new fixture for each test, so changes to f and t, such as a deleted column or
// row_transfer, do not reach the next one.
struct CheckTest : ::testing::Test {
    TField f[C_COUNT]{};
    Table t{};
    bool saved_warn = g_str_trunc_warning;
    int saved_policy = g_update_policy;
    FakeSession sess;
    DBC* saved_sess = nullptr;

    void SetUp() override {
        ensure_type_registry();
        auto col = [&](Col i, const char* name, TypeID type, int prec, int store_len) {
            f[i].name = const_cast<char*>(name);
            f[i].type = get_sys_type(type);
            f[i].prec = prec;
            f[i].store_len = store_len;
        };
        col(C_FIX, "FIX", TYPE_CHAR, 3, 6);  // CHAR(3), preset 6 bytes
        col(C_VAR, "VAR", TYPE_CHAR, 3, 0);  // VARCHAR(3)
        f[C_VAR].varying = 1;
        // Precision is in the high 16 bits and scale in the low 16: 5 << 16 | 2 is 327682, and the
        // largest value that fits is 999.99.
        col(C_NUM, "NUM", TYPE_NUM, 5 << 16 | 2, 9);  // NUMERIC(5,2)
        col(C_INT, "N", TYPE_I4, -1, 4);
        col(C_NN, "NN", TYPE_I4, -1, 4);
        f[C_NN].not_null = 1;
        col(C_LABEL, "LBL", TYPE_I8, -1, 8);
        t.fields = f;
        t.field_num = C_COUNT;
        t.charset_id = 16;  // UTF-8
        saved_sess = _curr_thd->session;
        _curr_thd->session = &sess.dbc;
        clear_error_slot();
    }
    void TearDown() override {
        // sess is a member of the fixture and is destroyed with it, so the thread must stop
        // pointing at it here.
        _curr_thd->session = saved_sess;
        g_str_trunc_warning = saved_warn;
        g_update_policy = saved_policy;
        clear_error_slot();
    }
    // A record with every cell NULL but NN (1); the label column only when labelled.
    Record* rec(bool labelled = false) {
        auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * C_COUNT));
        r->kind = 1003;
        r->n_cols = C_COUNT;
        var_set_fixed(&r->cols[C_NN], 4);
        r->cols[C_NN].val.i4 = 1;
        // This changes the shared field, not the record, so the latest rec() call decides for
        // earlier records too whether the column holds a label.
        f[C_LABEL].ols_pid = labelled ? 7 : 0;
        return r;
    }
    static std::string bytes(const OMVar& c) {
        return std::string(static_cast<const char*>(var_data(&c)), var_len(&c));
    }
    // NUMERIC of magnitude m at scale s.
    static void set_num(OMVar* c, uint64_t m, int s) {
        Decimal d{};
        d.flags = uint8_t(s);
        memcpy(d.mag, &m, 8);
        var_set_bytes(c, &d, uint32_t(numeric_trim_len(&d)));
    }
    static uint64_t num_mag(const OMVar& c) {
        // The cell may hold a shortened number; copying it over a zeroed Decimal makes the bytes
        // cut off read as zero, so short and padded forms give the same magnitude.
        Decimal d{};
        memcpy(&d, var_data(&c), var_len(&c));
        uint64_t m;
        memcpy(&m, d.mag, 8);
        return m;
    }
    static int num_scale(const OMVar& c) { return static_cast<const uint8_t*>(var_data(&c))[0] & DEC_SCALE_MASK; }
    // Without this mark check_update_record leaves a value as it is; the label column is the
    // exception.
    static void assign(OMVar* c) { c->buf_word |= VAR_COL_CHANGED; }
    // The level takes the top 16 bits and the compartment set the low 48. Casting through uint16_t
    // stops a negative level from spreading its sign: label(-1, 0b0110) is 0xFFFF000000000006.
    static int64_t label(int level, uint64_t comps) { return int64_t(uint64_t(uint16_t(level)) << 48 | comps); }
};

TEST_F(CheckTest, CharValuesAreTrimmedCutOrPadded) {
    struct Case {
        const char* what;
        Col col;
        std::string in;
        bool warn;
        std::string out;  // empty when refused
        bool refused, warned;
    } cases[] = {
        {"fixed: blanks dropped, NUL-padded", C_FIX, "ab  ", true, std::string("ab\0\0\0\0", 6), false, false},
        {"varying: blanks dropped only", C_VAR, "ab  ", true, "ab", false, false},
        {"trailing NULs count as blanks", C_VAR, std::string("ab\0 \0", 5), true, "ab", false, false},
        {"too long, cut with a warning", C_VAR, "abcd", true, "abc", false, true},
        {"too long, refused", C_VAR, "abcd", false, "", true, false},
        {"characters, not bytes: three of two bytes each", C_VAR, "\xc3\xa9\xc3\xa9\xc3\xa9", false,
         "\xc3\xa9\xc3\xa9\xc3\xa9", false, false},
        {"a long fixed value cut in its own buffer", C_FIX, "abcdefghij", true, std::string("abc\0\0\0", 6), false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_str_trunc_warning = c.warn;
        // A notice stays in the slot after the check returns, so without this a case that follows
        // a cut would look warned too.
        clear_error_slot();
        Record* r = rec();
        var_set_bytes(&r->cols[c.col], c.in.data(), uint32_t(c.in.size()));
        if (c.refused) {
            OMEx e = catch_ex([&] { check_insert_record(&t, r); });
            EXPECT_EQ(e.number, ERR_COLUMN_DATA_EXCEPTION);
            EXPECT_EQ(e.level, ERR_LVL_ERROR);
            continue;
        }
        check_insert_record(&t, r);
        EXPECT_EQ(bytes(r->cols[c.col]), std::string(c.out.data(), c.out.size()));
        // Cutting and refusing share one error number; only the level tells them apart, a notice
        // for the cut and an error for the refusal.
        EXPECT_EQ(_curr_thd->err_no == ERR_COLUMN_DATA_EXCEPTION && _curr_thd->err_level == ERR_LVL_NOTICE, c.warned);
    }
    // A varying value over 59,999 bytes is refused even while cutting is allowed.
    f[C_VAR].prec = 0;
    g_str_trunc_warning = true;
    Record* r = rec();
    std::string big(60000, 'x');
    var_set_bytes(&r->cols[C_VAR], big.data(), uint32_t(big.size()));
    EXPECT_EQ(catch_ex([&] { check_insert_record(&t, r); }).number, ERR_COLUMN_DATA_EXCEPTION);
}

TEST_F(CheckTest, BytesACellOnlyViewsAreNeverWritten) {
    // The cells view only the first four bytes. Trimming in place would change the blanks, and
    // padding FIX to 6 bytes in place would run over "xy", so either write shows in the comparison
    // after the check.
    char shared[] = "ab  xyz";
    Record* r = rec();
    for (Col c : {C_FIX, C_VAR}) {
        OMVar* v = &r->cols[c];
        v->val.ptr = shared;  // a view of bytes another holder owns
        v->len_word = VAR_NOTNULL | VAR_INDIRECT | 4;
    }
    check_insert_record(&t, r);
    EXPECT_STREQ(shared, "ab  xyz");
    EXPECT_EQ(bytes(r->cols[C_FIX]), std::string("ab\0\0\0\0", 6));
    EXPECT_EQ(bytes(r->cols[C_VAR]), "ab");
}

TEST_F(CheckTest, NumericIsRescaledThenCheckedAgainstItsPrecision) {
    Record* r = rec();
    // Going from scale 3 to 2 divides 1005 by 10 and drops the remainder, giving 100; rounding
    // half up would have given 101.
    set_num(&r->cols[C_NUM], 1005, 3);  // 1.005
    check_insert_record(&t, r);
    EXPECT_EQ(num_scale(r->cols[C_NUM]), 2);
    EXPECT_EQ(num_mag(r->cols[C_NUM]), 100u);  // 1.00, the extra digit cut
    EXPECT_EQ(var_len(&r->cols[C_NUM]), 2u);   // shortest form on insert
    set_num(&r->cols[C_NUM], 12345, 1);        // 1234.5: 1234.50 needs 6 digits
    OMEx e = catch_ex([&] { check_insert_record(&t, r); });
    EXPECT_EQ(e.number, ERR_DATA_LEN_1212);
    EXPECT_NE(last_err_text().find("col_no:2,col_name:NUM"), std::string::npos) << last_err_text();
    set_num(&r->cols[C_NUM], 99999, 2);  // 999.99 fits without a rescale
    check_insert_record(&t, r);
    EXPECT_EQ(num_mag(r->cols[C_NUM]), 99999u);
    // On update the value is kept at the column's preset length.
    set_num(&r->cols[C_NUM], 15, 1);  // 1.5
    assign(&r->cols[C_NUM]);
    EXPECT_TRUE(check_update_record(&t, r));
    // 15 at scale 1 becomes 150 at scale 2 and is then padded to the 9 bytes of store_len, where
    // the insert above kept 2 bytes.
    EXPECT_EQ(var_len(&r->cols[C_NUM]), 9u);
    EXPECT_EQ(num_mag(r->cols[C_NUM]), 150u);
    set_num(&r->cols[C_NUM], 150, 2);  // no rescale: padded
    assign(&r->cols[C_NUM]);
    check_update_record(&t, r);
    EXPECT_EQ(var_len(&r->cols[C_NUM]), 9u);
    EXPECT_EQ(num_mag(r->cols[C_NUM]), 150u);
}

TEST_F(CheckTest, NotNullAndTheRebuildTransfer) {
    Record* r = rec();
    var_set_null(&r->cols[C_NN]);
    OMEx e = catch_ex([&] { check_insert_record(&t, r); });
    EXPECT_EQ(e.number, ERR_NULL_VAL);
    EXPECT_NE(last_err_text().find("NN"), std::string::npos);
    // Stays set for the rest of the test, so the refused update below shows that the exception
    // belongs to inserts alone.
    t.row_transfer = 1;
    check_insert_record(&t, r);  // rows of an old image copied in
    // An update makes no such exception, and a dropped column none at all.
    assign(&r->cols[C_NN]);
    EXPECT_EQ(catch_ex([&] { check_update_record(&t, r); }).number, ERR_NULL_VAL);
    f[C_NN].deleted = 1;
    check_update_record(&t, r);
    check_insert_record(&t, r);
}

TEST_F(CheckTest, UpdateReportsWhetherEveryAssignedColumnIsFixedLength) {
    Record* r = rec();
    var_set_fixed(&r->cols[C_INT], 4);
    assign(&r->cols[C_INT]);
    set_num(&r->cols[C_NUM], 100, 2);
    assign(&r->cols[C_NUM]);
    var_set_bytes(&r->cols[C_FIX], "zz", 2);  // not assigned: not fitted, no effect
    EXPECT_TRUE(check_update_record(&t, r));
    EXPECT_EQ(bytes(r->cols[C_FIX]), "zz");
    assign(&r->cols[C_FIX]);
    // CHAR(3) does not count as fixed length here even though its value is padded from 2 to 6
    // bytes, and this one assigned column makes the answer false while N and NUM are still marked.
    EXPECT_FALSE(check_update_record(&t, r));
    EXPECT_EQ(var_len(&r->cols[C_FIX]), 6u);
    // A NULL assigned to a varying column; every NULL cell gets the preset length.
    Record* r2 = rec();
    assign(&r2->cols[C_VAR]);
    EXPECT_FALSE(check_update_record(&t, r2));
    EXPECT_TRUE(var_is_null(&r2->cols[C_INT]));
    EXPECT_EQ(var_len(&r2->cols[C_INT]), 4u);
    EXPECT_EQ(var_len(&r2->cols[C_FIX]), 6u);
}

TEST_F(CheckTest, LabelColumnOnInsert) {
    sess.dbc.policy = label(5, 0b0110);
    Record* r = rec(true);
    check_insert_record(&t, r);  // NULL: the user's label, assigned
    EXPECT_EQ(r->cols[C_LABEL].val.i8, sess.dbc.policy);
    EXPECT_EQ(var_len(&r->cols[C_LABEL]), 8u);
    EXPECT_TRUE(r->cols[C_LABEL].buf_word & VAR_COL_CHANGED);
    // The user's label is level 5 with compartments 0110. Policies 1, 2 and 3 refuse the values
    // here that have a lower level or miss a compartment, as 5 with 0010 misses 0100; policies 0
    // and 4 take the lower level 4.
    struct Case {
        int64_t value;
        int policy;
        bool refused;
    } cases[] = {
        {label(5, 0b0110), 1, false}, {label(6, 0b1110), 1, false},
        {label(4, 0b0110), 1, true},  {label(5, 0b1110), 2, false},  // same level, more compartments
        {label(5, 0b0010), 2, true},  {label(-1, 0b0110), 3, true},
        {label(4, 0b0110), 4, false}, {label(4, 0b0110), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " policy " + std::to_string(c.policy));
        g_update_policy = c.policy;
        Record* x = rec(true);
        var_set_i8(&x->cols[C_LABEL], c.value);
        if (c.refused) EXPECT_EQ(catch_ex([&] { check_insert_record(&t, x); }).number, ERR_SEC_LABEL_BELOW_USER);
        else check_insert_record(&t, x);
    }
}

TEST_F(CheckTest, LabelColumnOnUpdateUnderEachPolicy) {
    const int64_t user = label(5, 0b0110);
    sess.dbc.policy = user;
    // apart has the user's level but compartments 1001, which neither contain 0110 nor fit inside
    // it, so it is neither above nor below and policies 2 and 4 both refuse it.
    const int64_t above = label(6, 0b1110), equal = user, below = label(4, 0b0010), apart = label(5, 0b1001);
    const int64_t level_above = label(5, 0b1110), level_below = label(5, 0b0100);  // same level
    // Policy 0 takes both labels tried, 1 only the equal one, 2 an equal or higher one, 4 an equal
    // or lower one. Policy 3 accepts the same side as 4 but stores the user's own label instead of
    // the given value.
    struct Case {
        int policy;
        int64_t value;
        bool refused;
        int64_t stored;
    } cases[] = {
        {0, above, false, above},
        {0, apart, false, apart},
        {1, equal, false, equal},
        {1, above, true, 0},
        {1, below, true, 0},
        {2, above, false, above},
        {2, equal, false, equal},
        {2, below, true, 0},
        {2, apart, true, 0},
        {3, below, false, user},
        {3, equal, false, user},
        {3, above, true, 0},
        {4, below, false, below},
        {4, equal, false, equal},
        {4, above, true, 0},
        {4, apart, true, 0},
        {2, level_above, false, level_above},
        {2, level_below, true, 0},
        {3, level_below, false, user},
        {3, level_above, true, 0},
        {4, level_below, false, level_below},
        {4, level_above, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("policy " + std::to_string(c.policy) + " value " + std::to_string(c.value));
        g_update_policy = c.policy;
        Record* r = rec(true);
        var_set_i8(&r->cols[C_LABEL], c.value);  // not assigned: checked whatever its mark
        if (c.refused) {
            EXPECT_EQ(catch_ex([&] { check_update_record(&t, r); }).number, ERR_UPDATE_SSO);
            continue;
        }
        check_update_record(&t, r);
        EXPECT_EQ(r->cols[C_LABEL].val.i8, c.stored);
        // Policy 3 replaces the value, so the cell comes back marked, even when the given label
        // already equals the user's. The other policies leave the mark unset.
        EXPECT_EQ((r->cols[C_LABEL].buf_word & VAR_COL_CHANGED) != 0, c.policy == 3);
    }
}

}  // namespace
