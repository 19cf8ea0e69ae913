// heap_workload.h: a random heap workload (short and long rows, partial and whole updates
// that grow and shrink rows, deletes, transactions committed or rolled back) for the
// replay and copy tests; a callback runs between transactions.
#pragma once
#include <functional>
#include <random>

#include "heap_fixture.h"

struct HeapWorkload {
    HeapTest* t;
    Store* s;
    std::mt19937 rng;
    std::vector<ROWID> live;  // committed rows not deleted

    HeapWorkload(HeapTest* test, Store* store, uint32_t seed) : t(test), s(store), rng(seed) {}

    int pick(int n) { return int(rng() % uint32_t(n)); }
    std::string val(int maxlen, char c) { return HeapTest::text(1 + pick(maxlen), c); }

    // One change in the current transaction; inserted rows go to mine.
    void step(std::vector<ROWID>& mine, std::vector<ROWID>& gone) {
        int k = pick(10);
        char c = char('a' + pick(26));
        std::vector<ROWID> all = live;
        all.insert(all.end(), mine.begin(), mine.end());
        if (k < 4 || all.empty()) {
            bool big = pick(4) == 0;
            int rc = 0;
            ROWID id = t->insert(s, {val(40, c), val(big ? 1 : 300, c), big ? val(18000, c) : val(20, c)}, 0, 0, &rc);
            if (rc == 0) mine.push_back(id);
            return;
        }
        ROWID id = all[size_t(pick(int(all.size())))];
        for (ROWID g : gone)
            if (g.addr == id.addr) return;
        short blk = HeapTest::blk_of(id), slot = HeapTest::slot_of(id);
        if (k < 6) {
            // Same-length value into column 0 when it fits, else a whole new version.
            Record* r = HeapTest::record({HeapTest::text(1, c), NUL(), NUL()});
            r->cols[0].buf_word |= VAR_COL_CHANGED;
            EXPECT_EQ(update_heap_row(s, blk, slot, r, HEAP_F_PARTIAL), 0);
        } else if (k < 9) {
            int n = pick(3) == 0 ? 4000 + pick(14000) : 1 + pick(200);
            Record* r = HeapTest::record({NUL(), NUL(), HeapTest::text(n, c)});
            r->cols[2].buf_word |= VAR_COL_CHANGED;
            EXPECT_EQ(update_heap_row(s, blk, slot, r, 0), 0);
        } else {
            EXPECT_EQ(delete_heap_row(s, blk, slot, 0), 0);
            gone.push_back(id);
        }
    }

    // n transactions; between them, between(i) runs in the test's own transaction.
    void run(int n, const std::function<void(int)>& between) {
        for (int i = 0; i < n; i++) {
            TransCtl* w = t->begin();
            t->as(w);
            std::vector<ROWID> mine, gone;
            int ops = 1 + pick(5);
            for (int j = 0; j < ops; j++) step(mine, gone);
            t->as(t->own);
            if (pick(10) < 7) {
                t->commit(w);
                live.insert(live.end(), mine.begin(), mine.end());
                for (ROWID g : gone)
                    for (size_t q = 0; q < live.size(); q++)
                        if (live[q].addr == g.addr) {
                            live.erase(live.begin() + long(q));
                            break;
                        }
            } else {
                t->rollback(w);
            }
            if (between) between(i);
        }
    }
};
