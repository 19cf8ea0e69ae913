// test_restore.cpp: dumped rows loaded back into a table (every plain column type, NULLs,
// long values, with and without a password and compression) and dumped again byte for
// byte; row records and dumps that are damaged, cut or foreign refused with their errors
// and never read past their end; the export stream, which holds no page while its client
// is slow.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "stmt/ddl_alter_fixture.h"
#include "catalog/systables/sys_tables.h"
#include "storage/btree/btidx.h"
#include "storage/file/mount.h"
#include "storage/table/vtab_rows.h"
#include "tools/backup_file.h"
#include "tools/backup_int.h"
#include "tools/backup_stmt.h"
#include "tools/dump_file.h"
#include "tools/table_import.h"
#include "tools/tools_init.h"
#include "catalog/table_ddl/table_rebuild.h"
#include "stmt/dml/dml_exec.h"
#include "types/charset.h"
#include "types/convert.h"

namespace {

using Bytes = std::vector<uint8_t>;
using FilePtr = std::unique_ptr<BackupFile>;

constexpr const char* COLS =
    "(A INTEGER, B VARCHAR(40000), C NUMERIC(12,3), D DOUBLE, E DATE, F DATETIME, G BOOLEAN, H BIGINT, "
    "I SMALLINT, J TINYINT, K BINARY(4), L CHAR(5), M FLOAT, N TIME, O INTERVAL DAY TO SECOND)";

struct RestoreTest : AlterDdlTest {
    std::string dir;
    void start() override {
        AlterDdlTest::start();
        char tmpl[] = "/tmp/svrestXXXXXX";
        dir = mkdtemp(tmpl);
        add_mount("/BK", dir.c_str());
        init_backup_info();
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + dir;
        (void)!system(cmd.c_str());
        AlterDdlTest::TearDown();
    }
    // A dump of the table at path, as BACKUP TABLE writes it.
    void dump(const char* table_name, const char* path, const char* password, int compression) {
        FilePtr f(create_simple_backup_file(path));
        ASSERT_TRUE(f);
        int err = in_trans([&] {
            backup_write_header(f.get());
            backup_write_file_attr(f.get(), password, compression);
            export_table(f.get(), table(table_name));
        });
        ASSERT_EQ(err, 0) << _curr_thd->err_text;
        f->close_file();
    }
    // The row records of a table's entry in a plain dump, as bytes.
    std::string row_bytes(const char* path, const char* entry) {
        FilePtr f(open_dump_file(path));
        read_dump_attr_at(f.get(), nullptr);
        EXPECT_TRUE(f->to_entry(entry));
        skip_sstr(f.get());
        skip_sstr(f.get());
        std::string out;
        for (;;) {
            uint8_t h[8];
            if (f->read_file(h, 8) != 8) break;
            uint64_t len = get_u64le(h);
            if (len == 0) break;
            std::string r(size_t(len), 0);
            EXPECT_EQ(f->read_file(r.data(), int(len)), int(len));
            out += std::to_string(len) + ":" + r;
        }
        f->close_file();
        return out;
    }
    static void read_dump_attr_at(BackupFile* f, const char* password) {
        const char* e = f->next_entry();
        ASSERT_TRUE(e && strcmp(e, DUMP_ATTR_ENTRY) == 0);
        read_dump_attr(f, password);
    }
    static void skip_sstr(BackupFile* f) {
        uint8_t h[5];
        ASSERT_EQ(f->read_file(h, 5), 5);
        std::string s(get_u32le(h + 1), 0);
        if (!s.empty()) {
            ASSERT_EQ(f->read_file(s.data(), int(s.size())), int(s.size()));
        }
    }
    // Loads the entry's rows of the dump into the table; the rows loaded or -error.
    int64_t load(const char* path, const char* entry, const char* into, const char* password) {
        int64_t rows = -1;
        int err = in_trans([&] {
            FilePtr f(open_dump_file(path));
            const char* e = f->next_entry();
            if (e && strcmp(e, DUMP_ATTR_ENTRY) == 0) read_dump_attr(f.get(), password);
            if (!f->to_entry(entry)) om_raise(ERR_LVL_ERROR, ERR_BACKUP_NO_OBJECT_ENTRY, entry);
            skip_sstr(f.get());
            skip_sstr(f.get());
            rows = data_import(f.get(), table(into), _curr_thd->db_charset);
            f->close_file();
        });
        return err ? -err : rows;
    }
    // A container written entry by entry by write (the caller's own layout).
    void write_raw(const char* path, const std::function<void(BackupFile*)>& write) {
        FilePtr f(create_simple_backup_file(path));
        ASSERT_TRUE(f);
        write(f.get());
        f->close_file();
    }
    static void put_i32(BackupFile* f, int32_t v) {
        uint8_t b[4];
        put_u32le(b, uint32_t(v));
        f->write_file(b, 4);
    }
    static void put_u64(BackupFile* f, uint64_t v) {
        uint8_t b[8];
        put_u64le(b, v);
        f->write_file(b, 8);
    }
    // A dump of table entry "SYSDBA.R" holding the given raw row records (u64 length
    // and bytes each), then (when end) the end marker and an index count of 0; a record
    // whose declared length is above its bytes is cut short by the entry's end.
    static void table_dump(BackupFile* f, const std::vector<Bytes>& rows, bool end = true, uint64_t last_len = 0) {
        backup_write_header(f);
        backup_write_file_attr(f, nullptr, 0);
        f->entry_begin("SYSDBA.R");
        dump_write_sstring(f, "", 0);
        dump_write_sstring(f, "CREATE TABLE %s (A INTEGER)", 27);
        for (size_t i = 0; i < rows.size(); i++) {
            const Bytes& r = rows[i];
            put_u64(f, i + 1 == rows.size() && last_len ? last_len : r.size());
            f->write_file(r.data(), int(r.size()));
        }
        if (end) {
            put_u64(f, 0);
            put_i32(f, 0);
        }
        f->entry_end();
    }
};

TEST_F(RestoreTest, RowsOfEveryTypeComeBackByteForByte) {
    ASSERT_EQ(run((std::string("CREATE TABLE T ") + COLS).c_str()), 0) << _curr_thd->err_text;
    ASSERT_EQ(run((std::string("CREATE TABLE T2 ") + COLS).c_str()), 0) << _curr_thd->err_text;
    // values given as text and converted to each column's type, as an INSERT would
    std::string long_text(33000, 'q');
    const std::vector<std::vector<const char*>> rows = {
        {"1", "one", "1.5", "2.25", "2020-01-02", "2020-01-02 03:04:05.125", "1", "9000000000", "7", "3", "61626364",
         "x", "1.25", "10:11:12", "1 02:03:04"},
        {"2", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
         nullptr, nullptr, nullptr},
        {"-3", long_text.c_str(), "-12345.678", "-1e10", "1999-12-31", "1999-12-31 23:59:59", "0", "-1", "-7", "-128",
         "7778797A", "yz", "-0.5", "00:00:00", "-3 00:00:01.5"},
    };
    committed([&] {
        Table* t = table("T");
        for (const auto& r : rows) {
            Record* rec = new_sys_record(t);
            for (size_t i = 0; i < r.size(); i++) {
                if (!r[i]) continue;
                OMVar src = text(r[i]);
                ASSERT_TRUE(convert_data(&src, TYPE_CHAR, &rec->cols[i], t->fields[i].type->type_id, t->fields[i].prec))
                    << "column " << i;
                var_clear(&src);
            }
            insert_table_row(t, rec, 0);
        }
    });
    struct Mode {
        const char* password;
        int compression;
    };
    const std::string plain_rows = [&] {
        dump("T", "/BK/t.dmp", nullptr, 0);
        return row_bytes("/BK/t.dmp", "SYSDBA.T");
    }();
    ASSERT_FALSE(plain_rows.empty());
    for (Mode m : {Mode{nullptr, 0}, Mode{"pw-Secret1", 1}}) {
        SCOPED_TRACE(m.password ? "password and compression" : "plain");
        ASSERT_EQ(run("TRUNCATE TABLE T2"), 0) << _curr_thd->err_text;
        dump("T", "/BK/t.dmp", m.password, m.compression);
        EXPECT_EQ(load("/BK/t.dmp", "SYSDBA.T", "T2", m.password), 3);
        dump("T2", "/BK/t2.dmp", nullptr, 0);
        EXPECT_EQ(row_bytes("/BK/t2.dmp", "SYSDBA.T2"), plain_rows) << "every value, NULL and length as dumped";
    }
}

// Row records against the table (A INTEGER, B VARCHAR(10), C TINYINT, D BOOLEAN): every
// length is checked against the record and the column's type.
TEST_F(RestoreTest, DamagedRowRecordsAreRefused) {
    ASSERT_EQ(run("CREATE TABLE R (A INTEGER, B VARCHAR(10), C TINYINT, D BOOLEAN)"), 0) << _curr_thd->err_text;
    auto v = [](std::initializer_list<int> b) {
        Bytes out;
        for (int x : b) out.push_back(uint8_t(x));
        return out;
    };
    struct Case {
        const char* what;
        Bytes row;
        int err;
    };
    // bitmap 0x00: all four present, each with a 2-byte length
    const Bytes good = v({0x00, 4, 0, 1, 0, 0, 0, 2, 0, 'h', 'i', 1, 0, 5, 1, 0, 1});
    std::vector<Case> cases = {
        {"good", good, 0},
        {"all NULL: both bits set consume nothing", v({0xFF}), 0},
        {"empty record: no bitmap", v({}), ERR_DATA_FORMAT},
        {"length past the record", v({0x00, 4, 0, 1, 0}), ERR_DATA_FORMAT},
        {"long length past the record", v({0x02, 0xFF, 0xFF, 0xFF, 0x7F, 1}), ERR_DATA_FORMAT},
        {"TINYINT of 2 bytes", v({0xC0, 4, 0, 1, 0, 0, 0, 0, 0, 2, 0, 5, 6}), ERR_DATA_FORMAT},
        {"INTEGER of 5 bytes", v({0xFC, 5, 0, 1, 2, 3, 4, 5}), ERR_DATA_FORMAT},
        {"bytes left after the last column", v({0xFF, 9}), ERR_DATA_FORMAT},
        {"BOOLEAN of 2 bytes warns and keeps the first", v({0x3F, 2, 0, 1, 9}), 0},
    };
    ASSERT_EQ(run("CREATE SCHEMA S3"), 0) << _curr_thd->err_text;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int err = in_trans([&] {
            Table* t = table("R");
            Record* rec = new_sys_record(t);
            dat2record(t, c.row.data(), c.row.size(), rec, _curr_thd->db_charset);
            if (std::string(c.what) == "good") {
                EXPECT_EQ(rec->cols[0].val.i4, 1);
                EXPECT_EQ(std::string(static_cast<const char*>(var_data(&rec->cols[1])), var_len(&rec->cols[1])), "hi");
                EXPECT_EQ(rec->cols[2].val.i1, 5);
                EXPECT_EQ(rec->cols[3].val.b[0], 1);
            }
            if (std::string(c.what).rfind("all NULL", 0) == 0) {
                for (int i = 0; i < 4; i++) EXPECT_TRUE(var_is_null(&rec->cols[i]));
            }
            if (std::string(c.what).rfind("BOOLEAN", 0) == 0) {
                EXPECT_EQ(var_len(&rec->cols[3]), 1u);
                EXPECT_EQ(rec->cols[3].val.b[0], 1);
                EXPECT_EQ(_curr_thd->err_no, ERR_DATA_FORMAT) << "the warning is recorded";
            }
        });
        EXPECT_EQ(err, c.err);
    }
}

