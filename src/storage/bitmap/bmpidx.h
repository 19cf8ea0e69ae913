// bmpidx.h: bitmap indexes: the let array of each partition slot (the lets of its chain
// in key order) with its opening and searches, index rows of table rows with their insert
// and their delete at commit, let splits at the group master and appends, and the row
// positions of a key range. The lets themselves: bmplet.h. Design: README.md here.
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "storage/bitmap/bmplet.h"
#include "storage/btree/btidx.h"

struct Record;
struct Row;
struct GStore;
struct MemCtx;

constexpr int INDEX_BITMAP = 3;    // Index::kind of a bitmap index
constexpr int INDEX_FULLTEXT = 2;  // Index::kind of a full-text index (its let array is kept here too)
// Index kinds whose parts open, empty and build here: B-tree (0), R-tree (1), bitmap and
// full text.
inline bool index_has_lets(int kind) { return kind >= 0 && kind <= INDEX_BITMAP; }
constexpr int BMPIDX_MAX_SPLITS = 100;  // splits for one row, then ERR_DISK_SPACE
constexpr int BMPIDX_RETRIES = 100;     // 1132 answers for one row, 10 ms apart, then ERR_NOT_MAJOR_COPY

// ---------------------------------------------------------------- let arrays (bmpidx_dir.cpp)
// The slot's array holds `Bmplet` headers (the same byte layout as the B-tree's, kept in
// IdxPartSlot::dir). Opens slot `slot` from the chain at head: true when every let's
// header is in the array; false (count 0, an "OpenIdxErr" trace) when the open failed.
bool open_bmpidx_parti(Index* idx, int slot, uint32_t head);
// Opens a slot of an index of a kind that keeps a let array here (B-tree, bitmap, full
// text, R-tree); false for other kinds.
bool open_index_parti(Index* idx, int slot, uint32_t head);
void close_bmpidx_parti(Index* idx, int slot);
// Batch calls 9 (bitmap) and 10 (full-text) of an open. On the holder of a let's major
// copy: req is the request after the item head (call 9: i16 key columns, 2 bytes, i32
// position, u32 local store, 4 bytes; call 10: i32 position, u32 local store); writes the
// reply (i32 position, the header) and returns its length; a header that cannot be read
// gives the position and 8 zero bytes. On the opener: stores one reply in the array under
// the slot's stripe; a failure reply, or one that does not fit the array or the index's
// key columns, empties position 0, which fails the open.
int on_rbc_get_bmplet(uint16_t from, const uint8_t* req, uint8_t* reply, int cap);
int on_rbc_get_ftlet(uint16_t from, const uint8_t* req, uint8_t* reply, int cap);
void on_rbc_ret_bmplet(Index* idx, IdxPartSlot* slot, uint16_t node, const uint8_t* reply, int len);
void on_rbc_ret_ftlet(Index* idx, IdxPartSlot* slot, uint16_t node, const uint8_t* reply, int len);
// The let that takes the row's key (the last let whose header is strictly below it, or
// let 0): its major copy; gsto and split are set. An empty array raises ERR_PK_INDEX_UNUSABLE.
Tablet get_ins_bmplet(Index* idx, int slot, Record* rec, uint32_t& gsto, uint32_t& split, bool reread);
Tablet get_ins_bmplet(Index* idx, int slot, BmpLRow* row, uint32_t& gsto, uint32_t& split, bool reread);
// Every let that can hold the row's key (curr_mem()); null with count 0 when none.
Tablet* get_del_bmplets(Index* idx, int slot, BmpLRow* row, int& count, bool reread);
// Every let of the slot in chain order (curr_mem()); null with count 0 when none.
Tablet* slot_lets(Index* idx, int slot, bool reread, int& count);
// The lets that meet [low, high] (curr_mem()); null with count 0 when none.
Tablet* pick_bmplets(Index* idx, int slot, Key* low, Key* high, int& count);
// The lets of a full-text slot that can hold a word the given word begins (curr_mem());
// null with count 0 when none.
Tablet* pick_ftlets(Index* idx, int slot, const uint8_t* word, int len, int& count);
// Notices: a let entered right after the split one (once), a let appended at the end.
void add_new_split_bmplet(Index* idx, int slot, uint32_t gsto, Bmplet* let, GStore& lower, GStore& upper);
void append_new_bmplet(Index* idx, int slot, Bmplet* let);

