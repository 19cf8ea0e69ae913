// test_sys_lobs.cpp: large-object columns of the system tables: their fixed LOB chain,
// texts written by the column setters in the stored forms every reader expects (in the
// row when small, else an object of the chain), read back whole by get_field_clob;
// rewrites, deletes and rolled-back inserts that leave no object behind; rows of an older
// instance that hold the bare text.
#include <gtest/gtest.h>

#include <string>

#include "cata_fixture.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "storage/road/table_lob.h"
#include "storage/lob_fixture.h"
#include "types/charset.h"
#include "types/lob/lob_store.h"

namespace {

struct SysLobTest : CataTest {
    void start() override {
        CataTest::start();
        reg_loblet_appliers();
    }
    static Table* views() { return tab(SYSTAB_VIEWS); }
    static uint32_t chain() { return sys_lob_store(); }
    // Free pieces of the chain's first let.
    static uint32_t free_in(uint32_t g) { return LobAccessTest::free_in(g); }
    // A SYS_VIEWS row whose DEFINE cell holds exactly these bytes, stored straight into
    // the heap with no LOB road (as an older build stored it, or a damaged cell).
    static void add_raw_define(int id, const std::string& cell) {
        Table* t = views();
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", 3);
        set_field_i4(r, t, "VIEW_ID", id);
        set_field_str(r, t, "VIEW_NAME", ("V" + std::to_string(id)).c_str());
        set_field_data(r, t, "DEFINE", cell.data(), int(cell.size()));
        insert_heap_table(t, r, 0);
    }
    static std::string text_of(int n, int seed = 0) {
        std::string v(size_t(n), '\0');
        for (int i = 0; i < n; i++) v[size_t(i)] = char('a' + (i * 7 + seed) % 26);
        return v;
    }
    // A SYS_VIEWS row of database 3 with that DEFINE (null: NULL).
    static void add_view(int id, const char* define) {
        Table* t = views();
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", 3);
        set_field_i4(r, t, "SCHEMA_ID", 1);
        set_field_i4(r, t, "USER_ID", 1);
        set_field_i4(r, t, "VIEW_ID", id);
        set_field_str(r, t, "VIEW_NAME", ("V" + std::to_string(id)).c_str());
        set_field_clob1(r, t, "DEFINE", define);
        set_field_bool(r, t, "VALID", true);
        insert_table_row(t, r, 0);
    }
    // The view's row: DEFINE through the getter, and the stored cell's bytes.
    struct Got {
        bool found = false, is_null = false;
        std::string text, cell;
    };
    static Got read_view(int id) {
        Got g;
        OMVar k = i4(id);
        CScan s(3, views(), "VIEW_ID", &k, false);
        if (!s.begin() || !s.next()) return g;
        g.found = true;
        g.is_null = cata_test_null(&s, "DEFINE");
        if (char* d = get_field_clob(&s, "DEFINE")) g.text = d;
        if (!g.is_null)
            g.cell.assign(reinterpret_cast<const char*>(get_field_bin(&s, "DEFINE")), size_t(get_field_len(&s, "DEFINE")));
        return g;
    }
    static uint32_t tag(const std::string& cell) { return uint32_t(uint8_t(cell[0])) | uint32_t(uint8_t(cell[1])) << 8; }
    static long long addr(const std::string& cell) { return (long long)get_u64le(reinterpret_cast<const uint8_t*>(cell.data()) + 8); }
    // Runs f in a transaction of its own, committed or rolled back.
    void in_trans(bool commit_it, const std::function<void()>& f) {
        TransCtl* c = begin();
        as(c);
        f();
        as(own);
        if (commit_it) commit(c);
        else rollback(c);
    }
    // Updates the view's row with the cells fill assigns (null: deletes the row).
    static void change_view(int id, void (*fill)(Record* r, const char* define), const char* define = nullptr) {
        OMVar k = i4(id);
        CScan s(3, views(), "VIEW_ID", &k, true);
        ASSERT_TRUE(s.begin() && s.next());
        if (!fill) {
            s.remove();
            return;
        }
        Record* r = new_sys_record(views());
        fill(r, define);
        s.update(r);
    }
    static void set_define(int id, const char* define) {
        change_view(id, [](Record* r, const char* d) { set_field_clob(r, views(), "DEFINE", d); }, define);
    }
    // An update of another column only.
    static void set_invalid(int id) {
        change_view(id, [](Record* r, const char*) { set_field_bool(r, views(), "VALID", false); });
    }
    static void drop_view(int id) { change_view(id, nullptr); }
};

}  // namespace

