// test_bldin_families.cpp: the built-in routine families called as SYS_CALL calls them
// (argument cells, a NULL result cell): RAW, value encryption, session and output, time and
// error backtrace. Byte strings in the case tables are hexadecimal.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <string>
#include <vector>

#include "catalog/security/auth_cache.h"
#include "core/base/cluster_facts.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/utils.h"
#include "storage/file/mount.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"
#include "crypto/aes_modes.h"
#include "pl/bldin/bldin.h"
#include "pl/bldin/bldin_int.h"
#include "pl/vm/vm_sql.h"
#include "txn/trans.h"
#include "types/charset.h"
#include "types/session_vars.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

// Takes two digits per byte, so "0F27" gives the bytes 0F and 27. An odd last digit is dropped
// because the loop needs a full pair, and an empty string gives an empty value.
std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}
// Digits come out in upper case, so expected strings in the case tables must be written in upper
// case to compare equal. Reading through uint8_t keeps bytes from 80 up non-negative, so both
// halves index the digit table within its 16 entries. A length of 0 gives "".
std::string hex(const void* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = static_cast<const uint8_t*>(p)[i];
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

// One argument cell: NULL, bytes, or a 4-byte integer.
struct Arg {
    // Null is the default, so Arg{} is a NULL argument. An empty Bytes argument is something else:
    // a value that is present and has length 0, which many routines answer differently. Big
    // carries an 8-byte integer.
    enum Kind { Null, Bytes, Int, Big } kind = Null;
    std::string bytes;
    int64_t i = 0;
};
Arg N() { return Arg{}; }
// H decodes hexadecimal while S takes its text as it stands, so H("41") and S("A") build the same
// argument.
Arg H(const std::string& h) { return Arg{Arg::Bytes, unhex(h), 0}; }
Arg S(const std::string& s) { return Arg{Arg::Bytes, s, 0}; }
Arg I(int32_t v) { return Arg{Arg::Int, "", v}; }
Arg L(int64_t v) { return Arg{Arg::Big, "", v}; }

// Builds at least 12 cells whatever the case supplies, so a routine that looks at arguments the
// case left out finds NULL cells and not memory past the array. The caller has to clear every cell
// after the call.
std::vector<OMVar> cells_of(const std::vector<Arg>& args) {
    std::vector<OMVar> cells(args.size() < 12 ? 12 : args.size());  // room for the widest routine
    for (size_t k = 0; k < args.size(); k++) {
        OMVar& c = cells[k];
        switch (args[k].kind) {
        // A value-initialised cell already reads as NULL, so there is nothing to set.
        case Arg::Null: break;
        case Arg::Bytes: var_set_bytes(&c, args[k].bytes.data(), uint32_t(args[k].bytes.size())); break;
        case Arg::Int: set_res_i4(&c, int32_t(args[k].i)); break;
        case Arg::Big: set_res_i8(&c, args[k].i); break;
        }
    }
    return cells;
}

// A call's outcome: "E<number>" for an error, "NULL", "I<n>" for a 4-byte integer result
// when asked, else the result's bytes in hexadecimal.
std::string call(BldinRoutine fn, const std::vector<Arg>& args, bool int_result = false) {
    std::vector<OMVar> cells = cells_of(args);
    OMVar res{};
    std::string out;
    try {
        fn(cells.data(), &res);
        // NULL is tested first, so a NULL result is "NULL" even when an integer was asked for. A
        // result that is present but empty becomes "", which keeps the two apart in the tables.
        if (var_is_null(&res)) out = "NULL";
        else if (int_result) out = "I" + std::to_string(arg_i4(&res));
        else out = hex(var_data(&res), var_len(&res));
    } catch (OMEx1& e) {
        out = "E" + std::to_string(e.number);
        EXPECT_TRUE(var_is_null(&res)) << "a refusal leaves the result NULL";
    }
    var_clear(&res);
    for (OMVar& c : cells) var_clear(&c);
    return out;
}

// The flag stands last and defaults to false, so only rows that expect an "I<n>" answer have to
// spell it out.
struct Case {
    const char* what;
    BldinRoutine fn;
    std::vector<Arg> args;
    std::string want;
    bool int_result = false;
};

// Rows run in table order, which matters where one row changes state that a later row or check
// sees, as in the session context and kill tests. EXPECT_EQ lets the remaining rows run after a
// mismatch, and the label tells which row failed.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(call(c.fn, c.args, c.int_result), c.want) << c.what;
}

// The tables expect 578 for an argument the routine refuses and 963 for a value that would be too
// long.
const std::string E578 = "E578", E963 = "E963";

