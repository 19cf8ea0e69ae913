// test_dblink.cpp: the database-link pieces that need no server: the sealed form of a
// link password, the kind words, the rows of a linked server's answer decoded by column
// type, and the Oracle stand-in that never logs in.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "net/client.h"
#include "net/dblink.h"
#include "net/peer_link.h"
#include "storage/block/row.h"
#include "types/composite/composite.h"
#include "types/scalar/decimal.h"
#include "types/value.h"
#include "net/error_of.h"

namespace {

// The four texts range from empty to 64 bytes; one byte more is refused in the next test. The
// empty one must open back as an empty text, so it counts as a real password and not as a missing
// one.
TEST(DbLinkPassword, SealedFormOpensBackAndHidesTheText) {
    for (const char* pw : {"Link#Pass9", "", "x", "0123456789012345678901234567890123456789012345678901234567890123"}) {
        char* a = seal_link_password(pw);
        char* b = seal_link_password(pw);
        // Sealing the same text twice tells a random seal from a fixed one: equal results would
        // show which links share a password.
        EXPECT_LE(strlen(a), 128u) << pw;  // fits the PASSWORD column
        EXPECT_EQ(strncmp(a, "$L1$", 4), 0);
        EXPECT_STRNE(a, b) << "a fresh nonce for every seal";
        if (strlen(pw) >= 8) {  // a short text may turn up in any base64 by chance
            EXPECT_EQ(strstr(a, pw), nullptr);
        }
        // The opened text is an allocation of its own, so it is released with mc_free like the two
        // seals.
        char* back = open_link_password(a);
        EXPECT_STREQ(back, pw);
        mc_free(a);
        mc_free(b);
        mc_free(back);
    }
}

TEST(DbLinkPassword, RefusesWhatItCannotOpen) {
    // 65 bytes is one more than the longest text sealed above, so the two tests together pin the
    // limit from both sides.
    EXPECT_EQ(error_of([] { seal_link_password(std::string(65, 'p').c_str()); }), ERR_PASS_LENGTH_EXCEED);
    char* good = seal_link_password("Secret#1");
    std::string tampered = good;
    // Index 10 lies behind the four-character prefix, so the prefix still matches and the damage
    // sits in the body. Choosing between A and B makes sure the character really changes while it
    // stays a base64 letter.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    const struct {
        const char* stored;
    } cases[] = {{"Secret#1"}, {"$L1$"}, {"$L1$AAAA"}, {tampered.c_str()}, {nullptr}};
    // The cases are a plain text, a bare prefix, a body too short for a seal, an altered seal and
    // a null pointer. They share one error number, so a damaged seal is reported like a text that
    // was never sealed.
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { open_link_password(c.stored); }), ERR_BAD_DECRYPT_PASSWORD) << c.stored;
    // a changed server key leaves the stored form unopenable, never a wrong password
    const char* saved = g_sys_encryptor_key;
    // The key is a global pointer, so it has to be put back before the last open. EXPECT does not
    // leave the test when it fails, so a wrong error number still reaches the restore.
    g_sys_encryptor_key = "another key";
    EXPECT_EQ(error_of([&] { open_link_password(good); }), ERR_BAD_DECRYPT_PASSWORD);
    g_sys_encryptor_key = saved;
    char* back = open_link_password(good);
    EXPECT_STREQ(back, "Secret#1");
    mc_free(back);
    mc_free(good);
}

// Null, the empty word and OMBU share kind 0, while an unknown word gives -1, so a misspelt kind
// is not taken for the default. Case is ignored and the whole word must match: oracle8 gives -1,
// not 1.
TEST(DbLinkKind, Words) {
    const struct {
        const char* word;
        int kind;
    } cases[] = {{nullptr, 0}, {"", 0},      {"OMBU", 0}, {"oracle", 1},    {"SQLSERVER", 2},
                 {"mssql", 2}, {"MySql", 3}, {"db2", 4},  {"postgres", -1}, {"oracle8", -1}};
    for (const auto& c : cases) EXPECT_EQ(dblink_kind_of(c.word), c.kind) << (c.word ? c.word : "(null)");
}

// ---------------------------------------------------------------- answers

