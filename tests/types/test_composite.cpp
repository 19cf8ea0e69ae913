// test_composite.cpp: composite values (makers, free, clear, clone, cell rules), nested
// tables and varrays, and index-by tables. Leak checks count the blocks of a region
// context standing in for package-global memory.
#include <gtest/gtest.h>
#include <algorithm>
#include <string.h>
#include <string>
#include <vector>
#include "composite_test_util.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"
#include "types/seams/proc_env.h"

namespace {

// Navigation calls answer "no such position" with a NULL cell. Mapping that to -1 lets one integer
// comparison cover both outcomes, and -1 cannot be mistaken for a position because those start at
// 1.
int pos_of(const OMVar* c) { return var_is_null(c) ? -1 : c->val.i4; }

// proc_gmem replaced by a region context whose blocks can be counted.
struct CountedGlobalMem {
    // Region under g_mem that takes the place of package memory. This object owns it, so every
    // value made in it has to be freed or abandoned before the destructor runs.
    LinkMem* mem;
    MemCtx* saved;
    CountedGlobalMem() : mem(create_link_mem(g_mem, false)), saved(proc_gmem) { proc_gmem = mem; }
    // proc_gmem is put back first, so that it does not point at a destroyed context even for a
    // moment.
    ~CountedGlobalMem() {
        proc_gmem = saved;
        destroy_mem_ctx(mem);
    }
    // Walks the chain of blocks, so the cost grows with their number. Tests compare two readings
    // and do not expect zero.
    int blocks() const {
        int n = 0;
        for (MemLink* l = mem->blocks.first; l; l = l->next) n++;
        return n;
    }
};

}  // namespace

// The largest count taken for an object is 32767, the top of a signed 16-bit integer. One more is
// refused with an error instead of being wrapped or cut.
TEST(CompositeValues, MakersRefuseCountsBeyondTheirFields) {
    PlsObject* o = make_pls_object(32767, false);
    EXPECT_EQ(o->n_attrs, 32767);
    free_obj(reinterpret_cast<PlsObj*>(o));
    EXPECT_EQ(err_of([] { make_pls_object(32768, false); }), ERR_UDT_17096);
    EXPECT_EQ(err_of([] { make_record(32768, false); }), ERR_UDT_17096);
    // A negative varray limit is refused, but the next lines show that 0 is a legal limit: such a
    // varray exists and can hold nothing. Its first append fails on the limit and leaves count at
    // 0.
    EXPECT_EQ(err_of([] { make_pls_varray(-1, false, TYPE_I4); }), ERR_UDT_17096);
    PlsVarray* v = make_pls_varray(0, false, TYPE_I4);
    OMVar x = int_cell(1);
    EXPECT_EQ(err_of([&] { append_varray_with_data(v, &x, false); }), ERR_ARRAY_EXTEND_LIMIT);
    EXPECT_EQ(v->count, 0);
    free_obj(reinterpret_cast<PlsObj*>(v));
    // null does nothing
    free_obj(nullptr);
    clr_obj(nullptr);
    EXPECT_EQ(clone_obj(curr_mem(), nullptr), nullptr);
    // a kind word that is not ours is left alone
    int32_t other[4] = {77, 0, 0, 0};
    // The array lives on the stack, so trying to release it would be an invalid free. The call has
    // to go by the first word, 77, and return.
    free_obj(reinterpret_cast<PlsObj*>(other));
    EXPECT_EQ(other[0], 77);
    EXPECT_EQ(clone_obj(curr_mem(), reinterpret_cast<PlsObj*>(other)), nullptr);
    // a nested table's capacity is the cells it really has, whatever size says
    PlsTab* t = make_pls_tab(5000, false, TYPE_I4);
    // The request was for 5000 cells, but a new table gets one chunk of 1000. Code that trusted
    // the requested size would index into chunks that do not exist.
    EXPECT_EQ(t->capacity, 1000);
    free_obj(reinterpret_cast<PlsObj*>(t));
}