// Whole dumps that are foreign, damaged or cut: refused with their error, rows before
// the damage loaded no further than the statement's own transaction.
TEST_F(RestoreTest, DamagedDumpsAreRefused) {
    ASSERT_EQ(run("CREATE TABLE R (A INTEGER)"), 0) << _curr_thd->err_text;
    const Bytes one = {0x00, 4, 0, 7, 0, 0, 0};
    struct Case {
        const char* what;
        std::function<void(BackupFile*)> write;
        int err;
    };
    std::vector<Case> cases = {
        {"good",
         [&](BackupFile* f) {
             table_dump(f, {one, one});
         },
         0},
        {"entry ending after its rows", [&](BackupFile* f) { table_dump(f, {one}, false); }, 0},
        {"foreign first entry",
         [](BackupFile* f) {
             f->entry_begin("Sarvik Backup File");
             dump_write_sstring(f, "Sarvik Dump 1.0", 15);
             f->entry_end();
         },
         ERR_BAD_FILE_HEADER},
        {"header entry name without a blank",
         [](BackupFile* f) {
             f->entry_begin("DumpFile");
             f->entry_end();
         },
         ERR_BAD_FILE_HEADER},
        {"version without its S marker",
         [](BackupFile* f) {
             f->entry_begin(DUMP_HEADER_ENTRY);
             f->write_file("X", 1);
             f->entry_end();
         },
         ERR_DATA_FORMAT},
        {"version text of another kind",
         [](BackupFile* f) {
             f->entry_begin(DUMP_HEADER_ENTRY);
             dump_write_sstring(f, "Sarvik Backup 1.0", 17);
             f->entry_end();
         },
         ERR_BACKUP_VERSION_MISMATCH},
        {"table entry missing",
         [](BackupFile* f) {
             backup_write_header(f);
             backup_write_file_attr(f, nullptr, 0);
         },
         ERR_BACKUP_NO_OBJECT_ENTRY},
        {"row cut short",
         [&](BackupFile* f) {
             table_dump(f, {one, one}, false, 9);
         },
         ERR_BACKUP_FILE_INCOMPLETE},
        {"length field cut short",
         [](BackupFile* f) {
             backup_write_header(f);
             backup_write_file_attr(f, nullptr, 0);
             f->entry_begin("SYSDBA.R");
             dump_write_sstring(f, "", 0);
             dump_write_sstring(f, "x", 1);
             f->write_file("\x07\x00\x00", 3);
             f->entry_end();
         },
         ERR_BACKUP_FILE_INCOMPLETE},
        {"row length past any row",
         [&](BackupFile* f) {
             table_dump(f, {one, one}, false, ~0ull);
         },
         ERR_DATA_FORMAT},
        {"row that does not fit the table",
         [&](BackupFile* f) {
             table_dump(f, {{0x00, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8}});
         },
         ERR_DATA_FORMAT},
    };
    ASSERT_EQ(run("CREATE SCHEMA S3"), 0) << _curr_thd->err_text;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_raw("/BK/r.dmp", c.write);
        int64_t got = load("/BK/r.dmp", "SYSDBA.R", "R", nullptr);
        if (c.err) EXPECT_EQ(got, -c.err);
        else EXPECT_GE(got, 1);
    }
    int err = raised([] { delete open_dump_file("/BK/none.dmp"); });
    EXPECT_EQ(err, ERR_BACKUP_TARGET_MISSING) << "a dump that does not exist";
    err = raised([] { delete open_dump_file("/BK/../etc/passwd"); });
    EXPECT_EQ(err, ERR_PATH_NOT_MAPPED) << "a path leaving its mount";
}

