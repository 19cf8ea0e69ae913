// test_iot_sync.cpp: the replica-sync messages of index-organised lets: what each sender
// hands the transport (code, mode, payload layout), and a copy that replays the messages
// of a workload (first page, inserts in place, splits over several levels, updates,
// delete marks, imports) ending with the major's pages, root and used blocks, and rolling
// back with the writer's transaction; refusals of messages that do not hold together.
#include <functional>
#include <map>

#include "iot_fixture.h"
#include "raise_util.h"
#include "core/err_names.h"
#include "storage/store/replica_sync.h"
#include "txn/trans/trans_hdr.h"

namespace {

using namespace iot_test;

// What the transport was handed: one message per change of a store with a mirror.
struct Sent {
    int code, mode;
    uint32_t sto;
    std::vector<uint8_t> p;
};
std::vector<Sent>* sent = nullptr;
Sent building;

SyncOut* cap_begin(Store* s, int code, int mode) {
    if (!s->MIRROR_NID1) return nullptr;
    building = Sent{code, mode, s->STORE_NO, {}};
    return reinterpret_cast<SyncOut*>(&building);
}
void cap_put(SyncOut*, const void* d, int n) {
    auto* b = static_cast<const uint8_t*>(d);
    building.p.insert(building.p.end(), b, b + n);
}
void cap_end(SyncOut*) { sent->push_back(building); }
const SyncSendOps capture_ops = {cap_begin, cap_put, cap_put, cap_end};

int16_t i16at(const std::vector<uint8_t>& v, size_t at) { return int16_t(get_u16le(&v[at])); }

struct IotSync : IotTest {
    std::vector<Sent> msgs;
    void start() override {
        IotTest::start();
        sent = &msgs;
        sync_send_ops = &capture_ops;
    }
    void TearDown() override {
        sync_send_ops = &sync_send_ops_default;
        sent = nullptr;
        IotTest::TearDown();
    }
    Store* major() {
        Store* s = new_store(STORE_MAJOR);
        s->MIRROR_NID1 = 2;
        s->MIRROR_STO1 = 900;
        return s;
    }
    // Replays one captured message on the copy, read by its layout.
    void apply(Store* copy, const Sent& m) {
        const auto& p = m.p;
        uint32_t sto = copy->STORE_NO;
        auto row = [&](size_t at) { return const_cast<uint8_t*>(p.data() + at); };
        auto path = [&](VStack& v) {
            v = VStack{};
            v.depth = int32_t(get_u32le(&p[0]));
            EXPECT_EQ(get_u16le(&p[4]), 4 * v.depth);
            for (int i = 0; i < v.depth && i < VSTACK_CELLS; i++) v.cells[i] = int32_t(get_u32le(&p[6 + 4 * i]));
            return size_t(6 + 4 * v.depth);
        };
        switch (m.code) {
        case SYNC_IOT_INIT: on_sync_iot_init(sto, 0, i16at(p, 0)); break;
        case SYNC_IOT_INSERT:
        case SYNC_IOT_UPDATE: {
            int L = get_u16le(&p[6]);
            auto f = m.code == SYNC_IOT_INSERT ? on_sync_iot_insert : on_sync_iot_update;
            f(sto, i16at(p, 0), i16at(p, 2), row(8), L, i16at(p, 4));
            break;
        }
        case SYNC_IOT_DELETE: on_sync_iot_delete(sto, i16at(p, 0), i16at(p, 2), i16at(p, 4)); break;
        case SYNC_IOT_IMPORT: on_sync_iot_import(sto, i16at(p, 0), i16at(p, 2), row(6), get_u16le(&p[4])); break;
        case SYNC_IOT_SPLIT_INSERT:
        case SYNC_IOT_SPLIT_IMPORT: {
            VStack v;
            size_t at = path(v);
            int L = get_u16le(&p[at + 4]);
            short blk = i16at(p, at), slot = i16at(p, at + 2);
            int k = i16at(p, at + 6 + L);
            if (m.code == SYNC_IOT_SPLIT_INSERT)
                on_sync_iot_split_insert(sto, &v, blk, slot, row(at + 6), L, k, i16at(p, at + 8 + L));
            else on_sync_iot_split_import(sto, &v, blk, slot, row(at + 6), L, k);
            break;
        }
        default: ADD_FAILURE() << "code " << m.code;
        }
    }
    // Every page of the let, without the CRC; leaf rows without their undo pointers,
    // which name each side's own undo items.
    std::vector<std::vector<uint8_t>> pages(Store* s, bool undo_free) {
        std::vector<std::vector<uint8_t>> out;
        for (int b = 0; b <= s->HOT_BLK_NO; b++) {
            auto v = page(s, b);
            memset(v.data() + BLK_OFF_CRC, 0, 4);
            if (undo_free && type_of(v) == BLK_IOT_ROOT)
                for (int i = 0; i < slots_of(v); i++) memset(v.data() + slot_at(v, i).first + 6, 0, 8);
            out.push_back(v);
        }
        return out;
    }
    void expect_same(Store* a, Store* b, bool undo_free, const char* what) {
        EXPECT_EQ(a->ROOT_BLK_NO, b->ROOT_BLK_NO) << what;
        EXPECT_EQ(a->HOT_BLK_NO, b->HOT_BLK_NO) << what;
        EXPECT_TRUE(pages(a, undo_free) == pages(b, undo_free)) << what;
        EXPECT_EQ(iotlet_check(b, CHAR_KEY, 1), 0) << what;
    }
};

TEST_F(IotSync, EachSenderHandsTheTransportItsCodeModeAndLayout) {
    Store* s = major();
    TransCtl* x = begin();
    as(x);
    ROWID first = ins(s, {key(1), "v"});
    // rows wide enough that a few dozen split the leaf
    std::map<int, ROWID> ids;
    for (int k = 2; k <= 40; k++) ids[k] = ins(s, {key(k), text(300, char('a' + k % 20))});
    Record* r = record({key(1), "new value"});
    r->cols[1].buf_word |= VAR_COL_CHANGED;
    ASSERT_EQ(update_iot_row(s, blk(first), slot(first), first.rec_id, r, 0), 0);
    ASSERT_EQ(delete_iot_row(s, blk(ids[7]), slot(ids[7]), ids[7].rec_id, IOT_F_NO_UNDO | 0x8000), 0);
    uint8_t hdr[TRANS_HDR_LEN];
    trans_hdr_put(hdr, trans_hdr_root_form(x, true));
    as(own);
    Store* imp = major();
    for (int k = 1; k <= 40; k++) {
        BRow* row = make_iot_row(curr_mem(), record({key(k), text(300)}));
        put_u64le(row->bytes, 0);
        ROWID id{};
        ASSERT_EQ(import_iot_row(imp, row, CHAR_KEY, 1, id), 0);
    }
    std::map<int, int> seen;
    for (const Sent& m : msgs) {
        seen[m.code]++;
        const auto& p = m.p;
        bool trans = m.code >= SYNC_IOT_INSERT && m.code <= SYNC_IOT_DELETE;
        EXPECT_EQ(m.mode, trans ? (SYNC_TRANS | SYNC_ACK) : 0) << m.code;
        // the transactional codes carry the writer's transaction last
        if (trans) {
            ASSERT_GE(p.size(), size_t(TRANS_HDR_LEN));
            EXPECT_EQ(memcmp(p.data() + p.size() - TRANS_HDR_LEN, hdr, TRANS_HDR_LEN), 0) << m.code;
        }
        switch (m.code) {
        case SYNC_IOT_INIT:
            EXPECT_EQ(p.size(), 2u);
            EXPECT_EQ(i16at(p, 0), 0);
            break;
        case SYNC_IOT_INSERT:
        case SYNC_IOT_UPDATE: {
            int L = get_u16le(&p[6]);
            EXPECT_EQ(p.size(), size_t(36 + L));
            EXPECT_EQ(iot_row_len(&p[8], L), L);
            break;
        }
        case SYNC_IOT_DELETE:
            EXPECT_EQ(p.size(), 34u);
            EXPECT_EQ(i16at(p, 0), blk(ids[7]));
            EXPECT_EQ(i16at(p, 2), slot(ids[7]));
            EXPECT_EQ(i16at(p, 4), int16_t(IOT_F_NO_UNDO | 0x8000));  // 16 bits, sign and all
            break;
        case SYNC_IOT_IMPORT: {
            int L = get_u16le(&p[4]);
            EXPECT_EQ(p.size(), size_t(6 + L));
            break;
        }
        case SYNC_IOT_SPLIT_INSERT:
        case SYNC_IOT_SPLIT_IMPORT: {
            int n = int(get_u32le(&p[0]));
            EXPECT_EQ(get_u16le(&p[4]), 4 * n);
            EXPECT_TRUE(n >= 2 && n % 2 == 0) << n;
            EXPECT_EQ(int32_t(get_u32le(&p[6])), -1);
            EXPECT_EQ(int32_t(get_u32le(&p[10])), -1);
            size_t at = size_t(6 + 4 * n);
            int L = get_u16le(&p[at + 4]);
            EXPECT_EQ(iot_row_len(&p[at + 6], L), L);
            EXPECT_EQ(i16at(p, at + 6 + L), 1);  // key columns
            EXPECT_EQ(p.size(), size_t(m.code == SYNC_IOT_SPLIT_INSERT ? 44 + 4 * n + L : 14 + 4 * n + L));
            break;
        }
        default: ADD_FAILURE() << "unexpected code " << m.code;
        }
    }
    // both lets began with their first page; the first row went to slot 1 of it
    EXPECT_EQ(seen[SYNC_IOT_INIT], 2);
    EXPECT_EQ(msgs[1].code, SYNC_IOT_INSERT);
    EXPECT_EQ(i16at(msgs[1].p, 2), 1);
    EXPECT_GE(seen[SYNC_IOT_SPLIT_INSERT], 1);
    EXPECT_GE(seen[SYNC_IOT_SPLIT_IMPORT], 1);
    EXPECT_EQ(seen[SYNC_IOT_UPDATE], 1);
    EXPECT_EQ(seen[SYNC_IOT_DELETE], 1);
    // a let without a mirror ships nothing
    msgs.clear();
    Store* alone = new_store(STORE_MAJOR);
    as(x);
    ins(alone, {key(1), "v"});
    as(own);
    EXPECT_TRUE(msgs.empty());
    rollback(x);
}

TEST_F(IotSync, ACopyReplayingTheMessagesHasTheMajorsPagesAndRollsBackWithTheWriter) {
    Store* s = major();
    Store* c = new_store(STORE_COPY);
    TransCtl* x = begin();
    as(x);
    // enough rows in a shuffled order for three levels, then updates and deletes, some
    // without undo
    std::vector<int> keys;
    for (int k = 0; k < 700; k++) keys.push_back((k * 337) % 700);
    std::map<int, ROWID> ids;
    for (int k : keys) ids[k] = ins(s, {key(k, 300), text(10 + k % 50, char('a' + k % 26))});
    EXPECT_GE(depth(s), 3);
    for (int k = 0; k < 700; k += 7) {
        Record* r = record({key(k, 300), text(30, 'u')});
        r->cols[1].buf_word |= VAR_COL_CHANGED;
        ASSERT_EQ(update_iot_row(s, blk(ids[k]), slot(ids[k]), ids[k].rec_id, r, k % 2 ? IOT_F_NO_UNDO : 0), 0);
    }
    for (int k = 3; k < 700; k += 11)
        ASSERT_EQ(delete_iot_row(s, blk(ids[k]), slot(ids[k]), ids[k].rec_id, k % 2 ? IOT_F_NO_UNDO : 0), 0);
    as(own);
    // the copy applies them in order, in the writer's transaction as its line would
    as(x);
    for (const Sent& m : msgs) apply(c, m);
    as(own);
    expect_same(s, c, true, "after the workload");
    EXPECT_EQ(chain(s), chain(c));
    // the rollback of the writer undoes both alike (changes without undo stay)
    rollback(x);
    expect_same(s, c, true, "after the rollback");
    EXPECT_EQ(chain(s), chain(c));

    // imports: the rows as the writer stored them, every byte alike
    msgs.clear();
    Store* si = major();
    Store* ci = new_store(STORE_COPY);
    for (int k : keys) {
        BRow* row = make_iot_row(curr_mem(), record({key(k, 300), text(20)}));
        put_u64le(row->bytes, uint64_t(k + 1) << 16);
        ROWID id{};
        ASSERT_EQ(import_iot_row(si, row, CHAR_KEY, 1, id), 0);
    }
    for (const Sent& m : msgs) apply(ci, m);
    expect_same(si, ci, false, "imports");
    // an imported row counts at once, on the major and on the copy alike
    EXPECT_EQ(si->ROW_NUM, int32_t(keys.size()));
    EXPECT_EQ(ci->ROW_NUM, si->ROW_NUM);
}

TEST_F(IotSync, ARefusedImageShipsNothingAndATakenBackInsertReachesTheCopy) {
    Store* s = major();
    Store* c = new_store(STORE_COPY);
    TransCtl* x = begin();
    as(x);
    // one leaf nearly full: a longer image of its small row does not fit
    for (int k = 0; k < 8; k++) ins(s, {key(k), text(900)});
    ASSERT_EQ(s->HOT_BLK_NO, 0);
    ROWID t = ins(s, {key(50), "small"});
    size_t before = msgs.size();
    Record* r = record({NUL(), text(980)});
    r->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(update_iot_row(s, blk(t), slot(t), t.rec_id, r, 0), ERR_DISK_SPACE);
    EXPECT_EQ(msgs.size(), before);
    // a unique insert of a key present goes in and is taken back: the copy is told both,
    // the take-back as a mark without undo
    ROWID dup{};
    BRow* row = make_iot_row(curr_mem(), record({key(3), "again"}));
    EXPECT_EQ(catch_ex([&] { insert_iot_row_unique(s, row, CHAR_KEY, 1, dup, 0); }).number, ERR_DUP_VAL_ON_INDEX);
    ASSERT_EQ(msgs.size(), before + 2);
    EXPECT_EQ(msgs[before].code, SYNC_IOT_INSERT);
    EXPECT_EQ(msgs[before + 1].code, SYNC_IOT_DELETE);
    EXPECT_EQ(i16at(msgs[before + 1].p, 4), IOT_F_NO_UNDO);
    for (const Sent& m : msgs) apply(c, m);
    as(own);
    // the taken-back row is marked on both; nothing else differs but its writer stamp
    EXPECT_EQ(chain(s), chain(c));
    int marked = 0;
    for (auto& [k, del] : chain(c)) marked += del;
    EXPECT_EQ(marked, 1);
    rollback(x);
    EXPECT_EQ(chain(s), chain(c));
}

TEST_F(IotSync, ReplaysLeaveAStoreThatIsNoCopyAloneAndRefuseMessagesThatDoNotHoldTogether) {
    Store* s = major();
    TransCtl* x = begin();
    as(x);
    ins(s, {key(1), "v"});
    ins(s, {key(2), "w"});
    as(own);
    ASSERT_EQ(msgs.size(), 3u);
    Sent init = msgs[0], row = msgs[1];
    // a major (or a failed copy) takes nothing
    Store* other = new_store(STORE_MAJOR);
    as(x);
    for (const Sent& m : msgs) apply(other, m);
    as(own);
    EXPECT_EQ(other->ROOT_BLK_NO, -1);
    EXPECT_EQ(other->HOT_BLK_NO, -1);

    Store* c = new_store(STORE_COPY);
    struct Case {
        const char* what;
        std::function<void()> run;
        int error;
    };
    std::vector<uint8_t> rbytes(row.p.begin() + 8, row.p.end() - TRANS_HDR_LEN);
    VStack odd{}, deep{}, no_top{};
    odd.depth = 3;
    odd.cells[0] = odd.cells[1] = -1;
    deep.depth = VSTACK_CELLS;
    for (int i = 0; i < VSTACK_CELLS; i++) deep.cells[i] = -1;
    no_top.depth = 2;
    no_top.cells[0] = 0;
    no_top.cells[1] = 0;
    auto ins_at = [&](uint32_t sto, short blk, short slot, int len) {
        return [=, &rbytes] { on_sync_iot_insert(sto, blk, slot, rbytes.data(), len, 0); };
    };
    Case cases[] = {
        {"no such store", ins_at(987654, 0, 1, int(rbytes.size())), ERR_STORE_SWITCHING},
        {"a row whose layout gives another length", ins_at(c->STORE_NO, 0, 1, int(rbytes.size()) - 1),
         ERR_COPY_IDX_REC_EMPTY},
        {"a row over 1 KB", ins_at(c->STORE_NO, 0, 1, IOT_ROW_MAX + 1), ERR_COPY_IDX_REC_EMPTY},
        {"a block the copy does not have", ins_at(c->STORE_NO, 5, 1, int(rbytes.size())), ERR_BLK_ERROR},
        {"a first page that is not the next block", [&] { on_sync_iot_init(c->STORE_NO, 0, 3); }, ERR_BLK_ERROR},
        {"a path of an odd cell count",
         [&] { on_sync_iot_split_insert(c->STORE_NO, &odd, 0, 1, rbytes.data(), int(rbytes.size()), 1, 0); },
         ERR_COPY_IDX_REC_EMPTY},
        {"a path with no room for the leaf",
         [&] { on_sync_iot_split_insert(c->STORE_NO, &deep, 0, 1, rbytes.data(), int(rbytes.size()), 1, 0); },
         ERR_COPY_IDX_REC_EMPTY},
        {"a path that does not start above the root",
         [&] { on_sync_iot_split_import(c->STORE_NO, &no_top, 0, 1, rbytes.data(), int(rbytes.size()), 1); },
         ERR_COPY_IDX_REC_EMPTY},
    };
    for (const Case& k : cases) {
        as(x);
        EXPECT_EQ(catch_ex(k.run).number, k.error) << k.what;
        as(own);
    }
    // once the first page is there, a slot beyond the leaf or a delete of the minimum
    // row does not match this copy
    as(x);
    apply(c, init);
    apply(c, row);
    EXPECT_EQ(catch_ex(ins_at(c->STORE_NO, 0, 9, int(rbytes.size()))).number, ERR_BLK_ERROR);
    EXPECT_EQ(catch_ex([&] { on_sync_iot_delete(c->STORE_NO, 0, 0, 0); }).number, ERR_BLK_ERROR);
    on_sync_iot_update(c->STORE_NO, 0, 1, rbytes.data(), int(rbytes.size()), 0);
    as(own);
    EXPECT_EQ(iotlet_check(c, CHAR_KEY, 1), 0);
    rollback(x);
}

}  // namespace
