// test_view.cpp: the view catalog on a temporary instance, with a fake compiler behind
// view_compile_ops: the SYS_VIEWS and SYS_VIEW_COLUMNS rows, opening from disk and from
// the cache under the object lock, failed loads (nothing left behind, the naming context
// put back, the row marked invalid by its task), recompiling, dropping, the notices that
// close a cached view, and the planner's questions over hand-made column chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/seams/anal_objs.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/ddl_receive.h"
#include "catalog/registry/depends.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/drops/obj_drop.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/security/security.h"
#include "catalog/security/security_test_hooks.h"
#include "catalog/drops/table_drop.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "catalog/stored_code/view.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/threads/task_pool_test_hooks.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "table_fixture.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "txn/trans/trans_bind.h"
#include "types/charset.h"

namespace {

// What the fake compiler saw and does.
struct Compiles {
    // Counted on entry, before the hook or a failure, so a load that fails still counts as one
    // call.
    int calls = 0;
    std::vector<std::string> defines;
    int db = 0, schema = 0, user = 0;  // the thread's naming context while compiling
    int fail_level = 0, fail_no = 0;   // raise this instead of compiling
    // Runs inside the compilation, while the view is still being opened. Tests use it to hold a
    // load open for a while or to open another view from within it.
    std::function<void(View*)> during;
};
// One object serves both directions: a test sets fail_level, fail_no and during before opening,
// and reads the other fields afterwards. start() resets it, so no setting passes from one test to
// the next.
Compiles g_comp;

// Stands in for the analysis of a view's text. It records the text and the thread's naming
// context, runs the hook, then either raises the requested error or fills in a minimal updatable
// view with the single column A.
void fake_compile(View* v, const char* define) {
    g_comp.calls++;
    g_comp.defines.push_back(define);
    g_comp.db = _curr_thd->db_id;
    g_comp.schema = _curr_thd->schema_id;
    g_comp.user = _curr_thd->user_id;
    if (g_comp.during) g_comp.during(v);
    // This error is raised with an object name as its argument, the others without one, hence the
    // separate call.
    if (g_comp.fail_no == ERR_OBJECT_LOCK_TIMEOUT) om_raise(g_comp.fail_level, ERR_OBJECT_LOCK_TIMEOUT, "T");
    if (g_comp.fail_no) om_raise2(g_comp.fail_level, g_comp.fail_no);
    v->col_num = 1;
    // The columns come from the view's own memory context, so they belong to the view and not to
    // the caller.
    v->cols = static_cast<VField*>(mc_alloc0(v->mem, sizeof(VField)));
    v->cols[0].name = mc_strdup(v->mem, "A");
    v->updatable = true;
}

// Filled by fake_recompile with the arguments and the thread's context at the call; fail is the
// one field a test sets beforehand.
struct Recompiles {
    int calls = 0;
    int owner = 0, user = 0, schema = 0;
    std::string define;
    bool fail = false;
};
Recompiles g_recomp;
// Records first and raises last, so that a failing recompilation can still be checked for the
// owner and schema it ran under.
void fake_recompile(int, int, int owner, const char* define) {
    g_recomp.calls++;
    g_recomp.owner = owner;
    g_recomp.define = define;
    g_recomp.user = _curr_thd->user_id;
    g_recomp.schema = _curr_thd->schema_id;
    if (g_recomp.fail) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "GONE");
}
const ViewCompileOps g_fake_compile = {fake_compile, fake_recompile};

// Notices sent: (object, action).
std::vector<std::pair<int, int>> g_notices;
// Both notification entries of the fake listener table lead here, so g_notices collects whichever
// of them the catalog uses, in sending order.
int fake_notify(int, int obj, int action, int, OMVar*) {
    g_notices.push_back({obj, action});
    return 0;
}
int fake_reg(int, int) { return 0; }
const ListenerOps g_fake_listeners = {fake_reg, fake_reg, fake_notify, fake_notify};

constexpr int DB = 1;
constexpr int USER = 20;  // an ordinary user: no rights unless granted

// Fixture for the view catalog: real catalog tables, locks and transactions, but fakes for
// compiling a view and for sending notices. It saves the global operation tables and settings it
// changes, since other tests of the process use them too.
struct ViewTest : TableLoadTest {
    const AnalObjsOps* saved_anal = nullptr;
    const NamedDropOps* saved_drops = nullptr;
    const ValidityOps* saved_validity = nullptr;
    BinMem* saved_task_mem = nullptr;
    int saved_timeout = 0;
    bool saved_caps = false;

    void start() override {
        TableLoadTest::start();
        init_table_mgr();
        // The rollback tests expect catalog rows to come back, so the undo of catalog changes has
        // to be registered before any test writes.
        reg_catalog_undo_appliers();
        // a refusal an earlier test of this process raised stays in the thread's slot
        clear_error_slot();
        g_comp = Compiles{};
        g_recomp = Recompiles{};
        g_notices.clear();
        view_compile_ops = &g_fake_compile;
        listener_ops = &g_fake_listeners;
        // Saved ahead of install_view_ops() below, which replaces operation tables; saved later,
        // these would hold the installed ones.
        saved_anal = anal_objs_ops;
        saved_drops = named_drop_ops;
        saved_validity = validity_ops;
        saved_timeout = g_ddl_timeout;
        saved_caps = g_cata_caps;
        g_ddl_timeout = 100;
        // The validity task is queued, not run: no worker exists here.
        saved_task_mem = task_mem;
        // Queued tasks need memory to live in; it is created only if the process has none yet.
        if (!task_mem) task_mem = create_bin_mem(g_mem, 4096, true);
        install_view_ops();
        _curr_thd->db_id = DB;
        _curr_thd->schema_id = 1;
        _curr_thd->user_id = 1;
        insert_schema(DB, 1, 1, "SYSDBA");
        // A second schema with a different owner, so tests can tell whether a load or
        // recompilation really switches from the session's schema and user.
        insert_schema(DB, 7, USER, "APP");
    }
    void TearDown() override {
        // The queue is global: validity tasks left by this test would show up in queued_validity()
        // of the next. It is emptied before the operation tables and the instance go.
        test_task_pool_drain();
        view_compile_ops = &view_compile_ops_default;
        listener_ops = &listener_ops_default;
        anal_objs_ops = saved_anal;
        named_drop_ops = saved_drops;
        validity_ops = saved_validity;
        g_ddl_timeout = saved_timeout;
        g_cata_caps = saved_caps;
        test_auth_clear();
        _curr_thd->user_id = 0;
        _curr_thd->client_charset = nullptr;
        TableLoadTest::TearDown();
    }

