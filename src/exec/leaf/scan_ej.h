// scan_ej.h: the leaf ejectors of a distributed plan, which read rows on the node that
// holds them and push the rows that pass their filter, projected through their targets,
// to their consumers: the table scans (the local stores of an ordinary table, heap and
// text file tables, virtual tables). They have no in-pipes and end with end_eject. Each
// repeats on its node the work of the local scan it stands for, through that scan's own
// routines; the index scans (positions from B-tree parts, rows fetched by position), the
// index-organised scans, and the rows of remote tables and table functions.
// Design: exec/DESIGN-scans.md "Scan ejectors".
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "exec/ejector/ejector.h"
#include "storage/sort/rowpos.h"

struct FileTable;
struct HeapScan;
struct TextScan;
struct USeqScan;

// ---------------------------------------------------------------- table scans
// The rows of a list of local heap stores, in store-list and storage order, the version
// the reader may see (visibility and row context as the update scans give them). A store
// not held on this node is skipped, an empty one yields nothing. With
// "enable_eje_big_block" each store's used blocks are read into the pool first in large
// reads. Lpu k of a node reads the k-th run of seqscan_ej_split.
struct SeqScanEj : DataEj {
    // The common head, then the local store numbers (copied).
    SeqScanEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
              int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
              Eval** targets, Eval* filter, int store_count, const uint32_t* stores);
    ~SeqScanEj() override;
    void execute(char* ws) override;

    int32_t store_count;
    uint32_t* stores;
    USeqScan* scan;  // the storage scan over one store at a time; its state in the workspace
};

// How one node divides a table's local stores among its SeqScanEj ejectors, with
// per_node the "para_eje_seqscan_num" setting: below 2 one ejector with every store;
// otherwise w = max(1, min(per_node, store_count)) ejectors, the first w - 1 taking
// store_count / w consecutive stores each and the last the rest. Writes ejector k's first
// index and count (arrays of at least max(1, per_node) entries) and answers w.
int seqscan_ej_split(int store_count, int per_node, int* first, int* count);

// ---------------------------------------------------------------- file tables
// A heap file table ({u16 n, packed row, u16 n} records) read as the heap file scan reads
// it: read-only, each row checked against its length and the table's columns; a missing
// file yields no rows, a short or damaged record ends the rows quietly.
struct HeapScanEj : DataEj {
    HeapScanEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
               int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
               Eval** targets, Eval* filter, FileTable* table);
    ~HeapScanEj() override;
    void execute(char* ws) override;

    FileTable* table;
    HeapScan* scan;
};

// A delimited text file table read as the text scan reads it (optional UTF-8 byte-order
// mark, the row separator matched without reading a byte twice, fields converted by
// str2var into the row record, which is the current table row). An unterminated last
// row, or a row without a field separator, ends the rows.
struct TextScanEj : DataEj {
    // A row separator longer than the text scan takes is refused (ERR_BAD_PARAMETER).
    TextScanEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
               int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
               Eval** targets, Eval* filter, FileTable* table);
    ~TextScanEj() override;
    void execute(char* ws) override;
    // The next row split into the field record, made the current table row; false at the
    // end of the rows.
    bool next_row(char* ws);

    FileTable* table;
    int32_t field_num;  // columns of the file table
    TextScan* scan;
};

// ---------------------------------------------------------------- virtual tables
// The rows of a virtual (system) table, made in memory by its row maker; an id without a
// maker yields no rows.
struct VTScanEj : DataEj {
    VTScanEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
             int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
             Eval** targets, Eval* filter, int table_id);
    void execute(char* ws) override;

    int32_t table_id;
};

// ---------------------------------------------------------------- index scans
struct Index;
struct Key;
struct Table;
struct UIdxScan;

// Reads the B-tree index parts held here (local stores of the list) for each key range,
// low key j to high key j with the key filter over each entry, and sends every row
// position found (8 raw bytes, no hash) to the fetching ejector of its block and global
// store: out-pipe ((i32(low word) >> 16) ^ high word * 37) mod the out-pipe count, in
// unsigned 32-bit arithmetic. A store not held here is skipped.
struct BtRowposEj : DataEj {
    // Keys: `ranges` keys per array (at least 1), each of the first key's column count,
    // one after another; the arrays stay the creator's.
    BtRowposEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
               int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
               Eval** targets, Eval* filter, int key_columns, int ranges, Key* lows, Key* highs, Eval* key_filter,
               int store_count, const uint32_t* stores);
    ~BtRowposEj() override;
    void execute(char* ws) override;
    // Key j of an array.
    Key* key_at(Key* keys, int j) const;
    // The out-pipe of a global row position.
    int pipe_of(long long pos) const;

    int32_t key_columns;
    int32_t ranges;
    int32_t store_count;
    uint32_t* stores;
    Key* lows;
    Key* highs;
    Eval* key_filter;
};

