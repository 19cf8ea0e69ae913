// test_dump_file.cpp: dumps of a real table (made through CREATE TABLE and the row road)
// read back row for row: the bitmap and length rules, dropped columns, long values,
// large objects of every descriptor kind, index texts, the system tables, a password
// and compression, and the checked readers of a dump's opening entries.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/containers/hash.h"
#include "stmt/ddl_alter_fixture.h"
#include "storage/file/mount.h"
#include "tools/backup_file.h"
#include "tools/dump_file.h"
#include "types/charset.h"
#include "types/lob/lob.h"

namespace {

using Bytes = std::vector<uint8_t>;
using FilePtr = std::unique_ptr<BackupFile>;

// The DDL texts a dump stores, as the generator would give them.
char* fake_table2sql(Table*, bool placeholder, bool) {
    return mc_strdup(curr_mem(), placeholder ? "CREATE TABLE %s (A INTEGER)" : "CREATE TABLE X (A INTEGER)");
}
char* fake_index2sql(Table*, bool, int& count) {
    count = 2;
    return mc_strdup(curr_mem(), "CREATE INDEX I1 ON \"%s\".\"%s\"(A);\nCREATE INDEX I2 ON \"%s\".\"%s\"(B);\n");
}
const DumpDdlTextOps fake_ddl = {fake_table2sql, fake_index2sql};

// A stored large object of fake bytes: byte i is i * 7 mod 251.
void fake_lob_open(LobCtl* ctl, const uint8_t* locator, bool) { ctl->total_len = get_u32le(locator); }
void fake_lob_read(LobCtl*, uint64_t off, void* out, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) static_cast<uint8_t*>(out)[i] = uint8_t((off + i) * 7 % 251);
}
const LobStoreOps fake_lobs = {fake_lob_open, fake_lob_read};

// One decoded value: null, or its bytes and whether its length field was 4 bytes.
struct Val {
    bool null = true;
    bool long_len = false;
    std::string bytes;
};
using Row = std::vector<Val>;

// Reads exactly n bytes of the current entry (a test failure when it ends first).
Bytes take(BackupFile* f, size_t n) {
    Bytes b(n);
    size_t got = 0;
    while (got < n) {
        int k = f->read_file(b.data() + got, int(n - got));
        if (k <= 0) break;
        got += size_t(k);
    }
    EXPECT_EQ(got, n);
    b.resize(got);
    return b;
}
uint64_t take_u64(BackupFile* f) {
    Bytes b = take(f, 8);
    return b.size() == 8 ? get_u64le(b.data()) : 0;
}
int32_t take_i32(BackupFile* f) {
    Bytes b = take(f, 4);
    return b.size() == 4 ? int32_t(get_u32le(b.data())) : -1;
}
std::string take_s(BackupFile* f) {
    uint32_t n = 0;
    char* s = dump_read_sstring(f, 1 << 30, &n);
    std::string out(s, n);
    mc_free(s);
    return out;
}

// Decodes one row record of k columns whose u64 length was already read.
Row take_row(BackupFile* f, uint64_t len, int k) {
    Bytes rec = take(f, size_t(len));
    Row row(static_cast<size_t>(k));
    size_t at = size_t((k + 3) / 4);
    EXPECT_GE(rec.size(), at);
    for (int j = 0; j < k && at <= rec.size(); j++) {
        uint8_t bits = uint8_t(rec[size_t(j / 4)] >> (2 * (j % 4)));
        if (bits & 1) continue;
        Val& v = row[size_t(j)];
        v.null = false;
        v.long_len = bits & 2;
        size_t w = v.long_len ? 4 : 2, n = 0;
        if (at + w > rec.size()) break;
        n = v.long_len ? get_u32le(&rec[at]) : get_u16le(&rec[at]);
        at += w;
        if (at + n > rec.size()) break;
        v.bytes.assign(reinterpret_cast<const char*>(&rec[at]), n);
        at += n;
    }
    EXPECT_EQ(at, rec.size()) << "the row length covers the bitmap and the values exactly";
    return row;
}

