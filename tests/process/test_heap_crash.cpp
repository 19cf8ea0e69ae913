// test_heap_crash.cpp: sv_storage_driver running heap transactions (short and long rows,
// updates, deletes, commits and rollbacks) is killed with SIGKILL at random moments and
// started again on the same root, many times: after each recovery every acknowledged
// commit is there, nothing of a rolled-back or unfinished transaction is, and every row,
// long ones included, reads back whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "driver_lines.h"
#include "harness/instance.h"

namespace {

struct RowState {
    long ver;
    int blk, slot;
    bool operator==(const RowState& o) const { return ver == o.ver && blk == o.blk && slot == o.slot; }
};
using Rows = std::map<long, RowState>;

// Applies the changes of one "hpending" line to rows.
void apply(Rows& rows, std::istringstream& in) {
    std::string op;
    while (in >> op) {
        long key;
        in >> key;
        if (op == "ins") {
            int b, s;
            in >> b >> s;
            rows[key] = RowState{0, b, s};
        } else if (op == "upd") {
            long v;
            in >> v;
            rows[key].ver = v;
        } else {
            rows.erase(key);
        }
    }
}

struct Ledger {
    Rows rows;          // acknowledged commits
    Rows maybe;         // the same plus a commit in flight at the kill
    bool open = false;  // maybe differs from rows

    // Checks the rows a life saw; false when the check did not finish.
    bool check(const std::vector<std::string>& lines, const std::string& what) {
        Rows seen;
        bool done = false;
        for (const std::string& l : lines) {
            if (l == "hcheck done") done = true;
            if (l.rfind("hsee ", 0) != 0) continue;
            std::istringstream in(l.substr(5));
            long key, ver;
            int b, s;
            std::string ok;
            in >> key >> ver >> b >> s >> ok;
            EXPECT_EQ(ok, "ok") << what << ": row not whole: " << l;
            EXPECT_EQ(seen.count(key), 0u) << what << ": key twice: " << l;
            seen[key] = RowState{ver, b, s};
        }
        if (!done) return false;
        if (open && seen == maybe) rows = maybe;
        EXPECT_TRUE(seen == rows) << what << ": " << seen.size() << " rows seen, " << rows.size() << " committed ("
                                  << maybe.size() << " with the commit in flight)";
        rows = seen;
        maybe = rows;
        open = false;
        return true;
    }
    void note(const std::vector<std::string>& lines) {
        for (size_t i = 0; i < lines.size(); i++) {
            if (lines[i].rfind("hpending ", 0) != 0) continue;
            std::istringstream in(lines[i].substr(9));
            std::string kind;
            in >> kind;
            std::string next = i + 1 < lines.size() ? lines[i + 1] : "";
            if (kind != "commit") continue;
            if (next == "hdone") {
                std::istringstream again(lines[i].substr(9 + kind.size()));
                apply(rows, again);
                maybe = rows;
            } else if (next.empty() || next.rfind("hpending", 0) != 0) {
                maybe = rows;
                apply(maybe, in);
                open = true;
            }
        }
    }
};

TEST(HeapCrash, KilledDuringHeapTransactionsKeepsEveryCommitAndNothingElse) {
    TestInstance inst;
    inst.write_file("SETUP/sarvik.ini", "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                                        "    def_undo_space_size = 64;\r\n    def_file_step_size = 64;\r\n"
                                        "    def_redo_file_size = 32;\r\n    size_per_chunk = 1;\r\n");
    std::filesystem::remove(inst.program());
    std::filesystem::create_symlink(built_bin_dir() + "/sv_storage_driver", inst.program());

    // The first life makes the store and stops in order.
    inst.write_file("script.txt", "heapstore\n");
    std::string store;
    {
        ServerProc p(inst, {inst.root(), "script.txt"});
        ASSERT_EQ(p.wait_exit(180000), 3) << p.output();
        for (const std::string& l : drv_lines(p.output()))
            if (l.rfind("heapstore ", 0) == 0) store = l.substr(10);
        ASSERT_FALSE(store.empty()) << p.output();
    }
    unsigned seed = unsigned(time(nullptr));
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Ledger ledger;
    constexpr int LIVES = 50;
    int commits = 0, checks = 0;
    std::vector<std::string> prev_lines;
    for (int life = 1; life <= LIVES; life++) {
        std::string what = "life " + std::to_string(life);
        inst.write_file("script.txt", "hcheck " + store + "\nheap " + store + " 1000000 " + std::to_string(rng()) +
                                          " " + std::to_string(long(life) * 1000000) + "\n");
        ServerProc p(inst, {inst.root(), "script.txt"});
        ASSERT_TRUE(p.wait_output("DRV hdone", 180000)) << what << "\n" << p.output();
        usleep(useconds_t(rng() % 1200) * 1000);
        p.signal(SIGKILL, true);
        EXPECT_EQ(p.wait_exit(20000), 128 + SIGKILL) << what;
        auto lines = drv_lines(p.output());
        if (ledger.check(lines, what)) checks++;
        if (::testing::Test::HasFailure()) {
            std::string all;
            for (const std::string& l : prev_lines) all += l + "\n";
            ADD_FAILURE() << "the life before:\n" << all;
        }
        prev_lines = lines;
        for (const std::string& l : lines) commits += l == "hdone";
        ledger.note(lines);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(commits, LIVES);
    EXPECT_GE(checks, LIVES - 1);
    // A last life checks what the last kill left and stops in order.
    inst.write_file("script.txt", "hcheck " + store + "\n");
    ServerProc p(inst, {inst.root(), "script.txt"});
    ASSERT_EQ(p.wait_exit(180000), 3) << p.output();
    EXPECT_TRUE(ledger.check(drv_lines(p.output()), "last")) << p.output();
}

}  // namespace