// Every large-object column of a stored system table keeps its larger values in the
// system LOB chain: a fixed store clear of the tables' and indexes' stores, made by the
// system database's start.
TEST_F(SysLobTest, EveryLobColumnUsesTheSystemLobChain) {
    int max_rank = -1, lob_cols = 0;
    for (const SysTabDef& d : sys_tables_defs) {
        if (!d.name) continue;
        EXPECT_LT(d.id, SYS_IDX_STORE_BASE) << d.name;
        for (int i = 0; i < d.idx_num; i++) max_rank = std::max(max_rank, d.idxs[i].rank);
        Table* t = get_sys_table(1, d.name);
        int k = 0;
        for (int i = 0; i < d.col_num; i++) {
            if (d.cols[i].type != TYPE_CLOB && d.cols[i].type != TYPE_BLOB) continue;
            lob_cols++;
            ASSERT_LT(k, t->lob_field_num) << d.name;
            EXPECT_EQ(t->lob_cols[k].field_no, i);
            EXPECT_EQ(t->lob_cols[k].gsto_no, sys_lob_store());
            EXPECT_TRUE(t->lob_cols[k].present);
            k++;
        }
        EXPECT_EQ(k, t->lob_field_num) << d.name;
    }
    EXPECT_EQ(lob_cols, 9);
    EXPECT_GT(SYS_LOB_STORE_T, SYS_IDX_STORE_BASE + max_rank);
    EXPECT_LT(SYS_LOB_STORE_T, GSTO_FIXED_RECS);
    GStore g{};
    ASSERT_TRUE(get_gstore(sys_lob_store(), g));
    EXPECT_EQ(gsto_type(g), 2) << "a chain of LOB lets";
}

// Texts of every size read back whole; small ones stay in the row, larger ones are
// objects of the column's chain, and the value names UTF-8 as its character set.
TEST_F(SysLobTest, TextsAreStoredInTheFormsEveryReaderExpects) {
    const std::string zh = "SELECT \xE5\x90\x8D\xE7\xA7\xB0 FROM T";  // UTF-8 text
    const struct {
        int id;
        std::string text;
        bool in_row;
    } cases[] = {
        {1, "", true},
        {2, "x", true},
        {3, zh, true},
        {4, text_of(LOB_INROW_MAX), true},
        {5, text_of(LOB_INROW_MAX + 1), false},
        {6, text_of(9000, 1), false},
        {7, text_of(300000, 2), false},
    };
    in_trans(true, [&] {
        for (const auto& c : cases) add_view(c.id, c.text.c_str());
        add_view(8, nullptr);
    });
    for (const auto& c : cases) {
        Got g = read_view(c.id);
        ASSERT_TRUE(g.found) << c.id;
        EXPECT_FALSE(g.is_null) << c.id;
        EXPECT_EQ(g.text, c.text) << c.id;
        ASSERT_GE(g.cell.size(), size_t(LOB_INROW_HEAD)) << c.id;
        EXPECT_EQ(tag(g.cell), c.in_row ? LOB_TAG_INLINE : LOB_TAG_STORED) << c.id;
        EXPECT_EQ(g.cell[2], 0) << c.id;
        EXPECT_EQ(int8_t(g.cell[3]), int8_t(om_charset_utf8_general_ci->position)) << c.id;
        EXPECT_EQ(get_u32le(reinterpret_cast<const uint8_t*>(g.cell.data()) + 4), uint32_t(c.text.size())) << c.id;
        EXPECT_EQ(g.cell.size(), c.in_row ? c.text.size() + LOB_INROW_HEAD : size_t(LOB_REF_SIZE)) << c.id;
    }
    Got n = read_view(8);
    EXPECT_TRUE(n.found && n.is_null);
    EXPECT_EQ(n.text, "");
}