// Builds a graph that mixes an index-by table, a nested varray, an object and a nested table, then
// checks that freeing the outermost value brings the block count back exactly.
TEST(CompositeValues, FreeAndClearLeaveNoBlockBehind) {
    CountedGlobalMem g;
    int before = g.blocks();
    const std::string long_text(40, 'q');
    PlsITab* it = make_pls_itab(TYPE_I4, true, TYPE_CHAR);
    // Keys arrive in descending order, so each one has to be placed in front of those already
    // stored.
    for (int k = 5; k >= 1; k--) {
        OMVar key = int_cell(k);
        OMVar val = text_cell(long_text);
        set_itab_member(it, &key, &val, PLS_STORE_GLOBAL);
        var_clear(&val);
    }
    OMVar key = int_cell(9);
    OMVar out = {};
    // Key 9 is absent, so this lookup creates an entry holding a varray of limit 3. The table then
    // owns both plain texts and a nested object, and freeing it must handle both.
    get_itab_varr_member(it, true, 3, TYPE_CHAR, &key, &out);
    PlsObject* o = make_pls_object(3, true);
    // Ownership of the table passes to the attribute. From here it is released through o, and a
    // free_obj on it alone would free it twice.
    pls_cell_own(o->attrs[0], reinterpret_cast<PlsObj*>(it), true);
    PlsTab* t = make_pls_tab(-1, true, PLS_KIND_OBJECT);
    // Adds 1500 objects of two attributes each, enough to spill from the first chunk of 1000 into
    // a second. The next line adds two copies of element 1, which makes 1502.
    tab_append_obj(t, 2, 1500, true);
    tab_append_copy(t, 2, 1, true);
    pls_cell_own(o->attrs[1], reinterpret_cast<PlsObj*>(t), true);
    // The clone is made in the counted context and freed before the original. A block shared by
    // the two would be released twice or upset the final count.
    PlsObj* copy = clone_obj(proc_gmem, reinterpret_cast<PlsObj*>(o));
    free_obj(copy);
    free_obj(reinterpret_cast<PlsObj*>(o));
    EXPECT_EQ(g.blocks(), before);

    // clr_obj empties in place: a nested table keeps one chunk, an index-by table its array
    PlsTab* t2 = make_pls_tab(-1, true, TYPE_CHAR);
    // Read after the table is made, so clr_obj has to bring it back to the footprint of a new
    // table, not to nothing.
    int made = g.blocks();
    // 3500 cells take four chunks, and position 2100 falls in the third. Clearing must therefore
    // release the text buffer inside a chunk as well as the chunk itself.
    tab_append(t2, 3500, true);
    OMVar val = text_cell(long_text);
    set_tab_member(t2, 2100, &val, PLS_STORE_GLOBAL);
    var_clear(&val);
    clr_obj(reinterpret_cast<PlsObj*>(t2));
    EXPECT_EQ(g.blocks(), made);
    EXPECT_EQ(t2->capacity, 1000);
    EXPECT_EQ(t2->count, 0);
    tab_append(t2, 1001, true);  // grows again into fresh chunks
    EXPECT_EQ(t2->capacity, 2000);
    free_obj(reinterpret_cast<PlsObj*>(t2));
    EXPECT_EQ(g.blocks(), before);
}

// The global mark on a cell follows the context the clone is made in. The source is built with the
// flag false, so a clone that merely copied the marks would fail the first check.
TEST(CompositeValues, CloneMarksCellsGlobalOnlyInPackageMemory) {
    CountedGlobalMem g;
    const std::string long_text(20, 'w');
    PlsVarray* v = make_pls_varray(5, false, TYPE_CHAR);
    OMVar a = text_cell(long_text), b = text_cell("ab");
    append_varray_with_data(v, &a, false);
    append_varray_with_data(v, &b, false);
    varray_append(v, 1, false);  // a NULL third element
    var_clear(&a);
    var_clear(&b);
    PlsVarray* cg = reinterpret_cast<PlsVarray*>(clone_obj(proc_gmem, reinterpret_cast<PlsObj*>(v)));
    PlsVarray* cl = reinterpret_cast<PlsVarray*>(clone_obj(curr_mem(), reinterpret_cast<PlsObj*>(v)));
    // Index 2 is the NULL element. It must carry the right mark too, since the mark depends on
    // where the cell lives and not on whether it holds a value.
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(cg->cells[i].buf_word & VAR_GLOBAL) << i;
        EXPECT_FALSE(cl->cells[i].buf_word & VAR_GLOBAL) << i;
    }
    EXPECT_EQ(text_of(&cg->cells[0]), long_text);
    EXPECT_NE(cg->cells[0].val.ptr, v->cells[0].val.ptr);  // deep: its own buffer
    // Checks the real owner of the buffer beside the mark. A cell marked global over a buffer from
    // another context would tie package data to the wrong lifetime.
    EXPECT_EQ(mc_owner(cg->cells[0].own_buf), proc_gmem);
    EXPECT_EQ(text_of(&cl->cells[1]), "ab");
    EXPECT_TRUE(var_is_null(&cl->cells[2]));
    EXPECT_EQ(cl->count, 3);
    free_obj(reinterpret_cast<PlsObj*>(cg));
    free_obj(reinterpret_cast<PlsObj*>(cl));
    free_obj(reinterpret_cast<PlsObj*>(v));
}

