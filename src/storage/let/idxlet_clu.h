// idxlet_clu.h: what the index parts (lets) ask of the cluster: the operations on a let
// whose major copy another node holds (inserts, deletes, headers, key bounds, checks)
// and the row streams that fill a new part on another node. Reached through
// idxlet_clu_ops, which the cluster installs at start; the default refuses every call
// (ERR_NO_SUPPORT), never pretends a change was made. Callers use these only for another node:
// a let held here is changed by the store-level operation directly.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct Btlet;
struct Bmplet;
struct Ftlet;
struct Rtlet;
struct BtLRow;
struct BmpLRow;
struct FtLRow;
struct RtLRow;
struct OMVar;
struct LetStream;
struct GStore;
struct Table;

// The kinds of part a stream fills (the numbers are the pipe services that carry them).
enum LetStreamKind : int { LET_STREAM_BT = 26, LET_STREAM_RT = 27, LET_STREAM_FT = 28, LET_STREAM_BMP = 29 };

// What a delete found worth a look at its let: nothing, no live entry left (a give-back),
// live entries below the merge mark (a merge into the let before).
enum LetLook : int { LET_LOOK_NONE = 0, LET_LOOK_EMPTIED = 1, LET_LOOK_FEW = 2 };

// What a holder answers when asked to seal an emptied let (btlet_seal_empty, storage/btree/btree.h):
// it holds a live entry, sealed, or not the let's major copy.
enum LetSeal : int { LET_SEAL_LIVE = 0, LET_SEALED = 1, LET_SEAL_NO_MAJOR = 2 };

struct IdxletCluOps {
    // Row changes: the store-level result (0 done, 47 full, 802 no such entry, 1132 not
    // the writable copy); errors of the holder are raised again here.
    int (*btlet_insert)(int node, uint32_t sto, BtLRow* row, uint8_t* types, int n);
    int (*btlet_delete)(int node, uint32_t sto, BtLRow* row, uint8_t* types, int n);
    int (*bmplet_insert)(int node, uint32_t sto, BmpLRow* row, uint8_t* types, int n);
    int (*bmplet_delete)(int node, uint32_t sto, BmpLRow* row, uint8_t* types, int n);
    // An item of row position pos under the word (counted once).
    int (*ftlet_insert_item)(int node, uint32_t sto, const uint8_t* word, int word_len, int64_t pos);
    int (*ftlet_delete)(int node, uint32_t sto, FtLRow* row);
    int (*rtlet_insert)(int node, uint32_t sto, RtLRow* row);
    // Headers of a part, in curr_mem() (the caller frees them).
    Btlet* (*btlet_info)(int node, uint32_t sto, int n);
    Bmplet* (*bmplet_info)(int node, uint32_t sto, int n);
    Ftlet* (*ftlet_info)(int node, uint32_t sto);
    Rtlet* (*rtlet_info)(int node, uint32_t sto);
    // The part's largest / smallest key in n cells (empty cells when it has none).
    void (*btlet_max_val)(int node, uint32_t sto, OMVar* cells, int n);
    void (*btlet_min_val)(int node, uint32_t sto, OMVar* cells, int n);
    // Live rows of the part, order and lengths checked on the holder.
    int (*check_btlet)(int node, uint32_t sto, uint8_t* types, int n);
    // A stream that fills the new, empty local store sto of another node with one part,
    // in key order: rows as the part stores them, or for an R-tree part whole leaf blocks
    // (their 40-byte entries, at least one). With log the receiver logs every block it
    // writes. stream_end waits until the part is rebuilt there and frees the stream (on
    // failure it aborts the stream first); stream_abort gives a stream up after an error,
    // telling the other node, and never raises.
    LetStream* (*stream_open)(int kind, int node, uint32_t sto, int key_count, bool log);
    void (*stream_put)(LetStream* st, const void* data, int len);
    void (*stream_end)(LetStream* st);
    void (*stream_abort)(LetStream* st);
    // Statistics samples of the B-tree parts stores[0 .. n) that node holds (this node
    // too): key columns positions[0 .. c) of a K-column key (type ids types[]), read at
    // one level (1 the root's entries, 2 the level above the leaves, 3 the leaves); every
    // value (full), else each part's smallest and largest. out gets, per column in
    // request order, the values in ascending order (CHAR values without their padding).
    void (*sample_levels)(int node, int K, int c, const int* positions, const uint8_t* types, int level_mode, bool full,
                          const uint32_t* stores, int n, std::vector<std::vector<std::string>>& out);
    // Statistics samples of the heap stores stores[0 .. n) of table t whose major copies
    // node, another node, holds: the columns fields[0 .. c) of every step-th row that
    // node's reader sees, one counter across the stores. out gets, per column in request
    // order, its non-null, non-empty values in ascending order (CHAR values without their
    // padding, in the table's character set).
    void (*sample_rows)(int node, Table* t, int c, const int* fields, int step, const uint32_t* stores, int n,
                        std::vector<std::vector<std::string>>& out);

