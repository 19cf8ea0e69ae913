// test_sysfn_session.cpp: the session's variables (set, read under another letter case,
// prefix names, texts outliving the argument, CLR_VARS), SEND_MSG's wire bytes and the
// time-and-node identifiers of UUID.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "catalog/systables/ids.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "harness/fake_session.h"
#include "intreal_test_util.h"
#include "core/containers/list.h"
#include "types/session_vars.h"
#include "registry_routines.h"

using namespace irtest;

namespace {

// A fake client session made current for the test's thread, with its own memory.
struct CurrentSession {
    FakeSession s;
    DBC* saved = _curr_thd->session;
    CurrentSession() {
        s.dbc.heap = create_link_mem(g_mem, false);
        _curr_thd->session = &s.dbc;
    }
    ~CurrentSession() {
        del_all_session_var(&s.dbc);
        destroy_mem_ctx(s.dbc.heap);
        _curr_thd->session = saved;
    }
};

std::string text(const OMVar& v) { return std::string(static_cast<const char*>(var_data(&v)), var_len(&v)); }

TEST(SessionVars, SetGetAndClear) {
    CurrentSession cs;
    OMVar r{};
    OMVar a[2] = {cell_str("x"), cell_i4(5)};
    set_ivar(a, &r);
    EXPECT_EQ(truth(r), 1);
    OMVar name = cell_str("X");
    get_ivar(&name, &r);
    ASSERT_FALSE(var_is_null(&r));
    EXPECT_EQ(r.val.i4, 5);

    // A name that only begins like a variable's name is another variable.
    OMVar prefix = cell_str("xy");
    get_ivar(&prefix, &r);
    EXPECT_TRUE(var_is_null(&r));
    OMVar nosuch = cell_str("nosuch");
    get_svar(&nosuch, &r);
    EXPECT_FALSE(var_is_null(&r));
    EXPECT_EQ(var_len(&r), 0u);

    // A long text is copied: it outlives the argument's buffer.
    {
        std::string longtext(300, 'q');
        OMVar b[2] = {cell_str("t"), cell_str(longtext.c_str())};
        set_svar(b, &r);
        var_clear(&b[1]);
    }
    OMVar tname = cell_str("T");
    get_svar(&tname, &r);
    EXPECT_EQ(text(r), std::string(300, 'q'));
    // Setting it again reuses the entry (one entry per name).
    OMVar c[2] = {cell_str("t"), cell_str("short")};
    set_svar(c, &r);
    get_svar(&tname, &r);
    EXPECT_EQ(text(r), "short");
    int entries = 0;
    for (SessVar* v = cs.s.dbc.vars; v; v = v->next) entries++;
    EXPECT_EQ(entries, 2);

    // A value read out stays valid when the variables go away in the same statement,
    // and a variable of another kind reads as NULL.
    std::string long_text(200, 'k');
    OMVar lset[2] = {cell_str("L"), cell_str(long_text.c_str())};
    set_svar(lset, &r);
    var_clear(&lset[1]);
    OMVar lname = cell_str("L");
    OMVar kept{};
    get_svar(&lname, &kept);
    OMVar iname = cell_str("x");
    get_svar(&iname, &r);
    EXPECT_TRUE(var_is_null(&r));
    OMVar sname = cell_str("t");
    get_ivar(&sname, &r);
    EXPECT_TRUE(var_is_null(&r));

    OMVar none[1] = {cell_str("")};
    bldin_clr_vars(none, &r);
    EXPECT_EQ(text(kept), long_text);
    var_clear(&kept);
    EXPECT_EQ(truth(r), 1);
    get_ivar(&name, &r);
    EXPECT_TRUE(var_is_null(&r));
    EXPECT_EQ(cs.s.dbc.vars, nullptr);

    // A NULL name sets nothing.
    OMVar n[2] = {cell_null(), cell_i4(1)};
    set_ivar(n, &r);
    EXPECT_EQ(truth(r), 0);
}

TEST(SessionVars, NamesMatchWholeAndReassignmentReleasesTheOldValue) {
    CurrentSession cs;
    OMVar r{};
    OMVar ab[2] = {cell_str("ab"), cell_i4(1)};
    OMVar abc[2] = {cell_str("abc"), cell_i4(2)};
    set_ivar(ab, &r);
    set_ivar(abc, &r);
    OMVar upper = cell_str("AB");
    get_ivar(&upper, &r);
    EXPECT_EQ(r.val.i4, 1);
    OMVar three = cell_str("abc");
    get_ivar(&three, &r);
    EXPECT_EQ(r.val.i4, 2);

    // a long text reassigned with an integer: the text buffer goes, the kind is 'I'
    std::string long_text(100, 't');
    OMVar t[2] = {cell_str("v"), cell_str(long_text.c_str())};
    set_svar(t, &r);
    SessVar* v = get_session_var(&cs.s.dbc, "V", 1, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_NE(v->value.own_buf, nullptr);
    EXPECT_STREQ(get_session_var_type(&cs.s.dbc, "v", 1), "STRING");
    OMVar i[2] = {cell_str("v"), cell_i4(7)};
    set_ivar(i, &r);
    EXPECT_EQ(v->kind, 'I');
    EXPECT_EQ(v->value.own_buf, nullptr);
    EXPECT_STREQ(get_session_var_type(&cs.s.dbc, "V", 1), "INTEGER");
    OMVar vname = cell_str("v");
    get_ivar(&vname, &r);
    EXPECT_EQ(r.val.i4, 7);

    EXPECT_EQ(del_session_var(&cs.s.dbc, "AB", 2), 1);
    EXPECT_EQ(del_session_var(&cs.s.dbc, "AB", 2), 0);
    EXPECT_EQ(get_session_var_type(&cs.s.dbc, "ab", 2), nullptr);
    get_ivar(&three, &r);
    EXPECT_EQ(r.val.i4, 2);
}

TEST(SessionVars, ContextAttributesKeepOneEntryEach) {
    CurrentSession cs;
    set_session_context(&cs.s.dbc, "app_ctx", "role", "clerk");
    set_session_context(&cs.s.dbc, "APP_CTX", "ROLE", "manager");
    set_session_context(&cs.s.dbc, "app_ctx", "dept", nullptr);
    int n = 0;
    foreach (c, cs.s.dbc.contexts) n++;
    EXPECT_EQ(n, 2);
    SessionContext* e = get_session_context(&cs.s.dbc, "App_Ctx", "Role");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->value, "manager");
    SessionContext* d = get_session_context(&cs.s.dbc, "app_ctx", "dept");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->value, nullptr);
    // newest first
    EXPECT_EQ(static_cast<SessionContext*>(lfirst(cs.s.dbc.contexts)), d);
    EXPECT_EQ(get_session_context(&cs.s.dbc, "other", "role"), nullptr);
}

