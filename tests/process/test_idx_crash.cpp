// test_idx_crash.cpp: sv_storage_driver writing heap rows with a unique B-tree index
// through index maintenance (inserts checked for uniqueness, deletes queued to commit,
// duplicates refused, lets splitting) is killed with SIGKILL at random moments, during
// its work and during its recovery, and started again on the same root, many times.
// After each recovery every acknowledged commit's row is there with its index entry and
// the unique check counts its key once; no row of a rolled-back or unfinished
// transaction is there and the check counts such a key 0; a committed key is refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "driver_lines.h"
#include "harness/instance.h"

namespace {

using Rows = std::map<long, long long>;  // key -> rowid

struct Ledger {
    Rows rows;            // acknowledged commits
    Rows maybe;           // the same with the commit in flight at the kill
    std::set<long> gone;  // keys that must count 0: never committed, or deleted by a commit
    std::set<long> flight_ins, flight_del;
    bool open = false;
    int max_lets = 0;

    // Checks what a life's recovery left; false when its check did not finish.
    bool check(const std::vector<std::string>& lines, const std::string& what) {
        Rows seen;
        bool done = false;
        for (const std::string& l : lines) {
            std::istringstream in(l);
            std::string kind;
            in >> kind;
            if (kind == "ixcheck") {
                std::string d;
                int lets = 0;
                in >> d >> lets;
                done = true;
                max_lets = std::max(max_lets, lets);
            } else if (kind == "isee") {
                long key;
                long long rowid;
                int count, entry;
                std::string bad;
                in >> key >> rowid >> count >> entry >> bad;
                EXPECT_EQ(count, 1) << what << ": a committed key does not count once: " << l;
                EXPECT_EQ(entry, 1) << what << ": a row without its index entry: " << l;
                EXPECT_TRUE(bad.empty()) << what << ": " << l;
                EXPECT_EQ(seen.count(key), 0u) << what << ": key twice: " << l;
                seen[key] = rowid;
            } else if (kind == "iaccepted" || kind == "ierror" || kind == "error") {
                ADD_FAILURE() << what << ": " << l;
            } else if (kind == "icount") {
                long key;
                int n;
                in >> key >> n;
                EXPECT_EQ(n, 0) << what << ": a key of no committed row counts: " << l;
            }
        }
        if (!done) return false;
        if (open && seen == maybe) {
            rows = maybe;
            for (long k : flight_del) gone.insert(k);
        } else if (open) {
            for (long k : flight_ins) gone.insert(k);
        }
        EXPECT_TRUE(seen == rows) << what << ": " << seen.size() << " rows seen, " << rows.size() << " committed ("
                                  << maybe.size() << " with the commit in flight)";
        rows = seen;
        maybe = rows;
        open = false;
        flight_ins.clear();
        flight_del.clear();
        return true;
    }

    // Takes in a life's transactions.
    void note(const std::vector<std::string>& lines) {
        for (size_t i = 0; i < lines.size(); i++) {
            const std::string& l = lines[i];
            if (l.rfind("iaccepted", 0) == 0 || l.rfind("ierror", 0) == 0) ADD_FAILURE() << l;
            if (l.rfind("ipending ", 0) != 0) continue;
            std::istringstream in(l.substr(9));
            std::string kind, op;
            in >> kind;
            Rows ins;
            std::set<long> del;
            while (in >> op) {
                long key;
                in >> key;
                if (op == "ins") in >> ins[key];
                else del.insert(key);
            }
            std::string next = i + 1 < lines.size() ? lines[i + 1] : "";
            if (kind != "commit") {
                for (auto& [k, r] : ins) gone.insert(k);
                continue;
            }
            auto apply = [&](Rows& to) {
                for (long k : del) to.erase(k);
                for (auto& [k, r] : ins) to[k] = r;
            };
            if (next == "idone") {
                apply(rows);
                maybe = rows;
                for (long k : del) gone.insert(k);
            } else {
                // Killed in the commit: all of it or nothing, decided by the next check.
                maybe = rows;
                apply(maybe);
                open = true;
                for (auto& [k, r] : ins) flight_ins.insert(k);
                flight_del = del;
            }
        }
    }