TEST_F(RestoreTest, PasswordIsChecked) {
    ASSERT_EQ(run("CREATE TABLE R (A INTEGER)"), 0) << _curr_thd->err_text;
    committed([&] {
        Record* rec = new_sys_record(table("R"));
        var_set_fixed(&rec->cols[0], 4);
        rec->cols[0].val.i4 = 1;
        insert_table_row(table("R"), rec, 0);
    });
    dump("R", "/BK/p.dmp", "Right#pw1", 0);
    EXPECT_EQ(load("/BK/p.dmp", "SYSDBA.R", "R", nullptr), -ERR_BAD_DECRYPT_PASSWORD);
    EXPECT_EQ(load("/BK/p.dmp", "SYSDBA.R", "R", "Wrong#pw1"), -ERR_BAD_DECRYPT_PASSWORD);
    EXPECT_EQ(load("/BK/p.dmp", "SYSDBA.R", "R", "Right#pw1"), 1);
    dump("R", "/BK/q.dmp", nullptr, 0);
    EXPECT_EQ(load("/BK/q.dmp", "SYSDBA.R", "R", "ignored#1"), 2) << "a password for a plain dump is ignored";
}

// A "$SYS_TABLES" entry whose rows are damaged or name what the dump lacks is refused
// before anything is inserted.
TEST_F(RestoreTest, DamagedSystemTablesAreRefused) {
    // one row of SYS_IDX_PARTIS, every column NULL, its length field claiming extra bytes
    auto load_sys = [&](uint64_t extra) {
        const Table* st = sys_tables[SYSTAB_IDX_PARTIS];
        int k = 0;
        for (int i = 0; i < st->field_num; i++) k += !st->fields[i].deleted;
        const Bytes row(size_t((k + 3) / 4), 0xFF);
        write_raw("/BK/s.dmp", [&](BackupFile* f) {
            backup_write_header(f);
            backup_write_file_attr(f, nullptr, 0);
            f->entry_begin(DUMP_SYS_TABLES_ENTRY);
            for (int i = 0; i <= DUMP_SYS_TABLE_LAST; i++) {
                if (i == DUMP_SYS_TABLE_SKIP) continue;
                put_i32(f, i);
                put_i32(f, i == SYSTAB_IDX_PARTIS ? 1 : 0);
                if (i != SYSTAB_IDX_PARTIS) continue;
                put_u64(f, row.size() + extra);
                f->write_file(row.data(), int(row.size()));
            }
            f->entry_end();
        });
        return in_trans(
            [&] {
                FilePtr f(open_dump_file("/BK/s.dmp"));
                ASSERT_TRUE(f->to_entry(DUMP_SYS_TABLES_ENTRY));
                restore_sys_tables(f.get());
            },
            false);
    };
    int before = sys_rows(SYSTAB_IDX_PARTIS, "DB_ID", DB);
    EXPECT_EQ(load_sys(0), ERR_DATA_FORMAT) << "an index partition whose index the dump lacks";
    EXPECT_EQ(load_sys(8), ERR_DATA_FORMAT) << "a row taking in the bytes after it";
    EXPECT_EQ(load_sys(1u << 20), ERR_BACKUP_FILE_INCOMPLETE) << "a row longer than the entry";
    EXPECT_EQ(sys_rows(SYSTAB_IDX_PARTIS, "DB_ID", DB), before);
    EXPECT_FALSE(raised([] { EXPECT_FALSE(is_empty_database()) << "schema 200 of the fixture is a user schema"; }));
}

