// bt_idx_scan.cpp: the B-tree index scan: row positions collected from the index parts
// that the key ranges (or the probe keys) touch, turned into local positions and fetched
// one run at a time through the embedded storage scan; its distributed form.
// Every execution's data lives in its workspace; the plan is never written while it runs.
#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "catalog/tables/partition.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/op_util.h"
#include "exec/scan/bt_scan_int.h"
#include "exec/scan/tab_walk.h"
#include "exec/scan/table_scans.h"
#include "exec/scan/scan_keys.h"
#include "storage/btree/btree.h"
#include "storage/btree/btidx.h"
#include "storage/store/store.h"
#include "storage/table/table.h"
#include "txn/lock/lock.h"
#include "types/charset.h"
#include "types/registry.h"

namespace {

// Above this many positions a pass that neither locks nor keeps index order starts at a
// random position, so that concurrent large scans spread over different stores.
constexpr int RANDOM_START_ABOVE = 1024;
// Probe lookups between two releases of a part directory's read lock.
constexpr int DIR_LOCK_LOOKUPS = 64;

// The generator behind the random start. Concurrent passes may read the same seed and
// start at the same place; that costs nothing but spreading, and the atomic keeps the
// race defined.
std::atomic<uint32_t> start_seed{1};

// Needs count above 2, since the modulus is count - 2. The result lies in 1 to count - 2, so a
// random start is neither the first nor the last position: with count 1025 the remainder is 0 to
// 1022 and the result 1 to 1023.
int random_start(int count) {
    uint32_t s = start_seed.load(std::memory_order_relaxed);
    const uint32_t a = s * 1103515245u + 12345u;
    const uint32_t b = a * 1103515245u + 12345u;
    start_seed.store(b, std::memory_order_relaxed);
    // Swapping the 16-bit halves brings the upper bits down before the modulo; the low bits of a
    // linear congruential generator repeat after a short period.
    const uint32_t sum = ((a << 16) | (a >> 16)) + ((b << 16) | (b >> 16));
    return int(sum % uint32_t(count - 2)) + 1;
}

// Calls f with each part number (partition × sub-partitions + sub-partition) that the
// merged partition ranges of this execution can reach, in order. Maps are made only when
// there are ranges, so a point lookup on an unpartitioned index allocates nothing here.
template <class F>
void for_reached_slots(Index* idx, BtIdxState* s, F f) {
    const int parts = bt_parti_count(idx), subs = bt_subparti_count(idx);
    // One bit per partition or sub-partition. The size is n / 8 + 1 bytes, so 8 partitions take 2
    // bytes and the highest index has its byte whatever the remainder.
    std::vector<uint8_t> pmap, smap;
    if (s->parti_range_num > 0) {
        pmap.assign(size_t(parts / 8 + 1), 0);
        clip_partitions(idx, s->parti_lows, s->parti_highs, s->parti_range_num, pmap.data());
    }
    if (s->subparti_range_num > 0) {
        smap.assign(size_t(subs / 8 + 1), 0);
        clip_subpartitions(idx, s->subparti_lows, s->subparti_highs, s->subparti_range_num, smap.data());
    }
    // An empty map stands for "no ranges given" and lets every number through; a map that was made
    // but has no bits set reaches nothing.
    auto bit = [](const std::vector<uint8_t>& m, int i) { return m.empty() || ((m[size_t(i / 8)] >> (i % 8)) & 1); };
    for (int p = 0; p < parts; p++)
        for (int sp = 0; sp < subs; sp++)
            if (bit(pmap, p) && bit(smap, sp)) f(p * subs + sp);
}

// Probe keys that equal the previous key taken are looked up once; a key holding a NULL
// value matches no entry (an equality with NULL is never true), so it is not looked up.
struct ProbeSkip {
    // Borrowed pointer to the last key that was not skipped. It catches repeats only when equal
    // keys stand next to each other, so the keys must be sorted first.
    Key* prev = nullptr;
    bool skip(Key* k) {
        if (prev && k->col_num == 0) return true;
        // Only columns with bound 0 carry a value to test; the others are open ends and are not
        // looked at for NULL.
        for (int i = 0; i < k->col_num; i++)
            if (k->cols[i].bound == 0 && var_is_null(&k->cols[i].val)) return true;
        if (prev && prev->col_num >= k->col_num && key_cmp(k, prev) == 0) {
            // Comparing equal is not enough to drop a key: both keys must hold plain values in
            // each compared column, because an open bound is not a value.
            bool plain = true;
            for (int i = 0; i < k->col_num && plain; i++)
                plain = k->cols[i].bound == 0 && prev->cols[i].bound == 0;
            if (plain) return true;
        }
        prev = k;
        return false;
    }
};

// The probe entries of one collection: one per (key, part), freed together.
struct Entries {
    // The list is what the lookups read, while owned keeps the same pointers for freeing. The
    // entries only borrow their Key, so the probe keys must outlive this object.
    XVector<KeyEx*> list;
    std::vector<KeyEx*> owned;
    ~Entries() {
        for (KeyEx* e : owned) mc_free(e);
        list.clear();
    }
    void add(const Tablet* lets, int count, Key* k) {
        for (int j = 0; j < count; j++) {
            auto* e = static_cast<KeyEx*>(mc_alloc0(curr_mem(), sizeof(KeyEx)));
            // Recorded as owned before anything else is done with it, so that an error raised
            // while appending to the list still frees the entry.
            owned.push_back(e);
            e->node = lets[j].node_id;
            e->sto_no = lets[j].sto_no;
            e->key = k;
            list.append(e);
        }
    }
};

// Frees the part array that pick_btlets returned when the scope ends, also when reading the parts
// raises an error.
struct FreeLets {
    Tablet* p = nullptr;
    ~FreeLets() {
        if (p) mc_free(p);
    }
};

// The read lock of one part directory, given up and taken again on request.
struct DirLock {
    pthread_rwlock_t* held = nullptr;
    void take(pthread_rwlock_t* l) {
        // Neighbouring probe keys that fall into the same slot keep the lock they have: slots 4,
        // 4, 7 lock twice, not three times.
        if (held == l) return;
        // The old lock goes before the new one is requested, so one DirLock holds at most one
        // directory lock and no lock order between slots is needed.
        drop();
        pthread_rwlock_rdlock(l);
        held = l;
    }
    void drop() {
        if (held) pthread_rwlock_unlock(held);
        held = nullptr;
    }
    ~DirLock() { drop(); }
};

}  // namespace