    // A view of schema 1 owned by user 1, committed.
    void make(int id, const char* name, bool valid = true, int schema = 1, int owner = 1) {
        // Writes the definition row without compiling anything, so g_comp.calls stays 0 until the
        // first open. The stored text is "CREATE VIEW <name> AS SELECT 1", which several tests
        // compare with what the compiler received.
        committed([&] {
            reg_view_def(DB, owner, schema, id, name, (std::string("CREATE VIEW ") + name + " AS SELECT 1").c_str(), 0,
                         valid, nullptr);
        });
    }
    // Tells whether any transaction owns the lock, not which one. The id is tried plain and with
    // the global bit, as the lock may be registered in either form.
    static bool holds(uint64_t lock_id) {
        return trans_get_owner(lock_id) != nullptr || trans_get_owner(lock_id | LOCK_GLOBAL_BIT) != nullptr;
    }
    // Counts the rows of a system table whose column equals id; a scan that cannot begin counts as
    // none.
    static int rows(int pos, const char* col, int id) {
        OMVar k = i4(id);
        CScan s(DB, tab(pos), col, &k, false);
        int n = 0;
        if (s.begin())
            while (s.next()) n++;
        return n;
    }
    // Reads the flag from the row, not from a cached view. A missing row also gives false, so an
    // EXPECT_FALSE on it proves an invalid mark only where the row is known to exist.
    static bool valid(int id) {
        OMVar k = i4(id);
        CScan s(DB, tab(SYSTAB_VIEWS), "VIEW_ID", &k, false);
        return s.begin() && s.next() && get_field_bool(&s, "VALID");
    }
    // Keeps a missing row apart from a null comment by returning different markers for them.
    static std::string comments(int id) {
        OMVar k = i4(id);
        CScan s(DB, tab(SYSTAB_VIEWS), "VIEW_ID", &k, false);
        if (!s.begin() || !s.next()) return "<no row>";
        char* c = get_field_str(&s, "COMMENTS");
        return c ? c : "<null>";
    }
    // The validity tasks queued, as (kind, object).
    static std::vector<std::pair<int, int>> queued_validity() {
        // Walks the queue from its head without removing anything, so the result is in queue order
        // and can be read again.
        std::vector<std::pair<int, int>> v;
        for (TaskCtl* t = task_queue_head; t; t = t->next)
            if (t->kind == TASK_OBJ_VALID) {
                auto* vt = static_cast<ValidTask*>(t->data);
                v.push_back({vt->obj_kind, vt->obj_id});
            }
        return v;
    }
    // Runs the queued validity tasks as a worker would: each in a transaction of its own.
    void run_validity_tasks() {
        // The tasks stay queued after their effect is applied. Each one marks its object invalid,
        // whatever its current state.
        for (TaskCtl* t = task_queue_head; t; t = t->next) {
            if (t->kind != TASK_OBJ_VALID) continue;
            auto* vt = static_cast<ValidTask*>(t->data);
            committed([&] { validity_ops->set_obj_valid(vt->db_id, vt->obj_id, vt->obj_kind, false); });
        }
    }
    // Makes a constant expression to serve as a view's output column. A null name stands for an
    // unnamed column, and the precision is what the catalog later stores as SCALE.
    static Expr* expr(const char* name, TypeID type, int prec) {
        auto* e = static_cast<Expr*>(mc_alloc0(curr_mem(), sizeof(Expr)));
        e->tag = T_ExprConst;
        e->name = name ? mc_strdup(curr_mem(), name) : nullptr;
        e->type = get_sys_type(type);
        e->precision = prec;
        return e;
    }
    // Null entries are kept in the list, as a column without an alias is represented that way.
    static List* names(std::initializer_list<const char*> l) {
        List* out = nullptr;
        for (const char* n : l) out = lappend(out, n ? mc_strdup(curr_mem(), n) : nullptr);
        return out;
    }
    static std::vector<std::string> texts(List* l) {
        std::vector<std::string> v;
        foreach (c, l) v.push_back(lfirst(c) ? static_cast<const char*>(lfirst(c)) : "<null>");
        return v;
    }
};

}  // namespace

// ---------------------------------------------------------------- rows
TEST_F(ViewTest, RegisteringAndReplacingTheDefinitionRow) {
    // Two rows that differ in option, validity and comment, so the checks below can tell stored
    // values from defaults.
    committed([] {
        EXPECT_EQ(reg_view_def(DB, 1, 1, 0x100100, "V1", "CREATE VIEW V1 AS SELECT 1", 2, true, "first"), 1);
        reg_view_def(DB, 1, 1, 0x100101, "V2", "CREATE VIEW V2 AS SELECT 2", 0, false, "");
    });
    {
        OMVar k = i4(0x100100);
        CScan s(DB, tab(SYSTAB_VIEWS), "VIEW_ID", &k, false);
        ASSERT_TRUE(s.begin() && s.next());
        EXPECT_STREQ(get_field_str(&s, "VIEW_NAME"), "V1");
        EXPECT_STREQ(get_field_clob(&s, "DEFINE"), "CREATE VIEW V1 AS SELECT 1");
        EXPECT_EQ(get_field_i4(&s, "OPTION"), 2);
        EXPECT_TRUE(get_field_bool(&s, "VALID"));
        EXPECT_FALSE(get_field_bool(&s, "IS_SYS"));
        EXPECT_GT(get_field_i8(&s, "CREATE_TIME"), 0);
    }
    EXPECT_EQ(comments(0x100100), "first");
    EXPECT_EQ(comments(0x100101), "<null>") << "an empty comment is not stored";
    ObjInfo o = get_obj_info(DB, 0, "V1");
    EXPECT_EQ(o.type, OBJ_TYPE_VIEW);
    EXPECT_EQ(o.obj_id, 0x100100);
    EXPECT_FALSE(o.is_sys);

    // Replacing keeps the id; the comment is kept (null), removed ("") or replaced.
    struct Case {
        const char* comment;
        std::string expect;
    };
    // The cases build on each other: "first" is kept by null, replaced by "second", kept again by
    // null, and removed by the empty string. Their order therefore matters.
    for (const Case& c : std::vector<Case>{{nullptr, "first"}, {"second", "second"}, {nullptr, "second"}, {"", "<null>"}}) {
        SCOPED_TRACE(c.comment ? c.comment : "null");
        int id = 0;
        // Passes a new owner, option and validity along with the text; the scan after the loop
        // checks that the row took all of them while the id stayed the same.
        committed([&] { id = replace_view_def(DB, 5, 1, "V1", "CREATE VIEW V1 AS SELECT 3", 1, false, c.comment); });
        EXPECT_EQ(id, 0x100100);
        EXPECT_EQ(comments(0x100100), c.expect);
    }
    {
        OMVar k = i4(0x100100);
        CScan s(DB, tab(SYSTAB_VIEWS), "VIEW_ID", &k, false);
        ASSERT_TRUE(s.begin() && s.next());
        EXPECT_EQ(get_field_i4(&s, "USER_ID"), 5);
        EXPECT_STREQ(get_field_clob(&s, "DEFINE"), "CREATE VIEW V1 AS SELECT 3");
        EXPECT_EQ(get_field_i4(&s, "OPTION"), 1);
        EXPECT_FALSE(get_field_bool(&s, "VALID"));
    }
    EXPECT_EQ(raised([] { replace_view_def(DB, 1, 1, "NOSUCH", "x", 0, true, nullptr); }), ERR_VIEW_NO_EXIST);
    // V1 exists in schema 1, not in 7, so replacing must look in the given schema alone and not
    // fall back to another.
    EXPECT_EQ(raised([] { replace_view_def(DB, 1, 7, "V1", "x", 0, true, nullptr); }), ERR_VIEW_NO_EXIST)
        << "another schema's name";

    committed([] { set_view_status(DB, 0x100100, true); });
    EXPECT_TRUE(valid(0x100100));
    committed([] { set_view_status(DB, 0x100100, false); });
    EXPECT_FALSE(valid(0x100100));
    committed([] { set_view_status(DB, 0x1001ff, true); });  // no such view: nothing
}

