// tab_walk.h: the partition and store walk that the sequential and stored-row scans, the
// scan ejectors and the index builds share: which (sub-)partitions are read, which copy of each
// store, the skip of stores without a usable copy and the retry of a moved store.
// Design: exec/DESIGN-scans.md ("Table scans").
#pragma once
#include <stdint.h>

#include <vector>

#include "exec/scan/table_scans.h"

struct OMEx;

// A let an index-organised scan's ejector reads: the node and local store of its chosen
// copy, its global store and the let that followed it when that copy was chosen.
struct IotLetRef {
    uint16_t node_id;
    uint32_t sto_no;
    uint32_t gsto;
    uint32_t next;
};

// What one walk reads: the scan (for its ranges and table identity), its storage scan, a
// partition clip and the read mode (-1: always the major copy).
struct WalkCfg {
    TabScan* scan;
    UScan* store_scan;
    PartitionClip* clip;
    int read_mode;
};

// The position scans (row-id and index scans): points the storage scan at the run that
// starts at `first` (the following positions of the same node, and of the same local
// store when one_store, up to index limit) and starts it; its answer.
int uidx_start_run(UIdxScan& u, char* ws, int first, int limit, bool one_store);
// The next row of the current run that passes the scan's post filter, made the state's
// current row; false when the run is exhausted (the storage scan is stopped then).
bool uidx_fetch(TabScan* scan, UIdxScan& u, TabState* s, char* ws);
// Their distributed form over a local position list: one position ejector per node, fed
// to the consumer, or with a post filter to one filter ejector per element at step + 1
// (told the position ejectors' count). The number of ejectors that feed the consumer.
int uidx_run_ejectors(TabScan* scan, char* ws, XVector1K<LPos>& poss, uint64_t query, int npe, const int16_t* pes,
                      int cons_step, int cons_pe, int mode, int key_num, Eval** keys, XList* started, XList* placed);

// The filter ejectors of step + 1 that a scan with a post filter sends its rows round:
// one per element, each told the scan's `producers` ejectors, applying the post filter
// and sending on to the consumer; appended to the placed list. Their number (npe).
int tab_post_filter_ejectors(TabScan* scan, char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step,
                             int cons_pe, int mode, int key_num, Eval** keys, int producers, XList* placed);
// The distributed form of the index-organised scans over their lets (sorted by node, major
// copies): one ejector per node that reads the merged key ranges (ranges > 0) or every
// row of its lets, fed to the consumer, or with a post filter to the filter ejectors. The
// number of ejectors that feed the consumer; 0, and no ejector, when there is no let.
// Each let is sent with its global store and the let that followed it when its copy was
// chosen (iot_list_lets); the list is sorted by node and a let listed twice sent once.
int iot_run_ejectors(TabScan* scan, char* ws, std::vector<IotLetRef>& lets, int ranges, Key* lows, Key* highs,
                     uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode, int key_num,
                     Eval** keys, XList* started, XList* placed);
// Appends the lets of partition slot `slot` of the organising index that a walk of the
// range [low, high] meets (low null: every let of the slot), in chain order, each with
// its major copy and the let that followed it when that copy was chosen.
void iot_list_lets(Index* idx, int slot, Key* low, Key* high, std::vector<IotLetRef>& out);

// Key bounds of the index scans, laid back to back (key_size(n) bytes apart): bound b
// (n parts) evaluated in this execution into k (markers become bound codes); the i-th
// key of an array; an array of `ranges` keys freed with the values they own.
void tab_eval_bound(IKey* b, int n, Key* k, char* ws);
Key* tab_key_at(Key* base, int i, int n);
void tab_free_keys(Key*& a, int ranges, int n);
// `pairs` bound pairs evaluated in this execution and merged into sorted ranges that
// neither overlap nor touch, as the partition ranges are (init_parti_keys): new arrays
// from the current memory context (key_size of the first bound's parts apart); the count.
int tab_merge_ranges(IKey* lows_in, IKey* highs_in, int pairs, Key*& lows, Key*& highs, char* ws);

// The read mode: bit 0 when the scan neither locks nor reads current images, bit 1 when
// the table is marked as rarely modified.
int tab_read_mode(Table* t, bool for_update, bool read_current);
// The node and local store of the copy of global store gsto to read in that mode.
void tab_copy_to_read(uint32_t gsto, int mode, uint16_t& node, uint32_t& sto);
// The same for a let of an index-organised table, with the let that followed it (next, 0
// at the chain's end) in the same state of its record. A split freezes the let's store as
// it is and links the moved rows' new let after it, so a walk that reads the chosen copy
// to its end and goes on with that next let meets every row once: the lets a split links
// in later hold only rows of the frozen store or rows written after it was chosen.
void tab_let_to_read(uint32_t gsto, int mode, uint16_t& node, uint32_t& sto, uint32_t& next);
// Tells a let walk which let it reads (gsto, with the let that followed it, next) and the
// organising index's key: a locking walk whose let splits under it goes on in the live
// lets up to next (storage/scan README U8).
void let_walk_ends(UIotState* u, Index* idx, uint32_t gsto, uint32_t next);
// A store without a usable copy (ERR_STORE_SWITCHING) while "seqscan_skip_err" is on: traced under
// "STORE_ERR" with the table's name and the store, the error slot cleared; true when the
// caller skips the store. Any other error is not the caller's to skip.
bool tab_skip_store_err(const OMEx& e, Table* t, uint32_t gsto, const char* fmt);
// Head store of (sub-)partition slot i of the store table (0 when none).
uint32_t tab_head_store(Table* t, int i);
// The number of sub-partitions per partition (1 without sub-partitions).
int tab_subparti_count(Table* t);

// Starts the walk of one execution (after init_parti_keys) and opens the first store that
// can be read; false when there is none.
bool walk_begin(const WalkCfg& c, WalkState* s, char* ws);
// After the storage scan ran out of rows: stops it and opens the next store; false at the
// end of the walk.
bool walk_advance(const WalkCfg& c, WalkState* s, char* ws);

// The storage scan's current row: its stored image (heap header first, uncompressed) and
// the image's bytes.
const uint8_t* uscan_row_image(UScanState* u, int* len);

// The table of one execution of a walking scan: the plan's (or opened by id), or its
// private copy when rows can create partitions.
void tab_walk_open(TabScan* scan, TabState* s);
