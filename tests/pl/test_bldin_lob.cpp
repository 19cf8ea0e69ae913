// test_bldin_lob.cpp: the large-object routines called as SYS_CALL calls them: lengths of
// CLOB and BLOB values, reads into an OUT buffer from in-memory values (characters of the
// database's character set, or bytes) and from a stored object (bytes, through a fake
// store), and the entries that answer NULL.
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "core/base/thd.h"
#include "pl/bldin/bldin.h"
#include "pl/bldin/bldin_int.h"
#include "pl/vm/interp.h"
#include "types/charset.h"
#include "types/lob/lob.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

// The fake store: one object, "0123456789ABCDEFGHIJ", behind any locator.
const std::string stored_bytes = "0123456789ABCDEFGHIJ";
// Reports a length of 20 whatever the locator says, and copies the 8 locator bytes into the
// control block. The last parameter is ignored.
void fake_open(LobCtl* ctl, const uint8_t* locator, bool) {
    memcpy(ctl->locator, locator, 8);
    ctl->total_len = stored_bytes.size();
}
// Offsets count from 0 here. A range that runs past the end raises an error and is not shortened,
// so the read routines must cut the amount themselves: 10 bytes from position 15 would mean 14 +
// 10 = 24, more than 20, and only a request for 6 passes.
void fake_read(LobCtl* ctl, uint64_t offset, void* out, uint32_t count) {
    if (offset + count > ctl->total_len) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    memcpy(out, stored_bytes.data() + offset, count);
}
const LobStoreOps fake_store = {fake_open, fake_read};

struct LobArg {
    // Mem is a large-object value built in memory, Stored refers to the object in the fake store
    // and ignores bytes, and Plain puts the bytes straight into the cell as an ordinary value.
    enum Kind { Null, Mem, Stored, Plain } kind;
    std::string bytes;
};

// Replaces the store operations and the database character set for each test and puts both back
// afterwards. UTF-8 is set because the CLOB cases count characters of that set.
struct LobTest : VmTest {
    const LobStoreOps* saved = nullptr;
    // The header that every Stored cell points to. It belongs to the fixture and carries only a
    // tag and a length; the bytes come from the fake store.
    Blob stored{};
    CharSet* saved_cs = nullptr;
    void SetUp() override {
        VmTest::SetUp();
        saved_cs = _curr_thd->db_charset;
        _curr_thd->db_charset = om_charset_utf8_general_ci;
        saved = lob_store_ops;
        lob_store_ops = &fake_store;
        blob_set_tag(&stored, LOB_TAG_STORED);
        stored.len = uint32_t(stored_bytes.size());
    }
    void TearDown() override {
        lob_store_ops = saved;
        _curr_thd->db_charset = saved_cs;
        VmTest::TearDown();
    }
    OMVar cell_of(const LobArg& a) {
        OMVar c{};
        switch (a.kind) {
        case LobArg::Null: break;
        case LobArg::Mem: lob_make_owned(&c, a.bytes.data(), uint32_t(a.bytes.size()), 0); break;
        case LobArg::Stored:
            // The cell refers to the fixture's header and does not own it, which is why the
            // helpers below skip var_clear for a Stored argument.
            c.len_word = VAR_NOTNULL | VAR_OBJECT | VAR_INDIRECT | 16u;
            c.val.ptr = &stored;
            break;
        case LobArg::Plain: var_set_bytes(&c, a.bytes.data(), uint32_t(a.bytes.size())); break;
        }
        return c;
    }
    // A read: "TRUE:<bytes>" / "FALSE:NULL" with the buffer variable's value after it.
    std::string read(BldinRoutine fn, const LobArg& lob, int amount, int offset, bool by_ref = true) {
        OMVar args[4] = {cell_of(lob), {}, {}, {}};
        set_res_i4(&args[1], amount);
        set_res_i4(&args[2], offset);
        OMVar buffer{};
        // The earlier content makes three outcomes visible: new bytes, a buffer set to NULL, and a
        // buffer that was never touched.
        var_set_bytes(&buffer, "old value", 9);
        if (by_ref) {
            // An OUT argument is a cell marked as a reference that points to the caller's
            // variable. The other branch passes a plain value, which gives the routine nothing to
            // write to, so the result must be FALSE and the buffer must keep "old value".
            args[3].len_word = VAR_NOTNULL | PL_REF_BIT | VAR_INDIRECT;
            args[3].val.ptr = &buffer;
        } else {
            var_set_bytes(&args[3], "expr", 4);
        }
        OMVar res{};
        fn(args, &res);
        std::string out = var_is_null(&res) ? "NULL" : (var_truth(&res) ? "TRUE" : "FALSE");
        out += ":" + (var_is_null(&buffer) ? std::string("NULL")
                                           : std::string(static_cast<const char*>(var_data(&buffer)), var_len(&buffer)));
        if (lob.kind != LobArg::Stored) var_clear(&args[0]);
        var_clear(&args[3]);
        var_clear(&buffer);
        var_clear(&res);
        return out;
    }
    // Gives the length in decimal or "NULL", so that a NULL argument and an empty value with
    // length 0 stay apart.
    std::string length(BldinRoutine fn, const LobArg& lob) {
        OMVar arg = cell_of(lob), res{};
        fn(&arg, &res);
        std::string out = var_is_null(&res) ? "NULL" : std::to_string(arg_i4(&res));
        if (lob.kind != LobArg::Stored) var_clear(&arg);
        var_clear(&res);
        return out;
    }
};

