// table_scans.h: the sequential table scan (SeqScan) and the B-tree index scan
// (BtIdxScan). Built so far: their internal forms (the catalog scan's readers) over one
// unpartitioned heap table whose stores have their major copies on this node, reading
// the row image and its address without output expressions or filters; the planner,
// rebuild and distributed forms, key ranges of expressions, partitions and remote copies
// come with the table-scan work. Design: exec/README.md ("Table scans").
#pragma once
#include <stdint.h>

#include "core/xvector.h"
#include "storage/row.h"
#include "storage/scan/scan.h"
#include "types/value.h"

struct Eval;
struct Index;
struct Key;
struct MemCtx;
struct Table;

constexpr int TAG_SEQ_SCAN = 811;
constexpr int TAG_BTIDX_SCAN = 813;

// What both scans keep per execution after the header: the current row's image (18-byte
// heap header first, uncompressed) and address.
struct TabRowState {
    ScanState h;
    uint8_t ended;
    OMVar image;
    ROWID rowid;
};

class SeqScan : public TabScan {
public:
    // Internal form: every row of the table; the catalog scan passes read_current true.
    // Output expressions and filters are not read by this form yet (3/245 when given).
    SeqScan(MemCtx* mem, Table* table, Eval** outputs, int output_count, Eval* filter, Eval* post_filter,
            bool for_update, bool read_current);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    // The row just produced.
    const OMVar* row_image(char* ws) const;
    ROWID row_id(char* ws) const;

    Table* table;
    Eval* post_filter;
    uint8_t for_update;
    uint8_t read_current;
    uint8_t in_place;

private:
    struct State;
    State* st(char* ws) const;
};

class BtIdxScan : public TabScan {
public:
    // Internal form: rows whose entries lie in one of the key ranges [lows[i], highs[i]]
    // (keys of evaluated values, as the storage reads them; no character-set
    // conversion); no partition ranges, step 0, internal_keys 1. Output expressions read
    // the row's columns (the thread's current packed row while they are evaluated);
    // filters are not read by this form yet (3/245 when given).
    BtIdxScan(MemCtx* mem, Index* index, Eval** outputs, int output_count, Key** lows, Key** highs, int ranges,
              Eval* idx_filter, Eval* filter, Eval* post_filter, bool for_update, bool read_current);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    const OMVar* row_image(char* ws) const;
    ROWID row_id(char* ws) const;
    // The keyed start (exec/idx_scan_keys.h): every entry equal to one of the keys.
    int begin_keys(char* ws, XVector<Key*>& keys);

    Index* index;
    Key** low_keys;
    Key** high_keys;
    int32_t key_range_num;
    uint8_t internal_keys;
    uint8_t for_update;
    uint8_t read_current;
    uint8_t in_place;

private:
    struct State;
    State* st(char* ws) const;
    void eval_row_targets(char* ws);
};

// The catalog's readers over these scans (catalog/cata_read.h); init_exec_seams installs
// them.
void install_cata_readers();