// ---------------------------------------------------------------- shared with BtUniScan
static int bt_read_mode(Table* t, Index* idx, bool upd, bool current) {
    // Bit 1 is set for a plain read, neither for update nor current; bit 2 when the table is in
    // reading_dup or the index has SLOW_MODIFY. A plain read of a SLOW_MODIFY index gives 3, an
    // update with neither condition 0. Collecting and converting positions must use the same mode.
    return (!upd && !current ? 1 : 0) | ((t && t->reading_dup) || (idx && idx->SLOW_MODIFY) ? 2 : 0);
}

// Shared lock held while parts are being picked, taken only for tables with auto_parti_type; for
// other tables the constructor returns before it sets an id or locks.
IntervalLock::IntervalLock(Table* t, int db, int tab) {
    if (!t || !t->auto_parti_type) return;
    // The top two bits are set, the database number is added from bit 32 up and the table number
    // fills the low 32 bits: database 1, table 5 gives 0xC000000100000005. The casts to uint32_t
    // keep a negative number from spreading its sign into the upper half.
    id = 0xC000000000000000ull | uint64_t(uint32_t(db)) << 32 | uint32_t(tab);
    glock(id, LOCK_S, -1);
}

IntervalLock::~IntervalLock() {
    if (id) gunlock(id, LOCK_S);
}

// An unpartitioned index counts as one partition with one sub-partition, so the slot formula
// partition * subs + sub holds for it too and gives slot 0.
int bt_parti_count(Index* idx) { return idx->PARTI_TYPE && idx->PARTI_NUM > 0 ? idx->PARTI_NUM : 1; }
int bt_subparti_count(Index* idx) { return idx->SUBPARTI_TYPE && idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1; }

// Appends the positions to out in the order of the parts given, reading stores of this node
// directly and asking the owning node for the others. Nothing already in out is removed, so
// callers can gather several ranges in one list. With a null op no cancel is checked.
void bt_read_tablets(const Tablet* lets, int count, Key* low, Key* high, int key_num, Eval* filter,
                     XVector1K<long long>& out, Scan* op, char* ws) {
    for (int j = 0; j < count; j++) {
        if (lets[j].node_id == uint16_t(my_node_id)) {
            Store* st = get_store(lets[j].sto_no);
            if (!st) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
            btlet_get_rowposs(st, low, high, key_num, filter, out);
        } else {
            int len = 0;
            const uint8_t* a =
                dist_calls->rpc_get_bt_rowposs(lets[j].node_id, lets[j].sto_no, low, high, key_num, filter, &len);
            // The answer is freed by this guard because bt_append_pos_answer raises an error on a
            // malformed one.
            struct Free {
                const uint8_t* p;
                ~Free() {
                    if (p) mc_free(const_cast<uint8_t*>(p));
                }
            } free_answer{a};
            bt_append_pos_answer(a, len, out);
        }
        // A cancel is seen at every part boundary.
        if (op && _curr_thd->kill_flag) op_check_kill(op, ws);
    }
}

// ---------------------------------------------------------------- probe-key order
int key_cmp(Key* a, Key* b) { return a->col_num ? tab_key_cmp(a, b, a->col_num) : 0; }