TEST(CompositeValues, CloneOfNestedTableTakesOnlyTheChunksInUse) {
    // A chunk holds 1000 cells, so the expected number is count / 1000 rounded up, with at least
    // one: 0 gives 1, 1000 gives 1, 2500 gives 3.
    struct Case {
        int count;
        int chunks;
    } cases[] = {{0, 1}, {1000, 1}, {2500, 3}};
    for (auto& c : cases) {
        PlsTab* t = make_pls_tab(-1, false, TYPE_I4);
        // The source first grows to four chunks and is then trimmed to the count under test. A
        // clone sized from the table's past growth instead of its count would show four chunks.
        tab_append(t, 4000, false);
        tab_trim(t, 4000 - c.count);
        for (int p = 1; p <= c.count; p++) {
            OMVar x = int_cell(p * 3);
            set_tab_member(t, p, &x, PLS_STORE_TAKE);
        }
        PlsTab* k = reinterpret_cast<PlsTab*>(clone_obj(curr_mem(), reinterpret_cast<PlsObj*>(t)));
        // Looks at every slot of the index, not just the used ones: slots past the chunks in use
        // must be null.
        for (int i = 0; i < k->index_cap; i++) EXPECT_EQ(k->chunks[i] != nullptr, i < c.chunks) << c.count << " " << i;
        EXPECT_EQ(k->capacity, c.chunks * 1000);
        EXPECT_EQ(k->count, c.count);
        if (c.count) {
            EXPECT_EQ(nth_tab_member(k, c.count)->val.i4, c.count * 3);
        }
        tab_append(k, 1, false);  // the copy grows correctly from its own capacity
        // With 1000 elements the new one is position 1001 and needs a second chunk; with 2500 it
        // still fits in the third. Either way the added cell must read as NULL.
        EXPECT_TRUE(var_is_null(nth_tab_member(k, c.count + 1)));
        free_obj(reinterpret_cast<PlsObj*>(k));
        free_obj(reinterpret_cast<PlsObj*>(t));
    }
}

// In take mode the buffer changes owner without being copied. The source keeps pointing at it but
// no longer frees it, so the source may be read just as long as the element keeps that buffer.
TEST(CompositeValues, TakeModeLeavesTheSourceAView) {
    PlsTab* t = make_pls_tab(-1, false, TYPE_CHAR);
    tab_append(t, 1, false);
    const std::string text(30, 'm');
    OMVar src = text_cell(text);
    void* buf = src.own_buf;
    set_tab_member(t, 1, &src, PLS_STORE_TAKE);
    EXPECT_EQ(src.own_buf, nullptr);
    EXPECT_EQ(text_of(&src), text);                 // still reads the same value
    EXPECT_EQ(nth_tab_member(t, 1)->own_buf, buf);  // the element owns it now
    var_clear(&src);                                // frees nothing of the element
    EXPECT_EQ(text_of(nth_tab_member(t, 1)), text);
    // a source that owns nothing is copied, not taken
    OMVar view = {};
    // The view borrows the text of element 1. It stays usable across the append below because
    // growing a nested table does not move its cells.
    pls_cell_view(nth_tab_member(t, 1), &view);
    tab_append(t, 1, false);
    set_tab_member(t, 2, &view, PLS_STORE_TAKE);
    // Were the view taken as it is, two elements would rest on one buffer, and changing or freeing
    // the first would break the second.
    EXPECT_NE(nth_tab_member(t, 2)->val.ptr, nth_tab_member(t, 1)->val.ptr);
    free_obj(reinterpret_cast<PlsObj*>(t));
}

