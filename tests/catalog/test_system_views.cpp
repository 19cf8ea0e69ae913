// test_system_views.cpp: the built-in system views' fixed table (texts made by the family
// rules, ids by family, secrets hidden) and the rows of SYS_SYSTEM_VIEWS.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "cata_fixture.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/registry/registry.h"
#include "catalog/stored_code/view.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/sysviews/system_views.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "harness/srow_cells.h"
#include "sql/stored/view_compile.h"
#include "storage/block/row.h"
#include "txn/lock/lock.h"

namespace {

// Compares the text of the names, not their pointers, and answers -1 when no entry has that name.
int pos_of(const char* name) {
    const SysViewDef* d = sys_view_defs();
    for (int i = 0; i < SYS_VIEW_NUM; i++)
        if (std::string(d[i].name) == name) return i;
    return -1;
}

// An unknown name gives an empty text, so a missing view shows up as a failed comparison instead
// of an access at index -1.
std::string text_of(const char* name) {
    int p = pos_of(name);
    return p < 0 ? std::string() : sys_view_defs()[p].define;
}

// Looks through the stored tables first and then sys_vtab_defs, since views are built over both.
// Entries of the first array may have a null name and are skipped.
bool known_table(const std::string& name) {
    for (const SysTabDef& d : sys_tables_defs)
        if (d.name && name == d.name) return true;
    for (int i = 0; i < sys_vtab_num; i++)
        if (name == sys_vtab_defs[i].name) return true;
    return false;
}

}  // namespace

