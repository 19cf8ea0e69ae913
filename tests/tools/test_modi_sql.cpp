// test_modi_sql.cpp: literals of captured values per type (from a row image and from a
// value cell), identifiers quoted only when not plain, the SQL and SQL_UNDO texts of
// insert, update, delete and DDL items, and damaged items refused.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/containers/xstring.h"
#include "tools/modi_item.h"
#include "tools/modi_sql.h"
#include "types/convert.h"
#include "types/lob/lob_store.h"
#include "types/registry_setup.h"  // tests/types
#include "types/scalar/decimal.h"
#include "types/value.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string text_of(const XString& x) {
    std::string s(size_t(x.length), '\0');
    if (x.length) x.copy_to(s.data());
    return s;
}

void put16(Bytes& b, int v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, int64_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
Bytes le(int64_t v, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(uint64_t(v) >> (8 * i)));
    return b;
}
Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The literal bin2str writes for one value, and the bytes it consumed.
std::string literal(int type, const Bytes& value, int length, size_t* used = nullptr) {
    XString x;
    const uint8_t* cur = value.data();
    bin2str(x, type, cur, length, value.data() + value.size());
    if (used) *used = size_t(cur - value.data());
    return text_of(x);
}

TEST(ModiSqlLiteral, RowImageValuesByType) {
    Bytes guid;
    for (int i = 0; i < 16; ++i) guid.push_back(uint8_t(i));
    float f = 1.5f;
    double d = -0.1;
    uint32_t fb;
    uint64_t db;
    memcpy(&fb, &f, 4);
    memcpy(&db, &d, 8);
    Bytes clob = le(4, 4);
    for (char c : std::string("it's")) clob.push_back(uint8_t(c));
    Bytes blob = le(3, 4);
    for (uint8_t c : {0x00, 0xAB, 0x7F}) blob.push_back(c);
    Bytes timez = le(3600000, 4);
    for (uint8_t c : le(480, 2)) timez.push_back(c);
    struct Case {
        int type;
        Bytes value;
        std::string want;
    } cases[] = {
        {TYPE_BOOL, {1}, "'T'"},
        {TYPE_BOOL, {0}, "'F'"},
        {TYPE_I1, {0xFF}, "-1"},
        {TYPE_I2, le(-300, 2), "-300"},
        {TYPE_I4, le(2147483647, 4), "2147483647"},
        {TYPE_I8, le(-9000000000LL, 8), "-9000000000"},
        {TYPE_NUM, str("-12.50"), "-12.50"},
        {TYPE_R4, le(fb, 4), "1.5"},
        {TYPE_R8, le(int64_t(db), 8), "-0.1"},
        {TYPE_DATE, le(0, 4), "'1970-01-01'"},
        {TYPE_DATE, le(-1, 4), "'1969-12-31'"},
        {TYPE_TIME, le(3723004, 4), "'01:02:03.004'"},
        {TYPE_DT, le(86400000000LL + 3723000001LL, 8), "'1970-01-02 01:02:03.000001'"},
        {TYPE_Y, le(3, 4), "'3'"},
        {TYPE_MON, le(-5, 4), "'-5'"},
        {TYPE_D, le(int32_t(0x80000000u), 4), "'-2147483648'"},
        {TYPE_Y2M, le(14, 4), "'1-02'"},
        {TYPE_D2H, le(26, 4), "'1 02'"},
        {TYPE_ROWVER, le(77, 8), "77"},
        {TYPE_GUID, guid, "'000102030405060708090A0B0C0D0E0F'"},
        {TYPE_CHAR, str("abc"), "'abc'"},
        {TYPE_CHAR, str("it's"), "'it''s'"},
        {TYPE_CHAR, str("''"), "''''''"},
        {TYPE_CHAR, {0}, "''"},
        {31, str("x'"), "'x'''"},
        {TYPE_BIN, {0x01, 0xFE}, "HEXTORAW('01FE')"},
        {TYPE_POINT, {1, 2, 3}, "null"},  // no literal form: the statement must still parse
        {TYPE_OBJECT, {1, 2}, "null"},
        {TYPE_ROWID, {0, 0, 0}, "'AAAA'"},
    };
    for (const Case& c : cases) {
        size_t used = 0;
        EXPECT_EQ(literal(c.type, c.value, int(c.value.size()), &used), c.want) << "type " << c.type;
        EXPECT_EQ(used, c.value.size()) << "type " << c.type;
    }
    // large objects: length field 4, then a byte count and the bytes
    size_t used = 0;
    EXPECT_EQ(literal(TYPE_CLOB, clob, 4, &used), "'it''s'");
    EXPECT_EQ(used, clob.size());
    EXPECT_EQ(literal(TYPE_BLOB, blob, 4, &used), "HEXTORAW('00AB7F')");
    EXPECT_EQ(used, blob.size());
    // the zone texts follow the type's own printer
    std::string tz = literal(TYPE_TIMEZ, timez, 6);
    EXPECT_EQ(tz.front(), '\'');
    EXPECT_NE(tz.find("+08:00"), std::string::npos) << tz;
    // a type without a literal is written as null and its bytes are taken, so the
    // statement still parses
    EXPECT_EQ(literal(999, {1, 2}, 2, &used), "null");
    EXPECT_EQ(used, 2u);
}