// ---------------------------------------------------------------- nested tables and varrays

TEST(Collections, NestedTableGrowsByChunksAndItsIndexGeometrically) {
    PlsTab* t = make_pls_tab(-1, false, TYPE_I4);
    // 999 cells leave one free in the first chunk. Adding two more puts one there and one in a new
    // chunk, so the capacity becomes 2000.
    tab_append(t, 999, false);
    OMVar* p999 = nth_tab_member(t, 999);
    EXPECT_EQ(t->chunks[1], nullptr);
    tab_append(t, 2, false);
    EXPECT_NE(t->chunks[1], nullptr);
    EXPECT_EQ(t->capacity, 2000);
    EXPECT_EQ(nth_tab_member(t, 999), p999);  // cells never move
    // Brings the count to exactly 100000, which is 100 full chunks and a full index of 100 slots.
    // The single append after it needs chunk 101 and doubles the index to 200.
    tab_append(t, 100000 - 1001, false);
    EXPECT_EQ(t->index_cap, 100);
    tab_append(t, 1, false);
    EXPECT_EQ(t->index_cap, 200);
    EXPECT_EQ(nth_tab_member(t, 999), p999);
    free_obj(reinterpret_cast<PlsObj*>(t));

    PlsTab* u = make_pls_tab(-1, false, TYPE_I4);
    // A single call that needs 250 chunks must grow the index far enough in one go. Capacity
    // counts the allocated cells, 250 * 1000, not the 300 index slots.
    tab_append(u, 250000, false);
    EXPECT_EQ(u->index_cap, 300);
    EXPECT_EQ(u->capacity, 250000);
    EXPECT_EQ(u->live, 250000);
    EXPECT_EQ(err_of([&] { tab_append(u, -1, false); }), ERR_DATA_LEN);
    // 250000 plus 2147483647 does not fit in an int. The sum has to be refused before count is
    // touched, as the check below confirms.
    EXPECT_EQ(err_of([&] { tab_append(u, 2147483647, false); }), ERR_DATA_LEN);
    EXPECT_EQ(u->count, 250000);
    free_obj(reinterpret_cast<PlsObj*>(u));
}

