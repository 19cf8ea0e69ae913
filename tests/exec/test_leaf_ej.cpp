// test_leaf_ej.cpp: the ejectors whose rows come from outside the node's stores: a remote
// table over a fake database link (the statement sent, the login, the filter, a refused
// login or an unknown link kind, an error in the middle of the answer reaching the
// consumers with nothing left open, the distributed remote-table scan making its ejector)
// and a table function's collection (deleted and NULL elements, objects spread into
// columns, no collection).
#include <algorithm>

#include "dist_recorder.h"
#include "link_fake.h"
#include "scan_ej_fixture.h"
#include "coll_test_util.h"
#include "nodes/eval_nodes.h"
#include "nodes/query.h"
#include "sql/analyze/func_table.h"
#include "sql/plan/plan_expr.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"

namespace {

// Runs ejectors that read a database link, a table function's collection or a file, and checks
// what reaches the consumers. Each run takes a new query id and new consumers, gets an ejector
// either by constructing it or through a scan's run call, executes it and reads the rows back from
// the sinks. For ejectors made by a plan, the tests first spoil or clean what the plan owns, so
// that a shared pointer would show. The link tests also share the static state of Fake, which
// start sets back before each test.
struct RmtScanEjTest : ScanEjTest {
    FileTable* shape = nullptr;  // one INTEGER column: the answer's rows
    void start() override {
        ScanEjTest::start();
        link_session_ops = &fake_ops;
        Fake::sessions = Fake::results = 0;
        Fake::sent.clear();
        Fake::login.clear();
        Fake::charset.clear();
        Fake::login_ok = true;
        Fake::raise_at = -1;
        Fake::rows.clear();
        shape = ftab(path("shape"), {TYPE_I4});
    }
    void TearDown() override {
        link_session_ops = &link_session_ops_default;
        ScanEjTest::TearDown();
    }
    // Call this before every make: each run gets a query id of its own, and the new single
    // consumer makes received() hold one list.
    void fresh() {
        q = ej_new_query_id();
        sinks.clear();
        pes.clear();
        consumers(1);
    }
    // With a null query the ejector builds the statement from the name; otherwise the query is
    // sent as given. Server, login and charset are fixed, so the tests can compare the login text
    // exactly.
    RmtScanEj* make(const char* name, const char* query, int kind = LINK_KIND_OMBU, Eval* filter = nullptr) {
        return ej_new<RmtScanEj>(EJ_HEAD(single(), 1, cols_of(shape), filter), const_cast<char*>("10.0.0.9"), 5200,
                                 const_cast<char*>("SYSTEM"), const_cast<char*>(name), const_cast<char*>("U1"),
                                 const_cast<char*>("sealed"), const_cast<char*>(query), "gb18030_chinese_ci", kind);
    }
};

TEST_F(RmtScanEjTest, OneQueryOverTheLinkItsRowsFiltered) {
    struct Case {
        const char* what;
        const char* name;
        const char* query;
        const char* sent;
    } cases[] = {
        {"the remote name, each part quoted", "SYSDBA.T", nullptr, "SELECT * FROM \"SYSDBA\".\"T\";"},
        {"a quote inside a name is doubled", "A\"B", nullptr, "SELECT * FROM \"A\"\"B\";"},
        {"a part already quoted stays as it is", "\"S.X\".T", nullptr, "SELECT * FROM \"S.X\".\"T\";"},
        {"the creator's text goes unchanged", "T", "SELECT ID FROM T WHERE ID > 0", "SELECT ID FROM T WHERE ID > 0"},
    };
    // The filter ID > 2 leaves 5 and 8. None of the expected statements carries that condition, so
    // the ejector itself has to apply it to the rows that come back.
    Fake::rows = {1, 5, 2, 8};
    for (const Case& c : cases) {
        Fake::sent.clear();
        fresh();
        run(make(c.name, c.query, LINK_KIND_OMBU, id_above(shape, 2)));
        ASSERT_EQ(Fake::sent.size(), 1u) << c.what;
        EXPECT_EQ(Fake::sent[0], c.sent) << c.what;
        EXPECT_EQ(received(), (std::vector<V>{{"5", "8"}})) << c.what;
    }
    EXPECT_EQ(Fake::login, "10.0.0.9:5200/SYSTEM U1/open:sealed") << "the stored password is opened for the login";
    EXPECT_EQ(Fake::charset, "gb18030_chinese_ci");
    EXPECT_EQ(Fake::sessions, 0);
    EXPECT_EQ(Fake::results, 0);
}

TEST_F(RmtScanEjTest, NoAnswerMeansNoRowsAndTheEndIsSent) {
    Fake::rows = {1, 2};
    struct Case {
        const char* what;
        bool login_ok;
        int kind;
    } cases[] = {
        {"a refused login", false, LINK_KIND_OMBU},
        {"a kind without a session class", true, LINK_KIND_ORACLE},
        {"no link kind at all", true, 7},
    };
    for (const Case& c : cases) {
        Fake::login_ok = c.login_ok;
        fresh();
        // The posted counts add up across runs; without the reset the END count of the second case
        // would include the first.
        ejtest::reset_posted();
        run(make("T", nullptr, c.kind));
        EXPECT_EQ(ejtest::posted(EJ_MSG_END).load(), 1) << c.what;
        EXPECT_EQ(received(), std::vector<V>{{}}) << c.what;
        EXPECT_EQ(Fake::sessions, 0) << c.what;
    }
}

TEST_F(RmtScanEjTest, AnErrorWhileReadingReachesTheConsumersAndClosesTheLink) {
    Fake::rows = {1, 2, 3, 4};
    // The fake raises partway through the four rows, while the session and the result are open, so
    // the zero counts below show that the error path closes both.
    Fake::raise_at = 2;
    fresh();
    run_task(make("T", nullptr));
    EXPECT_EQ(read_error(sinks[0]), ERR_NO_SUPPORT);
    EXPECT_EQ(Fake::sessions, 0);
    EXPECT_EQ(Fake::results, 0);
}

// The distributed form of the remote-table scan: one ejector on this node, listed as
// started and placed, with its own copies of the link's texts and of the plan's
// expressions (the plan's texts are spoiled before it runs), its rows shared out.
TEST_F(RmtScanEjTest, TheDistributedRemoteScanMakesItsEjectorHereWithItsOwnCopies) {
    Fake::rows = {1, 5, 2, 8, 9};
    q = ej_new_query_id();
    sinks.clear();
    consumers(2);
    RemoteTable* t = fake_remote_table("SYSDBA.T");
    auto p = plan<RemoteScan>(curr_mem(), t, arr({make_field_val(curr_mem(), t, 0, 0, 0)}), 1, id_above(t, 2),
                              uint16_t(1), uint8_t(1));
    char* ws = p.ws();
    p.scan->init(ws);
    XList started, placed;
    xlist_init(&started);
    xlist_init(&placed);
    Eval* keys[] = {make_field_val(curr_mem(), t, 0, 0, 0)};
    // The return value is the number of ejectors made. Here step 1 sends to step 2, and both lists
    // must name this node, step 1 and ejector 0.
    ASSERT_EQ(p.scan->run(ws, q, int(sinks.size()), pes.data(), 2, 0, DIST_ROUND, 1, keys, &started, &placed), 1);
    const std::vector<std::vector<int>> here{{int(my_node_id), 1, 0}};
    EXPECT_EQ(disttest::entries(&started), here);
    EXPECT_EQ(disttest::entries(&placed), here);
    EXPECT_TRUE(Fake::sent.empty()) << "the link is read only when the ejector runs";

    DataEj* e = get_data_ej(q, 1, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->tag, T_RmtScanEj);
    auto* r = static_cast<RmtScanEj*>(e);
    EXPECT_EQ(r->aim_step, 2);
    EXPECT_EQ(r->aim_pipe, 1);
    EXPECT_EQ(r->eje_mode, DIST_ROUND);
    EXPECT_EQ(r->key_num, 1);
    EXPECT_EQ(r->link_kind, LINK_KIND_OMBU);
    EXPECT_EQ(r->query, nullptr);
    // Different pointers show that the ejector does not share the plan's expressions, which would
    // leave it with dangling ones once the plan is gone.
    EXPECT_NE(r->filter, p.scan->filter2);
    EXPECT_NE(r->targets, p.scan->targets);
    EXPECT_NE(r->keys, keys);
    // Overwrites the characters but not the terminators, so each text keeps its length. If the
    // ejector still pointed at one of them, the x's would appear in the statement or login
    // compared below.
    for (char* text : {p.scan->server, p.scan->database, p.scan->remote_name, p.scan->user, p.scan->password})
        memset(text, 'x', strlen(text));

    // The scan's run call has registered the ejector without reading the link, so the test takes
    // it out of the registry and runs it itself.
    unreg_ejector(e);
    run_task(e);
    ASSERT_EQ(Fake::sent.size(), 1u);
    EXPECT_EQ(Fake::sent[0], "SELECT * FROM \"SYSDBA\".\"T\";");
    EXPECT_EQ(Fake::login, "10.0.0.9:5200/SYSTEM U1/open:sealed");
    EXPECT_EQ(Fake::charset, link_charset_name());
    EXPECT_EQ(all_of(received()), (V{"5", "8", "9"}));
    EXPECT_EQ(Fake::sessions, 0);
    EXPECT_EQ(Fake::results, 0);
    p.scan->clean(ws);
}

// ---------------------------------------------------------------- table functions

struct FuncTEjTest : ScanEjTest {
    static void set_i4(OMVar* c, int v) { colltest::set_i4(c, v); }
    static PlsTab* int_tab(const std::vector<int>& vs) { return colltest::int_tab(vs); }
    static PlsObject* object(int n, int base) { return colltest::object(n, base); }
    // Runs the collection through an ejector with cols INTEGER columns and one consumer. With
    // composite set, an object's attributes are spread over the columns instead of each element
    // giving one value. The ejector takes the collection over, so pass a new one each time.
    V rows(PlsObj* coll, bool composite, int cols, Eval* filter = nullptr) {
        q = ej_new_query_id();
        sinks.clear();
        pes.clear();
        consumers(1);
        std::vector<TypeID> ty(size_t(cols), TYPE_I4);
        FileTable* shape = ftab(path("shape"), ty);
        run(ej_new<FuncTEj>(EJ_HEAD(single(), cols, cols_of(shape), filter), coll, composite));
        return received()[0];
    }
};

TEST_F(FuncTEjTest, ElementsInIndexOrderMissingOnesPassedOver) {
    PlsTab* t = int_tab({10, 20, 30, 40});
    // Indexes start at 1, so this removes 30. The gap is skipped and does not end the walk: 40
    // still arrives.
    del_tab_member1(t, 3);
    EXPECT_EQ(rows(reinterpret_cast<PlsObj*>(t), false, 1), (V{"10", "20", "40"}));
    PlsTab* with_null = int_tab({1, -1, 3});
    EXPECT_EQ(rows(reinterpret_cast<PlsObj*>(with_null), false, 1), (V{"1", "NULL", "3"})) << "a NULL scalar is a row";
    PlsVarray* v = make_pls_varray(10, false, TYPE_I4);
    varray_append(v, 3, false);
    set_i4(nth_varray_member(v, 1), 1);
    set_i4(nth_varray_member(v, 3), 3);
    // Element 2 was never set, so without this flag it would come out as a NULL row like the one
    // above; the flag is what removes it.
    nth_varray_member(v, 2)->buf_word |= VAR_DELETED;
    EXPECT_EQ(rows(reinterpret_cast<PlsObj*>(v), false, 1), (V{"1", "3"}));
    FileTable* one = ftab(path("one"), {TYPE_I4});
    EXPECT_EQ(rows(reinterpret_cast<PlsObj*>(int_tab({1, 5, 9})), false, 1, id_above(one, 4)), (V{"5", "9"}))
        << "the filter";
}

TEST_F(FuncTEjTest, ObjectElementsSpreadIntoColumnsANullOnePassedOver) {
    PlsVarray* v = make_pls_varray(10, false, TypeID(5002));
    varray_append(v, 3, false);
    // object(2, 1) has the attributes 1 and 2, which become the row 1|2. An object element that is
    // NULL gives no row at all, unlike a NULL scalar.
    pls_cell_own(nth_varray_member(v, 1), reinterpret_cast<PlsObj*>(object(2, 1)), false);
    // element 2 stays NULL
    pls_cell_own(nth_varray_member(v, 3), reinterpret_cast<PlsObj*>(object(2, 7)), false);
    EXPECT_EQ(rows(reinterpret_cast<PlsObj*>(v), true, 2), (V{"1|2", "7|8"}));
    // more attributes than the record's first room
    PlsTab* wide = make_pls_tab(0, false, TypeID(5002));
    tab_append(wide, 1, false);
    // The attributes run from 1000 to 1099, so comparing the first two and the last shows that the
    // row keeps both its start and its end.
    pls_cell_own(nth_tab_member(wide, 1), reinterpret_cast<PlsObj*>(object(100, 1000)), false);
    V got = rows(reinterpret_cast<PlsObj*>(wide), true, 100);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(0, 10), "1000|1001|");
    EXPECT_EQ(got[0].substr(got[0].size() - 5), "|1099");
}