TEST_F(VmTest, RawBitwiseAndNumberConversions) {
    uint8_t one_d[8];
    const double d = 1.5;
    memcpy(one_d, &d, 8);
    // Both byte orders of the double are derived here. On a little-endian machine 1.5 lies in
    // memory as 000000000000F83F, and walking the bytes from 7 down to 0 gives 3FF8000000000000,
    // the high-byte-first form expected for order 1.
    std::string d_mem = hex(one_d, 8), d_be;
    for (int i = 7; i >= 0; i--) d_be += hex(one_d + i, 1);
    // The double travels as its 64 bits inside an 8-byte integer cell. The memcpy keeps the bit
    // pattern, whereas assigning d to the integer would store 1.
    Arg dbl{Arg::Bytes, "", 0};
    dbl.kind = Arg::Big;
    memcpy(&dbl.i, &d, 8);
    // The shorter operand of a bitwise routine counts as extended with zero bytes: 0F0F and FF
    // gives 0F00, while or gives FF0F. Order 1 puts the high byte first and order 2 the low byte;
    // order 3 is expected to match order 2, which holds on a little-endian machine. A numeric may
    // have 17 bytes, here one leading byte and 32 digits for the other 16. With 34 digits it has
    // 18 and is refused as too long, while an empty one or one starting with 3F is refused as a
    // bad argument.
    run_cases({
        {"and", bldin_raw_bit_and, {H("0F0F"), H("FF")}, "0F00"},
        {"or", bldin_raw_bit_or, {H("0F0F"), H("FF")}, "FF0F"},
        {"xor", bldin_raw_bit_xor, {H("0F0F"), H("FF")}, "F00F"},
        {"and, longer second", bldin_raw_bit_and, {H("FF"), H("0F0F")}, "0F00"},
        {"and NULL", bldin_raw_bit_and, {H("0F"), N()}, "NULL"},
        {"or NULL", bldin_raw_bit_or, {N(), H("0F")}, "NULL"},
        {"complement", bldin_raw_complement, {H("00FF0F")}, "FF00F0"},
        {"complement NULL", bldin_raw_complement, {N()}, "NULL"},
        {"integer order 1", bldin_integer2raw, {I(1), I(1)}, "00000001"},
        {"integer order 2", bldin_integer2raw, {I(1), I(2)}, "01000000"},
        {"integer order 3", bldin_integer2raw, {I(1), I(3)}, "01000000"},
        {"integer order 4", bldin_integer2raw, {I(1), I(4)}, E578},
        {"integer NULL", bldin_integer2raw, {N(), I(1)}, "NULL"},
        {"integer NULL order", bldin_integer2raw, {I(1), N()}, "NULL"},
        {"raw to integer order 1", bldin_raw2integer, {H("00000001"), I(1)}, "I1", true},
        {"raw to integer order 2", bldin_raw2integer, {H("01000000"), I(2)}, "I1", true},
        {"raw to integer, longer raw", bldin_raw2integer, {H("0000000102"), I(1)}, "I1", true},
        // a RAW shorter than the width supplies the low bytes; the rest are zero
        {"raw to integer, short raw order 1", bldin_raw2integer, {H("0102"), I(1)}, "I258", true},
        {"raw to integer, short raw order 2", bldin_raw2integer, {H("0201"), I(2)}, "I258", true},
        {"raw to integer NULL", bldin_raw2integer, {N(), I(1)}, "NULL"},
        {"double order 2", bldin_double2raw, {dbl, I(2)}, d_mem},
        {"double order 1", bldin_double2raw, {dbl, I(1)}, d_be},
        {"raw to double", bldin_raw2double, {H(d_be), I(1)}, d_mem},
        {"numeric to raw", bldin_numeric2raw, {H("020F27")}, "020F27"},
        {"raw to numeric", bldin_raw2numeric, {H("020F27")}, "020F27"},
        {"raw to numeric, 17 bytes", bldin_raw2numeric, {H("00" + std::string(32, '1'))}, "00" + std::string(32, '1')},
        {"raw to numeric, 18 bytes", bldin_raw2numeric, {H("00" + std::string(34, '1'))}, E963},
        {"raw to numeric, empty", bldin_raw2numeric, {H("")}, E578},
        {"raw to numeric, scale 63", bldin_raw2numeric, {H("3F01")}, E578},
        {"raw to numeric NULL", bldin_raw2numeric, {N()}, "NULL"},
    });
}

TEST_F(VmTest, RawCompareConcatAndCopies) {
    // Two digits make a byte, so these are 32767 bytes and 1 byte. Joined they reach 32768, one
    // more than the limit the concat row checks.
    const std::string k32767(2 * 32767, 'A'), k1(2, 'B');
    // Concat reads twelve arguments, so its rows fill all of them. Twelve NULLs must give an empty
    // value, not NULL.
    std::vector<Arg> twelve_null(12, N());
    std::vector<Arg> too_long = {H(k32767), H(k1)};
    // Compare answers the 1-based position of the first difference, or 0 when equal, after filling
    // the shorter value with the pad byte, zero by default. With pad 02, 01 becomes 010202 and
    // differs from 010203 at position 3. One NULL side answers 1, two answer 0. Copys with a count
    // of 0 or less gives an empty value but a NULL count gives NULL, and 2 bytes taken 16384 times
    // make 32768, past the limit.
    run_cases({
        {"compare shorter first", bldin_raw_compare, {H("0102"), H("010200"), N()}, "I0", true},
        {"compare longer first", bldin_raw_compare, {H("010200"), H("0102"), N()}, "I0", true},
        {"compare differ", bldin_raw_compare, {H("0102"), H("0103"), N()}, "I2", true},
        {"compare pad", bldin_raw_compare, {H("01"), H("010203"), H("02")}, "I3", true},
        {"compare pad matches", bldin_raw_compare, {H("01"), H("010202"), H("02")}, "I0", true},
        {"compare both NULL", bldin_raw_compare, {N(), N(), N()}, "I0", true},
        {"compare a NULL", bldin_raw_compare, {N(), H("01"), N()}, "I1", true},
        {"compare b NULL", bldin_raw_compare, {H("01"), N(), N()}, "I1", true},
        {"concat all NULL", bldin_raw_concat, twelve_null, ""},
        {"concat skips NULL", bldin_raw_concat, {H("01"), N(), H("0203"), N(), N(), N(), N(), N(), N(), N(), N(), H("04")},
         "01020304"},
        {"concat 32768 bytes", bldin_raw_concat, too_long, E963},
        {"copys", bldin_raw_copys, {H("0102"), I(3)}, "010201020102"},
        {"copys 0", bldin_raw_copys, {H("0102"), I(0)}, ""},
        {"copys negative", bldin_raw_copys, {H("0102"), I(-2)}, ""},
        {"copys too long", bldin_raw_copys, {H("0102"), I(16384)}, E963},
        {"copys NULL n", bldin_raw_copys, {H("0102"), N()}, "NULL"},
        {"length", bldin_raw_length, {H("010203")}, "I3", true},
        {"length NULL", bldin_raw_length, {N()}, "NULL"},
        {"reverse", bldin_raw_reverse, {H("010203")}, "030201"},
        {"reverse long", bldin_raw_reverse, {H("0102030405060708090A")}, "0A090807060504030201"},
        {"to text", bldin_raw2varchar2, {H("41424344")}, "41424344"},
        {"to nvarchar", bldin_raw2nvarchar2, {S("a longer text value")}, hex("a longer text value", 19)},
        {"from text", bldin_varchar22raw, {S("xyz")}, "78797A"},
        {"from text NULL", bldin_varchar22raw, {N()}, "NULL"},
    });
}

