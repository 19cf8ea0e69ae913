// test_list.cpp: List building, joining, cutting, reading and removing; the tail word
// of the first cell after every change.
#include <gtest/gtest.h>

#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"

namespace {

std::vector<int> ints(const List* l) {
    std::vector<int> v;
    foreach (c, const_cast<List*>(l)) v.push_back(lfirsti(c));
    return v;
}

std::vector<void*> ptrs(const List* l) {
    std::vector<void*> v;
    foreach (c, const_cast<List*>(l)) v.push_back(lfirst(c));
    return v;
}

List* last_of(List* l) {
    while (l && l->next) l = l->next;
    return l;
}

List* int_list(std::initializer_list<int> vals) {
    List* l = nullptr;
    for (int v : vals) l = lappendi(l, v);
    return l;
}

int a, b, c, d;  // element addresses

}  // namespace

TEST(List, AppendKeepsTheTailAndTheOrder) {
    List* l = lappend(nullptr, &a);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->tail, l);
    EXPECT_EQ(l->next, nullptr);
    List* same = lappend(l, &b);
    EXPECT_EQ(same, l);
    l = lappend(l, &c);
    EXPECT_EQ(ptrs(l), (std::vector<void*>{&a, &b, &c}));
    EXPECT_EQ(l->tail, last_of(l));
    EXPECT_EQ(length(l), 3);
    EXPECT_EQ(length(nullptr), 0);
}

// A tail that no longer ends its list (a cell linked past it by hand) would make the next
// append drop every cell after the tail: the append stops the process instead (L2).
TEST(List, AppendToAListWhoseTailIsNotItsEndStopsTheProcess) {
    List* l = int_list({1, 2});
    List* stray = int_list({3});
    l->tail->next = stray;  // linked without moving the tail
    EXPECT_DEATH(lappendi(l, 4), "assertion failed: list->tail->next == nullptr");
}

TEST(List, ConsKeepsTheTailSoAppendStillGoesToTheEnd) {
    List* l = lappend(lappend(nullptr, &b), &c);
    l = lcons(&a, l);
    EXPECT_EQ(l->tail, last_of(l));
    l = lappend(l, &d);
    EXPECT_EQ(ptrs(l), (std::vector<void*>{&a, &b, &c, &d}));
    List* one = mc_lcons(curr_mem(), &a, nullptr);
    EXPECT_EQ(one->tail, one);
}

TEST(List, IntegerAndLongElements) {
    List* l = lappendi(nullptr, -7);
    EXPECT_EQ(l->data.long_value, (int64_t)(uint32_t)-7);  // high half zero
    EXPECT_EQ(lfirsti(l), -7);
    EXPECT_EQ(int_member(-7, l), 1);
    EXPECT_EQ(int_member(7, l), 0);
    List* ll = lappendl(lappendl(nullptr, INT64_MIN), (int64_t)1 << 40);
    EXPECT_EQ(long_member((int64_t)1 << 40, ll), 1);
    EXPECT_EQ(long_member(0, ll), 0);
    EXPECT_EQ(lfirstl(ll), INT64_MIN);
    List* cl = cata_lappendi(nullptr, 4);
    cl = cata_lappend(cl, nullptr);
    EXPECT_EQ(mc_owner(cl), cata_mem);
    freeList(cl);
}

