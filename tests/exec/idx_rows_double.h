// idx_rows_double.h: a B-tree index scan double for the tests of the operators and
// ejectors that probe an index with the keys of a batch (the index join, the index link).
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "exec/scan/idx_scan_keys.h"
#include "exec_test_util.h"
#include "storage/btree/btree.h"
#include "types/rows/value_hash_set.h"

namespace exectest {

// A B-tree index scan double (tag 813) over rows of cells, indexed on column `key_col`
// of type `key_type`. Its own begin reads every row; a keyed start positions it on the
// rows whose key equals one of the keys (by the type's equality, as the B-tree compares),
// each row once, and a begin that follows keeps those positions until stop. The
// positions live in the execution's state; each keyed start's key count is recorded.
struct IdxRows : Scan {
    struct State {
        ScanState h;
        std::vector<size_t>* hits;  // the positioned rows, null when not positioned
        size_t pos;
        uint8_t keys_given;
    };
    std::vector<TRow> rows;
    int key_col;
    TypeID key_type;
    std::vector<int> starts;
    int own_begins = 0;
    IdxRows(int cols, std::vector<TRow> r, int key_col_, TypeID key_type_)
        : Scan(TAG_BT_IDX_SCAN, cols, sizeof(State)), rows(std::move(r)), key_col(key_col_), key_type(key_type_) {}
    State* st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }
    void init(char* ws) override { scan_init_state(this, ws, sizeof(State)); }
    void drop(char* ws) {
        delete st(ws)->hits;
        st(ws)->hits = nullptr;
        st(ws)->keys_given = 0;
    }
    int begin_keys(char* ws, XVector<Key*>& keys) {
        starts.push_back(keys.size());
        drop(ws);
        State* s = st(ws);
        s->hits = new std::vector<size_t>;
        for (size_t r = 0; r < rows.size(); r++) {
            OMVar cell{};
            set_cell(&cell, rows[r][size_t(key_col)]);
            for (int i = 0; i < keys.size() && !var_is_null(&cell); i++) {
                EXPECT_EQ(keys[i]->col_num, 1);
                const OMVar* k = &keys[i]->cols[0].val;
                if (!var_is_null(k) && value_equal(key_type, &cell, k)) {
                    s->hits->push_back(r);
                    break;
                }
            }
            var_clear(&cell);
        }
        s->pos = 0;
        s->keys_given = 1;
        return !s->hits->empty();
    }
    int begin(char* ws) override {
        State* s = st(ws);
        s->pos = 0;
        if (s->keys_given) return !s->hits->empty();
        own_begins++;
        drop(ws);
        return !rows.empty();
    }
    int next(char* ws) override {
        State* s = st(ws);
        size_t n = s->hits ? s->hits->size() : rows.size();
        if (s->pos >= n) {
            scan_clear_row(this, ws);
            return 0;
        }
        const TRow& r = rows[s->hits ? (*s->hits)[s->pos] : s->pos];
        s->pos++;
        for (int i = 0; i < col_num; i++) set_cell(&s->h.row[i], r[size_t(i)]);
        return 1;
    }
    void stop(char* ws) override { drop(ws); }
    void clean(char* ws) override {
        drop(ws);
        scan_free_row(this, ws);
    }
};

const IdxScanKeyOps rows_ops = {
    [](Scan* s, char* ws, XVector<Key*>& keys) { return static_cast<IdxRows*>(s)->begin_keys(ws, keys); }};

}  // namespace exectest
