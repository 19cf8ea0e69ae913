// test_cata_registry.cpp: the id allocators, object type names, the object registry and
// dependencies over the system tables of a temporary instance.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "cata_fixture.h"
#include "catalog/registry/depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/databases.h"
#include "catalog/registry/auth_chk.h"
#include "catalog/systables/ids.h"
#include "catalog/systables/ids_test_hooks.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/containers/list.h"
#include "storage/file/ctl_file.h"

namespace {

void set_db_counter(int db, const char* col, int v) {
    Table* t = sys_tables[SYSTAB_DATABASES];
    OMVar k = CataTest::i4(db);
    CScan s(0, t, "DB_ID", &k, true);
    ASSERT_TRUE(s.begin() && s.next());
    Record* r = new_sys_record(t);
    set_field_i4(r, t, col, v);
    s.update(r);
}

}  // namespace

TEST_F(CataTest, AllocatorsStartAtTheirFloorsAndRefuseWithoutARow) {
    EXPECT_EQ(alloc_oid(1), 0x100000);
    EXPECT_EQ(alloc_oid(1), 0x100001);
    EXPECT_EQ(alloc_pack_id(1), 8192);  // the row's 1024 is raised first
    EXPECT_EQ(alloc_pack_id(1), 8193);
    EXPECT_EQ(alloc_uid(1), 101);  // the built-in accounts took 1 to 10; created ones start at 101
    EXPECT_EQ(raised([] { alloc_oid(99); }), ERR_OPEN_DB_ERR);
    EXPECT_EQ(raised([] { alloc_uid(99); }), ERR_OPEN_DB_ERR);
    // The last package id a package-global address can hold, then a clear error.
    set_db_counter(1, "MAX_PACK_ID", LAST_PACK_ID);
    EXPECT_EQ(alloc_pack_id(1), LAST_PACK_ID);
    EXPECT_EQ(raised([] { alloc_pack_id(1); }), ERR_PACKAGE_ID_LIMIT);
    // A database id above the system database's, saved in the control file.
    int before = g_ctl_var.next_db_id;
    int id = alloc_db_id();
    EXPECT_GE(id, 2);
    EXPECT_EQ(g_ctl_var.next_db_id, id + 1);
    EXPECT_GE(id, before);
    // The mirror's copy of the counter only ever rises, and a rise reaches the file.
    raise_db_id(id + 10);
    EXPECT_EQ(g_ctl_var.next_db_id, id + 10);
    raise_db_id(id);
    EXPECT_EQ(g_ctl_var.next_db_id, id + 10);
    g_ctl_var.next_db_id = 0;
    ASSERT_EQ(ctl_read_file(), CTL_OK);
    EXPECT_EQ(g_ctl_var.next_db_id, id + 10);
    EXPECT_EQ(alloc_db_id(), id + 10);
}

// What alloc_db_id asked of the other nodes.
int asked_node = 0, mirror_told = 0;
int fake_alloc_at(int node) {
    asked_node = node;
    return 900;
}
void fake_sync_mirror(int next) { mirror_told = next; }

TEST_F(CataTest, DatabaseIdsComeFromTheCatalogMasterAndReachItsMirror) {
    const DbIdCallOps fakes = {fake_alloc_at, fake_sync_mirror};
    const DbIdCallOps* saved_ops = db_id_call_ops;
    const int saved_max = max_node_num, saved_me = my_node_id;
    const MasterPair saved_pair = masters[0];
    db_id_call_ops = &fakes;
    max_node_num = 2;
    masters[0].master = 1;
    masters[0].backup = 2;
    // This node is the catalog master: its counter, then the raised counter to the mirror.
    int id = alloc_db_id();
    EXPECT_EQ(g_ctl_var.next_db_id, id + 1);
    EXPECT_EQ(mirror_told, id + 1);
    EXPECT_EQ(asked_node, 0);
    // The master is standby: its backup acts, and this node asks it.
    my_node_id = 2;
    clu_nodes[1].bits |= NODE_DOWN;
    mirror_told = 0;
    EXPECT_EQ(alloc_db_id(), id + 1);  // the backup is this node now
    my_node_id = 1;
    EXPECT_EQ(alloc_db_id(), 900);
    EXPECT_EQ(asked_node, 2);
    EXPECT_EQ(g_ctl_var.next_db_id, id + 2);  // untouched by the remote allocation
    clu_nodes[1].bits &= ~uint32_t(NODE_DOWN);
    masters[0] = saved_pair;
    max_node_num = saved_max;
    my_node_id = saved_me;
    db_id_call_ops = saved_ops;
}

