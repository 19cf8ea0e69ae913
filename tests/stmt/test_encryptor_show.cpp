// test_encryptor_show.cpp: the encryptor statements over a real registry in a temporary
// catalog folder: CREATE ENCRYPTOR through the dispatcher (ids, 1174, a failed save that
// fails the statement), SHOW ENCRYPTORS and the SYS_ENCRYPTORS rows (user encryptors only,
// keys shown as "***") and the guards of both (188 outside SYSTEM, 168 without privilege).
#include <sys/stat.h>

#include "catalog/security/security.h"
#include "core/base/cluster_facts.h"
#include "crypto/encryptor.h"
#include "harness/encryptor_dir.h"
#include "harness/srow_cells.h"
#include "harness/wire_bytes.h"
#include "stmt/dispatch/sys_info.h"
#include "stmt_fixture.h"

namespace {

struct EncryptorStmt : StmtFixture {
    EncryptorDir dir;
    void SetUp() override {
        StmtFixture::SetUp();
        stmt_service_ops = &stmt_service_ops_default;  // the registry itself, not a recording fake
        // encryptors are the security officer's, not the administrator's
        s.dbc.curr_user_id = thd->user_id = SYS_USER_SYSSSO;
    }
};

std::string column(const std::string& name, uint32_t type) {
    return wire_text(name) + wire_u32(type) + wire_u32(0xFFFFFFFFu) + wire_u32(0);
}

TEST_F(EncryptorStmt, CreateGivesTheNextIdsAndRefusesARepeatedName) {
    EXPECT_EQ(run("create encryptor 'e1' by 'Key0One'"), 0);
    EXPECT_EQ(run("create encryptor 'e2' by 'Key0Two'"), 0);
    EXPECT_EQ(get_encryptor_id("e1", 2), 2);
    EXPECT_EQ(get_encryptor_id("e2", 2), 3);
    EXPECT_EQ(run("create encryptor 'e1' by 'other'"), ERR_ENCRYPTOR_EXISTS);
    EXPECT_EQ(run(("create encryptor '" + std::string(65, 'n') + "' by 'k'").c_str()), ERR_BAD_ENCRYPTOR_NAME_OR_KEY);
    EXPECT_EQ(encryptor_count(), 3);
    // A save that cannot be made fails the statement and enters nothing.
    ASSERT_EQ(mkdir((dir.file() + ".new").c_str(), 0700), 0);
    EXPECT_EQ(run("create encryptor 'e3' by 'k'"), ERR_OPEN_FILE);
    EXPECT_EQ(get_encryptor_id("e3", 2), 0);
    EXPECT_EQ(encryptor_count(), 3);
}

TEST_F(EncryptorStmt, ShowListsUserEncryptorsWithMaskedKeys) {
    ASSERT_EQ(run("show encryptors"), 0);
    std::string head = "A" + wire_u32(3) + column("ID", 5) + column("NAME", 30) + column("KEYS", 30);
    EXPECT_EQ(s.sent, head);  // the built-in encryptor is never listed
    ASSERT_EQ(run("create encryptor 'e1' by 'Key0One'"), 0);
    ASSERT_EQ(run("create encryptor 'e2' by 'Key0Two'"), 0);
    s.sent.clear();
    ASSERT_EQ(run("show encryptors"), 0);
    std::string int_cell2 = wire_u32(4) + wire_u32(2), int_cell3 = wire_u32(4) + wire_u32(3);
    EXPECT_EQ(s.sent, head + "R" + int_cell2 + wire_text("e1") + wire_text("***") + "R" + int_cell3 +
                          wire_text("e2") + wire_text("***"));
}

TEST_F(EncryptorStmt, ViewRowsCarryTheNodeAndMaskedKeys) {
    ASSERT_EQ(run("create encryptor 'e1' by 'Key0One'"), 0);
    XVector<SRow*> rows;
    sys_encryptor_maker(curr_mem(), rows);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(srow_int(rows[0], 0), my_node_id);
    EXPECT_EQ(srow_int(rows[0], 1), 2);
    EXPECT_EQ(srow_text(rows[0], 2), "e1");
    EXPECT_EQ(srow_text(rows[0], 3), "***");
}

// SHOW and the view answer the same users: in SYSTEM, with the encryptor privilege.
TEST_F(EncryptorStmt, ShowAndViewRefuseOutsideSystemAndWithoutPrivilege) {
    ASSERT_EQ(run("create encryptor 'e1' by 'Key0One'"), 0);
    struct Case {
        int db, user, error;
    } cases[] = {{2, SYS_USER_SYSSSO, ERR_NEED_SYS_DB}, {1, SYS_USER_GUEST, ERR_NO_AUTH}, {1, SYS_USER_SYSDBA, ERR_NO_AUTH}};
    for (const Case& c : cases) {
        s.sent.clear();
        s.dbc.db_id = thd->db_id = c.db;
        s.dbc.curr_user_id = thd->user_id = c.user;
        EXPECT_EQ(run("show encryptors"), c.error) << c.db << "/" << c.user;
        EXPECT_EQ(s.sent, "");
        XVector<SRow*> rows;
        int got = 0;
        try {
            sys_encryptor_maker(curr_mem(), rows);
        } catch (OMEx& e) {
            got = e.number;
        }
        EXPECT_EQ(got, c.error) << c.db << "/" << c.user;
        EXPECT_EQ(rows.size(), 0);
    }
}

}  // namespace