std::string i4_bytes(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
Val iv(int32_t v) { return {false, false, i4_bytes(v)}; }
Val sv(const std::string& s) { return {false, s.size() >= 32768, s}; }
Val nul() { return {}; }
bool same(const Row& a, const Row& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].null != b[i].null || a[i].long_len != b[i].long_len || a[i].bytes != b[i].bytes) return false;
    return true;
}

struct DumpTest : AlterDdlTest {
    std::string dir;
    const DumpDdlTextOps* saved_ddl = nullptr;
    const LobStoreOps* saved_lobs = nullptr;
    void start() override {
        AlterDdlTest::start();
        char tmpl[] = "/tmp/svdumpXXXXXX";
        dir = mkdtemp(tmpl);
        add_mount("/BK", dir.c_str());  // beside the fixture's own mounts
        saved_ddl = dump_ddl_text_ops;
        dump_ddl_text_ops = &fake_ddl;
        saved_lobs = lob_store_ops;
        lob_store_ops = &fake_lobs;
    }
    void TearDown() override {
        dump_ddl_text_ops = saved_ddl;
        lob_store_ops = saved_lobs;
        std::string cmd = "rm -rf " + dir;
        (void)!system(cmd.c_str());
        AlterDdlTest::TearDown();
    }
    // T (A INTEGER, B INTEGER, C VARCHAR, D INTEGER, E VARCHAR) and its rows, a null
    // pointer in a row standing for NULL.
    void make_t(const std::vector<std::vector<const std::string*>>& rows) {
        ASSERT_EQ(run("CREATE TABLE T (A INTEGER, B INTEGER, C VARCHAR, D INTEGER, E VARCHAR)"), 0)
            << _curr_thd->err_text;
        committed([&] {
            Table* t = table("T");
            ASSERT_NE(t, nullptr);
            for (auto& v : rows) {
                Record* r = new_sys_record(t);
                for (size_t i = 0; i < v.size(); i++) {
                    if (!v[i]) continue;
                    if (i == 2 || i == 4) {
                        var_set_bytes(&r->cols[i], v[i]->data(), uint32_t(v[i]->size()));
                    } else {
                        var_set_fixed(&r->cols[i], 4);
                        r->cols[i].val.i4 = std::stoi(*v[i]);
                    }
                }
                insert_table_row(t, r, 0);
            }
        });
    }
    // Writes a table dump of T: header, attributes, the table entry; the rows counted.
    int64_t dump_t(const char* password, int compression) {
        FilePtr f(create_simple_backup_file("/BK/t.dmp"));
        EXPECT_TRUE(f);
        int64_t rows = -1;
        int err = in_trans([&] {
            backup_write_header(f.get());
            backup_write_file_attr(f.get(), password, compression);
            rows = export_table(f.get(), table("T"));
        });
        EXPECT_EQ(err, 0) << _curr_thd->err_text;
        f->close_file();
        return rows;
    }
    // Opens the dump, checks its opening entries and moves to T's entry with the modes set.
    FilePtr open_at_t(const char* password) {
        FilePtr f(open_simple_backup_file("/BK/t.dmp"));
        EXPECT_TRUE(f);
        EXPECT_TRUE(dump_recognise(f.get()));
        DumpAttr a{};
        EXPECT_TRUE(dump_read_attr(f.get(), &a));
        if (a.has_password) f->set_encrypt_mode(1, password, int(strlen(password)));
        if (a.compressed) f->set_compress_mode(1);
        EXPECT_TRUE(f->to_entry("sysdba.t"));
        return f;
    }
    // The rows of T's entry, after its character set and definition.
    std::vector<Row> read_t(BackupFile* f, int k, std::string* def = nullptr) {
        const CharSet* cs = _curr_thd->db_charset;
        EXPECT_EQ(take_s(f), cs && cs->csname ? cs->csname : "");
        std::string d = take_s(f);
        if (def) *def = d;
        std::vector<Row> rows;
        for (uint64_t len; (len = take_u64(f)) != 0;) rows.push_back(take_row(f, len, k));
        return rows;
    }
};