// Texts given in full, and one of each rule the others are made by.
TEST(SystemViews, TextsFollowTheFamilyRules) {
    // The texts are compared byte for byte, spacing included: the double space after VIEW in
    // ALL_JOBS and the one before END in DBA_DATABASES are part of the expected text.
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"DBA_DATABASES",
         "CREATE VIEW DBA_DATABASES AS SELECT * FROM SYS_DATABASES WHERE (CASE  WHEN CURRENT_DB_ID=1 THEN 1 WHEN "
         "CURRENT_DB_ID!=1 THEN DB_ID END)=(CASE  WHEN CURRENT_DB_ID=1 THEN 1 WHEN CURRENT_DB_ID!=1 THEN "
         "CURRENT_DB_ID  END);"},
        {"ALL_TABLES",
         "CREATE VIEW ALL_TABLES AS SELECT * FROM SYS_TABLES WHERE DB_ID=CURRENT_DB_ID AND VALID=TRUE AND (USER_ID = "
         "CURRENT_USERID OR CHECK_AUTH(TABLE_ID,SCHEMA_ID,USER_ID,5,0)<>0);"},
        {"USER_VIEW_COLUMNS",
         "CREATE VIEW USER_VIEW_COLUMNS AS SELECT SYS_VIEW_COLUMNS.* FROM SYS_VIEW_COLUMNS INNER JOIN SYS_VIEWS ON "
         "SYS_VIEW_COLUMNS.DB_ID=SYS_VIEWS.DB_ID AND SYS_VIEW_COLUMNS.VIEW_ID=SYS_VIEWS.VIEW_ID WHERE "
         "SYS_VIEW_COLUMNS.DB_ID=CURRENT_DB_ID  AND SYS_VIEWS.USER_ID=CURRENT_USERID;"},
        {"ALL_SEQUENCES",
         "CREATE VIEW ALL_SEQUENCES AS SELECT *,SEQ_NAME AS SEQUENCE_NAME FROM SYS_SEQUENCES WHERE "
         "DB_ID=CURRENT_DB_ID AND (USER_ID = CURRENT_USERID OR CHECK_AUTH(SEQ_ID,SCHEMA_ID,USER_ID,8,0)<>0);"},
        {"DBA_PARTIS",
         "CREATE VIEW DBA_PARTIS AS SELECT * FROM SYS_PARTIS WHERE DB_ID=CURRENT_DB_ID ORDER BY "
         "SYS_PARTIS.DB_ID,SYS_PARTIS.TABLE_ID,SYS_PARTIS.PARTI_NO;"},
        {"DBA_TABLES", "CREATE VIEW DBA_TABLES AS SELECT * FROM SYS_TABLES WHERE DB_ID=CURRENT_DB_ID AND VALID=TRUE;"},
        {"USER_TABLES",
         "CREATE VIEW USER_TABLES AS SELECT * FROM SYS_TABLES WHERE DB_ID=CURRENT_DB_ID AND USER_ID = CURRENT_USERID "
         "AND VALID=TRUE;"},
        {"DBA_TABLESPACES", "CREATE VIEW DBA_TABLESPACES AS SELECT * FROM SYS_TABLESPACES;"},
        {"ALL_KEYWORDS", "CREATE VIEW ALL_KEYWORDS AS SELECT * FROM SYS_KEYWORDS;"},
        {"DBA_SESSIONS", "CREATE VIEW DBA_SESSIONS AS SELECT * FROM SYS_ALL_SESSIONS WHERE DB_ID=CURRENT_DB_ID;"},
        {"ALL_SESSIONS",
         "CREATE VIEW ALL_SESSIONS AS SELECT * FROM SYS_ALL_SESSIONS WHERE DB_ID=CURRENT_DB_ID AND USER_ID = "
         "CURRENT_USERID;"},
        {"USER_SCHEMAS",
         "CREATE VIEW USER_SCHEMAS AS SELECT * FROM SYS_SCHEMAS WHERE DB_ID=CURRENT_DB_ID AND USER_ID = "
         "CURRENT_USERID;"},
        {"ALL_SYNONYMS",
         "CREATE VIEW ALL_SYNONYMS AS SELECT * FROM SYS_SYNONYMS WHERE DB_ID=CURRENT_DB_ID AND (USER_ID = "
         "CURRENT_USERID OR CHECK_AUTH(SYNO_ID,SCHEMA_ID,USER_ID,15,0)<>0);"},
        {"DBA_POLICIES", "CREATE VIEW DBA_POLICIES AS SELECT * FROM SYS_VPD_POLICIES WHERE DB_ID=CURRENT_DB_ID;"},
        {"SSO_POLICIES", "CREATE VIEW SSO_POLICIES AS SELECT * FROM SYS_POLICIES WHERE DB_ID=CURRENT_DB_ID;"},
        {"ALL_POLICIES", "CREATE VIEW ALL_POLICIES AS SELECT * FROM SYS_VPD_POLICIES WHERE DB_ID=CURRENT_DB_ID;"},
        {"AUDIT_RULES", "CREATE VIEW AUDIT_RULES AS SELECT * FROM SYS_AUDIT_DEFS WHERE DB_ID=CURRENT_DB_ID;"},
        {"USER_MODIFY_LOGS",
         "CREATE VIEW USER_MODIFY_LOGS AS SELECT * FROM SYS_MODIFY_LOGS WHERE DB_ID=CURRENT_DB_ID;"},
        // Rows of a table: the owning table is looked up in the row's own database.
        {"USER_COLUMNS",
         "CREATE VIEW USER_COLUMNS AS SELECT * FROM SYS_COLUMNS WHERE DB_ID=CURRENT_DB_ID AND EXISTS(SELECT 1 FROM "
         "SYS_TABLES WHERE SYS_TABLES.DB_ID=SYS_COLUMNS.DB_ID AND SYS_TABLES.TABLE_ID=SYS_COLUMNS.TABLE_ID  AND "
         "(SYS_TABLES.USER_ID = CURRENT_USERID));"},
        {"ALL_PARTIS",
         "CREATE VIEW ALL_PARTIS AS SELECT * FROM SYS_PARTIS WHERE DB_ID=CURRENT_DB_ID AND EXISTS(SELECT 1 FROM "
         "SYS_TABLES WHERE SYS_TABLES.DB_ID=SYS_PARTIS.DB_ID AND SYS_TABLES.TABLE_ID=SYS_PARTIS.TABLE_ID  AND "
         "(SYS_TABLES.USER_ID = CURRENT_USERID OR "
         "CHECK_AUTH(SYS_TABLES.TABLE_ID,SYS_TABLES.SCHEMA_ID,SYS_TABLES.USER_ID,5,0)<>0)) ORDER BY "
         "SYS_PARTIS.DB_ID,SYS_PARTIS.TABLE_ID,SYS_PARTIS.PARTI_NO;"},
        {"ALL_IDX_PARTIS",
         "CREATE VIEW ALL_IDX_PARTIS AS SELECT * FROM SYS_IDX_PARTIS WHERE DB_ID=CURRENT_DB_ID AND EXISTS(SELECT 1 "
         "FROM SYS_TABLES INNER JOIN SYS_INDEXES ON SYS_INDEXES.DB_ID=SYS_TABLES.DB_ID AND "
         "SYS_INDEXES.TABLE_ID=SYS_TABLES.TABLE_ID WHERE SYS_INDEXES.DB_ID=SYS_IDX_PARTIS.DB_ID AND "
         "SYS_INDEXES.INDEX_ID=SYS_IDX_PARTIS.INDEX_ID  AND (SYS_TABLES.USER_ID = CURRENT_USERID OR "
         "CHECK_AUTH(SYS_TABLES.TABLE_ID,SYS_TABLES.SCHEMA_ID,SYS_TABLES.USER_ID,5,0)<>0)) ORDER BY "
         "SYS_IDX_PARTIS.DB_ID,SYS_IDX_PARTIS.INDEX_ID,SYS_IDX_PARTIS.PARTI_NO;"},
        {"DBA_IDX_SUBPARTIS",
         "CREATE VIEW DBA_IDX_SUBPARTIS AS SELECT * FROM SYS_IDX_SUBPARTIS WHERE DB_ID=CURRENT_DB_ID;"},
        {"ALL_JOBS",
         "CREATE VIEW  ALL_JOBS AS SELECT * FROM SYS_JOBS WHERE DB_ID=CURRENT_DB_ID AND (USER_ID=CURRENT_USERID OR "
         "CHECK_AUTH(JOB_ID,USER_ID,USER_ID,22,0)<>0);"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.name), c.text) << c.name;
}

