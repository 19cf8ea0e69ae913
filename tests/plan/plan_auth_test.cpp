// plan_auth_test.cpp: the privilege check of analysed statements and the privilege trees of
// stored objects, run for an ordinary user holding only the grants each case makes through
// the security catalog's test seam.
#include <gtest/gtest.h>
#include <strings.h>

#include <string>
#include <vector>

#include "analyze/anal_fixture.h"
#include "catalog/seams/schema_objs.h"
#include "catalog/security/security.h"
#include "catalog/security/security_test_hooks.h"
#include "catalog/schema_objects/sequence.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/analyze_later.h"
#include "types/seams/sequences.h"
#include "harness/small_stack.h"
#include "sql/stored/plan_auth.h"

namespace {

constexpr int USER = 20;  // an ordinary user: no built-in privileges

struct Grant {
    int obj;  // object id, or auth_column_id(...) for a column
    int kind;
    int op;
};

struct PlanAuthTest : AnalTest {
    void TearDown() override {
        test_auth_clear();
        AnalTest::TearDown();
    }
    // The statement analysed as the administrator, by its kind.
    Query* stmt(const char* sql) {
        try {
            return analyse_as_admin(sql);
        } catch (const OMEx& ex) {
            ADD_FAILURE() << sql << ": analysis raised " << ex.number << " " << err_text();
            throw;
        }
    }
    Query* analyse_as_admin(const char* sql) {
        thd->user_id = SYS_USER_SYSDBA;
        Node* n = parse1(sql);
        switch (n->tag) {
        case T_SelectStmt:
            return reinterpret_cast<SelectStmt*>(n)->setop ? parse_setop(nullptr, n, 0, nullptr)
                                                           : parse_select(nullptr, n, 0, nullptr);
        case T_UpdateStmt: return parse_update(n, 0, nullptr);
        default: return analyse(sql);
        }
    }
    static void grant(std::vector<Grant> gs) {
        test_auth_clear();
        for (const Grant& g : gs) test_auth_grant(DB, USER, g.obj, g.kind, g.op);
    }
    // The number raised by check_access_auth for user (0: it passed).
    int check(const char* sql, int user = USER) {
        Query* q = stmt(sql);
        thd->user_id = user;
        try {
            check_access_auth(q);
            return 0;
        } catch (const OMEx& ex) {
            EXPECT_EQ(ex.level, ERR_LVL_ERROR);
            return ex.number;
        }
    }
    // The number raised by collect_access_auth (0: it made a tree).
    int collect_error(Query* q) {
        try {
            collect_access_auth(curr_mem(), q);
            return 0;
        } catch (const OMEx& ex) {
            return ex.number;
        }
    }
};

// The grants a user holds and whether a tree lets them through.
struct Step {
    std::vector<Grant> grants;
    bool allowed;
};

Grant on_table(int id, int op) { return {id, AUTH_KIND_TABLE, op}; }
Grant on_column(int id, int field, int op) { return {auth_column_id(id, field), AUTH_KIND_COLUMN, op}; }

constexpr int TA = 0, TB = 1, TC = 2, TD = 3, TID = 11;  // columns of T
constexpr int UID = 0, UA = 1, UX = 2;                   // columns of U

struct Case {
    const char* sql;
    int expect;  // 0 passes, else the error number
};

void run_cases(PlanAuthTest* t, const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(t->check(c.sql), c.expect) << c.sql;
}

// Read on some columns of T, but not on T itself.
TEST_F(PlanAuthTest, ColumnReadAllowsThoseColumnsOnly) {
    grant({on_column(T_ID, TA, 0), on_column(T_ID, TB, 0)});
    run_cases(this, {
                        {"SELECT a, b FROM t WHERE a = 1 ORDER BY b", 0},
                        {"SELECT a FROM t WHERE c", ERR_NO_AUTH},
                        {"SELECT a, c FROM t", ERR_NO_AUTH},
                        {"SELECT * FROM t", ERR_NO_AUTH},
                        {"SELECT COUNT(*) FROM t", ERR_NO_AUTH},  // reads T, names no column
                        {"SELECT t.a FROM t, u", ERR_NO_AUTH},     // reads U without any right
                        {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u)", ERR_NO_AUTH},
                        {"SELECT x FROM (SELECT a x FROM t WHERE EXISTS (SELECT 1 FROM u)) s", ERR_NO_AUTH},
                        {"SELECT s.x FROM (SELECT a x FROM t) s", 0},
                        {"SELECT SUM(a) FROM t GROUP BY b HAVING MAX(b) > 'x'", 0},
                        {"SELECT SUM(d) FROM t", ERR_NO_AUTH},
                        {"SELECT a FROM t GROUP BY a HAVING COUNT(d) > 1", ERR_NO_AUTH},
                        {"SELECT a FROM t ORDER BY c", ERR_NO_AUTH},
                        {"WITH w AS (SELECT a FROM t) SELECT a FROM w", 0},
                        {"WITH w AS (SELECT c FROM t) SELECT c FROM w", ERR_NO_AUTH},
                        {"SELECT a FROM t UNION SELECT b FROM t", 0},
                        {"SELECT a FROM t UNION SELECT id FROM u", ERR_NO_AUTH},
                    });
    // the join's ON condition reads too
    grant({on_column(T_ID, TA, 0), on_column(T_ID, TID, 0), on_column(U_ID, UA, 0)});
    EXPECT_EQ(check("SELECT t.a, u.a FROM t JOIN u ON t.id = u.id"), ERR_NO_AUTH);
    test_auth_grant(DB, USER, auth_column_id(U_ID, UID), AUTH_KIND_COLUMN, 0);
    EXPECT_EQ(check("SELECT t.a, u.a FROM t JOIN u ON t.id = u.id"), 0);
    // table-level read on one table and column-level read on the other
    grant({on_table(T_ID, 0), on_column(U_ID, UA, 0)});
    EXPECT_EQ(check("SELECT t.c, u.a FROM t, u"), 0);
    EXPECT_EQ(check("SELECT t.c, u.x FROM t, u"), ERR_NO_AUTH);
}

TEST_F(PlanAuthTest, GuestReadsOnlyDual) {
    EXPECT_EQ(check("SELECT 1 FROM dual", SYS_USER_GUEST), 0);
    EXPECT_EQ(check("SELECT 1", SYS_USER_GUEST), 0);
    for (const char* sql : {"SELECT a FROM t", "SELECT 1 FROM dual WHERE EXISTS (SELECT 1 FROM u)",
                            "INSERT INTO u (id) VALUES (1)", "DELETE FROM u", "UPDATE u SET a = 1"})
        EXPECT_EQ(check(sql, SYS_USER_GUEST), ERR_NO_AUTH) << sql;
    // the administrator and the internal user pass everything
    for (int user : {SYS_USER_SYSDBA, SYS_USER_INTERNAL})
        EXPECT_EQ(check("UPDATE t SET a = u.a FROM u WHERE t.c", user), 0) << user;
}

TEST_F(PlanAuthTest, UpdateNeedsReadOnWhatItReads) {
    const char* upd = "UPDATE t SET a = 1 WHERE b = '2' AND c";
    grant({on_column(T_ID, TA, 2), on_column(T_ID, TB, 0)});
    EXPECT_EQ(check(upd), ERR_NO_AUTH);  // no read on c
    test_auth_grant(DB, USER, auth_column_id(T_ID, TC), AUTH_KIND_COLUMN, 0);
    EXPECT_EQ(check(upd), 0);
    EXPECT_EQ(check("UPDATE t SET b = '1' WHERE b = '2'"), ERR_NO_AUTH);  // no update on b
    // update on the table itself; reading goes by table or column
    grant({on_table(T_ID, 2)});
    run_cases(this, {
                        {"UPDATE t SET a = 1", 0},
                        {"UPDATE t SET a = 1 WHERE b = '2'", ERR_NO_AUTH},
                        {"UPDATE t SET a = b", ERR_NO_AUTH},
                        {"UPDATE t SET a = 1 RETURNING b", ERR_NO_AUTH},
                        {"UPDATE t SET a = (SELECT MAX(a) FROM u)", ERR_NO_AUTH},
                        {"UPDATE t SET (a, d) = (SELECT a, id FROM u)", ERR_NO_AUTH},
                    });
    // a value read from another table of the statement
    grant({on_table(T_ID, 2), on_column(U_ID, UID, 0)});
    EXPECT_EQ(check("UPDATE t SET a = u.a FROM u"), ERR_NO_AUTH);
    test_auth_grant(DB, USER, auth_column_id(U_ID, UA), AUTH_KIND_COLUMN, 0);
    EXPECT_EQ(check("UPDATE t SET a = u.a FROM u"), 0);
    EXPECT_EQ(check("UPDATE t SET (a, d) = (SELECT a, id FROM u)"), 0);
}

TEST_F(PlanAuthTest, DeleteAndInsertNeedReadOnWhatTheyRead) {
    grant({on_table(T_ID, 3)});
    run_cases(this, {
                        {"DELETE FROM t", 0},
                        {"DELETE FROM t WHERE b = 'x'", ERR_NO_AUTH},
                        {"DELETE FROM t RETURNING a", ERR_NO_AUTH},
                        {"DELETE FROM t WHERE EXISTS (SELECT 1 FROM u)", ERR_NO_AUTH},
                        {"INSERT INTO t (a) VALUES (1)", ERR_NO_AUTH},
                    });
    test_auth_grant(DB, USER, auth_column_id(T_ID, TB), AUTH_KIND_COLUMN, 0);
    EXPECT_EQ(check("DELETE FROM t WHERE b = 'x'"), 0);

    // INSERT ... SELECT: insert on the target and read on the source, each needed
    const char* ins = "INSERT INTO u (id, a) SELECT a, d FROM t WHERE c";
    grant({on_table(U_ID, 1)});
    EXPECT_EQ(check(ins), ERR_NO_AUTH);
    grant({on_table(T_ID, 0)});
    EXPECT_EQ(check(ins), ERR_NO_AUTH);
    grant({on_table(U_ID, 1), on_table(T_ID, 0)});
    EXPECT_EQ(check(ins), 0);
    EXPECT_EQ(check("INSERT INTO u (id) VALUES (1)"), 0);
    EXPECT_EQ(check("INSERT INTO u (id) VALUES (1) RETURNING x"), ERR_NO_AUTH);
    EXPECT_EQ(check("INSERT INTO u (id) SELECT id FROM v"), ERR_NO_AUTH);
}

TEST_F(PlanAuthTest, MultiTableInsertChecksEveryTarget) {
    const char* sql = "INSERT ALL INTO u (id) VALUES (a) INTO v (id) VALUES (a) SELECT a FROM t";
    grant({on_table(T_ID, 0), on_table(U_ID, 1)});
    EXPECT_EQ(check(sql), ERR_NO_AUTH);
    test_auth_grant(DB, USER, V_ID, AUTH_KIND_TABLE, 1);
    EXPECT_EQ(check(sql), 0);
    grant({on_table(U_ID, 1), on_table(V_ID, 1)});
    EXPECT_EQ(check(sql), ERR_NO_AUTH);  // the source is not readable
}

TEST_F(PlanAuthTest, MergeNeedsEachBranchsChangeAndRead) {
    const char* both =
        "MERGE INTO t USING u ON (t.id = u.id) WHEN MATCHED THEN UPDATE SET a = u.a "
        "WHEN NOT MATCHED THEN INSERT (id, a) VALUES (u.id, u.a)";
    const std::vector<Grant> reads = {on_table(U_ID, 0), on_column(T_ID, TID, 0)};
    auto with = [&](std::vector<Grant> more) {
        more.insert(more.end(), reads.begin(), reads.end());
        grant(more);
    };
    with({on_table(T_ID, 1)});
    EXPECT_EQ(check(both), ERR_NO_AUTH);  // no update on the target
    with({on_table(T_ID, 2)});
    EXPECT_EQ(check(both), ERR_NO_AUTH);  // no insert
    with({on_table(T_ID, 1), on_table(T_ID, 2)});
    EXPECT_EQ(check(both), 0);
    with({on_table(T_ID, 1), on_column(T_ID, TA, 2)});
    EXPECT_EQ(check(both), 0);  // update on the one SET column is enough
    grant({on_table(T_ID, 1), on_table(T_ID, 2), on_table(U_ID, 0)});
    EXPECT_EQ(check(both), ERR_NO_AUTH);  // the ON condition reads t.id
    grant({on_table(T_ID, 1), on_table(T_ID, 2), on_column(T_ID, TID, 0)});
    EXPECT_EQ(check(both), ERR_NO_AUTH);  // the source is not readable

    const char* del = "MERGE INTO t USING u ON (t.id = u.id) WHEN MATCHED THEN UPDATE SET a = 1 DELETE WHERE t.b = 'x'";
    with({on_table(T_ID, 2), on_column(T_ID, TB, 0)});
    EXPECT_EQ(check(del), ERR_NO_AUTH);  // no delete
    with({on_table(T_ID, 2), on_table(T_ID, 3)});
    EXPECT_EQ(check(del), ERR_NO_AUTH);  // the DELETE WHERE reads t.b
    with({on_table(T_ID, 2), on_table(T_ID, 3), on_column(T_ID, TB, 0)});
    EXPECT_EQ(check(del), 0);
}

// A stored object's tree: built once (as its creator), evaluated for the user at use.
TEST_F(PlanAuthTest, StoredTreeNeedsEveryTableItReads) {
    Query* q = stmt("SELECT t.a, u.x FROM t, u WHERE EXISTS (SELECT 1 FROM v)");
    AuthChk* tree = collect_access_auth(curr_mem(), q);
    ASSERT_NE(tree, nullptr);
    for (const Step& s : std::vector<Step>{
             {{on_table(T_ID, 0)}, false},
             {{on_table(T_ID, 0), on_table(U_ID, 0)}, false},  // the sub-link's table
             {{on_table(T_ID, 0), on_table(U_ID, 0), on_table(V_ID, 0)}, true},
             {{on_column(T_ID, TA, 0), on_column(U_ID, UX, 0), on_table(V_ID, 0)}, true},
             {{on_column(T_ID, TA, 0), on_column(U_ID, UA, 0), on_table(V_ID, 0)}, false},
             {{{0, AUTH_KIND_TABLE, 0}}, true},  // read on every table of the database
             {{{0, 0, 0}}, true},
         }) {
        grant(s.grants);
        EXPECT_EQ(eval_auth_chk(tree, DB, USER), s.allowed) << s.grants.size();
    }
    EXPECT_TRUE(eval_auth_chk(tree, DB, SYS_USER_SYSDBA));
    EXPECT_TRUE(eval_auth_chk(nullptr, DB, SYS_USER_GUEST));

    // DML trees gather what the direct check asks
    q = stmt("UPDATE t SET a = u.a FROM u WHERE t.b = '1'");
    tree = collect_access_auth(curr_mem(), q);
    grant({on_table(T_ID, 2), on_table(U_ID, 0)});
    EXPECT_FALSE(eval_auth_chk(tree, DB, USER));
    test_auth_grant(DB, USER, auth_column_id(T_ID, TB), AUTH_KIND_COLUMN, 0);
    EXPECT_TRUE(eval_auth_chk(tree, DB, USER));
    q = stmt("MERGE INTO t USING u ON (t.id = u.id) WHEN NOT MATCHED THEN INSERT (id) VALUES (u.id)");
    tree = collect_access_auth(curr_mem(), q);
    grant({on_table(U_ID, 0), on_table(T_ID, 0)});
    EXPECT_FALSE(eval_auth_chk(tree, DB, USER));
    test_auth_grant(DB, USER, T_ID, AUTH_KIND_TABLE, 1);
    EXPECT_TRUE(eval_auth_chk(tree, DB, USER));
}

// A chain of 20,000 set-operation branches brings a tree item a branch, joined left-deep:
// its check walks it with a stack of its own, so on a 256 KB stack (one frame an item
// overflowed it) a right missing at either end of the chain still refuses.
TEST_F(PlanAuthTest, AChainOfSetOperationBranchesIsCheckedInALoop) {
    std::string sql = "SELECT a FROM t";
    for (int i = 0; i < 20000; i++) sql += i % 2 ? " UNION ALL SELECT a FROM t" : " UNION SELECT d FROM t";
    sql += " UNION ALL SELECT a FROM u";
    Query* q = stmt(sql.c_str());
    AuthChk* tree = collect_access_auth(curr_mem(), q);
    ASSERT_NE(tree, nullptr);
    for (const Step& s : std::vector<Step>{
             {{on_table(T_ID, 0)}, false},  // the last branch's U
             {{on_table(U_ID, 0)}, false},  // the first branch's T
             {{on_column(T_ID, TA, 0), on_table(U_ID, 0)}, false},
             {{on_column(T_ID, TA, 0), on_column(T_ID, TD, 0), on_table(U_ID, 0)}, true},
             {{on_table(T_ID, 0), on_table(U_ID, 0)}, true},
         }) {
        grant(s.grants);
        bool got = !s.allowed;
        run_on_small_stack([&] { got = eval_auth_chk(tree, DB, USER); });
        EXPECT_EQ(got, s.allowed) << s.grants.size();
        int refused = -1;
        thd->user_id = USER;
        run_on_small_stack([&] {
            try {
                check_access_auth(q);
                refused = 0;
            } catch (const OMEx& ex) {
                refused = ex.number;
            }
        });
        EXPECT_EQ(refused == 0, s.allowed) << s.grants.size();
        if (refused) clear_error_slot();
    }
}

TEST_F(PlanAuthTest, TreeShapeAndExpressionCollection) {
    // one table read: OR(OR(every table, the table), its columns)
    AuthChk* tree = collect_access_auth(curr_mem(), stmt("SELECT a FROM t"));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->op, AUTH_CHK_OR);
    EXPECT_EQ(tree->zero, 0);
    AuthChk* whole = tree->node.left;
    ASSERT_EQ(whole->op, AUTH_CHK_OR);
    EXPECT_EQ(whole->node.left->op, 0);
    EXPECT_EQ(whole->node.left->leaf.object_id, 0);
    EXPECT_EQ(whole->node.left->leaf.kind, AUTH_KIND_TABLE);
    Table* t = table(T_ID);
    EXPECT_EQ(whole->node.right->leaf.object_id, T_ID);
    EXPECT_EQ(whole->node.right->leaf.schema_id, t->hdr.schema_id);
    EXPECT_EQ(whole->node.right->leaf.owner_id, t->hdr.owner_id);
    EXPECT_EQ(tree->node.right->leaf.object_id, auth_column_id(T_ID, TA));
    EXPECT_EQ(tree->node.right->leaf.kind, AUTH_KIND_COLUMN);
    EXPECT_EQ(tree->node.right->leaf.schema_id, 0);

