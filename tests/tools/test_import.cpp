// test_import.cpp: import records turned into row values (text and binary forms, every
// conversion rule), the batch inserter (one inserter per partition slot, batches of
// 8,192, stores of its own without the bulk-load lock, a failed fill of a made table
// emptied), the queued importer (ten pool
// tasks inserting with the indexes kept, their errors raised to the producer, a repeated
// key of an index-organised table refused, a failed fill of a made table emptied), and
// the import positions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/fault.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/threads/task_pool_test_hooks.h"
#include "harness/byte_session.h"
#include "pl/bldin/bldin.h"
#include "stmt/ddl_alter_fixture.h"
#include "stmt/dml/dml_write.h"
#include "catalog/systables/sys_tables.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/table/table_row_seam.h"
#include "storage/block/row.h"
#include "storage/table/table_rownum.h"
#include "tools/bulk_import.h"
#include "tools/import_record.h"
#include "tools/import_stmt.h"
#include "types/convert.h"

namespace {

struct ImportTest : AlterDdlTest {
    // The cell as text ("NULL" for a NULL cell).
    static std::string shown(OMVar* c, int type) {
        if (var_is_null(c)) return "NULL";
        if (type == TYPE_BOOL) return var_truth(c) > 0 ? "true" : "false";
        if (type == TYPE_CHAR || type == TYPE_BIN) return std::string(static_cast<const char*>(var_data(c)), var_len(c));
        OMVar out{};
        EXPECT_TRUE(convert_data(c, TypeID(type), &out, TYPE_CHAR, -1));
        std::string s(static_cast<const char*>(var_data(&out)), var_len(&out));
        var_clear(&out);
        return s;
    }
    // The record's cells as text joined by "|", or "E<number>" when it was refused.
    std::string convert(const char* table_name, std::string line, char sep) {
        std::string got;
        int err = in_trans([&] {
            Table* t = table(table_name);
            Record* rec = new_sys_record(t);
            line.push_back('\0');
            text2record(t, line.data(), uint32_t(line.size() - 1), sep, rec);
            for (int i = 0; i < t->field_num; i++) {
                if (i) got += "|";
                got += shown(&rec->cols[i], t->fields[i].type->type_id);
            }
        });
        return err ? "E" + std::to_string(err) : got;
    }
    // One field converted to a type, as text; "E<number>" when refused.
    std::string field(int type, const char* text, int form = FIELD_TEXT) {
        std::string got;
        std::string buf = text;
        buf.push_back('\0');
        int err = raised([&] {
            OMVar c{};
            str2var(type, -1, buf.data(), buf.data() + strlen(text), &c, form);
            got = shown(&c, type);
            var_clear(&c);
        });
        return err ? "E" + std::to_string(err) : got;
    }
};

TEST_F(ImportTest, TextRecordsFillTheColumnsInOrder) {
    ASSERT_EQ(run("CREATE TABLE R (A INTEGER, B VARCHAR(10), C VARCHAR(10))"), 0) << _curr_thd->err_text;
    struct Case {
        const char* line;
        const char* want;
    } cases[] = {
        {"1,,NULL,", "1|NULL|NULL"},           // an empty field and the word NULL give NULL
        {"2,nUlL,x,", "2|NULL|x"},             // NULL in any letter case
        {"3,NULLS,x,", "3|NULLS|x"},           // only the whole word
        {"4,b,c,extra,fields", "4|b|c"},       // fields past the columns are ignored
        {"5,b", "E1160"},                      // one field short
        {"x5,b,c,", "E71"},                    // not a number
        {"99999999999,b,c,", "E73"},           // beyond INTEGER
        {" 6 ,b,c,", "6|b|c"},                 // the integer reader's own blanks
    };
    for (const Case& c : cases) EXPECT_EQ(convert("R", c.line, ','), c.want) << c.line;
}

TEST_F(ImportTest, AFieldBecomesAValueOfItsColumnType) {
    struct Case {
        int type;
        const char* text;
        const char* want;
    } cases[] = {
        {TYPE_BOOL, "true", "true"},
        {TYPE_BOOL, "TrUe", "true"},
        {TYPE_BOOL, "t", "true"},
        {TYPE_BOOL, "T", "true"},
        {TYPE_BOOL, "yes", "false"},
        {TYPE_BOOL, "1", "false"},
        {TYPE_BOOL, "F", "false"},
        {TYPE_R8, "12.5abc", "12.5"},  // the leading number, no error
        {TYPE_R4, "2.25", "2.25"},
        {TYPE_R8, "1e400", "E73"},  // past the range: refused, never an infinity
        {TYPE_R8, "-1e400x", "E73"},
        {TYPE_R4, "1e39", "E73"},
        {TYPE_R8, "1e-400", "0"},  // below the smallest value: zero
        {TYPE_NUM, "-12345.678", "-12345.678"},
        {TYPE_NUM, "1.2.3", "E71"},
        {TYPE_I1, "200", "E73"},
        {TYPE_I8, "-9000000000", "-9000000000"},
        {TYPE_BIN, "0A", "0A"},  // bytes as sent, no hexadecimal decoding
        {TYPE_CHAR, "", "NULL"},
        {TYPE_I4, "", "NULL"},
        {TYPE_DATE, "2020-01-02", "2020-01-02 00:00:00"},
        {TYPE_DATE, "2020-13-40", "E*"},
    };
    for (const Case& c : cases) {
        std::string got = field(c.type, c.text);
        if (std::string(c.want) == "E*") EXPECT_EQ(got[0], 'E') << c.text;
        else EXPECT_EQ(got, c.want) << c.type << " " << c.text;
    }
    // an empty CHAR field of a binary record is the empty string, not NULL
    EXPECT_EQ(field(TYPE_CHAR, "", FIELD_BINARY), "");
    EXPECT_EQ(field(TYPE_I4, "", FIELD_BINARY), "NULL");
}

TEST_F(ImportTest, GuidTextGivesItsSixteenBytes) {
    auto guid = [&](const char* text, std::string* bytes) {
        std::string buf = text;
        buf.push_back('\0');
        return raised([&] {
            OMVar c{};
            str2var(TYPE_GUID, -1, buf.data(), buf.data() + strlen(text), &c, FIELD_TEXT);
            ASSERT_EQ(var_len(&c), 16u);
            bytes->assign(static_cast<const char*>(var_data(&c)), 16);
            var_clear(&c);
        });
    };
    std::string b;
    ASSERT_EQ(guid("00112233-4455-6677-8899-AaBbCcDdEeFf", &b), 0);
    const uint8_t want[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(b, std::string(reinterpret_cast<const char*>(want), 16));
    // fewer digits: the rest stays zero
    ASSERT_EQ(guid("ab", &b), 0);
    EXPECT_EQ(b, std::string("\xab") + std::string(15, '\0'));
    EXPECT_EQ(guid("0011223344556677889900112233445g", &b), ERR_DATA_FORMAT);
    EXPECT_EQ(guid("001122334455667788990011223344556", &b), ERR_DATA_FORMAT);  // a 33rd digit
}

TEST_F(ImportTest, BinaryRecordsCarryANullBitmapAndLengthPrefixedFields) {
    ASSERT_EQ(run("CREATE TABLE BR (A INTEGER, B VARCHAR(10), C VARCHAR(10), D INTEGER)"), 0) << _curr_thd->err_text;
    // column k owns bits 2k (NULL) and 2k+1 (u32 length) of the bitmap byte
    auto rec = [](uint8_t bitmap, const std::vector<std::pair<int, std::string>>& fields) {
        std::string r(1, char(bitmap));
        for (auto& [w, v] : fields) {
            uint8_t b[4];
            if (w == 4) put_u32be(b, uint32_t(v.size()));
            else put_u16be(b, uint16_t(v.size()));
            r.append(reinterpret_cast<char*>(b), size_t(w));
            r += v;
        }
        return r;
    };
    // A = "7", B empty (the empty string), C NULL, D through a u32 length
    EXPECT_EQ(convert("BR", rec(0x10 | 0x80, {{2, "7"}, {2, ""}, {4, "42"}}), 0), "7||NULL|42");
    // an empty INTEGER field is NULL
    EXPECT_EQ(convert("BR", rec(0x00, {{2, ""}, {2, "x"}, {2, "y"}, {2, "1"}}), 0), "NULL|x|y|1");
    // a length running past the record is refused, never read beyond it
    EXPECT_EQ(convert("BR", rec(0x00, {{2, "1"}}) + std::string("\x00\x09", 2) + "ab", 0), "E1160");
    EXPECT_EQ(convert("BR", std::string(), 0), "E1160");
}

TEST_F(ImportTest, ADroppedColumnTakesNoField) {
    ASSERT_EQ(run("CREATE TABLE DR (A INTEGER, B VARCHAR(10), C INTEGER)"), 0) << _curr_thd->err_text;
    // a dropped column keeps its number and holds no value
    Table* t = table("DR");
    ASSERT_TRUE(t);
    t->fields[2].deleted = 1;
    EXPECT_EQ(convert("DR", "1,x,", ','), "1|x|NULL");
    EXPECT_EQ(convert("DR", "1,", ','), "E1160");
    // binary records leave it out of the bitmap and the fields
    EXPECT_EQ(convert("DR", std::string("\x00\x00\x01" "5\x00\x01y", 7), 0), "5|y|NULL");
    t->fields[2].deleted = 0;
}

TEST_F(ImportTest, BatchesOfRowsGoStraightIntoTheStores) {
    ASSERT_EQ(run("CREATE TABLE B1 (A INTEGER, B VARCHAR(10))"), 0) << _curr_thd->err_text;
    int err = in_trans([&] {
        Table* t = table("B1");
        TableImport1 imp(t);
        EXPECT_EQ(imp.inserters(), 1);  // one inserter for an unpartitioned table
        EXPECT_TRUE(imp.lock_held());
        // with the bulk-load lock the inserter starts in the chain's last store
        EXPECT_EQ(imp.inserter(0)->current_gsto(), get_tail_gstore(t->gsto_no, nullptr));
        Record* rec = new_sys_record(t);
        for (int i = 1; i <= int(PartiImport1::RING); i++) {
            var_set_fixed(&rec->cols[0], 4);
            rec->cols[0].val.i4 = i;
            var_set_bytes(&rec->cols[1], "row", 3);
            imp.insert(rec);
            // the 8,192nd row sends the batch at once; fewer rows wait
            EXPECT_EQ(imp.inserter(0)->queued(), uint32_t(i) % PartiImport1::RING) << i;
        }
        imp.insert(rec);
        EXPECT_EQ(imp.inserter(0)->queued(), 1u);
        imp.flush();
        EXPECT_EQ(imp.inserter(0)->queued(), 0u);
    });
    ASSERT_EQ(err, 0) << _curr_thd->err_text;
    EXPECT_EQ(get_table_row_num(table("B1"), false, false), int64_t(PartiImport1::RING) + 1);
}

TEST_F(ImportTest, AnInserterWithoutTheLockWritesOnlyIntoAStoreOfItsOwn) {
    ASSERT_EQ(run("CREATE TABLE B2 (A INTEGER)"), 0) << _curr_thd->err_text;
    int err = in_trans([&] {
        Table* t = table("B2");
        uint32_t tail = get_tail_gstore(t->gsto_no, nullptr);
        PartiImport1 own(t->gsto_no, t->pct_free, false);
        EXPECT_NE(own.current_gsto(), tail);
        EXPECT_EQ(get_tail_gstore(t->gsto_no, nullptr), own.current_gsto());
        PartiImport1 shared(t->gsto_no, t->pct_free, true);
        EXPECT_EQ(shared.current_gsto(), own.current_gsto());
    });
    ASSERT_EQ(err, 0) << _curr_thd->err_text;
}

TEST_F(ImportTest, PositionsAreKeptPerImportNumber) {
    auto pos = [&](int64_t n) {
        OMVar k{};
        var_set_i8(&k, n);
        CScan s(0, sys_tables[SYSTAB_IMPORT_LOGS], "IMPORT_NO", &k, false);
        return s.begin() && s.next() ? get_field_i8(&s, "IMPORT_POS") : int64_t(-1);
    };
    ASSERT_EQ(in_trans([&] {
                  reg_import_pos(77, 0, 3);  // first import under the number
                  reg_import_pos(0, 0, 5);   // no number: nothing
                  reg_import_pos(78, 0, 0);  // nothing read: nothing
              }),
              0)
        << _curr_thd->err_text;
    EXPECT_EQ(pos(77), 3);
    EXPECT_EQ(pos(78), -1);
    EXPECT_EQ(pos(0), -1);
    // the next import was told 3 and read 4 more; the row survives its caller's rollback
    EXPECT_NE(in_trans(
                  [&] {
                      reg_import_pos(77, 3, 4);
                      om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
                  },
                  false),
              0);
    EXPECT_EQ(pos(77), 7);
}

}  // namespace

namespace {

// The import routines over a client whose stream is a fixed byte string.
struct ImportRoutineTest : ImportTest {
    static std::string u32(uint32_t v) {
        uint8_t b[4];
        put_u32be(b, v);
        return std::string(reinterpret_cast<char*>(b), 4);
    }
    // import number 0, the lines, then the closing length 0
    static std::string stream(const std::vector<std::string>& lines) {
        std::string s(8, '\0');
        for (const std::string& l : lines) s += u32(uint32_t(l.size())) + l;
        return s + u32(0);
    }
    static OMVar text_cell(const char* s) {
        OMVar c{};
        var_set_bytes(&c, s, uint32_t(strlen(s)));
        return c;
    }
    // Calls the routine with the client's bytes; the result as text ("I4:0", "I8:n") or
    // "E<number>", and how many bytes of the stream were read.
    std::string call(bool txt, const char* name, int mode, const char* sep, bool null_last, const std::string& bytes,
                     size_t* read) {
        ByteSession bs(bytes.data(), bytes.size(), 301);
        DBC* saved = _curr_thd->session;
        _curr_thd->session = &bs.dbc;
        OMVar args[4] = {text_cell(name), {}, text_cell(sep), text_cell("x")};
        var_set_fixed(&args[1], 4);
        args[1].val.i4 = mode;
        int last = txt ? 3 : 2;
        if (null_last) var_set_null(&args[last]);
        OMVar res{};
        int err = raised([&] {
            if (txt) bldin_import_table_from_txt(args, &res);
            else bldin_import_table_from_net(args, &res);
        });
        _curr_thd->session = saved;
        *read = bs.pos;
        std::string out = err ? "E" + std::to_string(err)
                              : (var_len(&res) == 8 ? "I8:" + std::to_string(res.val.i8) : "I4:" + std::to_string(res.val.i4));
        for (OMVar& a : args) var_clear(&a);
        return out;
    }
};

TEST_F(ImportRoutineTest, TheRoutinesImportRowByRowFromTheCallersClient) {
    ASSERT_EQ(run("CREATE TABLE RT (A INTEGER, B VARCHAR(10))"), 0) << _curr_thd->err_text;
    committed([&] {
        Table* t = table("RT");
        Record* r = new_sys_record(t);
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = 9;
        insert_table_row(t, r, 0);
    });
    size_t read = 0;
    const std::string rows = stream({"1;a", "2;b;", "x;c"});
    // a mode outside 0 to 2, or a NULL argument: 0 and the connection untouched
    EXPECT_EQ(call(true, "RT", 3, ";", false, rows, &read), "I4:0");
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(call(true, "RT", 1, ";", true, rows, &read), "I4:0");
    EXPECT_EQ(read, 0u);
    // mode 2 empties the table first; every line read counts, the refused one too
    EXPECT_EQ(call(true, "RT", 2, ";", false, rows, &read), "I8:3");
    EXPECT_EQ(read, rows.size());
    EXPECT_EQ(get_table_row_num(table("RT"), false, false), 2);
    // the network form takes binary records: a bitmap byte, then u16-framed fields
    std::string rec = std::string(1, '\0') + std::string("\x00\x01", 2) + "7" + std::string("\x00\x02", 2) + "zz";
    EXPECT_EQ(call(false, "RT", 0, "", false, stream({rec}), &read), "I8:1");
    EXPECT_EQ(get_table_row_num(table("RT"), false, false), 3);
    EXPECT_EQ(call(false, "NO_SUCH", 0, "", false, stream({rec}), &read), "E191");
}

}  // namespace

// The queued importer with a pool of task workers to run its ten insert tasks.
struct QueuedImportTest : ImportTest {
    int saved_grp = g_task_sched_grp, saved_tcp = g_tcp_thd_num, saved_thd = g_task_thd_num;
    void start() override {
        ImportTest::start();
        task_set_handler(TASK_IMPORT, TableImport2::import_task);
        g_task_sched_grp = 2;
        g_tcp_thd_num = 1;
        g_task_thd_num = 4;
        init_task_pool();
        for (int i = 0; i < 400 && task_idle_num.load() < 4; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void TearDown() override {
        test_task_pool_stop();
        task_set_handler(TASK_IMPORT, nullptr);
        g_task_sched_grp = saved_grp;
        g_tcp_thd_num = saved_tcp;
        g_task_thd_num = saved_thd;
        ImportTest::TearDown();
    }
    // Queues rows (k, k) for every k of keys, then flushes; the error number and its
    // level (0 when none).
    std::pair<int, int> fill(const char* name, const std::vector<int>& keys, bool flush = true) {
        std::pair<int, int> got{0, 0};
        int err = in_trans([&] {
            Table* t = table(name);
            try {
                TableImport2 imp(t);
                EXPECT_EQ(imp.workers(), TableImport2::WORKERS);
                Record* rec = new_sys_record(t);
                for (int k : keys) {
                    var_set_fixed(&rec->cols[0], 4);
                    rec->cols[0].val.i4 = k;
                    var_set_fixed(&rec->cols[1], 4);
                    rec->cols[1].val.i4 = k;
                    imp.insert(rec);
                }
                if (flush) imp.flush();
            } catch (OMEx& e) {
                got = {e.number, e.level};
                clear_error_record();
            }
        });
        EXPECT_EQ(err, 0) << _curr_thd->err_text;
        return got;
    }
    static std::vector<int> range(int n) {
        std::vector<int> v;
        for (int i = 1; i <= n; i++) v.push_back(i);
        return v;
    }
};

TEST_F(QueuedImportTest, WorkersStoreEveryRowAndKeepTheIndexes) {
    // more rows than may be in flight, so the producer waits for the workers
    const int n = TableImport2::IN_FLIGHT * 2 + 7;
    struct Case {
        const char* ddl;
        const char* name;
    } cases[] = {
        {"CREATE TABLE Q1 (A INTEGER, B INTEGER)", "Q1"},
        {"CREATE TABLE Q2 (A INTEGER PRIMARY KEY, B INTEGER) ORGANIZATION INDEX", "Q2"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(c.ddl), 0) << _curr_thd->err_text;
        if (std::string(c.name) == "Q1") {
            ASSERT_EQ(run("CREATE UNIQUE INDEX Q1_A ON Q1 (A)"), 0) << _curr_thd->err_text;
        }
        EXPECT_EQ(fill(c.name, range(n)), std::make_pair(0, 0)) << c.name;
        EXPECT_EQ(get_table_row_num(table(c.name), false, false), int64_t(n)) << c.name;
        // the unique keys went into the index with the rows
        for (int k : {1, n / 2, n}) EXPECT_NE(put(c.name, k, 0), 0) << c.name << " " << k;
        EXPECT_EQ(put(c.name, n + 1, 0), 0) << c.name << ": " << _curr_thd->err_text;
    }
}

TEST_F(QueuedImportTest, AWorkersErrorReachesTheProducerAtLevelThree) {
    ASSERT_EQ(run("CREATE TABLE Q3 (A INTEGER, B INTEGER)"), 0) << _curr_thd->err_text;
    // every worker meets a failing store write: the producer, waiting for room or at
    // flush, gets the worker's error at level 3 and is never left waiting
    setenv("SV_FAULTS", "tools.import2.row:error", 1);
    init_fault_points();
    for (int n : {3, TableImport2::IN_FLIGHT * 2}) {
        auto got = fill("Q3", range(n));
        EXPECT_EQ(got, std::make_pair(int(ERR_DISK_SPACE), int(ERR_LVL_ERROR))) << n;
    }
    unsetenv("SV_FAULTS");
    init_fault_points();
    // dropped without flush: the workers are stopped and nothing hangs or is stored
    EXPECT_EQ(fill("Q3", range(3), false), std::make_pair(0, 0));
    EXPECT_EQ(fill("Q3", range(5)), std::make_pair(0, 0));
}

// A key that repeats among the queued rows of an index-organised table: the worker that
// meets it second fails, flush raises the unique-key error, and no key is stored twice
// (each row stored is counted once, as a key present).
TEST_F(QueuedImportTest, ARepeatedKeyOfAnIndexOrganisedTableFailsTheFillAndIsStoredOnce) {
    ASSERT_EQ(run("CREATE TABLE Q4 (A INTEGER PRIMARY KEY, B INTEGER) ORGANIZATION INDEX"), 0) << _curr_thd->err_text;
    const int n = 60;
    std::vector<int> keys = range(n);
    keys.push_back(n / 2);
    EXPECT_EQ(fill("Q4", keys), std::make_pair(int(ERR_DUP_VAL_ON_INDEX), int(ERR_LVL_ERROR)));
    int64_t counted = get_table_row_num(table("Q4"), false, false);
    int present = 0;
    ASSERT_EQ(in_trans([&] {
                  for (int k = 1; k <= n; k++) present += put("Q4", k, 0) == ERR_DUP_VAL_ON_INDEX;
              }, false),
              0);
    EXPECT_GE(present, 1);
    EXPECT_EQ(counted, int64_t(present));
}

// CREATE TABLE ... AS SELECT fills an index-organised table on a cluster through the
// queued importer: every row counted, and a fill that meets a repeated key leaves the
// table it created empty rather than half filled.
TEST_F(QueuedImportTest, AFillOfAMadeIndexOrganisedTableFailsWholeOnARepeatedKey) {
    // the tools' services as the server installs them, put back afterwards
    const BulkFillOps* saved_fill = bulk_fill_ops;
    const BldinImportOps* saved_bldin = bldin_import_ops;
    init_import_services();
    ASSERT_EQ(run("CREATE TABLE Q5 (A INTEGER PRIMARY KEY, B INTEGER) ORGANIZATION INDEX"), 0) << _curr_thd->err_text;
    auto fill_made = [&](const std::vector<int>& keys) {
        int got = 0;
        EXPECT_EQ(in_trans([&] {
                      void* f = bulk_fill_ops->begin(table("Q5"));
                      try {
                          Record* rec = new_sys_record(table("Q5"));
                          for (int k : keys) {
                              var_set_fixed(&rec->cols[0], 4);
                              rec->cols[0].val.i4 = k;
                              var_set_fixed(&rec->cols[1], 4);
                              rec->cols[1].val.i4 = k;
                              bulk_fill_ops->insert(f, rec);
                          }
                          bulk_fill_ops->flush(f);
                      } catch (OMEx& e) {
                          got = e.number;
                          clear_error_record();
                      }
                      bulk_fill_ops->end(f);
                  }),
                  0);
        return got;
    };
    const int n = TableImport2::IN_FLIGHT + 300;
    std::vector<int> keys = range(n);
    keys.insert(keys.begin() + 10, 5);
    EXPECT_EQ(fill_made(keys), int(ERR_DUP_VAL_ON_INDEX));
    EXPECT_EQ(get_table_row_num(table("Q5"), false, false), 0);
    for (int k : {1, 5, n}) EXPECT_EQ(in_trans([&] { EXPECT_EQ(put("Q5", k, 0), 0) << k; }, false), 0);
    EXPECT_EQ(fill_made(range(n)), 0);
    EXPECT_EQ(get_table_row_num(table("Q5"), false, false), int64_t(n));
    bulk_fill_ops = saved_fill;
    bldin_import_ops = saved_bldin;
    for (int kind : {TASK_LOAD_PARSE, TASK_LOAD_INSERT, TASK_STREAM_SYNC}) task_set_handler(kind, nullptr);
}

// A LOAD stopped by a repeated key while its client still sends: the server reads the
// rest of the stream up to its end mark and no further, so the next request starts where
// the client put it. The refused line's piece comes first and more pieces follow than the
// loader keeps queued, so the reader meets the stop before the stream's end every time.
TEST_F(QueuedImportTest, ALoadStoppedByARepeatedKeyReadsItsStreamToItsEndMark) {
    const BulkFillOps* saved_fill = bulk_fill_ops;
    const BldinImportOps* saved_bldin = bldin_import_ops;
    init_import_services();
    ASSERT_EQ(run("CREATE TABLE LU (ID INTEGER, V VARCHAR(10))"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("CREATE UNIQUE INDEX LU_V ON LU (V)"), 0) << _curr_thd->err_text;
    auto u32 = [](uint32_t v) {
        uint8_t b[4];
        put_u32be(b, v);
        return std::string(reinterpret_cast<char*>(b), 4);
    };
    auto piece = [&](const std::vector<std::string>& lines) {
        std::string body;
        for (const std::string& l : lines) body += u32(uint32_t(l.size())) + l;
        return u32(uint32_t(lines.size())) + u32(uint32_t(body.size())) + body;
    };
    std::string bytes(8, '\0');
    bytes += piece({"1,p,", "2,p,"});
    for (int k = 3; k < 400; k++) bytes += piece({std::to_string(k) + ",v" + std::to_string(k) + ","});
    bytes += u32(0);
    const size_t end_mark = bytes.size();
    bytes += "NEXT";  // the client's next request
    ByteSession bs(bytes.data(), bytes.size(), 301);
    bs.dbc.sess_type = DBC_TCP;
    const bool saved_enable = g_enable_stream_import;
    g_enable_stream_import = true;
    DBC* saved = _curr_thd->session;
    _curr_thd->session = &bs.dbc;
    // the statement itself, as the server's dispatcher hands it on
    int err = raised([&] {
        List* l = parse_request(&fs.dbc,
                                "LOAD TABLE LU FROM STREAM RECORDS DELIMITED BY '\\n' FIELDS TERMINATED BY ',' PARALLEL 4, 4");
        ASSERT_NE(l, nullptr);
        do_import(static_cast<Node*>(lfirst(l)));
    });
    _curr_thd->session = saved;
    g_enable_stream_import = saved_enable;
    EXPECT_EQ(err, 0) << _curr_thd->err_text;
    EXPECT_EQ(bs.pos, end_mark);
    EXPECT_TRUE(bs.dbc.alive);
    // the lines before the refused one stay; none after it went in
    EXPECT_EQ(get_table_row_num(table("LU"), false, false), 1);
    bulk_fill_ops = saved_fill;
    bldin_import_ops = saved_bldin;
    for (int kind : {TASK_IMPORT, TASK_LOAD_PARSE, TASK_LOAD_INSERT, TASK_STREAM_SYNC}) task_set_handler(kind, nullptr);
}

// CREATE TABLE ... AS SELECT fills a heap table on a cluster through the batch inserter,
// whose batches have no undo: a fill that fails after a batch went out, on the SELECT's
// side (ended without flush) or its own (a row no partition takes), leaves the table it
// made empty; a whole fill keeps every row.
TEST_F(ImportTest, AFailedFillOfAMadeHeapTableLeavesItEmpty) {
    const BulkFillOps* saved_fill = bulk_fill_ops;
    const BldinImportOps* saved_bldin = bldin_import_ops;
    init_import_services();
    const int n = int(PartiImport1::RING) + 5;  // one batch stored, rows still queued
    const struct {
        const char* ddl;
        const char* name;
        bool bad_row;  // a last row out of every partition
        bool flush;
        int err;
        int64_t rows;
    } cases[] = {
        {"CREATE TABLE H1 (A INTEGER, B VARCHAR(10))", "H1", false, false, 0, 0},
        {"CREATE TABLE H2 (A INTEGER, B VARCHAR(10)) PARTITION BY RANGE(A) PARTITIONS ((100000))", "H2", true, true,
         ERR_ROW_NO_PARTITION, 0},
        {"CREATE TABLE H3 (A INTEGER, B VARCHAR(10))", "H3", false, true, 0, n},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(c.ddl), 0) << _curr_thd->err_text;
        int got = 0;
        EXPECT_EQ(in_trans([&] {
                      Table* t = table(c.name);
                      void* f = bulk_fill_ops->begin(t);
                      try {
                          Record* rec = new_sys_record(t);
                          for (int i = 1; i <= n + (c.bad_row ? 1 : 0); i++) {
                              var_set_fixed(&rec->cols[0], 4);
                              rec->cols[0].val.i4 = i > n ? 200000 : i;
                              var_set_bytes(&rec->cols[1], "row", 3);
                              bulk_fill_ops->insert(f, rec);
                          }
                          if (c.flush) bulk_fill_ops->flush(f);
                      } catch (OMEx& e) {
                          got = e.number;
                          clear_error_record();
                      }
                      bulk_fill_ops->end(f);
                  }),
                  0);
        EXPECT_EQ(got, c.err);
        EXPECT_EQ(get_table_row_num(table(c.name), false, false), c.rows);
        // an emptied table takes rows again
        EXPECT_EQ(in_trans([&] { EXPECT_EQ(put(c.name, 7, -1), 0); }, false), 0);
    }
    bulk_fill_ops = saved_fill;
    bldin_import_ops = saved_bldin;
    for (int kind : {TASK_IMPORT, TASK_LOAD_PARSE, TASK_LOAD_INSERT, TASK_STREAM_SYNC}) task_set_handler(kind, nullptr);
}

// The direct loader with its chunk copies made by a stand-in that records them.
struct ChunkImportTest : QueuedImportTest {
    struct Copy {
        uint32_t gsto, sto;
        int32_t rows;
    };
    static inline std::mutex mu;
    static inline std::vector<Copy> copies;
    static inline bool refuse = false;
    RowRoadOps ops{};
    const RowRoadOps* saved = nullptr;
    static uint32_t copy_chunk(MStore* ms, uint32_t gsto, uint32_t sto) {
        std::lock_guard<std::mutex> g(mu);
        copies.push_back({gsto, sto, ms->row_num});
        return refuse ? 0 : sto;
    }
    void start() override {
        QueuedImportTest::start();
        task_set_handler(TASK_STREAM_SYNC, stream_sync_task);
        copies.clear();
        refuse = false;
        saved = row_road_ops;
        ops = *row_road_ops;
        ops.repli_local_memory_store = copy_chunk;
        row_road_ops = &ops;
    }
    void TearDown() override {
        row_road_ops = saved;
        task_set_handler(TASK_STREAM_SYNC, nullptr);
        QueuedImportTest::TearDown();
    }
    // Loads n rows (k, a text of width bytes) into name; the error number, 0 when none.
    int load(const char* name, int n, int width, uint32_t* first_gsto = nullptr) {
        int got = 0;
        int err = in_trans([&] {
            Table* t = table(name);
            try {
                TableImport3 imp(t);
                EXPECT_EQ(imp.inserters(), 1);
                if (first_gsto) *first_gsto = imp.inserter(0)->current_gsto();
                Record* rec = new_sys_record(t);
                std::string v(size_t(width), 'x');
                for (int k = 1; k <= n; k++) {
                    var_set_fixed(&rec->cols[0], 4);
                    rec->cols[0].val.i4 = k;
                    var_set_bytes(&rec->cols[1], v.data(), uint32_t(v.size()));
                    imp.insert(rec);
                }
                imp.flush();
            } catch (OMEx& e) {
                got = e.number;
                EXPECT_EQ(e.level, ERR_LVL_ERROR);
                clear_error_record();
            }
        });
        EXPECT_EQ(err, 0) << _curr_thd->err_text;
        return got;
    }
};

TEST_F(ChunkImportTest, FullChunksGoToEveryCopyOfFreshStoresOfTheChain) {
    ASSERT_EQ(run("CREATE TABLE C1 (A INTEGER, B VARCHAR(8000))"), 0) << _curr_thd->err_text;
    uint32_t tail = 0;
    ASSERT_EQ(in_trans([&] { tail = get_tail_gstore(table("C1")->gsto_no, nullptr); }), 0);
    // rows of nearly a block each: more than two chunks' worth, so a memory store is reused
    const int n = heap_blks_per_chunk() * 2 + heap_blks_per_chunk() / 2;
    uint32_t first = 0;
    ASSERT_EQ(load("C1", n, 6000, &first), 0);
    // the empty last store of the chain takes the first chunk
    EXPECT_EQ(first, tail);
    std::lock_guard<std::mutex> g(mu);
    ASSERT_EQ(copies.size(), 3u);
    // the copies are tasks of their own and record themselves in the order they finish
    int rows = 0;
    std::set<uint32_t> stores;
    for (const Copy& c : copies) {
        rows += c.rows;
        stores.insert(c.gsto);
    }
    EXPECT_EQ(stores.size(), copies.size());  // each chunk its own store
    EXPECT_EQ(stores.count(tail), 1u);
    EXPECT_EQ(rows, n);
}

TEST_F(ChunkImportTest, ALoadStartsInAnEmptyStoreAndFailsWhenNoCopyTakesAChunk) {
    ASSERT_EQ(run("CREATE TABLE C2 (A INTEGER, B INTEGER)"), 0) << _curr_thd->err_text;
    ASSERT_EQ(put("C2", 1, 1), 0);
    uint32_t tail = 0;
    ASSERT_EQ(in_trans([&] { tail = get_tail_gstore(table("C2")->gsto_no, nullptr); }), 0);
    // a store holding a row is never written by a direct load; a chunk that no copy
    // takes fails the load at flush
    refuse = true;
    int err = in_trans([&] {
        Table* t = table("C2");
        TableImport3 imp(t);
        EXPECT_NE(imp.inserter(0)->current_gsto(), tail);
        Record* rec = new_sys_record(t);
        var_set_fixed(&rec->cols[0], 4);
        rec->cols[0].val.i4 = 2;
        imp.insert(rec);
        try {
            imp.flush();
            ADD_FAILURE() << "a chunk no copy took was reported stored";
        } catch (OMEx& e) {
            EXPECT_EQ(e.number, ERR_DISK_SPACE);
            EXPECT_EQ(e.level, ERR_LVL_ERROR);
            clear_error_record();
        }
    });
    EXPECT_EQ(err, 0) << _curr_thd->err_text;
}
