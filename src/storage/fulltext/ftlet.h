// ftlet.h: full-text lets. A full-text let is a local store of one chunk whose blocks form
// a B+tree keyed by (word, row position): root at block 0 (always a branch block), leaves
// chained from block 1, every leaf tuple one word with up to 32 row positions and their
// occurrence counts. Adding and removing positions (with block and root splits), the
// let's header, word lookups (a word and every longer word it begins), counts, the upper
// levels over a bulk-written leaf chain, the redo items 62-69 with their appliers and the
// copies' messages 33-40 with theirs. Layouts: format_fulltext.md; design: README.md.
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "storage/btree/btree.h"
#include "txn/redo_codes.h"

struct Store;
struct Buffer;
struct Word;

// ---------------------------------------------------------------- tuples (format_fulltext.md)
// Leaf tuple: byte 0 bits 0-5 item count n, bits 6-7 the low bits of the word length L;
// byte 1 the bits 2-9 of L; L word bytes; n items of (i64 row position, u16 count). A
// removed item keeps its place with position p stored as -p - 2.
struct FtLRow {
    uint8_t bytes[2];
};
// Branch entry: i64 row position (the child's first item, as stored), i16 child, i16 L,
// L word bytes.
struct FtNLRow {
    uint8_t bytes[12];
};
constexpr int FT_WORD_MAX = 1023;  // the 10-bit word length of a tuple
constexpr int FT_MAX_ITEMS = 32;
constexpr int FT_ITEM = 10;
constexpr int FT_NL_HEAD = 12;
constexpr int FT_ROOT_ENTRY = 14;  // {0, child 1, 0, two zero bytes}: the empty tree's root
constexpr int FT_EMPTY_TUPLE = 4;  // the empty-word tuple of block 1 of a new let

inline int ftl_items(const uint8_t* t) { return t[0] & 0x3F; }
inline int ftl_word_len(const uint8_t* t) { return t[1] * 4 + (t[0] >> 6); }
inline int ftl_len(const uint8_t* t) { return 2 + ftl_word_len(t) + FT_ITEM * ftl_items(t); }
inline void ftl_set_head(uint8_t* t, int word_len, int items) {
    t[0] = uint8_t((items & 0x3F) | ((word_len & 3) << 6));
    t[1] = uint8_t(word_len >> 2);
}
// The position a stored item value stands for.
inline int64_t ft_decode(int64_t v) { return v < 0 ? -v - 2 : v; }

// A tuple of one item (position, count) for word in curr_mem(); a word longer than
// FT_WORD_MAX raises ERR_IDX_DATA.
FtLRow* make_ftlrow(const void* word, int length, int64_t pos, int count);

// A let's header in a partition's let array: the byte layout of the bitmap's one-column
// header: u32 global store number, i16 length, i16 offset of the word (0: the empty word
// of a partition's first let, which orders below every word), the word's bytes.
struct Ftlet {
    uint8_t bytes[8];
};
inline uint32_t ftlet_gsto(const Ftlet* h) {
    return uint32_t(h->bytes[0] | (h->bytes[1] << 8) | (h->bytes[2] << 16) | (uint32_t(h->bytes[3]) << 24));
}
inline int ftlet_len(const Ftlet* h) { return int16_t(h->bytes[4] | (h->bytes[5] << 8)); }
// The header made from a leaf tuple (curr_mem()).
Ftlet* make_ftlet(const FtLRow* tuple, uint32_t gsto_no);

// Word order: bytes unsigned over the shorter length, then the shorter first.
int ft_word_cmp(const uint8_t* a, int al, const uint8_t* b, int bl);
// The word order over sort keys (u16 ignored, u16 length, bytes); a missing key last.
int wi_cmp(const void* a, int alen, const void* b, int blen);

// ---------------------------------------------------------------- the store (ftlet_store.cpp)
// Store-level results: 0 done, ERR_DISK_SPACE (47) full, ERR_NOT_MAJOR_COPY not the major copy, and
// for a delete ERR_ROW_NOT_FOUND nothing removed.
//
// Adds row position pos under the word with the word's occurrence count.
int ftlet_insert_item(Store* s, Word* word, int64_t pos);
// Removes the position of the tuple's first item from every tuple of its word.
int ftlet_delete(Store* s, FtLRow* tuple);
// Creates the empty tree of a new let and returns the header of its first tuple
// (curr_mem()); a missing store raises ERR_STORE_SWITCHING at level 7, a let without a finished tree ERR_BLK_ERROR.
Ftlet* get_ftlet_info(uint16_t node, uint32_t sto_no);
// The leaf for (word, pos) latched exclusive, the (block, slot) path pushed on path.
Buffer* ft_find_insert_page(Store* s, const uint8_t* word, int length, int64_t pos, VStack* path);
// Splits the latched leaf at block to place the tuple at slot (and the ancestors as
// needed); one redo group; releases every latch. Copies run it too.
int ft_split_insert(Store* s, VStack& path, int16_t block, int16_t slot, Buffer* leaf, const FtLRow* tuple);
// Logs an item 64 and returns its redo position.
uint64_t xlog_reg_ft_insert_row(uint64_t change_number, uint32_t sto_no, int16_t block, int16_t slot, const void* tuple,
                                int length);