TEST_F(ViewTest, TheInternalUserMakesSystemRowsAndCommentsAreStoredInUtf8) {
    _curr_thd->user_id = -1;
    // The owner argument is still 1, so the system flag comes from the thread's user -1 and not
    // from the view's owner.
    committed([] { reg_view_def(DB, 1, 1, 0x100200, "SV", "CREATE VIEW SV AS SELECT 1", 0, true, nullptr); });
    _curr_thd->user_id = 1;
    EXPECT_TRUE(get_obj_info(DB, 0, "SV").is_sys);
    {
        OMVar k = i4(0x100200);
        CScan s(DB, tab(SYSTAB_VIEWS), "VIEW_ID", &k, false);
        ASSERT_TRUE(s.begin() && s.next());
        EXPECT_TRUE(get_field_bool(&s, "IS_SYS"));
    }
    // A GBK session's comment (你) arrives as UTF-8.
    _curr_thd->client_charset = load_charset("gbk");
    ASSERT_NE(_curr_thd->client_charset, nullptr);
    // The two GBK bytes C4 E3 are one character, U+4F60, whose UTF-8 form is the three bytes E4 BD
    // A0. The "!" added in the replacement below is the same single byte in both encodings.
    committed([] { reg_view_def(DB, 1, 1, 0x100201, "GV", "CREATE VIEW GV AS SELECT 1", 0, true, "\xC4\xE3"); });
    EXPECT_EQ(comments(0x100201), "\xE4\xBD\xA0");
    committed([] { replace_view_def(DB, 1, 1, "GV", "CREATE VIEW GV AS SELECT 1", 0, true, "\xC4\xE3!"); });
    EXPECT_EQ(comments(0x100201), "\xE4\xBD\xA0!");
}

// Three names against two expressions give two rows, numbered 0 and 1: C is dropped. Row names
// come from the name list, so the unnamed second expression is stored as B.
TEST_F(ViewTest, ColumnRowsFollowTheShorterListAndNumberFromZero) {
    committed([] {
        reg_view_column_infos(DB, 0x100300, names({"A", "B", "C"}), lappend(lappend(nullptr, expr("X", TYPE_I4, 10)),
                                                                             expr(nullptr, TYPE_CHAR, 20)));
    });
    OMVar k = i4(0x100300);
    CScan s(DB, tab(SYSTAB_VIEW_COLUMNS), "VIEW_ID", &k, false);
    EXPECT_EQ(col(s, "COL_NAME"), (std::vector<std::string>{"A", "B"}));
    // col() has already read the scan to its end, so it is begun again before the other columns
    // are read.
    ASSERT_TRUE(s.begin());
    std::vector<int> nos, scales;
    std::vector<std::string> types;
    while (s.next()) {
        nos.push_back(get_field_i4(&s, "COL_NO"));
        scales.push_back(get_field_i4(&s, "SCALE"));
        types.push_back(get_field_str(&s, "TYPE_NAME"));
        EXPECT_FALSE(get_field_bool(&s, "VARYING"));
    }
    EXPECT_EQ(nos, (std::vector<int>{0, 1}));
    EXPECT_EQ(scales, (std::vector<int>{10, 20}));
    EXPECT_EQ(types, (std::vector<std::string>{get_sys_type(TYPE_I4)->name, get_sys_type(TYPE_CHAR)->name}));

    committed([] { delete_view_column_infos(DB, 0x100300); });
    EXPECT_EQ(rows(SYSTAB_VIEW_COLUMNS, "VIEW_ID", 0x100300), 0);
}

// The single alias X replaces the first column's own name, the second keeps its name B, and the
// unnamed third gets "#COL3", numbered from one although COL_NO counts from zero.
TEST_F(ViewTest, RebuiltColumnRowsNameTheUnnamedAndRefuseTooManyAliases) {
    auto* stmt = makeNode(ViewStmt, T_ViewStmt);
    stmt->columns = names({"X"});
    List* targets = nullptr;
    for (Expr* e : {expr("IGNORED", TYPE_I4, 1), expr("B", TYPE_I4, 2), expr(nullptr, TYPE_I4, 3)})
        targets = lappend(targets, e);
    committed([&] { rereg_view_column_infos(DB, 0x100400, stmt, targets); });
    // The call completes the statement's own list in place: it held one name before and holds
    // three now.
    EXPECT_EQ(texts(stmt->columns), (std::vector<std::string>{"X", "B", "#COL3"}));
    OMVar k = i4(0x100400);
    CScan s(DB, tab(SYSTAB_VIEW_COLUMNS), "VIEW_ID", &k, false);
    EXPECT_EQ(col(s, "COL_NAME"), (std::vector<std::string>{"X", "B", "#COL3"}));

    // Rows there already: nothing is done.
    auto* again = makeNode(ViewStmt, T_ViewStmt);
    committed([&] { rereg_view_column_infos(DB, 0x100400, again, targets); });
    // The list is still null, so the call returned on finding the rows, before completing any
    // names.
    EXPECT_EQ(again->columns, nullptr);
    EXPECT_EQ(rows(SYSTAB_VIEW_COLUMNS, "VIEW_ID", 0x100400), 3);

    // More aliases than columns: 1043; a completed list with a repeat: 493, no rows.
    auto* many = makeNode(ViewStmt, T_ViewStmt);
    many->columns = names({"A", "B", "C", "D"});
    EXPECT_EQ(raised([&] { rereg_view_column_infos(DB, 0x100401, many, targets); }), ERR_TOO_MANY_COLUMN_ALIASES);
    auto* dup = makeNode(ViewStmt, T_ViewStmt);
    // The alias covers the first column and the second is called B, so the completed list is b, B,
    // #COL3. With g_cata_caps set, the first two count as equal, a repeat that shows up only after
    // the names are completed.
    dup->columns = names({"b"});
    g_cata_caps = true;
    EXPECT_EQ(raised([&] { rereg_view_column_infos(DB, 0x100402, dup, targets); }), ERR_VIEW_COLUMN_REPEATED);
    // The repeat must be found before the first row is written, or part of the columns would
    // remain.
    EXPECT_EQ(rows(SYSTAB_VIEW_COLUMNS, "VIEW_ID", 0x100402), 0);
}