TEST(List, ConcLinksInPlaceAndRefusesItself) {
    List* l1 = int_list({1, 2});
    List* l2 = int_list({3, 4});
    List* l2_last = l2->tail;
    List* r = lconc(l1, l2);
    EXPECT_EQ(r, l1);
    EXPECT_EQ(ints(r), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(r->tail, l2_last);
    EXPECT_EQ(lconc(nullptr, l2), l2);
    EXPECT_EQ(lconc(l1, nullptr), l1);
    EXPECT_EQ(lconc(nullptr, nullptr), nullptr);

    List* self = int_list({5, 6});
    try {
        lconc(self, self);
        ADD_FAILURE() << "nothing thrown";
    } catch (const OMEx& e) {
        EXPECT_EQ(e.level, ERR_LVL_ERROR);
        EXPECT_EQ(e.number, ERR_NCONC);
    }
    EXPECT_EQ(ints(self), (std::vector<int>{5, 6}));
    EXPECT_EQ(self->tail, last_of(self));
}

TEST(List, Truncate) {
    struct Case {
        int n;
        std::vector<int> expect;
    };
    const Case cases[] = {{1, {1}}, {2, {1, 2}}, {3, {1, 2, 3}}, {5, {1, 2, 3}}, {0, {}}, {-1, {}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.n);
        List* l = int_list({1, 2, 3});
        List* old_tail = l->tail;
        List* r = ltruncate(k.n, l);
        EXPECT_EQ(ints(r), k.expect);
        if (r) {
            EXPECT_EQ(r->tail, last_of(r));
        }
        if (k.n >= 3) {
            EXPECT_EQ(r->tail, old_tail);
        }
    }
    EXPECT_EQ(ltruncate(2, nullptr), nullptr);
    List* l = int_list({1, 2, 3});
    l = ltruncate(1, l);
    EXPECT_EQ(l->tail, l);
    l = lappendi(l, 9);  // appending after a cut goes behind the kept cell
    EXPECT_EQ(ints(l), (std::vector<int>{1, 9}));
}

TEST(List, NthMemberAndPosition) {
    List* l = nullptr;
    for (void* p : {(void*)&a, (void*)&b, (void*)&a}) l = lappend(l, p);
    EXPECT_EQ(nth(0, l), &a);
    EXPECT_EQ(nth(1, l), &b);
    EXPECT_EQ(nth(-2, l), &a);
    EXPECT_EQ(nth(3, l), nullptr);  // index equal to the length
    EXPECT_EQ(nth(0, nullptr), nullptr);
    EXPECT_EQ(member(&b, l), 1);
    EXPECT_EQ(member(&c, l), 0);
    EXPECT_EQ(member_no(&a, l), 0);  // first of two
    EXPECT_EQ(member_no(&b, l), 1);
    EXPECT_EQ(member_no(&c, l), -1);
    EXPECT_EQ(member_no(&a, nullptr), -1);
}

TEST(List, InsertSortedThenAppendAtTheTrueEnd) {
    List* l = nullptr;
    for (int v : {5, 1, 3, 3}) l = linserti(l, v);
    EXPECT_EQ(ints(l), (std::vector<int>{1, 3, 3, 5}));
    EXPECT_EQ(l->tail, nullptr);  // a list grown by linserti keeps no tail
    l = mc_lappend(curr_mem(), l, nullptr);
    EXPECT_EQ(length(l), 5);
    EXPECT_EQ(last_of(l)->data.ptr_value, nullptr);
    EXPECT_EQ(l->tail, last_of(l));

    // Inserting into a list that keeps a tail keeps it right, so later appends never cut.
    List* m = int_list({1, 4});
    m = linserti(m, 9);
    m = linserti(m, 0);
    m = lappendi(m, 10);
    EXPECT_EQ(ints(m), (std::vector<int>{0, 1, 4, 9, 10}));
    EXPECT_EQ(m->tail, last_of(m));
}

TEST(List, RemoveMovesTheTailAndFreesOnlyTheCell) {
    List* only = lappend(nullptr, &a);
    EXPECT_EQ(lremove(&a, only), nullptr);

    List* l = nullptr;
    for (void* p : {(void*)&a, (void*)&b, (void*)&c}) l = lappend(l, p);
    l = lremove(&c, l);  // the last cell
    EXPECT_EQ(ptrs(l), (std::vector<void*>{&a, &b}));
    EXPECT_EQ(l->tail, last_of(l));
    l = lappend(l, &d);
    EXPECT_EQ(ptrs(l), (std::vector<void*>{&a, &b, &d}));

    List* before = l;
    EXPECT_EQ(lremove(&c, l), before);  // absent: unchanged
    EXPECT_EQ(length(l), 3);

    l = lremove(&a, l);  // the first cell: the next takes over the tail
    EXPECT_EQ(ptrs(l), (std::vector<void*>{&b, &d}));
    EXPECT_EQ(l->tail, last_of(l));

    List* li = int_list({7, 8, 9});
    li = lremovei(8, li);
    EXPECT_EQ(ints(li), (std::vector<int>{7, 9}));
    li = lremovei(9, li);
    li = lappendi(li, 11);
    EXPECT_EQ(ints(li), (std::vector<int>{7, 11}));
    freeList(li);
}

TEST(List, FreeListDFreesTheElements) {
    LinkMem* ctx = create_link_mem(g_mem, false);
    List* l = nullptr;
    l = mc_lappend(ctx, l, mc_strdup(ctx, "x"));
    l = mc_lappend(ctx, l, nullptr);
    l = mc_lappend(ctx, l, mc_alloc(ctx, 100));
    freeListD(l);
    EXPECT_EQ(ctx->blocks.first, nullptr);  // every block went back
    destroy_mem_ctx(ctx);
}