TEST_F(CataTest, ObjectIdsFromManyThreadsNeverRepeat) {
    std::set<int> got;
    std::mutex m;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++)
        ts.emplace_back([&] {
            Thd* thd = thd_create(9, 64 * 1024, true);
            TransCtl* c = new_trans(1);
            thd->own_trans = c;
            bind_trans(c);
            init_trans(c, false);
            for (int i = 0; i < 50; i++) {
                int id = alloc_oid(1);
                std::lock_guard<std::mutex> g(m);
                got.insert(id);
            }
            commit_trans(c);
            clean_trans(c);
            bind_trans(nullptr);
            release_trans_ctl(c);
            thd_destroy(thd);
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(got.size(), 200u);
    EXPECT_EQ(*got.begin(), 0x100000);
    EXPECT_EQ(*got.rbegin(), 0x100000 + 199);
}

TEST_F(CataTest, RecordIdsKeepRisingAfterACrash) {
    rec_id_restart();
    uint64_t first = alloc_rec_id();
    EXPECT_EQ(first >> 32, uint64_t(my_node_id));
    uint64_t last = first;
    for (int i = 0; i < 5000; i++) last = alloc_rec_id();  // crosses one reserved step
    EXPECT_EQ(last, first + 5000);
    uint64_t mark = g_ctl_var.rec_id;
    EXPECT_GT(mark, last & 0xFFFFFFFFull);
    // A crash that lost the control file's mark: the replayed item 82 brings it back,
    // and the new life continues above everything handed out.
    g_ctl_var.rec_id = 0;
    rec_id_restart();
    uint8_t item[XREC_ID_SIZE] = {};
    put_u16le(item, XC_REC_ID);
    put_u64le(item + 16, mark);
    EXPECT_EQ(redo_rec_id(item), 1);
    EXPECT_GT(alloc_rec_id(), last);
}

TEST_F(CataTest, GuidsFromEightThreadsAllDiffer) {
    std::vector<std::vector<std::string>> per(8);
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 12500; i++) {
                uint8_t g[16];
                alloc_guid(g);
                per[t].emplace_back(reinterpret_cast<char*>(g), 16);
            }
        });
    for (auto& t : ts) t.join();
    std::set<std::string> all;
    for (auto& v : per) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), 100000u);
}

TEST_F(CataTest, ObjectTypeNames) {
    EXPECT_STREQ(obj_type_name(4), "Shcema");
    EXPECT_STREQ(obj_type_name(5), "Table");
    EXPECT_STREQ(obj_type_name(7), "Storaged procedure[Function]");
    EXPECT_STREQ(obj_type_name(30), "VPD");
    EXPECT_STREQ(obj_type_name(0), "Unknow");
    EXPECT_STREQ(obj_type_name(31), "Unknow");
    EXPECT_STREQ(obj_type_name(-1), "Unknow");
}