TEST_F(VmTest, RawOverlaySubstrTranslateAndRanges) {
    // The 256 byte values from 00 to FF in order, which xrange must return when both bounds are
    // NULL. The counter is an int because a uint8_t would wrap to 0 before it reached 256.
    std::string all;
    for (int b = 0; b < 256; b++) {
        uint8_t x = uint8_t(b);
        all += hex(&x, 1);
    }
    // Overlay takes source, target, position, length and pad: AA at position 4 of 0102 needs one
    // filler byte, giving 010200AA. Position 32767 with length 2 would end at byte 32768 and is
    // refused as too long. Translate drops a byte that has no partner in the shorter "to" list, so
    // 010203 becomes 0903. Transliterate, whose "to" comes before its "from", writes the pad
    // instead and gives 09FF03. Without a "from", each byte is its own index into "to": 00 gives
    // AA, 01 gives BB, and 02 falls past the end and gives 00.
    run_cases({
        {"overlay past the end", bldin_raw_overlay, {H("AA"), H("0102"), I(4), N(), H("00")}, "010200AA"},
        {"overlay inside", bldin_raw_overlay, {H("AABB"), H("01020304"), I(2), I(2), N()}, "01AABB04"},
        {"overlay len beyond source", bldin_raw_overlay, {H("AA"), H("0102"), I(1), I(3), H("FF")}, "AAFFFF"},
        {"overlay defaults", bldin_raw_overlay, {H("AA"), H("0102"), N(), N(), N()}, "AA02"},
        {"overlay empty source", bldin_raw_overlay, {H(""), H("0102"), I(1), I(1), N()}, E578},
        {"overlay NULL target", bldin_raw_overlay, {H("AA"), N(), I(1), I(1), N()}, E578},
        {"overlay pos 0", bldin_raw_overlay, {H("AA"), H("01"), I(0), I(1), N()}, E578},
        {"overlay negative len", bldin_raw_overlay, {H("AA"), H("01"), I(1), I(-1), N()}, E578},
        {"overlay too long", bldin_raw_overlay, {H("AA"), H("01"), I(32767), I(2), N()}, E963},
        {"substr negative pos", bldin_raw_substr, {H("0102030405"), I(-2), N()}, "0405"},
        {"substr long len", bldin_raw_substr, {H("0102030405"), I(2), I(10)}, "02030405"},
        {"substr len", bldin_raw_substr, {H("0102030405"), I(2), I(2)}, "0203"},
        {"substr pos past end", bldin_raw_substr, {H("0102030405"), I(6), N()}, E578},
        {"substr pos 0", bldin_raw_substr, {H("0102030405"), I(0), N()}, E578},
        {"substr len 0", bldin_raw_substr, {H("0102030405"), I(1), I(0)}, E578},
        {"substr NULL pos", bldin_raw_substr, {H("01"), N(), N()}, "NULL"},
        {"translate", bldin_raw_translate, {H("010203"), H("0102"), H("09")}, "0903"},
        {"translate NULL r", bldin_raw_translate, {N(), H("01"), H("02")}, "NULL"},
        {"translate NULL to", bldin_raw_translate, {H("01"), H("01"), N()}, E578},
        {"translate empty from", bldin_raw_translate, {H("01"), H(""), H("02")}, E578},
        {"transliterate", bldin_raw_transliterate, {H("010203"), H("09"), H("0102"), H("FF")}, "09FF03"},
        {"transliterate no from", bldin_raw_transliterate, {H("000102"), H("AABB"), N(), N()}, "AABB00"},
        {"transliterate NULL r", bldin_raw_transliterate, {N(), H("09"), H("01"), N()}, E578},
        {"xrange wraps", bldin_raw_xrange, {H("FE"), H("01")}, "FEFF0001"},
        {"xrange NULL bounds", bldin_raw_xrange, {N(), N()}, all},
        {"xrange one", bldin_raw_xrange, {H("41"), H("41")}, "41"},
    });
}