// An answer as the peer sends it, read through a link whose read operation takes the bytes
// in turn (ERR_ABORT once they run out, as a closed connection does).
std::string be(uint64_t v, int n) {
    // Writes the low n bytes of v, highest first: be(0xFFFE, 2) gives FF FE. Higher bytes are
    // dropped silently, and n may be at most 8, since a larger shift of a 64-bit value is
    // undefined.
    std::string s;
    for (int i = n - 1; i >= 0; i--) s += char(uint8_t(v >> (8 * i)));
    return s;
}
// The prefix counts bytes: text("ID") is 00 00 00 02 followed by the two letters.
std::string text(const std::string& t) { return be(t.size(), 4) + t; }
struct Col {
    std::string name;
    uint32_t type;
};
// Each column is its name, its type and two zero words. A header with the one column ID takes 1 +
// 4 + 6 + 4 + 4 + 4 = 23 bytes.
std::string header(std::vector<Col> cols) {
    std::string m = "A" + be(cols.size(), 4);
    for (auto& c : cols) m += text(c.name) + be(c.type, 4) + be(0, 4) + be(0, 4);
    return m;
}
std::string val(const std::string& b) { return text(b); }
// A zero length means NULL, which leaves no room for an empty text in the same form; the rows test
// sends that as a single zero byte instead.
std::string null_val() { return be(0, 4); }
// A row carries neither a column count nor a total length, so the values must match the header in
// number and order or the reader loses its place in the stream.
std::string row(std::vector<std::string> values) {
    std::string m = "R";
    for (auto& v : values) m += v;
    return m;
}
// The code letter picks the payload: a four-byte count, a text, or nothing, as for K. The argument
// that does not fit the letter is ignored, which is why msg('E', 0, "broken") passes a zero merely
// to reach the text.
std::string msg(char code, uint32_t count = 0, const std::string& t = "") {
    if (code == 'U' || code == 'D') return std::string(1, code) + be(count, 4);
    if (code == 'E' || code == 'F' || code == 'W' || code == 'M') return std::string(1, code) + text(t);
    return std::string(1, code);
}

// dbc must stay the first member: read gets a DBC pointer and casts it back to the ByteLink around
// it. The other operations are null, so this link can serve reads and nothing else.
struct ByteLink {
    DBC dbc{};
    std::string bytes;
    size_t pos = 0;
    static int read(DBC* d, void* buf, int n) {
        auto* l = reinterpret_cast<ByteLink*>(d);
        // The length is checked before anything is copied, so a read that asks for too much raises
        // with pos unmoved and hands over no partial data.
        if (l->pos + size_t(n) > l->bytes.size()) om_raise2(ERR_LVL_ERROR, ERR_ABORT);
        memcpy(buf, l->bytes.data() + l->pos, size_t(n));
        l->pos += size_t(n);
        return n;
    }
    static constexpr DBCOps ops{read, nullptr, nullptr, nullptr, nullptr, nullptr};
    explicit ByteLink(std::string b) : bytes(std::move(b)) { dbc.ops = &ops; }
};

// The link is declared ahead of r because r reads from it for as long as it lives. The destructor
// body deletes r while the link still exists, which matters since deleting a result reads off the
// rest of the answer.
struct Result {
    ByteLink link;
    LinkResult* r;
    explicit Result(std::vector<std::string> msgs) : link("") {
        for (auto& m : msgs) link.bytes += m;
        // The messages must be complete by now, because receiving starts reading the link at once.
        r = new_ombu_result(recv_results(&link.dbc));
    }
    ~Result() { delete r; }
};