// The dumped index texts: one statement per line ended by a newline, run with the
// placeholders filled; an index the table has already is skipped; a line that is not
// exactly one CREATE INDEX runs nothing.
TEST_F(RestoreTest, IndexTextsAreCheckedAndRun) {
    ASSERT_EQ(run("CREATE TABLE R (A INTEGER, B INTEGER)"), 0) << _curr_thd->err_text;
    auto restore = [&](int count, const char* text) {
        return in_trans([&] { restore_index(count, text, table("R")); });
    };
    auto names = [&] {
        std::string out;
        foreach (c, table("R")->indexes) out += std::string(static_cast<Index*>(lfirst(c))->name) + " ";
        return out;
    };
    EXPECT_EQ(restore(2, "CREATE INDEX I1 ON \"%s\".\"%s\"(A);\nCREATE INDEX I2 ON \"%s\".\"%s\"(B);"), 0)
        << _curr_thd->err_text;
    EXPECT_EQ(names(), "I1 ") << "a last line without its newline is not run";
    EXPECT_EQ(restore(1, "CREATE INDEX I1 ON \"%s\".\"%s\"(A);\n"), 0) << "an index the table has is skipped";
    EXPECT_EQ(restore(1, "CREATE INDEX I3 ON \"%s\".\"%s\"(B); DROP TABLE R;\n"), ERR_DATA_FORMAT);
    EXPECT_EQ(restore(1, "DROP TABLE \"%s\".\"%s\";\n"), ERR_DATA_FORMAT);
    EXPECT_EQ(restore(1, "CREATE INDEX I4 ON R(B);\n"), ERR_DATA_FORMAT) << "no placeholders";
    ASSERT_NE(table("R"), nullptr);
    EXPECT_EQ(names(), "I1 ");
}

// A running step is listed by SYS_ALL_RESTORES until it ends, also when it ends by an
// error.
TEST_F(RestoreTest, RunningStepsAreListed) {
    auto listed = [] {
        XVector<SRow*> rows;
        make_vtab_rows(curr_mem(), 178, rows);
        return rows.size();
    };
    EXPECT_EQ(listed(), 0u);
    {
        BackupProgress a(BackupProgress::BACKUP, BackupProgress::SCHEMA, "/BK/a.dmp");
        a.set_all(3);
        a.add_done(10);
        EXPECT_EQ(listed(), 1u);
        EXPECT_EQ(raised([] {
                      BackupProgress b(BackupProgress::RESTORE, BackupProgress::TABLE, "/BK/b.dmp");
                      om_raise2(ERR_LVL_ERROR, ERR_DATA_FORMAT);
                  }),
                  ERR_DATA_FORMAT);
        EXPECT_EQ(listed(), 1u);
    }
    EXPECT_EQ(listed(), 0u);
}

