// test_synonym.cpp: synonyms over the system tables of a temporary instance: name
// resolution through private and public synonyms (a private one hides a public one, an
// object hides both, chains end after 11 synonyms), the creation and drop errors, OR
// REPLACE keeping the id, and the cache after a replace, a drop and a target's drop.
#include <gtest/gtest.h>

#include <string>

#include "cata_fixture.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/synonym.h"
#include "core/err_names.h"
#include "core/base/thd.h"
#include "txn/trans.h"

namespace {

// Fixed ids let a test compare what a lookup returns with a constant. T1, TRG and TT are
// registered in S_A and T2 in S_B, so reaching T2 from S_A takes a qualified name or a public
// synonym.
constexpr int SA = 300, SB = 301;
constexpr int T1 = 0x100100, T2 = 0x100101, TRG = 0x100102, TT = 0x100103;

// The tests change the session's schema and a global switch, so the fixture keeps the old values
// and puts them back after each test.
struct SynonymTest : CataTest {
    int saved_schema = 0, saved_user = 0, saved_db = 0;
    bool saved_find = true;
    // The base start has to come first, because the thread and the system tables used below belong
    // to the instance it brings up. The old identity is saved before it is overwritten.
    void start() override {
        CataTest::start();
        Thd* thd = _curr_thd;
        saved_schema = thd->schema_id;
        saved_user = thd->user_id;
        saved_db = thd->db_id;
        saved_find = g_ena_find_synonym;
        // Matches the database number 1 that the tests and helpers pass to the catalog calls.
        thd->db_id = 1;
        thd->user_id = -1;  // the internal user: privileges are the statements' tests
        insert_schema(1, SA, 1, "S_A");
        insert_schema(1, SB, 1, "S_B");
        add_obj(1, T1, "T1", 5, SA);
        add_obj(1, T2, "T2", 5, SB);
        add_obj(1, TRG, "TRG", 11, SA);
        add_obj(1, TT, "TT", 5, SA);
        commit_trans(nullptr);
        // Tests begin in S_A, so a synonym or target named without a schema belongs there until
        // in_schema switches.
        thd->schema_id = SA;
    }
    // The thread is restored while the instance still stands, before the base teardown. The switch
    // is a global, and left off it would change lookups in later tests.
    void TearDown() override {
        Thd* thd = _curr_thd;
        thd->schema_id = saved_schema;
        thd->user_id = saved_user;
        thd->db_id = saved_db;
        g_ena_find_synonym = saved_find;
        CataTest::TearDown();
    }
    static void in_schema(int s) { _curr_thd->schema_id = s; }
    // Passes schema 0 rather than an explicit one, so an unqualified name is looked up from the
    // session's schema. A result of 0 means nothing was reached.
    static int resolve(const char* name) { return get_obj_info(1, 0, name).obj_id; }
    // The key is the name alone, so a private and a public synonym of the same name would both be
    // counted.
    static int rows(const char* name) {
        OMVar k = text(name);
        CScan s(1, tab(SYSTAB_SYNONYMS), "SYNO_NAME", &k, false);
        s.begin();
        return s.row_count();
    }
    // Narrows the scan by schema as well, so it picks out one schema's private synonym. It answers
    // 0 when there is no such row.
    static int syn_id(const char* name, int schema) {
        OMVar k = text(name), ks = i4(schema);
        CScan s(1, tab(SYSTAB_SYNONYMS), "SYNO_NAME", &k, false);
        s.add_key("SCHEMA_ID", &ks);
        return s.begin() && s.next() ? get_field_i4(&s, "SYNO_ID") : 0;
    }
    // Asks the cache directly, without going through resolve, which would itself put a private
    // synonym there. The value left in ts is ignored.
    static bool cached(int schema, const char* name) {
        int ts = 0;
        return cache_get_synonym(1, schema, name, ts) != nullptr;
    }
};

TEST_F(SynonymTest, PrivateHidesPublicAndObjectsHideSynonyms) {
    reg_synonym(1, "X", "S_B.T2", true, false);  // public X, from S_A
    reg_synonym(1, "S_A.X", "T1", false, false);  // private X of S_A, target in S_A
    // From here unqualified names belong to S_B, so the target "T2" below is S_B.T2.
    in_schema(SB);
    reg_synonym(1, "T1", "T2", true, false);  // public T1: S_B has no T1 of its own
    // The creation itself is accepted. The lookup after the commit runs with S_B still current, so
    // the 0 cannot come from looking in the wrong schema.
    reg_synonym(1, "SYS_TABLES", "T2", false, false);
    commit_trans(nullptr);
    EXPECT_EQ(resolve("SYS_TABLES"), 0) << "a system table's name never leads to a synonym";

    in_schema(SA);
    EXPECT_EQ(resolve("X"), T1) << "the schema's private synonym comes first";
    EXPECT_EQ(resolve("T1"), T1) << "an object of the schema is never resolved as a synonym";
    // The qualifier moves the search to S_B, which has no private X, so S_A's private X plays no
    // part and the public one leads to S_B.T2.
    EXPECT_EQ(resolve("S_B.X"), T2) << "from another schema the public one applies";
    in_schema(SB);
    EXPECT_EQ(resolve("X"), T2);
    EXPECT_EQ(resolve("T1"), T2);
    // The lookup starts from the synonym's name, yet the schema and name checked below are those
    // of T2.
    ObjInfo o = get_obj_info(1, 0, "X");
    EXPECT_EQ(o.schema_id, SB) << "the object reached, not the synonym, is answered";
    EXPECT_STREQ(o.name, "T2");
    EXPECT_EQ(get_schema_obj_info(1, SA, "X").type, 0) << "a synonym is no object of its schema";
    // a trigger is found only by the lookup that asks for triggers
    EXPECT_EQ(get_obj_info(1, SA, "TRG").type, 0);
    // 11 is the type number TRG was registered with in start.
    EXPECT_EQ(get_all_obj_info(1, SA, "TRG").type, 11);
}

TEST_F(SynonymTest, AChainEndsAfterElevenSynonyms) {
    // C11 -> TT, C10 -> C11, ..., C0 -> C1: C1 passes through 11 synonyms, C0 through 12
    reg_synonym(1, "C11", "TT", false, false);
    // Built from the far end backwards, because a creation whose target does not exist is refused:
    // C11 is there before C10 names it, and so on down to C0.
    for (int i = 10; i >= 0; i--)
        reg_synonym(1, ("C" + std::to_string(i)).c_str(), ("C" + std::to_string(i + 1)).c_str(), false, false);
    commit_trans(nullptr);
    EXPECT_EQ(resolve("C11"), TT);
    EXPECT_EQ(resolve("C1"), TT);
    // C0 is one synonym past the limit: C0 to C11 make 12 steps before TT, while C1 to C11 make
    // 11.
    EXPECT_EQ(resolve("C0"), 0);
    // a cycle resolves to nothing and ends: Y1 -> Y2 -> Y1
    reg_synonym(1, "Y1", "T1", false, false);
    reg_synonym(1, "Y2", "Y1", false, false);
    // A cycle cannot be created directly, since each target must exist first. Y1 starts out on T1,
    // Y2 is pointed at Y1, and the replace then turns Y1 back to Y2.
    reg_synonym(1, "Y1", "Y2", false, true);
    commit_trans(nullptr);
    EXPECT_EQ(resolve("Y1"), 0);
    EXPECT_EQ(resolve("Y2"), 0);
}

TEST_F(SynonymTest, CreationAndDropErrors) {
    // One public and one private synonym serve both the duplicate-name cases and the drops that
    // ask for the wrong kind.
    reg_synonym(1, "P", "T1", true, false);
    reg_synonym(1, "Q", "T1", false, false);
    commit_trans(nullptr);
    // The two lengths on either side of the limit: 129 bytes must be refused and 128 accepted.
    const std::string n128(128, 'N'), n129(129, 'N');
    struct Case {
        const char* what;
        // A std::function rather than a plain pointer, because the two length cases capture n129
        // by reference.
        std::function<void()> f;
        int err;
    };
    const Case cases[] = {
        {"private exists", [] { reg_synonym(1, "Q", "T2", false, false); }, ERR_SYNONYM_EXISTS},
        {"public exists", [] { reg_synonym(1, "P", "T2", true, false); }, ERR_PUBLIC_SYNONYM_EXISTS},
        {"name of an object", [] { reg_synonym(1, "T1", "TT", false, false); }, ERR_OBJECT_EXISTS},
        {"no target", [] { reg_synonym(1, "R", "NOPE", false, false); }, ERR_OBJECT_NOT_FOUND},
        {"trigger target", [] { reg_synonym(1, "R", "TRG", false, false); }, ERR_NO_SUPPORT},
        {"two dots", [] { reg_synonym(1, "A.B.C", "T1", false, false); }, ERR_OBJ_NAME_ERR},
        {"unknown schema", [] { reg_synonym(1, "NOPE.R", "T1", false, false); }, ERR_SCHEMA_NOT_EXIST},
        {"unknown target schema", [] { reg_synonym(1, "R", "NOPE.T1", false, false); }, ERR_SCHEMA_NOT_EXIST},
        {"public with a schema", [] { reg_synonym(1, "S_A.R", "T1", true, false); }, ERR_BAD_OBJECT_NAME},
        {"name too long", [&] { reg_synonym(1, n129.c_str(), "T1", false, false); }, ERR_NAME_TOO_LONG},
        {"target too long", [&] { reg_synonym(1, "R", n129.c_str(), false, false); }, ERR_NAME_TOO_LONG},
        {"drop missing", [] { drop_synonym(1, "NOPE", false); }, ERR_SYNONYM_NOT_FOUND},
        {"drop missing public", [] { drop_synonym(1, "NOPE", true); }, ERR_PUBLIC_SYNONYM_NOT_FOUND},
        {"drop public of a private one", [] { drop_synonym(1, "Q", true); }, ERR_PUBLIC_SYNONYM_NOT_FOUND},
        {"drop private of a public one", [] { drop_synonym(1, "P", false); }, ERR_SYNONYM_NOT_FOUND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised(c.f), c.err) << c.what;
        // Undoes whatever a case wrote before its error, so P and Q stay as set up and one case
        // cannot disturb the next.
        rollback_trans(nullptr);
        commit_trans(nullptr);
    }
    // Six of the refused creations above use the name R, so this one count covers them all.
    EXPECT_EQ(rows("R"), 0) << "nothing of a refused creation stays";
    EXPECT_EQ(raised([&] { reg_synonym(1, n128.c_str(), "T1", false, false); }), 0) << "128 bytes are a name";
}

TEST_F(SynonymTest, OrReplaceKeepsTheIdAndTheCacheFollows) {
    reg_synonym(1, "R", "T1", false, false);
    commit_trans(nullptr);
    // Read before the replace, to compare with the id afterwards. A 0 would mean the row was not
    // found, hence the assertion.
    const int id = syn_id("R", SA);
    ASSERT_NE(id, 0);
    // This lookup is what fills the cache. Without it the check after the replace would pass
    // without testing the removal.
    EXPECT_EQ(resolve("R"), T1);
    EXPECT_TRUE(cached(SA, "R")) << "a resolved private synonym is cached";
    // a live synonym is replaced: only objects of the schema clash with its name
    reg_synonym(1, "R", "S_B.T2", false, true);
    commit_trans(nullptr);
    EXPECT_EQ(syn_id("R", SA), id);
    // The replace changes the existing row; a second row under the same name would give 2.
    EXPECT_EQ(rows("R"), 1);
    // Has to be checked before the next resolve, which would cache the synonym again with its new
    // target.
    EXPECT_FALSE(cached(SA, "R")) << "the replaced target left the cache";
    EXPECT_EQ(resolve("R"), T2);
}

TEST_F(SynonymTest, DropsLeaveNoCachedSynonym) {
    reg_synonym(1, "D1", "T1", false, false);
    reg_synonym(1, "D2", "T1", true, false);
    reg_synonym(1, "D3", "T1", false, false);
    reg_synonym(1, "D4", "S_B.T2", false, false);
    commit_trans(nullptr);
    // D1 and D3 are resolved first so that both are cached, and their drops have an entry to
    // remove.
    EXPECT_EQ(resolve("D1"), T1);
    EXPECT_EQ(resolve("D3"), T1);
    ASSERT_EQ(raised([] { drop_synonym(1, "S_A.D1", false); }), 0);
    commit_trans(nullptr);
    EXPECT_EQ(rows("D1"), 0);
    EXPECT_FALSE(cached(SA, "D1"));
    EXPECT_EQ(resolve("D1"), 0);

    // the target goes: every synonym of it, private and public, with the cached ones
    drop_synonym_of(1, SA, "T1");
    commit_trans(nullptr);
    // Counts cannot be negative, so a sum of 0 means that neither the public D2 nor the private D3
    // is left.
    EXPECT_EQ(rows("D2") + rows("D3"), 0);
    EXPECT_FALSE(cached(SA, "D3"));
    EXPECT_EQ(rows("D4"), 1) << "another object's synonym stays";

    // a rolled-back drop keeps the synonym
    begin_command(false);
    drop_synonym(1, "D4", false);
    end_command();
    EXPECT_FALSE(cached(SA, "D4"));
    rollback_trans(nullptr);
    commit_trans(nullptr);
    EXPECT_EQ(resolve("D4"), T2);
}

TEST_F(SynonymTest, WithFindingOffOnlyCachedSynonymsResolve) {
    reg_synonym(1, "K1", "T1", false, false);
    reg_synonym(1, "K2", "T1", false, false);
    commit_trans(nullptr);
    // Resolving K1 while finding is on caches it. K2 is left unresolved on purpose, so its row
    // exists but the cache has no entry for it.
    EXPECT_EQ(resolve("K1"), T1);
    g_ena_find_synonym = false;
    EXPECT_EQ(resolve("K1"), T1) << "cached";
    EXPECT_EQ(resolve("K2"), 0) << "not read from the rows";
}

}  // namespace