// Password digests and link passwords stay hidden, with the columns in the table's order.
TEST(SystemViews, SecretColumnsAreNull) {
    // Written out once because ALL_USERS and DBA_ROLES share it. The password is replaced by a
    // typed NULL under the same name, so it keeps index 4 of the 27 columns and those after it do
    // not shift.
    const std::string users_cols =
        "\"DB_ID\",\"USER_ID\",\"USER_NAME\",\"IS_ROLE\",CAST(NULL AS BINARY) AS "
        "\"PASSWORD\",\"START_TIME\",\"UNTIL_TIME\",\"LOCKED\",\"EXPIRED\",\"PASS_SET_TIME\",\"PASS_SET_PERIOD\","
        "\"ALIAS\",\"IS_SYS\",\"TRUST_IP\",\"OLS_PID\",\"OLS_LID\",\"OLS_CIDS\",\"PRIORITY\",\"TEMP_SPACE_QUOTA\","
        "\"CURSOR_QUOTA\",\"SESSION_QUOTA\",\"IO_QUOTA\",\"CREATE_TIME\",\"LAST_MODI_TIME\",\"ENCRY_ID\","
        "\"RESERVED2\",\"RESERVED3\"";
    EXPECT_EQ(text_of("ALL_USERS"), "CREATE VIEW ALL_USERS AS SELECT " + users_cols +
                                        " FROM SYS_USERS  WHERE DB_ID=CURRENT_DB_ID AND IS_ROLE='F';");
    EXPECT_EQ(text_of("DBA_ROLES"), "CREATE VIEW DBA_ROLES AS SELECT " + users_cols +
                                        " FROM SYS_USERS WHERE DB_ID=CURRENT_DB_ID AND IS_ROLE=TRUE;");
    // For these views the whole list is not repeated. It is enough that no star lets the stored
    // column through and that PASSWORD appears as the alias of an expression.
    for (const char* v : {"DBA_USERS", "USER_USERS", "DBA_DBLINKS"}) {
        std::string t = text_of(v);
        EXPECT_EQ(t.find("SELECT *"), std::string::npos) << v;
        EXPECT_NE(t.find("AS \"PASSWORD\""), std::string::npos) << v;
    }
    // Fixes both the place of the hidden column, right after USER, and its type, which here is a
    // character type and not the BINARY used for users.
    EXPECT_NE(text_of("DBA_DBLINKS").find(",\"USER\",CAST(NULL AS VARCHAR(128)) AS \"PASSWORD\","),
              std::string::npos);
}