    // an expression: its columns with the given operation, each with its alternatives
    Query* q = nullptr;
    Expr* e = sel("a + d", &q);
    tree = collect_expr_auth(curr_mem(), e, AUTH_OP_UPDATE);
    grant({on_column(T_ID, TA, 2)});
    EXPECT_FALSE(eval_auth_chk(tree, DB, USER));
    grant({on_column(T_ID, TA, 2), on_column(T_ID, TD, 2)});
    EXPECT_TRUE(eval_auth_chk(tree, DB, USER));
    grant({on_table(T_ID, 2)});
    EXPECT_TRUE(eval_auth_chk(tree, DB, USER));
    EXPECT_EQ(collect_expr_auth(curr_mem(), sel("1 + 2"), 0), nullptr);
}

TEST_F(PlanAuthTest, CollectionRefusesObjectsOfOtherDatabases) {
    Query* q = stmt("SELECT a FROM t");
    int saved = thd->db_id;
    thd->db_id = DB + 1;  // the table now lies in another database than the current one
    EXPECT_EQ(collect_error(q), 990);
    EXPECT_NE(err_text().find("T"), std::string::npos) << err_text();
    EXPECT_EQ(collect_error(stmt("SELECT 1 FROM dual")), 0);  // a system object
    thd->db_id = saved;
    EXPECT_EQ(collect_error(q), 0);

}