TEST_F(CataTest, ObjectLookupsByNameAndId) {
    Table* sch = sys_tables[SYSTAB_SCHEMAS];
    Record* r = new_sys_record(sch);
    set_field_i4(r, sch, "DB_ID", 1);
    set_field_i4(r, sch, "SCHEMA_ID", 7);
    set_field_i4(r, sch, "USER_ID", 101);
    set_field_str(r, sch, "SCHEMA_NAME", "SALES");
    insert_table_row(sch, r, 0);
    reg_obj_info(1, 101, 7, 0x100010, "ORDERS", 11, false);  // a trigger of that name first
    reg_obj_info(1, 101, 7, 0x100011, "ORDERS", 5, false);
    reg_obj_info(1, 1, 1, 0x100012, "ORDERS", 9, false);

    ObjInfo a = get_obj_info(1, 0, "sales.orders");
    EXPECT_EQ(a.obj_id, 0x100011);  // the trigger row is skipped
    EXPECT_EQ(a.type, 5);
    EXPECT_EQ(a.owner_id, 101);
    EXPECT_STREQ(a.name, "ORDERS");
    EXPECT_EQ(get_obj_info(1, 0, "NOSCHEMA.ORDERS").type, 0);
    EXPECT_EQ(get_obj_info(1, 1, "ORDERS").obj_id, 0x100012);  // the given schema
    _curr_thd->schema_id = 7;
    EXPECT_EQ(get_obj_info(1, 0, "ORDERS").obj_id, 0x100011);  // the session's schema
    EXPECT_EQ(get_obj_info(1, 0x100012).type, 9);
    EXPECT_EQ(get_obj_info(2, 0x100012).type, 0);
    delete_obj_info(1, 0x100012);
    EXPECT_EQ(get_obj_info(1, 0x100012).type, 0);

    // VALID of the object's own row.
    Table* tabs = sys_tables[SYSTAB_TABLES];
    Record* t = new_sys_record(tabs);
    set_field_i4(t, tabs, "DB_ID", 1);
    set_field_i4(t, tabs, "TABLE_ID", 0x100011);
    set_field_str(t, tabs, "TABLE_NAME", "ORDERS");
    set_field_bool(t, tabs, "VALID", true);
    insert_table_row(tabs, t, 0);
    set_obj_valid(1, 5, 0x100011, false);
    OMVar k = i4(0x100011);
    CScan s(1, tabs, "TABLE_ID", &k, false);
    ASSERT_TRUE(s.begin() && s.next());
    EXPECT_FALSE(get_field_bool(&s, "VALID"));
    EXPECT_STREQ(get_field_str(&s, "TABLE_NAME"), "ORDERS");
    set_obj_valid(1, 6, 0x100011, true);  // columns have no row of their own: nothing
}

TEST_F(CataTest, DependenciesBreadthFirstEachOnce) {
    // 1 <- 2 <- 3 <- 2 (a cycle), 1 <- 4 (a table: not followed), 4 <- 5.
    reg_depend(1, 9, 1, 1, 9, 1, 2);
    reg_depend(1, 9, 1, 2, 7, 1, 3);
    reg_depend(1, 7, 1, 3, 9, 1, 2);
    reg_depend(1, 9, 1, 1, 5, 2, 4);
    reg_depend(1, 5, 2, 4, 10, 2, 5);
    reg_depend(1, 9, 1, 1, 9, 1, 2);  // a repeated pair: no second row
    reg_depend(1, 9, 1, 6, 9, 1, 6);  // on itself: nothing
    OMVar one = i4(1);
    CScan s(1, sys_tables[SYSTAB_DEPENDS], "OBJ_ID1", &one, false);
    EXPECT_TRUE(s.begin());
    EXPECT_EQ(s.row_count(), 2);
    EXPECT_FALSE(check_depend(1, 6));

    std::vector<int> order;
    for (List* c = get_depend_list(1, 1); c; c = lnext(c)) order.push_back(static_cast<DependItem*>(lfirst(c))->id2);
    EXPECT_EQ(order, (std::vector<int>{2, 4, 3}));
    EXPECT_TRUE(check_tab_depend(1, 1));
    EXPECT_FALSE(check_tab_depend(1, 2));
    EXPECT_TRUE(check_user_depend(1, 1));  // owner 2's table depends on owner 1's view
    EXPECT_FALSE(check_user_depend(1, 2));
    remove_depended(1, 1, true);
    EXPECT_FALSE(check_depend(1, 1));
    remove_depend(1, 2);
    EXPECT_TRUE(check_depend(1, 2));  // 2 <- 3 stays: only 2's own dependencies went
}