// Every entry is a whole CREATE VIEW statement of its own name over tables that exist.
TEST(SystemViews, EveryEntryIsAStatementOverKnownTables) {
    const SysViewDef* d = sys_view_defs();
    std::set<std::string> names;
    // The match stops at a dot, so a qualified column such as SYS_TABLES.DB_ID yields SYS_TABLES,
    // and qualifiers are checked along with the tables in FROM.
    const std::regex table_name("SYS_[A-Z_]+");
    for (int i = 0; i < SYS_VIEW_NUM; i++) {
        // A named copy is needed because the match results and the iterators below point into this
        // string.
        std::string t = d[i].define;
        // The insert reports false for a name already in the set, which is how a duplicate entry
        // is caught.
        EXPECT_TRUE(names.insert(d[i].name).second) << d[i].name;
        std::smatch m;
        // Allows more than one space after VIEW, as ALL_JOBS has two. The captured name is read
        // only once the search has succeeded, and it must equal the entry's own name.
        EXPECT_TRUE(std::regex_search(t, m, std::regex("^CREATE VIEW +([A-Z_]+) AS SELECT ")) && m[1] == d[i].name)
            << t;
        EXPECT_EQ(t.back(), ';') << d[i].name;
        // A default-constructed iterator marks the end of the matches.
        for (auto it = std::sregex_iterator(t.begin(), t.end(), table_name); it != std::sregex_iterator(); ++it)
            EXPECT_TRUE(known_table(it->str())) << d[i].name << ": " << it->str();
    }
    EXPECT_EQ(names.size(), size_t(SYS_VIEW_NUM));
}

// Positions and object ids at the family boundaries.
TEST(SystemViews, IdsByFamily) {
    // The distance between position and id differs by family: 36 gives 536 (500 more), 37 gives
    // 553 (516 more), 40 gives 563 (523 more) and 42 gives 642 (600 more). Inserting a view in the
    // middle of the table would therefore move the ids of those behind it.
    const struct {
        int pos;
        const char* name;
        int id;
    } cases[] = {
        {0, "DBA_DATABASES", 500},   {36, "DBA_POLICIES", 536}, {37, "SSO_POLICIES", 553},
        {39, "SSO_CATEGORIES", 555}, {40, "AUDIT_DEFS", 563},   {41, "AUDIT_RULES", 564},
        {42, "USER_DATABASES", 642}, {74, "ALL_DATABASES", 674}, {106, "ALL_KEYWORDS", 706},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(sys_view_defs()[c.pos].name, c.name);
        EXPECT_EQ(sys_view_obj_id(c.pos, c.name), c.id) << c.name;
    }
    // The id is worked out from the two arguments, without the name having to be in the table: the
    // name picks the family and the position gives the offset.
    EXPECT_EQ(sys_view_obj_id(0, "dba_x"), 500);  // the prefix ignores ASCII case
    // Without the underscore this is not the DBA_ prefix, so position 1 falls under the 600 rule
    // and gives 601 instead of 501.
    EXPECT_EQ(sys_view_obj_id(1, "DBAX"), 601);
}

// Builds the rows directly through the rows maker, with no scan or instance, and looks at three of
// them in detail.
TEST(SystemViews, RowsListEveryViewByPosition) {
    LinkMem* ctx = create_link_mem(g_mem, false);
    XVector<SRow*> rows;
    // The clock is read on both sides of the call, so the time in the rows can be checked as a
    // range without knowing its exact value.
    int64_t before = get_sys_time();
    sys_views_rows_maker(ctx, rows);
    int64_t after = get_sys_time();
    ASSERT_EQ(rows.size(), SYS_VIEW_NUM);
    // Position 40 has the object id 563, so the VIEW_ID check below can tell a position from an
    // id.
    for (int p : {0, 40, 106}) {
        SRow* r = rows[p];
        const uint8_t* d;
        int n;
        ASSERT_EQ(srow_col_count(r, 8192), 13);
        EXPECT_EQ(srow_get_col(r, 8192, 0, &d, &n), 0);  // DB_ID NULL
        EXPECT_EQ(srow_int(r, 1), 1);
        EXPECT_EQ(srow_int(r, 2), 1);
        EXPECT_EQ(srow_int(r, 3), p);  // VIEW_ID is the position, not the object id
        EXPECT_EQ(srow_text(r, 4), sys_view_defs()[p].name);
        EXPECT_EQ(srow_text(r, 5), sys_view_defs()[p].define);
        EXPECT_EQ(srow_int(r, 6), 0);
        EXPECT_GE(srow_int(r, 7), before);  // the time of the scan
        EXPECT_LE(srow_int(r, 7), after);
        // The cell is a single byte of value 1, not the character '1'.
        EXPECT_EQ(srow_text(r, 8), std::string(1, '\1'));
        // A return of 0 from srow_get_col stands for NULL, as for DB_ID above; the last four
        // columns are all NULL.
        for (int c = 9; c < 13; c++) EXPECT_EQ(srow_get_col(r, 8192, c, &d, &n), 0) << c;
    }
    // The row pointers are dropped before the context given to the rows maker is destroyed.
    rows.clear();
    destroy_mem_ctx(ctx);
}