TEST(ModiSqlLiteral, DamagedValuesAreRefused) {
    struct Case {
        int type;
        Bytes value;
        int length;
    } cases[] = {
        {TYPE_I4, le(1, 4), 2},           // wrong width for the type
        {TYPE_I8, le(1, 4), 8},           // runs past the item
        {TYPE_CHAR, str("ab"), 5},        // text past the item
        {TYPE_CLOB, le(100, 4), 4},       // byte count past the item
        {TYPE_CLOB, le(-1, 4), 4},        // negative byte count
        {TYPE_NUM, str("1;DROP"), 6},     // not a number's text
    };
    for (const Case& c : cases) {
        try {
            literal(c.type, c.value, c.length);
            ADD_FAILURE() << "type " << c.type << " accepted";
        } catch (OMEx& e) {
            EXPECT_EQ(e.number, ERR_DATA_FORMAT);
        }
    }
}

TEST(ModiSqlLiteral, ValueCells) {
    auto lit = [](int type, OMVar v) {
        XString x;
        bin2utf8str(x, type, &v);
        return text_of(x);
    };
    OMVar g{};
    uint8_t gb[16];
    for (int i = 0; i < 16; ++i) gb[i] = uint8_t(i);
    var_set_bytes(&g, gb, 16);
    // the same text as from a row image: read back as a GUID it gives the same bytes
    std::string gt = lit(TYPE_GUID, g);
    EXPECT_EQ(gt, "'000102030405060708090A0B0C0D0E0F'");
    ensure_type_registry();
    OMVar text{}, back{};
    var_set_bytes(&text, gt.data() + 1, 32);
    ASSERT_TRUE(convert_data(&text, TYPE_CHAR, &back, TYPE_GUID, 0));
    ASSERT_EQ(var_len(&back), 16u);
    EXPECT_EQ(memcmp(var_data(&back), gb, 16), 0);
    var_clear(&back);
    // an interval's quoted text reads back as the same count
    OMVar iv{}, count{};
    var_set_bytes(&iv, "1 02", 4);
    ASSERT_TRUE(convert_data(&iv, TYPE_CHAR, &count, TYPE_D2H, 0));
    EXPECT_EQ(count.val.i4, 26);
    OMVar s{};
    var_set_bytes(&s, "it's", 4);
    EXPECT_EQ(lit(TYPE_CHAR, s), "'it''s'");
    OMVar i{};
    var_set_fixed(&i, 4);
    int32_t v = -7;
    memcpy(i.val.b, &v, 4);
    EXPECT_EQ(lit(TYPE_I4, i), "-7");
    EXPECT_EQ(lit(TYPE_D2H, i), "'-0 07'");
    // NUMERIC: the decimal's canonical text, unquoted
    Decimal dec{};
    ASSERT_EQ(str2numeric("-12.50", 6, &dec, -1), 0);
    OMVar num{};
    var_set_bytes(&num, &dec, sizeof dec);
    EXPECT_EQ(lit(TYPE_NUM, num), "-12.5");
    // large objects: an empty CLOB is '', an unknown descriptor NULL, a BLOB always NULL
    Blob b{};
    blob_set_tag(&b, LOB_TAG_INLINE);
    OMVar c{};
    var_set_bytes(&c, &b, sizeof b);
    EXPECT_EQ(lit(TYPE_CLOB, c), "''");
    b.len = 3;
    memcpy(b.u.inl, "a'b", 3);
    var_set_bytes(&c, &b, sizeof b);
    EXPECT_EQ(lit(TYPE_CLOB, c), "'a''b'");
    blob_set_tag(&b, 0x30);
    var_set_bytes(&c, &b, sizeof b);
    EXPECT_EQ(lit(TYPE_CLOB, c), "NULL");
    EXPECT_EQ(lit(TYPE_BLOB, c), "NULL");
}

// ---- items

const char* const COLS[] = {"a", "b", "c"};
const ModiSqlTable TAB = {"t", 3, COLS};
const char* const KCOLS[] = {"k", "b"};
const ModiSqlTable KTAB = {"t", 2, KCOLS};

Bytes rowid() {
    Bytes b;
    for (int i = 0; i < 16; ++i) b.push_back(uint8_t(i));
    return b;
}
const char* RID = "AAECAwQFBgcICQoLDA0ODw==";