// ---------------------------------------------------------------- reads (ftlet_read.cpp)
// Appends the live positions of every word that begins with the given word, tuple after
// tuple in word order. A null store raises ERR_STORE_SWITCHING at level 7.
void ftlet_get_rowposs(Store* s, const uint8_t* word, int length, XVector1K<long long>& out);
// Leaf tuples of the chain (the empty-word tuple included).
uint32_t ftlet_get_irow_num(Store* s);
// Builds the branch levels over a leaf chain written from block 1 on by a bulk load
// (size: the entries' bytes of the first branch level); log: a block-copy item per block.
void ftlet_rebuild_nlblks(Store* s, int size, bool log);

// ---------------------------------------------------------------- bulk writes (ftlet_load.cpp)
// Fills a let that has no tree yet with whole tuples handed in order (the first one is the
// let's header: the empty-word tuple of a partition's first let, else its first word):
// leaves from block 1 filled to three quarters, each to the copies and the log as a whole
// block, then the branch levels (ftlet_rebuild_nlblks). What a let split and the bulk
// build's receiving side write with.
struct FtLetWriter {
    Store* s = nullptr;
    Buffer* cur = nullptr;
    int blk = 0;
    int size = 0;  // the first branch level's bytes
    uint32_t tuples = 0;
    void begin(Store* st);
    void add(const uint8_t* tuple, int len);
    void finish();
    ~FtLetWriter();
};

// ---------------------------------------------------------------- redo items 62-69 (ftlet_redo.cpp)
// (codes XFT_INIT ... XFT_DEL_ITEM: txn/redo_codes.h)
constexpr int XFT_INIT_SIZE = 20;
constexpr int XFT_SPLIT1_SIZE = 28;
constexpr int XFT_ITEM_SIZE = 44;
constexpr int XFT_DEL_SIZE = 28;
// Appliers registered with recovery: 1 dealt with, 0 the store is not on this node.
int redo_ft_new_init(const void* item);
int redo_ft_root(const void* item);
int redo_ft_insert_row(const void* item);
int redo_ftlet_split1(const void* item);
int redo_ftlet_split2(const void* item);
int redo_ft_append_item(const void* item);
int redo_ft_insert_item(const void* item);
int redo_ftlet_del_item(const void* item);
// Test hook: every full-text item as it is registered (null: none).
extern void (*test_ftlet_redo_hook)(const uint8_t* item, int len);

// ---------------------------------------------------------------- copies (ftlet_sync.cpp)
constexpr int SYNC_FTLET_INIT = 33;
constexpr int SYNC_FTLET_INSERT_ROW = 34;
constexpr int SYNC_FTLET_APPEND_ITEM = 35;
constexpr int SYNC_FTLET_INSERT_ITEM = 36;
constexpr int SYNC_FTLET_SPLIT_INSERT = 37;
constexpr int SYNC_FTLET_SPLIT1 = 38;
constexpr int SYNC_FTLET_SPLIT2 = 39;
constexpr int SYNC_FTLET_DELETE_ITEM = 40;
// Senders: deliver to the other copies of the let's global store (none in singleton mode).
void sync_ftlet_init(Store* s);
void sync_ftlet_insert_row(Store* s, short block, short slot, const void* tuple, int length);
// The item index and the count of 35 and 36 travel as their low 16 bits.
void sync_ftlet_append_item(Store* s, short block, short slot, int item, int64_t pos, int count);
void sync_ftlet_insert_item(Store* s, short block, short slot, int item, int64_t pos, int count);
void sync_ftlet_split_insert(Store* s, const VStack* path, short block, short slot, const void* tuple, int length);
// Every split travels as 37; 38 and 39 have no caller here but are part of what a peer
// may send.
void sync_ftlet_split1(Store* s, short block, short next, int kept);
void sync_ftlet_split2(Store* s, short block, Block* page);
void sync_ftlet_delete_item(Store* s, short block, short slot, int item);
// Test capture of full-text messages (code, sending store, encoded payload).
extern void (*sync_ftlet_capture)(int code, const Store* s, const uint8_t* payload, int len);
// Copy side: applied only to a copy in state 2; a missing store raises ERR_STORE_SWITCHING at level 7.
void on_sync_ftlet_init(uint32_t sto_no);
void on_sync_ftlet_insert_row(uint32_t sto_no, int16_t block, int16_t slot, const FtLRow* tuple, int length);
void on_sync_ftlet_append_item(uint32_t sto_no, int16_t block, int16_t slot, int16_t item, int64_t pos, int count);
void on_sync_ftlet_insert_item(uint32_t sto_no, int16_t block, int16_t slot, int16_t item, int64_t pos, int count);
void on_sync_ftlet_split_insert(uint32_t sto_no, VStack& path, int16_t block, int16_t slot, const FtLRow* tuple,
                                int length);
void on_sync_ftlet_split1(uint32_t sto_no, int16_t block, int16_t new_block, int16_t kept);
void on_sync_ftlet_split2(uint32_t sto_no, int16_t block, const void* head, int head_length, const void* slots,
                          int slot_length);
void on_sync_ftlet_delete_item(uint32_t sto_no, int16_t block, int16_t slot, int16_t item);
// Decodes one full-text message (code 33 to 40; lengths checked against the payload;
// ERR_COPY_IDX_REC_EMPTY at level 7 when short or for another code) and runs its applier.
void on_sync_ftlet_msg(int code, uint32_t sto_no, const uint8_t* payload, int len);