TEST_F(DumpTest, TableRowsReadBackRowForRow) {
    const std::string one = "1", two = "2", seven = "7", x = "x", s767(32767, 'a'), s768(32768, 'b'), empty;
    make_t({{&one, &two, &x, &seven, &empty},
            {nullptr, nullptr, nullptr, nullptr, nullptr},
            {&two, nullptr, &s767, nullptr, &x},
            {&seven, nullptr, &x, nullptr, &s768}});
    struct Mode {
        const char* password;
        int compression;
    };
    for (Mode m : {Mode{nullptr, 0}, Mode{"pw-secret", 0}, Mode{nullptr, 1}, Mode{"pw-secret", 3}}) {
        SCOPED_TRACE(testing::Message() << "password " << (m.password ? m.password : "-") << " compression "
                                        << m.compression);
        ASSERT_EQ(dump_t(m.password, m.compression), 4);
        FilePtr f = open_at_t(m.password ? m.password : "");
        std::string def;
        std::vector<Row> rows = read_t(f.get(), 5, &def);
        EXPECT_EQ(def, "CREATE TABLE %s (A INTEGER)");
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_TRUE(same(rows[0], {iv(1), iv(2), sv("x"), iv(7), sv("")}));
        EXPECT_TRUE(same(rows[1], {nul(), nul(), nul(), nul(), nul()})) << "an all-NULL row is its bitmap alone";
        EXPECT_TRUE(same(rows[2], {iv(2), nul(), sv(s767), nul(), sv("x")}));
        EXPECT_TRUE(same(rows[3], {iv(7), nul(), sv("x"), nul(), sv(s768)}));
        EXPECT_FALSE(rows[2][2].long_len) << "32,767 bytes keep a 2-byte length";
        EXPECT_TRUE(rows[3][4].long_len) << "32,768 bytes take a 4-byte length";
        EXPECT_EQ(take_i32(f.get()), 2);
        EXPECT_EQ(take_s(f.get()), "CREATE INDEX I1 ON \"%s\".\"%s\"(A);\nCREATE INDEX I2 ON \"%s\".\"%s\"(B);\n");
        uint8_t more;
        EXPECT_EQ(f->read_file(&more, 1), 0) << "nothing after the index texts";
        f->close_file();
        // the password is in no byte of the file; its digest is
        std::ifstream in(dir + "/t.dmp", std::ios::binary);
        std::string raw((std::istreambuf_iterator<char>(in)), {});
        if (m.password) {
            EXPECT_EQ(raw.find(m.password), std::string::npos);
            unsigned char dg[16];
            str_md5(m.password, int(strlen(m.password)), dg);
            EXPECT_NE(raw.find(std::string(reinterpret_cast<char*>(dg), 16)), std::string::npos);
            EXPECT_EQ(raw.find(s767.substr(0, 64)), std::string::npos) << "table entries are enciphered";
        }
        EXPECT_NE(raw.find("Sarvik Dump 1.0"), std::string::npos) << "the header stays in clear";
    }
}

// A dropped column leaves no bit pair and no value; the next column takes its place.
// Five columns need a 2-byte bitmap, four a 1-byte one.
TEST_F(DumpTest, DroppedColumnsAreLeftOut) {
    const std::string one = "1", two = "2", three = "3", c = "cc", e = "eee";
    make_t({{&one, &two, &c, &three, &e}});
    Table* t = table("T");
    ASSERT_NE(t, nullptr);
    t->fields[1].deleted = 1;
    struct Undo {
        Table* t;
        ~Undo() { t->fields[1].deleted = 0; }
    } undo{t};
    ASSERT_EQ(dump_t(nullptr, 0), 1);
    FilePtr f = open_at_t("");
    take_s(f.get());
    take_s(f.get());
    uint64_t len = take_u64(f.get());
    EXPECT_EQ(len, 1u + (2 + 4) + (2 + 2) + (2 + 4) + (2 + 3)) << "one bitmap byte for four columns";
    Row r = take_row(f.get(), len, 4);
    EXPECT_TRUE(same(r, {iv(1), sv("cc"), iv(3), sv("eee")}));
    EXPECT_EQ(take_u64(f.get()), 0u);
    f->close_file();
}

