// storage_driver.cpp: sv_storage_driver, a server that runs a script of storage
// operations. It boots the real server on <root> (the program lives in <root>/BIN, like
// sarvik), waits until every service runs, executes the script's lines one by one on a
// thread of its own, printing one "DRV ..." line per result, and then asks for the
// orderly stop (status 3) unless the script ended the process itself.
//
// Script lines (numbers in decimal; SPACE -1 = any data space, 0 = no chunk):
//   create GSTO SPACE     make a store of global store GSTO      -> DRV created N
//   append N SPACE        add a record to the chain of N         -> DRV appended M
//   tmp SPACE             make a temporary store (type 1)        -> DRV tmp N
//   delay N | drop N | drops N                                    -> DRV ok
//   show N                the record                             -> DRV store N state S delay D ...
//   list A                numbers along anchor A (at most 20)    -> DRV list A: n1 n2 ...
//   counts                the counters                           -> DRV counts ...
//   failread SPACE BLK    block I/O of that block fails from now on; the block is read
//   churn N SEED [LIVE]   N random creations and drops of stores (at most LIVE stores
//                         in use at a time), each reported only once its redo is on
//                         disk                          -> DRV created N | DRV dropped N
//                         (a drop is announced first    -> DRV dropping N)
//   verify                the store table's lists, counters and chunk owners agree
//                                                        -> DRV verify ok N | DRV verify bad ...
//   gcreate KEY           make a global store chain              -> DRV gcreated N
//   gappend H | gtrunc H | gdrop H KEY   change the chain of head H
//                                         -> DRV gappended H M | gtruncated H | gdropped H
//   gchain H              the members of H's chain               -> DRV gchain H: m1 m2 ... | none
//   gchurn N SEED         N random global-store creates, appends, truncates and drops,
//                         each reported only once its redo is on disk (lines as above)
//   gverify               every GSYS record of group 1 is in use or free, never both, none
//                         lost, and every copy exists -> DRV gverify ok U | DRV gverify bad ...
//   sleep MS | crash (ends the process at once, status 9)
//   txstream ..., txverify  transactions of a test change kind (txn_stream.h)
//   heapstore | heap STORE N SEED BASE | hcheck STORE   heap work (heap_cmds.cpp)
//   ixsetup | ixrun ... | ixsparse ... | ixcheck ... | ixcount ...   heap rows with a unique index
//                                                       (idx_cmds.cpp)
//   catstores | catdb | catins ... | catid ... | catname ... | cattype ...   the system
//                         tables (cata_cmds.cpp)
//   roadmake | roadrun N SEED | roadcheck   a parent and a child table changed through
//                         the table-row roads (road_cmds.cpp)
//   ddlfill ID N | ddlindex ID | ddlcheck ID   an index built over a filled table
//                         (ddl_cmds.cpp)
// Usage: sv_storage_driver <root> <script file>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/base/memctx.h"
#include "core/console/xmsg.h"
#include "core/base/thd.h"
#include "server/boot.h"
#include "storage/buffer/buffer.h"
#include "storage/gstore/gstore.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "txn/txn_init.h"
#include "txn_stream.h"
#include "heap_cmds.h"
#include "idx_cmds.h"
#include "cata_cmds.h"
#include "ddl_cmds.h"
#include "road_cmds.h"
#include "driver_out.h"

void out(const char* fmt, ...) {
    // One write per line: the server's own console lines come from other threads, and a
    // line cut by one of them would not parse.
    va_list ap, ap2;
    va_start(ap, fmt);
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string line = "DRV ";
    if (n > 0) {
        line.resize(4 + size_t(n) + 1);
        vsnprintf(&line[4], size_t(n) + 1, fmt, ap2);
        line.resize(4 + size_t(n));
    }
    va_end(ap2);
    line += '\n';
    flockfile(stdout);
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
    funlockfile(stdout);
}