TEST_F(VmTest, RawConvertBetweenCharacterSets) {
    const std::string zh = "中文";
    CharSet* gbk = load_charset("GBK");
    ASSERT_NE(gbk, nullptr);
    int n = 0;
    // The expected GBK bytes come from strconv itself, so the table checks that the routine picks
    // the two character sets in the right direction, not the conversion tables. The length is
    // taken from n, which strconv fills in.
    const char* g = strconv(curr_mem(), om_charset_utf8_general_ci, gbk, zh.data(), int(zh.size()), &n);
    const std::string gbk_hex = hex(g, size_t(n));
    run_cases({
        {"utf8 to gbk", bldin_raw_convert, {S(zh), S("UTF8"), S("GBK")}, gbk_hex},
        {"gbk to utf8", bldin_raw_convert, {H(gbk_hex), S("GBK"), S("UTF8")}, hex(zh.data(), zh.size())},
        {"same set", bldin_raw_convert, {H("0102"), S("GBK"), S("GBK")}, "0102"},
        {"unknown first", bldin_raw_convert, {H("01"), S("NOSUCH"), S("ALSO_NOT")}, "E154"},
        {"unknown second", bldin_raw_convert, {H("01"), S("GBK"), S("NOSUCH")}, "E154"},
        {"NULL", bldin_raw_convert, {N(), S("GBK"), S("UTF8")}, "NULL"},
    });
    // The NULL row at the end raises nothing, so the thread still holds the text of the last
    // refusal, which must name the unknown set.
    EXPECT_NE(std::string(_curr_thd->err_text).find("NOSUCH"), std::string::npos);
}

// ---------------------------------------------------------------- encryption

std::string aes(bool enc, const std::string& data, int mode, const std::string& key, const Arg& iv) {
    // The data goes in as raw bytes but the answer comes back in hexadecimal, so a round trip must
    // pass the ciphertext through unhex before decrypting. The vector is an Arg rather than a
    // string so that it can also be NULL.
    return call(enc ? bldin_enctypt1 : bldin_dectypt1, {S(data), I(mode), S(key), iv});
}

TEST_F(VmTest, EncryptionModesKeysAndVectors) {
    const std::string key16 = "0123456789abcdef", data16 = "sixteen bytes!!!", iv = "an iv of 16 byte";
    // A mode is a sum of three parts: the algorithm in the low byte, the chaining in steps of 256
    // and the padding in steps of 4096. The first is 6 + 256 + 4096 = 4358, the second 6 + 768 +
    // 8192 = 8966. The refusals further down leave out one part at a time.
    const int cbc = 6 + 256 + 4096, ecb0 = 6 + 768 + 8192;
    const std::string c = aes(true, data16, cbc, key16, S(iv));
    // A value that fills its 16-byte block exactly still gets a whole block of padding, which is
    // what lets decryption tell padding from data.
    EXPECT_EQ(c.size(), 64u) << c;  // 32 bytes
    EXPECT_EQ(unhex(aes(false, unhex(c), cbc, key16, S(iv))), data16);
    // With padding 8192 a value is only filled up to the next block: 20 bytes grow to 32, and 32
    // bytes stay 32 with no extra block.
    EXPECT_EQ(aes(true, std::string(20, 'x'), ecb0, key16, N()).size(), 64u);
    EXPECT_EQ(aes(true, std::string(32, 'x'), ecb0, key16, N()).size(), 64u);
    // CFB and OFB decrypt with the forward schedule
    for (int chaining : {512, 1024}) {
        const int mode = 8 + chaining + 4096;
        // The text has 17 bytes, one more than a block, so the round trip covers a partly filled
        // last block as well as a full one. Algorithm 8 also has to extend the 16-byte key.
        const std::string e = aes(true, "some text to hide", mode, key16, S(iv));
        EXPECT_EQ(unhex(aes(false, unhex(e), mode, key16, S(iv))), "some text to hide") << chaining;
    }
    // key sizes: algorithm 4 takes the size from the key; 6 cuts to 16 bytes; 8 pads with zeros
    const std::string key20 = "twenty bytes of key!";
    // A 20-byte key under algorithm 4 must act as under 7 and unlike 6. Comparing ciphertexts
    // shows which key size was chosen without looking inside the routine.
    EXPECT_EQ(aes(true, data16, 4 + 256 + 4096, key20, N()), aes(true, data16, 7 + 256 + 4096, key20, N()));
    EXPECT_NE(aes(true, data16, 4 + 256 + 4096, key20, N()), aes(true, data16, 6 + 256 + 4096, key20, N()));
    EXPECT_EQ(aes(true, data16, 6 + 256 + 4096, key20, N()), aes(true, data16, 6 + 256 + 4096, key20.substr(0, 16), N()));
    // The 10 bytes of the key and 22 zeros make the 32 bytes algorithm 8 uses, so writing the
    // zeros out must change nothing.
    EXPECT_EQ(aes(true, data16, 8 + 256 + 4096, "ten bytes!", N()),
              aes(true, data16, 8 + 256 + 4096, std::string("ten bytes!") + std::string(22, '\0'), N()));
    // a short or missing vector is 16 zero bytes
    EXPECT_EQ(aes(true, data16, cbc, key16, S("short")), aes(true, data16, cbc, key16, S(std::string(16, '\0'))));
    EXPECT_EQ(aes(true, data16, cbc, key16, N()), aes(true, data16, cbc, key16, S(std::string(16, '\0'))));
    // The value is looked at before the rest: an empty one comes back empty even though mode and
    // key are NULL, which would otherwise be refused. Algorithm 4 has no size for a 33-byte key.
    // An unknown chaining, unlike a missing one, is expected to give an empty result and no error.
    run_cases({
        {"empty value", bldin_enctypt1, {S(""), N(), N(), N()}, ""},
        {"NULL value", bldin_dectypt1, {N(), I(cbc), S(key16), N()}, "NULL"},
        {"NULL mode", bldin_enctypt1, {S(data16), N(), S(key16), N()}, E578},
        {"NULL key", bldin_enctypt1, {S(data16), I(cbc), N(), N()}, E578},
        {"empty key", bldin_enctypt1, {S(data16), I(cbc), S(""), N()}, E578},
        {"no chaining or padding", bldin_enctypt1, {S(data16), I(6), S(key16), N()}, E578},
        {"no padding", bldin_enctypt1, {S(data16), I(6 + 256), S(key16), N()}, E578},
        {"algorithm 9", bldin_enctypt1, {S(data16), I(9 + 256 + 4096), S(key16), N()}, E578},
        {"algorithm 4, 33-byte key", bldin_enctypt1, {S(data16), I(4 + 256 + 4096), S(std::string(33, 'k')), N()}, E578},
        {"unknown chaining", bldin_enctypt1, {S(data16), I(6 + 0x500 + 4096), S(key16), N()}, ""},
    });
}