namespace {

// A privilege tree's leaves and AND/OR nodes, kept alive for one test.
struct AuthTree {
    std::vector<AuthChk> nodes = std::vector<AuthChk>(300000);
    size_t used = 0;
    AuthChk* leaf(int op, int obj, int schema, int owner, int kind) {
        AuthChk* n = &nodes.at(used++);
        *n = AuthChk{};
        n->op = op;
        n->leaf = {obj, schema, owner, kind};
        return n;
    }
    AuthChk* join(int code, AuthChk* l, AuthChk* r) {
        AuthChk* n = &nodes.at(used++);
        *n = AuthChk{};
        n->op = code;
        n->node.left = l;
        n->node.right = r;
        return n;
    }
};

// (OBJ_TYPE1, OWNER_ID1, OBJ_ID1, OBJ_TYPE2, OWNER_ID2) of the rows whose dependant is id.
std::multiset<std::tuple<int, int, int, int, int>> depends_on_by(int db, int id) {
    std::multiset<std::tuple<int, int, int, int, int>> out;
    OMVar k = CataTest::i4(id);
    CScan s(db, sys_tables[SYSTAB_DEPENDS], "OBJ_ID2", &k, false);
    if (s.begin())
        while (s.next())
            out.insert({get_field_i4(&s, "OBJ_TYPE1"), get_field_i4(&s, "OWNER_ID1"), get_field_i4(&s, "OBJ_ID1"),
                        get_field_i4(&s, "OBJ_TYPE2"), get_field_i4(&s, "OWNER_ID2")});
    return out;
}

}  // namespace

TEST_F(CataTest, PrivilegeTreeLeavesBecomeDependencies) {
    constexpr int TAB = 0x100030, PROC = 0x100031, SEQ = 0x100032, SYS_SEQ = 0x100033, GONE = 0x100034,
                  PKG = 9000, VIEW = 0x100040;
    reg_obj_info(1, 101, 7, TAB, "T", 5, false);
    reg_obj_info(1, 102, 7, PROC, "P", 7, false);
    reg_obj_info(1, 103, 7, SEQ, "S", 8, false);
    reg_obj_info(1, 104, 7, PKG, "K", 18, false);
    reg_obj_info(1, 1, 1, SYS_SEQ, "SERIAL", 8, true);  // an identity column's sequence
    reg_obj_info(1, 1, 1, 3, "SYS_TABLES_LIKE", 5, false);  // an id of the system range
    AuthTree t;
    // (every table OR T OR T's column 2) AND P's execute, then OR- and AND-nodes holding
    // the sequence, the package, the view itself, a view column, a system object, a
    // temporary id, an id nobody registered, a system-flagged sequence and T again.
    AuthChk* table = t.join(AUTH_CHK_OR,
                            t.join(AUTH_CHK_OR, t.leaf(0, 0, 0, 0, 5), t.leaf(0, TAB, 7, 101, 5)),
                            t.leaf(0, auth_column_id(TAB, 2), 0, 0, 6));
    AuthChk* rest = t.join(AUTH_CHK_AND, t.leaf(2, SEQ, 7, 103, 8), t.leaf(4, PKG, 7, 104, 18));
    rest = t.join(AUTH_CHK_OR, rest, t.leaf(0, VIEW, 7, 101, 9));
    rest = t.join(AUTH_CHK_AND, rest, t.leaf(0, auth_column_id(VIEW, 1), 0, 0, 28));
    rest = t.join(AUTH_CHK_AND, t.leaf(0, 3, 1, 1, 5), rest);
    rest = t.join(AUTH_CHK_AND, rest, t.join(AUTH_CHK_OR, t.leaf(0, FIRST_TEMP_OBJ_ID + 5, 7, 101, 5),
                                             t.leaf(0, GONE, 7, 101, 5)));
    rest = t.join(AUTH_CHK_AND, rest, t.join(AUTH_CHK_AND, t.leaf(2, SYS_SEQ, 1, 1, 8), t.leaf(0, TAB, 7, 101, 5)));
    AuthChk* tree = t.join(AUTH_CHK_AND, t.join(AUTH_CHK_AND, table, t.leaf(4, PROC, 7, 102, 7)), rest);

    reg_proc_depend_items(1, tree, 9, 105, VIEW);
    std::multiset<std::tuple<int, int, int, int, int>> want = {
        {5, 101, TAB, 9, 105}, {7, 102, PROC, 9, 105}, {8, 103, SEQ, 9, 105}, {18, 104, PKG, 9, 105}};
    EXPECT_EQ(depends_on_by(1, VIEW), want) << "each registered object once, by its registry type and owner";
    reg_proc_depend_items(1, tree, 9, 105, VIEW);
    EXPECT_EQ(depends_on_by(1, VIEW), want) << "registering again adds nothing";
    EXPECT_TRUE(depends_on_by(2, VIEW).empty()) << "rows go to the database named";
    reg_proc_depend_items(2, tree, 9, 105, VIEW);
    EXPECT_TRUE(depends_on_by(2, VIEW).empty()) << "no object of the tree is registered in database 2";

    reg_proc_depend_items(1, nullptr, 9, 105, VIEW + 1);
    EXPECT_TRUE(depends_on_by(1, VIEW + 1).empty());

    // A left-deep AND chain as long as a large routine's list of needs: walked without
    // exhausting the stack.
    AuthTree deep;
    AuthChk* chain = deep.leaf(2, SEQ, 7, 103, 8);
    for (int i = 0; i < 140000; i++) chain = deep.join(AUTH_CHK_AND, chain, deep.leaf(4, PROC, 7, 102, 7));
    reg_proc_depend_items(1, chain, 7, 105, VIEW + 2);
    EXPECT_EQ(depends_on_by(1, VIEW + 2).size(), 2u);
}