TEST(Collections, DeleteTrimAndNavigation) {
    PlsTab* t = make_pls_tab(-1, false, TYPE_I4);
    tab_append(t, 6, false);
    OMVar out = {};
    // DELETE(2): EXISTS false, positions unchanged, a store revives it
    del_tab_member1(t, 2);
    EXPECT_FALSE(tab_member_exist(t, 2));
    EXPECT_EQ(t->count, 6);
    EXPECT_EQ(t->live, 5);
    // A deleted position inside count gives the invalid-element error, while a position outside
    // the table gives the subscript error. Callers can tell the two apart.
    EXPECT_EQ(err_of([&] { get_pls_tab_member(t, 2, &out); }), ERR_TABLE_ELEM_INVALID);
    OMVar x = int_cell(42);
    set_tab_member(t, 2, &x, PLS_STORE_TAKE);
    EXPECT_TRUE(tab_member_exist(t, 2));
    EXPECT_EQ(t->live, 6);
    get_pls_tab_member(t, 2, &out);
    EXPECT_EQ(out.val.i4, 42);

    // The rows run one after another on the same table, so live_after is cumulative from 6. A
    // reversed range and ranges wholly outside 1..6 delete nothing. 0..2 is clipped to 1..2 and
    // leaves 4, and 4..100 is clipped to 4..6 and leaves 1.
    struct Del {
        int m, n;
        int live_after;
    } dels[] = {{5, 3, 6}, {7, 9, 6}, {-3, -1, 6}, {0, 2, 4}, {4, 100, 1}};
    for (auto& d : dels) {
        del_tab_member(t, d.m, d.n);
        EXPECT_EQ(t->live, d.live_after) << d.m << "," << d.n;
    }
    // Positions 0 and 7 lie just outside 1..6. A single delete ignores them without an error.
    del_tab_member1(t, 0);
    del_tab_member1(t, 7);
    EXPECT_EQ(t->live, 1);  // only position 3 is left
    tab_first(t, &out);
    EXPECT_EQ(pos_of(&out), 3);
    tab_last(t, &out);
    EXPECT_EQ(pos_of(&out), 3);
    // A start before the first position is accepted, and the search moves forward over the deleted
    // positions 1 and 2 to 3.
    tab_next(t, -5, &out);
    EXPECT_EQ(pos_of(&out), 3);
    tab_next(t, 3, &out);
    EXPECT_EQ(pos_of(&out), -1);
    tab_prev(t, 16, &out);  // beyond count: as count + 1, so LAST
    EXPECT_EQ(pos_of(&out), 3);
    tab_prev(t, 1, &out);
    EXPECT_EQ(pos_of(&out), -1);
    OMVar start = int_cell(-4);
    tab_first_at(t, &start, &out);
    EXPECT_EQ(pos_of(&out), 3);
    // A NULL start gives a NULL result; it does not mean "from the beginning".
    OMVar nul = {};
    tab_first_at(t, &nul, &out);
    EXPECT_EQ(pos_of(&out), -1);

    // TRIM: 0 changes nothing, count + 1 and negatives refused before any change
    tab_trim(t, 0);
    EXPECT_EQ(t->count, 6);
    EXPECT_EQ(err_of([&] { tab_trim(t, 7); }), ERR_SUBSCRIPT_RANGE);
    EXPECT_EQ(err_of([&] { tab_trim(t, -1); }), ERR_SUBSCRIPT_RANGE);
    EXPECT_EQ(t->count, 6);
    tab_trim(t, 4);  // positions 3..6 go, with the only live one
    EXPECT_EQ(t->count, 2);
    EXPECT_EQ(t->live, 0);
    tab_first(t, &out);
    EXPECT_EQ(pos_of(&out), -1);
    EXPECT_TRUE(var_is_null(nth_tab_member(t, 5)));  // outside: the NULL cell
    // element 0: the result cell is released, then 1042
    OMVar res = text_cell(std::string(20, 'r'));
    EXPECT_EQ(err_of([&] { get_pls_tab_member(t, 0, &res); }), ERR_SUBSCRIPT_RANGE);
    EXPECT_TRUE(var_is_null(&res));
    EXPECT_EQ(res.own_buf, nullptr);
    // The count is 2 by now, so position 3 is outside. A store does not extend the table; that
    // takes an append.
    EXPECT_EQ(err_of([&] { set_tab_member(t, 3, &x, 0); }), ERR_SUBSCRIPT_RANGE);
    // A null collection raises an error here, unlike free_obj and clr_obj, which accept null
    // quietly.
    EXPECT_EQ(err_of([] { tab_append(nullptr, 1, false); }), ERR_FUNC_10119);
    EXPECT_EQ(err_of([] { varray_trim(nullptr, 1); }), ERR_FUNC_10119);
    free_obj(reinterpret_cast<PlsObj*>(t));
}