// Collects the row positions its producers send (in-pipe 1), and once they have all
// ended fetches the rows at them (sorted, each once, from each global store's major or
// reading copy; a position in a global store of another table is dropped) node by node through an embedded UIdxScan, which applies the filter to
// the stored row and computes the targets; the post filter (this ejector's own filter)
// runs over the projected row. Rows of another node come through the scan's remote fetch
// (refused with ERR_NO_SUPPORT until the cluster serves it).
struct BtreeScanEj : DataEj {
    // Opens the table (ERR_TABLE_DROPPED when it is gone) and its index (ERR_INDEX_DROPPED).
    BtreeScanEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
                int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys,
                int target_num, Eval** targets, Eval* filter, Eval* post_filter, int db_id, int table_id,
                int index_id, int producers);
    ~BtreeScanEj() override;
    void execute(char* ws) override;

    Table* table;
    Index* index;
    uint64_t owner_key;  // db id << 32 | table id: positions of other objects' stores are dropped
    UIdxScan* scan;      // its state reserved in the workspace like every plan node's
};

// Fetches the rows of this node at a list of local row positions (consecutive positions
// of one store in one pass of the storage scan, which keeps a block latched only while
// it reads it); a position whose store is not held here, or whose slot holds no row, is
// passed over.
struct IdxScanEj : DataEj {
    // The list is taken over (freed with the ejector).
    IdxScanEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
              int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
              Eval** targets, Eval* filter, XVector1K<LPos> positions);
    ~IdxScanEj() override;
    void execute(char* ws) override;

    XVector1K<LPos> positions;
    UIdxScan* scan;
};

// ---------------------------------------------------------------- index-organised tables
struct UIotScan;
struct UIotIScan;

// Every row of a list of local index-organised stores, in page order from block 0 along
// the leaf chain, the version the reader may see, through an embedded UIotScan (a row is
// copied out before it is sent; a page changed meanwhile is found again by the last row's
// record id).
//
// Each store comes with its let's global store and the let that followed it when the
// plan chose the store (chain, two numbers a store; null or zeros when not known). A
// store still held here for its let is read to its end, also when a split has frozen it
// since: it holds every row the let had then, and the split's lets hold only those rows
// or rows written after the plan ran. A store no longer held here (a split dropped it,
// or the let's copy moved) is replaced by the let's chain as it is now: the let's live
// copy and each let after it up to the one that followed it at the plan, wherever they
// are held. A store not held here with no let known is skipped.
struct IotSScanEj : DataEj {
    IotSScanEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
               int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
               Eval** targets, Eval* filter, int store_count, const uint32_t* stores, const uint32_t* chain = nullptr);
    ~IotSScanEj() override;
    void execute(char* ws) override;

    int32_t store_count;
    uint32_t* stores;
    uint32_t* chain;  // 2 × store_count: global store, the let after it
    UIotScan* scan;
};

// The rows of each key range (low key j to high key j, each range read on its own, so a
// row in two ranges is sent once per range) in each local store of a list, in key order,
// through an embedded UIotIScan; a store no longer held here is replaced by its let's
// chain as IotSScanEj does.
struct IotIScanEj : DataEj {
    IotIScanEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
               int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
               Eval** targets, Eval* filter, int ranges, Key* lows, Key* highs, int store_count, const uint32_t* stores,
               const uint32_t* chain = nullptr);
    ~IotIScanEj() override;
    void execute(char* ws) override;

    int32_t store_count;
    int32_t ranges;
    uint32_t* stores;
    uint32_t* chain;
    Key* lows;
    Key* highs;
    UIotIScan* scan;
};

// ---------------------------------------------------------------- remote tables and table functions
class LinkResult;
class LinkSession;
struct PlsObj;

// The rows of a table of another database server, read through a database link (kind 0 a
// server of this system, 1 a foreign server, any other kind no rows) as one query: the
// creator's text unchanged, else "SELECT * FROM <name>;" with each dotted part of the
// remote name quoted (embedded quotes doubled). A failed login or query yields no rows.
// Each answer row is the current table row (record slot). The password is the link's
// stored (sealed) form, opened only for the login and wiped at once.
struct RmtScanEj : DataEj {
    // The texts stay the creator's: the remote scan's distributed form gives copies in the
    // ejector's own memory (`mem`), freed with it.
    RmtScanEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
              int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
              Eval** targets, Eval* filter, char* server, int port, char* database, char* table, char* user,
              char* password, char* query, const char* charset_name, int kind);
    void execute(char* ws) override;
    // The base clear, then a result and a session an error left open are deleted.
    void clear(char* ws) override;
    // The statement sent when the creator gave none (current memory context).
    char* default_query() const;

    int32_t link_kind;
    int16_t port;
    char* server;
    char* database;
    char* table;
    char* user;
    char* password;  // sealed
    char* query;     // null: default_query
    const char* charset_name;
    LinkSession* session;
    LinkResult* result;
};

// The existing elements of a table function's collection (a nested table or varray), in
// index order, as rows: scalar elements one column, with composite elements an object's
// attributes (a NULL element passed over) or a record itself.
struct FuncTEj : DataEj {
    // The collection is taken over (freed with the ejector); null: no rows.
    FuncTEj(uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_pipe, uint8_t mode,
            int16_t charset_id, int npe, const int16_t* pes, int aim_pe, int key_num, Eval** keys, int target_num,
            Eval** targets, Eval* filter, PlsObj* collection, bool composite);
    ~FuncTEj() override;
    void execute(char* ws) override;

    int32_t composite;
    PlsObj* collection;
};