TEST_F(FuncTEjTest, NoElementsOrNoCollectionSendOnlyTheEnd) {
    for (PlsObj* c : {static_cast<PlsObj*>(nullptr), reinterpret_cast<PlsObj*>(int_tab({}))}) {
        ejtest::reset_posted();
        EXPECT_TRUE(rows(c, false, 1).empty());
        // Not even an empty data message may be posted, yet the end must still be sent, as it
        // tells the consumer that nothing more will come.
        EXPECT_EQ(ejtest::posted(EJ_MSG_DATA).load(), 0);
        EXPECT_EQ(ejtest::posted(EJ_MSG_END).load(), 1);
    }
}

// ---------------------------------------------------------------- distributed forms

// A file table (heap or text) and a table function in a distributed plan: one ejector made
// on this node, listed as started and placed, with its own copies of the plan's
// expressions (and of the collection, the one given being the ejector's to free); it runs
// after the plan has been cleaned and its rows are shared out among the consumers.
struct LeafRunTest : ScanEjTest {
    // The constant expression keeps a pointer to this type, so it is a member of the fixture and
    // outlives the plan and the ejector.
    TType int_tab_type{};
    // A table function over a constant nested table of the values.
    FuncTable* funct(const std::vector<int>& vals) {
        int_tab_type.tag = TTYPE_TAG_TABLE;
        int_tab_type.type_id = TypeID(5001);
        int_tab_type.elem_type = get_sys_type(TYPE_I4);
        auto* e = static_cast<Expr*>(mc_alloc0(curr_mem(), sizeof(ExprConst)));
        e->tag = T_ExprConst;
        e->type = &int_tab_type;
        OMVar c{};
        pls_cell_own(&c, reinterpret_cast<PlsObj*>(colltest::int_tab(vals)), false);
        e->cached_eval = make_const_node(curr_mem(), &c, int_tab_type.type_id);
        var_clear(&c);
        // The zeroed memory leaves composite false, so the elements are read as scalars into the
        // one INTEGER field.
        auto* t = static_cast<FuncTable*>(mc_alloc0(curr_mem(), sizeof(FuncTable)));
        t->kind = TAB_FUNCTION;
        t->func_expr = e;
        t->field_num = 1;
        t->fields = static_cast<TField*>(mc_alloc0(curr_mem(), sizeof(TField)));
        t->fields[0].type = get_sys_type(TYPE_I4);
        return t;
    }
    // Runs the plan's distributed form, checks what it made, cleans the plan and runs the
    // ejector: the rows all consumers received.
    template <class S>
    V distributed(Plan<S>& p, Table* t, int tag) {
        q = ej_new_query_id();
        sinks.clear();
        pes.clear();
        consumers(2);
        char* ws = p.ws();
        p.scan->init(ws);
        XList started, placed;
        xlist_init(&started);
        xlist_init(&placed);
        Eval* keys[] = {make_field_val(curr_mem(), t, 0, 0, 0)};
        EXPECT_EQ(p.scan->run(ws, q, int(sinks.size()), pes.data(), 2, 0, DIST_ROUND, 1, keys, &started, &placed), 1);
        const std::vector<std::vector<int>> here{{int(my_node_id), 1, 0}};
        EXPECT_EQ(disttest::entries(&started), here);
        EXPECT_EQ(disttest::entries(&placed), here);
        DataEj* e = get_data_ej(q, 1, 0);
        // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded
        // and the method returns before e is used.
        if (!e) {
            ADD_FAILURE() << "no ejector registered";
            return {};
        }
        EXPECT_EQ(e->tag, tag);
        EXPECT_EQ(e->aim_step, 2);
        EXPECT_EQ(e->aim_pipe, 1);
        EXPECT_EQ(e->eje_mode, DIST_ROUND);
        EXPECT_EQ(e->key_num, 1);
        EXPECT_NE(e->keys, keys);
        EXPECT_NE(e->targets, p.scan->targets);
        EXPECT_NE(e->filter, p.scan->filter2);
        // A lost filter would also differ from the plan's, so null is ruled out separately.
        EXPECT_NE(e->filter, nullptr);
        // The plan is cleaned before the ejector runs, so the ejector has to manage without the
        // scan's execution state.
        p.scan->stop(ws);
        p.scan->clean(ws);
        unreg_ejector(e);
        run_task(e);
        V got = all_of(received());
        // How the rows are spread over the consumers is not part of the check. Sorting compares
        // texts, so expected rows are listed in text order.
        std::sort(got.begin(), got.end());
        return got;
    }
};