const std::string zh = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6";  // four 3-byte characters

// The same 12 bytes count as 4 for a CLOB and 12 for a BLOB. A stored object answers the 20 from
// its header for both.
TEST_F(LobTest, LengthsCountCharactersOfClobsAndBytesOfBlobs) {
    struct Case {
        const char* what;
        BldinRoutine fn;
        LobArg lob;
        std::string want;
    } cases[] = {
        {"clob characters, not bytes", bldin_clob_getlength, {LobArg::Mem, zh}, "4"},
        {"clob ascii", bldin_clob_getlength, {LobArg::Mem, "abc"}, "3"},
        {"clob empty", bldin_clob_getlength, {LobArg::Mem, ""}, "0"},
        {"clob stored", bldin_clob_getlength, {LobArg::Stored, ""}, "20"},
        {"clob NULL", bldin_clob_getlength, {LobArg::Null, ""}, "NULL"},
        {"blob bytes", bldin_blob_getlength, {LobArg::Mem, zh}, "12"},
        {"blob stored", bldin_blob_getlength, {LobArg::Stored, ""}, "20"},
        {"blob NULL", bldin_blob_getlength, {LobArg::Null, ""}, "NULL"},
        // a value held in the cell has no header: its own byte length
        {"blob held in the cell", bldin_blob_getlength, {LobArg::Plain, "12345"}, "5"},
    };
    for (const Case& c : cases) EXPECT_EQ(length(c.fn, c.lob), c.want) << c.what;
}