void name(Bytes& b, const std::string& n) {
    put16(b, int(n.size()));
    b.insert(b.end(), n.begin(), n.end());
}
void entry(Bytes& b, int type, const Bytes& v) {
    put16(b, type);
    put16(b, int(v.size()));
    b.insert(b.end(), v.begin(), v.end());
}
void numbered(Bytes& b, int col, int type, const Bytes& v) {
    put16(b, col);
    entry(b, type, v);
}

struct Texts {
    std::string sql, undo;
    bool has_undo;
};
Texts texts(const ModiSqlTable* t, int action, const Bytes& data, bool with_undo = true) {
    XString sql, undo;
    bool u = modi_sql_texts(t, action, data.data(), int(data.size()), sql, with_undo ? &undo : nullptr);
    return {text_of(sql), text_of(undo), u};
}

Bytes insert_item(const std::string& qualified) {
    Bytes b = rowid();
    name(b, qualified);
    put16(b, 3);
    entry(b, TYPE_I4, le(1, 4));
    entry(b, TYPE_CHAR, str("x"));
    entry(b, TYPE_I4, {});
    return b;
}

TEST(ModiSqlTexts, Insert) {
    Texts t = texts(&TAB, MODI_ACT_INSERT, insert_item("s.t"));
    EXPECT_EQ(t.sql, "INSERT INTO \"s\".\"t\" ( \"a\",\"b\",\"c\" ) VALUES (1,'x',null)");
    EXPECT_TRUE(t.has_undo);
    EXPECT_EQ(t.undo, std::string("DELETE FROM \"t\" WHERE ROWID='") + RID + "'");
    // every name is quoted (a plain lower-case one too: unquoted it would read back in
    // upper case), embedded quotes doubled
    const char* const cols[] = {"a", "my col", "c"};
    const ModiSqlTable odd = {"t x", 3, cols};
    Texts q = texts(&odd, MODI_ACT_INSERT, insert_item("s.t x"));
    EXPECT_EQ(q.sql, "INSERT INTO \"s\".\"t x\" ( \"a\",\"my col\",\"c\" ) VALUES (1,'x',null)");
    EXPECT_EQ(q.undo.substr(0, 18), "DELETE FROM \"t x\" ");
    // a schema whose name holds a dot is split where the table's own name starts
    const ModiSqlTable plain = {"t", 3, COLS};
    EXPECT_EQ(texts(&plain, MODI_ACT_INSERT, insert_item("a.b.t")).sql.substr(0, 22), "INSERT INTO \"a.b\".\"t\" ");
}

TEST(ModiSqlTexts, UpdateWithAndWithoutOldImage) {
    Bytes b = rowid();
    name(b, "s.t");
    put16(b, 2);  // the table's column count
    put16(b, 1);  // one key
    numbered(b, 0, TYPE_I4, le(5, 4));
    put16(b, 1);  // one changed column
    numbered(b, 1, TYPE_CHAR, {});
    Bytes no_old = b;
    put16(no_old, -1);
    Texts t = texts(&KTAB, MODI_ACT_UPDATE, no_old);
    EXPECT_EQ(t.sql, "UPDATE \"s\".\"t\" SET \"b\"= null WHERE \"k\"=5");
    EXPECT_FALSE(t.has_undo);
    EXPECT_EQ(t.undo, "");
    Bytes old = b;
    put16(old, 1);
    numbered(old, 1, TYPE_CHAR, str("o'ld"));
    t = texts(&KTAB, MODI_ACT_UPDATE, old);
    EXPECT_EQ(t.sql, "UPDATE \"s\".\"t\" SET \"b\"= null WHERE \"k\"=5");
    EXPECT_TRUE(t.has_undo);
    EXPECT_EQ(t.undo, std::string("UPDATE \"s\".\"t\" SET \"b\"='o''ld' WHERE ROWID='") + RID + "'");
    // supplemental logging off: no undo text is made at all
    t = texts(&KTAB, MODI_ACT_UPDATE, old, false);
    EXPECT_FALSE(t.has_undo);
    // an update that changed no column has no SQL ("SET  WHERE" would not parse)
    Bytes none = rowid();
    name(none, "s.t");
    put16(none, 2);
    put16(none, 1);
    numbered(none, 0, TYPE_I4, le(5, 4));
    put16(none, 0);
    put16(none, 1);
    numbered(none, 1, TYPE_CHAR, str("x"));
    t = texts(&KTAB, MODI_ACT_UPDATE, none);
    EXPECT_EQ(t.sql, "");
    EXPECT_FALSE(t.has_undo);
}