TEST_F(LeafRunTest, FileTablesAndTableFunctionsMakeTheirEjectorHere) {
    const std::string hp = path("h.dat");
    write(hp, record(1, "one") + record(2, "two") + record(3, "three"));
    FileTable* heap = ftab(hp, {TYPE_I4, TYPE_CHAR}, FILE_FMT_HEAP);
    auto hplan = plan<HeapScan>(curr_mem(), heap, cols_of(heap), 2, id_above(heap, 1), uint16_t(1), uint8_t(1));
    EXPECT_EQ(distributed(hplan, heap, T_HeapScanEj), (V{"2|two", "3|three"}));

    write(path("t.txt"), "1,a\n2,b\n3,c\n");
    FileTable* text = ftab(path("t.txt"), {TYPE_I4, TYPE_CHAR});
    auto tplan = plan<TextScan>(curr_mem(), text, cols_of(text), 2, id_above(text, 1), uint16_t(1), uint8_t(1));
    EXPECT_EQ(distributed(tplan, text, T_BtreeScanEj), (V{"2|b", "3|c"}));  // the text scan's tag, 857

    // Of 10, 20, 30 and 40 the filter above 15 drops just the first.
    FuncTable* f = funct({10, 20, 30, 40});
    auto fplan =
        plan<FuncTScan>(curr_mem(), plan_expr(curr_mem(), f->func_expr), f->func_expr->type, bool(f->composite),
                        arr({make_field_val(curr_mem(), f, 0, 0, 0)}), 1, id_above(f, 15), uint16_t(1), uint8_t(1));
    EXPECT_EQ(distributed(fplan, f, T_FuncTEj), (V{"20", "30", "40"}));
}

}  // namespace