// Only heap tables have rows in a dump: a file table none, an index-organised table is
// refused rather than dumped without its rows.
TEST_F(DumpTest, TableKindsWithoutDumpedRows) {
    const std::string one = "1";
    make_t({{&one}});
    Table* t = table("T");
    ASSERT_NE(t, nullptr);
    const int kind = t->kind;
    struct Undo {
        Table* t;
        int kind;
        ~Undo() { t->kind = kind; }
    } undo{t, kind};
    FilePtr f(create_simple_backup_file("/BK/k.dmp"));
    f->entry_begin("K");
    t->kind = TAB_FILE;
    int64_t rows = -1;
    EXPECT_EQ(in_trans([&] { rows = export_table_data(f.get(), t); }), 0);
    EXPECT_EQ(rows, 0);
    t->kind = TAB_IOT;
    EXPECT_EQ(in_trans([&] { export_table_data(f.get(), t); }), ERR_NO_SUPPORT);
    EXPECT_EQ(f->entry_end(), 14) << "nothing was written for either";
    f->close_file();
}

// Every large-object descriptor kind, and a value that cannot be written.
TEST_F(DumpTest, LargeObjectValues) {
    FilePtr f(create_simple_backup_file("/BK/lob.dmp"));
    f->entry_begin("L");
    OMVar none{}, text{}, inl{}, owned{}, stored{}, bad{};
    // no descriptor: the cell's own bytes, as the catalog keeps its large texts
    const std::string view_text = "SELECT A FROM T WHERE A > 1";
    var_set_bytes(&text, view_text.data(), uint32_t(view_text.size()));
    Blob bi{}, bs{}, bb{};
    blob_set_tag(&bi, LOB_TAG_INLINE);
    bi.len = 5;
    memcpy(bi.u.inl, "hello", 5);
    inl.len_word = VAR_NOTNULL | VAR_OBJECT | VAR_INDIRECT | 16;
    inl.val.ptr = &bi;
    std::string big(100000, 'z');
    lob_make_owned(&owned, big.data(), uint32_t(big.size()), 0);
    blob_set_tag(&bs, LOB_TAG_STORED);
    bs.len = 100000;
    put_u32le(bs.u.locator, 100000);
    stored.len_word = VAR_NOTNULL | VAR_OBJECT | VAR_INDIRECT | 16;
    stored.val.ptr = &bs;
    blob_set_tag(&bb, 0x55);
    bb.len = 3;
    bad.len_word = VAR_NOTNULL | VAR_OBJECT | VAR_INDIRECT | 16;
    bad.val.ptr = &bb;
    for (const OMVar* v : {&none, &text, &inl, &owned, &stored}) export_blob(f.get(), v);
    EXPECT_EQ(raised([&] { export_blob(f.get(), &bad); }), ERR_DATA_FORMAT);
    f->entry_end();
    f->close_file();
    var_clear(&owned);
    var_clear(&text);

    f.reset(open_simple_backup_file("/BK/lob.dmp"));
    ASSERT_TRUE(f->to_entry("L"));
    Bytes b = take(f.get(), 2);
    EXPECT_EQ(get_u16le(b.data()), 0) << "NULL: a zero length and no bytes";
    b = take(f.get(), 2 + view_text.size());
    EXPECT_EQ(std::string(b.begin() + 2, b.end()), view_text);
    b = take(f.get(), 2 + 5);
    EXPECT_EQ(std::string(b.begin() + 2, b.end()), "hello");
    b = take(f.get(), 4);
    EXPECT_EQ(get_u32le(b.data()), 100000u) << "100,000 bytes take an i32 length";
    b = take(f.get(), 100000);
    EXPECT_EQ(std::string(b.begin(), b.end()), big);
    EXPECT_EQ(get_u32le(take(f.get(), 4).data()), 100000u);
    b = take(f.get(), 100000);
    bool all = true;
    for (size_t i = 0; i < b.size(); i++) all &= b[i] == uint8_t(i * 7 % 251);
    EXPECT_TRUE(all) << "a stored object is copied piece by piece";
    uint8_t more;
    EXPECT_EQ(f->read_file(&more, 1), 0) << "the refused value wrote nothing";
    f->close_file();
}

