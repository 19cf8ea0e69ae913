// test_funct_scan.cpp: the table-function scan over nested tables and varrays: values
// with no elements, deleted and NULL elements, object elements spread into columns (100
// attributes included), and the collection evaluated once per execution.
#include "catalog/stored_code/udt_test_hooks.h"
#include "exec/leaf/leaf_scans.h"
#include "nodes/eval_nodes.h"
#include "nodes/query.h"
#include "scan_fixture.h"
#include "sql/analyze/func_table.h"
#include "sql/plan/plan_expr.h"
#include "coll_test_util.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"
#include "types/composite/udt_value.h"

namespace {

// Checks the rows a table-function scan makes of a constant collection. A test builds a value,
// ftab wraps it in a FuncTable whose expression already carries a constant node, run plans the
// scan over the chosen columns, and pass returns the rows as text, columns joined by "|". The type
// descriptors, members and konst are shared fixture state that a later object_types or ftab call
// overwrites, so a scan using the old ones must be finished with first.
struct FuncTScanTest : ScanTest {
    TType scalar_tab{}, obj_tab{}, obj_type{};
    std::vector<TypeMember> members;
    void start() override {
        ScanTest::start();
        scalar_tab.tag = TTYPE_TAG_TABLE;
        scalar_tab.type_id = TypeID(5001);
        scalar_tab.elem_type = get_sys_type(TYPE_I4);
    }
    // An object type of n INTEGER attributes and a nested table of it.
    void object_types(int n) {
        // Refilling the vector can move its storage, so obj_type.members is set again below.
        // obj_tab points at obj_type itself, so tables built by an earlier call see the new shape
        // too.
        members.assign(size_t(n), TypeMember{});
        for (int i = 0; i < n; i++) members[size_t(i)].type = get_sys_type(TYPE_I4);
        obj_type.tag = TTYPE_TAG_OBJECT;
        obj_type.type_id = TypeID(5002);
        obj_type.n_members = n;
        obj_type.members = members.data();
        obj_tab.tag = TTYPE_TAG_TABLE;
        obj_tab.type_id = TypeID(5003);
        obj_tab.elem_type = &obj_type;
    }
    static void set_i4(OMVar* c, int v) { colltest::set_i4(c, v); }
    static PlsTab* int_tab(const std::vector<int>& vs) { return colltest::int_tab(vs); }
    static PlsObject* object(int n, int base) { return colltest::object(n, base); }
    // The table function over a constant collection (null: a NULL value); its constant node.
    EvalConst* konst = nullptr;
    FuncTable* ftab(PlsObj* value, TType* type, int cols, bool composite) {
        auto* e = static_cast<Expr*>(mc_alloc0(curr_mem(), sizeof(ExprConst)));
        e->tag = T_ExprConst;
        e->type = type;
        OMVar c{};
        if (value) pls_cell_own(&c, value, false);
        konst = make_const_node(curr_mem(), value ? &c : nullptr, type ? type->type_id : TYPE_I4);
        var_clear(&c);
        // The scan gets its value from this very node, which is why a test can change konst->value
        // later and see whether the scan evaluates it again.
        e->cached_eval = konst;
        auto* t = static_cast<FuncTable*>(mc_alloc0(curr_mem(), sizeof(FuncTable)));
        t->kind = TAB_FUNCTION;
        t->func_expr = e;
        t->composite = composite;
        t->field_num = cols;
        t->fields = static_cast<TField*>(mc_alloc0(curr_mem(), sizeof(TField) * size_t(cols)));
        for (int i = 0; i < cols; i++) t->fields[i].type = get_sys_type(TYPE_I4);
        return t;
    }
    static Eval** outs(FuncTable* t, std::vector<int> cols) {
        std::vector<Eval*> v;
        for (int c : cols) v.push_back(make_field_val(curr_mem(), t, c, 0, 0));
        return arr(v);
    }
    // Reads four bytes as int32_t, so it suits INTEGER columns only; NULL is tested first, before
    // the data is touched.
    static std::string cell(const OMVar& c) {
        return var_is_null(&c) ? "NULL" : std::to_string(*static_cast<const int32_t*>(var_data(&c)));
    }
    struct Run {
        Plan<FuncTScan> p;
        char* ws;
        // ws is taken from the member p, not from the moved-from pl; this works because p is
        // declared before ws and so is initialised first.
        explicit Run(Plan<FuncTScan> pl) : p(std::move(pl)), ws(p.ws()) { p.scan->init(ws); }
        ~Run() {
            p.scan->stop(ws);
            p.scan->clean(ws);
        }
        // Begins the scan but leaves it un-stopped, so that calling pass twice on one Run
        // exercises a begin without stop. A begin that returns false gives an empty result.
        V pass() {
            V out;
            if (p.scan->begin(ws))
                while (p.scan->next(ws)) {
                    std::string r;
                    for (int i = 0; i < p.scan->col_num; i++) r += (i ? "|" : "") + cell(p.scan->state(ws)->row[i]);
                    out.push_back(r);
                }
            return out;
        }
    };
    // Only the columns listed in cols are output: {0, 99} over a table of 100 fields gives rows of
    // two cells.
    Run run(FuncTable* t, std::vector<int> cols) {
        return Run(plan<FuncTScan>(curr_mem(), plan_expr(curr_mem(), t->func_expr), t->func_expr->type,
                                   bool(t->composite), outs(t, cols), int(cols.size()), nullptr, uint16_t(0),
                                   uint8_t(0)));
    }
};

TEST_F(FuncTScanTest, ValuesWithoutElementsGiveNoRows) {
    EXPECT_TRUE(run(ftab(nullptr, &scalar_tab, 1, false), {0}).pass().empty());
    EXPECT_TRUE(run(ftab(reinterpret_cast<PlsObj*>(int_tab({})), &scalar_tab, 1, false), {0}).pass().empty());
    object_types(2);
    // The value here is a lone object, not a collection, so even with its two attributes set and
    // composite true no row is expected.
    EXPECT_TRUE(run(ftab(reinterpret_cast<PlsObj*>(object(2, 1)), &obj_type, 2, true), {0}).pass().empty());
}

TEST_F(FuncTScanTest, DeletedElementsArePassedOverAndNullScalarsKept) {
    // int_tab turns -1 into a NULL element and subscripts start at 1, so deleting element 2
    // removes the 20 while the NULL at 3 still gives a row.
    PlsTab* t = int_tab({10, 20, -1, 40, 50});
    del_tab_member1(t, 2);
    EXPECT_EQ(run(ftab(reinterpret_cast<PlsObj*>(t), &scalar_tab, 1, false), {0}).pass(),
              (V{"10", "NULL", "40", "50"}));
    // A varray element whose data was taken away (deleted) is passed over too.
    PlsVarray* v = make_pls_varray(10, false, TYPE_I4);
    varray_append(v, 3, false);
    set_i4(nth_varray_member(v, 1), 1);
    set_i4(nth_varray_member(v, 3), 3);
    // Element 2 was never given a value; the flag is or-ed in so that the cell's other bits stay
    // as they are.
    nth_varray_member(v, 2)->buf_word |= VAR_DELETED;
    TType va = scalar_tab;
    va.tag = TTYPE_TAG_VARRAY;
    EXPECT_EQ(run(ftab(reinterpret_cast<PlsObj*>(v), &va, 1, false), {0}).pass(), (V{"1", "3"}));
}

TEST_F(FuncTScanTest, ObjectElementsSpreadIntoColumns) {
    object_types(2);
    PlsTab* t = make_pls_tab(0, false, TypeID(5002));
    // Three cells are made and only 1 and 3 are filled. Unlike a NULL scalar, which keeps its row,
    // a NULL object gives none.
    tab_append(t, 3, false);
    pls_cell_own(nth_tab_member(t, 1), reinterpret_cast<PlsObj*>(object(2, 1)), false);
    // element 2 stays NULL: passed over
    pls_cell_own(nth_tab_member(t, 3), reinterpret_cast<PlsObj*>(object(2, 7)), false);
    EXPECT_EQ(run(ftab(reinterpret_cast<PlsObj*>(t), &obj_tab, 2, true), {0, 1}).pass(), (V{"1|2", "7|8"}));
    // An object of 100 attributes fills 100 columns.
    object_types(100);
    PlsTab* wide = make_pls_tab(0, false, TypeID(5002));
    tab_append(wide, 1, false);
    pls_cell_own(nth_tab_member(wide, 1), reinterpret_cast<PlsObj*>(object(100, 1000)), false);
    // object numbers its attributes upward from the base, so with base 1000 the first column reads
    // 1000 and the hundredth 1099.
    EXPECT_EQ(run(ftab(reinterpret_cast<PlsObj*>(wide), &obj_tab, 100, true), {0, 99}).pass(), V{"1000|1099"});
}

TEST_F(FuncTScanTest, CollectionIsEvaluatedOncePerExecution) {
    FuncTable* ft = ftab(reinterpret_cast<PlsObj*>(int_tab({1, 2})), &scalar_tab, 1, false);
    // One Run is kept for all three passes, since a new one would start with fresh state and
    // evaluate the expression anyway.
    Run r = run(ft, {0});
    EXPECT_EQ(r.pass(), (V{"1", "2"}));
    // The expression now gives another value: a begin without stop keeps the first one.
    var_clear(&konst->value);
    // The node's old table is already cleared here, so a second pass that still gives 1 and 2 can
    // only be reading what the scan kept.
    pls_cell_own(&konst->value, reinterpret_cast<PlsObj*>(int_tab({9})), false);
    EXPECT_EQ(r.pass(), (V{"1", "2"}));
    // Stop ends the execution and drops the kept collection; the next begin evaluates the node
    // again and finds the 9.
    r.p.scan->stop(r.ws);
    EXPECT_EQ(r.pass(), V{"9"});
}

// A collection held packed, as a collection-typed column or bound value holds it, is
// unpacked by its type's own number (obj_id), not by its kind (TYPE_NESTTAB).
TEST_F(FuncTScanTest, PackedCollectionsAreUnpackedByTheirTypeNumber) {
    constexpr int T_TAB_I4 = 1190;
    TType tab{};
    tab.tag = TTYPE_TAG_TABLE;
    tab.type_id = TYPE_NESTTAB;
    tab.obj_id = T_TAB_I4;
    tab.elem_type = get_sys_type(TYPE_I4);
    tab.elem_type_id = TYPE_I4;
    tab.elem_prec = PREC_NONE;
    test_udt_register(T_TAB_I4, &tab);
    struct Clear {
        // Runs however the test is left. Being declared after tab, it is destroyed before it, so
        // the registration goes while tab still exists.
        ~Clear() { test_udt_clear(); }
    } clear;
    PlsTab* value = int_tab({4, -1, 6});
    std::vector<uint8_t> bytes(size_t(get_udt_len(reinterpret_cast<PlsObj*>(value))));
    pack_udt_data(reinterpret_cast<PlsObj*>(value), bytes.data(), int(bytes.size()));
    // The unpacked table is freed once its bytes are written, so the rows below have to come from
    // the packed form.
    free_obj(reinterpret_cast<PlsObj*>(value));
    FuncTable* ft = ftab(nullptr, &tab, 1, false);
    OMVar packed{};
    var_set_bytes(&packed, bytes.data(), uint32_t(bytes.size()));
    konst = make_const_node(curr_mem(), &packed, TYPE_NESTTAB);
    var_clear(&packed);
    // ftab left its own NULL constant in the expression; reassigning konst alone would not replace
    // it, and the scan would give no rows.
    ft->func_expr->cached_eval = konst;
    EXPECT_EQ(run(ft, {0}).pass(), (V{"4", "NULL", "6"}));
}

}  // namespace