// ---------------------------------------------------------------- compiled at start

namespace {

// What the compiler saw for each view: the view's header and the thread's identity.
struct Seen {
    // A copy of the text, so a record stays readable after its view has been closed.
    std::string name;
    int id, db, schema, owner, check_option;
    bool is_sys, has_mem;
    // Taken during the compilation, because the thread gets its own identity back afterwards and a
    // later look would not show what the compiler ran under.
    int thd_db, thd_schema, thd_user;
    CharSet* thd_charset;
};
// Filled by fake_compile in the order of the calls and cleared before each run, so an index here
// is also a position in the view table.
std::vector<Seen> seen;
std::string fail_at;  // the compiler raises for this view

// Stands in for the compiler: it records what it was given and analyses nothing. The record is
// added before the possible error, so a view that fails is still counted in seen.
void fake_compile(View* v, const char* define) {
    Thd* t = _curr_thd;
    seen.push_back({v->name, v->obj_id, v->db_id, v->schema_id, v->owner_id, v->check_option, v->is_sys != 0,
                    v->mem != nullptr, t->db_id, t->schema_id, t->user_id, t->db_charset});
    // The record just added is the last one, so its index is the view's position. This holds only
    // while views are compiled in table order from an empty list.
    if (v->is_sys) {
        EXPECT_STREQ(define, sys_view_defs()[seen.size() - 1].define);
    }
    // Raised after the record is made, and the error leaves through the caller, as one from a real
    // compilation would.
    if (fail_at == v->name) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}
void no_recompile(int, int, int, const char*) {}
const ViewCompileOps fake_ops = {fake_compile, no_recompile};

// Replaces the compiler with the recording one for the whole life of the instance, the start
// included.
struct SysViewStartTest : CataTest {
    void start() override {
        seen.clear();
        fail_at.clear();
        // Must be set before the base start, because that start already compiles the system views.
        view_compile_ops = &fake_ops;
        CataTest::start();
    }
    void TearDown() override {
        // The operations are a global pointer, so later tests would go on using the fake ones if
        // it were not put back.
        view_compile_ops = &view_compile_ops_default;
        CataTest::TearDown();
    }
};

}  // namespace

// The start compiles every view in order as the system database's owner, with the
// thread's own identity put back, and caches each under its id.
TEST_F(SysViewStartTest, EveryViewIsCompiledAsSystemAndCached) {
    // An assertion, because the loop below indexes seen up to SYS_VIEW_NUM.
    ASSERT_EQ(seen.size(), size_t(SYS_VIEW_NUM));
    for (int p = 0; p < SYS_VIEW_NUM; p++) {
        const Seen& s = seen[p];
        EXPECT_EQ(s.name, sys_view_defs()[p].name);
        EXPECT_EQ(s.id, sys_view_obj_id(p, s.name.c_str()));
        EXPECT_EQ(s.db, 1);
        EXPECT_EQ(s.schema, 1);
        EXPECT_EQ(s.owner, 1);
        EXPECT_EQ(s.check_option, 0);
        // The view must already have its own memory context when the compiler is called.
        EXPECT_TRUE(s.is_sys && s.has_mem);
        // During the compilation the thread acts as user 1 in schema 1 of database 1, the same
        // numbers as in the view's header.
        EXPECT_EQ(s.thd_db, 1);
        EXPECT_EQ(s.thd_schema, 1);
        EXPECT_EQ(s.thd_user, 1);
        EXPECT_NE(s.thd_charset, nullptr);
        // Each view is looked up by id and then by schema and name. Both must give the same
        // object, not two copies.
        OMDBObj* o = cache_get_obj(1, s.id);
        ASSERT_NE(o, nullptr) << s.name;
        EXPECT_EQ(o, cache_get_obj(1, 1, s.name.c_str()));
        EXPECT_EQ(o->obj_type, OBJ_TYPE_VIEW);
    }
    // The registry answers for a system view from the cache, as a system object.
    ObjInfo info = get_obj_info(1, 1, "AUDIT_RULES");
    EXPECT_EQ(info.type, OBJ_TYPE_VIEW);
    // AUDIT_RULES is at position 41, and its family adds 523, which gives 564.
    EXPECT_EQ(info.obj_id, 564);
    EXPECT_TRUE(info.is_sys);
}