// A sequence S1, a stored function FN(INTEGER) RETURN BIGINT and a stored function NUMS
// returning a nested table of INTEGER, as the schema-object catalog would give them.
Sequence g_seq{};
Procedure g_fn{}, g_nums{};
TType g_int_tab{};
constexpr int SEQ_ID = 0x300100, FN_ID = 0x300200, NUMS_ID = 0x300300;

bool named(const char* a, const char* b) { return a && strcasecmp(a, b) == 0; }
Sequence* seq_by_name(int, int, const char* name, int) { return named(name, "S1") ? &g_seq : nullptr; }
Procedure* proc_by_name(int, int, const char* name, int) {
    if (named(name, "NUMS")) return &g_nums;
    return named(name, "FN") ? &g_fn : nullptr;
}
PLPackage* no_package(int, int, const char*, int) { return nullptr; }
TType* no_udt(int, int, const char*, int) { return nullptr; }
Procedure* no_member(PLPackage*, const char*, List*) { return nullptr; }
Procedure* no_member_func(TType*, const char*, int, List*) { return nullptr; }
const SchemaObjOps g_objs = {seq_by_name, proc_by_name, no_package, no_udt, no_member, no_member_func};
Sequence* seq_by_id(int, int id) { return id == SEQ_ID ? &g_seq : nullptr; }
int64_t no_next(Sequence*) { return 0; }
void seq_ids(const Sequence* s, int32_t* id, int32_t* owner) {
    *id = s->hdr.obj_id;
    *owner = s->hdr.owner_id;
}
const SeqOps g_seqs = {seq_by_id, no_next, seq_ids, nullptr};