TEST(SessionVars, WithoutASessionNothingIsClaimed) {
    DBC* saved = _curr_thd->session;
    _curr_thd->session = nullptr;
    OMVar r{};
    OMVar a[2] = {cell_str("x"), cell_i4(5)};
    set_ivar(a, &r);
    EXPECT_EQ(truth(r), 0);
    OMVar m = cell_str("hi");
    send_msg(&m, &r);
    EXPECT_EQ(truth(r), 0);
    _curr_thd->session = saved;
}

TEST(SessionVars, SendMsgWireBytes) {
    CurrentSession cs;
    OMVar r{};
    OMVar m = cell_str("hi");
    send_msg(&m, &r);
    EXPECT_EQ(truth(r), 1);
    OMVar n = cell_null();
    send_msg(&n, &r);
    EXPECT_EQ(cs.s.sent, std::string("M\0\0\0\2hi", 7) + std::string("M\0\0\0\4NULL", 9));
    EXPECT_EQ(cs.s.flushes, 2);
}

TEST(Ids, GuidsAreDistinctAndCarryTheNodePart) {
    uint8_t a[16], b[16];
    alloc_guid(a);
    alloc_guid(b);
    EXPECT_EQ(memcmp(a + 8, b + 8, 8), 0);  // same node part
    uint32_t ca = uint32_t(a[0] | a[1] << 8 | a[2] << 16 | uint32_t(a[3]) << 24);
    uint32_t cb = uint32_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
    EXPECT_EQ(cb, ca + 1);  // the counter, low half of the first 8 bytes
    std::set<std::string> seen;
    OMVar r{};
    const IdAllocOps* saved = id_alloc_ops;
    id_alloc_ops = &id_alloc_ops_catalog;  // as the boot installs it
    for (int i = 0; i < 100; i++) {
        get_sys_uuid(nullptr, &r);
        std::string t = text(r);
        ASSERT_EQ(t.size(), 36u);
        EXPECT_EQ(t[8], '-');
        EXPECT_EQ(t.find_first_of("abcdef"), std::string::npos);
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 100u);
    // Before the boot installs the id manager, SYS_UUID refuses rather than make an id
    // the manager never counted.
    id_alloc_ops = &id_alloc_ops_default;
    EXPECT_EQ(raised([&] { get_sys_uuid(nullptr, &r); }), 245);
    id_alloc_ops = saved;
    var_clear(&r);
}

}  // namespace