// "$SYS_TABLES" holds positions 0 to 42 but 24, each with its row count and rows; the
// table just made has its SYS_TABLES row there.
TEST_F(DumpTest, SystemTablesEntry) {
    const std::string one = "1";
    make_t({{&one}});
    // a view's text is a large-object column of its catalog row: the dump carries the text
    ASSERT_EQ(run("CREATE VIEW V1 AS SELECT A, B, C FROM T WHERE A > 0"), 0) << _curr_thd->err_text;
    {
        FilePtr f(create_simple_backup_file("/BK/db.dmp"));
        EXPECT_EQ(in_trans([&] {
                      backup_write_header(f.get());
                      backup_write_file_attr(f.get(), nullptr, 1);
                      f->entry_begin(DUMP_SYS_TABLES_ENTRY);
                      export_sys_table(f.get());
                      f->entry_end();
                      f->entry_begin(DUMP_USER_TABLES_ENTRY);
                      f->entry_end();
                      export_table(f.get(), table("T"));
                  }),
                  0)
            << _curr_thd->err_text;
        f->close_file();
    }
    FilePtr f(open_simple_backup_file("/BK/db.dmp"));
    ASSERT_TRUE(dump_recognise(f.get()));
    DumpAttr a{};
    ASSERT_TRUE(dump_read_attr(f.get(), &a));
    EXPECT_FALSE(a.has_password);
    EXPECT_TRUE(a.compressed);
    f->set_compress_mode(1);
    ASSERT_TRUE(f->to_entry("$sys_tables"));
    std::vector<int> seen;
    int tables_rows = 0;
    const int name_col = get_field_no(sys_tables[SYSTAB_TABLES], "TABLE_NAME");
    const int define_col = get_field_no(sys_tables[SYSTAB_VIEWS], "DEFINE");
    ASSERT_GE(name_col, 0);
    ASSERT_GE(define_col, 0);
    int view_rows = 0;
    for (int pos = 0; pos <= 42; pos++) {
        if (pos == 24) continue;
        int32_t i = take_i32(f.get()), n = take_i32(f.get());
        ASSERT_EQ(i, pos);
        ASSERT_GE(n, 0);
        Table* st = sys_tables[pos];
        int k = 0;
        if (st)
            for (int c = 0; c < st->field_num; c++) k += st->fields[c].deleted ? 0 : 1;
        for (int r = 0; r < n; r++) {
            Row row = take_row(f.get(), take_u64(f.get()), k);
            if (pos == SYSTAB_TABLES && row[size_t(name_col)].bytes == "T") tables_rows++;
            if (pos == SYSTAB_VIEWS && row[size_t(define_col)].bytes.rfind("CREATE VIEW \"V1\"", 0) == 0) view_rows++;
        }
        seen.push_back(pos);
    }
    EXPECT_EQ(seen.size(), 42u);
    uint8_t more;
    EXPECT_EQ(f->read_file(&more, 1), 0) << "the entry ends after the last table";
    EXPECT_TRUE(f->to_entry("$USER_TABLES"));
    EXPECT_STREQ(f->next_entry(), "SYSDBA.T");
    f->close_file();
    EXPECT_EQ(tables_rows, 1) << "the new table's catalog row is in the dump";
    EXPECT_EQ(view_rows, 1) << "the view's text is in the dump";
}