TEST_F(CataTest, DatabaseDescriptorAndLogin) {
    DBInfo info{};
    ASSERT_TRUE(load_db_info(1, info));
    EXPECT_EQ(info.db_id, 1);
    EXPECT_STREQ(info.name, "SYSTEM");
    EXPECT_EQ(info.owner_id, 1);
    EXPECT_TRUE(info.online);
    EXPECT_STREQ(info.time_zone, "DEFAULT");
    EXPECT_STREQ(info.charset_name, strcmp(g_client_encoding, "GB2312") == 0 ? "GBK" : g_client_encoding);
    EXPECT_FALSE(load_db_info(42, info));
    DBInfo by_name{};
    ASSERT_TRUE(get_db_info("system", by_name));  // database names ignore letter case
    EXPECT_EQ(by_name.db_id, 1);
    EXPECT_FALSE(get_db_info("NOSUCH", by_name));

    // A second database, offline: found, but no login.
    DBLimits none{};
    reg_database(3, "OFFDB", 1, "GB2312", "DEFAULT", "a comment", none, 0);
    Table* t = sys_tables[SYSTAB_DATABASES];
    OMVar k = i4(3);
    {
        CScan s(0, t, "DB_ID", &k, true);
        ASSERT_TRUE(s.begin() && s.next());
        EXPECT_STREQ(get_field_str(&s, "COMMENTS"), "a comment");
        Record* r = new_sys_record(t);
        set_field_bool(r, t, "ONLINE", false);
        s.update(r);
    }
    ASSERT_TRUE(load_db_info(3, info));
    EXPECT_FALSE(info.online);
    EXPECT_STREQ(info.charset_name, "GBK");
    EXPECT_EQ(raised([] { login_database("OFFDB", "SYSDBA", "x"); }), ERR_OPEN_DB_ERR);
    EXPECT_EQ(raised([] { login_database("NOSUCH", "SYSDBA", "x"); }), ERR_OPEN_DB_ERR);
    EXPECT_EQ(raised([] { login_database("SYSTEM", "SYSDBA", "wrong password"); }), ERR_LOGIN_CHK_ERR);
    _curr_thd->db_id = 0;
    login_database("SYSTEM", "SYSDBA", g_sysdba_init_pass);
    EXPECT_EQ(_curr_thd->db_id, 1);
    EXPECT_EQ(_curr_thd->user_id, 1);
}