TEST(Collections, VarrayLimitDeleteAndExists) {
    PlsVarray* v = make_pls_varray(3, false, TYPE_I4);
    varray_append(v, 3, false);
    EXPECT_EQ(err_of([&] { varray_append(v, 1, false); }), ERR_ARRAY_EXTEND_LIMIT);
    // Deleting drops all the values but keeps the positions: live falls to 0 while count stays 3.
    // The varray is therefore still full, and the next append fails on the limit.
    del_varray_member(v);
    EXPECT_EQ(v->count, 3);
    EXPECT_EQ(v->live, 0);
    EXPECT_EQ(err_of([&] { varray_append(v, 1, false); }), ERR_ARRAY_EXTEND_LIMIT);
    // Starts as 5 so that a varray_first which left the cell untouched would be noticed.
    OMVar out = int_cell(5);
    varray_first(v, &out);
    EXPECT_TRUE(var_is_null(&out));
    EXPECT_EQ(err_of([&] { get_pls_varray_member(v, 1, &out); }), ERR_ARRAY_ELEM_INVALID);
    // Copying a deleted position is an error for a varray. For a nested table, tab_append_copy
    // yields NULL copies from a missing source, as the next test shows.
    EXPECT_EQ(err_of([&] { varray_append_copy(v, 1, 2, false); }), ERR_ARRAY_ELEM_INVALID);
    // Trimming removes positions, deleted ones included. That is what frees room under the limit
    // for the later append of 3.
    varray_trim(v, 3);
    EXPECT_EQ(err_of([&] { varray_trim(v, -1); }), ERR_SUBSCRIPT_RANGE);
    EXPECT_EQ(err_of([&] { varray_append(v, -2, false); }), ERR_DATA_LEN);
    // EXISTS looks at the position, not at the live count
    varray_append(v, 3, false);
    // The same varray under a second name, not a copy, so the delete below empties v.
    PlsVarray* w = v;
    del_varray_member(w);
    OMVar x = int_cell(9);
    set_varray_member(v, 3, &x, PLS_STORE_TAKE);
    EXPECT_EQ(v->live, 1);
    EXPECT_TRUE(varray_member_exist(v, 3));
    EXPECT_FALSE(varray_member_exist(v, 1));
    EXPECT_FALSE(varray_member_exist(v, 4));
    free_obj(reinterpret_cast<PlsObj*>(v));
}

TEST(Collections, ExtendWithCopiesMakesIndependentDeepCopies) {
    PlsTab* t = make_pls_tab(-1, false, PLS_KIND_OBJECT);
    tab_append_obj(t, 2, 1, false);
    // Borrowed pointer to the object inside element 1. The table still owns it, and it stays valid
    // while the table grows.
    PlsObject* first = static_cast<PlsObject*>(nth_tab_member(t, 1)->val.ptr);
    OMVar s = text_cell(std::string(12, 'a'));
    pls_cell_store(first->attrs[1], &s, PLS_STORE_PROC);
    var_clear(&s);
    // Appends two copies of position 1, which takes count from 1 to 3.
    tab_append_obj_copy(t, 2, 2, 1, false);
    ASSERT_EQ(t->count, 3);
    PlsObject* c2 = static_cast<PlsObject*>(nth_tab_member(t, 2)->val.ptr);
    PlsObject* c3 = static_cast<PlsObject*>(nth_tab_member(t, 3)->val.ptr);
    EXPECT_NE(c2, first);
    EXPECT_NE(c2, c3);
    // The ownership mark on the element cell is what lets free_obj on the table release the copied
    // object.
    EXPECT_TRUE(nth_tab_member(t, 2)->buf_word & VAR_OWNS_OBJ);
    EXPECT_EQ(text_of(c3->attrs[1]), std::string(12, 'a'));
    EXPECT_NE(c3->attrs[1]->val.ptr, first->attrs[1]->val.ptr);
    OMVar s2 = text_cell(std::string(12, 'b'));
    // Changes one copy to show that the two copies are independent of each other, not merely of
    // the original.
    pls_cell_store(c2->attrs[1], &s2, PLS_STORE_PROC);
    var_clear(&s2);
    EXPECT_EQ(text_of(c3->attrs[1]), std::string(12, 'a'));
    // records: the last one made is returned; a NULL source position copies NULL
    PlsTab* rt = make_pls_tab(-1, false, PLS_KIND_RECORD);
    // The record returned is the one placed in the table, which owns it. The caller may fill it in
    // but must not free it.
    Record* r = append_set_new_rec(reinterpret_cast<PlsObj*>(rt), PLS_KIND_TAB, 4, false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->n_cols, 4);
    EXPECT_EQ(nth_tab_member(rt, 1)->val.ptr, r);
    // The kind argument has to match the collection. Announcing this nested table as a varray
    // gives null.
    EXPECT_EQ(append_set_new_rec(reinterpret_cast<PlsObj*>(rt), PLS_KIND_VARRAY, 4, false), nullptr);
    tab_append_copy(rt, 2, 9, false);
    EXPECT_TRUE(var_is_null(nth_tab_member(rt, 3)));
    free_obj(reinterpret_cast<PlsObj*>(rt));
    free_obj(reinterpret_cast<PlsObj*>(t));
}