// Without the DDL text generator a dump is refused, never written without its definition.
TEST_F(DumpTest, DefinitionTextsComeFromTheGenerator) {
    const std::string one = "1";
    make_t({{&one}});
    dump_ddl_text_ops = &dump_ddl_text_ops_default;
    ASSERT_EQ(dump_t(nullptr, 0), 1);
    FilePtr f = open_at_t("");
    std::string def;
    std::vector<Row> rows = read_t(f.get(), 5, &def);
    // the catalog's own CREATE TABLE text, its name left as the placeholder restore fills
    EXPECT_EQ(def.rfind("CREATE TABLE %s", 0), 0u) << def;
    EXPECT_NE(def.find("\"E\""), std::string::npos) << def;
    EXPECT_EQ(rows.size(), 1u);
    f->close_file();
}

// The readers of the opening entries refuse damaged or foreign contents.
TEST_F(DumpTest, OpeningEntriesAreChecked) {
    struct Case {
        const char* what;
        std::function<void(BackupFile*)> write;
        bool dump;  // recognised
        int err;    // of dump_read_attr (or of dump_recognise when not 0 and dump is false)
    };
    auto attr = [](std::vector<int32_t> ints, std::string digest) {
        return [=](BackupFile* f) {
            backup_write_header(f);
            f->entry_begin(DUMP_ATTR_ENTRY);
            for (size_t i = 0; i < ints.size(); i++) {
                uint8_t b[4];
                put_u32le(b, uint32_t(ints[i]));
                f->write_file(b, 4);
                if (i == 0 && !digest.empty()) dump_write_sstring(f, digest.data(), uint32_t(digest.size()));
            }
            f->entry_end();
        };
    };
    std::vector<Case> cases = {
        {"good", attr({1, 0}, std::string(16, 'd')), true, 0},
        {"has-password not 0 or 1", attr({7, 0}, ""), true, ERR_BAD_BACKUP_DATA},
        {"digest of 15 bytes", attr({1, 0}, std::string(15, 'd')), true, ERR_BAD_BACKUP_DATA},
        {"attribute entry cut", attr({0}, ""), true, ERR_BACKUP_FILE_INCOMPLETE},
        {"compressed not 0 or 1", attr({0, 2}, ""), true, ERR_BAD_BACKUP_DATA},
        {"foreign first entry",
         [](BackupFile* f) {
             f->entry_begin("Sarvik Backup File");
             f->entry_end();
         },
         false, 0},
        {"version text lying about its length",
         [](BackupFile* f) {
             f->entry_begin(DUMP_HEADER_ENTRY);
             f->write_file("S\xff\xff\xff\x0f", 5);
             f->entry_end();
         },
         false, ERR_BAD_BACKUP_DATA},
        {"version text of another kind",
         [](BackupFile* f) {
             f->entry_begin(DUMP_HEADER_ENTRY);
             dump_write_sstring(f, "Sarvik Backup 1.0", 17);
             f->entry_end();
         },
         false, 0},
        {"version text cut",
         [](BackupFile* f) {
             f->entry_begin(DUMP_HEADER_ENTRY);
             f->write_file("S\x20\0\0\0Sarvik", 11);
             f->entry_end();
         },
         false, ERR_BACKUP_FILE_INCOMPLETE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        FilePtr f(create_simple_backup_file("/BK/h.dmp"));
        c.write(f.get());
        f->close_file();
        f.reset(open_simple_backup_file("/BK/h.dmp"));
        bool dump = false;
        int err = raised([&] { dump = dump_recognise(f.get()); });
        EXPECT_EQ(dump, c.dump);
        if (!c.dump) {
            EXPECT_EQ(err, c.err);
        } else {
            DumpAttr a{};
            EXPECT_EQ(raised([&] { dump_read_attr(f.get(), &a); }), c.err);
        }
        f->close_file();
    }
}

}  // namespace