struct PlanAuthObjTest : PlanAuthTest {
    void start() override {
        PlanAuthTest::start();
        g_seq = Sequence{};
        g_seq.hdr.db_id = DB;
        g_seq.hdr.obj_id = SEQ_ID;
        g_seq.hdr.schema_id = 1;
        g_seq.hdr.owner_id = 1;
        g_fn = Procedure{};
        g_fn.name = const_cast<char*>("FN");
        g_fn.obj_id = FN_ID;
        g_fn.db_id = DB;
        g_fn.schema_id = 1;
        g_fn.user_id = 1;
        g_fn.ret_type = SysTypeI8;
        g_fn.ret_prec = -1;
        auto* x = static_cast<FormalParam*>(mc_alloc0(curr_mem(), sizeof(FormalParam)));
        x->name = const_cast<char*>("X");
        x->type = SysTypeI4;
        x->precision = -1;
        x->mode = 1;
        g_fn.params = lappend(nullptr, x);
        g_int_tab = TType{};
        g_int_tab.tag = TTYPE_TAG_TABLE;
        g_int_tab.type_id = TYPE_NESTTAB;
        g_int_tab.name = const_cast<char*>("INT_TAB");
        g_int_tab.elem_type = SysTypeI4;
        g_int_tab.elem_prec = -1;
        g_nums = Procedure{};
        g_nums.name = const_cast<char*>("NUMS");
        g_nums.obj_id = NUMS_ID;
        g_nums.db_id = DB;
        g_nums.schema_id = 1;
        g_nums.user_id = 1;
        g_nums.valid = 1;
        g_nums.ret_type = &g_int_tab;
        g_nums.ret_prec = -1;
        schema_obj_ops = &g_objs;
        seq_ops = &g_seqs;
    }
    void TearDown() override {
        schema_obj_ops = &schema_obj_ops_default;
        seq_ops = &seq_ops_default;
        PlanAuthTest::TearDown();
    }
};