    // --- splits and appends, which only the group master of a let's global store makes
    // (kind: a LetKind of let_kinds.h). Asks master, another node, to split the full
    // let: vals are the database, table and index ids, the slot, the partition chain's
    // head, the full let's global store, the split number seen and the copy count; k
    // key-type bytes follow (B-tree and bitmap lets). Returns once the split is done or
    // found already made; errors of the master are raised again here.
    void (*sys_split)(int kind, int master, const int32_t* vals, const uint8_t* key_types, int k);
    // Has node, the holder of the full let's major copy sto, split it into the fresh
    // copies of lower and the copies of upper: the new let's header (curr_mem()), null
    // when the holder answered none.
    void* (*holder_split)(int kind, int node, uint32_t sto, GStore& lower, GStore& upper, int k, uint8_t* key_types);
    // Registers a split with the group master's backup master: the operation id, 0 when
    // there is no live backup master (nothing sent). Raises ERR_NODE_FAILED when the backup dies
    // meanwhile; the split must then stop before anything is saved or announced.
    uint32_t (*reg_split)(int kind, int db, int table, int index, int slot, uint32_t gsto, const void* header,
                          const GStore& lower, const GStore& upper);
    // Asks master, another node, to announce a let appended to the slot by an index build.
    void (*sys_append)(int kind, int master, int db, int table, int index, int slot, uint32_t gsto, const void* header);
    // Removes one R-tree entry (its rectangle and row position) from the part: 0 removed,
    // 802 no such entry, 1132 not the writable copy.
    int (*rtlet_delete)(int node, uint32_t sto, RtLRow* row);

    // --- emptied lets given back (B-tree). btlet_delete, telling in look what the holder
    // found worth a look (a LetLook; a holder that does not say: LET_LOOK_NONE).
    int (*btlet_delete_noting)(int node, uint32_t sto, BtLRow* row, uint8_t* types, int n, int* look);
    // Asks master, another node, to take the emptied let off its chain: vals are the
    // database, table and index ids, the slot, the chain's head, the let's global store
    // and the key count; key_types (when given) the key count's type bytes. A LetGiveBack
    // answer (btidx.h); errors of the master are raised again here.
    int (*sys_free)(int kind, int master, const int32_t* vals, const uint8_t* key_types);
    // Has node, the holder of the let's major copy sto (global store gsto), seal it when it
    // holds no live entry (seal) or drop the seal (!seal): a LetSeal answer (above;
    // LET_SEAL_LIVE for an end). Only the let's group master asks, and a seal lasts while
    // it is alive (btlet_seal_empty).
    int (*holder_seal)(int node, uint32_t sto, uint32_t gsto, int n, bool seal);

    // --- lets left with a few entries merged into the let before (B-tree). Asks master,
    // another node, to merge the let: vals are sys_free's seven and the copy count. A
    // LetGiveBack answer; errors of the master are raised again here.
    int (*sys_merge)(int master, const int32_t* vals);
    // Has node, the holder of both lets' major copies, move the entries of the let before
    // (prev) and of the let (rec) into fresh and seal both old copies for this group master
    // (btidx_holder_merge). A LetGiveBack answer.
    int (*holder_merge)(int node, const GStore& prev, const GStore& rec, const GStore& fresh, int n);
    // Has node name keeper in the moved seals of the old copies sto[0..2) (global stores
    // gsto[0..2)): true when both held (btlet_keep_moved).
    bool (*holder_keep)(int node, const uint32_t* sto, const uint32_t* gsto, int n, int keeper);

    // --- a split's seal whose end may have been lost. Asks sealer, the node whose split's
    // move sealed this node's copy sto (global store gsto), whether that split still
    // stands by the seal (let_split_seal_stands there). Errors (no answer) are raised.
    bool (*seal_stands)(int sealer, uint32_t sto, uint32_t gsto);
    // Has node, the holder of a given-back let's major copy sto (global store gsto) that
    // holds entries, give them to the let before (prev) and seal the copy
    // (btidx_holder_give_into there): its LetSeal answer.
    int (*holder_give_into)(int node, uint32_t sto, uint32_t gsto, const GStore& prev, const uint8_t* key_types,
                            int n);
};
extern const IdxletCluOps* idxlet_clu_ops;

// Fills the new part sto of another node with one stream of rows: first (when not null,
// first_len bytes), then rows[from .. to), with the log flag on; gives the stream up on
// an error. What the let splits write when a new part is held elsewhere.
void idxlet_stream_rows(int kind, int node, uint32_t sto, int key_count, const void* first, int first_len,
                        const std::vector<std::vector<uint8_t>>& rows, size_t from, size_t to);
// Rows packed one after another in one buffer: a split copies every row of a let, and one
// allocation a row cost a load more than the rest of the split.
struct PackedRows {
    std::vector<uint8_t> bytes;
    std::vector<size_t> ends;  // the end of row i in bytes

    size_t size() const { return ends.size(); }
    const uint8_t* data(size_t i) const { return bytes.data() + (i ? ends[i - 1] : 0); }
    int len(size_t i) const { return int(ends[i] - (i ? ends[i - 1] : 0)); }
    void add(const uint8_t* p, int n) {
        bytes.insert(bytes.end(), p, p + n);
        ends.push_back(bytes.size());
    }
};
void idxlet_stream_rows(int kind, int node, uint32_t sto, int key_count, const void* first, int first_len,
                        const PackedRows& rows, size_t from, size_t to);
extern const IdxletCluOps idxlet_clu_ops_default;

// What a finished index build does with a part it appended to the slot (kind: B-tree,
// bitmap or full text): nothing unless the index's notice flag is set; otherwise the
// acting master of the part's global store tells every node that has the table open,
// this node itself when it is that master, else through the append request (ERR_NODE_FAILED
// when no master of the group is alive).
void idxlet_announce_append(int kind, bool notice, int db, int table, int index, int slot, uint32_t gsto, void* header);