// Missing aliases are skipped, so two nulls are no repeat, while two empty strings are. {"A",
// null, "A"} shows that the comparison reaches past a gap, and {"AB", "A"} that whole names are
// compared, not prefixes.
TEST_F(ViewTest, DuplicateAliasesFollowTheCatalogCaseRule) {
    struct Case {
        std::vector<const char*> aliases;
        bool caps;
        int error;
    };
    const std::vector<Case> cases = {
        {{"A", "a"}, true, ERR_VIEW_COLUMN_REPEATED},
        {{"A", "a"}, false, 0},
        {{"A", nullptr, "A"}, false, ERR_VIEW_COLUMN_REPEATED},
        {{"", ""}, false, ERR_VIEW_COLUMN_REPEATED},
        {{"", "A"}, false, 0},
        {{nullptr, nullptr}, false, 0},
        {{"A", "B", "C"}, true, 0},
        {{"AB", "A"}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.aliases.size()) + (c.caps ? " caps" : ""));
        auto* stmt = makeNode(ViewStmt, T_ViewStmt);
        for (const char* a : c.aliases) stmt->columns = lappend(stmt->columns, a ? mc_strdup(curr_mem(), a) : nullptr);
        g_cata_caps = c.caps;
        EXPECT_EQ(raised([&] { chk_view_filed_aliase(stmt); }), c.error);
    }
}