// A cluster-wide backup folder tree as the backup writes it: a schema folder with table
// folders, each holding "META.INFO", "table.sql", "index.sql" and its data files.
struct FolderRestoreTest : RestoreTest {
    CluNode saved_node{};
    // this node as a singleton's loader marks it: a worker
    void start() override {
        RestoreTest::start();
        saved_node = clu_nodes[my_node_id];
        clu_nodes[my_node_id].node_id = my_node_id;
        clu_nodes[my_node_id].bits |= NODE_PE;
    }
    void TearDown() override {
        clu_nodes[my_node_id] = saved_node;
        RestoreTest::TearDown();
    }
    std::string os(const std::string& db_path) { return dir + db_path.substr(3); }  // "/BK..."
    void folder(const std::string& db_path) { ASSERT_EQ(mkdir(os(db_path).c_str(), 0700), 0) << db_path; }
    // "META.INFO" naming entry's character set (the database's: empty), "table.sql" and
    // "index.sql" (no index) of a table folder.
    void table_files(const std::string& tdir, const char* entry, const char* create, const char* index = nullptr) {
        write_raw((tdir + "/META.INFO").c_str(), [&](BackupFile* f) {
            backup_write_header(f);
            backup_write_file_attr(f, nullptr, 0);
            f->entry_begin(entry);
            dump_write_sstring(f, "", 0);
            f->entry_end();
        });
        if (create) write_raw((tdir + "/table.sql").c_str(), [&](BackupFile* f) {
            f->entry_begin("TABLE");
            dump_write_sstring(f, create, uint32_t(strlen(create)));
            f->entry_end();
        });
        write_raw((tdir + "/index.sql").c_str(), [&](BackupFile* f) {
            f->entry_begin("INDEX");
            put_i32(f, index ? 1 : 0);
            if (index) dump_write_sstring(f, index, uint32_t(strlen(index)));
            f->entry_end();
        });
    }
    // A data file of one node: the rows of table src follow the attribute entry's flags;
    // cut leaves the last record short of its length.
    void data_file(const std::string& path, const char* src, bool cut = false) {
        int err = in_trans([&] {
            FilePtr f(create_simple_backup_file(path.c_str()));
            ASSERT_TRUE(f);
            backup_write_header(f.get());
            f->entry_begin(DUMP_ATTR_ENTRY);
            put_i32(f.get(), 0);
            put_i32(f.get(), 0);
            export_table_data(f.get(), table(src));
            if (cut) put_u64(f.get(), 64);
            else put_u64(f.get(), 0);
            f->entry_end();
            f->close_file();
        });
        ASSERT_EQ(err, 0) << _curr_thd->err_text;
    }
    // The rows a table holds (-1 when it does not exist).
    int64_t rows_of(const char* name) {
        if (!table(name)) return -1;
        int64_t rows = -1;
        int err = in_trans([&] {
            FilePtr f(create_simple_backup_file("/BK/count.dmp"));
            backup_write_header(f.get());
            rows = export_table(f.get(), table(name));
            f->close_file();
        });
        EXPECT_EQ(err, 0) << _curr_thd->err_text;
        return rows;
    }
    void fill(const char* name, int n) {
        committed([&] {
            Table* t = table(name);
            for (int i = 0; i < n; i++) {
                Record* rec = new_sys_record(t);
                OMVar v = i4(i);
                rec->cols[0] = v;
                insert_table_row(t, rec, 0);
            }
        });
    }
    // The user folder of SYSDBA holding the schema folder of SYSDBA with tables R (data files of two nodes: 3 and 2 rows)
    // and Q (one file of 4 rows), beside a plain file and a folder that names nothing.
    void schema_tree(const std::string& base = "/BK") {
        ASSERT_EQ(run("CREATE TABLE R3 (A INTEGER)"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE TABLE R2 (A INTEGER)"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE TABLE Q4 (A INTEGER)"), 0) << _curr_thd->err_text;
        fill("R3", 3);
        fill("R2", 2);
        fill("Q4", 4);
        folder(base + "/USER$SYSDBA");
        folder(base + "/USER$SYSDBA/SCHEMA$SYSDBA");
        folder(base + "/USER$SYSDBA/SCHEMA$SYSDBA/TABLE$R");
        folder(base + "/USER$SYSDBA/SCHEMA$SYSDBA/TABLE$Q");
        folder(base + "/USER$SYSDBA/SCHEMA$SYSDBA/TABLE$");
        std::ofstream(os(base + "/USER$SYSDBA/SCHEMA$SYSDBA/notes.txt")) << "not a table";
        table_files(base + "/USER$SYSDBA/SCHEMA$SYSDBA/TABLE$R", "SYSDBA.R", "CREATE TABLE %s (A INTEGER)");
        table_files(base + "/USER$SYSDBA/SCHEMA$SYSDBA/TABLE$Q", "SYSDBA.Q", "CREATE TABLE %s (A INTEGER)");
        data_file(base + "/USER$SYSDBA/SCHEMA$SYSDBA/TABLE$R/data_0001_000001.exp", "R3");
        data_file(base + "/USER$SYSDBA/SCHEMA$SYSDBA/TABLE$R/data_0002_000001.exp", "R2");
        data_file(base + "/USER$SYSDBA/SCHEMA$SYSDBA/TABLE$Q/data_0001_000002.exp", "Q4");
    }
};