TEST(DbLinkAnswer, RowsDecodedByColumnType) {
    Result res({header({{"ID", TYPE_I4},
                        {"OK", TYPE_BOOL},
                        {"AT", TYPE_DT},
                        {"NAME", TYPE_CHAR},
                        {"N", TYPE_NUM},
                        {"S", TYPE_I2},
                        {"B", TYPE_I8}}),
                row({val(be(7, 4)), val("T"), val(be(1234567, 8)), val("abc"), val("12.5"), val(be(0xFFFE, 2)),
                     val(be(uint64_t(-5), 8))}),
                row({null_val(), val("F"), null_val(), val(std::string(1, '\0')), val("0"), null_val(), null_val()}),
                row({val(be(9, 4)), val("U"), null_val(), null_val(), null_val(), null_val(), null_val()}), msg('K')});
    LinkResult* r = res.r;
    ASSERT_TRUE(r->ResultIsOk());
    EXPECT_EQ(r->GetResultType(), 2);
    EXPECT_EQ(r->GetEffectNum(), 1);
    ASSERT_EQ(r->GetFieldNumber(), 7);
    EXPECT_STREQ(r->GetColName(3), "NAME");
    EXPECT_EQ(r->GetColName(7), nullptr);

    Record* rec = r->GetNextRecord();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->cols[0].val.i4, 7);
    EXPECT_EQ(var_truth(&rec->cols[1]), 1);
    // The wire value 1234567 is multiplied by 1000 on the way in.
    EXPECT_EQ(rec->cols[2].val.i8, 1234567000) << "DATETIME comes back in the stored unit";
    EXPECT_EQ(std::string(static_cast<const char*>(var_data(&rec->cols[3])), var_len(&rec->cols[3])), "abc");
    // The number travels as the text 12.5 and is held as a Decimal, so it is turned back into text
    // for the comparison.
    char text[NUMERIC_STR_SIZE];
    numeric2str(static_cast<const Decimal*>(var_data(&rec->cols[4])), int(var_len(&rec->cols[4])), text);
    EXPECT_STREQ(text, "12.5");
    // The two bytes FF FE must be read as a signed 16-bit value, giving -2 and not 65534.
    EXPECT_EQ(rec->cols[5].val.i2, -2);
    EXPECT_EQ(rec->cols[6].val.i8, -5);

    rec = r->GetNextRecord();
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(var_is_null(&rec->cols[0]));
    EXPECT_FALSE(var_is_null(&rec->cols[1]));
    EXPECT_EQ(var_truth(&rec->cols[1]), 0);
    EXPECT_FALSE(var_is_null(&rec->cols[3])) << "an empty text is not NULL";
    // The single zero byte sent for this value is taken off again, leaving length 0.
    EXPECT_EQ(var_len(&rec->cols[3]), 0u);
    EXPECT_EQ(var_len(&rec->cols[4]), 2u) << "zero: the flags and one magnitude byte";

    rec = r->GetNextRecord();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(var_truth(&rec->cols[1]), 0) << "any letter but T is false";
    EXPECT_EQ(r->GetNextRecord(), nullptr);
    // Asking again after the end must give null once more, without another read from the link,
    // which has no bytes left and would raise ERR_ABORT.
    EXPECT_EQ(r->GetNextRecord(), nullptr);
    EXPECT_TRUE(r->ResultIsOk());
}

// A snapshot answer: the action column "#F" ('+' or '-' and a zero byte) ahead of the
// values, and the positions of its 'T' record, which come with the rows.
TEST(DbLinkAnswer, SnapshotAnswerKeepsItsPositions) {
    std::string t = "T" + be(77, 8) + be(88, 8) + "K";
    Result res({header({{"#F", TYPE_CHAR}, {"ID", TYPE_I4}}), row({val(std::string("+\0", 2)), val(be(7, 4))}),
                row({val(std::string("-\0", 2)), val(be(8, 4))}), t, msg('K')});
    LinkResult* r = res.r;
    EXPECT_EQ(r->GetSyncTransPos(), 0u) << "nothing before the record is read";
    std::string actions;
    // The loop has to run to the end, since the position record follows the rows. The action value
    // arrives as two bytes, yet the expected +7-8 shows that its zero byte is not counted in the
    // length.
    while (Record* rec = r->GetNextRecord())
        actions += std::string(static_cast<const char*>(var_data(&rec->cols[0])), var_len(&rec->cols[0])) +
                   std::to_string(rec->cols[1].val.i4);
    EXPECT_EQ(actions, "+7-8");
    EXPECT_EQ(r->GetSyncTransPos(), 77u);
    EXPECT_EQ(r->GetSyncPos(), 88u);
    EXPECT_TRUE(r->ResultIsOk());
}