    // Up to n keys that must count 0, spread over the whole set.
    std::string gone_sample(size_t n, std::mt19937& rng) const {
        std::vector<long> v(gone.begin(), gone.end());
        std::shuffle(v.begin(), v.end(), rng);
        std::string s;
        for (size_t i = 0; i < v.size() && i < n; i++) s += " " + std::to_string(v[i]);
        return s;
    }
};

// An instance of sv_storage_driver whose first life made the heap and index chains
// ("HEAP INDEX" in chains).
void setup(TestInstance& inst, std::string& chains) {
    // 1 MB chunks: a let of long keys fills after some 2,500 entries, so lets split.
    inst.write_file("SETUP/sarvik.ini", "    def_data_space_size = 128;\r\n    def_temp_space_size = 64;\r\n"
                                        "    def_undo_space_size = 64;\r\n    def_file_step_size = 64;\r\n"
                                        "    def_redo_file_size = 32;\r\n    size_per_chunk = 1;\r\n");
    std::filesystem::remove(inst.program());
    std::filesystem::create_symlink(built_bin_dir() + "/sv_storage_driver", inst.program());
    inst.write_file("script.txt", "ixsetup\n");
    ServerProc p(inst, {inst.root(), "script.txt"});
    ASSERT_EQ(p.wait_exit(180000), 3) << p.output();
    for (const std::string& l : drv_lines(p.output()))
        if (l.rfind("ixsetup ", 0) == 0) chains = l.substr(8);
    ASSERT_FALSE(chains.empty()) << p.output();
}

TEST(IdxCrash, KilledDuringIndexMaintenanceKeepsEveryCommitAndItsEntry) {
    TestInstance inst;
    std::string chains;
    setup(inst, chains);
    if (::testing::Test::HasFatalFailure()) return;
    unsigned seed = unsigned(time(nullptr));
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Ledger ledger;
    constexpr int LIVES = 24;
    int commits = 0, checks = 0;
    for (int life = 1; life <= LIVES; life++) {
        std::string what = "life " + std::to_string(life);
        inst.write_file("script.txt", "ixcheck " + chains + "\nixcount" + ledger.gone_sample(200, rng) + "\nixrun " +
                                          chains + " 1000000 " + std::to_string(rng()) + " " +
                                          std::to_string(long(life) * 1000000) + "\n");
        ServerProc p(inst, {inst.root(), "script.txt"});
        if (life % 5 == 0) {
            // Killed early: in its recovery or its check.
            usleep(useconds_t(50 + rng() % 600) * 1000);
        } else {
            ASSERT_TRUE(p.wait_output("DRV ixready", 180000)) << what << "\n" << p.output();
            usleep(useconds_t(rng() % 1200) * 1000);
        }
        p.signal(SIGKILL, true);
        int status = p.wait_exit(20000);
        EXPECT_TRUE(status == 128 + SIGKILL || status == 3) << what << " " << status;
        auto lines = drv_lines(p.output());
        if (ledger.check(lines, what)) checks++;
        for (const std::string& l : lines) commits += l == "idone";
        ledger.note(lines);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << what << " printed:\n" << p.output().substr(0, 20000);
            break;
        }
    }
    EXPECT_GT(commits, LIVES);
    EXPECT_GE(checks, LIVES * 4 / 5 - 1);
    // A last life checks what the last kill left and stops in order.
    inst.write_file("script.txt", "ixcheck " + chains + "\nixcount" + ledger.gone_sample(1000, rng) + "\n");
    ServerProc p(inst, {inst.root(), "script.txt"});
    ASSERT_EQ(p.wait_exit(180000), 3) << p.output();
    EXPECT_TRUE(ledger.check(drv_lines(p.output()), "last")) << p.output();
    // The lets split along the way.
    EXPECT_GT(ledger.max_lets, 2);
}

// A transaction that deletes a row and dies after its delayed index deletes ran but
// before its commit record reached the log: its row is live again after the restart, and
// its entry must still be there.
TEST(IdxCrash, KilledBeforeTheCommitRecordKeepsTheEntryOfItsDelete) {
    TestInstance inst;
    std::string chains;
    setup(inst, chains);
    if (::testing::Test::HasFatalFailure()) return;
    Ledger ledger;
    inst.write_file("script.txt", "ixcheck " + chains + "\nixrun " + chains + " 20 7 1000\n");
    {
        ServerProc p(inst, {inst.root(), "script.txt"});
        ASSERT_EQ(p.wait_exit(180000), 3) << p.output();
        auto lines = drv_lines(p.output());
        ASSERT_TRUE(ledger.check(lines, "filled"));
        ledger.note(lines);
    }
    ASSERT_FALSE(ledger.rows.empty());
    long key = ledger.rows.begin()->first;
    // Every commit passes the point while its file exists; the delete's commit removes it.
    inst.write_file("txn.commit.before_record.go", "");
    inst.write_file("script.txt", "ixcheck " + chains + "\nixdel " + chains + " " + std::to_string(key) + "\n");
    {
        ServerProc p(inst, {inst.root(), "script.txt"}, {"SV_FAULTS=txn.commit.before_record:pause"});
        ASSERT_TRUE(p.wait_output("DRV ixdel committing", 180000)) << p.output();
        usleep(500 * 1000);  // the log writer writes what was put within a few cycles
        p.signal(SIGKILL, true);
        EXPECT_EQ(p.wait_exit(20000), 128 + SIGKILL);
        EXPECT_EQ(p.output().find("DRV ixdel done"), std::string::npos);
        ASSERT_TRUE(ledger.check(drv_lines(p.output()), "before the delete"));
    }
    inst.write_file("script.txt", "ixcheck " + chains + "\n");
    ServerProc p(inst, {inst.root(), "script.txt"});
    ASSERT_EQ(p.wait_exit(180000), 3) << p.output();
    EXPECT_TRUE(ledger.check(drv_lines(p.output()), "after")) << p.output();
    EXPECT_NE(p.output().find("DRV isee " + std::to_string(key) + " "), std::string::npos) << p.output();
}