namespace {

std::vector<std::string> script;
std::atomic<int> fail_space{-1}, fail_blk{-1};

bool failing_read(int space, int blk, void* buf, int size) {
    if (space == fail_space.load() && blk == fail_blk.load()) {
        // Reported like any failed transfer, so the media-error path runs.
        buff_io_ops_default.report_space_error(space, blk);
        return false;
    }
    return buff_io_ops_default.read_blk(space, blk, buf, size);
}

BuffIoOps failing_ops;

void show(uint32_t n) {
    Store s;
    Store* r = store_is_tmp_no(n) ? get_tmp_store(n) : store_rec(n);
    if (!r) {
        out("store %u none", n);
        return;
    }
    s = *r;
    out("store %u state %d delay %d next %u head_tail %u gsto %u chunk %d space %u row %d media %d", n, store_state(&s),
        (s.flags_a & STO_DELAY_DROP) ? 1 : 0, s.NEXT_NO, s.HEAD_TAIL_NO, s.GSTO_NO, s.CHUNK_NO, unsigned(s.SPACE_ID),
        s.ROW_NUM, (s.flags_b & STO_MEDIA_ERROR) ? 1 : 0);
}

// Random creations and drops among the live stores (those in state 1 when it begins,
// left by earlier lives, and its own; never a global store's copy, such as the system
// tables' stores the first start makes), at most `live` of them at a time so that the
// stores' chunks fit the data space and no growth has to zero-fill a file; a change is
// reported only after flush_redo_log made it durable, so a test that kills the process
// knows what must survive.
void churn(long n, long seed, long live) {
    unsigned int r = unsigned(seed);
    std::vector<uint32_t> mine;
    uint32_t limit = uint32_t(store_batch_num.load()) * STORE_BATCH_RECS;
    for (uint32_t no = FIRST_STORE_NO; no < limit; no++) {
        Store* s = store_rec(no);
        if (s && store_state(s) == STORE_MAJOR && s->GSTO_NO == 0 && !txn_stream_owns(no)) mine.push_back(no);
    }
    if (live <= 0) live = LONG_MAX;
    for (long i = 0; i < n; i++) {
        if (mine.empty() || (long(mine.size()) < live && rand_r(&r) % 3 != 0)) {
            uint32_t no = create_store(0, 0, STORE_MAJOR, 0, 0, 0, -1)->STORE_NO;
            flush_redo_log(0);
            out("created %u", no);
            mine.push_back(no);
        } else {
            size_t k = size_t(rand_r(&r)) % mine.size();
            uint32_t no = mine[k];
            mine.erase(mine.begin() + long(k));
            out("dropping %u", no);
            drop_store(no);
            flush_redo_log(0);
            out("dropped %u", no);
        }
    }
}

// Walks an anchor's list (bounded); false when it does not end.
bool walk(uint32_t anchor, std::vector<uint32_t>* members) {
    Store* a = store_rec(anchor);
    uint32_t limit = uint32_t(store_batch_num.load()) * STORE_BATCH_RECS;
    for (uint32_t n = a ? a->NEXT_NO : 0; n; n = store_rec(n)->NEXT_NO) {
        if (members->size() > limit || !store_rec(n)) return false;
        members->push_back(n);
    }
    return true;
}

void verify() {
    std::vector<uint32_t> lists[3];
    for (uint32_t a = 0; a < 3; a++)
        if (!walk(a, &lists[a])) return out("verify bad list %u does not end", a);
    int32_t counts[3] = {delay_drop_num, droped_store_num, free_store_num};
    for (int a = 0; a < 3; a++)
        if (int32_t(lists[a].size()) != counts[a])
            return out("verify bad list %d holds %zu, counter %d", a, lists[a].size(), counts[a]);
    for (uint32_t n : lists[1])
        if (store_state(store_rec(n)) != 3)
            return out("verify bad dropped %u in state %d", n, store_state(store_rec(n)));
    for (uint32_t n : lists[2])
        if (store_state(store_rec(n)) != 0) return out("verify bad free %u in state %d", n, store_state(store_rec(n)));
    std::map<std::pair<unsigned, int>, uint32_t> owners;
    uint32_t limit = uint32_t(store_batch_num.load()) * STORE_BATCH_RECS, used = 0;
    for (uint32_t n = FIRST_STORE_NO; n < limit; n++) {
        Store* s = store_rec(n);
        if (!s || s->SPACE_ID == 0) continue;
        int st = store_state(s);
        if (st == 1 || st == 2) used++;
        if (s->CHUNK_NO == 0) continue;  // no chunk owned (an overflow store's head record)
        auto key = std::make_pair(unsigned(s->SPACE_ID), int(s->CHUNK_NO));
        auto [it, fresh] = owners.emplace(key, n);
        if (!fresh) return out("verify bad chunk %u/%d owned by %u and %u", key.first, key.second, it->second, n);
    }
    out("verify ok %u", used);
}

// --- global stores

void gchain(uint32_t h) {
    GStore g;
    if (!get_gstore(h, g) || !gsto_is_head(g)) return out("gchain %u none", h);
    std::string l;
    for (uint32_t n = h, k = 0; n && k < 100000; k++) {
        l += " " + std::to_string(n);
        n = get_next_gstore(n, nullptr);
    }
    out("gchain %u:%s", h, l.c_str());
}

uint32_t gtail(uint32_t h) { return get_tail_gstore(h, nullptr); }

void gchurn(long n, long seed) {
    unsigned int r = unsigned(seed);
    std::vector<std::pair<uint32_t, uint64_t>> mine;
    for (long i = 0; i < n; i++) {
        int pick = mine.empty() ? 0 : rand_r(&r) % 20;
        if (pick < 8) {
            uint64_t key = 1000 + uint64_t(rand_r(&r) % 1000);
            uint32_t no = create_gstore(key, 1, 0, 0, 0);
            flush_redo_log(0);
            out("gcreated %u key %llu", no, (unsigned long long)key);
            mine.push_back({no, key});
            continue;
        }
        size_t k = size_t(rand_r(&r)) % mine.size();
        uint32_t h = mine[k].first;
        if (pick < 15) {
            uint32_t m = append_gstore(h, gtail(h), nullptr);
            flush_redo_log(0);
            out("gappended %u %u", h, m);
        } else if (pick < 17) {
            truncate_gstores(h);
            flush_redo_log(0);
            out("gtruncated %u", h);
        } else {
            drop_gstores(h, mine[k].second);
            flush_redo_log(0);
            mine.erase(mine.begin() + long(k));
            out("gdropped %u", h);
        }
    }
}

void gverify() {
    GStore* anchor = cache_get_gstore(1, 0);
    if (!anchor) return out("gverify bad no table");
    uint32_t limit = uint32_t(gstore_batch_num(1)) * GSTO_BATCH_RECS;  // one group: index = number - 1
    std::set<uint32_t> free;
    for (uint32_t n = anchor->NEXT_NO; n; n = cache_get_gstore(n)->NEXT_NO) {
        GStore* r = cache_get_gstore(n);
        if (!r || n > limit || !free.insert(n).second) return out("gverify bad free list at %u", n);
        if (gsto_in_use(*r)) return out("gverify bad %u in use and free", n);
    }
    uint32_t used = 0;
    for (uint32_t n = GSTO_FIXED_RECS + 1; n <= limit; n++) {
        GStore* r = cache_get_gstore(n);
        if (!gsto_in_use(*r)) {
            if (!free.count(n)) return out("gverify bad %u lost", n);
            continue;
        }
        used++;
        Store* s = get_store(r->STORE_NO[0]);
        if (!s || s->GSTO_NO != n || store_state(s) != STORE_MAJOR)
            return out("gverify bad %u copy %u missing", n, r->STORE_NO[0]);
    }
    out("gverify ok %u", used);
}

void run_line(const std::string& line) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    if (txn_stream_line(op, in) || run_idx_line(op, in) || run_cata_line(op, in) || run_road_line(op, in) ||
        run_ddl_line(op, in))
        return;
    long a = 0, b = 0, c = 0, d = 0;
    in >> a >> b >> c >> d;
    if (op.empty() || op[0] == '#') return;
    if (op == "create") {
        out("created %u", create_store(uint32_t(a), 0, STORE_MAJOR, 0, 0, 0, int(b))->STORE_NO);
    } else if (op == "append") {
        Store* s = get_store(uint32_t(a));
        if (!s) return out("error no store %ld", a);
        out("appended %u", append_store(s, int(b))->STORE_NO);
    } else if (op == "tmp") {
        out("tmp %u", create_store(0, 1, STORE_MAJOR, 0, 0, 0, int(a))->STORE_NO);
    } else if (op == "delay") {
        delay_drop_store(uint32_t(a));
        out("ok");
    } else if (op == "drop") {
        drop_store(uint32_t(a));
        out("ok");
    } else if (op == "drops") {
        drop_stores(uint32_t(a));
        out("ok");
    } else if (op == "show") {
        show(uint32_t(a));
    } else if (op == "list") {
        std::string l;
        Store* anchor = store_rec(uint32_t(a));
        int k = 0;
        for (uint32_t n = anchor ? anchor->NEXT_NO : 0; n && k < 20; n = store_rec(n)->NEXT_NO, k++)
            l += " " + std::to_string(n);
        out("list %ld:%s", a, l.c_str());
    } else if (op == "counts") {
        out("counts major %lld stores %lld free %d dropped %d delayed %d", (long long)get_major_num(),
            (long long)get_store_num(), free_store_num, droped_store_num, delay_drop_num);
    } else if (op == "failread") {
        fail_space = int(a);
        fail_blk = int(b);
        failing_ops = buff_io_ops_default;
        failing_ops.read_blk = failing_read;
        buff_io_ops = &failing_ops;
        yield_buff(int(a), int(b));
        Buffer* bf = lock_space_buff(int(a), int(b), BUF_LATCH_S, 0);
        if (bf) unlock_buff(bf, 1, false);
        out("read %s", bf ? "ok" : "failed");
    } else if (op == "gcreate") {
        out("gcreated %u", create_gstore(uint64_t(a), 1, 0, 0, 0));
    } else if (op == "gappend") {
        out("gappended %ld %u", a, append_gstore(uint32_t(a), gtail(uint32_t(a)), nullptr));
    } else if (op == "gtrunc") {
        truncate_gstores(uint32_t(a));
        out("gtruncated %ld", a);
    } else if (op == "gdrop") {
        drop_gstores(uint32_t(a), uint64_t(b));
        out("gdropped %ld", a);
    } else if (op == "gchain") {
        gchain(uint32_t(a));
    } else if (op == "gchurn") {
        gchurn(a, b);
    } else if (op == "gverify") {
        gverify();
    } else if (op == "churn") {
        churn(a, b, c);
    } else if (op == "verify") {
        verify();
    } else if (op == "sleep") {
        usleep(useconds_t(a) * 1000);
    } else if (op == "crash") {
        fflush(stdout);
        _exit(9);
    } else if (!run_heap_line(op, a, b, c, d)) {
        out("error unknown %s", op.c_str());
    }
}

void driver_thread() {
    while (sys_state != 1) usleep(10000);
    Thd* thd = thd_create(9, 64 * 1024, true);
    for (const std::string& line : script) {
        try {
            run_line(line);
        } catch (const OMEx& e) {
            out("error %d", e.number);
        }
        thd_release_held();
    }
    out("done");
    thd_destroy(thd);
    signal_exit(EXIT_ORDERLY);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <root> <script>\n", argv[0]);
        return 2;
    }
    // What the server's process entry makes before anything else: the memory contexts
    // and the message table.
    init_mem_mgr();
    init_xmsg_htab();
    std::ifstream f(argv[2]);
    for (std::string line; std::getline(f, line);) script.push_back(line);
    static std::string bin = std::string(argv[1]) + "/BIN";
    static std::string root = argv[1];
    txn_stream_register();
    std::thread(driver_thread).detach();
    boot_system(bin.c_str(), root.c_str());
}
