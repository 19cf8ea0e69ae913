// test_table_lob.cpp: large-object columns of table rows: the 511-byte in-row boundary,
// values that become objects, references copied into objects of their own, updates that
// rewrite the owned object in place (small to large and back, empty, NULL, its own
// value), rollback of such an update, a reader of another transaction seeing the
// committed bytes, objects of undone inserts and of values an update replaced freed, values streamed by the client (insert, shorter update, a dead peer, a
// total past the length limit), refused forms, and a deleted row's object freed only by
// its commit, once the older readers have ended.
#include "harness/byte_session.h"
#include "lob_fixture.h"
#include "raise_util.h"
#include "storage/road/table_lob.h"
#include "storage/table/table.h"
#include "types/lob/lob.h"

namespace {

struct TableLobTest : LobAccessTest {
    Table* t = nullptr;
    void start() override {
        LobAccessTest::start();
        t = static_cast<Table*>(mc_alloc0(curr_mem(), sizeof(Table)));
        t->field_num = 2;
        t->lob_field_num = 1;
        t->lob_cols = static_cast<LobCol*>(mc_alloc0(curr_mem(), sizeof(LobCol)));
        t->lob_cols[0].field_no = 1;
        t->lob_cols[0].present = 1;
        t->lob_cols[0].gsto_no = chain;
        t->lob_cols[0].gsto_nos = &t->lob_cols[0].gsto_no;
    }
    // A record (INTEGER id, LOB) whose LOB cell holds v in memory ('+'), NULL for NUL().
    static Record* rec(const std::string& v) {
        Record* r = record({"1234", NUL()});
        if (v != NUL()) lob_make_owned(&r->cols[1], v.data(), uint32_t(v.size()), 0);
        return r;
    }
    // The same record with its LOB cell assigned (as an update's new record).
    static Record* assigned(const std::string& v) {
        Record* r = rec(v);
        r->cols[1].buf_word |= VAR_COL_CHANGED;
        return r;
    }
    static uint32_t tag(const Record* r) { return blob_tag(static_cast<const Blob*>(r->cols[1].val.ptr)); }
    static long long addr(const Record* r) {
        return (long long)get_u64le(static_cast<const uint8_t*>(r->cols[1].val.ptr) + 8);
    }
    static uint32_t len(const Record* r) { return get_u32le(static_cast<const uint8_t*>(r->cols[1].val.ptr) + 4); }
    // The value a stored cell stands for.
    std::string value(const Record* r) {
        const auto* d = static_cast<const uint8_t*>(r->cols[1].val.ptr);
        if (tag(r) == LOB_TAG_INLINE) return std::string(reinterpret_cast<const char*>(d) + 8, len(r));
        EXPECT_EQ(tag(r), LOB_TAG_STORED);
        return all(addr(r));
    }
    // A stored row's record: the new record after its insert.
    Record* stored(const std::string& v) {
        Record* r = rec(v);
        try_insert_blob(t, r, 0);
        return r;
    }
};

TEST_F(TableLobTest, SmallValuesStayInTheRowAndLargerOnesBecomeObjects) {
    struct Case {
        int n;
        bool in_row_allowed;
        uint32_t want_tag;
    } cases[] = {
        {0, true, LOB_TAG_INLINE},   {8, true, LOB_TAG_INLINE},   {511, true, LOB_TAG_INLINE},
        {512, true, LOB_TAG_STORED}, {70000, true, LOB_TAG_STORED}, {10, false, LOB_TAG_STORED},
    };
    for (const Case& c : cases) {
        t->lob_cols[0].present = c.in_row_allowed;
        std::string v = bytes(c.n, c.n);
        Record* r = stored(v);
        EXPECT_EQ(tag(r), c.want_tag) << c.n;
        EXPECT_EQ(len(r), uint32_t(c.n)) << c.n;
        EXPECT_EQ(var_len(&r->cols[1]), c.want_tag == LOB_TAG_INLINE ? uint32_t(8 + c.n) : 16u) << c.n;
        EXPECT_EQ(value(r), v) << c.n;
        EXPECT_EQ(r->cols[0].val.b[0], '1') << "other columns untouched";
    }
    // NULL stays NULL with the reference's length; a value without data is empty in-row.
    Record* n = stored(NUL());
    EXPECT_TRUE(var_is_null(&n->cols[1]));
    EXPECT_EQ(var_len(&n->cols[1]), 16u);
    Record* e = record({"1", NUL()});
    e->cols[1].len_word = VAR_NOTNULL | VAR_INDIRECT;
    try_insert_blob(t, e, 0);
    EXPECT_EQ(tag(e), LOB_TAG_INLINE);
    EXPECT_EQ(len(e), 0u);
    // The stored value reads back through the value layer, whatever its form.
    for (const std::string& v : {bytes(300), bytes(5000)}) {
        OMVar whole{};
        load_lob_data(lob_desc(&stored(v)->cols[1]), &whole);
        EXPECT_EQ(std::string(static_cast<const char*>(var_data(&whole)), var_len(&whole)), v);
        var_clear(&whole);
    }
}

TEST_F(TableLobTest, AReferenceBecomesAnObjectOfTheRowsOwn) {
    std::string v = bytes(9000, 4);
    Record* first = stored(v);
    Record* second = record({"2", NUL()});
    var_set_bytes(&second->cols[1], first->cols[1].val.ptr, 16);
    try_insert_blob(t, second, 0);
    EXPECT_EQ(tag(second), LOB_TAG_STORED);
    EXPECT_NE(addr(second), addr(first));
    EXPECT_EQ(value(second), v);
    // The memory-only converter leaves references as they are.
    Record* third = record({"3", NUL()});
    var_set_bytes(&third->cols[1], first->cols[1].val.ptr, 16);
    try_insert_mblob(t, third, 0);
    EXPECT_EQ(addr(third), addr(first));
}

TEST_F(TableLobTest, UpdatesRewriteTheOwnedObjectInPlace) {
    Record* old = stored(bytes(1 << 20));
    const long long owned = addr(old);
    auto update = [&](Record* n) {
        try_update_blob(t, old, n, 0);
        EXPECT_TRUE(n->cols[1].buf_word & VAR_COL_CHANGED);
        return n;
    };
    // Large to small: the object keeps its address and holds exactly the new bytes.
    Record* small = update(assigned("short"));
    EXPECT_EQ(addr(small), owned);
    EXPECT_EQ(len(small), 5u);
    EXPECT_EQ(all(owned), "short");
    // Small to large again.
    std::string big = bytes(200000, 7);
    EXPECT_EQ(addr(update(assigned(big))), owned);
    EXPECT_EQ(all(owned), big);
    // Its own value: nothing copied, nothing lost.
    Record* same = record({"1", NUL()});
    var_set_bytes(&same->cols[1], old->cols[1].val.ptr, 16);
    same->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(addr(update(same)), owned);
    EXPECT_EQ(all(owned), big);
    // Another object's value is copied over the owned one.
    std::string other = bytes(3000, 2);
    Record* src = stored(other);
    Record* copy = record({"1", NUL()});
    var_set_bytes(&copy->cols[1], src->cols[1].val.ptr, 16);
    copy->cols[1].buf_word |= VAR_COL_CHANGED;
    EXPECT_EQ(addr(update(copy)), owned);
    EXPECT_EQ(all(owned), other);
    // Empty: cut to 0, address kept.
    Record* empty = record({"1", NUL()});
    empty->cols[1].len_word = VAR_NOTNULL | VAR_INDIRECT;
    empty->cols[1].buf_word |= VAR_COL_CHANGED;
    update(empty);
    EXPECT_EQ(addr(empty), owned);
    EXPECT_EQ(len(empty), 0u);
    EXPECT_EQ(all(owned), "");
    // NULL: the cell stays NULL and the object stays allocated.
    Record* null = assigned(NUL());
    update(null);
    EXPECT_TRUE(var_is_null(&null->cols[1]));
    LobCtlRec ctl;
    open_lob(ctl, owned, false);
    EXPECT_EQ(ctl.lob_len, 0);
    // A row without an object: a small value goes in the row.
    Record* inrow = stored("tiny");
    Record* n2 = assigned("still small");
    try_update_blob(t, inrow, n2, 0);
    EXPECT_EQ(tag(n2), LOB_TAG_INLINE);
    EXPECT_EQ(value(n2), "still small");
    // Unassigned columns are left alone.
    Record* untouched = rec("x");
    try_update_blob(t, old, untouched, 0);
    EXPECT_EQ(blob_tag(static_cast<const Blob*>(untouched->cols[1].val.ptr)), LOB_TAG_OWNED);
}

TEST_F(TableLobTest, RollbackRestoresTheOwnedBytesAndOtherReadersSeeTheCommittedOnes) {
    std::string before = bytes(50000, 1);
    Record* old = stored(before);
    const long long owned = addr(old);
    TransCtl* w = begin();
    as(w);
    std::string after = bytes(120000, 5);
    try_update_blob(t, old, assigned(after), 0);
    EXPECT_EQ(all(owned), after) << "the writer sees its own bytes";
    // A reader of another transaction sees the committed version.
    TransCtl* r = begin();
    as(r);
    EXPECT_EQ(all(owned), before);
    as(own);
    rollback(w);
    EXPECT_EQ(all(owned), before);
    commit(r);
}

TEST_F(TableLobTest, UnknownFormsAreRefused) {
    for (bool on_update : {false, true}) {
        Record* r = record({"1", NUL()});
        uint8_t bad[16] = {0x30, 0, 0, 0, 4, 0, 0, 0};
        var_set_bytes(&r->cols[1], bad, 16);
        r->cols[1].buf_word |= VAR_COL_CHANGED;
        Record* old = stored("x");
        int got = catch_ex([&] {
                      if (on_update) try_update_blob(t, old, r, 0);
                      else try_insert_blob(t, r, 0);
                  }).number;
        EXPECT_EQ(got, ERR_DATA_FORMAT) << on_update;
    }
    // Bytes in the value slot that are no empty in-row value are no descriptor either.
    Record* slot = record({"1", "abcde"});
    EXPECT_EQ(catch_ex([&] { try_insert_blob(t, slot, 0); }).number, ERR_DATA_FORMAT);
    // An in-row value longer than its cell is refused before a byte is read.
    Record* r = record({"1", NUL()});
    uint8_t cut[12] = {0x28, 0, 0, 0, 200, 0, 0, 0, 'a', 'b', 'c', 'd'};
    var_set_bytes(&r->cols[1], cut, 12);
    EXPECT_EQ(catch_ex([&] { try_insert_blob(t, r, 0); }).number, ERR_DATA_FORMAT);
    EXPECT_EQ(catch_ex([&] { lob_desc(&r->cols[1]); }).number, ERR_DATA_FORMAT);
}

TEST_F(TableLobTest, ADeletedRowsObjectIsFreedByItsCommitOnly) {
    uint32_t free_before = free_in(chain);
    Record* row = stored(bytes(100000));
    const long long a = addr(row);
    uint32_t free_with = free_in(chain);
    ASSERT_LT(free_with, free_before);
    // Rolled back: the object stays.
    TransCtl* t1 = begin();
    as(t1);
    try_delete_blob(t, row);
    as(own);
    rollback(t1);
    EXPECT_EQ(free_in(chain), free_with);
    EXPECT_EQ(all(a), bytes(100000));
    // Committed: its pieces go back.
    TransCtl* t2 = begin();
    as(t2);
    try_delete_blob(t, row);
    as(own);
    EXPECT_EQ(free_in(chain), free_with) << "nothing freed before the commit";
    commit(t2);
    EXPECT_EQ(freed_lob_count(), 1);
    EXPECT_EQ(purge_freed_lobs(false), 0) << "the older main transaction may still read the row";
    EXPECT_EQ(renew_and_purge(own), 1) << "no transaction older than the commit is left";
    EXPECT_EQ(free_in(chain), free_before);
    // In-row values and NULLs own nothing.
    TransCtl* t3 = begin();
    as(t3);
    try_delete_blob(t, stored("small"));
    try_delete_blob(t, stored(NUL()));
    as(own);
    commit(t3);
    EXPECT_EQ(free_in(chain), free_before);
}

// A snapshot reader that began before a delete committed still sees the deleted row, so
// the object the row references stays whole until that reader ends; a transaction that
// began after the commit does not hold it back, and a stop frees whatever still waits.
TEST_F(TableLobTest, AnObjectLetGoWaitsForTheReadersOfItsCommit) {
    uint32_t free_before = free_in(chain);
    Record* row = stored(bytes(90000, 2));
    const long long a = addr(row);
    const uint32_t free_with = free_in(chain);
    renew_and_purge(own);
    TransCtl* reader = begin(2);
    TransCtl* del = begin();
    as(del);
    try_delete_blob(t, row);
    as(own);
    commit(del);
    TransCtl* later = begin(2);
    EXPECT_EQ(purge_freed_lobs(false), 0);
    EXPECT_EQ(free_in(chain), free_with);
    // Space taken after the commit must not reuse the reader's pieces.
    Record* other = stored(bytes(90000, 9));
    as(reader);
    EXPECT_EQ(all(a), bytes(90000, 2));
    as(own);
    commit(reader);
    EXPECT_EQ(renew_and_purge(own), 1) << "only a transaction newer than the commit is left";
    commit(later);
    EXPECT_EQ(all(addr(other)), bytes(90000, 9));

    // Waiting objects at a stop: freed whoever is still active.
    Record* row2 = stored(bytes(70000, 4));
    TransCtl* r2 = begin(2);
    TransCtl* d2 = begin();
    as(d2);
    try_delete_blob(t, row2);
    as(own);
    commit(d2);
    EXPECT_EQ(purge_freed_lobs(false), 0);
    EXPECT_EQ(purge_freed_lobs(true), 1);
    EXPECT_EQ(freed_lob_count(), 0);
    commit(r2);
    as(own);
    TransCtl* d3 = begin();
    as(d3);
    try_delete_blob(t, other);
    as(own);
    commit(d3);
    renew_and_purge(own);
    EXPECT_EQ(free_in(chain), free_before);
}

// Objects nothing references any more go back to their lets: those of an insert undone by
// a rollback, by a rollback to a savepoint or with its failed command, and those an
// update replaced by NULL or by an in-row value once it commits. Nothing is freed before
// the commit, and a rollback of such an update keeps the object readable.
TEST_F(TableLobTest, ObjectsNoRowReferencesAreFreedByUndoOrCommit) {
    // Inserts rolled back: memory values, a copied reference and a large value alike.
    Record* src = stored(bytes(30000, 3));
    const uint32_t free_src = free_in(chain);
    TransCtl* t1 = begin();
    as(t1);
    stored(bytes(100000));
    Record* copy = rec(NUL());
    copy->cols[1] = src->cols[1];
    copy->cols[1].own_buf = nullptr;
    try_insert_blob(t, copy, 0);
    as(own);
    EXPECT_LT(free_in(chain), free_src);
    rollback(t1);
    EXPECT_EQ(free_in(chain), free_src) << "a rolled-back insert leaves no object";
    EXPECT_EQ(all(addr(src)), bytes(30000, 3)) << "the source of the copy is untouched";

    // Rollback to a savepoint and an undone command free only what came after them.
    TransCtl* t2 = begin();
    as(t2);
    Record* kept = stored(bytes(40000, 1));
    const uint32_t free_kept = free_in(chain);
    t2->sp_level = 1;
    t2->last_undo_pos = undo_reg_savepoint(t2);
    stored(bytes(50000, 2));
    rollback_trans_to(1);
    EXPECT_EQ(free_in(chain), free_kept);
    t2->cmd_id++;
    stored(bytes(50000, 4));
    rollback_cmd(int(t2->cmd_id));
    EXPECT_EQ(free_in(chain), free_kept);
    as(own);
    commit(t2);
    EXPECT_EQ(all(addr(kept)), bytes(40000, 1));
    EXPECT_EQ(free_in(chain), free_kept);

    // An update to NULL or to an in-row value: freed by its commit only; a rollback
    // keeps the object and its bytes.
    Record* inrow = stored("tiny");
    for (bool to_null : {true, false}) {
        auto replace = [&](Record* row) {
            Record* n = assigned(NUL());
            if (!to_null) {
                n->cols[1] = inrow->cols[1];
                n->cols[1].own_buf = nullptr;
                n->cols[1].buf_word |= VAR_COL_CHANGED;
            }
            try_update_blob(t, row, n, 0);
            return n;
        };
        TransCtl* r = begin();
        as(r);
        replace(kept);
        as(own);
        rollback(r);
        EXPECT_EQ(free_in(chain), free_kept) << to_null;
        EXPECT_EQ(all(addr(kept)), bytes(40000, 1)) << to_null;
        // Repeated: large again (a new object), then replaced; the space stays bounded.
        Record* row = kept;
        for (int round = 0; round < 3; round++) {
            TransCtl* c = begin();
            as(c);
            Record* n = replace(row);
            EXPECT_EQ(free_in(chain), free_kept) << "nothing freed before the commit";
            as(own);
            commit(c);
            renew_and_purge(own);
            EXPECT_EQ(free_in(chain), free_src) << to_null << " round " << round;
            TransCtl* g = begin();
            as(g);
            Record* big = assigned(bytes(40000, 1));
            try_update_blob(t, n, big, 0);
            as(own);
            commit(g);
            EXPECT_EQ(free_in(chain), free_kept) << to_null << " round " << round;
            row = big;
        }
        kept = row;
    }
}

// A client's streamed value: chunks of any size (one larger than the server's read
// buffer) appended in order; an update with a shorter stream leaves exactly its bytes.
TEST_F(TableLobTest, StreamedValuesAreAppendedChunkByChunk) {
    auto chunk = [](const std::string& b) {
        std::string s(4, '\0');
        put_u32be(reinterpret_cast<uint8_t*>(s.data()), uint32_t(b.size()));
        return s + b;
    };
    auto stream_cell = [](Record* r) {
        uint8_t d[16] = {LOB_TAG_STREAM, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
        var_set_bytes(&r->cols[1], d, 16);
    };
    DBC* saved = _curr_thd->session;
    struct Restore {
        DBC* s;
        ~Restore() { _curr_thd->session = s; }
    } restore{saved};
    std::string a = bytes(10, 1), b = bytes(150000, 2), c = bytes(3, 3);
    std::string wire = chunk(a) + chunk(b) + chunk(c) + std::string(4, '\0');
    ByteSession in(wire.data(), wire.size(), 301);
    _curr_thd->session = &in.dbc;
    Record* r = record({"1", NUL()});
    stream_cell(r);
    try_insert_blob(t, r, 0);
    EXPECT_EQ(in.pos, wire.size()) << "the stream is read to its end";
    EXPECT_EQ(tag(r), LOB_TAG_STORED);
    EXPECT_EQ(value(r), a + b + c);

    std::string shorter = chunk("abc") + std::string(4, '\0');
    ByteSession in2(shorter.data(), shorter.size(), 301);
    _curr_thd->session = &in2.dbc;
    Record* n = record({"1", NUL()});
    stream_cell(n);
    n->cols[1].buf_word |= VAR_COL_CHANGED;
    try_update_blob(t, r, n, 0);
    EXPECT_EQ(addr(n), addr(r));
    EXPECT_EQ(all(addr(r)), "abc");

    // A peer that dies mid-chunk, and a chunk that would pass the length limit.
    struct Case {
        std::string wire;
        int err;
    } cases[] = {
        {chunk(a).substr(0, 8), ERR_NET_RECV},
        {chunk(a) + std::string("\x7F\xFF\xFF\xFF", 4), ERR_LOB_WRITE},
    };
    for (const Case& k : cases) {
        ByteSession bad(k.wire.data(), k.wire.size(), 301);
        _curr_thd->session = &bad.dbc;
        Record* x = record({"1", NUL()});
        stream_cell(x);
        EXPECT_EQ(catch_ex([&] { try_insert_blob(t, x, 0); }).number, k.err);
    }
}

}  // namespace
