// test_lob.cpp: BLOB and CLOB values: EMPTY_, TO_BLOB, the BINARY and CHAR conversions,
// lengths (CLOB characters against bytes), COMPARE and "=" over memory and stored objects
// (a fake store through lob_store_ops), CONTAINS and the wire forms with LOB_RET on and off.
#include <gtest/gtest.h>

#include <map>

#include "intreal_test_util.h"
#include "registry_routines.h"
#include "types/lob/lob.h"

using namespace irtest;

namespace {

// A fake store: the locator's first byte names an object in `objects`.
std::map<uint8_t, std::string> objects;
void fake_open(LobCtl* ctl, const uint8_t* loc, bool) {
    auto it = objects.find(loc[0]);
    ctl->total_len = it == objects.end() ? 0 : it->second.size();
}
void fake_read(LobCtl* ctl, uint64_t off, void* out, uint32_t n) {
    memcpy(out, objects[ctl->locator[0]].data() + off, n);
}
const LobStoreOps fake_ops = {fake_open, fake_read};

struct FakeStore {
    const LobStoreOps* saved = lob_store_ops;
    FakeStore() { lob_store_ops = &fake_ops; }
    ~FakeStore() {
        lob_store_ops = saved;
        objects.clear();
    }
};

// A LOB cell over a stored object (descriptor kept by the caller).
OMVar stored_cell(Blob* b, uint8_t id, uint32_t len, int8_t cs = 0) {
    memset(b, 0, sizeof *b);
    blob_set_tag(b, LOB_TAG_STORED);
    b->u.locator[0] = id;
    b->len = len;
    b->charset = cs;
    OMVar v{};
    v.len_word = VAR_NOTNULL | VAR_OBJECT | VAR_INDIRECT | 16;
    v.val.ptr = b;
    return v;
}
OMVar lob_of(const std::string& s) {
    OMVar v{};
    lob_make_owned(&v, s.data(), static_cast<uint32_t>(s.size()), 0);
    return v;
}
int i4(const OMVar& v) { return v.val.i4; }
std::string wire_lob(WireOutFn w, OMVar v, bool lob_ret) {
    FakeSession s;
    s.dbc.lob_ret = lob_ret ? 1 : 0;
    w(&v, &s.dbc);
    return s.sent;
}

TEST(Lob, EmptyToBlobAndBinaryRoundTrip) {
    OMVar none[1] = {}, e{}, r{};
    create_empty_lob(none, &e);
    lob_length(&e, &r);
    EXPECT_EQ(i4(r), 0);
    clob_len(&e, &r);
    EXPECT_EQ(i4(r), 0);
    clob_blen(&e, &r);
    EXPECT_EQ(i4(r), 0);
    EXPECT_EQ(hex(wire_lob(clob_output, e, false)), "00 00 00 01 00");
    EXPECT_EQ(hex(wire_lob(clob_output, e, true)), "00 00 00 02 63 00");

    OMVar t = cell_str("0ABC"), b{};
    str2blob_fn(&t, &b);
    lob_length(&b, &r);
    EXPECT_EQ(i4(r), 2);
    lob2bin(&b, -1, &r);
    EXPECT_EQ(hex(std::string(static_cast<const char*>(var_data(&r)), var_len(&r))), "0A BC");
    EXPECT_EQ(hex(wire_lob(blob_output, b, false)), "00 00 00 02 0A BC");
    EXPECT_EQ(hex(wire_lob(blob_output, b, true)), "00 00 00 03 62 0A BC");
    OMVar bad = cell_str("0g");
    EXPECT_EQ(raised([&] { str2blob_fn(&bad, &r); }), ERR_BIT_STR);
    var_clear(&e);
    var_clear(&b);
}

TEST(Lob, ClobCountsCharactersAndBytes) {
    OMVar s = cell_str("中文字"), c{}, r{};
    str2clob(&s, -1, &c);
    clob_len(&c, &r);
    EXPECT_EQ(i4(r), 3);
    clob_blen(&c, &r);
    EXPECT_EQ(i4(r), 9);
    clob2str(&c, -1, &r);
    EXPECT_EQ(str_text(r), "中文字");
    var_clear(&c);
}

TEST(Lob, ContainsTreatsWildcardsInThePattern) {
    struct Case {
        const char* text;
        const char* pat;
        int want;
    };
    const Case cases[] = {{"abcd", "b_d", 1}, {"abXd", "b_d", 1}, {"abd", "b_d", 0}, {"xyz", "y", 1}};
    for (const Case& k : cases) {
        OMVar c = lob_of(k.text), r{};
        OMVar args[2] = {c, cell_str(k.pat)};
        clob_contain_str(args, &r);
        EXPECT_EQ(truth(r), k.want) << k.text << " " << k.pat;
        var_clear(&c);
    }
    OMVar c = lob_of("abc"), r{};
    OMVar args[2] = {c, cell_null()};
    clob_contain_str(args, &r);
    EXPECT_EQ(truth(r), -1);
    var_clear(&c);
}

TEST(Lob, CompareAndEqualityInMemoryAndStored) {
    FakeStore fs;
    objects[1] = "hello world";
    objects[2] = "hello world";
    objects[3] = "hello worle";
    Blob d1, d2, d3;
    OMVar s1 = stored_cell(&d1, 1, 11), s2 = stored_cell(&d2, 2, 11), s3 = stored_cell(&d3, 3, 11);
    OMVar m = lob_of("hello world"), shortv = lob_of("hello"), longv = lob_of("hello world!"), r{};
    struct Case {
        OMVar a, b;
        int sign;
    };
    const Case cases[] = {{s1, s2, 0}, {s1, s3, -1}, {s3, s1, 1}, {s1, m, 0}, {m, s3, -1}, {m, m, 0}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        OMVar args[2] = {cases[i].a, cases[i].b};
        lob_compare(args, &r);
        EXPECT_EQ((i4(r) > 0) - (i4(r) < 0), cases[i].sign) << i;
        lob_equ(args, &r);
        EXPECT_EQ(truth(r), cases[i].sign == 0) << i;
    }
    // different lengths give 1 whichever is longer
    OMVar ab[2] = {shortv, longv}, ba[2] = {longv, shortv};
    lob_compare(ab, &r);
    EXPECT_EQ(i4(r), 1);
    lob_compare(ba, &r);
    EXPECT_EQ(i4(r), 1);
    OMVar withnull[2] = {m, cell_null()};
    lob_ne(withnull, &r);
    EXPECT_EQ(truth(r), -1);
    lob_length(&s1, &r);
    EXPECT_EQ(i4(r), 11);
    var_clear(&m);
    var_clear(&shortv);
    var_clear(&longv);
}

TEST(Lob, StoredValuesOnTheWire) {
    FakeStore fs;
    std::string big(150000, 'x');
    big[149999] = 'y';
    objects[7] = big;
    Blob d;
    OMVar v = stored_cell(&d, 7, static_cast<uint32_t>(big.size()));
    std::string off = wire_lob(blob_output, v, false);
    ASSERT_EQ(off.size(), 4 + big.size());
    EXPECT_EQ(hex(off.substr(0, 4)), "00 02 49 F0");
    EXPECT_EQ(off.substr(4), big);
    // LOB_RET on: a locator text, never the bytes
    std::string on = wire_lob(blob_output, v, true);
    EXPECT_EQ(on.substr(4, 1), "B");
    EXPECT_EQ(on.substr(17), " 150000");
    EXPECT_EQ(on.size(), 4u + 1 + 12 + 7);
    // a CLOB naming character set 5 carries the set number as its 13th text byte
    Blob dc;
    OMVar c = stored_cell(&dc, 7, 1048576, 5);
    std::string con = wire_lob(clob_output, c, true);
    EXPECT_EQ(con[4], 'C');
    EXPECT_EQ(con[4 + 12], '\x05');
    EXPECT_EQ(con.substr(17), " 1048576");
    // through the real store, an object whose let no node holds is refused, never read
    // as empty
    lob_store_ops = fs.saved;
    OMVar r{};
    EXPECT_EQ(raised([&] { lob_length(&v, &r); }), ERR_STORE_SWITCHING);
    lob_store_ops = &fake_ops;
}

}  // namespace

