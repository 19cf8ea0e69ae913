// ej_ibuild.h: the ejectors of a parallel B-tree index build of one partition. Each
// source (`BtISrcEj`) reads one source of index rows (the local stores of a tablet, or a
// spill file of rows already sorted), sorts its key rows and streams them to the merger;
// the merger (`BtBldEj`), run by the building thread, merges the sorted inputs and writes
// the leaf rows, in key order, into new index parts ("btlets"), each in a new global store,
// through the part streams of storage/let/idxlet_clu.h, registering every finished part with
// its group master. Design: exec/DESIGN-distributed.md "Ejectors".
#pragma once
#include <stdint.h>

#include "core/base/cluster_facts.h"
#include "core/containers/xvector.h"
#include "exec/ejector/ejector.h"
#include "storage/gstore/gstore.h"

struct Btlet;
struct BtLRow;
struct Index;
struct LetStream;
struct VFile;

constexpr int EJ_TAG_BT_ISRC = 848;
constexpr uint16_t EJ_BT_ISRC_STEP = 1;
constexpr uint16_t EJ_BT_BLD_STEP = 2;
constexpr uint16_t EJ_BT_BLD_AIM_STEP = 3;

// One source of index rows: table form (key_count + 1 expressions, the last one the row's
// position; the local stores of the tablet, a store missing here is skipped) or spill-file
// form (u16-length-prefixed rows already in key order; the file is deleted at the end).
struct BtISrcEj : DataEj {
    BtISrcEj(uint64_t query_id, int lpu, PE merger, int aim_pipe, int key_count, Eval** keys, TypeID* key_types,
             int store_count, uint32_t* stores);
    BtISrcEj(uint64_t query_id, int lpu, PE merger, int aim_pipe, VFile* rows);
    void execute(char* ws) override;

    TypeID* key_types = nullptr;
    int32_t store_count = 0;
    uint32_t* stores = nullptr;
    VFile* spill = nullptr;

private:
    void send_spill();
    void send_table(char* ws);
};

// A source as the merger sees it: its in-pipe, its node (a node that dies fails the
// build) and its current row (null once it has ended).
struct IdxSrc {
    int32_t pipe;
    uint16_t node;
    SRow* row;
    int32_t len;
};

struct BtBldEj : DataEj {
    // Step 2; in-pipes for source_count sources (each one producer).
    BtBldEj(uint64_t query_id, int step, int lpu, Index* index, int part, int source_count);
    // Adds the next source (in-pipe 1, 2, ... in creation order) whose rows come from node.
    int add_source(uint16_t node);
    // The task form: character set, build_index, end_eject.
    void execute(char* ws) override;
    // Gives up an open part stream (a failed build leaves no part that looks built).
    void clear(char* ws) override;
    bool depends_on_node(uint16_t node) override;

    // Merges the sources and writes every indexed row; closes the last part. A unique or
    // primary index meeting two rows of one key (no column NULL) raises ERR_DUP_VAL_ON_INDEX. On an error
    // the open part is given up before the error passes on.
    void build_index();
    // Appends one leaf row to the open part, opening one (a new global store) when needed.
    void insert_irow(BtLRow* row);
    // Closes the open part, if any, and registers it.
    void flush();
    // Restores the source order after source 0 advanced.
    void sort_idx_srcs();
    // Row order over the index's key columns; an ended source sorts after every row.
    int cmp_srcs(const IdxSrc& a, const IdxSrc& b) const;

    int32_t part;
    int32_t sent_bytes = 0;  // into the open part
    Index* index;
    Btlet* let = nullptr;         // header of the open part
    LetStream* stream = nullptr;  // stream of the open part
    XVector<IdxSrc> srcs;
    uint64_t sent_rows = 0;  // into the partition
    GStore gsto{};           // record of the open part (GSTO_NO 0: none)
    uint32_t last_gsto = 0;  // the partition chain's tail written last

private:
    void merge();
    void give_up();
    void advance(IdxSrc& s);
    BtLRow* leaf_row(const IdxSrc& s);
    // True when s's row has the key of the packed row prev, no column of it NULL.
    bool same_key(const uint8_t* prev, int prev_len, const IdxSrc& s) const;
};

// What the build needs of the cluster (installed by the cluster at start; the default
// reaches this node only and refuses another with ERR_NO_SUPPORT).
struct IbuildOps {
    // Asks node to create, register and start a table-form source of the merger.
    void (*create_isrc)(uint16_t node, uint64_t query_id, int lpu, PE merger, int aim_pipe, int key_count,
                        Eval** keys, TypeID* key_types, int store_count, const uint32_t* stores);
    // Registers a finished part with the group master on node.
    void (*append_btlet)(uint16_t node, int db_id, int table_id, int index_id, int part, uint32_t gsto_no,
                         Btlet* let);
    // The record of a partition's first global store (head), and a fresh one appended
    // after tail; false when the record cannot be had.
    bool (*first_gstore)(uint32_t head, GStore& out);
    void (*append_gstore)(uint32_t head, uint32_t tail, GStore& out);
    // Asks node to create, register and start a spill-file source of the merger over the
    // prepared file node handed out as handle.
    void (*create_isrc_spill)(uint16_t node, uint64_t query_id, int lpu, PE merger, int aim_pipe, uint64_t handle);
};
extern const IbuildOps* ibuild_ops;
extern const IbuildOps ibuild_ops_default;

// The whole build of one partition: the merger on this thread (unit lpu), the sources
// the caller names (made through ibuild_ops, whose every form makes this node's in place), then the
// merge; the index rows written. Every failure (a source's, a node's death, a kill) ends
// the build with its error, the merger unregistered and no open part left behind.
struct BtBuildSrc {
    uint16_t node;
    int store_count;
    const uint32_t* stores;
};
uint64_t build_btidx_part_ej(Index* idx, int part, int key_count, Eval** keys, TypeID* key_types,
                             const XVector<BtBuildSrc>& sources, int lpu = 0);
// The same over n prepared files: source i streams the file pes[i]'s node handed out as
// handles[i], as unit pes[i].unit there.
uint64_t build_btidx_spill_ej(Index* idx, int part, int n, const PE* pes, const uint64_t* handles, int lpu = 0);
