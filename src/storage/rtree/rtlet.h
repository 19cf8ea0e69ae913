// rtlet.h: R-tree lets. An R-tree let is a local store of one chunk whose blocks form an
// R-tree: leaf blocks of (rectangle, row position) entries and non-leaf blocks of
// (covering rectangle, child block) entries, packed without slots. The insert with its
// choice of subtree, widening and node splits, the search by a list of rectangles, the
// rectangle-list operations of the scan, the redo items 55-61 with their appliers, the
// copies' senders and appliers, and the division and rebuild of a let's blocks.
// Layout: format_rtree.md; design: README.md in this folder.
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "storage/block/block.h"
#include "storage/btree/btree.h"

struct Store;
struct Buffer;

// An axis-aligned rectangle: smallest x, smallest y, largest x, largest y. 32 bytes.
struct Rect {
    double x1, y1, x2, y2;
};
// A leaf entry: the rectangle of an indexed value and its row position. 40 bytes.
struct RtLRow {
    Rect rect;
    int64_t pos;
};
static_assert(sizeof(Rect) == 32 && sizeof(RtLRow) == 40, "entries are packed");

constexpr int RTL_SIZE = 40;       // leaf entry: Rect, u64 row position
constexpr int RT_RECT_SIZE = 32;   // Rect: minimum x, y, maximum x, y (f64 each)
constexpr int RTNL_SIZE = 34;      // non-leaf entry: Rect, i16 child block
constexpr int RT_SPLIT_RESERVE = 10;  // blocks a let keeps free for splits; then 47

// ---------------------------------------------------------------- geometry
// Area of a rectangle; 0 for points, segments and empty rectangles.
inline double rect_area(const Rect& r) { return r.x1 < r.x2 && r.y1 < r.y2 ? (r.x2 - r.x1) * (r.y2 - r.y1) : 0; }
inline Rect rect_cover(const Rect& a, const Rect& b) {
    return {a.x1 < b.x1 ? a.x1 : b.x1, a.y1 < b.y1 ? a.y1 : b.y1, a.x2 > b.x2 ? a.x2 : b.x2, a.y2 > b.y2 ? a.y2 : b.y2};
}
inline Rect rect_overlap(const Rect& a, const Rect& b) {
    return {a.x1 > b.x1 ? a.x1 : b.x1, a.y1 > b.y1 ? a.y1 : b.y1, a.x2 < b.x2 ? a.x2 : b.x2, a.y2 < b.y2 ? a.y2 : b.y2};
}
// Closed edges: rectangles that touch meet.
inline bool rect_meets(const Rect& a, const Rect& q) {
    return a.x1 <= q.x2 && q.y2 >= a.y1 && a.x2 >= q.x1 && a.y2 >= q.y1;
}

// Intersection and union of two rectangle arrays held in curr_mem(); both take ownership
// of their inputs. The answer is the count of *out (0 with a null array when empty).
int rects_inter(int na, Rect* ra, int nb, Rect* rb, Rect** out);
int rects_union(int na, Rect* ra, int nb, Rect* rb, Rect** out);

// ---------------------------------------------------------------- the store (rtlet_store.cpp)
// Store-level results: 0 done, ERR_DISK_SPACE (47) the let is full, ERR_NOT_MAJOR_COPY not the major
// copy, ERR_ROW_NOT_FOUND (delete) no such entry.
int rtlet_insert(Store* s, RtLRow* row);
// Removes the leaf entry of the row's rectangle and position (item 61); rectangles above
// are not narrowed.
int rtlet_delete(Store* s, RtLRow* row);
// Appends the position of every leaf entry that meets at least one of the n rectangles,
// in tree order. A null store raises ERR_STORE_SWITCHING at level 7.
void rtlet_get_rowposs(Store* s, int n, Rect* rects, XVector1K<long long>& out);
// The same from one block down (nothing for a block below 0).
void rtree_coll_rowposs(Store* s, int16_t block, int n, Rect* rects, XVector1K<long long>& out);
// Splits the latched full block and its ancestors as needed to place row, stamping and
// logging every block with change number cn as one redo group; releases every latch.
// Also run by the copies.
void rtree_split(Store* s, int16_t block, Buffer* latched, VStack* path, RtLRow* row, uint64_t cn);
// Leaf entries of a let (tests and checks).
int rtlet_count(Store* s);