// ---------------------------------------------------------------- opening
TEST_F(ViewTest, OpenedFromDiskOnceThenFromTheCacheUnderTheObjectLock) {
    // The view lies in schema 7 and belongs to USER, while the session below stands in schema 3 as
    // user 1; each value the compiler sees therefore tells where it came from.
    make(0x100500, "EMPV", true, 7, USER);
    TransCtl* c = begin();
    as(c);
    _curr_thd->schema_id = 3;  // the naming context the load must switch and put back
    _curr_thd->user_id = 1;
    View* v = open_view(DB, "APP.EMPV", LOCK_S, -1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(g_comp.calls, 1);
    EXPECT_EQ(g_comp.defines, (std::vector<std::string>{"CREATE VIEW EMPV AS SELECT 1"}));
    EXPECT_EQ(g_comp.schema, 7) << "unqualified names of the definition resolve in the view's schema";
    EXPECT_EQ(g_comp.user, USER) << "the definition compiles as its owner";
    EXPECT_EQ(g_comp.db, DB);
    EXPECT_EQ(_curr_thd->schema_id, 3);
    EXPECT_EQ(_curr_thd->user_id, 1);
    EXPECT_EQ(v->obj_type, OBJ_TYPE_VIEW);
    EXPECT_EQ(v->obj_id, 0x100500);
    EXPECT_EQ(v->owner_id, USER);
    EXPECT_STREQ(v->name, "EMPV");
    EXPECT_GT(v->row_ver, 0u);
    // The object lock must outlast the load, because the caller goes on using the view. The loader
    // lock serves the load alone.
    EXPECT_TRUE(holds(view_obj_lock_id(DB, 0x100500)));
    EXPECT_FALSE(holds(obj_loader_lock_id(DB))) << "the loader lock goes with the load";
    EXPECT_EQ(cache_get_obj(DB, 0x100500), v);

    // By id or by an unqualified name in the current schema, later opens must return the same
    // descriptor and not compile again.
    EXPECT_EQ(open_view(DB, 0x100500, LOCK_S), v);
    _curr_thd->schema_id = 7;
    EXPECT_EQ(open_view(DB, "EMPV", LOCK_IS, -1), v);
    EXPECT_EQ(g_comp.calls, 1) << "one load for every open";
    as(own);
    rollback(c);
    // The object lock belongs to transaction c, so it goes with the rollback and not with the end
    // of an open.
    EXPECT_FALSE(holds(view_obj_lock_id(DB, 0x100500)));
}

// The first load sleeps inside its compilation, which gives the second thread time to arrive while
// the view is not yet cached. It must wait and then use the finished view; a second compilation
// would raise the count to 2.
TEST_F(ViewTest, TwoThreadsOpeningOneUncachedViewCompileItOnce) {
    make(0x100580, "ONCEV");
    g_comp.during = [](View*) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
    std::atomic<int> ready{0};
    View* got[2] = {};
    TransCtl* trans[2] = {begin(), begin()};
    std::vector<std::thread> ts;
    for (int i = 0; i < 2; i++)
        ts.emplace_back([&, i] {
            Thd* thd = thd_create(9, 64 * 1024, true);
            // Locks are taken for the bound transaction, so each thread gets one of its own; with
            // a shared one the two opens would not keep each other out.
            bind_trans(trans[i]);
            thd->db_id = DB;
            thd->schema_id = 1;
            // Both threads wait here until the other is ready, so the opens start close together.
            ready++;
            while (ready < 2) std::this_thread::yield();
            try {
                // One opens by id and the other by name, so both ways in must meet at the same
                // load and the same descriptor.
                got[i] = i == 0 ? open_view(DB, 0x100580, LOCK_S) : open_view(DB, "ONCEV", LOCK_S, -1);
            } catch (const OMEx&) {}
            bind_trans(nullptr);
            thd_destroy(thd);
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(g_comp.calls, 1);
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[0], got[1]);
}

// The lock is taken on an id before it is known to be a view. When it turns out to be a table or
// nothing, the open returns null and must release that lock again, or it would stay until the
// transaction ends.
TEST_F(ViewTest, OpeningByIdAndOtherKindsLeaveNoLockBehind) {
    make(0x100600, "ONE");
    committed([] { add_obj(DB, 0x100601, "TAB1", 5); });
    TransCtl* c = begin();
    as(c);
    ASSERT_NE(open_view(DB, 0x100600, LOCK_S), nullptr) << "loaded by id";
    EXPECT_EQ(g_comp.calls, 1);
    EXPECT_EQ(open_view(DB, 0x100601, LOCK_S), nullptr) << "a table";
    EXPECT_FALSE(holds(view_obj_lock_id(DB, 0x100601)));
    EXPECT_EQ(open_view(DB, 0x1006ff, LOCK_X), nullptr) << "nothing";
    EXPECT_FALSE(holds(view_obj_lock_id(DB, 0x1006ff)));
    EXPECT_EQ(open_view(DB, "TAB1", LOCK_S, -1), nullptr);
    EXPECT_EQ(open_view(DB, "NOSUCH", LOCK_S, -1), nullptr);
    EXPECT_EQ(_curr_thd->err_no, 0) << "not a view is no error";
    as(own);
    rollback(c);
}

TEST_F(ViewTest, AnOpenThatCannotLockRaises901) {
    make(0x100700, "BUSY");
    TransCtl* other = begin();
    as(other);
    // The other transaction holds the object lock exclusively, which conflicts with the shared
    // lock the open asks for.
    ASSERT_NE(glock(view_obj_lock_id(DB, 0x100700), LOCK_X, -1), LOCK_NOT_GRANTED);
    TransCtl* c = begin();
    as(c);
    EXPECT_EQ(raised([] { open_view(DB, "BUSY", LOCK_S, 50); }), ERR_VIEW_LOCK_TIMEOUT);
    // The lock comes before the load, so a refused open has not compiled anything.
    EXPECT_EQ(g_comp.calls, 0);
    as(own);
    rollback(c);
    rollback(other);
}

// The flag in the row is enough to refuse the view: the compiler is not called. This refusal is
// raised, whereas a compilation failing during the open returns null with the error recorded.
TEST_F(ViewTest, AViewMarkedInvalidIsRefusedWith894) {
    make(0x100800, "BAD", false);
    EXPECT_EQ(raised([] { open_view(DB, "BAD", LOCK_S, -1); }), ERR_VIEW_INVALID);
    EXPECT_EQ(g_comp.calls, 0);
    EXPECT_EQ(cache_get_obj(DB, 0x100800), nullptr);
}

TEST_F(ViewTest, AFailedCompilationLeavesNothingAndQueuesTheInvalidMark) {
    make(0x100900, "BROKEN");
    g_comp.fail_level = ERR_LVL_ERROR;
    g_comp.fail_no = ERR_TAB_NO_EXIST;
    _curr_thd->schema_id = 1;
    _curr_thd->user_id = 1;
    // Kept for comparison after the failure, as the load may change the thread's character set
    // along with its schema and user.
    CharSet* cs = _curr_thd->db_charset;
    clear_error_slot();
    EXPECT_EQ(open_view(DB, "BROKEN", LOCK_S, -1), nullptr);
    EXPECT_EQ(_curr_thd->err_no, ERR_VIEW_INVALID) << "recorded, not raised";
    EXPECT_EQ(g_comp.calls, 1);
    EXPECT_EQ(cache_get_obj(DB, 0x100900), nullptr);
    // Asked by name as well as by id, because the view could be left under either key.
    EXPECT_EQ(cache_get_obj(DB, 1, "BROKEN"), nullptr);
    EXPECT_EQ(_curr_thd->opening, nullptr);
    EXPECT_EQ(_curr_thd->db_id, DB);
    EXPECT_EQ(_curr_thd->schema_id, 1);
    EXPECT_EQ(_curr_thd->user_id, 1);
    EXPECT_EQ(_curr_thd->db_charset, cs);
    EXPECT_FALSE(holds(obj_loader_lock_id(DB)));
    EXPECT_TRUE(valid(0x100900)) << "the caller's transaction writes nothing";
    // The invalid mark is left to a task with its own transaction. Until that task runs the row
    // still says valid, as the check above shows.
    EXPECT_EQ(queued_validity(), (std::vector<std::pair<int, int>>{{OBJ_TYPE_VIEW, 0x100900}}));
    run_validity_tasks();
    EXPECT_FALSE(valid(0x100900));
    // The compiler would succeed now, so the refusal below can only come from the row's flag.
    g_comp.fail_no = 0;
    EXPECT_EQ(raised([] { open_view(DB, "BROKEN", LOCK_S, -1); }), ERR_VIEW_INVALID);
}

// These two errors must reach the caller with their own number and level, not turned into "view
// invalid". They say nothing about the definition, so no invalid mark may be queued, but the
// cleanup is the same as for any failed load.
TEST_F(ViewTest, LockTimeOutsAndGraverErrorsPassThroughAFailedLoad) {
    struct Case {
        int level, number;
    };
    int id = 0x100a00;
    for (const Case& c : std::vector<Case>{{ERR_LVL_ERROR, ERR_OBJECT_LOCK_TIMEOUT}, {ERR_LVL_ABORT, ERR_ABORT}}) {
        SCOPED_TRACE(c.number);
        // Each case gets a new view, since a name or descriptor from the case before would blur
        // the result. The id is printed in decimal: 0x100a00 gives the name P1051136.
        std::string name = "P" + std::to_string(id);
        make(id, name.c_str());
        g_comp.fail_level = c.level;
        g_comp.fail_no = c.number;
        _curr_thd->schema_id = 1;
        int level = 0;
        EXPECT_EQ(raised([&] { open_view(DB, name.c_str(), LOCK_S, -1); }, &level), c.number);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(cache_get_obj(DB, id), nullptr);
        EXPECT_EQ(_curr_thd->schema_id, 1);
        EXPECT_EQ(_curr_thd->user_id, 1);
        EXPECT_FALSE(holds(obj_loader_lock_id(DB)));
        EXPECT_TRUE(queued_validity().empty());
        id++;
    }
}

TEST_F(ViewTest, ACycleOfDefinitionsEndsInsteadOfLoadingForever) {
    make(0x100b00, "CA");
    make(0x100b01, "CB");
    // Each compiles by opening the other, as the analysis does for a view in FROM.
    g_comp.during = [](View* v) {
        // Stops a runaway recursion: FAIL() reports it and returns from the hook, so the test ends
        // even if the cycle is not noticed.
        if (g_comp.calls > 10) FAIL() << "loading never ends";
        View* other = open_view(DB, strcmp(v->name, "CA") == 0 ? "CB" : "CA", LOCK_S, -1);
        // The inner open reports its failure by returning null. It has to be raised here, so that
        // the outer compilation fails as well.
        if (!other) om_raise0();
    };
    clear_error_slot();
    EXPECT_EQ(open_view(DB, "CA", LOCK_S, -1), nullptr);
    EXPECT_EQ(_curr_thd->err_no, ERR_VIEW_INVALID);
    // CA compiles first and opens CB; CB compiles second and opens CA, which is still loading and
    // is refused. No third compilation starts.
    EXPECT_EQ(g_comp.calls, 2);
    EXPECT_EQ(cache_get_obj(DB, 0x100b00), nullptr);
    EXPECT_EQ(cache_get_obj(DB, 0x100b01), nullptr);
    EXPECT_EQ(_curr_thd->opening, nullptr);
    // The inner load fails first, so CB is queued before CA.
    EXPECT_EQ(queued_validity(),
              (std::vector<std::pair<int, int>>{{OBJ_TYPE_VIEW, 0x100b01}, {OBJ_TYPE_VIEW, 0x100b00}}));
}

// The view exists just as a hand-made cache entry, without a catalog row. Finding it from schema 7
// therefore shows that the lookup goes on to the system schema, and that a cached view needs no
// compilation.
TEST_F(ViewTest, AnUnqualifiedSystemViewOpensFromTheSystemDatabase) {
    auto* sv = static_cast<View*>(mc_alloc0(cata_mem, sizeof(View)));
    sv->obj_type = OBJ_TYPE_VIEW;
    sv->obj_id = 600;
    sv->db_id = 1;
    sv->schema_id = 1;
    sv->owner_id = 1;
    sv->is_sys = 1;
    sv->name = mc_strdup(cata_mem, "DBA_THINGS");
    // The view gets a memory context of its own, as a loaded one has, because close_view() at the
    // end has to dispose of it.
    sv->mem = create_link_mem(cata_mem, true);
    ASSERT_TRUE(cache_add_obj(1, 1, sv->name, sv));
    _curr_thd->schema_id = 7;  // not found in the session's schema
    EXPECT_EQ(open_view(DB, "DBA_THINGS", LOCK_NONE, -1), sv);
    EXPECT_EQ(g_comp.calls, 0);
    // Taken out of the cache before it is closed, so the cache does not keep a pointer to a closed
    // view.
    cache_remove_obj(1, 600);
    close_view(sv);
}

// ---------------------------------------------------------------- closing, notices
TEST_F(ViewTest, NoticesAndCloseObjCloseACachedView) {
    make(0x100c00, "N1");
    make(0x100c01, "N2");
    for (int id : {0x100c00, 0x100c01}) ASSERT_NE(open_view(DB, id, LOCK_NONE), nullptr);
    // A drop and an alter notice both close the cached view. After an alter the row remains, so
    // the next open reads the new definition.
    on_ddl_notify(DB, 0x100c00, DDL_DROP_OBJ, 0, nullptr);
    on_ddl_notify(DB, 0x100c01, DDL_ALTER_OBJ, 0, nullptr);
    EXPECT_EQ(cache_get_obj(DB, 0x100c00), nullptr);
    EXPECT_EQ(cache_get_obj(DB, 0x100c01), nullptr);
    EXPECT_EQ(cache_get_obj(DB, 1, "N2"), nullptr);
    ASSERT_NE(open_view(DB, "N2", LOCK_NONE, -1), nullptr);
    // One load for each view before the notices and one more for N2 after its own.
    EXPECT_EQ(g_comp.calls, 3) << "loaded again after the notice";
    // Removing hands the descriptor over to the caller, who must then close it; close_obj() takes
    // any catalog object and has to recognise a view by its type.
    OMDBObj* o = cache_remove_obj(DB, 0x100c01);
    ASSERT_NE(o, nullptr);
    close_obj(o, 0);
    EXPECT_EQ(cache_get_obj(DB, 0x100c01), nullptr);
}

// ---------------------------------------------------------------- dropping
TEST_F(ViewTest, DropByNameChecksThenRemovesEverything) {
    // BASEV stands in the middle: USERV depends on it and it depends on a table. A drop thus has
    // to deal with dependants and with its own dependencies, which are separate rows.
    make(0x100d00, "BASEV");
    make(0x100d01, "USERV");
    committed([] {
        reg_view_column_infos(DB, 0x100d00, names({"A"}), lappend(nullptr, expr("A", TYPE_I4, 1)));
        reg_depend(DB, OBJ_TYPE_VIEW, 1, 0x100d00, OBJ_TYPE_VIEW, 1, 0x100d01);  // USERV reads BASEV
        reg_depend(DB, OBJ_TYPE_TABLE, 1, 0x100dff, OBJ_TYPE_VIEW, 1, 0x100d00);  // BASEV reads a table
    });
    _curr_thd->user_id = -1;
    committed([] { reg_view_def(DB, 1, 1, 0x100d02, "SYSV", "CREATE VIEW SYSV AS SELECT 1", 0, true, nullptr); });
    _curr_thd->user_id = 1;
    // Both views are cached on purpose: the drop must remove the cached BASEV, and for SYSV it
    // must still find the system flag.
    ASSERT_NE(open_view(DB, "BASEV", LOCK_NONE, -1), nullptr);
    ASSERT_NE(open_view(DB, "SYSV", LOCK_NONE, -1), nullptr);

    EXPECT_EQ(raised([] { drop_view(DB, "NOSUCH", 0); }), ERR_VIEW_NO_EXIST);
    // Mode 2 skips the privilege and dependant checks, yet a system view is refused even then.
    EXPECT_EQ(raised([] { drop_view(DB, "SYSV", 2); }), ERR_SYS_OBJECT_NO_ALTER)
        << "checked from the row, the view being cached";
    EXPECT_EQ(raised([] { drop_view(DB, "BASEV", 0); }), ERR_VIEW_DEPEND);
    _curr_thd->user_id = USER;
    // CASCADE lifts the check for dependants but not the one for the privilege.
    EXPECT_EQ(raised([] { drop_view(DB, "BASEV", 1); }), ERR_NO_AUTH);
    _curr_thd->user_id = 1;

    // Clears the notices of the setup, so the search below finds one sent by the drop itself.
    g_notices.clear();
    TransCtl* c = begin();
    as(c);
    drop_view(DB, "BASEV", 1);
    as(own);
    commit(c);
    EXPECT_EQ(get_obj_info(DB, 0x100d00).type, 0);
    EXPECT_EQ(rows(SYSTAB_VIEWS, "VIEW_ID", 0x100d00), 0);
    EXPECT_EQ(rows(SYSTAB_VIEW_COLUMNS, "VIEW_ID", 0x100d00), 0);
    EXPECT_FALSE(check_depend(DB, 0x100dff)) << "its own dependencies went";
    EXPECT_EQ(cache_get_obj(DB, 0x100d00), nullptr);
    EXPECT_FALSE(valid(0x100d01)) << "CASCADE invalidates the dependant";
    EXPECT_NE(std::find(g_notices.begin(), g_notices.end(), std::make_pair(0x100d00, int(DDL_DROP_OBJ))),
              g_notices.end());

    // Mode 2 checks neither privilege nor dependants.
    make(0x100d03, "INNER");
    // USERV is made a dependant of INNER, which would refuse the drop in mode 0; user USER has no
    // right to it either.
    committed([] { reg_depend(DB, OBJ_TYPE_VIEW, 1, 0x100d03, OBJ_TYPE_VIEW, 1, 0x100d01); });
    _curr_thd->user_id = USER;
    committed([] { drop_view(DB, "INNER", 2); });
    _curr_thd->user_id = 1;
    EXPECT_EQ(get_obj_info(DB, 0x100d03).type, 0);
}

// The definition row, the column row and the registry entry must all come back with the rollback.
// The last open shows that they still make a loadable view.
TEST_F(ViewTest, ARolledBackDropLeavesTheViewWhole) {
    make(0x100e00, "KEEP");
    committed([] { reg_view_column_infos(DB, 0x100e00, names({"A"}), lappend(nullptr, expr("A", TYPE_I4, 1))); });
    TransCtl* c = begin();
    as(c);
    drop_view(DB, "KEEP", 0);
    as(own);
    rollback(c);
    EXPECT_EQ(get_obj_info(DB, 0x100e00).type, OBJ_TYPE_VIEW);
    EXPECT_EQ(rows(SYSTAB_VIEWS, "VIEW_ID", 0x100e00), 1);
    EXPECT_EQ(rows(SYSTAB_VIEW_COLUMNS, "VIEW_ID", 0x100e00), 1);
    ASSERT_NE(open_view(DB, "KEEP", LOCK_NONE, -1), nullptr);
}

TEST_F(ViewTest, DropObjAndDropViewStatementsReachTheViewCatalog) {
    make(0x100f00, "BYID");
    make(0x100f01, "BYNAME");
    make(0x100f02, "DEPV");
    committed([] { reg_depend(DB, OBJ_TYPE_VIEW, 1, 0x100f01, OBJ_TYPE_VIEW, 1, 0x100f02); });
    // Dropping by id has to find the object's kind in the registry and pass it on to the view
    // catalog.
    committed([] { drop_obj(DB, 0x100f00); });
    EXPECT_EQ(get_obj_info(DB, 0x100f00).type, 0);
    EXPECT_EQ(rows(SYSTAB_VIEWS, "VIEW_ID", 0x100f00), 0);
    // DROP VIEW without CASCADE refuses a view in use; with it the view goes.
    EXPECT_EQ(raised([] { named_drop_ops->drop_view(DB, "BYNAME", 0); }), ERR_VIEW_DEPEND);
    committed([] { named_drop_ops->drop_view(DB, "BYNAME", 1); });
    EXPECT_EQ(get_obj_info(DB, 0x100f01).type, 0);
    EXPECT_FALSE(valid(0x100f02)) << "its dependant invalidated";
    // The analysis's lookup: (database, name, lock mode, wait).
    make(0x100f03, "ANAL");
    TransCtl* c = begin();
    as(c);
    // Goes through the table of operations the analysis uses, so it also shows that
    // install_view_ops() has connected the entry to the view catalog.
    EXPECT_NE(anal_objs_ops->open_view(DB, "ANAL", LOCK_S, -2), nullptr);
    as(own);
    rollback(c);
}

// ---------------------------------------------------------------- recompiling
TEST_F(ViewTest, RecompileMakesAViewValidAgainAsItsOwner) {
    // Starts out invalid, in a schema and under an owner that differ from the session's, with one
    // old dependency to be cleared.
    make(0x101000, "RV", false, 7, USER);
    committed([] { reg_depend(DB, OBJ_TYPE_TABLE, 1, 0x1010ff, OBJ_TYPE_VIEW, USER, 0x101000); });
    EXPECT_EQ(raised([] { open_view(DB, "APP.RV", LOCK_NONE, -1); }), ERR_VIEW_INVALID);
    g_notices.clear();
    _curr_thd->schema_id = 1;
    committed([] { recompile_view(DB, "APP.RV"); });
    EXPECT_EQ(g_recomp.calls, 1);
    EXPECT_EQ(g_recomp.owner, USER);
    // The analysis must run as the owner in the view's schema; the session's user and schema are
    // expected back right after it.
    EXPECT_EQ(g_recomp.user, USER);
    EXPECT_EQ(g_recomp.schema, 7);
    EXPECT_EQ(g_recomp.define, "CREATE VIEW RV AS SELECT 1");
    EXPECT_EQ(_curr_thd->user_id, 1);
    EXPECT_EQ(_curr_thd->schema_id, 1);
    // The fake analysis registers no dependencies, so the empty result shows that the old ones
    // were deleted and not merely replaced.
    EXPECT_FALSE(check_depend(DB, 0x1010ff)) << "the old dependencies go before the analysis";
    EXPECT_TRUE(valid(0x101000));
    EXPECT_NE(std::find(g_notices.begin(), g_notices.end(), std::make_pair(0x101000, int(DDL_ALTER_OBJ))),
              g_notices.end());
    // Puts the view into the cache, so that the failing recompilation below has something to
    // close.
    ASSERT_NE(open_view(DB, "APP.RV", LOCK_NONE, -1), nullptr);

    // A cached view is closed; a failing analysis leaves it invalid and the statement
    // succeeds, with nothing left in the error slot.
    g_recomp.fail = true;
    clear_error_slot();
    // The analysis raises "table does not exist", but raised() must return 0: the error is
    // absorbed and shows up only as the cleared VALID flag.
    EXPECT_EQ(raised([this] { committed([] { recompile_view(DB, "APP.RV"); }); }), 0);
    EXPECT_EQ(_curr_thd->err_no, 0);
    EXPECT_EQ(_curr_thd->user_id, 1);
    EXPECT_FALSE(valid(0x101000));
    EXPECT_EQ(cache_get_obj(DB, 0x101000), nullptr);
}

TEST_F(ViewTest, RecompileRefusesAMissingViewAndAUserWithoutTheRight) {
    make(0x101100, "PRIV");
    EXPECT_EQ(raised([] { recompile_view(DB, "NOSUCH"); }), ERR_VIEW_NO_EXIST);
    _curr_thd->user_id = USER;
    EXPECT_EQ(raised([] { recompile_view(DB, "PRIV"); }), ERR_NO_AUTH);
    // Right 26 on this one view is enough; TearDown() withdraws it through test_auth_clear().
    test_auth_grant(DB, USER, 0x101100, OBJ_TYPE_VIEW, 26);
    committed([] { recompile_view(DB, "PRIV"); });
    EXPECT_EQ(g_recomp.calls, 1);
}

TEST_F(ViewTest, RecompileRegistersAnAuditedAlterOnlyWhileAuditingRuns) {
    make(0x101200, "AUD");
    // Static, because a lambda that becomes a plain function pointer cannot capture a local
    // variable.
    static std::vector<std::string> regs;
    regs.clear();
    // The first entry looks up the audit rule and answers 42 only for class 7 on object 0, that
    // is, for no particular object. The second writes its arguments into one string, so a single
    // comparison covers them all.
    const AuditOps fake = {[](int, int, int obj, int cls) { return obj == 0 && cls == 7 ? 42 : 0; },
                           [](int cls, int db, int schema, int obj, const char* name, int type, int op, int rule) {
                               char b[160];
                               snprintf(b, sizeof b, "%d %d %d %d %s %d %d %d", cls, db, schema, obj, name, type, op,
                                        rule);
                               regs.push_back(b);
                           }};
    const AuditOps* saved_audit = audit_ops;
    const bool saved_enable = g_enable_audit;
    const int saved_state = sys_state;
    audit_ops = &fake;
    struct Case {
        bool enable;
        int state;
        size_t regs;
    };
    // Auditing needs both the setting and the system state 1. The case that registers comes last,
    // as each round clears regs and its string is compared after the loop.
    for (const Case& c : std::vector<Case>{{false, 1, 0}, {true, 0, 0}, {true, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.enable) + " " + std::to_string(c.state));
        regs.clear();
        g_enable_audit = c.enable;
        sys_state = c.state;
        committed([] { recompile_view(DB, "AUD"); });
        EXPECT_EQ(regs.size(), c.regs);
    }
    // In the order of the fake's arguments: class 7, database 1, schema 0, object 0, the name,
    // type 9, operation 26, and the rule 42 that the lookup returned.
    EXPECT_EQ(regs, (std::vector<std::string>{"7 1 0 0 AUD 9 26 42"}));
    // fake is a local of this test, so the global pointer must not keep its address after the
    // return.
    audit_ops = saved_audit;
    g_enable_audit = saved_enable;
    sys_state = saved_state;
}

TEST_F(ViewTest, ADropReachesTheModifyLogOnlyForACapturedSchema) {
    static std::vector<std::pair<int, int>> sent;
    sent.clear();
    // A copy with one entry replaced: the real table changes go on working and just the sending of
    // DDL is recorded.
    TableChgOps chg = *table_chg_ops;
    chg.modi_send_ddl = [](int kind, int, int, int, int id, const char*) { sent.push_back({kind, id}); };
    const TableChgOps* saved_chg = table_chg_ops;
    table_chg_ops = &chg;
    make(0x101300, "PLAINV");
    make(0x101301, "LOGGEDV", true, 9, 1);
    committed([] {
        // The schema row is written field by field in order to set REG_MODIFY, the flag that makes
        // a schema's changes go to the modify log.
        Table* s = tab(SYSTAB_SCHEMAS);
        Record* r = new_sys_record(s);
        set_field_i4(r, s, "DB_ID", DB);
        set_field_i4(r, s, "SCHEMA_ID", 9);
        set_field_i4(r, s, "USER_ID", 1);
        set_field_str(r, s, "SCHEMA_NAME", "LOGGED");
        set_field_bool(r, s, "REG_MODIFY", true);
        insert_table_row(s, r, 0);
    });
    committed([] { drop_view(DB, "PLAINV", 0); });
    committed([] { drop_view(DB, "LOGGED.LOGGEDV", 0); });
    // PLAINV leaves no entry, its schema not being captured. LOGGEDV leaves exactly one, sent with
    // kind 10 and the view's id.
    EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{10, 0x101301}}));
    table_chg_ops = saved_chg;
}