// A first life that runs first_run with point armed to crash and must end there (status
// 9), then a life that starts again on the same root, checks every committed row and its
// entry, runs then_run and finds no record in use on no chain before it or after it.
struct TwoLives {
    std::string first, then;  // their output
    int max_lets = 0;         // the most lets a check saw
};
TwoLives crash_and_start_again(TestInstance& inst, const std::string& chains, const std::string& point,
                               const std::string& first_run, const std::string& then_run) {
    Ledger ledger;
    TwoLives out;
    inst.write_file("script.txt", "ixcheck " + chains + "\n" + first_run + "\n");
    {
        ServerProc p(inst, {inst.root(), "script.txt"}, {"SV_FAULTS=" + point + ":crash"});
        EXPECT_EQ(p.wait_exit(180000), 9) << p.output().substr(0, 20000);
        out.first = p.output();
        auto lines = drv_lines(p.output());
        EXPECT_TRUE(ledger.check(lines, "before"));
        ledger.note(lines);
    }
    EXPECT_FALSE(ledger.rows.empty());
    inst.write_file("script.txt", "ixorphans\nixcheck " + chains + "\n" + then_run + "\nixorphans\n");
    ServerProc p(inst, {inst.root(), "script.txt"});
    EXPECT_EQ(p.wait_exit(180000), 3) << p.output().substr(0, 20000);
    out.then = p.output();
    auto lines = drv_lines(p.output());
    EXPECT_TRUE(ledger.check(lines, "after")) << p.output().substr(0, 20000);
    std::vector<std::string> orphans;
    for (const std::string& l : lines)
        if (l.rfind("ixorphans ", 0) == 0) orphans.push_back(l);
    EXPECT_EQ(orphans, (std::vector<std::string>{"ixorphans 0", "ixorphans 0"})) << p.output().substr(0, 20000);
    out.max_lets = ledger.max_lets;
    return out;
}

// A crash inside a let split, after the upper part's global store was made and its rows
// moved but before the chain links it: the restart frees that record (and its copy), so
// no record is left in use on no chain, and the index still holds every committed row.
TEST(IdxCrash, ACrashBeforeASplitsLinkLeavesNoRecordOnNoChain) {
    TestInstance inst;
    std::string chains;
    setup(inst, chains);
    if (::testing::Test::HasFatalFailure()) return;
    TwoLives r = crash_and_start_again(inst, chains, "storage.btidx.split_link", "ixrun " + chains + " 1000000 11 1000",
                                       "ixrun " + chains + " 300 12 900000");
    EXPECT_EQ(r.first.find("DRV ixlets"), std::string::npos) << "a split was linked";
    // The split made again after the restart is linked.
    EXPECT_TRUE(r.then.find("DRV ixlets") != std::string::npos || r.max_lets >= 2) << r.then.substr(0, 20000);
    EXPECT_NE(inst.read_file("OMLOG/TRACE.LOG").find("in use on no chain"), std::string::npos);
}

// A crash inside a merge of a let left with a few entries into the let before it: before
// the records (the let before's new copies filled, named by no record) or after them (the
// let off its chain, the let before's old copies unnamed). The start leaves one let or two,
// never none: every committed row keeps its entry, no record stays in use on no chain, and
// the lets merge again after it.
TEST(IdxCrash, ACrashInsideALetMergeKeepsEveryEntry) {
    for (const char* point : {"storage.btidx.let_merge", "storage.btidx.let_merged"}) {
        SCOPED_TRACE(point);
        TestInstance inst;
        std::string chains;
        setup(inst, chains);
        if (::testing::Test::HasFatalFailure()) return;
        crash_and_start_again(inst, chains, point, "ixsparse " + chains + " 400 20 1000",
                              "ixsparse " + chains + " 30 20 900000");
    }
}

}  // namespace
