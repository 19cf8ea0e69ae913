// test_auth_check.cpp: the privilege check over the auth cache: the built-in exemptions,
// system objects by database and id band, the owner rule, the per-kind operation lists,
// the wider entries (kind, database, schema, roles, PUBLIC), creation in one's own schema,
// the grantee test that reads SYS_ACLS on a miss, and the any-privilege test.
#include <gtest/gtest.h>

#include "cata_fixture.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/auth_cache.h"
#include "catalog/security/security.h"
#include "core/base/thd.h"
#include "txn/trans.h"
#include "types/seams/catalog_lookups.h"

namespace {

// Pins the verdicts of sys_check_auth, cata_check_auth, check_auth and sys_check_any_auth against
// an auth cache holding only what the tests put there. A test adds entries keyed by database,
// grantee, object and kind, then asks whether an operation passes; object 0 widens an entry to a
// kind or the whole database, and a negated schema id widens it to that schema. Two inputs come
// from outside the arguments: the thread's current user and database, and committed catalog rows
// for schema owners and grants. Entries stay in the cache from one check to the next, so loops
// that need a lone entry rebuild it for every case.
constexpr int DB = 1;
constexpr int OTHER_DB = 2;
constexpr int ALICE = 101, BOB = 102, CAROL = 103;  // plain users
constexpr int ROLE_R = 120;
// These objects have no catalog rows here; they exist only as ids in cache entries and arguments.
// Column ids multiply them by 1024, which still fits an int: 0x100014 * 1024 is 0x40005000.
constexpr int TAB = 0x100010, SEQ = 0x100011, PROC = 0x100012, VIEW = 0x100013, IDX = 0x100014;
// A user's own schema has the user's id, so ALICE_SCHEMA is 101 and an entry for all of Bob's
// schema is keyed by -102.
constexpr int ALICE_SCHEMA = ALICE, BOB_SCHEMA = BOB;

// Gives each test an empty auth cache and a plain current user. The thread and the cache are
// shared state that outlives a test, so both are put back before the base fixture is torn down.
struct AuthCheckTest : CataTest {
    int saved_user = 0, saved_db = 0;
    void start() override {
        CataTest::start();
        init_auth_mgr(64, 64, 64, 4);  // a fresh cache: only what a test grants
        Thd* t = _curr_thd;
        // Saved after the base start, so TearDown restores the values the base fixture runs with,
        // not ALICE and DB.
        saved_user = t->user_id;
        saved_db = t->db_id;
        as(ALICE, DB);
    }
    void TearDown() override {
        _curr_thd->user_id = saved_user;
        _curr_thd->db_id = saved_db;
        // Drops the test's grants, which would otherwise still be in the cache for whatever runs
        // next.
        init_auth_mgr(64, 64, 64, 4);
        CataTest::TearDown();
    }
    // The thread's current user and database, which the system-object rules read.
    static void as(int user, int db) {
        _curr_thd->user_id = user;
        _curr_thd->db_id = db;
    }
    // Reorders the arguments: sys_check_auth takes the database first, while here it comes last
    // and defaults to DB. It does not touch the thread, so a test of the system-object rules must
    // call as() too. In the cases below kind 5 is a table, 6 a column, 7 a routine, 8 a sequence,
    // 9 a view, 10 an index and 16 a user; operation 0 is the read.
    static bool check(int user, int object, int schema, int owner, int type, int op, int db = DB) {
        return sys_check_auth(db, user, object, schema, owner, type, op);
    }
};

TEST_F(AuthCheckTest, BuiltInExemptionsAndSystemObjects) {
    // 101 is an object id here and only happens to equal ALICE's user id.
    EXPECT_TRUE(check(ALICE, 101, 1, 1, 5, 0)) << "everyone reads DUAL";
    // The exemption follows the thread's user: the calls below still name ALICE, who has no
    // entries yet.
    as(SYS_USER_INTERNAL, DB);
    EXPECT_TRUE(check(ALICE, TAB, BOB_SCHEMA, BOB, 5, AUTH_OP_DROP)) << "the internal user passes everything";
    EXPECT_TRUE(check(ALICE, 0, 0, 0, 0, AUTH_OP_SYSTEM));

    cache_add_auth(DB, CAROL, 0, 0, AUTH_BIT_POLICY_OPER);
    cache_add_auth(DB, BOB, 0, 0, AUTH_BITS_DBA);
    // One bit short of the full set is enough to fail, as the case of ALICE on view 549 shows.
    cache_add_auth(DB, ALICE, 0, 0, AUTH_BITS_DBA >> 1);  // bits 0 to 21 only
    cache_add_auth(OTHER_DB, BOB, 0, 0, AUTH_BITS_DBA);
    // thd_user and thd_db go to the thread. A column id is its table's id times 1024 plus the
    // column number, so 7 * 1024 + 3 = 7171 leads back to table 7 and gets that table's verdict.
    struct Case {
        int thd_user, thd_db, object, type;
        bool want;
        const char* why;
    } cases[] = {
        {SYS_USER_SYSDBA, DB, 7, 5, true, "the administrator reads system tables in SYSTEM"},
        {SYS_USER_SYSDBA, OTHER_DB, 7, 5, false, "and none while connected to another database"},
        {BOB, DB, 7, 5, false, "database administration is not the administrator"},
        {SYS_USER_SYSDBA, DB, 7 * 1024 + 3, 6, true, "a system table's column follows its table"},
        {BOB, DB, 7 * 1024 + 3, 6, false, "a system table's column follows its table"},
        {CAROL, DB, 142, 5, true, "the security operator reads SYS_ENCRYPTORS in SYSTEM"},
        {CAROL, OTHER_DB, 142, 5, false, "only in SYSTEM"},
        {SYS_USER_SYSDBA, DB, 142, 5, false, "SYS_ENCRYPTORS is the security operator's, not the administrator's"},
        {SYS_USER_SYSDBA, OTHER_DB, 510, 9, true, "the administrator reads the DBA_ views anywhere"},
        {BOB, DB, 510, 9, true, "DB_ADMIN's bits read the DBA_ views"},
        {BOB, OTHER_DB, 549, 9, true, "in the current database"},
        {ALICE, DB, 549, 9, false, "bits 0 to 21 are not all of them"},
        {SYS_USER_SYSSSO, DB, 555, 9, true, "SSO_ views: the security officer"},
        {CAROL, DB, 555, 9, true, "or the security operator bit"},
        {BOB, DB, 555, 9, false, "not the administration bits"},
        {SYS_USER_SYSAUDITOR, DB, 565, 9, true, "AUDIT_ views: the auditor"},
        {CAROL, DB, 565, 9, false, "not the security operator"},
        {ALICE, DB, 600, 9, true, "views from 600 are everyone's"},
        {ALICE, DB, 300, 7, true, "other system objects are everyone's"},
        {ALICE, OTHER_DB, -5, 5, true, "temporary tables"},
        {ALICE, OTHER_DB, -5, 9, true, "temporary views"},
    };
    for (const Case& c : cases) {
        as(c.thd_user, c.thd_db);
        // the system-object rules read the thread's user and database, not the arguments
        EXPECT_EQ(check(ALICE, c.object, 0, 0, c.type, 0, c.thd_db), c.want)
            << c.why << " (user " << c.thd_user << ", db " << c.thd_db << ", object " << c.object << ")";
    }
}

TEST_F(AuthCheckTest, OwnerPassesTheKindsListedOperationsOnly) {
    // Each row is asked twice: for ALICE, who owns the object and has no entries, and for BOB,
    // whose only entry is the one in (0, 0). Row {7, 0} shows the gap: the owner may read a
    // routine, yet the wide entry does not answer that operation. The owner rule can even pass an
    // operation the bit lookup refuses, such as EXECUTE on a table.
    struct Case {
        int type, op;
        bool owner_passes, dba_passes;
    } cases[] = {
        {5, 0, true, true},
        {5, AUTH_OP_GRANT, true, false},  // Bob lacks 0x10000 here
        {5, AUTH_OP_EXECUTE, true, false},
        {5, AUTH_OP_CREATE_INDEX, true, true},
        {7, AUTH_OP_EXECUTE, true, true},
        {7, 0, true, false},
        {8, 2, true, true},
        {8, 1, true, false},
        {4, AUTH_OP_ALTER, true, true},
        {4, 0, true, false},
        {11, AUTH_OP_DROP, true, true},
        {11, AUTH_OP_EXECUTE, true, false},
        {10, AUTH_OP_DROP, false, false},  // indexes are never judged by themselves
        {16, AUTH_OP_ALTER, false, false},
    };
    cache_add_auth(DB, BOB, 0, 0, AUTH_BITS_DBA & ~0x10000LL);  // every database bit but "grant on others' objects"
    for (const Case& c : cases) {
        // A separate id per kind, such as 0x100105 for a table. None has an entry of its own, so a
        // pass can only come from ownership or from the (0, 0) entry.
        int obj = 0x100100 + c.type;
        EXPECT_EQ(check(ALICE, obj, ALICE_SCHEMA, ALICE, c.type, c.op), c.owner_passes) << c.type << "/" << c.op;
        EXPECT_EQ(check(BOB, obj, ALICE_SCHEMA, ALICE, c.type, c.op), c.dba_passes) << c.type << "/" << c.op;
    }
    cache_add_auth(DB, BOB, 0, 0, 0x10000);
    EXPECT_TRUE(check(BOB, TAB, ALICE_SCHEMA, ALICE, 5, AUTH_OP_GRANT)) << "0x10000 in (0, 0) grants on others' objects";
    EXPECT_FALSE(check(BOB, TAB, ALICE_SCHEMA, ALICE, 5, AUTH_OP_EXECUTE))
        << "an operation a table does not know is refused whatever the database bits";
}

TEST_F(AuthCheckTest, ColumnsNeedTheirOwnEntryEvenForTheOwner) {
    // 0x100010 * 1024 + 2 = 0x40004002: the low ten bits hold the column number, the rest the
    // table.
    const int col = TAB * 1024 + 2;
    EXPECT_FALSE(check(ALICE, col, ALICE_SCHEMA, ALICE, 6, 0)) << "no owner rule for columns";
    cache_add_auth(DB, BOB, 0, 0, AUTH_BITS_DBA);
    EXPECT_FALSE(check(BOB, col, ALICE_SCHEMA, ALICE, 6, 0)) << "no wider entry for columns";
    // 0x1 answers operation 0 and 0x10 answers REFERENCES. With 0x2 absent, operation 2 stays
    // refused even though ALICE owns the table.
    cache_add_auth(DB, ALICE, col, 6, 0x1 | 0x10);
    EXPECT_TRUE(check(ALICE, col, ALICE_SCHEMA, ALICE, 6, 0));
    EXPECT_TRUE(check(ALICE, col, ALICE_SCHEMA, ALICE, 6, AUTH_OP_REFERENCES));
    EXPECT_FALSE(check(ALICE, col, ALICE_SCHEMA, ALICE, 6, 2)) << "update needs 0x2";
    EXPECT_FALSE(check(ALICE, col, ALICE_SCHEMA, ALICE, 6, 3)) << "delete is no column operation";
    // A view's column uses the same id scheme but kind 28. Bob owns the view, so the pass rests on
    // this entry alone.
    cache_add_auth(DB, ALICE, VIEW * 1024 + 1, 28, 0x2);
    EXPECT_TRUE(check(ALICE, VIEW * 1024 + 1, BOB_SCHEMA, BOB, 28, 2));
}

TEST_F(AuthCheckTest, ObjectOperationsFindTheirBitInTheWiderEntries) {
    // object, type and bits describe the single entry ALICE holds; the question is always op on
    // Bob's table TAB. She owns neither the table nor its schema, so ownership cannot hide a wrong
    // lookup. The bit depends on where the entry sits: ALTER takes 0x80 on the object itself but
    // 0x200 in (0, 0).
    struct Case {
        int object, type;
        int64_t bits;
        int op;
        bool want;
    } cases[] = {
        {TAB, 5, 0x1, 0, true},                // the object's own entry
        {0, 5, 0x1, 0, true},                  // every table
        {0, 0, 0x1, 0, true},                  // every object
        {-BOB_SCHEMA, 5, 0x1, 0, true},        // every table of the schema
        {-BOB_SCHEMA, 0, 0x1, 0, false},       // (-schema, 0) is no object lookup
        {0, 9, 0x1, 0, false},                 // another kind
        {TAB, 5, 0x80, AUTH_OP_ALTER, true},   // ALTER on the object
        {0, 0, 0x80, AUTH_OP_ALTER, false},    // ... 0x80 in (0, 0) is "create in one's own schema"
        {0, 0, 0x200, AUTH_OP_ALTER, true},    // alter any
        {0, 5, 0x400, AUTH_OP_DROP, true},     // drop any table
        {TAB, 5, 0x40, AUTH_OP_CREATE_INDEX, true},
        {0, 10, 0x100, AUTH_OP_CREATE_INDEX, true},
        {0, 10, 0x80, AUTH_OP_CREATE_INDEX, true},   // the second bit of the index kind
        {0, 10, 0x400, AUTH_OP_DROP_INDEX, true},
        {0, 10, 0x80, AUTH_OP_DROP_INDEX, false},
        {0, 11, 0x100, AUTH_OP_CREATE_TRIGGER, true},
        {TAB, 5, 0x200, 33, true},
        {0, 5, 0x200, 33, true},
        {0, 0, 0x200, 33, false},
        {0, 5, 0x400, 34, true},
    };
    for (const Case& c : cases) {
        // Without the reset the first row's entry (TAB, 5, 0x1) would still be there and would
        // pass the later reads that must fail, such as the one through (-102, 0).
        init_auth_mgr(64, 64, 64, 4);
        cache_add_auth(DB, ALICE, c.object, static_cast<signed char>(c.type), c.bits);
        EXPECT_EQ(check(ALICE, TAB, BOB_SCHEMA, BOB, 5, c.op), c.want)
            << "entry (" << c.object << ", " << c.type << ") bits " << c.bits << " op " << c.op;
    }
}

TEST_F(AuthCheckTest, SequenceSelectPassesWithUpdateOrReferences) {
    // The refusal with an empty cache shows that the passes below come from the added bit.
    EXPECT_FALSE(check(ALICE, SEQ, BOB_SCHEMA, BOB, 8, 0));
    // One bit at a time: each of the three admits the read, but operation 2 passes only in the 0x2
    // round.
    for (int64_t bits : {0x1LL, 0x2LL, 0x10LL}) {
        init_auth_mgr(64, 64, 64, 4);
        cache_add_auth(DB, ALICE, SEQ, 8, bits);
        EXPECT_TRUE(check(ALICE, SEQ, BOB_SCHEMA, BOB, 8, 0)) << bits;
        EXPECT_EQ(check(ALICE, SEQ, BOB_SCHEMA, BOB, 8, 2), bits == 0x2) << "NEXTVAL needs update " << bits;
    }
    // The last round left 0x10 on SEQ itself, which would pass the read without the wider entry
    // being looked at.
    init_auth_mgr(64, 64, 64, 4);
    cache_add_auth(DB, ALICE, 0, 8, 0x10);
    EXPECT_TRUE(check(ALICE, SEQ, BOB_SCHEMA, BOB, 8, 0)) << "also through the wider entries";
}

TEST_F(AuthCheckTest, CreateInOnesOwnSchemaNeeds0x80InAnotherSchema0x100) {
    // The checks pass 0 as owner, so that ALICE owns schema 150 can only be learned from this row.
    // It is committed before the first check.
    insert_schema(DB, 150, ALICE, "ALICE_APP");  // a second schema Alice owns
    commit_trans(nullptr);
    // 0x80 for tables covers schemas 101 and 150, which are hers, but not Bob's 102.
    cache_add_auth(DB, ALICE, 0, 5, 0x80);
    EXPECT_TRUE(check(ALICE, 0, ALICE_SCHEMA, 0, 5, AUTH_OP_CREATE)) << "the user's own schema";
    EXPECT_TRUE(check(ALICE, 0, 150, 0, 5, AUTH_OP_CREATE)) << "a schema the user owns";
    EXPECT_FALSE(check(ALICE, 0, BOB_SCHEMA, 0, 5, AUTH_OP_CREATE)) << "another user's schema";
    EXPECT_FALSE(check(ALICE, 0, 0, 0, 5, AUTH_OP_CREATE)) << "no schema: only 0x100 counts";
    EXPECT_FALSE(check(ALICE, 0, ALICE_SCHEMA, 0, 9, AUTH_OP_CREATE)) << "another kind";
    // 0x100 is not tied to a schema's owner, so it also passes for schema 0, where there is no
    // owner to compare.
    cache_add_auth(DB, ALICE, 0, 5, 0x100);
    EXPECT_TRUE(check(ALICE, 0, BOB_SCHEMA, 0, 5, AUTH_OP_CREATE));
    EXPECT_TRUE(check(ALICE, 0, 0, 0, 5, AUTH_OP_CREATE));
    // CAROL does not own Bob's schema; 0x80 is enough here because the entry is keyed by that
    // schema, -102, and by the kind asked for.
    cache_add_auth(DB, CAROL, -BOB_SCHEMA, 9, 0x80);
    EXPECT_TRUE(check(CAROL, 0, BOB_SCHEMA, 0, 9, AUTH_OP_CREATE)) << "the schema's own entry";
}

TEST_F(AuthCheckTest, DatabaseOperationsAndTheirEntries) {
    insert_schema(DB, 160, CAROL, "CAROL_APP");
    commit_trans(nullptr);
    struct Case {
        // grantee both holds the entry and asks the question, always with object 0 and owner 0.
        // Unlike the lookup for a single object, these operations do look in (-schema, 0): with
        // schema 160, 0x400 in (-160, 0) lets ALICE drop there. CAROL passes the same drop with no
        // entry, as the owner recorded in the SYS_SCHEMAS row.
        int grantee, entry_object, entry_type;
        int64_t bits;
        int op, type, schema;
        bool want;
        const char* why;
    } cases[] = {
        {ALICE, 0, 0, AUTH_BITS_DBA, AUTH_OP_SYSTEM, 0, 0, true, "SHUTDOWN with the administration bits"},
        {ALICE, 0, 5, AUTH_BITS_DBA, AUTH_OP_SYSTEM, 5, 0, false, "43 looks only in (0, 0)"},
        {ALICE, 0, 0, AUTH_BITS_DBA >> 1, AUTH_OP_SYSTEM, 0, 0, false, "every administration bit"},
        {ALICE, 0, 0, AUTH_BITS_DBA, AUTH_OP_CONNECT_POLICY, 0, 0, true, "connect policy"},
        {ALICE, 0, 0, AUTH_BIT_POLICY_OPER, AUTH_OP_POLICY, 0, 0, true, "policies with the security bit"},
        {ALICE, 0, 0, AUTH_BITS_DBA, AUTH_OP_POLICY, 0, 0, false, "not with administration"},
        {ALICE, 0, 0, AUTH_BIT_AUDIT_OPER, AUTH_OP_AUDIT, 0, 0, true, "audit with the audit bit"},
        {ALICE, 0, 0, 0x800, AUTH_OP_BACKUP, 0, 0, true, "backup"},
        {ALICE, 0, 0, 0x1000, AUTH_OP_RESTORE, 0, 0, true, "restore"},
        {ALICE, 0, 0, 0x400, AUTH_OP_DROP, 16, 0, true, "drop any user"},
        {ALICE, 0, 16, 0x400, AUTH_OP_DROP, 16, 0, true, "in the kind's entry"},
        {ALICE, -160, 0, 0x400, AUTH_OP_DROP, 5, 160, true, "in the schema's entry"},
        {CAROL, 0, 0, 0, AUTH_OP_DROP, 5, 160, true, "the schema's owner"},
        {ALICE, 0, 0, 0, AUTH_OP_DROP, 5, 160, false, "nobody else"},
        {ALICE, 0, 0, AUTH_BITS_DBA, AUTH_OP_CREATE_INDEX, 5, 0, false, "index operations need a table"},
        {ALICE, 0, 0, AUTH_BITS_DBA, 6, 0, 0, false, "unlisted database operation"},
        {ALICE, 0, 0, 0x10000, AUTH_OP_GRANT, 0, 0, true, "grant on others' objects"},
        {ALICE, -160, 0, 0x10000, AUTH_OP_GRANT, 0, 160, true, "grant in a schema"},
        {CAROL, 0, 4, 0x100, AUTH_OP_GRANT, 0, 160, true, "the schema owner with 0x100 on schemas"},
        {ALICE, 0, 4, 0x100, AUTH_OP_GRANT, 0, 160, false, "not for another's schema"},
    };
    for (const Case& c : cases) {
        // Clears only cached grants; schema 160 is a catalog row and keeps its owner through all
        // the cases.
        init_auth_mgr(64, 64, 64, 4);
        // Zero bits means the grantee gets no entry, which leaves ownership of the schema as the
        // only way to pass.
        if (c.bits) cache_add_auth(DB, c.grantee, c.entry_object, static_cast<signed char>(c.entry_type), c.bits);
        EXPECT_EQ(check(c.grantee, 0, c.schema, 0, c.type, c.op), c.want) << c.why;
    }
}

TEST_F(AuthCheckTest, BitsComeFromRolesAndPublicAndCanBeCombined) {
    // ALICE and CAROL have no entries of their own here, so the PUBLIC entry alone admits them. It
    // carries only 0x1, so operation 1 is still refused.
    cache_add_auth(DB, AUTH_PUBLIC_ROLE, TAB, 5, 0x1);
    EXPECT_TRUE(check(ALICE, TAB, BOB_SCHEMA, BOB, 5, 0)) << "a PUBLIC grant admits everyone";
    EXPECT_TRUE(check(CAROL, TAB, BOB_SCHEMA, BOB, 5, 0));
    EXPECT_FALSE(check(CAROL, TAB, BOB_SCHEMA, BOB, 5, 1));

    // Splits the administration set at bit 8: the role gets the upper part, ALICE the low eight
    // bits. Neither half is enough for AUTH_OP_SYSTEM, so the later pass proves that the bits are
    // merged before they are compared.
    cache_add_auth(DB, ROLE_R, 0, 0, AUTH_BITS_DBA & ~0xFFLL);
    cache_add_auth(DB, ALICE, 0, 0, 0xFF);
    EXPECT_FALSE(check(ALICE, 0, 0, 0, 0, AUTH_OP_SYSTEM)) << "before the role is joined";
    // The membership counts from the next check on, with no reload in between.
    cache_join_role(DB, ALICE, ROLE_R);
    EXPECT_TRUE(check(ALICE, 0, 0, 0, 0, AUTH_OP_SYSTEM)) << "the user's own bits and the role's complete the set";
    EXPECT_TRUE(check(ALICE, TAB, BOB_SCHEMA, BOB, 5, AUTH_OP_DROP)) << "drop any, through the role";
}

TEST_F(AuthCheckTest, GranteeTestConsultsCacheRolesAndRows) {
    cache_add_auth(DB, ALICE, TAB, 5, 0x1);
    // The mask is both input and output: bits found are cleared, and the result is true only when
    // none remain. From 0x5 the entry takes 0x1 and leaves 0x4, hence false.
    long long m = 0x1 | 0x4;
    EXPECT_FALSE(cata_check_auth(DB, ALICE, TAB, 5, &m));
    EXPECT_EQ(m, 0x4) << "the cached bits are cleared, the rest stays";
    cache_add_auth(DB, ROLE_R, TAB, 5, 0x4);
    cache_join_role(DB, ALICE, ROLE_R);
    // Set again because the first call left only 0x4. Now ALICE's entry supplies 0x1 and the role
    // 0x4, which empties the mask.
    m = 0x5;
    EXPECT_TRUE(cata_check_auth(DB, ALICE, TAB, 5, &m));

    // no entry of its own: the roles still count
    cache_join_role(DB, BOB, ROLE_R);
    m = 0x4;
    EXPECT_TRUE(cata_check_auth(DB, BOB, TAB, 5, &m));
    m = AUTH_BIT_AUDIT_OPER;
    cache_add_auth(DB, ROLE_R, 0, 0, AUTH_BIT_AUDIT_OPER);
    EXPECT_TRUE(cata_check_auth(DB, BOB, 0, 0, &m)) << "an auditor through a role is an auditor";

    // nothing cached: the SYS_ACLS rows decide
    for (int64_t bits : {0x2LL, 0x8LL}) insert_acl_row(DB, 1, CAROL, PROC, 7, bits);
    commit_trans(nullptr);
    // 0xA needs both rows, one giving 0x2 and the other 0x8; no single row covers it.
    m = 0x2 | 0x8;
    EXPECT_TRUE(cata_check_auth(DB, CAROL, PROC, 7, &m)) << "two rows complete the mask";
    // The row with 0x2 clears its bit, and 0x20, which no row grants, is what remains.
    m = 0x2 | 0x20;
    EXPECT_FALSE(cata_check_auth(DB, CAROL, PROC, 7, &m));
    EXPECT_EQ(m, 0x20);
    m = 0x2;
    EXPECT_FALSE(cata_check_auth(DB, CAROL, PROC, 5, &m)) << "rows of another type";

    // CAROL has neither an entry nor a row for TAB, so this must fail; the next call passes
    // through her PROC row.
    m = 0x1;
    EXPECT_FALSE(check_auth(DB, CAROL, TAB, 5, &m)) << "the catalog lookup seam asks the same test";
    m = 0x2;
    EXPECT_TRUE(check_auth(DB, CAROL, PROC, 7, &m));
}

TEST_F(AuthCheckTest, AnyPrivilegeTest) {
    // This test takes no operation: one privilege of whatever sort is enough. Nothing is cached
    // yet, so the pass rests on ownership, which counts for the routine but not for the table
    // below.
    EXPECT_TRUE(sys_check_any_auth(DB, ALICE, PROC, ALICE_SCHEMA, ALICE, 7)) << "the owner of a routine";
    EXPECT_FALSE(sys_check_any_auth(DB, ALICE, TAB, ALICE_SCHEMA, ALICE, 5)) << "no owner rule for tables";
    // A single bit, 0x8, on all tables of schema 101 is enough.
    cache_add_auth(DB, ALICE, -ALICE_SCHEMA, 5, 0x8);
    EXPECT_TRUE(sys_check_any_auth(DB, ALICE, TAB, ALICE_SCHEMA, ALICE, 5)) << "a schema entry reaches the table";
    // The opposite of sys_check_auth, where a PUBLIC entry admits everyone. The same bit given to
    // a role BOB joins does count.
    cache_add_auth(DB, AUTH_PUBLIC_ROLE, VIEW, 9, 0x1);
    EXPECT_FALSE(sys_check_any_auth(DB, BOB, VIEW, ALICE_SCHEMA, ALICE, 9)) << "PUBLIC does not count";
    cache_add_auth(DB, ROLE_R, VIEW, 9, 0x1);
    cache_join_role(DB, BOB, ROLE_R);
    EXPECT_TRUE(sys_check_any_auth(DB, BOB, VIEW, ALICE_SCHEMA, ALICE, 9)) << "a role does";
    // Column entries match the exact id: column 1 passes and column 2 of the same table does not.
    cache_add_auth(DB, CAROL, TAB * 1024 + 1, 6, 0x1);
    EXPECT_TRUE(sys_check_any_auth(DB, CAROL, TAB * 1024 + 1, 0, 0, 6));
    EXPECT_FALSE(sys_check_any_auth(DB, CAROL, TAB * 1024 + 2, 0, 0, 6));
    // Object 0 asks for the kind's own entry, (0, 12) here. It says nothing about kind 10, so the
    // index below is refused.
    cache_add_auth(DB, CAROL, 0, 12, 0x100);
    EXPECT_TRUE(sys_check_any_auth(DB, CAROL, 0, 0, 0, 12)) << "database level";
    EXPECT_FALSE(sys_check_any_auth(DB, CAROL, IDX, 0, 0, 10)) << "other kinds";
}

}  // namespace