// Positions start at 1, and values below 1 read from the start. In memory a CLOB is cut in
// characters: 2 from position 2 of the Chinese text skips 3 bytes and copies 6. A BLOB takes bytes
// 2 and 3 of the same text, in the middle of a character. From the store even a CLOB counts bytes,
// so 12 from position 5 gives 456789ABCDEF. A failed read sets the buffer to NULL, except that a
// NULL object leaves it alone.
TEST_F(LobTest, ReadsCutInCharactersFromMemoryAndInBytesFromTheStore) {
    const LobArg abc{LobArg::Mem, "abc"}, ten{LobArg::Mem, "0123456789"}, chinese{LobArg::Mem, zh},
        st{LobArg::Stored, ""};
    struct Case {
        const char* what;
        BldinRoutine fn;
        LobArg lob;
        int amount, offset;
        std::string want;
        bool by_ref = true;
    } cases[] = {
        {"more than there is", bldin_clob_read, abc, 5, 1, "TRUE:abc"},
        {"offset 0 reads from the start", bldin_clob_read, abc, 2, 0, "TRUE:ab"},
        {"negative offset too", bldin_clob_read, abc, 2, -4, "TRUE:ab"},
        {"amount 0", bldin_clob_read, abc, 0, 1, "FALSE:NULL"},
        {"negative amount", bldin_clob_read, abc, -1, 1, "FALSE:NULL"},
        {"offset past the end", bldin_clob_read, abc, 2, 4, "FALSE:NULL"},
        {"buffer is an expression", bldin_clob_read, abc, 2, 1, "FALSE:old value", false},
        {"2 characters from 2 copy 6 bytes", bldin_clob_read, chinese, 2, 2, "TRUE:" + zh.substr(3, 6)},
        {"characters to the end", bldin_clob_read, chinese, 9, 4, "TRUE:" + zh.substr(9, 3)},
        {"stored counts bytes", bldin_clob_read, st, 2, 2, "TRUE:12"},
        {"stored, longer than 8", bldin_clob_read, st, 12, 5, "TRUE:456789ABCDEF"},
        {"stored, cut at its end", bldin_clob_read, st, 10, 15, "TRUE:EFGHIJ"},
        {"stored, past its end", bldin_clob_read, st, 1, 21, "FALSE:NULL"},
        {"blob 4 bytes from 3", bldin_blob_read, ten, 4, 3, "TRUE:2345"},
        {"blob counts bytes of text", bldin_blob_read, chinese, 2, 2, "TRUE:" + zh.substr(1, 2)},
        {"blob past the end", bldin_blob_read, ten, 4, 11, "FALSE:NULL"},
        {"blob stored", bldin_blob_read, st, 3, 18, "TRUE:HIJ"},
        {"blob NULL", bldin_blob_read, {LobArg::Null, ""}, 3, 1, "FALSE:old value"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.fn, c.lob, c.amount, c.offset, c.by_ref), c.want) << c.what;
}

TEST_F(LobTest, AReadReusesTheBufferVariablesOwnBuffer) {
    OMVar args[4] = {cell_of({LobArg::Mem, "a text of twenty-one"}), {}, {}, {}};
    set_res_i4(&args[1], 20);
    set_res_i4(&args[2], 1);
    OMVar buffer{};
    // Reserves more than the 20 bytes the read will deliver, so the routine has no need for a new
    // buffer and the pointer saved next must stay the same.
    var_reserve(&buffer, 64);
    void* own = buffer.own_buf;
    args[3].len_word = VAR_NOTNULL | PL_REF_BIT | VAR_INDIRECT;
    args[3].val.ptr = &buffer;
    OMVar res{};
    bldin_clob_read(args, &res);
    EXPECT_TRUE(var_truth(&res));
    EXPECT_EQ(buffer.own_buf, own);
    EXPECT_EQ(std::string(static_cast<const char*>(var_data(&buffer)), var_len(&buffer)), "a text of twenty-one");
    // a failed read leaves NULL but keeps the buffer for later reads
    set_res_i4(&args[1], 0);
    // With amount 0 the read fails, and the variable must become NULL without giving up its
    // memory.
    bldin_clob_read(args, &res);
    EXPECT_TRUE(var_is_null(&buffer));
    EXPECT_EQ(buffer.own_buf, own);
    var_clear(&args[0]);
    var_clear(&buffer);
}

TEST_F(LobTest, TrimInstrAndSubstrAnswerNull) {
    // The value has spaces at both ends, so a routine that really trimmed would return something
    // other than NULL. Just one cell is passed to all five, which works only as long as none of
    // them reads a second argument.
    for (BldinRoutine fn : {bldin_clob_trim, bldin_clob_ltrim, bldin_clob_rtrim, bldin_clob_instr, bldin_clob_substr}) {
        OMVar arg = cell_of({LobArg::Mem, "  x  "}), res{};
        fn(&arg, &res);
        EXPECT_TRUE(var_is_null(&res));
        var_clear(&arg);
    }
    // and they bind like any other entry
    for (const char* name : {"BLDIN_CLOB_TRIM", "BLDIN_CLOB_SUBSTR", "BLDIN_CLOB_READ", "BLDIN_BLOB_GETLENGTH"})
        EXPECT_NE(get_buildin_func(name), nullptr) << name;
}

}  // namespace
}  // namespace vmtest