TEST_F(FolderRestoreTest, SchemaFolderBringsBackEveryRow) {
    schema_tree();
    ASSERT_EQ(run("RESTORE SCHEMA SYSDBA RENAME TO S2 FROM '/BK/USER$SYSDBA/SCHEMA$SYSDBA' ALL NODE"), 0) << _curr_thd->err_text;
    EXPECT_EQ(rows_of("S2.R"), 5) << "the rows of both data files";
    EXPECT_EQ(rows_of("S2.Q"), 4);
    // an existing table gets the rows appended, no CREATE runs
    ASSERT_EQ(run("RESTORE TABLE SYSDBA.Q RENAME TO S2.Q FROM '/BK/USER$SYSDBA/SCHEMA$SYSDBA/TABLE$Q' ALL NODE"), 0) << _curr_thd->err_text;
    EXPECT_EQ(rows_of("S2.Q"), 8);
    EXPECT_EQ(rows_of("S2.R"), 5);
    // with the index option the table's dumped index texts run after its rows
    table_files("/BK/USER$SYSDBA/SCHEMA$SYSDBA/TABLE$Q", "SYSDBA.Q", "CREATE TABLE %s (A INTEGER)",
                "CREATE INDEX IQ ON \"%s\".\"%s\"(A);\n");
    ASSERT_EQ(run("RESTORE TABLE SYSDBA.Q RENAME TO S2.Q2 FROM '/BK/USER$SYSDBA/SCHEMA$SYSDBA/TABLE$Q' WITH REINDEX "
                  "ALL NODE"),
              0)
        << _curr_thd->err_text;
    EXPECT_EQ(rows_of("S2.Q2"), 4);
    EXPECT_EQ(indexes("S2.Q2").size(), 1u);
    // the user folder restores each schema folder under its own name
    ASSERT_EQ(run("RESTORE USER SYSDBA FROM '/BK/USER$SYSDBA' ALL NODE"), 0) << _curr_thd->err_text;
    EXPECT_EQ(rows_of("SYSDBA.R"), 5);
    EXPECT_EQ(rows_of("SYSDBA.Q"), 4);
}

TEST_F(FolderRestoreTest, DatabaseFolderNeedsAnEmptyDatabase) {
    folder("/BK/DB$D");
    schema_tree("/BK/DB$D");
    write_raw("/BK/DB$D/META.INFO", [&](BackupFile* f) {
        backup_write_header(f);
        backup_write_file_attr(f, nullptr, 0);
    });
    // the tables of the tree's sources are user objects: nothing is read or created
    EXPECT_EQ(run("RESTORE DATABASE SYSTEM FROM '/BK/DB$D' WITH REINDEX ALL NODE"), ERR_RESTORE_DB_NOT_EMPTY);
    EXPECT_EQ(table("SYSDBA.R"), nullptr);
    // a database other than the session's is refused with that rule, before anything else
    EXPECT_EQ(run("RESTORE DATABASE D FROM '/BK/DB$D' WITH REINDEX ALL NODE"), ERR_RESTORE_DB_NOT_CURRENT);
    EXPECT_EQ(table("SYSDBA.R"), nullptr);
}

TEST_F(FolderRestoreTest, MissingOrDamagedFilesRestoreNothing) {
    schema_tree();
    const std::string t = "/BK/USER$SYSDBA/SCHEMA$SYSDBA/TABLE$R";
    struct Case {
        const char* what;
        std::function<void()> damage;
        int err;
    };
    const std::vector<Case> cases = {
        {"no META.INFO", [&] { unlink(os(t + "/META.INFO").c_str()); }, ERR_BACKUP_TARGET_MISSING},
        {"no table.sql", [&] { unlink(os(t + "/table.sql").c_str()); }, ERR_BACKUP_TARGET_MISSING},
        {"META.INFO without the table's entry", [&] { table_files(t, "SYSDBA.OTHER", "CREATE TABLE %s (A INTEGER)"); },
         ERR_BACKUP_NO_OBJECT_ENTRY},
        {"a data file cut short", [&] { data_file(t + "/data_0003_000001.exp", "R3", true); },
         ERR_BACKUP_FILE_INCOMPLETE},
        {"a data file kept with a password, restored without one",
         [&] {
             write_raw((t + "/data_0003_000001.exp").c_str(), [&](BackupFile* f) {
                 backup_write_header(f);
                 f->entry_begin(DUMP_ATTR_ENTRY);
                 put_i32(f, 1);
                 dump_write_sstring(f, "0123456789abcdef", 16);
                 put_i32(f, 0);
                 put_u64(f, 0);
                 f->entry_end();
             });
         },
         ERR_BAD_DECRYPT_PASSWORD},
        {"a data file that is not a dump",
         [&] {
             write_raw((t + "/data_0003_000001.exp").c_str(), [&](BackupFile* f) {
                 f->entry_begin("NOT A DUMP");
                 f->entry_end();
             });
         },
         ERR_BAD_FILE_HEADER},
    };
    ASSERT_EQ(run("CREATE SCHEMA S3"), 0) << _curr_thd->err_text;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(run("DROP TABLE IF EXISTS S3.R"), 0) << _curr_thd->err_text;
        table_files(t, "SYSDBA.R", "CREATE TABLE %s (A INTEGER)");
        unlink(os(t + "/data_0003_000001.exp").c_str());
        c.damage();
        EXPECT_EQ(run(("RESTORE TABLE SYSDBA.R RENAME TO S3.R FROM '" + t + "' ALL NODE").c_str()), c.err);
        EXPECT_LE(rows_of("S3.R"), 0) << "no row of any data file stays";
    }
}

