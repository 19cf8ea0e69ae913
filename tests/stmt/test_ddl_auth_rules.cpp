// test_ddl_auth_rules.cpp: the checks of the user and privilege statements that stand
// apart from the catalog: allowed-address texts, quota options, the ALL masks and the
// object kinds each privilege bit may be given on.
#include <gtest/gtest.h>

#include <string>

#include "catalog/security/auth_cache.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "sql/parser/parser.h"
#include "stmt/security/ddl_auth.h"

namespace {

TEST(AllowedAddressText, AcceptsListsAndRangesAndRefusesWhatTheLoginCouldNotUse) {
    struct Case {
        const char* text;
        int valid;
    } cases[] = {
        {"ANY", 1},
        {"any", 1},
        {"", 1},
        {"10.0.0.1-10.0.0.9,192.168.1.5", 1},
        {"10.0.0.9-10.0.0.1", 0},  // a range that runs backwards admits nobody
        {"10.0.0.5-10.0.0.5", 1},
        {"10.0.1.1-10.0.2.0", 1},  // ranges follow address order: the first octet weighs most
        {"10.0.2.0-10.0.1.1", 0},
        {"1.2.3.4,", 1},  // a trailing comma leaves an empty item
        {"1.2.3.4,x", 0},  // every item must be an address, short ones included
        {"1.2.3.4,ab", 0},
        {"1.2.3.4,abc", 0},
        {"255.255.255.255", 0},
        {"1.2.3.256", 0},
        {"0x0a.0.0.1", 1},  // the dotted forms the standard parser reads
        {"012.1", 1},
        {"1.2.3.4-", 0},
        {"-1.2.3.4", 0},
        {"1.2.3.4-5.6.7.8-9.9.9.9", 0},
        {"1.1.1.1,2.2.2.2,3.3.3.3,4.4.4.4", 1},
        {"1.1.1.1,2.2.2.2,3.3.3.3,4.4.4.4,5.5.5.5", 0},  // the login keeps four ranges
        {"1.1.1.1,,2.2.2.2", 1},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(check_ipstr_format(text.data()), c.valid) << c.text;
        EXPECT_EQ(text, c.text) << "the text is put back";
    }
    EXPECT_EQ(check_ipstr_format(nullptr), 1);
}

struct QuotaTest : ::testing::Test {
    List* opts = nullptr;
    void add(const char* name, int32_t value) {
        UserQuota* q = PN_NEW(UserQuota);
        q->resource = const_cast<char*>(name);
        q->value = value;
        opts = lappend(opts, q);
    }
};

TEST_F(QuotaTest, OptionsFillTheirLimitWordsAndLeaveTheRest) {
    struct Word {
        const char* name;
        int word;
    } words[] = {{"MEMORY", 0}, {"temp_space", 1}, {"Undo_Space", 2}, {"CURSOR", 3},
                 {"io", 4},     {"PROC", 5},       {"session", 6},    {"SPACE", -1}, {"QUOTA", -1}};
    for (const Word& w : words) EXPECT_EQ(quota_option_word(w.name), w.word) << w.name;

    add("SESSION", 5);
    add("cursor", 10);
    add("Session", 7);  // a later option of the same word wins
    add("SPACE", 99);   // not a limit of the block: ignored
    for (int32_t dflt : {-1, -2}) {
        QuotaCtl q;
        fill_user_quota(&q, opts, dflt);
        EXPECT_EQ(q.word[QUOTA_SESSION], 7);
        EXPECT_EQ(q.word[QUOTA_CURSOR], 10);
        for (int w : {QUOTA_MEMORY, QUOTA_TEMP_SPACE, QUOTA_UNDO_SPACE, QUOTA_IO, QUOTA_PROC})
            EXPECT_EQ(q.word[w], dflt) << w;
        for (int w = 7; w < 14; ++w) EXPECT_EQ(q.word[w], 0) << w;
    }
}

TEST(PrivilegeMasks, AllGrantsTheKindsOwnPrivileges) {
    struct Case {
        int type;
        int64_t mask;
    } cases[] = {{5, 2015}, {9, 399}, {8, 387}, {7, 416}, {18, 416}, {19, 416}, {10, -1}, {4, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(acl_all_mask(c.type), c.mask) << c.type;
        // ALL always fits the kind it was made for; -1 fits nothing
        EXPECT_EQ(acl_mask_fits(AclTab::OBJECT, c.mask, c.type), c.mask != -1) << c.type;
    }
}

TEST(PrivilegeMasks, EachBitFitsOnlyTheKindsItsTableNames) {
    struct Case {
        AclTab tab;
        int64_t mask;
        int type;
        bool fits;
    } cases[] = {
        {AclTab::OBJECT, ACL_EXECUTE, 5, false},  // EXECUTE on a table
        {AclTab::OBJECT, ACL_EXECUTE, 7, true},
        {AclTab::OBJECT, ACL_SELECT | ACL_UPDATE, 8, true},
        {AclTab::OBJECT, ACL_INSERT, 8, false},
        {AclTab::OBJECT, ACL_INDEX | ACL_TRIGGER | ACL_VACUUM, 5, true},
        {AclTab::OBJECT, ACL_INDEX, 9, false},
        {AclTab::OBJECT, ACL_ALTER | ACL_DROP, 10, true},
        {AclTab::OBJECT, 2048, 5, false},  // past the table's rows
        {AclTab::SCHEMA, 256, 5, true},    // CREATE ANY TABLE
        {AclTab::SCHEMA, 128, 5, false},   // CREATE fits no type in a schema
        {AclTab::SCHEMA, 1, 4, false},
        {AclTab::SCHEMA, 1024, 16, false},
        {AclTab::SCHEMA, 0x8000, 13, true},
        {AclTab::SYSTEM, 128, 5, true},  // CREATE TABLE
        {AclTab::SYSTEM, 128, 16, false},
        {AclTab::SYSTEM, 256, 16, true},  // CREATE ANY USER
        {AclTab::SYSTEM, 512, 22, true},
        {AclTab::SYSTEM, 1024, 6, false},  // never on a column
        {AclTab::SYSTEM, 1, 4, true},
        {AclTab::SYSTEM, 0x20000, 5, true},
        {AclTab::SYSTEM, 0x20000, 9, false},
        {AclTab::SYSTEM, 2048, 5, false},
        {AclTab::SYSTEM, 0x40000, 5, false},
        {AclTab::SYSTEM, 0, 5, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(acl_mask_fits(c.tab, c.mask, c.type), c.fits) << int(c.tab) << " " << c.mask << " " << c.type;
}

}  // namespace
