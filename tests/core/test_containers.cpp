// test_containers.cpp: the paged arrays, the chunked text builder and the intrusive list.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/xlist.h"
#include "core/containers/xstring.h"
#include "core/containers/xvector.h"

TEST(XVector, PagesGrowWithoutMovingElements) {
    XVector<int64_t> v;
    for (int i = 0; i < 256; i++) v.append(i);
    EXPECT_EQ(v.capacity, 256);
    int64_t* first = &v[0];
    v.append(256);  // the 257th element makes the second page
    EXPECT_EQ(v.capacity, 512);
    EXPECT_NE(v.pages[1], nullptr);
    for (int i = 257; i < 65536; i++) v.append(i);
    EXPECT_EQ(v.capacity, 65536);
    int64_t* page0 = v.pages[0];
    v.append(65536);  // the 65,537th: the page table is resized first, then page 257 made
    EXPECT_EQ(v.capacity, 257 * 256);
    EXPECT_EQ(v.size(), 65537);
    EXPECT_NE(v.pages[256], nullptr);
    EXPECT_EQ(&v[0], first);  // elements never move
    EXPECT_EQ(v.pages[0], page0);
    for (int i = 0; i < 65537; i += 997) ASSERT_EQ(v[i], i);
    EXPECT_EQ(v[65536], 65536);
    // A copy of the header shares the pages.
    XVector<int64_t> copy = v;
    copy[5] = -5;
    EXPECT_EQ(v[5], -5);
    v.clear();
    EXPECT_EQ(v.pages, nullptr);
    EXPECT_EQ(v.capacity, 0);
    EXPECT_EQ(v.count, 0);
}

TEST(XVector, PageSizesOfTheThreeKinds) {
    XVector1K<int64_t> a;
    XVector2<char> b;
    a.append(1);
    b.append('x');
    EXPECT_EQ(a.capacity, 1024);
    EXPECT_EQ(b.capacity, 8192);
    EXPECT_EQ(a.pages[0][1], 0);  // pages are zeroed when made
    a.clear();
    b.clear();
}

TEST(XString, ChunksAreMadeOnlyWhenNeeded) {
    {
        XString s;
        s += "";
        EXPECT_EQ(s.chunks.count, 1);  // the first append makes the first chunk
        EXPECT_EQ(s.length, 0);
        EXPECT_EQ(s.capacity, 1024);
    }
    {
        XString s;
        std::string k(1024, 'k');
        s += k.c_str();
        EXPECT_EQ(s.chunks.count, 1);  // exactly full: no second chunk
        EXPECT_EQ(s.length, 1024);
        s += "z";
        EXPECT_EQ(s.chunks.count, 2);
        EXPECT_EQ(s.capacity, 2048);
        EXPECT_EQ(s.at(1024), 'z');
    }
    XString s;
    std::string expect;
    for (int i = 0; i < 700; i++) {
        std::string piece = std::to_string(i * 7919) + (i % 3 ? "," : ";\n");
        s += piece.c_str();
        expect += piece;
    }
    ASSERT_EQ(s.length, (int32_t)expect.size());
    EXPECT_EQ(s.chunks.count, (int)(expect.size() + 1023) / 1024);
    char* flat = s.to_text(curr_mem());
    EXPECT_EQ(std::string(flat), expect);
    mc_free(flat);
    s.destroy();
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(s.chunks.count, 0);
}

namespace {
struct Elem {
    XListLink link;  // first, as every element of an XList
    int value;
};
std::vector<int> values(const XList& l) {
    std::vector<int> v;
    for (XListLink* p = l.first(); p != &l; p = p->next) v.push_back(reinterpret_cast<Elem*>(p)->value);
    return v;
}
// Every link of the list agrees with its neighbour, back to the head.
bool linked(const XList& l) {
    const XListLink* p = &l;
    do {
        if (p->next->prev != p) return false;
        p = p->next;
    } while (p != &l);
    return true;
}
}  // namespace

TEST(XList, MoveListAppendsInOrderAndEmptiesTheSource) {
    Elem e[5];
    for (int i = 0; i < 5; i++) e[i].value = i;
    XList src, dst;
    xlist_init(&src);
    xlist_init(&dst);
    EXPECT_EQ(dst.first(), &dst);
    EXPECT_EQ(dst.last(), &dst);
    ListMov2List(&dst, &src);  // empty source: nothing happens
    EXPECT_TRUE(xlist_empty(&dst));
    for (int i = 0; i < 3; i++) xlist_append(&src, &e[i].link);
    ListMov2List(&dst, &src);  // onto an empty destination
    EXPECT_EQ(values(dst), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(linked(dst));
    EXPECT_EQ(e[0].link.prev, &dst);
    EXPECT_EQ(e[2].link.next, &dst);
    EXPECT_TRUE(xlist_empty(&src));
    EXPECT_EQ(src.last(), &src);
    xlist_append(&src, &e[3].link);
    xlist_append(&src, &e[4].link);
    ListMov2List(&dst, &src);  // onto a non-empty destination
    EXPECT_EQ(values(dst), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(linked(dst));
    xlist_remove(&e[2].link);
    EXPECT_EQ(values(dst), (std::vector<int>{0, 1, 3, 4}));
    EXPECT_TRUE(linked(dst));
}