// Sorts v[first..last] in place, recursing into the left part and looping on the right. Equal
// elements may change places, so the order among equal keys is not kept. pivot_step is shared by
// the whole recursion and must start between 1 and 3.
template <class V, class T>
void QuickSort(V& v, int first, int last, int& pivot_step, int (*cmp)(T, T)) {
    while (first < last) {
        // The pivot comes from a quarter point that moves with each pass: for the range 0 to 8,
        // step 2 takes index 4, step 3 index 6 and step 1 index 2. The product is formed in 64
        // bits so that a long range cannot overflow it.
        T pivot = v[first + int(int64_t(pivot_step) * (last - first) / 4)];
        pivot_step = pivot_step % 3 + 1;
        int i = first, j = last;
        while (i <= j) {
            while (cmp(v[i], pivot) < 0) i++;
            while (cmp(v[j], pivot) > 0) j--;
            if (i <= j) {
                // Elements equal to the pivot are swapped as well, which moves both i and j on and
                // guarantees that each pass shrinks the range.
                T t = v[i];
                v[i] = v[j];
                v[j] = t;
                i++;
                j--;
            }
        }
        if (first < j) QuickSort(v, first, j, pivot_step, cmp);
        first = i;
    }
}
// The template body lives in this file, so the form for probe keys is instantiated here for
// callers elsewhere to link to.
template void QuickSort<XVector<Key*>, Key*>(XVector<Key*>&, int, int, int&, int (*)(Key*, Key*));

// ---------------------------------------------------------------- position answers
void bt_append_pos_answer(const uint8_t* a, int len, XVector1K<long long>& out) {
    // A peer's count is believed only when its positions are all there.
    if (!a || len < 4) om_raise2(ERR_LVL_ERROR, ERR_ROW_LEN_MISMATCH);
    // An answer is a 4-byte little-endian count followed by 8 bytes per position, so three
    // positions make exactly 28 bytes. The length test below works in 64 bits, where a huge count
    // cannot wrap round to a matching length.
    const int32_t n = int32_t(get_u32le(a));
    if (n < 0 || int64_t(len) != 4 + int64_t(n) * 8) om_raise2(ERR_LVL_ERROR, ERR_ROW_LEN_MISMATCH);
    for (int32_t i = 0; i < n; i++) out.append(int64_t(get_u64le(a + 4 + 8 * int64_t(i))));
}

// Takes the run of entries that starts at position and shares its node, and leaves position at the
// first entry of the next node. The stores are opened here, so the run must belong to this node.
void collect_bt_rowposs(XVector<KeyEx*>& entries, int key_num, int& position, XVector1K<long long>& out) {
    const int count = entries.size();
    int i = position;
    if (i >= count) return;
    const uint16_t node = entries[i]->node;
    while (i < count && entries[i]->node == node) {
        const int first = i;
        // Consecutive entries of one store go down in a single call: stores 7, 7, 9 make one call
        // for two entries and one for the third. Entries of the same store that are not adjacent
        // are looked up separately.
        const uint32_t sto = entries[i]->sto_no;
        while (i < count && entries[i]->node == node && entries[i]->sto_no == sto) i++;
        Store* st = get_store(sto);
        if (!st) om_raise2(ERR_LVL_SYSEX, ERR_STORE_SWITCHING);
        btlet_get_rowposs(st, entries, key_num, first, i - first, out);
    }
    position = i;
}

// ---------------------------------------------------------------- construction
void BtIdxScan::build(Index* idx, Eval** outputs, IKey* plows, IKey* phighs, int pranges, IKey* slows, IKey* shighs,
                      int sranges, Eval* filter, Eval* post, bool upd, bool current, uint16_t step) {
    (void)idx;
    targets = outputs;
    filter2 = filter;
    post_filter = post;
    node_no = step;
    for_update = upd;
    read_current = current;
    // Ends up 1 only for a plain read; a read for update or of current rows gets 0.
    in_place = current ? 0 : uint8_t(upd ^ 1);
    uidx.set_read_newest(current);
    parti_key_num = pranges;
    parti_low_keys = plows;
    parti_high_keys = phighs;
    subparti_key_num = sranges;
    subparti_low_keys = slows;
    subparti_high_keys = shighs;
    // Looks only at the first column of the first range: marker -1 in the low key and 1 in the
    // high key mean it is open at both ends. The range members must therefore be set before build
    // is called, as the constructors' initialiser lists do.
    full_range = 0;
    if (key_range_num > 0 && low_keys && high_keys && low_keys->count > 0 &&
        ikey_part_marker(low_keys->parts[0]) == -1 && ikey_part_marker(high_keys->parts[0]) == 1)
        full_range = 1;
}

BtIdxScan::BtIdxScan(MemCtx* mem, Index* idx, Eval** outputs, int output_count, IKey* plows, IKey* phighs,
                     int pranges, IKey* slows, IKey* shighs, int sranges, IKey* klows, IKey* khighs, int kranges,
                     Eval* ifilter, Eval* filter, Eval* post, bool upd, bool current, uint16_t step, uint8_t in_slot)
    : BtIdxScan(mem, idx->db_id, idx->table_id, idx->index_id, outputs, output_count, plows, phighs, pranges, slows,
                shighs, sranges, klows, khighs, kranges, ifilter, filter, post, upd, current, step, in_slot) {
    // A plan keeps the descriptors only of a catalog table whose index is not looked up
    // by id; the others are found again in every execution.
    Table* t = idx->table;
    if (t && t->temp_type == 0 && !idx->by_id) {
        table = t;
        index = idx;
    }
}