TEST_F(SysViewStartTest, AFailedCompilationPassesOnAndLeavesTheThreadAsItWas) {
    // Again, from the thread of a session in another database, with one view failing.
    for (int p = 0; p < SYS_VIEW_NUM; p++) {
        // The start has cached all the views, so they are taken out first; otherwise the checks
        // for missing entries at the end would find the old ones. Once removed from the cache, a
        // view is the caller's to close.
        OMDBObj* o = cache_remove_obj(1, sys_view_obj_id(p, sys_view_defs()[p].name));
        ASSERT_NE(o, nullptr);
        close_view(static_cast<View*>(o));
    }
    // Emptied again so that fake_compile's index matches the table position in the second run.
    seen.clear();
    fail_at = "DBA_TABLES";
    Thd* t = _curr_thd;
    const int db = t->db_id, schema = t->schema_id, user = t->user_id;
    CharSet* cs = t->db_charset;
    // Values that differ from the system identity of 1, 1, 1 and a null character set, so a field
    // that is not put back after the error shows up.
    t->db_id = 7, t->schema_id = 8, t->user_id = 9, t->db_charset = nullptr;
    EXPECT_EQ(raised([] { open_system_views(); }), ERR_NO_SUPPORT);
    EXPECT_EQ(t->db_id, 7);
    EXPECT_EQ(t->schema_id, 8);
    EXPECT_EQ(t->user_id, 9);
    EXPECT_EQ(t->db_charset, nullptr);
    // The thread's real identity is put back before the remaining checks and the teardown use it.
    t->db_id = db, t->schema_id = schema, t->user_id = user, t->db_charset = cs;
    EXPECT_EQ(seen.size(), 10u);  // DBA_TABLES is the tenth, the last compiled
    // DBA_TABLES is at position 9 and has id 509. The view before it, 508, was finished and stays
    // cached, while the failed one is found neither by id nor by name.
    EXPECT_NE(cache_get_obj(1, 508), nullptr);
    EXPECT_EQ(cache_get_obj(1, 509), nullptr);
    EXPECT_EQ(cache_get_obj(1, 1, "DBA_TABLES"), nullptr);
}

// A name that is no view of the current database or schema opens the built-in view;
// a view of that name the session can see comes first.
TEST_F(SysViewStartTest, AUserViewOfTheSameNameComesFirst) {
    // Built by hand instead of through CREATE VIEW. The memory is zeroed, so fields not set below
    // are 0 or null.
    auto* mine = static_cast<View*>(mc_alloc0(cata_mem, sizeof(View)));
    mine->obj_type = OBJ_TYPE_VIEW;
    // Far from the ids of the built-in views, so the entry cannot collide with the cached
    // DBA_TABLES, which has id 509.
    mine->obj_id = 0x100200;
    mine->db_id = 1;
    mine->schema_id = 7;
    mine->owner_id = 20;
    mine->name = mc_strdup(cata_mem, "DBA_TABLES");
    mine->mem = create_link_mem(cata_mem, false);
    // Entered under schema 7, so a session in that schema has a DBA_TABLES of its own beside the
    // built-in one in schema 1.
    ASSERT_TRUE(cache_add_obj(1, 7, mine->name, mine));
    Thd* t = _curr_thd;
    const int db = t->db_id, schema = t->schema_id;
    t->db_id = 1;
    t->schema_id = 7;
    EXPECT_EQ(open_view(1, "DBA_TABLES", LOCK_NONE, -1), mine);
    // With schema 1 current the view in schema 7 is out of sight, and the same name leads to the
    // built-in view.
    t->schema_id = 1;
    View* sys = open_view(1, "DBA_TABLES", LOCK_NONE, -1);
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->obj_id, 509);
    t->db_id = 2;  // another database: the system database's view
    // The same pointer is expected: a session in database 2 shares the cached view and gets no
    // copy of its own.
    EXPECT_EQ(open_view(2, "DBA_TABLES", LOCK_NONE, -1), sys);
    // A name that is neither a user's view nor a built-in one gives null; no error is raised.
    EXPECT_EQ(open_view(2, "DBA_NOSUCH", LOCK_NONE, -1), nullptr);
    t->db_id = db, t->schema_id = schema;
    EXPECT_EQ(seen.size(), size_t(SYS_VIEW_NUM)) << "nothing compiled again";
    // Taken out of the cache before it is closed, so that no entry is left pointing at a closed
    // view.
    cache_remove_obj(1, mine->obj_id);
    close_view(mine);
}