// ---------------------------------------------------------------- split and rebuild (rtlet_rebuild.cpp)
// Divides the let's leaf blocks into two sets by the rectangles near the root; each
// array holds blocks per chunk entries, counts start at 0 and are advanced.
void rtlet_split_blks(Store* s, int16_t* blocks1, int& count1, int16_t* blocks2, int& count2);
// Appends the blocks depth levels below block.
void collect_blknos(Store* s, int16_t block, int16_t* blocks, int& count, int depth);
// Builds the upper levels over leaf blocks 0 .. leaf_count - 1; log: a block-copy redo
// item per finished block.
void rtlet_rebuild_nlblks(Store* s, int leaf_count, bool log);

// ---------------------------------------------------------------- redo items 55-61 (rtlet_redo.cpp)
constexpr int XRT_INIT_SIZE = 64;
constexpr int XRT_ROOT_SIZE = 92;
constexpr int XRT_BOUND_SIZE = 56;
constexpr int XRT_NLINSERT_SIZE = 60;
constexpr int XRT_INSERT_SIZE = 64;
constexpr int XRT_DEL_SIZE = 24;
// Appliers registered with recovery: 1 dealt with, 0 the store is not on this node.
int redo_rtree_init(const void* item);
int redo_rtree_root(const void* item);
int redo_rtree_set_bound(const void* item);
int redo_rtree_prow_insert(const void* item);
int redo_rtree_insert(const void* item);
int redo_rtree_split(const void* item);
int redo_rtree_del(const void* item);
// Test hook: every R-tree item as it is registered (null: none).
extern void (*test_rtlet_redo_hook)(const uint8_t* item, int len);

// ---------------------------------------------------------------- copies (rtlet_sync.cpp)
constexpr int SYNC_RT_INIT = 41;
constexpr int SYNC_RT_INSERT = 42;
constexpr int SYNC_RT_SET_BOUND = 43;
constexpr int SYNC_RT_SPLIT = 44;
// Sent by rtlet_delete: the copies remove the same entry. It takes code 11, which no
// other message uses (45 is the index-organised let's first page).
constexpr int SYNC_RT_DELETE = 11;
// Senders: deliver to the other copies of the let's global store (none in singleton mode).
void sync_rt_init(Store* s, int16_t block, const RtLRow* row, uint64_t cn);
void sync_rt_insert(Store* s, int16_t block, int16_t entry, const RtLRow* row, uint64_t cn);
void sync_rt_set_bound(Store* s, int16_t block, int16_t entry, const Rect* rect, uint64_t cn);
void sync_rt_split(Store* s, const VStack* path, int16_t leaf, const RtLRow* row, uint64_t cn);
void sync_rt_delete(Store* s, int16_t block, int16_t entry, uint64_t cn);
// Test capture of R-tree messages (code, sending store, encoded payload).
extern void (*sync_rtlet_capture)(int code, const Store* s, const uint8_t* payload, int len);
// Copy side: applied only to a copy in state 2 under the store lock X; a missing store
// raises ERR_STORE_SWITCHING at level 7.
void on_sync_rt_init(uint32_t sto_no, int16_t block, RtLRow* entry, uint64_t cn);
void on_sync_rt_insert(uint32_t sto_no, int16_t block, int16_t entry_no, RtLRow* entry, uint64_t cn);
void on_sync_rt_set_bound(uint32_t sto_no, int16_t block, int16_t entry_no, Rect* rect, uint64_t cn);
void on_sync_rt_split(uint32_t sto_no, VStack* path, int16_t leaf, RtLRow* row, uint64_t cn);
void on_sync_rt_delete(uint32_t sto_no, int16_t block, int16_t entry_no, uint64_t cn);
// Decodes one R-tree message (codes 41 to 44 and SYNC_RT_DELETE; lengths checked; ERR_COPY_IDX_REC_EMPTY at level 7
// when short or for another code) and runs its applier.
void on_sync_rtlet_msg(int code, uint32_t sto_no, const uint8_t* payload, int len);
