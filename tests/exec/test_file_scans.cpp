// test_file_scans.cpp: the file-table scans: heap records (cut short, appended between
// calls, packed rows that lie about their size), delimited text (BOM, separators, rows
// that end the scan), str2var by type with its range errors, the file-name lock id, path
// confinement, open failures, and the log tables read back from the server's own log.
#include "core/base/log.h"
#include "file_scan_fixture.h"

namespace {

TEST_F(FileScanTest, FileNameLockIdHashesTheUpperCasedPath) {
    EXPECT_EQ(file_name_lock_id(""), 0x9000000000000000ull);
    EXPECT_EQ(file_name_lock_id("a"), 0x9000000000000041ull);
    EXPECT_EQ(file_name_lock_id("A"), file_name_lock_id("a"));
    // The remainder is taken of the signed hash (a long path wraps negative) as C does.
    const char* long_path = "/some/rather/long/path/to/a/heap/file.dat";
    int32_t h = 0;
    for (const char* p = long_path; *p; p++) {
        char c = (*p >= 'a' && *p <= 'z') ? char(*p - 32) : *p;
        h = int32_t(uint32_t(h) * 37u ^ uint32_t(int32_t(static_cast<signed char>(c))));
    }
    EXPECT_EQ(file_name_lock_id(long_path), 0x9000000000000000ull | uint32_t(h % 1048583));
}

TEST_F(FileScanTest, TextRowsSplitIntoColumns) {
    const std::vector<TypeID> ty{TYPE_I4, TYPE_CHAR, TYPE_I4};
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> rows;
    } cases[] = {
        {"plain rows", "1,a,2\n3,b,4\n", {"1|a|2", "3|b|4"}},
        {"a BOM changes nothing", "\xEF\xBB\xBF" "1,a,2\n3,b,4\n", {"1|a|2", "3|b|4"}},
        {"an unterminated last row is not returned", "1,a,2\n3,b,4", {"1|a|2"}},
        {"fewer fields leave NULLs, extra fields are ignored", "1,a\n5,b,6,7,8\n", {"1|a|NULL", "5|b|6"}},
        {"a row of one field ends the scan", "1,a,2\nalone\n3,b,4\n", {"1|a|2"}},
        {"an empty line ends the scan", "1,a,2\n\n3,b,4\n", {"1|a|2"}},
        {"empty fields are NULL for every type", ",,\n", {"NULL|NULL|NULL"}},
    };
    for (const Case& c : cases) {
        write(path("t.txt"), c.bytes);
        EXPECT_EQ(text_rows(ftab(path("t.txt"), ty)), c.rows) << c.what;
    }
    // Separators of several bytes, with a row separator whose prefix repeats in it.
    write(path("m.txt"), "1::x##;##2::y##;#3::z##;##");
    EXPECT_EQ(text_rows(ftab(path("m.txt"), {TYPE_I4, TYPE_CHAR}, FILE_FMT_TEXT, "##;##", "::")),
              (V{"1|x", "2|y##;#3"}));
}

TEST_F(FileScanTest, TextScanEndsForGoodAndBeginsAgainFromTheStart) {
    write(path("e.txt"), "\xEF\xBB\xBF" "1,\n\n2,\n");
    FileTable* t = ftab(path("e.txt"), {TYPE_I4});
    auto pl = plan<TextScan>(curr_mem(), t, cols_of(t), 1, nullptr, uint16_t(0), uint8_t(0));
    char* ws = pl.ws();
    TextScan& s = *pl.scan;
    s.init(ws);
    for (int pass = 0; pass < 2; pass++) {  // a second begin without stop starts over
        ASSERT_EQ(s.begin(ws), 1);
        ASSERT_EQ(s.next(ws), 1);
        EXPECT_EQ(cell_text(s.state(ws)->row[0], TYPE_I4), "1");
        EXPECT_EQ(s.next(ws), 0);  // the empty line ends the scan ...
        EXPECT_EQ(s.next(ws), 0);  // ... and the rows after it are not read later
    }
    s.stop(ws);
    s.clean(ws);
}