BtIdxScan::BtIdxScan(MemCtx*, int db, int table_id, int index_id, Eval** outputs, int output_count, IKey* plows,
                     IKey* phighs, int pranges, IKey* slows, IKey* shighs, int sranges, IKey* klows, IKey* khighs,
                     int kranges, Eval* ifilter, Eval* filter, Eval* post, bool upd, bool current, uint16_t step,
                     uint8_t in_slot)
    : TabScan(TAG_BTIDX_SCAN, output_count, int(sizeof(BtIdxState)), in_slot), full_range(0),
      key_range_num(kranges), low_keys(klows), high_keys(khighs), idx_filter(ifilter), internal_keys(0),
      for_update(0), read_current(0), in_place(0), uidx(outputs, output_count, filter, upd, !current && !upd),
      index_order(0), int_lows(nullptr), int_highs(nullptr) {
    db_id = db;
    tab_id = table_id;
    idx_id = index_id;
    // This form stores only the ids; the table and index are found when an execution opens. The
    // flags given as 0 in the initialiser list get their real values in here.
    build(nullptr, outputs, plows, phighs, pranges, slows, shighs, sranges, filter, post, upd, current, step);
}

BtIdxScan::BtIdxScan(MemCtx*, Index* idx, Eval** outputs, int output_count, Key** lows, Key** highs, int ranges,
                     Eval* ifilter, Eval* filter, Eval* post, bool upd, bool current)
    : TabScan(TAG_BTIDX_SCAN, output_count, int(sizeof(BtIdxState))), full_range(0), key_range_num(ranges),
      low_keys(nullptr), high_keys(nullptr), idx_filter(ifilter), internal_keys(1), for_update(0), read_current(0),
      in_place(0), uidx(outputs, output_count, filter, upd, !current && !upd), index_order(0), int_lows(lows),
      int_highs(highs) {
    db_id = idx->db_id;
    tab_id = idx->table_id;
    idx_id = idx->index_id;
    // The internal form keeps the caller's descriptors and key arrays by pointer, so they must
    // stay valid as long as the scan is used.
    table = idx->table;
    index = idx;
    build(idx, outputs, nullptr, nullptr, 0, nullptr, nullptr, 0, filter, post, upd, current, 0);
    // Repeated for ready-made keys, because build tests low_keys and high_keys, which are null in
    // this form.
    if (ranges > 0 && lows[0]->col_num > 0 && highs[0]->col_num > 0 && lows[0]->cols[0].bound == -1 &&
        highs[0]->cols[0].bound == 1)
        full_range = 1;
}

// ---------------------------------------------------------------- one execution
void BtIdxScan::init(char* ws) {
    BtIdxState* s = st(ws);
    memset(s, 0, sizeof(BtIdxState));
    // Has to follow the memset: -1 means no wrapped pass, while the 0 left by the memset would
    // read as a pass that wraps at position 0.
    s->wrap_start = -1;
    // A prepared scan serves several threads at once (a foreign key's child scan): an
    // execution writes nothing into it. The flag already holds in_place from the build.
    if (uidx.flag1 != in_place) uidx.flag1 = in_place;
    uidx.init(ws);
    // The scan shows the row of its embedded storage scan, so uidx.init has to run before this
    // pointer is taken.
    s->h.row = uidx.us(ws)->h.row;
    open_for_exec(ws);
}

void BtIdxScan::open_for_exec(char* ws) {
    BtIdxState* s = st(ws);
    // The catalog's reader may run over an index whose table descriptor is not at hand.
    if (table || !internal_keys) tab_open_for(this, s);
    // Lookup by id goes through the table opened just above, so a plan that kept no index
    // descriptor depends on that step having run.
    s->index = index ? index : get_index(s->tab, idx_id);
    if (!s->index) om_raise2(ERR_LVL_ERROR, ERR_INDEX_DROPPED);
}

// Can be called on a freshly zeroed state and again after an earlier call. The range count and the
// borrowed flag are reset last, since they tell how the arrays have to be released.
void BtIdxScan::free_keys(char* ws) {
    BtIdxState* s = st(ws);
    if (s->keys_borrowed) {
        // the internal form's keys are the caller's: only the arrays are ours
        if (s->key_lows) mc_free(s->key_lows);
        if (s->key_highs) mc_free(s->key_highs);
        s->key_lows = s->key_highs = nullptr;
    } else {
        tab_free_keys(s->key_lows, s->key_range_num, s->key_parts);
        tab_free_keys(s->key_highs, s->key_range_num, s->key_parts);
    }
    s->key_range_num = 0;
    s->keys_borrowed = 0;
}