// ---------------------------------------------------------------- session and output

struct Kills {
    // One log for all the operations, in call order, so a test can check the sequence across them
    // as well as the arguments.
    std::vector<std::string> calls;
    // When not 0, the faked kill of a remote root transaction raises this error number.
    int remote_error = 0;
};
// The lambdas in fake_ops capture nothing, so they log into this shared object. SetUp replaces it,
// which keeps the calls of one test out of the next.
Kills kills;
// Every operation set here only writes its name and arguments to the log, so the tests can ask for
// kills without ending a real session or transaction.
BldinSysOps fake_ops() {
    BldinSysOps o{};
    o.kill_session = [](uint32_t id) { kills.calls.push_back("kill_session " + std::to_string(id)); };
    o.kill_session_trans = [](uint32_t id) { kills.calls.push_back("kill_session_trans " + std::to_string(id)); };
    o.rfc_kill_root_trans = [](int node, uint64_t id) {
        kills.calls.push_back("rfc_kill_root_trans " + std::to_string(node) + " " + std::to_string(id));
        // The call is logged before it raises, so a failed attempt still shows up in the expected
        // sequence.
        if (kills.remote_error) om_raise2(ERR_LVL_ERROR, kills.remote_error);
    };
    o.rfc_kill_session = [](int node, uint32_t id) {
        kills.calls.push_back("rfc_kill_session " + std::to_string(node) + " " + std::to_string(id));
    };
    o.rfc_kill_session_trans = [](int node, uint32_t id) {
        kills.calls.push_back("rfc_kill_session_trans " + std::to_string(node) + " " + std::to_string(id));
    };
    o.abort_proxy_trans = [](int node, uint64_t id) {
        kills.calls.push_back("abort_proxy_trans " + std::to_string(node) + " " + std::to_string(id));
    };
    return o;
}

// Points the global operation table and the node count at test values and puts both back in
// TearDown. The table lives in the fixture, so the global pointer must not outlast it.
struct BldinSession : VmTest {
    BldinSysOps ops = fake_ops();
    const BldinSysOps* saved_ops = nullptr;
    int saved_nodes = 0;
    void SetUp() override {
        VmTest::SetUp();
        saved_ops = bldin_sys_ops;
        bldin_sys_ops = &ops;
        saved_nodes = clu_node_num;
        // With three nodes, 4 is the first node id the kill routines must refuse.
        clu_node_num = 3;  // nodes 2 and 3 are other nodes
        kills = Kills{};
        // The caller's own session id; the kill tests use 40 to ask for their own session.
        sess.dbc.session_id = 40;
        sess.dbc.heap = g_mem;
    }
    void TearDown() override {
        bldin_sys_ops = saved_ops;
        clu_node_num = saved_nodes;
        VmTest::TearDown();
    }
};

// Checks the order of the tests inside the routines: who is calling comes first, then the
// arguments, and only then is an operation called.
TEST_F(BldinSession, KillRoutinesCheckTheCallerThenTheArguments) {
    Thd* t = _curr_thd;
    struct Who {
        int db, user;
        std::string want;
    } who[] = {{2, 1, "E188"}, {2, 5, "E188"}, {1, 5, "E168"}};
    // Both arguments are NULL, which an allowed caller would see refused with 578, so getting 188
    // or 168 shows the caller is checked earlier. Outside database 1 even user 1 gets 188; inside
    // it, user 5 gets 168.
    for (const Who& w : who) {
        t->db_id = w.db;
        t->user_id = w.user;
        for (BldinRoutine fn : {bldin_kill_trans, bldin_kill_session, bldin_kill_session_trans})
            EXPECT_EQ(call(fn, {N(), N()}), w.want) << w.db << "/" << w.user;  // before the arguments
    }
    // Database 1 and user 1 pass the caller check, so the rows below reach the argument checks.
    t->db_id = 1;
    t->user_id = 1;
    const int me = my_node_id;
    // A session id counts only together with its node: 40 here is the caller and is refused with
    // 55, while 40 on another node is a valid target. Only the low 16 bits of the node argument
    // name the node, so 0x10000 | 2 = 65538 means node 2. A kill that works leaves the result cell
    // untouched, hence "NULL".
    run_cases({
        {"NULL node", bldin_kill_session, {N(), I(7)}, E578},
        {"NULL session", bldin_kill_session, {I(me), N()}, E578},
        {"node 0", bldin_kill_session, {I(0), I(7)}, E578},
        {"node past the table", bldin_kill_session, {I(4), I(7)}, E578},
        {"own session", bldin_kill_session, {I(me), I(40)}, "E55"},
        {"own session, trans", bldin_kill_session_trans, {I(me), I(40)}, "E55"},
        {"another session", bldin_kill_session, {I(me), I(41)}, "NULL"},
        {"another session's trans", bldin_kill_session_trans, {I(me), I(42)}, "NULL"},
        {"a session elsewhere", bldin_kill_session, {I(me == 2 ? 3 : 2), I(40)}, "NULL"},
        {"node id in the low 16 bits", bldin_kill_session_trans, {I(0x10000 | (me == 2 ? 3 : 2)), I(40)}, "NULL"},
    });
    const std::string other = std::to_string(me == 2 ? 3 : 2);
    std::vector<std::string> want = {"kill_session 41", "kill_session_trans 42", "rfc_kill_session " + other + " 40",
                                     "rfc_kill_session_trans " + other + " 40"};
    // Four entries for four accepted rows: a refused row must not have called any operation.
    EXPECT_EQ(kills.calls, want);
}