// The export answer read back: column names, then per row its flag, position and values.
struct ExportAnswer {
    std::vector<std::string> columns;
    struct Row {
        std::string flag;
        int64_t pos = 0;
        std::vector<std::string> values;  // the value bytes of each column ("" for u32 0)
    };
    std::vector<Row> rows;
    bool whole = false;  // every byte was read
};
ExportAnswer read_export(const std::string& b) {
    ExportAnswer a;
    size_t at = 0;
    auto u32 = [&] {
        uint32_t v = at + 4 <= b.size() ? get_u32be(reinterpret_cast<const uint8_t*>(b.data() + at)) : 0;
        at += 4;
        return v;
    };
    auto lv = [&] {
        uint32_t n = u32();
        std::string v = at + n <= b.size() ? b.substr(at, n) : "";
        at += n;
        return v;
    };
    if (b.empty() || b[0] != 'A') return a;
    at = 1;
    uint32_t k = u32();
    for (uint32_t i = 0; i < k; i++) {
        a.columns.push_back(lv());
        u32();
        u32();
        u32();
    }
    while (at < b.size() && b[at] == 'R') {
        at++;
        ExportAnswer::Row r;
        r.flag = lv();
        r.pos = int64_t(u32());  // BIGINT: its writer's length, then 8 bytes
        if (r.pos == 8) {
            r.pos = int64_t(uint64_t(u32()) << 32);
            r.pos |= u32();
        }
        for (uint32_t i = 2; i < k; i++) r.values.push_back(lv());
        a.rows.push_back(r);
    }
    a.whole = at == b.size();
    return a;
}