// ---------------------------------------------------------------- splits (bmpidx_split.cpp)
// The bitmap's split: the shared driver (let/let_split.h, sys_split_let_with) with
// split_bmplet. The full-text and R-tree forms keep their headers in the same arrays.
extern const LetSplitForm BMPLET_SPLIT;
// add_new_split_bmplet in the form of LetSplitForm::add_split, for every kind whose
// headers the let arrays here keep (a full-text or R-tree header has a bitmap header's
// layout).
void bmpidx_add_split(Index* idx, int slot, uint32_t gsto, void* let, GStore& lower, GStore& upper);
void sys_split_bmplet(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, uint32_t split,
                      int copy_num, int key_num, uint8_t* key_types);
// On the holder of the let's major copy: the lower half of store sto's entries into the
// lower part's copy, the rest into the upper part's; the upper part's header (curr_mem()).
// The old copy is then sealed for sealer (the splitting node; 0: this one) until the
// split ends (btlet_seal_moved).
Bmplet* split_bmplet(uint16_t node, uint32_t sto, GStore& lower, GStore& upper, int key_num, uint8_t* key_types,
                     int sealer = 0);
void sys_append_bmplet(int db_id, int table_id, int index_id, int slot, uint32_t unused, Bmplet* let);
// How an insert has a full let split (tests count the requests).
extern void (*bmpidx_split_let)(Index* idx, int slot, uint32_t gsto, uint32_t split);

// ---------------------------------------------------------------- index rows (bmpidx_row.cpp)
// The index row of a record (full position, zero bitmap) in mem; null when the first key
// column is a plain column whose value is NULL. Over 1024 bytes: ERR_IDX_DATA.
BmpLRow* make_bmp_irow(Index* idx, Record* rec, long long pos, MemCtx* mem);
// Sets the row's bit at once (index entries carry no transaction information).
void insert_bmpidx(Index* idx, Record* rec, long long pos);
// The form of a stored heap row of len bytes (the bulk import).
void insert_bmpidx(Index* idx, Row* row, int len, long long pos);
// Clears it at commit (a temporary table's at once); dropped when the command fails or
// the transaction rolls back. A later insert of the same key and position in the
// transaction cancels the pending clear.
void delete_bmpidx(Index* idx, Record* rec, long long pos);
void delay_del_bmpidx(void* item, bool ok);
// Clears the bit of one index row in the slot's lets: 0, or 802 when no let held it.
int bmpidx_del_irow(Index* idx, int slot, BmpLRow* row);
// Every position of the slot whose key lies in [low, high], ascending and without
// repeats (a position may appear in two lets around a split key).
void bmpidx_get_rowposs(Index* idx, int slot, Key* low, Key* high, XVector1K<long long>& out);

// ---------------------------------------------------------------- bulk build (bmpidx_build.cpp)
struct LetStream;
// The writer of one index partition (slot) in a bulk build. insert_irow takes the
// partition's index rows (full position, zero bitmap; the caller keeps the row) in the
// let order, keys then position (an input out of order: ERR_RPC_PARAM_BAD), folds the positions of
// one key within a group of 64 into one entry and streams the entries into the slot's
// lets: the first into the chain's head, beginning with the low sentinel, every later
// one into a global store appended behind the chain's tail (ERR_STORE_SWITCHING when a let has no major
// copy), each closed once 3/5 of a chunk went into it. flush closes the last one. With
// the index's rebuild flag each finished let is announced to its group master
// (idxlet_announce_append); otherwise the caller reads the slot's let array again. A
// writer destroyed with a let open gives the let's stream up.
class BldBmpCtl {
public:
    BldBmpCtl(Index* idx, int slot);
    ~BldBmpCtl();
    BldBmpCtl(const BldBmpCtl&) = delete;
    BldBmpCtl& operator=(const BldBmpCtl&) = delete;
    void insert_irow(const BmpLRow* row);
    void flush();
    int64_t rows() const { return rows_; }  // rows taken (before folding)

private:
    void open_let(const BmpLRow* first);
    void send(const void* row, int len);
    void send_held();

    Index* idx_;
    int slot_;
    int64_t bytes_ = 0;  // into the open let, length fields included
    int64_t rows_ = 0;
    uint32_t gsto_ = 0;      // the open let's global store
    Bmplet* let_ = nullptr;  // its header
    LetStream* stream_ = nullptr;
    BmpLRow* held_ = nullptr;  // the last folded entry, until the next shows it is whole
};