// ---------------------------------------------------------------- system functions
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/thd.h"
#include "storage/file/mount.h"
#include "types/seams/mount_paths.h"
#include "types/sysfn/sysfn.h"

namespace {

TEST(SysFn, NumNullsCountsTheVariableArguments) {
    OMVar args[4] = {cell_i4(3), cell_i4(1), cell_null(), cell_str("a")}, r{};
    bldin_num_nulls(args, &r);
    EXPECT_EQ(r.val.i4, 1);
    bldin_num_nonnulls(args, &r);
    EXPECT_EQ(r.val.i4, 2);
    OMVar none[1] = {cell_i4(0)};
    EXPECT_EQ(raised([&] { bldin_num_nulls(none, &r); }), ERR_TOO_FEW_ARGS);
}

TEST(SysFn, WriteMsgEscapesSeparators) {
    const char raw[] = "a\x1e\r\nb\x1f\tc\\d%s";
    std::string e = escape_log_text(raw, sizeof raw - 1);
    EXPECT_EQ(e, "a\\x1E\\x0D\\x0Ab\\x1F\\x09c\\\\d%s");
    for (char ch : e) EXPECT_GE(static_cast<unsigned char>(ch), 0x20);
    OMVar msg = cell_bytes(raw, sizeof raw - 1), r{};
    write_msg(&msg, &r);
    EXPECT_EQ(truth(r), 1);
}

// A folder mounted as "/T", with the mount table's paths installed as the boot does.
struct MountedDir {
    std::string dir;
    int saved_user;
    const MountPathOps* saved_ops;
    MountedDir() {
        char tmpl[] = "/tmp/svlobXXXXXX";
        dir = mkdtemp(tmpl);
        clear_mount_info();
        add_mount("/T", dir.c_str());
        saved_ops = mount_path_ops;
        mount_path_ops = &mount_path_ops_storage;
        saved_user = _curr_thd->user_id;
        _curr_thd->user_id = 1;
    }
    ~MountedDir() {
        _curr_thd->user_id = saved_user;
        mount_path_ops = saved_ops;
        clear_mount_info();
        std::string cmd = "rm -rf " + dir;
        (void)!system(cmd.c_str());
    }
    void touch(const std::string& name) { fclose(fopen((dir + "/" + name).c_str(), "w")); }
    bool exists(const std::string& name) {
        struct stat st;
        return stat((dir + "/" + name).c_str(), &st) == 0;
    }
};

TEST(SysFn, FileFunctionsAreConfinedToTheMountFolders) {
    MountedDir m;
    m.touch("a.txt");
    m.touch("data.DBF");
    OMVar r{};
    // refused paths: "..", outside every mount, the instance's own files
    struct Case {
        const char* path;
        bool os;
        int err;
    };
    const Case cases[] = {{"/T/../etc/passwd", false, ERR_PATH},
                          {"/NOSUCH/a", false, ERR_PATH},
                          {"/etc/passwd", true, ERR_PATH},
                          {"/T/data.DBF", false, ERR_SYS_FILE_PROTECTED},
                          {"/T/sarvik.ini", false, ERR_SYS_FILE_PROTECTED}};
    for (const Case& c : cases) {
        OMVar p = cell_str(c.path);
        EXPECT_EQ(raised([&] { (c.os ? drop_os_file : drop_file)(&p, &r); }), c.err) << c.path;
    }
    std::string osp = m.dir + "/../x";
    OMVar up = cell_str(osp.c_str());
    EXPECT_EQ(raised([&] { drop_os_file(&up, &r); }), ERR_PATH);
    EXPECT_TRUE(m.exists("data.DBF"));

    OMVar a = cell_str("/T/a.txt");
    file_exists(&a, &r);
    EXPECT_EQ(truth(r), 1);
    file_len(&a, &r);
    EXPECT_EQ(r.val.i8, 0);
    // rename inside the folder: false while the source is missing, true once it exists
    std::string src = m.dir + "/b.txt", dst = m.dir + "/c.txt";
    OMVar pair[2] = {cell_str(src.c_str()), cell_str(dst.c_str())};
    move_os_file(pair, &r);
    EXPECT_EQ(truth(r), 0);
    m.touch("b.txt");
    move_os_file(pair, &r);
    EXPECT_EQ(truth(r), 1);
    EXPECT_TRUE(m.exists("c.txt"));
    drop_file(&a, &r);
    EXPECT_EQ(truth(r), 1);
    EXPECT_FALSE(m.exists("a.txt"));

    // anyone but the administrator is refused before the path is looked at
    _curr_thd->user_id = 5;
    OMVar bad = cell_str("/T/../x");
    EXPECT_EQ(raised([&] { drop_file(&bad, &r); }), ERR_NO_AUTH);
    EXPECT_EQ(raised([&] { file_exists(&a, &r); }), ERR_NO_AUTH);
}

// Without the mount table's paths (before the boot installs them) no path is mapped or
// confined: the functions refuse rather than answer "no such file" or touch the file.
TEST(SysFn, FileFunctionsRefuseBeforeTheMountTableIsInstalled) {
    MountedDir m;
    m.touch("a.txt");
    mount_path_ops = &mount_path_ops_default;
    OMVar r{};
    OMVar db = cell_str("/T/a.txt");
    std::string os = m.dir + "/a.txt";
    OMVar o = cell_str(os.c_str());
    EXPECT_EQ(raised([&] { file_exists(&db, &r); }), 245);
    EXPECT_EQ(raised([&] { dir_exists(&db, &r); }), 245);
    EXPECT_EQ(raised([&] { os_file_exists(&o, &r); }), 245);
    EXPECT_EQ(raised([&] { drop_os_file(&o, &r); }), 245);
    EXPECT_EQ(raised([&] { drop_file(&db, &r); }), 245);
    EXPECT_TRUE(m.exists("a.txt"));
}

}  // namespace