TEST_F(BldinSession, KillTransHereAndOnAnotherNode) {
    Thd* t = _curr_thd;
    t->db_id = 1;
    t->user_id = 1;
    // Picks a node that is not this one: 2, or 3 when the test itself runs as node 2.
    const int me = my_node_id, other = me == 2 ? 3 : 2;
    TransCtl own{};
    own.trans_id = 9001;
    TransCtl* saved = t->trans;
    // Gives the caller a transaction with a known id, so that asking to kill 9001 means killing
    // its own, which is refused with 45. The object is a local, so the old pointer goes back right
    // after the call.
    t->trans = &own;
    EXPECT_EQ(call(bldin_kill_trans, {I(me), L(9001)}), "E45");
    t->trans = saved;
    // no root transaction of that id here
    EXPECT_EQ(call(bldin_kill_trans, {I(me), L(int64_t(1) << 50)}), "E38");
    // on another node: a 38 there ends the proxy this node holds, without an error
    kills.remote_error = ERR_ROOT_TRAN_NOT_FOUND;
    // The remote node answers that it has no such root transaction. The routine must swallow that
    // error and go on to abort_proxy_trans, which the log shows for id 77.
    EXPECT_EQ(call(bldin_kill_trans, {I(other), L(77)}), "NULL");
    kills.remote_error = ERR_NODE_FAILED;
    // Any other remote error has to reach the caller unchanged, and the proxy is then left alone:
    // id 78 has no abort_proxy_trans entry in the log.
    EXPECT_EQ(call(bldin_kill_trans, {I(other), L(78)}), "E1125");
    std::vector<std::string> want = {"rfc_kill_root_trans " + std::to_string(other) + " 77",
                                     "abort_proxy_trans " + std::to_string(other) + " 77",
                                     "rfc_kill_root_trans " + std::to_string(other) + " 78"};
    EXPECT_EQ(kills.calls, want);
}

TEST_F(BldinSession, PutlineSendsAMessageAnswerAndFlushes) {
    Thd* t = _curr_thd;
    CharSet* saved_db = t->db_charset;
    // Database and client use the same character set for the first three cases, so the text must
    // arrive byte for byte.
    t->db_charset = om_charset_utf8_general_ci;
    sess.dbc.client_charset = om_charset_utf8_general_ci;
    struct Case {
        Arg text;
        // The message is the letter M, a 4-byte length with the high byte first, then the text. It
        // holds zero bytes, so each string is built with an explicit count: 1 + 4 + 4 = 9 for a
        // NULL argument, which is sent as the word NULL.
        std::string wire;
    } cases[] = {
        {N(), std::string("M\0\0\0\4NULL", 9)},
        {S(""), std::string("M\0\0\0\0", 5)},
        {S("hello"), std::string("M\0\0\0\5hello", 10)},
    };
    for (const Case& c : cases) {
        sess.sent.clear();
        // Flushes are counted from the value before the call, so each line must cause exactly one,
        // even an empty line.
        const int flushes = sess.flushes;
        EXPECT_EQ(call(bldin_putline, {c.text}), "01");  // TRUE
        EXPECT_EQ(sess.sent, c.wire);
        EXPECT_EQ(sess.flushes, flushes + 1);
    }
    // a client in another character set gets the converted bytes and their length
    CharSet* gbk = load_charset("GBK");
    ASSERT_NE(gbk, nullptr);
    sess.dbc.client_charset = gbk;
    sess.sent.clear();
    // Four characters, 12 bytes in UTF-8 and 8 in GBK, so a length taken before the conversion
    // would show.
    const std::string zh = "中文字符";
    call(bldin_putline, {S(zh)});
    int n = 0;
    const char* g = strconv(curr_mem(), om_charset_utf8_general_ci, gbk, zh.data(), int(zh.size()), &n);
    // Three zero bytes and char(n) form the 4-byte length, which works because n is below 256.
    // Checking n against 8 confirms that a conversion really took place.
    EXPECT_EQ(sess.sent, std::string("M\0\0\0", 4) + char(n) + std::string(g, size_t(n)));
    EXPECT_EQ(n, 8);
    t->db_charset = saved_db;
}

TEST_F(BldinSession, SetContextKeepsTheLastValue) {
    // All three arguments must be present and not empty, or the call is refused with 1179.
    // Namespace and attribute ignore case: the row with ns and attr replaces the value stored
    // under NS and ATTR, so the lookup below finds "two".
    run_cases({
        {"empty value", bldin_set_context, {S("NS"), S("ATTR"), S("")}, "E1179"},
        {"NULL namespace", bldin_set_context, {N(), S("ATTR"), S("v")}, "E1179"},
        {"empty attribute", bldin_set_context, {S("NS"), S(""), S("v")}, "E1179"},
        {"first", bldin_set_context, {S("NS"), S("ATTR"), S("one")}, "01"},
        {"second", bldin_set_context, {S("ns"), S("attr"), S("two")}, "01"},
    });
    SessionContext* e = get_session_context(&sess.dbc, "NS", "ATTR");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->value, "two");
    // The entries belong to the session, so they are removed before the fixture goes on to its
    // teardown.
    del_all_session_var(&sess.dbc);
}