TEST(DbLinkAnswer, CountsErrorsAndMalformedValues) {
    {
        // A count answer has no header and no rows: U with 3 gives result type 3 and an effect
        // count of 3.
        Result res({msg('U', 3), msg('K')});
        EXPECT_EQ(res.r->GetResultType(), 3);
        EXPECT_EQ(res.r->GetEffectNum(), 3);
        EXPECT_EQ(res.r->GetNextRecord(), nullptr);
    }
    {
        Result res({msg('D', 4), msg('K')});
        EXPECT_EQ(res.r->GetEffectNum(), 4);
    }
    {
        // the peer's error clears ok; its text is not handed on
        Result res({msg('E', 0, "[E5021] no table"), msg('K')});
        EXPECT_FALSE(res.r->ResultIsOk());
        EXPECT_EQ(res.r->GetErrInfo(), nullptr);
        EXPECT_EQ(res.r->GetFieldNumber(), 0);
    }
    {
        // an error in the middle of the rows ends them
        Result res({header({{"ID", TYPE_I4}}), row({val(be(1, 4))}), msg('E', 0, "broken"), msg('K')});
        // The row ahead of the error is still handed out; the next call meets the error, ends the
        // rows and clears the ok state.
        EXPECT_NE(res.r->GetNextRecord(), nullptr);
        EXPECT_EQ(res.r->GetNextRecord(), nullptr);
        EXPECT_FALSE(res.r->ResultIsOk());
    }
    {
        // warnings and progress messages between rows are read past; deleting the result
        // reads off the rows left, up to the answer's end
        Result res({header({{"ID", TYPE_I4}}), msg('W', 0, "careful"), row({val(be(1, 4))}), msg('M', 0, "50%"),
                    row({val(be(2, 4))}), row({val(be(3, 4))}), msg('K'), "next"});
        Record* rec = res.r->GetNextRecord();
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->cols[0].val.i4, 1);
        rec = res.r->GetNextRecord();
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->cols[0].val.i4, 2);
        // Two of the three rows are read so far. Deleting must consume the third and the closing
        // K, or the next statement on this link would begin in the middle of the old answer.
        // Clearing r keeps the Result destructor from deleting it twice.
        delete res.r;
        res.r = nullptr;
        EXPECT_EQ(res.link.bytes.substr(res.link.pos), "next");
    }
    {
        // a value longer than the decoder's scratch, and a short one after it
        std::string big(70000, 'x');
        Result res({header({{"C", TYPE_CHAR}}), row({val(big)}), row({val("y")}), msg('K')});
        Record* rec = res.r->GetNextRecord();
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(var_data(&rec->cols[0])), var_len(&rec->cols[0])), big);
        rec = res.r->GetNextRecord();
        ASSERT_NE(rec, nullptr);
        // The length must come from the new value: nothing of the 70000 bytes before it may remain
        // in the cell.
        EXPECT_EQ(var_len(&rec->cols[0]), 1u);
    }
    {
        // a link that closes in the middle of a row breaks the statement
        Result res({header({{"ID", TYPE_I4}}), "R" + be(4, 4) + "\x01"});
        // The value announces four bytes and one follows. The error has to reach the caller,
        // because a null record would look like a normal end of the rows.
        EXPECT_EQ(error_of([&] { res.r->GetNextRecord(); }), ERR_ABORT);
    }
    // Apart from the number, the lengths do not fit their type, such as two bytes for a four-byte
    // integer. The number is a text of 64 digits, too long for the decoder, and has its own error.
    const struct {
        uint32_t type;
        std::string bytes;
        int error;
    } bad[] = {{TYPE_I4, be(1, 2), ERR_NET_FIELD_LEN},
               {TYPE_I8, be(1, 4), ERR_NET_FIELD_LEN},
               {TYPE_DT, be(1, 7), ERR_NET_FIELD_LEN},
               {TYPE_I2, be(1, 1), ERR_NET_FIELD_LEN},
               {TYPE_TIMEZ, be(1, 4), ERR_NET_FIELD_LEN},
               {TYPE_POINT, be(1, 8), ERR_NET_FIELD_LEN},
               {TYPE_NUM, std::string(64, '1'), ERR_SYNC_NUMERIC_TOO_BIG},
               {TYPE_GEOMETRY, be(1, 8), ERR_NET_FIELD_LEN}};
    for (const auto& c : bad) {
        Result res({header({{"C", c.type}}), row({val(c.bytes)}), msg('K')});
        // The result is built outside error_of, so the header must be accepted and the error must
        // come from decoding the row.
        EXPECT_EQ(error_of([&] { res.r->GetNextRecord(); }), c.error) << c.type;
    }
}

TEST(DbLinkSession, ForeignKindsNeverLogIn) {
    // Oracle gets a session object whose login prints a line and returns false, so the output is
    // captured and compared exactly. The other foreign kinds, and the unknown 7, get no object at
    // all, so callers must handle both forms of refusal.
    LinkSession* ora = new_link_session(LINK_KIND_ORACLE);
    ASSERT_NE(ora, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ora->Login("127.0.0.1", 1521, "ORCL", "scott", "tiger", "utf8_general_ci"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Logined remote oracle database:ORCL failure!\r\n");
    EXPECT_EQ(ora->DirectExcute("select 1"), nullptr);
    delete ora;
    for (int kind : {2, 3, 4, 7}) EXPECT_EQ(new_link_session(kind), nullptr) << kind;
    // a peer session that never logged in sends nothing
    LinkSession* peer = new_link_session(LINK_KIND_OMBU);
    EXPECT_EQ(peer->DirectExcute("select 1"), nullptr);
    delete peer;
}

}  // namespace