// Builds the key arrays of one execution in its own state, releasing those of an earlier begin
// first. With no ranges the arrays stay absent and the collection finds nothing.
void BtIdxScan::init_scan_key(char* ws) {
    BtIdxState* s = st(ws);
    free_keys(ws);
    if (key_range_num <= 0) return;
    if (int_lows) {
        // Internal form: the caller's keys, by value, without conversion.
        int parts = 0;
        for (int i = 0; i < key_range_num; i++)
            parts = std::max(parts, std::max(int_lows[i]->col_num, int_highs[i]->col_num));
        // Each slot has the size of the widest key, because tab_key_at steps by one fixed size:
        // keys of 1 and 3 columns both get room for 3, and the unused columns stay zero.
        const size_t sz = size_t(key_size(parts));
        s->key_lows = static_cast<Key*>(mc_alloc0(curr_mem(), sz * size_t(key_range_num)));
        s->key_highs = static_cast<Key*>(mc_alloc0(curr_mem(), sz * size_t(key_range_num)));
        for (int i = 0; i < key_range_num; i++) {
            memcpy(tab_key_at(s->key_lows, i, parts), int_lows[i], size_t(key_size(int_lows[i]->col_num)));
            memcpy(tab_key_at(s->key_highs, i, parts), int_highs[i], size_t(key_size(int_highs[i]->col_num)));
        }
        s->key_parts = parts;
        s->key_range_num = key_range_num;
        // The copies are bytewise, so values that point to other memory still share it with the
        // caller. The flag stops free_keys from releasing that memory a second time.
        s->keys_borrowed = 1;
        return;
    }
    const int parts = low_keys->count;
    const size_t sz = size_t(key_size(parts));
    s->key_lows = static_cast<Key*>(mc_alloc0(curr_mem(), sz * size_t(key_range_num)));
    s->key_highs = static_cast<Key*>(mc_alloc0(curr_mem(), sz * size_t(key_range_num)));
    // Size and count are recorded before any bound is evaluated, so that free_keys can release
    // both arrays if an expression raises an error halfway.
    s->key_parts = parts;
    s->key_range_num = key_range_num;
    for (int i = 0; i < key_range_num; i++) {
        tab_eval_bound(ikey_at(low_keys, i, parts), parts, tab_key_at(s->key_lows, i, parts), ws);
        tab_eval_bound(ikey_at(high_keys, i, parts), parts, tab_key_at(s->key_highs, i, parts), ws);
    }
    // Texts are compared in the table's character set: CHAR values of the session's set
    // are converted (a NULL becomes an empty text, as the stored keys have it).
    CharSet* from = _curr_thd ? _curr_thd->client_charset : nullptr;
    CharSet* to = s->tab ? get_charset_by_id(s->tab->charset_id) : nullptr;
    if (!from || !to || charset_same_ops(from, to)) return;
    for (int side = 0; side < 2; side++) {
        Key* arr = side ? s->key_highs : s->key_lows;
        for (int i = 0; i < key_range_num; i++) {
            Key* k = tab_key_at(arr, i, parts);
            for (int c = 0; c < k->col_num; c++) {
                KeyCol& col = k->cols[c];
                // An open bound has no text to convert, and values of other types do not depend on
                // the character set.
                if (col.bound || col.type_id != TYPE_CHAR) continue;
                const int len = var_is_null(&col.val) ? 0 : int(var_len(&col.val));
                // The text is copied out because the same value is cleared and then receives the
                // converted result. The two extra zero bytes terminate the copy.
                auto* copy = static_cast<char*>(mc_alloc0(curr_mem(), size_t(len) + 2));
                if (len) memcpy(copy, var_data(&col.val), size_t(len));
                var_clear(&col.val);
                strconv(from, to, copy, len, &col.val);
                mc_free(copy);
            }
        }
    }
}

void BtIdxScan::collect_rowpos(char* ws) {
    BtIdxState* s = st(ws);
    Index* idx = s->index;
    XVector1K<long long> positions;
    struct FreePos {
        XVector1K<long long>* p;
        ~FreePos() { p->clear(); }
    } free_pos{&positions};
    const int mode = bt_read_mode(s->tab, idx, for_update, read_current);
    {
        // Held across the whole walk over the slots and given up before the positions are
        // converted.
        IntervalLock ilock(s->tab, db_id, tab_id);
        for_reached_slots(idx, s, [&](int n) {
            for (int i = 0; i < s->key_range_num; i++) {
                Key* low = tab_key_at(s->key_lows, i, s->key_parts);
                Key* high = tab_key_at(s->key_highs, i, s->key_parts);
                int count = 0;
                FreeLets lets;
                // A fresh array for each pair of slot and range; the guard frees it before the
                // next range is picked.
                lets.p = pick_btlets(idx, n, low, high, count, mode);
                bt_read_tablets(lets.p, count, low, high, idx->key_num, idx_filter, positions, this, ws);
            }
        });
    }
    UIdxState* x = uidx.is(ws);
    x->positions.clear();
    // A scan that promises index order must keep the positions as the index delivered them, so
    // sorting is asked for only without that promise.
    const bool sort = !index_order;
    x->positions = GPos2LPos(positions, mode, false, sort, sort, 0);
}