TEST_F(RestoreTest, ExportSendsTheRowsBetweenTwoStampsWithDeletions) {
    const TableTransferOps* saved_transfer = table_transfer_ops;
    table_transfer_ops = &table_transfer_ops_import;  // a dropped column's rows are copied
    init_dml_exec();
    ASSERT_EQ(run("CREATE TABLE X (A INTEGER, B VARCHAR(10), C VARCHAR(10))"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("CREATE TABLE R3 (A INTEGER)"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("ALTER TABLE X DROP COLUMN B"), 0) << _curr_thd->err_text;
    table_transfer_ops = saved_transfer;
    committed([&] {
        Table* t = table("X");
        for (int i = 1; i <= 2; i++) {
            Record* rec = new_sys_record(t);
            var_set_fixed(&rec->cols[0], 4);
            rec->cols[0].val.i4 = i;
            var_set_bytes(&rec->cols[get_field_no(t, "C")], i == 1 ? "one" : "two", 3);
            insert_table_row(t, rec, 0);
        }
    });
    auto exported = [&](const char* name, int64_t low, int64_t high) {
        fs.sent.clear();
        int err = in_trans([&] { export_table(name, low, high); });
        EXPECT_EQ(err, 0) << _curr_thd->err_text;
        return read_export(fs.sent);
    };
    const std::vector<std::string> cols{"#F1", "#F2", "SYSDBA.X.A", "SYSDBA.X.C"};
    ExportAnswer all = exported("X", 0, -1);
    EXPECT_TRUE(all.whole) << "every byte belongs to the answer";
    EXPECT_EQ(all.columns, cols) << "the dropped column is not described";
    ASSERT_EQ(all.rows.size(), 2u);
    for (const auto& r : all.rows) {
        EXPECT_EQ(r.flag, "T");
        ASSERT_EQ(r.values.size(), 2u);
        EXPECT_TRUE(r.values[1] == "one" || r.values[1] == "two") << r.values[1];
    }
    ExportAnswer none = exported("X", 0, 0);
    EXPECT_EQ(none.columns, cols);
    EXPECT_TRUE(none.rows.empty()) << "a range without rows sends the descriptions alone";
    ASSERT_EQ(run("DELETE FROM X WHERE A = 1"), 0) << _curr_thd->err_text;
    ExportAnswer after = exported("X", 0, -1);
    int deleted = 0;
    for (const auto& r : after.rows)
        if (r.flag == "F") {
            deleted++;
            EXPECT_EQ(r.values, (std::vector<std::string>{"", ""})) << "a deletion sends empty values";
        }
    EXPECT_EQ(deleted, 1);
    fs.sent.clear();
    EXPECT_EQ(in_trans([&] { export_table("NO_SUCH", 0, -1); }), ERR_TAB_NO_EXIST);
    EXPECT_TRUE(fs.sent.empty());
    // the database form: one answer per table, each with its own descriptions
    fs.sent.clear();
    ASSERT_EQ(in_trans([&] { export_database(0, -1); }), 0) << _curr_thd->err_text;
    EXPECT_NE(fs.sent.find("SYSDBA.X.C"), std::string::npos);
    EXPECT_NE(fs.sent.find("SYSDBA.R3.A"), std::string::npos);
}

// A client that has stopped reading: the first row message sent while armed waits
// until the test lets it go.
struct StalledClient {
    std::mutex mu;
    std::condition_variable cv;
    bool armed = false, stalled = false, released = false, writer_done = false;
    DBCOps ops{};
    const DBCOps* real = nullptr;
};
StalledClient* stall = nullptr;
int stalling_send(DBC* d, const void* bytes, int n) {
    if (n == 1 && *static_cast<const char*>(bytes) == 'R') {
        std::unique_lock<std::mutex> g(stall->mu);
        if (stall->armed) {
            stall->armed = false;
            stall->stalled = true;
            stall->cv.notify_all();
            stall->cv.wait(g, [] { return stall->released; });
        }
    }
    return stall->real->send(d, bytes, n);
}

TEST_F(RestoreTest, ExportHoldsNoPageWhileItsClientIsNotReading) {
    const struct {
        const char* name;
        const char* table;
        const char* create;
    } cases[] = {
        {"heap", "EW", "CREATE TABLE EW (A INTEGER)"},
        {"index-organised", "EWI", "CREATE TABLE EWI (A INTEGER PRIMARY KEY) ORGANIZATION INDEX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(c.create), 0) << _curr_thd->err_text;
        Table* t = table(c.table);
        auto insert = [t](int v) {
            Record* rec = new_sys_record(t);
            var_set_fixed(&rec->cols[0], 4);
            rec->cols[0].val.i4 = v;
            insert_table_row(t, rec, 0);
        };
        committed([&] {
            for (int i = 1; i <= 3; i++) insert(i);
        });
        // Exports the table to a client that stops reading at the first row message; while
        // it waits, write runs in another transaction. The export's error and whether the
        // writer finished while the client waited.
        auto stalled_export = [&](const std::function<void()>& write, bool& done_while_stalled) {
            StalledClient sc;
            sc.real = fs.dbc.ops;
            sc.ops = *sc.real;
            sc.ops.send = stalling_send;
            sc.armed = true;
            stall = &sc;
            fs.dbc.ops = &sc.ops;
            fs.sent.clear();
            done_while_stalled = false;
            std::thread watcher([&] {
                std::unique_lock<std::mutex> g(sc.mu);
                sc.cv.wait(g, [&] { return sc.stalled; });
                g.unlock();
                std::thread writer([&] {
                    EXPECT_EQ(in_trans_threads(1, [&](int) { write(); }), 0);
                    std::lock_guard<std::mutex> w(sc.mu);
                    sc.writer_done = true;
                    sc.cv.notify_all();
                });
                g.lock();
                done_while_stalled = sc.cv.wait_for(g, std::chrono::seconds(30), [&] { return sc.writer_done; });
                sc.released = true;
                sc.cv.notify_all();
                g.unlock();
                writer.join();
            });
            const int err = in_trans([&] { export_table(c.table, 0, -1); });
            watcher.join();
            fs.dbc.ops = sc.real;
            stall = nullptr;
            return err;
        };
        // While the export waits on its client, a writer puts a row into the same page.
        bool done_while_stalled = false;
        const int err = stalled_export([&] { insert(100); }, done_while_stalled);
        EXPECT_EQ(err, 0) << _curr_thd->err_text;
        EXPECT_TRUE(done_while_stalled) << "the writer waited for the export's client";
        // the rows stored before the export went out whole
        ExportAnswer a = read_export(fs.sent);
        EXPECT_TRUE(a.whole);
        EXPECT_GE(a.rows.size(), 3u);
        // Rows over many pages go in several batches, each after a pause of the scan;
        // every row still goes once.
        committed([&] {
            for (int i = 0; i < 1000; i++) insert(1000 + i);
        });
        fs.sent.clear();
        ASSERT_EQ(in_trans([&] { export_table(c.table, 0, -1); }), 0) << _curr_thd->err_text;
        ExportAnswer many = read_export(fs.sent);
        EXPECT_TRUE(many.whole);
        std::set<std::string> values;
        for (const auto& r : many.rows) values.insert(r.values.at(0));
        EXPECT_EQ(many.rows.size(), 1004u);
        EXPECT_EQ(values.size(), 1004u);
        // Rows with gaps between their keys, then an export paused on its first batch while
        // a writer fills every gap: pages ahead of the export split onto pages past the
        // last one the table had when it began. Each row stored before still goes once.
        committed([&] {
            for (int i = 0; i < 1000; i++) insert(10000 + 10 * i);
        });
        fs.sent.clear();
        ASSERT_EQ(in_trans([&] { export_table(c.table, 0, -1); }), 0) << _curr_thd->err_text;
        std::set<std::string> before;
        for (const auto& r : read_export(fs.sent).rows) before.insert(r.values.at(0));
        ASSERT_EQ(before.size(), 2004u);
        const int split_err = stalled_export(
            [&] {
                for (int i = 0; i < 1000; i++)
                    for (int k = 1; k <= 3; k++) insert(10000 + 10 * i + k);
            },
            done_while_stalled);
        EXPECT_EQ(split_err, 0) << _curr_thd->err_text;
        EXPECT_TRUE(done_while_stalled) << "the writer waited for the export's client";
        ExportAnswer split = read_export(fs.sent);
        EXPECT_TRUE(split.whole);
        std::map<std::string, int> seen;
        for (const auto& r : split.rows) seen[r.values.at(0)]++;
        int missed = 0, repeated = 0;
        for (const std::string& v : before) missed += seen.count(v) ? 0 : 1;
        for (const auto& [v, n] : seen) repeated += n > 1 ? 1 : 0;
        EXPECT_EQ(missed, 0);
        EXPECT_EQ(repeated, 0);
    }
}

TEST(RestoreText, ProgressNamesArePadded) {
    EXPECT_EQ(pad_progress_name("0123456789"), "0123456789 " + std::string(52, '-'));
    EXPECT_EQ(pad_progress_name(std::string(62, 'a').c_str()), std::string(62, 'a') + " ");
    EXPECT_EQ(pad_progress_name(std::string(63, 'a').c_str()), std::string(63, 'a'));
    EXPECT_EQ(pad_progress_name(std::string(70, 'a').c_str()), std::string(70, 'a'));
}

}  // namespace