// ---------------------------------------------------------------- the real analysis

namespace {
// Runs the start with the real compiler, so the checks below look at what the analysis left in the
// cached views.
struct SysViewCompileTest : CataTest {
    void start() override {
        // Installed before the base start for the same reason as the fake operations: the views
        // are compiled during it.
        install_view_compile_ops();
        CataTest::start();
    }
    void TearDown() override {
        view_compile_ops = &view_compile_ops_default;
        CataTest::TearDown();
    }
    // Finds the view by the id worked out from its position and name. The object type is checked
    // before the cast, and an entry of another type counts as missing.
    static View* cached(const char* name) {
        OMDBObj* o = cache_get_obj(1, sys_view_obj_id(pos_of(name), name));
        return o && o->obj_type == OBJ_TYPE_VIEW ? static_cast<View*>(o) : nullptr;
    }
};
}  // namespace

// Every text analyses over the system tables as they are defined; none is updatable.
TEST_F(SysViewCompileTest, EveryViewCompilesOverTheSystemTables) {
    // All views are checked for the general results here; the exact columns are checked below for
    // a chosen few.
    for (int p = 0; p < SYS_VIEW_NUM; p++) {
        const char* name = sys_view_defs()[p].name;
        View* v = cached(name);
        ASSERT_NE(v, nullptr) << name;
        EXPECT_GT(v->col_num, 0) << name;
        EXPECT_FALSE(v->updatable) << name;
        EXPECT_EQ(v->checks, nullptr) << name;
    }
    // Column indexes count from 0: ALL_SEQUENCES has 19 columns, and index 18 is the SEQUENCE_NAME
    // alias that its text adds after the star.
    const struct {
        const char* view;
        int cols;
        int col;
        const char* col_name;
    } cases[] = {
        {"DBA_DATABASES", 31, 1, "DB_NAME"},   {"ALL_SEQUENCES", 19, 18, "SEQUENCE_NAME"},
        {"DBA_USERS", 27, 4, "PASSWORD"},      {"DBA_DBLINKS", 13, 8, "PASSWORD"},
        {"USER_VIEW_COLUMNS", 11, 2, "COL_NAME"}, {"ALL_STREAMS", 6, 1, "SUBS_ID"},
        {"ALL_KEYWORDS", 2, 0, "KEYWORD"},     {"DBA_SESSIONS", 43, 8, "DB_ID"},
    };
    for (const auto& c : cases) {
        View* v = cached(c.view);
        ASSERT_NE(v, nullptr) << c.view;
        // An assertion, so the column index used next is known to lie within the view's columns.
        ASSERT_EQ(v->col_num, c.cols) << c.view;
        EXPECT_STREQ(v->cols[c.col].name, c.col_name) << c.view;
    }
    // The hidden secret is an expression, not the table's column.
    EXPECT_EQ(cached("DBA_USERS")->cols[4].kind, 0);
    // IS_ROLE at index 3 is taken straight from the table and has kind 1, in contrast to the CAST
    // that replaces PASSWORD at index 4.
    EXPECT_EQ(cached("DBA_USERS")->cols[3].kind, 1);
}