// ---------------------------------------------------------------- index-by tables

namespace {
// Walks the table from the first key until navigation answers NULL, so an empty table gives an
// empty list. It works for integer keys only, and the finished walk leaves last_pos at -1.
std::vector<int> keys_in_order(PlsITab* t) {
    std::vector<int> ks;
    OMVar k = {};
    for (itab_first(t, &k); !var_is_null(&k);) {
        int v = k.val.i4;
        ks.push_back(v);
        // The current key goes into a separate cell, so itab_next does not read its input from the
        // cell it is writing.
        OMVar cur = int_cell(v);
        itab_next(t, &cur, &k);
    }
    return ks;
}
// Inserts the key or replaces its value. The value is an integer whatever value type the table was
// made with, which some tests below make use of.
void put(PlsITab* t, int key, int value) {
    OMVar k = int_cell(key), v = int_cell(value);
    set_itab_member(t, &k, &v, PLS_STORE_PROC);
}
}  // namespace

TEST(IndexByTables, KeysStayOrderedAndNavigationFollowsThem) {
    PlsITab* t = make_pls_itab(TYPE_I4, false, TYPE_I4);
    put(t, 3, 30);
    put(t, 1, 10);
    put(t, 2, 20);
    // Key 2 is stored a second time: the value changes to 21 and count stays at 3.
    put(t, 2, 21);
    EXPECT_EQ(t->count, 3);
    EXPECT_EQ(keys_in_order(t), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(t->last_pos, -1);  // NEXT of the last key reset it
    OMVar k = int_cell(2), out = {};
    get_itab_member(t, &k, &out);
    EXPECT_EQ(out.val.i4, 21);
    OMVar absent = int_cell(7);
    EXPECT_EQ(err_of([&] { get_itab_member(t, &absent, &out); }), ERR_NO_DATA_FOUND);
    // This reader answers a missing key with NULL, where get_itab_member just above raises an
    // error.
    get_pls_itab_member(t, &absent, &out);
    EXPECT_TRUE(var_is_null(&out));
    itab_next(t, &absent, &out);
    EXPECT_TRUE(var_is_null(&out));
    // The search runs forward from a probe that need not be a key: 0 finds 1, while 4 lies past
    // the last key, 3, and finds nothing.
    OMVar probe = int_cell(0);
    itab_first_at(t, &probe, &out);
    EXPECT_EQ(out.val.i4, 1);
    probe = int_cell(4);
    itab_first_at(t, &probe, &out);
    EXPECT_TRUE(var_is_null(&out));
    itab_prev(t, &k, &out);
    EXPECT_EQ(out.val.i4, 1);
    EXPECT_FALSE(itab_member_exist(t, &absent));
    EXPECT_EQ(err_of([&] { itab_first(nullptr, &out); }), ERR_FUNC_10119);
    free_obj(reinterpret_cast<PlsObj*>(t));
}

TEST(IndexByTables, DeleteByKeyAndRange) {
    // The keys are 1, 3, 4 and 6. Bounds need not be present, so 2..5 removes 3 and 4. A reversed
    // range removes nothing, a first key alone removes that key, no keys at all empties the table,
    // and an upper bound alone does nothing.
    struct Case {
        int k1, k2;  // 0: not given
        std::vector<int> left;
    } cases[] = {
        {2, 5, {1, 6}}, {5, 2, {1, 3, 4, 6}}, {7, 0, {1, 3, 4, 6}}, {3, 0, {1, 4, 6}},
        {0, 0, {}},     {3, 4, {1, 6}},       {0, 4, {1, 3, 4, 6}}, {-9, 99, {}},
    };
    for (auto& c : cases) {
        PlsITab* t = make_pls_itab(TYPE_I4, false, TYPE_I4);
        for (int key : {6, 1, 4, 3}) put(t, key, key);
        OMVar a = int_cell(c.k1), b = int_cell(c.k2);
        del_itab_member(t, c.k1 ? &a : nullptr, c.k2 ? &b : nullptr);
        EXPECT_EQ(keys_in_order(t), c.left) << c.k1 << "," << c.k2;
        free_obj(reinterpret_cast<PlsObj*>(t));
    }
}

TEST(IndexByTables, AppendsUseTheNextIntegerKeyAndGrowTheArray) {
    PlsITab* t = make_pls_itab(TYPE_I4, false, TYPE_CHAR);
    OMVar v = text_cell("value");
    append_itab_with_data(t, &v, false);
    EXPECT_EQ(keys_in_order(t), (std::vector<int>{1}));
    // Raises the largest key to 10, so the next append uses 11 and leaves 2..9 empty. Only the key
    // matters here, not the integer value.
    put(t, 10, 0);
    append_itab_with_data(t, &v, false);
    EXPECT_EQ(keys_in_order(t), (std::vector<int>{1, 10, 11}));
    Record* r = itab_append_r(t, 3, false);
    EXPECT_EQ(r->n_cols, 3);
    // The first cell of an entry is its key. Keys 1, 10 and 11 take entries 0 to 2, so the new
    // record sits in entry 3 under key 12.
    EXPECT_EQ(t->entries[3][0].val.i4, 12);
    free_obj(reinterpret_cast<PlsObj*>(t));

    PlsITab* big = make_pls_itab(TYPE_I4, false, TYPE_I4);
    for (int i = 1000; i >= 1; i--) put(big, i * 2, i);  // descending: every insert searches
    EXPECT_EQ(big->capacity, 1000);
    // The 1000 even keys fill the array exactly. Key 1 must go in front of all of them while the
    // array grows to 2000, so a mistake in growing or ordering shows up in the walk below.
    put(big, 1, 1);
    EXPECT_EQ(big->capacity, 2000);
    EXPECT_EQ(big->count, 1001);
    std::vector<int> ks = keys_in_order(big);
    EXPECT_TRUE(std::is_sorted(ks.begin(), ks.end()));
    free_obj(reinterpret_cast<PlsObj*>(big));
}

TEST(IndexByTables, NestedValuesAreMadeOnFirstUse) {
    PlsITab* t = make_pls_itab(TYPE_I4, false, PLS_KIND_VARRAY);
    OMVar k = int_cell(5), out = {};
    EXPECT_FALSE(itab_member_exist(t, &k));
    get_itab_varr_member(t, false, 4, TYPE_I4, &k, &out);
    EXPECT_TRUE(itab_member_exist(t, &k));
    ASSERT_TRUE(pls_is_obj(&out));
    PlsVarray* v = static_cast<PlsVarray*>(out.val.ptr);
    EXPECT_EQ(v->limit, 4);
    EXPECT_FALSE(out.buf_word & VAR_OWNS_OBJ);  // a view: the entry owns it
    OMVar out2 = {};
    // A second lookup of the same key must return the varray made by the first one, not replace
    // it.
    get_itab_varr_member(t, false, 4, TYPE_I4, &k, &out2);
    EXPECT_EQ(out2.val.ptr, v);
    // a reference to a value cell, for assignment through it
    OMVar k2 = int_cell(2), ref = {};
    // Also creates the entry for a missing key. The result holds a pointer to the value cell
    // itself, so a store through that pointer changes the table directly.
    get_itab_member_addr(t, &k2, &ref, false);
    EXPECT_TRUE(itab_member_exist(t, &k2));
    OMVar* cell = static_cast<OMVar*>(ref.val.ptr);
    OMVar x = int_cell(77);
    pls_cell_store(cell, &x, PLS_STORE_PROC);
    get_pls_itab_member(t, &k2, &out);
    EXPECT_EQ(out.val.i4, 77);
    EXPECT_EQ(keys_in_order(t), (std::vector<int>{2, 5}));
    free_obj(reinterpret_cast<PlsObj*>(t));

    // a key type that cannot be ordered is refused rather than stored unfindable
    PlsITab* u = make_pls_itab(PLS_KIND_OBJECT, false, TYPE_I4);
    // Making the table succeeds; the refusal comes at the first insert, before an entry is added,
    // so count stays 0.
    EXPECT_EQ(err_of([&] { put(u, 1, 1); }), ERR_NO_SUPPORT);
    EXPECT_EQ(u->count, 0);
    free_obj(reinterpret_cast<PlsObj*>(u));
}