// Reorders the caller's key list as a side effect. Works in two phases: first it finds the index
// parts for each key under the directory locks, then it reads the positions node by node with
// those locks released.
void BtIdxScan::collect_rowpos(char* ws, XVector<Key*>& keys) {
    BtIdxState* s = st(ws);
    Index* idx = s->index;
    const int n = keys.size();
    Entries entries;
    if (n >= 2) {
        // Sorting puts equal keys side by side, which ProbeSkip relies on to look each up once.
        // Step 2 makes the first pivot the middle element.
        int pivot_step = 2;
        QuickSort(keys, 0, n - 1, pivot_step, key_cmp);
    }
    const int mode = bt_read_mode(s->tab, idx, for_update, read_current);
    const int parts = bt_parti_count(idx), subs = bt_subparti_count(idx);
    const int slots = parts * subs;
    // How a key finds its partition: 0 tries every slot, 1 computes the one slot from the key, 2
    // tests the key against each partition. The choice is made from the first key's column count
    // and applied to the whole list.
    int routing = 0;
    if (n > 0 && idx->PARTI_TYPE) {
        if (idx->IS_LOCAL && !idx->IS_PRIMARY && !idx->IS_UNIQUE && !idx->clip) routing = 0;
        else routing = keys[0]->col_num == idx->parti_key_num ? 1 : 2;
    }
    {
        IntervalLock ilock(s->tab, db_id, tab_id);
        // Declared after the interval lock and so destroyed before it: the directory lock is
        // released first, also when an error is raised.
        DirLock dir;
        if (routing == 1) {
            // One ProbeSkip serves the whole list here, because a key goes to a single slot and a
            // repeat of it would go to the same one.
            ProbeSkip skip;
            for (int i = 0; i < n; i++) {
                Key* k = keys[i];
                if (skip.skip(k)) continue;
                int slot = get_parti_no(idx, k);
                // A key that belongs to no partition can match no entry and is passed over without
                // an error.
                if (slot < 0) continue;
                if (subs > 1) {
                    const int sp = get_subparti_no1(idx, k);
                    if (sp < 0) continue;
                    // With 4 sub-partitions, partition 2 and sub-partition 3 give slot 11.
                    slot = slot * subs + sp;
                }
                if (slot >= slots) continue;
                dir.take(idx_slot_lock(&idx->slots[slot]));
                int count = 0;
                FreeLets lets;
                lets.p = pick_btlets(idx, slot, k, count, mode, false);
                entries.add(lets.p, count, k);
            }
        } else {
            for (int p = 0; p < parts; p++) {
                for (int sp = 0; sp < subs; sp++) {
                    const int slot = p * subs + sp;
                    pthread_rwlock_t* l = idx_slot_lock(&idx->slots[slot]);
                    dir.take(l);
                    // Starts anew for each slot, since every key has to be considered again there.
                    // Carried over, the last key of one slot would be compared with the first key
                    // of the next.
                    ProbeSkip skip;
                    int lookups = 0;
                    for (int i = 0; i < n; i++) {
                        Key* k = keys[i];
                        if (skip.skip(k)) continue;
                        // Comes after the skip test, so a key this partition rejects is still
                        // remembered and its repeats are dropped without testing the partition
                        // again.
                        if (routing == 2 && !test_parti_cond(idx, k, p)) continue;
                        int count = 0;
                        FreeLets lets;
                        lets.p = pick_btlets(idx, slot, k, count, mode, false);
                        entries.add(lets.p, count, k);
                        // writers of the directory get their turn now and then
                        if (++lookups % DIR_LOCK_LOOKUPS == 0) {
                            // Reached after the 64th, 128th and so on lookup actually made in this
                            // slot; skipped and rejected keys do not count.
                            dir.drop();
                            dir.take(l);
                        }
                    }
                    dir.drop();
                }
            }
        }
    }
    XVector1K<long long> positions;
    struct FreePos {
        XVector1K<long long>* p;
        ~FreePos() { p->clear(); }
    } free_pos{&positions};
    // Each turn handles one run of neighbouring entries on the same node. The local call moves pos
    // itself, the remote branch adds its count. A node whose entries are not adjacent gets several
    // requests.
    for (int pos = 0; pos < entries.list.size();) {
        const uint16_t node = entries.list[pos]->node;
        if (node == uint16_t(my_node_id)) {
            collect_bt_rowposs(entries.list, idx->key_num, pos, positions);
        } else {
            int cnt = 1;
            while (pos + cnt < entries.list.size() && entries.list[pos + cnt]->node == node) cnt++;
            int len = 0;
            const uint8_t* a = dist_calls->rpc_get_bt_rowposs_keys(node, entries.list, pos, cnt, idx->key_num, &len);
            struct Free {
                const uint8_t* p;
                ~Free() {
                    if (p) mc_free(const_cast<uint8_t*>(p));
                }
            } free_answer{a};
            bt_append_pos_answer(a, len, positions);
            pos += cnt;
        }
        if (_curr_thd->kill_flag) op_check_kill(this, ws);
    }
    UIdxState* x = uidx.is(ws);
    x->positions.clear();
    // Probe lookups ask for sorting whatever index_order says, as the keys have already been
    // rearranged.
    x->positions = GPos2LPos(positions, mode, false, true, true, 0);
}