TEST_F(FileScanTest, FieldConversionByType) {
    struct Case {
        TypeID type;
        const char* field;
        const char* value;
    } cases[] = {
        {TYPE_BOOL, "t", "true"},        {TYPE_BOOL, "T", "true"},       {TYPE_BOOL, "true", "true"},
        {TYPE_BOOL, "True", "true"},     {TYPE_BOOL, "TRUE", "true"},    {TYPE_BOOL, "1", "false"},
        {TYPE_BOOL, "yes", "false"},     {TYPE_BOOL, "F", "false"},      {TYPE_BOOL, "TRUEX", "false"},
        {TYPE_CHAR, "abc  ", "abc"},     {TYPE_CHAR, "  abc", "  abc"},  {TYPE_CHAR, "   ", " "},
        {TYPE_I1, "-128", "-128"},       {TYPE_I2, " 300x", "300"},      {TYPE_I4, "abc", "0"},
        {TYPE_I8, "-9223372036854775808", "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        write(path("f.txt"), std::string(c.field) + ",\n");
        EXPECT_EQ(text_rows(ftab(path("f.txt"), {c.type})), V{c.value}) << c.field;
    }
}

TEST_F(FileScanTest, ValuesBeyondTheirTypeRaise73WithTheLine) {
    struct Case {
        TypeID type;
        const char* field;
    } cases[] = {{TYPE_I1, "300"}, {TYPE_I2, "40000"}, {TYPE_I4, "99999999999"}, {TYPE_I8, "99999999999999999999"}};
    for (const Case& c : cases) {
        write(path("o.txt"), std::string("1,\n") + c.field + ",\n");
        FileTable* t = ftab(path("o.txt"), {c.type});
        OMEx e = error_of([&] { text_rows(t); });
        EXPECT_EQ(e.number, ERR_DATA_LEN) << c.field;
        EXPECT_EQ(e.level, ERR_LVL_ERROR);
        EXPECT_NE(strstr(_curr_thd->err_text, "line 2"), nullptr) << _curr_thd->err_text;
    }
}

TEST_F(FileScanTest, TextOpenAndSeparatorErrors) {
    OMEx e = error_of([&] { text_rows(ftab(path("missing.txt"), {TYPE_I4})); });
    EXPECT_EQ(e.number, ERR_EXT_TABLE_FILE_NOT_FOUND);
    // A row separator longer than the matcher's table is refused when the plan is built.
    e = error_of([&] {
        PlanBuild pb;
        TextScan s(curr_mem(), ftab(path("x"), {TYPE_I4}, FILE_FMT_TEXT, std::string(33, ';')), nullptr, 0, nullptr,
                   0, 0);
    });
    EXPECT_EQ(e.number, ERR_BAD_PARAMETER);
    write(path("dir"), "");
    e = error_of([&] { text_rows(ftab(path("dir") + "/below", {TYPE_I4})); });
    EXPECT_EQ(e.number, ERR_OPEN_FILE);
}

TEST_F(FileScanTest, HeapRecordsReadAndChecked) {
    const std::vector<TypeID> ty{TYPE_I4, TYPE_CHAR};
    const std::string p = path("h.dat");
    write(p, record(1, "one") + record(2, "a longer value here"));
    EXPECT_EQ(heap_rows(ftab(p, ty, FILE_FMT_HEAP)), (V{"1|one", "2|a longer value here"}));
    // A record cut short, or whose trailer differs, ends the scan quietly there.
    std::string full = record(1, "one") + record(2, "two") + record(3, "three");
    write(p, full.substr(0, full.size() - 3));
    EXPECT_EQ(heap_rows(ftab(p, ty, FILE_FMT_HEAP)), (V{"1|one", "2|two"}));
    write(p, record(1, "one") + record(2, "two", -1, 7) + record(3, "three"));
    EXPECT_EQ(heap_rows(ftab(p, ty, FILE_FMT_HEAP)), V{"1|one"});
    // A missing file has no rows; any other open failure raises.
    EXPECT_TRUE(heap_rows(ftab(path("none.dat"), ty, FILE_FMT_HEAP)).empty());
    write(path("plain"), "");
    EXPECT_EQ(error_of([&] { heap_rows(ftab(path("plain") + "/x", ty, FILE_FMT_HEAP)); }).number, ERR_OPEN_FILE);
}

TEST_F(FileScanTest, HeapPackedRowsThatLieAreRefused) {
    const std::string p = path("bad.dat");
    // N smaller than the packed row: the row's own lengths overrun the record.
    write(p, shrunk_record(7, "a value long enough to matter"));
    EXPECT_EQ(error_of([&] { heap_rows(ftab(p, {TYPE_I4, TYPE_CHAR}, FILE_FMT_HEAP)); }).number, ERR_DATA_FORMAT);
    // A row of more columns than the table has.
    write(p, record(7, "x"));
    EXPECT_EQ(error_of([&] { heap_rows(ftab(p, {TYPE_I4}, FILE_FMT_HEAP)); }).number, ERR_DATA_FORMAT);
    // Fewer outputs than stored columns: only the outputs are filled.
    FileTable* t = ftab(p, {TYPE_I4, TYPE_CHAR}, FILE_FMT_HEAP);
    auto pl = plan<HeapScan>(curr_mem(), t, cols_of(t), 1, nullptr, uint16_t(0), uint8_t(0));
    EXPECT_EQ(run_all<HeapScan>(t, *pl.scan, pl.ws()), V{"7"});
}

TEST_F(FileScanTest, HeapRecordAppendedBetweenCallsIsReturned) {
    const std::string p = path("grow.dat");
    write(p, record(1, "one"));
    FileTable* t = ftab(p, {TYPE_I4, TYPE_CHAR}, FILE_FMT_HEAP);
    auto pl = plan<HeapScan>(curr_mem(), t, cols_of(t), 2, nullptr, uint16_t(0), uint8_t(0));
    char* ws = pl.ws();
    HeapScan& s = *pl.scan;
    s.init(ws);
    ASSERT_EQ(s.begin(ws), 1);
    ASSERT_EQ(s.next(ws), 1);
    write(p, record(2, "two"), true);
    ASSERT_EQ(s.next(ws), 1);
    EXPECT_EQ(text(s.state(ws)->row[1]), "two");
    EXPECT_EQ(s.next(ws), 0);
    // Nothing there yet is not the end of the file: a later record is still found.
    write(p, record(3, "three"), true);
    EXPECT_EQ(s.next(ws), 1);
    s.stop(ws);
    s.clean(ws);
}

TEST_F(FileScanTest, PathsFromSqlStayInsideTheMounts) {
    write(path("in.txt"), "1,\n");
    FileTable* ok = ftab(path("in.txt"), {TYPE_I4});
    ok->path_from_sql = 1;
    EXPECT_EQ(text_rows(ok), V{"1"});
    const std::string outside = root + "/outside.txt";
    write(outside, "2,\n");
    FileTable* dots = ftab(root + "/CATA/../outside.txt", {TYPE_I4});
    dots->path_from_sql = 1;
    EXPECT_EQ(error_of([&] { text_rows(dots); }).number, ERR_PATH);
    ASSERT_EQ(symlink(outside.c_str(), path("link.txt").c_str()), 0);
    FileTable* link = ftab(path("link.txt"), {TYPE_I4}, FILE_FMT_HEAP);
    link->path_from_sql = 1;
    EXPECT_EQ(error_of([&] { heap_rows(link); }).number, ERR_PATH);
}

TEST_F(FileScanTest, TraceLogReadBackColumnByColumn) {
    ASSERT_EQ(mkdir("OMLOG", 0770) == 0 || errno == EEXIST, true);
    init_err_mgr();
    reg_sys_trace("LEAFCAT", "hello %d", 5);
    reg_sys_trace("LEAFCAT", "second");
    close_err_mgr();
    Table* t = get_sys_table(1, "SYS_TRACE_LOG");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, TAB_FILE);
    EXPECT_EQ(t->hdr.obj_id, 133);
    auto* ft = static_cast<FileTable*>(t);
    auto pl = plan<TextScan>(curr_mem(), ft, cols_of(t), t->field_num, nullptr, uint16_t(0), uint8_t(0));
    char* ws = pl.ws();
    pl.scan->init(ws);
    ASSERT_EQ(pl.scan->begin(ws), 1);
    // Other lines of the fixture's own tracing come first; ours are the last two.
    std::vector<std::string> ours;
    while (pl.scan->next(ws)) {
        OMVar* c = pl.scan->state(ws)->row;
        if (text(c[2]) != "LEAFCAT") continue;
        EXPECT_EQ(cell_text(c[0], TYPE_I4), std::to_string(my_node_id));  // NODEID
        EXPECT_FALSE(var_is_null(&c[3]));                                   // TRACE_TIME
        ours.push_back(text(c[4]));                                         // MESSAGE
    }
    EXPECT_EQ(ours, (V{"hello 5", "second"}));
    pl.scan->stop(ws);
    pl.scan->clean(ws);
}

}  // namespace