TEST_F(PlanAuthObjTest, NextvalNeedsUpdateAndCallsNeedExecute) {
    grant({on_table(T_ID, 0)});
    EXPECT_EQ(check("SELECT s1.NEXTVAL FROM t"), ERR_NO_AUTH);
    EXPECT_EQ(check("INSERT INTO u (id) SELECT s1.NEXTVAL FROM t"), ERR_NO_AUTH);
    test_auth_grant(DB, USER, SEQ_ID, AUTH_KIND_SEQUENCE, 0);  // read on it is not enough
    EXPECT_EQ(check("SELECT s1.NEXTVAL FROM t"), ERR_NO_AUTH);
    test_auth_grant(DB, USER, SEQ_ID, AUTH_KIND_SEQUENCE, 2);
    EXPECT_EQ(check("SELECT s1.NEXTVAL FROM t"), 0);

    EXPECT_EQ(check("SELECT fn(a) FROM t"), ERR_NO_AUTH);
    test_auth_grant(DB, USER, FN_ID, AUTH_KIND_ROUTINE, 4);
    EXPECT_EQ(check("SELECT fn(a) FROM t"), 0);
    EXPECT_EQ(check("SELECT a FROM t WHERE fn(a) > (SELECT fn(id) FROM u)"), ERR_NO_AUTH);

    // collection: an invalid routine is refused with its name; a valid one asks execute
    Query* q = stmt("SELECT fn(a) FROM t");
    EXPECT_EQ(collect_error(q), 870);
    EXPECT_NE(err_text().find("FN"), std::string::npos) << err_text();
    g_fn.valid = 1;
    AuthChk* tree = collect_access_auth(curr_mem(), q);
    grant({on_table(T_ID, 0)});
    EXPECT_FALSE(eval_auth_chk(tree, DB, USER));
    test_auth_grant(DB, USER, FN_ID, AUTH_KIND_ROUTINE, 4);
    EXPECT_TRUE(eval_auth_chk(tree, DB, USER));
    // the sequence of an expression (a column default, say) asks update on it
    tree = collect_expr_auth(curr_mem(), sel("s1.NEXTVAL + 1"), AUTH_OP_SELECT);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->op, AUTH_OP_UPDATE);
    EXPECT_EQ(tree->leaf.object_id, SEQ_ID);
    EXPECT_EQ(tree->leaf.kind, AUTH_KIND_SEQUENCE);
    EXPECT_EQ(tree->leaf.owner_id, 1);
}

