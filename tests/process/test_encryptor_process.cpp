// test_encryptor_process.cpp: the encryptor registry on a real server across restarts: an
// acknowledged CREATE ENCRYPTOR survives kill -9, a save that fails (fault point) fails the
// statement and leaves nothing after the restart, the file is private to the server, and a
// damaged file stops the start with status 3 and is kept as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "answer_code.h"
#include "server_session.h"

namespace {

constexpr int CODE_OF_47 = 3018;  // the file could not be written

struct EncryptorServer : ::testing::Test {
    TestInstance inst;
    std::string file() const { return inst.root() + "/OHOME/CATA/SARVIK.ENC"; }
    std::unique_ptr<ServerProc> start(const std::vector<std::string>& env = {}) {
        std::unique_ptr<ServerProc> p;
        EXPECT_TRUE(start_server(inst, &p, env));
        return p;
    }
    static std::vector<std::string> listed(SvClient& c) {
        ClientAnswer a;
        EXPECT_TRUE(c.request("show encryptors", &a));
        EXPECT_EQ(answer_code(a), 0) << error_text(a);
        return answer_rows(a);
    }
    static void kill_now(ServerProc& p) {
        p.signal(SIGKILL, true);
        EXPECT_EQ(p.wait_exit(60000), 128 + SIGKILL);
    }
};

TEST_F(EncryptorServer, CreationsSurviveAKillAndAFailedSaveLeavesNothing) {
    ClientAnswer a;
    {
        auto p = start();
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst, "SYSSSO", "PARVEN"), *p));
        ASSERT_TRUE(c.request("create encryptor 'e1' by 'Key0One'", &a));
        ASSERT_EQ(answer_code(a), 0) << error_text(a);
        kill_now(*p);
    }
    {
        auto p = start({"SV_FAULTS=crypto.encryptor.sync:error"});
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst, "SYSSSO", "PARVEN"), *p));
        ASSERT_TRUE(c.request("create encryptor 'e2' by 'Key0Two'", &a));
        EXPECT_EQ(answer_code(a), CODE_OF_47);
        EXPECT_EQ(listed(c), std::vector<std::string>({"2|e1|***"}));
        kill_now(*p);
    }
    auto p = start();
    SvClient c;
    ASSERT_TRUE(log_in(c, login_of(inst, "SYSSSO", "PARVEN"), *p));
    EXPECT_EQ(listed(c), std::vector<std::string>({"2|e1|***"}));
    ASSERT_TRUE(c.request("create encryptor 'e2' by 'Key0Two'", &a));
    ASSERT_EQ(answer_code(a), 0) << error_text(a);
    EXPECT_EQ(listed(c), std::vector<std::string>({"2|e1|***", "3|e2|***"}));
    struct stat st{};
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string bytes = inst.read_file("OHOME/CATA/SARVIK.ENC");
    EXPECT_EQ(bytes.size(), size_t(41 + 2 * (8 + 2 + 7)));
    EXPECT_EQ(bytes.find("Key0One"), std::string::npos) << "the keys are not stored as plain text";
}

TEST_F(EncryptorServer, ADamagedRegistryFileStopsTheStartAndIsKept) {
    {
        auto p = start();
        p->signal(SIGTERM);
        EXPECT_EQ(p->wait_exit(60000), 4);
    }
    std::string whole = inst.read_file("OHOME/CATA/SARVIK.ENC");
    ASSERT_EQ(whole.size(), 41u);
    std::string cut = whole.substr(0, whole.size() - 3);
    {
        std::ofstream f(file(), std::ios::binary | std::ios::trunc);
        f << cut;
    }
    RunResult r = inst.run({"-child"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("Startup failed: [E835]"), std::string::npos) << r.out;
    EXPECT_EQ(inst.read_file("OHOME/CATA/SARVIK.ENC"), cut);
}

}  // namespace
