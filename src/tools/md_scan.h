// md_scan.h: MDScan, a lookup of one table by equality on any list of columns, through
// the B-tree index that matches the longest prefix of the list (else a table scan), which
// keeps the first matching row and can update or delete it. Design: tools/DESIGN-change-capture.md
// ("Multi-column equality scan").
#pragma once
#include <stdint.h>

#include "storage/block/row.h"

struct Eval;
struct Index;
struct Key;
struct LinkMem;
struct OMVar;
struct Record;
struct SRow;
struct Table;
class TabScan;

class MDScan {
public:
    // Keys: column cols[i] equals values[i] (a NULL value: IS NULL). CHAR columns compare
    // byte for byte whatever the catalog-case setting. A column number outside the table
    // raises ERR_FIELD_NO_EXIST, a type without "=" ERR_COL_NOT_INDEXABLE. db names the caller's database and adds no
    // condition. The values are copied.
    MDScan(int db, Table* table, int key_num, const int* cols, const OMVar* values, bool for_update);
    ~MDScan();
    MDScan(const MDScan&) = delete;
    MDScan& operator=(const MDScan&) = delete;

    // Finds the first matching row and makes it the current row; false when none. A node
    // failure (1125) is waited out 3 s at a time, up to MDSCAN_NODE_RETRIES times; every
    // other error passes at once.
    bool scan_begin();
    // Updates the current row with the assigned cells of new_values (heap update, flag
    // 2); the row's new address. ERR_ROW_NOT_FOUND without a current row.
    ROWID update(Record* new_values);
    // Deletes the current row (table-level delete); nothing without a current row.
    void remove();

    // The index chosen at construction (null: table scan) and the key length used.
    Index* chosen_index() const { return index_; }
    int key_len() const { return key_len_; }
    // The current row's cells: the table's columns, then its ROWID (valid after a true
    // scan_begin, until the next scan_begin or the destructor).
    const OMVar* current() const { return cur_; }

private:
    Table* table_;
    bool for_update_;
    LinkMem* mem_;        // readers, filter, key, operator and workspace
    Eval** readers_;      // the table's columns, then ROWID
    int reader_num_;
    Eval* filter_;        // AND of the key terms, null when there are none
    Index* index_;
    int key_len_;
    Key* key_;            // key_len_ leading values, for the index's low and high bound
    TabScan* op_;
    char* ws_;
    int64_t ws_len_;
    SRow*** chunks_;      // kept rows, 256 pointers per chunk (thread's context)
    int chunk_num_;
    int row_num_;
    OMVar* cur_;          // current-row values (column count + 1), views into row 0

    void choose_index(int key_num, const int* cols, const OMVar* values);
    void build_operator();
    void free_rows();
    void keep_first_row();
    void make_current();
};

// Tries of scan_begin after a node failure, and the wait between them (tests shorten it).
constexpr int MDSCAN_NODE_RETRIES = 20;