// ---------------------------------------------------------------- dynamic SQL

std::vector<std::string> texts_run;
// What the fake runner reports; false makes it record an error and fail.
bool run_ok = true;
// Stands in for the statement runner and keeps a copy of each text, cut by its length. On failure
// it only records the error and returns false; it does not raise, so dbms_exec_sql itself has to
// turn the recorded error into an exception.
bool fake_exec_sql(char* text, int length) {
    texts_run.emplace_back(text, size_t(length));
    if (!run_ok) set_error(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "T9");
    return run_ok;
}

TEST_F(VmTest, ExecSqlRunsTheTextOnceInUtf8AndRaisesWhatTheRunRecorded) {
    // Copies the current table, so only exec_sql is replaced and the other operations stay as they
    // were. The copy is a local, which is why the global pointer must be put back before the test
    // returns.
    PlSqlOps ops = *pl_sql_ops;
    ops.exec_sql = fake_exec_sql;
    const PlSqlOps* saved = pl_sql_ops;
    pl_sql_ops = &ops;
    texts_run.clear();
    run_ok = true;
    EXPECT_EQ(call(dbms_exec_sql, {S("DELETE FROM T1")}, true), "I0");
    // NULL and empty texts are refused with 90 before the runner is called, so neither appears in
    // texts_run.
    EXPECT_EQ(call(dbms_exec_sql, {N()}), "E90");
    EXPECT_EQ(call(dbms_exec_sql, {S("")}), "E90");
    run_ok = false;
    EXPECT_EQ(call(dbms_exec_sql, {S("DROP TABLE T9")}), "E" + std::to_string(ERR_TAB_NO_EXIST));
    EXPECT_NE(std::string(_curr_thd->err_text).find("T9"), std::string::npos);
    // a text in the database's character set reaches the runner as UTF-8
    run_ok = true;
    CharSet* gbk = load_charset("GBK");
    CharSet* saved_cs = _curr_thd->db_charset;
    _curr_thd->db_charset = gbk;
    int n = 0;
    // A length of 0 is passed for a zero-terminated source. The whole statement must be converted,
    // since the last expected entry is its full UTF-8 text.
    const char* g = strconv(curr_mem(), om_charset_utf8_general_ci, gbk, "SELECT '中文'", 0, &n);
    call(dbms_exec_sql, {S(std::string(g, size_t(n)))});
    _curr_thd->db_charset = saved_cs;
    pl_sql_ops = saved;
    std::vector<std::string> want = {"DELETE FROM T1", "DROP TABLE T9", "SELECT '中文'"};
    EXPECT_EQ(texts_run, want);
    // The failed run left its error in the thread's slot, and it is cleared so later code does not
    // find it.
    clear_error_slot();
}

TEST_F(VmTest, ParameterNamesCompareUnderTheCaseRule) {
    // The case rule is a global setting, so it is saved here and put back at the end.
    const auto saved = g_cata_caps;
    g_cata_caps = true;
    // With the setting on, :ABC and :abc are the same name. A name that is only a prefix of the
    // other is different, so the lengths must count too. The answer is a single byte, 01 or 00.
    run_cases({
        {"same", dbms_para_name_cmp, {S(":ABC"), S(":ABC")}, "01"},
        {"case", dbms_para_name_cmp, {S(":ABC"), S(":abc")}, "01"},
        {"prefix", dbms_para_name_cmp, {S(":ABC"), S(":AB")}, "00"},
        {"NULL a", dbms_para_name_cmp, {N(), S(":A")}, E578},
        {"NULL b", dbms_para_name_cmp, {S(":A"), N()}, E578},
    });
    g_cata_caps = false;
    // With the setting off the same pair must differ, while an exact match still holds.
    EXPECT_EQ(call(dbms_para_name_cmp, {S(":ABC"), S(":abc")}), "00");
    EXPECT_EQ(call(dbms_para_name_cmp, {S(":ABC"), S(":ABC")}), "01");
    g_cata_caps = saved;
}

// ---------------------------------------------------------------- time and backtrace

TEST_F(VmTest, GetTimeCountsHundredthsOfASecond) {
    std::vector<OMVar> cells(1);
    OMVar r{};
    // Dividing by 10000 turns microseconds into hundredths of a second, 100 for each second. The
    // routine's answer has to lie between the readings taken before and after it, both included,
    // since all three often fall into the same hundredth.
    const int64_t before = get_sys_time() / 10000;
    bldin_get_time(cells.data(), &r);
    const int64_t after = get_sys_time() / 10000;
    ASSERT_FALSE(var_is_null(&r));
    EXPECT_EQ(var_len(&r), 8u);
    EXPECT_GE(arg_i8(&r), before);
    EXPECT_LE(arg_i8(&r), after);
}

