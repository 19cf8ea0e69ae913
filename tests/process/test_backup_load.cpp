// test_backup_load.cpp: BACKUP DATABASE against a real server while other sessions move
// money from one table to another, as one dump file and as the folder tree of the
// cluster-wide form. The dump reads the first table long before the second, so a dump
// that took in transfers committed while it ran would hold their credits without their
// debits; each form restored into a new database, the total must be the constant one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "server_session.h"
#include "transfer_load.h"

namespace {

constexpr int ACCOUNTS = 10000;  // in each of the two tables
constexpr int BALANCE = 100;
constexpr int WRITERS = 3;
constexpr int MIDDLE_ROWS = 100000;

bool fine(const ClientAnswer& a) { return !a.closed && !a.error(); }

TEST(BackupLoad, ADatabaseDumpTakenDuringTransfersRestoresToTheTotal) {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p));
    SvClient sys;
    ASSERT_TRUE(log_in(sys, login_of(inst), *p));
    ClientAnswer a;
    for (const char* sql : {"create database bl_src", "create database bl_dst", "create database bl_all"})
        ASSERT_TRUE(sys.request(sql, &a) && fine(a)) << sql << ": " << error_text(a);
    ClientLogin src = login_of(inst);
    src.database = "BL_SRC";

    SvClient c;
    ASSERT_TRUE(log_in(c, src, *p));
    auto run = [&](const std::string& sql) { return c.request(sql, &a) && fine(a); };
    ASSERT_TRUE(make_transfer_tables(c, ACCOUNTS, BALANCE, MIDDLE_ROWS / ACCOUNTS));
    const std::string total = std::to_string(2 * ACCOUNTS * BALANCE);

    std::vector<std::function<bool(SvClient&)>> logins;
    for (int k = 0; k < WRITERS; k++)
        logins.push_back([&](SvClient& w) {
            ClientAnswer r;
            return w.login(src, &r);
        });
    TransferLoad load(ACCOUNTS, logins);
    // each dump starts once the transfers run, and the transfers go on while it runs
    load.wait_for(20);
    struct Form {
        const char* backup;
        const char* restore;
        const char* into;
    };
    const Form forms[] = {
        {"backup database to '/BACKUP/bl_src.dmp'", "restore database bl_dst from '/BACKUP/bl_src.dmp'", "BL_DST"},
        {"backup database to '/BACKUP' all node",
         "restore database bl_all from '/BACKUP/DB$BL_SRC' with reindex all node", "BL_ALL"},
    };
    struct Taken {
        bool backed = false;
        int during = 0;
        std::string error;
    } taken[2];
    for (int i = 0; i < 2; i++) {
        const int before = load.transfers();
        taken[i].backed = c.request(forms[i].backup, &a) && fine(a);
        taken[i].during = load.transfers() - before;
        if (!taken[i].backed) taken[i].error = error_text(a);
    }
    ASSERT_EQ(load.stop(), 0) << load.first_failure();
    for (int i = 0; i < 2; i++) {
        const Form& f = forms[i];
        SCOPED_TRACE(f.backup);
        ASSERT_TRUE(taken[i].backed) << taken[i].error;
        EXPECT_GT(taken[i].during, 0) << "no transfer ran during the dump: it proved nothing";
        ClientLogin into = login_of(inst);
        into.database = f.into;
        SvClient d;
        ASSERT_TRUE(log_in(d, into, *p));
        ASSERT_TRUE(d.request(f.restore, &a) && fine(a)) << error_text(a);
        ASSERT_TRUE(d.request("select (select sum(bal) from bl_a) + (select sum(bal) from bl_b), "
                              "(select count(*) from bl_a) + (select count(*) from bl_b)",
                              &a) &&
                    fine(a))
            << error_text(a);
        EXPECT_EQ(answer_rows(a), std::vector<std::string>{total + "|" + std::to_string(2 * ACCOUNTS)});
        // the restored tables take writes (their keys' indexes are rebuilt)
        EXPECT_TRUE(d.request("update bl_a set bal = bal + 1 where id = 1", &a) && fine(a)) << error_text(a);
    }

    // The cluster-wide form enciphers each node's data file when given a password: the
    // padding of a small table's rows shows in the clear without one and nowhere with one
    // (uncompressed both times), and the password brings the rows back.
    auto data_bytes = [&] {
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(inst.path("OHOME/BACKUP/TABLE$BL_P"))) {
            if (e.path().filename().string().rfind("data_", 0) != 0) continue;
            std::ifstream f(e.path(), std::ios::binary);
            all += std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        return all;
    };
    const std::string pad(64, 'm');
    ASSERT_TRUE(run("create table bl_p (id int, pad varchar(200))")) << error_text(a);
    ASSERT_TRUE(run("insert into bl_p select id, pad from bl_m where id < 20")) << error_text(a);
    ASSERT_TRUE(c.request("backup table bl_p to '/BACKUP' nocompress all node", &a) && fine(a)) << error_text(a);
    const std::string plain = data_bytes();
    ASSERT_TRUE(c.request("backup table bl_p to '/BACKUP' encryptor is 'Secret#123' nocompress all node", &a) &&
                fine(a))
        << error_text(a);
    const std::string sealed = data_bytes();
    EXPECT_NE(plain.find(pad), std::string::npos);
    EXPECT_GT(sealed.size(), size_t(200) * 200);
    EXPECT_EQ(sealed.find(pad), std::string::npos);
    ASSERT_TRUE(c.request("restore table bl_p rename to bl_p2 from '/BACKUP/TABLE$BL_P' encryptor is 'Secret#123' "
                          "all node",
                          &a) &&
                fine(a))
        << error_text(a);
    ASSERT_TRUE(c.request("select count(*), min(pad) from bl_p2", &a) && fine(a)) << error_text(a);
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"200|" + std::string(200, 'm')});
}

}  // namespace