// A table function is no catalog object: it asks no right of its own, but what its
// expression calls and reads is checked as anywhere else.
TEST_F(PlanAuthObjTest, TableFunctionsNeedWhatTheirExpressionNeeds) {
    EXPECT_EQ(check("SELECT column_value FROM TABLE(nums())"), ERR_NO_AUTH);
    test_auth_grant(DB, USER, NUMS_ID, AUTH_KIND_ROUTINE, 4);
    EXPECT_EQ(check("SELECT column_value FROM TABLE(nums())"), 0);
    EXPECT_EQ(check("SELECT n.column_value FROM TABLE(nums()) n WHERE n.column_value > 1"), 0);
    // beside a table, the table's rights are still needed
    const char* join = "SELECT t.a FROM t, TABLE(nums()) n WHERE t.a = n.column_value";
    EXPECT_EQ(check(join), ERR_NO_AUTH);
    test_auth_grant(DB, USER, T_ID, AUTH_KIND_TABLE, 0);
    EXPECT_EQ(check(join), 0);
    // the stored tree carries the routine's execute and nothing for the function table
    g_fn.valid = 1;
    AuthChk* tree = collect_access_auth(curr_mem(), stmt("SELECT column_value FROM TABLE(nums())"));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->op, 4);  // execute
    EXPECT_EQ(tree->leaf.object_id, NUMS_ID);
    EXPECT_EQ(tree->leaf.kind, AUTH_KIND_ROUTINE);
}

}  // namespace