// Example: with 2000 positions and a wrapped pass that started at 700, a run from 700 or later may
// reach 1999, while after the wrap a run from 0 may reach only 699, so no position is read twice.
int BtIdxScan::start_run(char* ws, int first) {
    BtIdxState* s = st(ws);
    const int count = uidx.is(ws)->positions.size();
    // A wrapped pass stops before its start; the others at the end of the list.
    const int limit = s->wrap_start >= 0 && first < s->wrap_start ? s->wrap_start - 1 : count - 1;
    return uidx_start_run(uidx, ws, first, limit, for_update);
}

int BtIdxScan::start_first_run(char* ws, bool random_ok) {
    BtIdxState* s = st(ws);
    const int count = uidx.is(ws)->positions.size();
    s->wrap_start = -1;
    int first = 0;
    if (random_ok && !for_update && count > RANDOM_START_ABOVE) {
        // The threshold above guarantees a count far larger than the 2 that random_start needs to
        // exceed.
        first = random_start(count);
        s->wrap_start = first;
    }
    // A run whose rows are all gone still leaves the following runs to next.
    start_run(ws, first);
    return 1;
}

int BtIdxScan::begin(char* ws) {
    BtIdxState* s = st(ws);
    // The counters are reset even when a probe-key begin has already positioned the scan; in that
    // case nothing else is touched and the result tells whether it found any positions.
    s->fetch_count = 0;
    s->h.n_rows = 0;
    // positioned by a probe-key begin of this execution
    if (s->probe_begun) return !s->ended;
    s->ended = 0;
    s->cur_row = nullptr;
    uidx.stop(ws);
    // A constant filter that is not true ends the scan before any key is evaluated, lock taken or
    // index read.
    if (op_const_not_true(filter2, ws)) {
        s->ended = 1;
        return 0;
    }
    // A wholly open first range is collected like any other: every entry of the index.
    init_parti_keys(this, s, ws);
    // Partition ranges and keys must both be ready before collect_rowpos, which reads them from
    // the state to choose slots and parts.
    init_scan_key(ws);
    uidx.is(ws)->positions.clear();
    collect_rowpos(ws);
    if (uidx.is(ws)->positions.size() == 0) {
        s->ended = 1;
        return 0;
    }
    return start_first_run(ws, !index_order);
}

int BtIdxScan::begin(char* ws, XVector<Key*>& keys) {
    BtIdxState* s = st(ws);
    s->fetch_count = 0;
    s->ended = 0;
    s->cur_row = nullptr;
    uidx.stop(ws);
    // Set before the early returns, so that a plain begin that follows keeps this result, the
    // empty one included. It lasts until stop clears it.
    s->probe_begun = 1;
    if (op_const_not_true(filter2, ws)) {
        s->ended = 1;
        return 0;
    }
    uidx.is(ws)->positions.clear();
    collect_rowpos(ws, keys);
    if (uidx.is(ws)->positions.size() == 0) {
        s->ended = 1;
        return 0;
    }
    // The random start is allowed without looking at index_order, unlike in the begin over key
    // ranges.
    return start_first_run(ws, true);
}

int BtIdxScan::next(char* ws) {
    BtIdxState* s = st(ws);
    if (s->ended) return 0;
    op_check_kill(this, ws);
    // Counts calls rather than rows found: the call that discovers the end is included, later
    // calls on an ended scan are not.
    s->fetch_count++;
    s->h.n_rows++;  // the row counter ROWNUM over this scan reads
    UIdxState* x = uidx.is(ws);
    for (;;) {
        // When the current run gives no more rows the loop opens the next one, so a run without
        // any visible row does not end the scan.
        if (uidx_fetch(this, uidx, s, ws)) return 1;
        const int count = x->positions.size();
        int first;
        if (s->wrap_start < 0) {
            if (x->last_pos >= count - 1) break;
            first = x->last_pos + 1;
        } else {
            // With 2000 positions and a start at 700, the run ending at 1999 is followed by (1999
            // + 1) % 2000 = 0, and the one ending at 699 by 700, which is the start again and ends
            // the pass.
            first = (x->last_pos + 1) % count;
            if (first == s->wrap_start) break;
        }
        start_run(ws, first);
    }
    s->ended = 1;
    s->cur_row = nullptr;
    return 0;
}

void BtIdxScan::pause(char* ws) { uidx.pause(ws); }

void BtIdxScan::stop(char* ws) {
    BtIdxState* s = st(ws);
    uidx.stop(ws);
    free_keys(ws);
    uidx.is(ws)->positions.clear();
    // Without this reset the next plain begin would take the scan as already positioned, although
    // its positions have just been cleared.
    s->probe_begun = 0;
    s->wrap_start = -1;
}