TEST_F(VmTest, ErrorBacktraceDescribesTheHeldError) {
    Thd* t = _curr_thd;
    struct Case {
        int level, code, pos;
        const char* text;
        // A null pointer here means that the routine must answer NULL.
        const char* want;
    } cases[] = {
        {0, 0, 0, "", nullptr},
        {3, 19005, (3 << 16) | 5, "ignored", "ERR-19005: Line 4 Column 6"},
        {3, 42, 1, "ignored", "ERR-00042: Line 1 Column 2"},
        {3, 19005, 0, "除数为零", "除数为零"},
        {2, 50001, 0, "", "System running normally."},
    };
    for (const Case& c : cases) {
        // Empties the slot first, so nothing from the row before can mix with the fields set
        // below.
        clear_error_slot();
        t->err_level = c.level;
        t->err_code = c.code;
        t->err_start_pos = c.pos;
        // Going through "%s" keeps a percent sign in a message from being read as a format, and
        // the size keeps the text within the slot.
        snprintf(t->err_text, sizeof t->err_text, "%s", c.text);
        const std::string got = call(bldin_format_error_backtrace, {});
        EXPECT_EQ(got, c.want ? hex(c.want, strlen(c.want)) : "NULL") << (c.want ? c.want : "NULL");
    }
    // With a position set, the routine would answer with line and column and never return the
    // message text this part is about.
    t->err_start_pos = 0;
    // the message text arrives in the database's character set
    CharSet* gbk = load_charset("GBK");
    CharSet* saved = t->db_charset;
    t->db_charset = gbk;
    t->err_level = 3;
    snprintf(t->err_text, sizeof t->err_text, "%s", "除数为零");
    const std::string got = call(bldin_format_error_backtrace, {});
    // Put back before the comparison, so a mismatch cannot leave the thread in GBK.
    t->db_charset = saved;
    int n = 0;
    const char* g = strconv(curr_mem(), om_charset_utf8_general_ci, gbk, "除数为零", 0, &n);
    EXPECT_EQ(got, hex(g, size_t(n)));
    clear_error_slot();
}

TEST_F(VmTest, FileListListsALogicalFolder) {
    char tmpl[] = "/tmp/sv_bldin_files_XXXXXX";
    // mkdtemp fills in the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    const std::string root = mkdtemp(tmpl);
    // mkdir makes one level at a time, so /D has to come before /D/SUB.
    for (const char* d : {"/BIN", "/SETUP", "/D", "/D/SUB", "/E"}) mkdir((root + d).c_str(), 0770);
    // The unnamed stream closes at the end of the statement, so the file is complete on disk
    // before the folder is listed. The same holds for mount.ini below, which has to be written
    // before load_mount_info reads it.
    std::ofstream(root + "/D/A.TXT") << "x";
    // Each line maps a logical folder to a folder of the operating system, separated by a space.
    std::ofstream(root + "/SETUP/mount.ini") << "/DATA " + root + "/D\n/EMPTY " + root + "/E\n";
    clear_mount_info();
    // The argument is the BIN folder, while mount.ini lies in SETUP beside it.
    load_mount_info((root + "/BIN").c_str());
    // the folders are listed only to a holder of a right SHOW DIRECTORY asks for (here the
    // backup right): without one, 168 and nothing listed
    Thd* t = _curr_thd;
    EXPECT_EQ(call(dbms_file_list, {S("/DATA")}), "E168");
    constexpr int64_t BACKUP_BIT = 0x800;
    // Puts the right into the authority cache for this user; it is revoked at the end so later
    // tests start without it.
    cache_add_auth(t->db_id, t->user_id, 0, 0, BACKUP_BIT);
    // (is-directory, logical path, os path) of each element, sorted
    auto listing = [](const char* path) {
        std::vector<std::string> rows;
        std::vector<OMVar> cells(1);
        var_set_bytes(&cells[0], path, uint32_t(strlen(path)));
        OMVar r{};
        // Called directly and not through call(), because the result is a table object and not a
        // run of bytes that hex() could show.
        dbms_file_list(cells.data(), &r);
        if (var_is_null(&r)) return std::vector<std::string>{"NULL"};
        EXPECT_TRUE(r.buf_word & VAR_OWNS_OBJ);
        // The cell holds a pointer to a table whose elements are numbered from 1, and each element
        // points to a record of three columns. The ownership flag checked just above is what makes
        // the var_clear below free them all.
        auto* tab = static_cast<PlsTab*>(r.val.ptr);
        EXPECT_EQ(tab->kind, PLS_KIND_TAB);
        for (int i = 1; i <= tab->count; i++) {
            OMVar* e = nth_tab_member(tab, i);
            auto* rec = static_cast<Record*>(e->val.ptr);
            EXPECT_EQ(rec->n_cols, 3);
            auto text = [](const OMVar& c) { return std::string(static_cast<const char*>(var_data(&c)), var_len(&c)); };
            rows.push_back(std::to_string(int(rec->cols[0].val.b[0])) + " " + text(rec->cols[1]) + " " + text(rec->cols[2]));
        }
        // A folder's entries come back in no fixed order, so the rows are sorted before they are
        // compared.
        std::sort(rows.begin(), rows.end());
        var_clear(&r);  // frees the table, its records and their texts
        return rows;
    };
    // Each row starts with 0 for a file and 1 for a folder, and gives the path in both its logical
    // and its operating system form.
    std::vector<std::string> want = {"0 /DATA/A.TXT " + root + "/D/A.TXT", "1 /DATA/SUB " + root + "/D/SUB"};
    EXPECT_EQ(listing("/DATA"), want);
    EXPECT_EQ(listing("/EMPTY"), std::vector<std::string>{"NULL"});  // no entry: NULL, not an empty table
    EXPECT_EQ(listing("/NO_SUCH_MOUNT/x"), std::vector<std::string>{"NULL"});
    EXPECT_EQ(listing("/").size(), 2u);  // one record per mount point
    EXPECT_EQ(call(dbms_file_list, {N()}), "NULL");
    cache_revoke_auth(t->db_id, t->user_id, 0, 0, BACKUP_BIT);
    clear_mount_info();
    // Removes the whole temporary tree, and only after the mounts pointing into it have been
    // cleared.
    ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

}  // namespace
}  // namespace vmtest