// ---------------------------------------------------------------- the planner's questions
TEST_F(ViewTest, ThePlannersQuestionsFollowNestedViewsToTheBaseTable) {
    // A base table of two columns.
    Table base{};
    TField fields[2]{};
    fields[0].name = const_cast<char*>("ID");
    fields[1].name = const_cast<char*>("NAME");
    base.fields = fields;
    base.field_num = 2;
    // Inner view (updatable): NAME, ROWID, an expression.
    View inner{};
    VField icols[3]{};
    // The values used here are the source object, its kind (1 a table, 2 a view) and the column in
    // it. Column 1 of base is NAME, counted from zero; a negative number is a pseudo column, -1
    // being ROWID; a null source marks an expression.
    icols[0] = VField{nullptr, nullptr, nullptr, 0, &base, 1, 1, false};
    icols[1] = VField{nullptr, nullptr, nullptr, 0, &base, 1, -1, false};
    icols[2] = VField{nullptr, nullptr, nullptr, 0, nullptr, 0, 0, false};
    inner.cols = icols;
    inner.col_num = 3;
    inner.updatable = true;
    // Outer view over the inner one: its three columns, and one out of range.
    VField ocols[4]{};
    // Outer column i refers to inner column i. The inner view has three columns, so i = 3 points
    // past its end and must give null or false, not a read beyond the array.
    for (int i = 0; i < 4; i++) ocols[i] = VField{nullptr, nullptr, nullptr, 0, &inner, 2, i, false};

    // Turns the answer into text: the identifier's name, or "<null>" where no base column stands
    // behind the view column.
    auto ident = [](VField* f) {
        Node* n = get_view_base_attr_ident(f);
        if (!n) return std::string("<null>");
        EXPECT_EQ(nodeTag(n), T_Ident);
        return std::string(reinterpret_cast<Ident*>(n)->name);
    };
    // Column 0 goes from the outer view to inner column 0 and from there to the base table. Column
    // 2 ends at the expression, so it has no table.
    EXPECT_EQ(get_view_col_base_table(&ocols[0]), &base);
    EXPECT_EQ(get_view_col_base_table(&ocols[1]), &base);
    EXPECT_EQ(get_view_col_base_table(&ocols[2]), nullptr);
    EXPECT_EQ(get_view_col_base_table(&ocols[3]), nullptr);
    EXPECT_EQ(ident(&ocols[0]), "NAME");
    EXPECT_EQ(ident(&ocols[1]), "ROWID");
    EXPECT_EQ(ident(&ocols[2]), "<null>");
    EXPECT_EQ(ident(&icols[0]), "NAME");
    EXPECT_TRUE(check_view_can_update(&ocols[0]));
    EXPECT_FALSE(check_view_can_update(&ocols[2]));
    EXPECT_FALSE(check_view_can_update(&ocols[3]));
    inner.updatable = false;
    EXPECT_FALSE(check_view_can_update(&ocols[0])) << "a column of a view that is not updatable";
    // This column's source is the base table itself. The flag of the view it belongs to is not
    // consulted; only views passed on the way down count.
    EXPECT_TRUE(check_view_can_update(&icols[0]));

    // Every pseudo column by its number.
    const char* pseudo[] = {"ROWID", "ROWVER", "ROWPOS", "TRANID", "ISDEL"};
    for (int i = 1; i <= 5; i++) {
        // The pseudo columns are numbered downwards from -1, so entry i - 1 of the list belongs to
        // column -i: -1 is ROWID and -5 is ISDEL.
        VField f{nullptr, nullptr, nullptr, 0, &base, 1, -i, false};
        EXPECT_EQ(ident(&f), pseudo[i - 1]);
    }

    // Checks: the first entry of the table; none for another table.
    Table other{};
    // The address of a field serves as a recognisable check that is compared and not run. Both
    // entries name the same table, and the second has a null check, so a search that went on to
    // the last match would be noticed.
    ViewCheck a{&base, reinterpret_cast<Eval*>(&fields[0])}, b{&base, nullptr};
    View v{};
    v.checks = lappend(lappend(nullptr, &a), &b);
    EXPECT_EQ(get_view_check_func(&v, &base), a.check);
    EXPECT_EQ(get_view_check_func(&v, &other), nullptr);
}