void BtIdxScan::clean(char* ws) {
    BtIdxState* s = st(ws);
    // Runs while the table is still open and the state intact; only then are the storage scan and
    // the table given back. The index pointer is dropped with them, so another init is needed
    // before the scan can be used again.
    stop(ws);
    uidx.clean(ws);
    tab_release_state(this, s);
    s->index = nullptr;
    s->h.row = nullptr;
}

const uint8_t* BtIdxScan::row_image(char* ws, int* len) const { return uscan_row_image(&uidx.is(ws)->u, len); }

ROWID BtIdxScan::row_id(char* ws) const {
    UIdxState* x = uidx.is(ws);
    // Store number from bit 32, block in bits 16 to 31, row in the low 16: store 3, block 2, row 5
    // gives 0x300020005. The uint16_t casts keep a negative block or row number from overwriting
    // the fields above it.
    return ROWID{uint64_t(x->gsto_no) << 32 | uint64_t(uint16_t(x->u.blk_no)) << 16 | uint16_t(x->u.row_no), 0};
}

// ---------------------------------------------------------------- distributed form
int BtIdxScan::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                   int key_num, Eval** keys, XList* started, XList* placed) {
    BtIdxState* s = st(ws);
    // A distributed run has no init and clean around it: it works in a zeroed state and
    // puts the execution's own back when it returns, having given back what it opened.
    struct Restore {
        BtIdxScan* scan;
        char* ws;
        // A full copy of the state as it was on entry. The destructor releases the keys and table
        // of this run before copying it back; the other order would lose the pointers to them. It
        // also does so when an error leaves run early.
        BtIdxState saved;
        ~Restore() {
            BtIdxState* s = scan->st(ws);
            scan->free_keys(ws);
            tab_release_state(scan, s);
            *s = saved;
        }
    } restore{this, ws, *s};
    memset(static_cast<void*>(s), 0, sizeof(BtIdxState));
    s->wrap_start = -1;
    open_for_exec(ws);
    Index* idx = s->index;
    const int read_mode = bt_read_mode(s->tab, idx, for_update, read_current);
    init_parti_keys(this, s, ws);
    init_scan_key(ws);
    XVector<Tablet> tablets;
    struct FreeTablets {
        XVector<Tablet>* t;
        ~FreeTablets() { t->clear(); }
    } free_tablets{&tablets};
    {
        IntervalLock ilock(s->tab, db_id, tab_id);
        for_reached_slots(idx, s, [&](int n) {
            for (int i = 0; i < s->key_range_num; i++)
                pick_btlets(idx, n, tab_key_at(s->key_lows, i, s->key_parts), tab_key_at(s->key_highs, i, s->key_parts),
                            tablets, read_mode);
        });
    }
    // The grouping loop below looks only at neighbours, so the parts of one node must stand
    // together to get a single position ejector.
    sort_tablet_tab(tablets);
    const uint16_t step = node_no;
    const PE consumer = pe_unpack(cons_pe);
    if (tablets.size() == 0) {
        // Nothing to read: one fetching ejector here, fed by nobody, ends the consumer's input.
        const PE here{int16_t(my_node_id), 0};
        eje_append(started, here, step);
        eje_append(placed, here, step);
        dist_calls->rfc_cre_bt_scan_ej(ws, here, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                       consumer, key_num, keys, col_num, targets, filter2, post_filter, db_id, tab_id,
                                       idx_id, 0);
        // The result is the number of ejectors that feed the consumer: one here, npe in the normal
        // case.
        return 1;
    }
    int producers = 0;
    for (int f = 0; f < tablets.size();) {
        const uint16_t node = tablets[f].node_id;
        int c = 1;
        while (f + c < tablets.size() && tablets[f + c].node_id == node) c++;
        // Position ejectors run as this step and send to step + 1, where the rows are fetched.
        // Parts on nodes 1, 1, 2 make two of them, one for parts 0 and 1 and one for part 2.
        eje_append(started, PE{int16_t(node), 0}, step);
        dist_calls->rpc_cre_bt_rpos_ej(ws, node, query, step, uint16_t(step + 1), 1, DIST_DROP, npe, pes, PE{0, 0}, 0,
                                       nullptr, 0, nullptr, nullptr, idx->key_num, s->key_range_num, s->key_lows,
                                       s->key_highs, idx_filter, tablets, f, c);
        producers++;
        f += c;
    }
    // Starts only after the loop above has finished, because each fetching ejector is told the
    // final number of producers it receives positions from.
    for (int i = 0; i < npe; i++) {
        const PE pe = pe_at(pes, i);
        dist_calls->rfc_cre_bt_scan_ej(ws, pe, query, uint16_t(step + 1), uint16_t(cons_step), para, uint8_t(mode),
                                       npe, pes, consumer, key_num, keys, col_num, targets, filter2, post_filter,
                                       db_id, tab_id, idx_id, producers);
        // Only the fetching ejectors are listed as placed, under step + 1, since they are the ones
        // that send to the consumer; the position ejectors went into started.
        eje_append(placed, pe, uint16_t(step + 1));
    }
    return npe;
}
