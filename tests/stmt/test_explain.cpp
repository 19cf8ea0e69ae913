// test_explain.cpp: EXPLAIN and EXPLAIN VERBOSE texts of hand-built plans, as golden texts:
// the executor's operators where their classes exist, and recording stand-ins (with
// readers registered for their tags) for the scan kinds that do not.
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/xstring.h"
#include "exec/group/aggr.h"
#include "exec/row_set/distinct.h"
#include "exec/group/hash_group.h"
#include "exec/join/hash_join.h"
#include "exec/join/index_join.h"
#include "exec/subquery/index_link.h"
#include "exec/hierarchy/level_tree.h"
#include "exec/join/nest_join.h"
#include "exec/row_set/set_oper.h"
#include "exec/group/sort_group.h"
#include "exec/subquery/sub_qry.h"
#include "exec/scan/table_scans.h"
#include "exec/window/window.h"
#include "exec/subquery/with_qry.h"
#include "storage/btree/btidx.h"
#include "harness/wire_bytes.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "stmt/dispatch/explain.h"
#include "storage/table/table.h"
#include "types/charset.h"
#include "stmt_fixture.h"

namespace {

// Every operator and WITH query a test makes, freed when the test ends.
std::vector<std::unique_ptr<Scan>> scans;
// WITH queries are held under their own type, so they go through own_with and not own. TearDown
// empties this list after the operators, so a WithRef is gone before the WithQry it points to.
std::vector<std::unique_ptr<WithQry>> withs;
template <class T>
T* own(T* op) {
    // The list takes ownership, so op must come from new and be handed over once. The caller gets
    // the same pointer back in its own type and can go on setting fields.
    scans.emplace_back(op);
    return op;
}
WithQry* own_with(WithQry* w) {
    withs.emplace_back(w);
    return w;
}

// A stand-in operator of any tag: table and index by name or id, up to two inputs.
struct Stand : Scan {
    // Zeroed at the start, so a name a test leaves out is null and n_inputs is 0. Those nulls are
    // what make the labels fall back to ids.
    ExplainFacts facts{};
    // step and input become the pair in the brackets: Stand(811, 2, 1, 1000, 1000) prints as [(2
    // 1) cost=1000,result_num=1000]. The parameter cost hides the field of that name, hence
    // this->.
    Stand(int tag, uint16_t step, uint8_t input, double cost, double rows) : Scan(tag, 1, 0, input) {
        node_no = step;
        this->cost = cost;
        result_num = rows;
    }
};
// The cast is unchecked and holds only for a Stand. A real operator whose tag has this reader must
// get its built-in reader back before it is printed.
void read_stand(Scan* op, ExplainFacts* f) { *f = static_cast<Stand*>(op)->facts; }

// Tags whose readers are swapped for read_stand during a test. HashJoin, NestJoin, SubQry,
// IndexLink and WithRef objects are printed by their built-in readers in these tests, so their
// tags must stay out of this list.
const int STAND_TAGS[] = {810, 811, 812, 813, 814, 815, 816, 817, 818, 819, 822, 827, 829,
                          833, 834, 835, 837, 838, 840, 841, 842, 843, 845, 846, 847};

// Base of the tests here: it swaps the readers in and out around each test and offers small
// builders for plans. The helpers are static so that free functions such as example_join can use
// them too.
struct Explain : StmtFixture {
    // the built-in readers the stand-ins replace, put back after each test
    std::map<int, ExplainReader> saved;
    // The hook that gives an operator's scan filter and join filter to the verbose text. It is
    // saved here because the Verbose fixture replaces it, while the restoring is done once, in
    // this TearDown.
    void (*saved_conds)(Scan*, Expr**, Expr**) = nullptr;
    void SetUp() override {
        StmtFixture::SetUp();
        saved_conds = explain_path_conds;
        for (int t : STAND_TAGS) saved[t] = set_explain_reader(t, read_stand);
    }
    void TearDown() override {
        // The readers are global, not part of the fixture, so leaving read_stand in place would
        // make later tests cast real operators to Stand.
        for (int t : STAND_TAGS) set_explain_reader(t, saved[t]);
        explain_path_conds = saved_conds;
        scans.clear();
        withs.clear();
        StmtFixture::TearDown();
    }
    static Stand* seq(const char* table, uint16_t step, uint8_t input, double cost, double rows) {
        Stand* s = own(new Stand(811, step, input, cost, rows));
        s->facts.table_name = table;
        return s;
    }
    // Builds the plan text directly, without sending it. The string is made from the returned
    // length, not from a terminator, so a wrong length shows up as a failed comparison.
    static std::string text(DMLNode* plan, bool verbose) {
        int len = 0;
        char* t = explain_text(plan, verbose, &len);
        return std::string(t, size_t(len));
    }
    // The lines of a plan text (CR LF between them).
    static std::vector<std::string> split_lines(const std::string& t) {
        // n separators give n + 1 lines. An empty text gives one empty line, and a text that ends
        // in CR LF gives an empty last line.
        std::vector<std::string> lines;
        for (size_t at = 0;;) {
            size_t e = t.find("\r\n", at);
            lines.push_back(t.substr(at, e == std::string::npos ? std::string::npos : e - at));
            if (e == std::string::npos) break;
            at = e + 2;
        }
        return lines;
    }
    // A left-deep chain of n UNIONs over a scan of T, each with a scan of R on the right.
    static Scan* union_chain(int n) {
        // The chain has 2n + 1 operators: n unions, the leaf T and n scans of R. For 150,000
        // unions the 16-bit step numbers wrap (65536 becomes 0), so tests of long chains must find
        // lines by their labels and not by step.
        Scan* top = seq("T", 1, 1, 0, 0);
        for (int i = 0; i < n; i++) {
            Stand* u = own(new Stand(829, uint16_t(i + 2), 1, 0, 0));
            u->facts.setop = 1;
            // The chain so far becomes the first input, which is what puts the depth on the left;
            // the second input is always a single scan.
            u->facts.inputs[0] = top;
            u->facts.inputs[1] = seq("R", 1, 2, 0, 0);
            u->facts.n_inputs = 2;
            top = u;
        }
        return top;
    }
    // The node is zeroed, so with_queries and the other fields not set here are null or 0. A
    // caller that casts the result to a node type other than SelectNode must pass that type's
    // size, or its writes may run past the allocation.
    static DMLNode* plan_of(int tag, Scan* root, size_t size = sizeof(SelectNode)) {
        DMLNode* p = static_cast<DMLNode*>(mc_alloc0(curr_mem(), size));
        p->tag = tag;
        p->root = root;
        return p;
    }
};

// In the plain form the leading number is the level, so both inputs show 2. The verbose form
// counts lines instead and shows 2 and 3 for the same plan.
const char* HJ_EXAMPLE = "1   HashJoin[(3 1) cost=1200,result_num=1000]\r\n"
                         "2     SeqScan[(2 1) cost=1000,result_num=1000](table=T1)\r\n"
                         "2     SeqScan[(1 2) cost=100,result_num=100](table=T2)";

// T1 is the first input and T2 the second, and they print in that order although T2 has the lower
// step number. The verbose tests reach the T1 scan again as j->probe.
HashJoin* example_join() {
    HashJoin* j = own(new HashJoin(1, nullptr, Explain::seq("T1", 2, 1, 1000, 1000), Explain::seq("T2", 1, 2, 100, 100),
                                   0, nullptr, nullptr, nullptr, nullptr, JOIN_INNER, 3, 1));
    // The estimates are not constructor arguments; without these two lines the join would print
    // cost=0,result_num=0.
    j->cost = 1200;
    j->result_num = 1000;
    return j;
}

TEST_F(Explain, HashJoinExampleAndItsAnswer) {
    DMLNode* plan = plan_of(T_SelectNode, example_join());
    EXPECT_EQ(text(plan, false), HJ_EXAMPLE);
    dml_explain(plan);
    std::string t = HJ_EXAMPLE;
    // The answer is a head "A" with one column, then one row "R" whose single value is the whole
    // plan text. The line breaks stay inside that value; a plan line is not a row.
    EXPECT_EQ(s.sent, "A" + wire_u32(1) + wire_text("plan_path") + wire_u32(30) + wire_u32(0xFFFFFFFFu) + wire_u32(0) +
                          "R" + wire_text(t));
}

TEST_F(Explain, InsertOfValuesAnswersItsOneLine) {
    // a plan that runs no operator still shows what it does
    dml_explain(plan_of(T_InsertNode, nullptr, sizeof(InsertNode)));
    // The node is all zeros apart from its tag, so it has no table name and no rows; the line is
    // still printed, with an empty name and rows=0.
    EXPECT_EQ(s.sent, "A" + wire_u32(1) + wire_text("plan_path") + wire_u32(30) + wire_u32(0xFFFFFFFFu) + wire_u32(0) +
                          "R" + wire_text("1   Insert Values(table=,rows=0)"));
    // Other plans without an operator give an empty text, and even the verbose form then adds no
    // Tips separator.
    EXPECT_EQ(text(plan_of(T_UpdateNode, nullptr), true), "");
    // An unknown plan tag gives nothing, although its root is an operator that could be printed.
    EXPECT_EQ(text(plan_of(999, example_join()), false), "");
}

TEST_F(Explain, WithQueriesComeFirstThenTheMainQuery) {
    WithQry* w1 = own_with(new WithQry(1, nullptr, seq("A", 1, 1, 10, 5)));
    w1->name = "W1";
    WithQry* w2 = own_with(new WithQry(1, nullptr, seq("B", 2, 1, 20, 6)));
    w2->name = "W2";
    // The reference shows the name of its WITH query but does not walk into it. W1's scan
    // therefore appears once, in its own section, and each section starts its levels at 1 again.
    WithRef* ref = own(new WithRef(1, nullptr, w1, nullptr, 3, 1));
    ref->cost = 4;
    ref->result_num = 5;
    SelectNode* plan = static_cast<SelectNode*>(plan_of(T_SelectNode, ref));
    // lappend on a null list starts a new one. The sections come out in list order, W1 and then
    // W2.
    plan->with_queries = lappend(lappend(nullptr, w1), w2);
    EXPECT_EQ(text(plan, false), "With Query(W1)\r\n1   SeqScan[(1 1) cost=10,result_num=5](table=A)\r\n"
                                 "With Query(W2)\r\n1   SeqScan[(2 1) cost=20,result_num=6](table=B)\r\n"
                                 "Main Query\r\n1   WithRef[(3 1) cost=4,result_num=5](WithQry=W1)");
    // without WITH queries there is no "Main Query" line
    EXPECT_EQ(text(plan_of(T_SelectNode, ref), false), "1   WithRef[(3 1) cost=4,result_num=5](WithQry=W1)");
}

TEST_F(Explain, JoinLabelsAndInputOrder) {
    // a right outer nested loop is kept as a left one with its inputs exchanged
    NestJoin* nj = own(
        new NestJoin(1, nullptr, seq("R", 2, 1, 7, 7), seq("L", 1, 2, 3, 3), nullptr, nullptr, JOIN_LEFT, false, 3, 1));
    // The inputs print in the order the constructor took them, R and then L. The join's own
    // estimates were never set and show as 0.
    EXPECT_EQ(text(plan_of(T_SelectNode, nj), false), "1   NestJoin Left Outer[(3 1) cost=0,result_num=0]\r\n"
                                                      "2     SeqScan[(2 1) cost=7,result_num=7](table=R)\r\n"
                                                      "2     SeqScan[(1 2) cost=3,result_num=3](table=L)");
    HashJoin* hj = example_join();
    // Printing reads just the field and does not run the join, so changing the type after
    // construction is enough. The 25 characters compared below end at the opening bracket, which
    // leaves the estimates out.
    hj->jtype = JOIN_RIGHT;
    EXPECT_EQ(text(plan_of(T_SelectNode, hj), false).substr(0, 25), "1   HashJoin Right Outer[");
}

// The index link shows its direction, then its outer and its inner input.
TEST_F(Explain, IndexLinkShowsItsDirectionAndInputs) {
    // The direction changes the dir= value alone; the outer input stays first for both values.
    for (int dir : {1, 0}) {
        Stand* outer = seq("O", 1, 1, 3, 3);
        Stand* inner = seq("I", 2, 2, 7, 7);
        IndexLink* l = own(new IndexLink(0, 0, outer, inner, 0, nullptr, nullptr, nullptr, 0, nullptr, dir, 0, nullptr,
                                         nullptr, 4, 1));
        l->cost = 2;
        l->result_num = 3;
        EXPECT_EQ(text(plan_of(T_SelectNode, l), false),
                  "1   IndexLink[(4 1) cost=2,result_num=3,dir=" + std::to_string(dir) +
                      "]\r\n"
                      "2     SeqScan[(1 1) cost=3,result_num=3](table=O)\r\n"
                      "2     SeqScan[(2 2) cost=7,result_num=7](table=I)");
    }
}

TEST_F(Explain, EveryLabel) {
    // The expected texts are compared to the last character, trailing blanks included, and carry
    // no line number or indent because form_explain_str adds the label alone. Where a name is
    // missing the ids appear: 813 with a table but no index prints both 70 and 71.
    struct Case {
        int tag;
        const char* table;
        const char* index;
        int extra;  // join type, set operation or direction
        const char* expect;
    } cases[] = {
        {810, nullptr, nullptr, 0, "HashScan[(4 2) cost=2,result_num=3]"},
        {811, nullptr, nullptr, 0, "SeqScan[(4 2) cost=2,result_num=3](table_id=70)"},
        {813, "T", "I", 0, "BtIdxScan[(4 2) cost=2,result_num=3](table=T)(index=I)"},
        {813, "T", nullptr, 0, "BtIdexScan[(4 2) cost=2,result_num=3](tab_id=70)(idx_id=71)"},
        {814, "T", nullptr, 0, "BtUniScan[(4 2) cost=2,result_num=3](table=T)"},
        {814, nullptr, nullptr, 0, "BtUniScan[(4 2) cost=2,result_num=3](tab_id=70)"},
        {815, "T", "I", 0, "RtdxScan[(4 2) cost=2,result_num=3](table=T,index=I)"},
        {815, nullptr, nullptr, 0, "RtIdxScan[(4 2) cost=2,result_num=3](tab_id=70,idx_id=71)"},
        {816, "T", nullptr, 0, "TidScan[(4 2) cost=2,result_num=3](table=T)"},
        {817, "T", "I", 0, "FTIdxScan[(4 2) cost=2,result_num=3](table=T,index=I)"},
        {817, nullptr, nullptr, 0, "FTIdxScan[(4 2) cost=2,result_num=3](tab_id=70,idx_id=71)"},
        {818, "T", nullptr, 0, "IotSeqScan[(4 2) cost=2,result_num=3](table=T)"},
        {819, nullptr, nullptr, 0, "IotIdxScan[(4 2) cost=2,result_num=3](tab_id=70)"},
        {822, "T", "I", 0, "BitmapScan[(4 2) cost=2,result_num=3](table=T)"},
        {822, "T", nullptr, 0, "BitmapScan[(4 2) cost=2,result_num=3](tab_id=70)"},
        {827, nullptr, nullptr, 3, "IndexJoin Right Outer[(4 2) cost=2,result_num=3]"},
        {827, nullptr, nullptr, 2, "IndexJoin[(4 2) cost=2,result_num=3]"},
        {829, nullptr, nullptr, 1, "Union[(4 2) cost=2,result_num=3]"},
        {829, nullptr, nullptr, 101, "Union All[(4 2) cost=2,result_num=3]"},
        {829, nullptr, nullptr, 2, "Intersect[(4 2) cost=2,result_num=3]"},
        {829, nullptr, nullptr, 3, "Except[(4 2) cost=2,result_num=3]"},
        {833, nullptr, nullptr, 0, "SortGroup[(4 2) cost=2,result_num=3]"},
        {834, nullptr, nullptr, 0, "HashGroup[(4 2) cost=2,result_num=3]"},
        {835, nullptr, nullptr, 0, "Aggr[(4 2) cost=2,result_num=3]"},
        {837, nullptr, nullptr, 0, "Distinct[(4 2) cost=2,result_num=3]"},
        {838, "R@L", nullptr, 0, "RemoteScan[(4 2) cost=2,result_num=3](table=R@L)"},
        {841, "F", nullptr, 0, "TextScan[(4 2) cost=2,result_num=3](table=F)"},
        {842, nullptr, nullptr, 0, "VTScan"},
        {845, nullptr, nullptr, 0, "Window  "},
        {846, nullptr, nullptr, 0, "ConnectBy  "},
        {847, nullptr, nullptr, 0, "EjCollector "},
        {812, nullptr, nullptr, 0, "ISrcScan[(4 2) cost=2,result_num=3]"},
        {840, nullptr, nullptr, 0, "HeapScan[(4 2) cost=2,result_num=3]"},
        {843, nullptr, nullptr, 0, "FuncTScan[(4 2) cost=2,result_num=3]"},
    };
    for (const Case& c : cases) {
        // 2.4 and 2.6 show that estimates are rounded and not cut off: they print as cost=2 and
        // result_num=3. Step 4 and input 2 give the pair (4 2).
        Stand* op = own(new Stand(c.tag, 4, 2, 2.4, 2.6));
        op->facts.table_id = 70;
        op->facts.index_id = 71;
        // The remote and text scans take their table from name and not from table_name, so the
        // case's text has to go there.
        if (c.tag == 838 || c.tag == 841) op->facts.name = c.table;
        else op->facts.table_name = c.table;
        op->facts.index_name = c.index;
        // One number feeds several fields, as each label looks at its own. For a set operation 101
        // splits into setop 1 with ALL, giving "Union All", while 1 gives "Union"; for an index
        // join 3 is the right outer type.
        op->facts.jtype = c.extra;
        op->facts.setop = c.extra % 100;
        op->facts.setop_all = c.extra > 100;
        op->facts.dir = c.extra;
        XString out;
        form_explain_str(op, 2, out);
        char* t = out.to_text(curr_mem());
        EXPECT_STREQ(t, c.expect) << c.tag;
    }
    // a storage scan has no label: nothing, and its inputs are not walked
    Stand* storage = own(new Stand(800, 1, 1, 0, 0));
    storage->facts.inputs[0] = seq("X", 1, 1, 0, 0);
    storage->facts.n_inputs = 1;
    XString out;
    form_explain_str(storage, 2, out);
    EXPECT_EQ(out.length, 0);
}

// The executor's own operator classes: their readers give the labels the table and index
// names or ids, the join type and set operation, and each kind's inputs in printing order.
TEST_F(Explain, ExecutorOperatorsShowTheirFieldsAndInputs) {
    // The operators below are real classes and no Stand, so read_stand would read past their own
    // fields. Their built-in readers must be back before the first text is made.
    for (int t : {TAG_SEQ_SCAN, TAG_BTIDX_SCAN, TAG_INDEX_JOIN, TAG_SET_OPER, TAG_SORT_GROUP, TAG_HASH_GROUP, TAG_AGGR,
                  TAG_DISTINCT, TAG_WINDOW, TAG_LEVEL_TREE})
        set_explain_reader(t, saved[t]);
    MemCtx* mem = curr_mem();
    // The descriptors are zeroed and get just the fields the labels need. They belong to the
    // memory context, so they are not passed to own.
    Table* t1 = static_cast<Table*>(mc_alloc0(mem, sizeof(Table)));
    t1->hdr.name = const_cast<char*>("T1");
    t1->hdr.obj_id = 70;
    Table* t2 = static_cast<Table*>(mc_alloc0(mem, sizeof(Table)));
    t2->hdr.name = const_cast<char*>("T2");
    t2->hdr.obj_id = 71;
    Index* i2 = static_cast<Index*>(mc_alloc0(mem, sizeof(Index)));
    // The index scan's label takes its table name through this pointer and would print T2 and I2;
    // the ids beside it are for labels without names.
    i2->table = t2;
    i2->table_id = 71;
    i2->index_id = 72;
    i2->name = "I2";
    // Sets the four printed values on an operator already built. The input number is kept in para,
    // and the result is a plain Scan*, ready to be another operator's input.
    auto estimate = [](Scan* op, uint16_t step, uint8_t input, double cost, double rows) {
        op->node_no = step;
        op->para = input;
        op->cost = cost;
        op->result_num = rows;
        return op;
    };
    // Hides the fixture's seq within this test: the scans made here are real SeqScan objects over
    // a Table, with fixed estimates 10 and 20.
    auto seq = [&](Table* t, uint16_t step, uint8_t input) {
        return estimate(own(new SeqScan(mem, t, nullptr, 0, nullptr, nullptr, false, false)), step, input, 10, 20);
    };
    auto idx = [&](Index* i, uint16_t step, uint8_t input) {
        return estimate(
            own(new BtIdxScan(mem, i, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, false, false)), step,
            input, 5, 6);
    };
    const std::string seq_t1 = "SeqScan[(1 1) cost=10,result_num=20](table=T1)";

    // a right outer index join: the probed index scan first, then the batched input
    IndexJoin* ij = own(new IndexJoin(mem, 0, nullptr, idx(i2, 1, 2), seq(t1, 2, 1), 0, nullptr, 0, nullptr, nullptr,
                                      nullptr, nullptr, JOIN_RIGHT, 3, 1));
    estimate(ij, 3, 1, 30, 40);
    EXPECT_EQ(text(plan_of(T_SelectNode, ij), false),
              "1   IndexJoin Right Outer[(3 1) cost=30,result_num=40]\r\n"
              "2     BtIdxScan[(1 2) cost=5,result_num=6](table=T2)(index=I2)\r\n"
              "2     SeqScan[(2 1) cost=10,result_num=20](table=T1)");
    // without descriptors the scans print their ids
    Index* bare = static_cast<Index*>(mc_alloc0(mem, sizeof(Index)));
    // This index has neither a table nor a name, so its scan prints the ids 81 and 82.
    bare->table_id = 81;
    bare->index_id = 82;
    // The constructor that takes ids instead of a Table: the 80 is the one that comes out as
    // table_id=80.
    SeqScan* by_id = own(
        new SeqScan(mem, 1, 80, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, false, 1, 1));
    SetOper* u = own(new SetOper(mem, estimate(by_id, 1, 1, 10, 20), idx(bare, 2, 2), SETOP_UNION, true, 3, 1));
    estimate(u, 3, 1, 1, 2);
    EXPECT_EQ(text(plan_of(T_SelectNode, u), false),
              "1   Union All[(3 1) cost=1,result_num=2]\r\n"
              "2     SeqScan[(1 1) cost=10,result_num=20](table_id=80)\r\n"
              "2     BtIdexScan[(2 2) cost=5,result_num=6](tab_id=81)(idx_id=82)");
    // Only the first 11 characters, up to the bracket, are compared, because this test is about
    // the label and no estimate was set.
    SetOper* ex = own(new SetOper(mem, seq(t1, 1, 1), seq(t1, 1, 2), SETOP_EXCEPT, false, 3, 1));
    EXPECT_EQ(text(plan_of(T_SelectNode, ex), false).substr(0, 11), "1   Except[");

    // the one-input operators, each over a sequential scan
    struct Case {
        // Each operator is built as step 2, input 1, and keeps zero estimates. Window and
        // ConnectBy print no brackets, just a label with two trailing blanks.
        Scan* op;
        const char* label;
    } cases[] = {
        {own(new SortGroup(mem, seq(t1, 1, 1), 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 2, 1, nullptr, nullptr,
                           0)),
         "SortGroup[(2 1) cost=0,result_num=0]"},
        {own(new HashGroup(mem, seq(t1, 1, 1), 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 2, 1, nullptr)),
         "HashGroup[(2 1) cost=0,result_num=0]"},
        {own(new Aggr(mem, seq(t1, 1, 1), nullptr, 0, nullptr, nullptr, 2, 1, nullptr, 0, nullptr)),
         "Aggr[(2 1) cost=0,result_num=0]"},
        {own(new Distinct(mem, seq(t1, 1, 1), nullptr, 0, 0, 2, 1)), "Distinct[(2 1) cost=0,result_num=0]"},
        {own(new Window(seq(t1, 1, 1), 0, nullptr, 0, nullptr, 0, nullptr, 2, 1)), "Window  "},
        {own(new LevelTree(seq(t1, 1, 1), nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, false,
                           2, 1)),
         "ConnectBy  "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(plan_of(T_SelectNode, c.op), false), "1   " + std::string(c.label) + "\r\n2     " + seq_t1)
            << c.label;
}

TEST_F(Explain, DeepPlanPrintsLevel200AtItsWidth) {
    Scan* leaf = seq("T", 1, 1, 0, 0);
    Scan* top = leaf;
    // 204 sub-queries over one scan make 205 levels, enough to pass level 200, where the number
    // and the indent stop growing.
    for (int i = 0; i < 204; i++) {
        SubQry* q = own(new SubQry(1, nullptr, top));
        q->node_no = uint16_t(i + 2);
        q->para = 1;
        top = q;
    }
    std::string t = text(plan_of(T_SelectNode, top), false);
    std::vector<std::string> lines = split_lines(t);
    ASSERT_EQ(lines.size(), 205u);
    EXPECT_EQ(lines[0].substr(0, 4), "1   ");
    // A label starts at column 2 * level + 2: level 1 has 4 characters before it and level 199 has
    // 400, three digits and 397 blanks.
    EXPECT_EQ(lines[198].substr(0, 400), "199" + std::string(397, ' '));
    // From level 200 on each line starts with "200" and has its label at column 402. Levels 201
    // and 205 check that neither the number nor the indent goes further.
    for (int level : {200, 201, 205}) {
        const std::string& l = lines[size_t(level - 1)];
        EXPECT_EQ(l.substr(0, 402), "200" + std::string(399, ' ')) << level;
        EXPECT_NE(l[402], ' ') << level;
    }
    EXPECT_EQ(lines[204].substr(402), "SeqScan[(1 1) cost=0,result_num=0](table=T)");
}

// A left-deep chain of 150,000 set operations (a statement of the longest allowed length
// holds that many) prints every operator in depth-first order without one stack frame
// per level, plain and verbose alike.
TEST_F(Explain, AChainDeeperThanTheStackPrintsInDepthFirstOrder) {
    const int n = 150000;
    Scan* top = union_chain(n);
    for (bool verbose : {false, true}) {
        std::string t = text(plan_of(T_SelectNode, top), verbose);
        std::vector<std::string> lines = split_lines(t);
        // every operator, depth first: the left spine down to the leaf T, then each right
        // input R from the foot up (verbose adds its separator and tips after them)
        ASSERT_GE(lines.size(), size_t(2 * n + 1)) << verbose;
        EXPECT_NE(lines[size_t(n)].find("(table=T)"), std::string::npos) << verbose;
        EXPECT_NE(lines[size_t(n) + 1].find("(table=R)"), std::string::npos) << verbose;
        EXPECT_NE(lines[size_t(2 * n)].find("(table=R)"), std::string::npos) << verbose;
        // The last line before T must still be a union, which has no table in its label; with the
        // checks above this fixes where the spine ends.
        EXPECT_EQ(lines[size_t(n) - 1].find("(table="), std::string::npos) << verbose;
    }
}

// The text of a long chain converted to a client's character set past the statement's
// memory bound: the statement is refused (ERR_TASK_MEM_LIMIT) with nothing of its answer sent. The
// column head went first before, and the client, reading the error as the value's length,
// waited for a value that never came until it gave the connection up.
TEST_F(Explain, AnAnswerRefusedForItsMemorySendsNothing) {
    // Built before the bounded context becomes current, so the plan's nodes are not counted
    // against the limit. 3,000 unions give 6,001 lines, most of them about 400 blanks wide, which
    // takes the text past a million characters.
    DMLNode* plan = plan_of(T_SelectNode, union_chain(3000));
    CharSet* gbk = load_charset("gbk");
    ASSERT_NE(gbk, nullptr);
    s.dbc.client_charset = gbk;
    BinMem* mem = create_bin_mem(curr_mem(), 64 * 1024, false);
    int err = 0;
    {
        // Makes mem the current context for this block, so that what dml_explain allocates counts
        // against its limit.
        CurrMemScope in_mem(mem);
        int len = 0;
        // A first run, done without the bound, just to learn the length of the text from which the
        // limit is worked out.
        mc_free(explain_text(plan, false, &len));
        ASSERT_GT(len, 1000000);
        // room for building the text (its chunks and its copy), not for a conversion
        // beside the copy (two bytes a character for GBK)
        mem->limit = mem->bytes_held + uint64_t(len) * 5 / 2;
        try {
            dml_explain(plan);
        } catch (const OMEx& e) {
            // err stays 0 if nothing is thrown, so an answer that unexpectedly fits fails the
            // check below.
            err = e.number;
        }
        mem->limit = 0;
    }
    EXPECT_EQ(err, ERR_TASK_MEM_LIMIT);
    EXPECT_EQ(s.sent.size(), 0u);
    clear_error_slot();
    s.dbc.client_charset = nullptr;
    // Must come after the block above has ended, when mem is no longer the current context.
    destroy_mem_ctx(mem);
}

TEST_F(Explain, MultiTableInsertListsItsTargets) {
    // An insert target with just its tag and a named table, which is all that an INTO line shows.
    auto table = [](const char* name) {
        Table* t = static_cast<Table*>(mc_alloc0(curr_mem(), sizeof(Table)));
        t->hdr.name = const_cast<char*>(name);
        InsertNode* n = static_cast<InsertNode*>(mc_alloc0(curr_mem(), sizeof(InsertNode)));
        n->tag = T_InsertNode;
        n->table = t;
        return n;
    };
    InsertMultiTabNode* p =
        static_cast<InsertMultiTabNode*>(plan_of(T_InsertMultiTabNode, nullptr, sizeof(InsertMultiTabNode)));
    // The source plan follows the targets and goes on from their level: the INTO lines are at 2,
    // so the sub-query prints at 3 and its scan at 4.
    SubQry* src = own(new SubQry(1, nullptr, seq("S", 1, 1, 9, 8)));
    src->node_no = 2;
    src->para = 1;
    p->root = src;
    p->when_count = 2;
    // One list of targets for each WHEN branch, so the array must have when_count entries. The
    // ELSE targets are a separate list and print after them.
    p->when_inserts = static_cast<List**>(mc_alloc0(curr_mem(), 2 * sizeof(List*)));
    p->when_inserts[0] = lappend(nullptr, table("TA"));
    p->when_inserts[1] = lappend(nullptr, table("TB"));
    p->else_inserts = lappend(nullptr, table("TC"));
    EXPECT_EQ(text(p, false), "1   Insert Multi-Table\r\n2     INTO TA\r\n2     INTO TB\r\n2     INTO TC\r\n"
                              "3       SubQuery[(2 1) cost=0,result_num=0]\r\n"
                              "4         SeqScan[(1 1) cost=9,result_num=8](table=S)");
    // verbose: the source from line 3 at width 8, its input at line 4 and width 10
    EXPECT_EQ(text(p, true), "1   Insert Multi-Table\r\n2     INTO TA\r\n2     INTO TB\r\n2     INTO TC\r\n"
                             "3       SubQuery[(2 1) cost=0,result_num=0]\r\n"
                             "4         SeqScan[(1 1) cost=9,result_num=8](table=S)"
                             "\r\n-----------------------Tips--------------------------\r\n\r\n");
}

TEST_F(Explain, EstimatesPrintAsWholeNumbers) {
    // Values are rounded to whole numbers, 2.6 to 3 and 0.4 to 0, and large ones are written out
    // in full: 1e9 prints as 1000000000, with no exponent.
    struct Case {
        double cost, rows;
        const char* expect;
    } cases[] = {
        {0, 0, "HashScan[(1 1) cost=0,result_num=0]"},
        {2.6, 0.4, "HashScan[(1 1) cost=3,result_num=0]"},
        {1e9, 12345678.9, "HashScan[(1 1) cost=1000000000,result_num=12345679]"},
    };
    for (const Case& c : cases) {
        Stand op(810, 1, 1, c.cost, c.rows);
        XString out;
        form_explain_str(&op, 2, out);
        EXPECT_STREQ(out.to_text(curr_mem()), c.expect);
    }
}

// ---- VERBOSE

std::map<Scan*, std::pair<Expr*, Expr*>> conds;
void conds_of(Scan* op, Expr** scan_filter, Expr** join_filter) {
    auto it = conds.find(op);
    // An operator without an entry leaves both outputs as the caller set them. The lookup uses
    // find, so asking about an operator adds no empty entry to the map.
    if (it == conds.end()) return;
    *scan_filter = it->second.first;
    *join_filter = it->second.second;
}

Expr* column(const char* tab, const char* name) {
    // The size and the tag given to newNode must match the type it is cast to. The names are
    // copied into the current memory context, and the pair prints as "T1"."A".
    ExprAttr* a = reinterpret_cast<ExprAttr*>(newNode(sizeof(ExprAttr), T_ExprColumn));
    a->table_name = mc_strdup(curr_mem(), tab);
    a->field_name = mc_strdup(curr_mem(), name);
    return a;
}
// A condition that prints as EXISTS (SublkExpr_n). The plan hangs on the query's from_op, and the
// verbose text prints it later in a section with that number.
Expr* exists(Scan* plan) {
    ExprSubLink* s = reinterpret_cast<ExprSubLink*>(newNode(sizeof(ExprSubLink), T_ExprSubLink));
    s->kind = 0;
    s->subquery = reinterpret_cast<Query*>(newNode(sizeof(Query), T_Query));
    s->subquery->kind = 1;
    s->subquery->from_op = plan;
    return s;
}
Expr* both(Expr* l, Expr* r) {
    ExprBool* b = reinterpret_cast<ExprBool*>(newNode(sizeof(ExprBool), T_ExprAnd));
    b->op = mc_strdup(curr_mem(), "AND");
    b->left = l;
    b->right = r;
    return b;
}

// The leading line break ends the last plan line. Condition lines follow directly, and one more
// line break closes the section even when there are none.
const std::string TIPS = "\r\n-----------------------Tips--------------------------\r\n";

struct Verbose : Explain {
    void SetUp() override {
        // Must run first: the base SetUp saves the current hook, and if conds_of were already
        // installed it would be saved and put back as if it were the original.
        Explain::SetUp();
        // The map is keyed by operator address and outlives a test. A later operator could get the
        // address of a freed one and would then inherit its conditions.
        conds.clear();
        explain_path_conds = conds_of;
    }
};

TEST_F(Verbose, NoConditionsStillEndWithTheSeparator) {
    // The second scan is numbered 3 because the verbose form counts lines, while its indent still
    // follows its level, the same as for the first scan.
    EXPECT_EQ(text(plan_of(T_SelectNode, example_join()), true),
              "1   HashJoin[(3 1) cost=1200,result_num=1000]\r\n"
              "2     SeqScan[(2 1) cost=1000,result_num=1000](table=T1)\r\n"
              "3     SeqScan[(1 2) cost=100,result_num=100](table=T2)" +
                  TIPS + "\r\n");
}

TEST_F(Verbose, ConditionsAndSubQueriesInOrder) {
    HashJoin* j = example_join();
    // T1's filter holds two sub-queries; the first one's own filter holds a third
    Stand* inner1 = seq("U", 1, 1, 1, 1);
    conds[inner1] = {exists(seq("V", 1, 1, 1, 1)), nullptr};
    // Numbers are handed out as conditions are printed: T1's filter takes 1 and 2, and the third
    // is met only when section 1 prints its own filter. Section 3 follows its parent at once, so
    // the order of sections is 1, 3, 2.
    conds[j->probe] = {both(exists(inner1), exists(seq("W", 1, 1, 1, 1))), nullptr};
    // A null scan filter prints no line, so the join has just its join_filter. The leading number
    // of a condition is the plan line it belongs to: 1 for the join, 2 for the scan of T1.
    conds[j] = {nullptr, column("T1", "A")};
    std::string sub1 = "SublkExpr_1:\r\n1   SeqScan[(1 1) cost=1,result_num=1](table=U)" + TIPS +
                       "1   scan_filter:  EXISTS (SublkExpr_3)\r\n\r\n";
    std::string sub3 = "SublkExpr_3:\r\n1   SeqScan[(1 1) cost=1,result_num=1](table=V)" + TIPS + "\r\n";
    std::string sub2 = "SublkExpr_2:\r\n1   SeqScan[(1 1) cost=1,result_num=1](table=W)" + TIPS + "\r\n";
    EXPECT_EQ(text(plan_of(T_SelectNode, j), true),
              "1   HashJoin[(3 1) cost=1200,result_num=1000]\r\n"
              "2     SeqScan[(2 1) cost=1000,result_num=1000](table=T1)\r\n"
              "3     SeqScan[(1 2) cost=100,result_num=100](table=T2)" +
                  TIPS + "1   join_filter: \"T1\".\"A\"\r\n" +
                  "2   scan_filter: ( EXISTS (SublkExpr_1) ) AND ( EXISTS (SublkExpr_2))\r\n\r\n" + sub1 + sub3 + sub2);
}

TEST_F(Verbose, SubQueryNumbersRunAcrossWithSections) {
    Stand* a = seq("A", 1, 1, 0, 0);
    conds[a] = {exists(seq("X", 1, 1, 0, 0)), nullptr};
    WithQry* w = own_with(new WithQry(1, nullptr, a));
    w->name = "W";
    Stand* main_scan = seq("B", 2, 1, 0, 0);
    // The WITH section prints its sub-query before the main query starts, so X gets number 1 and Y
    // gets 2; the count does not start again with the new section.
    conds[main_scan] = {exists(seq("Y", 1, 1, 0, 0)), nullptr};
    SelectNode* plan = static_cast<SelectNode*>(plan_of(T_SelectNode, main_scan));
    plan->with_queries = lappend(nullptr, w);
    std::string t = text(plan, true);
    size_t first = t.find("SublkExpr_1:\r\n");
    size_t main = t.find("Main Query\r\n");
    size_t second = t.find("SublkExpr_2:\r\n");
    // npos is the largest value, so the order checks below would mean little if a section were
    // missing. A missing "Main Query" still fails there, as npos cannot be less than second.
    ASSERT_NE(first, std::string::npos) << t;
    ASSERT_NE(second, std::string::npos) << t;
    EXPECT_LT(first, main);
    EXPECT_LT(main, second);
    EXPECT_NE(t.find("1   scan_filter:  EXISTS (SublkExpr_2)\r\n"), std::string::npos) << t;
}

TEST_F(Verbose, TipsNumbersKeepFourCharacters) {
    // head_tips pads to four characters and cuts at four: 7 becomes "7" with three blanks and
    // 12345 becomes "1234". The buffer needs room for those four and the terminator.
    char buf[8];
    EXPECT_STREQ(head_tips(buf, 7), "7   ");
    EXPECT_STREQ(head_tips(buf, 1000), "1000");
    EXPECT_STREQ(head_tips(buf, 12345), "1234");
    // a thousand-line plan: the condition of line 1000 has no blank before its kind
    Stand* leaf = seq("T", 1, 1, 0, 0);
    conds[leaf] = {column("T", "A"), nullptr};
    Scan* top = leaf;
    for (int i = 0; i < 999; i++) top = own(new SubQry(1, nullptr, top));
    std::string t = text(plan_of(T_SelectNode, top), true);
    EXPECT_NE(t.find(TIPS + "1000scan_filter: \"T\".\"A\"\r\n\r\n"), std::string::npos);
}

}  // namespace