TEST(ModiSqlTexts, DeleteKeysAndOldRow) {
    Bytes b = rowid();
    name(b, "s.t");
    put16(b, 2);  // two keys, the first NULL
    numbered(b, 0, TYPE_I4, {});
    numbered(b, 1, TYPE_CHAR, str("v"));
    Bytes no_old = b;
    put16(no_old, -1);
    Texts t = texts(&KTAB, MODI_ACT_DELETE, no_old);
    EXPECT_EQ(t.sql, "DELETE FROM \"s\".\"t\" WHERE \"k\" IS NULL AND \"b\"='v'");
    EXPECT_FALSE(t.has_undo);
    Bytes old = b;
    put16(old, 2);
    entry(old, TYPE_I4, {});
    entry(old, TYPE_CHAR, str("v"));
    t = texts(&KTAB, MODI_ACT_DELETE, old);
    EXPECT_EQ(t.undo, "INSERT INTO \"s\".\"t\" ( \"k\",\"b\" ) VALUES (null,'v')");
}

TEST(ModiSqlTexts, DdlAndOtherActions) {
    std::string stmt = "SET SCHEMA TO s;CREATE TABLE t(a INT)";
    Bytes b;
    put32(b, int64_t(stmt.size()));
    b.insert(b.end(), stmt.begin(), stmt.end());
    put16(b, 8);
    put32(b, 1);
    put32(b, 2);
    Texts t = texts(nullptr, MODI_ACT_CREATE, b);
    EXPECT_EQ(t.sql, stmt);
    EXPECT_FALSE(t.has_undo);
    EXPECT_EQ(texts(nullptr, MODI_ACT_DROP_DATABASE, b).sql, "");
    EXPECT_EQ(texts(nullptr, MODI_ACT_LOB, b).sql, "");
}

TEST(ModiSqlTexts, DamagedItemsAreRefused) {
    Bytes ins = insert_item("s.t");
    Bytes too_many = rowid();
    name(too_many, "s.t");
    put16(too_many, 4);  // more values than the table has columns
    Bytes bad_key = rowid();
    name(bad_key, "s.t");
    put16(bad_key, 1);
    numbered(bad_key, 7, TYPE_I4, le(1, 4));  // a column the table does not have
    put16(bad_key, -1);
    Bytes long_name = rowid();
    put16(long_name, 500);
    Bytes ddl;
    put32(ddl, 1000);
    struct Case {
        const char* what;
        const ModiSqlTable* table;
        int action;
        Bytes data;
    } cases[] = {
        {"cut insert", &TAB, MODI_ACT_INSERT, Bytes(ins.begin(), ins.end() - 3)},
        {"too many values", &TAB, MODI_ACT_INSERT, too_many},
        {"key column beyond the table", &KTAB, MODI_ACT_DELETE, bad_key},
        {"name past the item", &TAB, MODI_ACT_INSERT, long_name},
        {"DDL text past the item", nullptr, MODI_ACT_CREATE, ddl},
        {"row item without a table", nullptr, MODI_ACT_INSERT, ins},
    };
    for (const Case& c : cases) {
        try {
            texts(c.table, c.action, c.data);
            ADD_FAILURE() << c.what << " accepted";
        } catch (OMEx& e) {
            EXPECT_EQ(e.number, ERR_DATA_FORMAT) << c.what;
        }
    }
}

// A client that keeps what it is sent.
struct Captured {
    DBC dbc{};
    DBCOps ops{};
    std::string bytes;
};
int capture_send(DBC* c, const void* p, int n) {
    reinterpret_cast<Captured*>(c)->bytes.append(static_cast<const char*>(p), size_t(n));
    return n;
}

TEST(ModiSqlTexts, SentAsTwoLengthPrefixedColumns) {
    Captured cap;
    cap.ops.send = capture_send;
    cap.dbc.ops = &cap.ops;
    Bytes ins = insert_item("s.t");
    for (bool on : {false, true}) {
        cap.bytes.clear();
        g_log_supplement = on;
        send_modi_sql(&cap.dbc, &TAB, MODI_ACT_INSERT, ins.data(), int(ins.size()));
        std::string sql = "INSERT INTO \"s\".\"t\" ( \"a\",\"b\",\"c\" ) VALUES (1,'x',null)";
        ASSERT_GE(cap.bytes.size(), 8 + sql.size());
        EXPECT_EQ(get_u32be(reinterpret_cast<const uint8_t*>(cap.bytes.data())), sql.size());
        EXPECT_EQ(cap.bytes.substr(4, sql.size()), sql);
        uint32_t undo_len = get_u32be(reinterpret_cast<const uint8_t*>(cap.bytes.data() + 4 + sql.size()));
        std::string undo = std::string("DELETE FROM \"t\" WHERE ROWID='") + RID + "'";
        EXPECT_EQ(undo_len, on ? undo.size() : 0u) << on;
        if (on) {
            EXPECT_EQ(cap.bytes.substr(8 + sql.size()), undo);
        }
        EXPECT_EQ(cap.bytes.size(), 8 + sql.size() + undo_len);
    }
    g_log_supplement = false;
}

}  // namespace