// A rewrite (a recompile, an ALTER) keeps the row's object and its address; a delete (a
// DROP) and an insert rolled back (a CREATE that failed) leave nothing of the chain
// allocated once they end. Nothing is freed before the commit: a rollback brings the
// text back.
TEST_F(SysLobTest, RewritesDropsAndRollbacksLeaveNoObjectBehind) {
    const uint32_t empty = free_in(chain());
    const std::string a = text_of(20000, 3), b = text_of(30000, 4), c = text_of(5000, 5);
    in_trans(true, [&] { add_view(10, a.c_str()); });
    Got first = read_view(10);
    ASSERT_EQ(tag(first.cell), LOB_TAG_STORED);
    const uint32_t with_one = free_in(chain());
    EXPECT_LT(with_one, empty);

    // Rewritten in place: the same object, the new text.
    in_trans(true, [&] { set_define(10, b.c_str()); });
    Got g = read_view(10);
    EXPECT_EQ(g.text, b);
    EXPECT_EQ(addr(g.cell), addr(first.cell));
    in_trans(true, [&] { set_define(10, c.c_str()); });
    EXPECT_EQ(read_view(10).text, c);

    // Another column changed: the text stays as it was.
    in_trans(true, [&] { set_invalid(10); });
    g = read_view(10);
    EXPECT_EQ(g.text, c);
    EXPECT_EQ(addr(g.cell), addr(first.cell));

    // A rolled-back rewrite to a small text keeps the old text; committed, the row's
    // object holds the small text (rewritten in place, as any table's).
    in_trans(false, [&] { set_define(10, "small"); });
    EXPECT_EQ(read_view(10).text, c);
    in_trans(true, [&] { set_define(10, "small"); });
    g = read_view(10);
    EXPECT_EQ(g.text, "small");
    EXPECT_EQ(addr(g.cell), addr(first.cell));
    EXPECT_LE(free_in(chain()), with_one);

    // A drop rolled back keeps the row's object; committed, frees it.
    in_trans(true, [&] { set_define(10, a.c_str()); });
    ASSERT_LT(free_in(chain()), empty);
    in_trans(false, [&] { drop_view(10); });
    EXPECT_EQ(read_view(10).text, a);
    in_trans(true, [&] { drop_view(10); });
    EXPECT_FALSE(read_view(10).found);
    EXPECT_LT(free_in(chain()), empty) << "held while an older transaction may read the row";
    LobAccessTest::renew_and_purge(own);
    EXPECT_EQ(free_in(chain()), empty);

    // A creation rolled back leaves neither the row nor its object.
    in_trans(false, [&] { add_view(11, b.c_str()); });
    EXPECT_FALSE(read_view(11).found);
    EXPECT_EQ(free_in(chain()), empty);
}

// Rows written before these columns took the stored forms hold the bare text: the getter
// hands it out, a drop of such a row works (it owns no object), and any rewrite of the
// row stores its text in the stored form.
TEST_F(SysLobTest, RowsHoldingTheBareTextStayReadableAndMoveToTheStoredForm) {
    const std::string old_text = "CREATE VIEW OLDV AS SELECT 1";
    in_trans(true, [&] {
        add_raw_define(20, old_text);
        add_raw_define(21, "ab");
        add_raw_define(22, old_text);
    });
    EXPECT_EQ(read_view(20).text, old_text);
    EXPECT_EQ(read_view(21).text, "ab");
    // Another column changed: the text moves to the stored form, unchanged.
    in_trans(true, [&] { set_invalid(20); });
    Got g = read_view(20);
    EXPECT_EQ(g.text, old_text);
    EXPECT_EQ(tag(g.cell), LOB_TAG_INLINE);
    // The text itself rewritten (a recompile), and a drop.
    in_trans(true, [&] { set_define(21, text_of(2000).c_str()); });
    g = read_view(21);
    EXPECT_EQ(g.text, text_of(2000));
    EXPECT_EQ(tag(g.cell), LOB_TAG_STORED);
    in_trans(true, [&] { drop_view(22); });
    EXPECT_FALSE(read_view(22).found);
}

// A damaged cell or a reference whose object does not match is an error, never a wrong
// or cut text.
TEST_F(SysLobTest, DamagedCellsAreRefused) {
    const std::string big = text_of(4000);
    in_trans(true, [&] { add_view(30, big.c_str()); });
    Got g = read_view(30);
    ASSERT_EQ(tag(g.cell), LOB_TAG_STORED);
    std::string inrow_long(12, '\0');  // an in-row value claiming more bytes than it has
    inrow_long[0] = char(LOB_TAG_INLINE);
    put_u32le(reinterpret_cast<uint8_t*>(inrow_long.data()) + 4, 100);
    std::string wrong_len = g.cell;  // the reference with another length than its object's
    put_u32le(reinterpret_cast<uint8_t*>(wrong_len.data()) + 4, uint32_t(big.size() - 1));
    std::string unknown_tag(16, '\0');
    unknown_tag[0] = char(LOB_TAG_MEM);  // a memory value is never a stored form
    in_trans(true, [&] {
        add_raw_define(31, inrow_long);
        add_raw_define(32, wrong_len);
        add_raw_define(33, unknown_tag);
    });
    const struct {
        int id, err;
    } cases[] = {{31, ERR_DATA_FORMAT}, {32, ERR_INVALID_LOB}, {33, ERR_DATA_FORMAT}};
    for (const auto& c : cases) {
        OMVar k = i4(c.id);
        CScan s(3, views(), "VIEW_ID", &k, false);
        ASSERT_TRUE(s.begin() && s.next());
        EXPECT_EQ(raised([&] { get_field_clob(&s, "DEFINE"); }), c.err) << c.id;
    }
}
