// test_store_crash.cpp: sv_storage_driver creating and dropping stores, then running a
// stream of transactions over stores of its own (a test change kind through the real
// change path, with rollbacks, savepoints, open transactions, row counts, strict commits
// and more creations), is killed with SIGKILL at random moments (some during the
// restart's own recovery) and started again on the same root:
// every acknowledged creation, drop and commit is found, nothing of a rolled-back or
// never-committed transaction, the commit in flight at the kill whole or not at all, each
// store's ROW_NUM equal to its committed rows; the store table's lists, counters and
// chunk owners agree, and a start after a clean stop replays nothing. The kills are
// spread over several cases with roots and ports of their own, so that they run side by
// side.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver_lines.h"
#include "harness/instance.h"

namespace {

uint32_t last_num(const std::string& l) { return uint32_t(std::stoul(l.substr(l.rfind(' ') + 1))); }

// What the survivors of earlier lives must show: the state of every store whose last
// acknowledged change was a creation (1) or a drop (3 dropped, or 0 freed at start). A
// drop announced but not acknowledged when the process was killed may or may not have
// happened; the next verified life tells which, and the ledger keeps that.
struct Ledger {
    std::map<uint32_t, char> last;  // 'c' created, 'd' dropped, 'x' drop in flight

    std::string script() const {
        std::string s = "verify\n";
        for (auto& [n, op] : last) s += "show " + std::to_string(n) + "\n";
        return s;
    }
    // Checks the verify and show lines of a life; false when they were not printed (the
    // process was killed before).
    bool check(const std::vector<std::string>& lines, const std::string& what) {
        size_t i = 0;
        while (i < lines.size() && lines[i].rfind("verify", 0) != 0) i++;
        if (i == lines.size()) return false;
        EXPECT_EQ(lines[i].rfind("verify ok", 0), 0u) << what << ": " << lines[i];
        int reused = 0;
        for (auto& [n, op] : last) {
            if (++i >= lines.size()) {
                ADD_FAILURE() << what << ": no line for store " << n;
                return true;
            }
            std::string want = "store " + std::to_string(n) + " state ";
            EXPECT_EQ(lines[i].rfind(want, 0), 0u) << what << ": " << lines[i];
            int state = lines[i].size() > want.size() ? lines[i][want.size()] - '0' : -1;
            if (op == 'c') {
                EXPECT_EQ(state, 1) << what << ": acknowledged creation lost: " << lines[i];
            } else if (op == 'x') {
                EXPECT_TRUE(state == 0 || state == 1 || state == 3) << what << ": " << lines[i];
                op = state == 1 ? 'c' : 'd';
            } else if (state == 1) {
                reused++;  // the creation in flight at the kill may have reused the freed record
                op = 'c';
            } else {
                EXPECT_TRUE(state == 0 || state == 3) << what << ": " << lines[i];
            }
        }
        EXPECT_LE(reused, 1) << what;
        return true;
    }
    void note(const std::vector<std::string>& lines) {
        for (const std::string& l : lines) {
            if (l.rfind("created ", 0) == 0) last[last_num(l)] = 'c';
            else if (l.rfind("dropping ", 0) == 0) last[last_num(l)] = 'x';
            else if (l.rfind("dropped ", 0) == 0) last[last_num(l)] = 'd';
            // A record churn dropped may be freed and made again by the transaction
            // stream: from then on it is the stream's, and its ledger checks it.
            else if (l.rfind("txcreated ", 0) == 0) last.erase(last_num(l));
        }
    }
};

using Slots = std::map<int, uint32_t>;  // present slots and their values

// What the transactions of the acknowledged lives must show: the committed slots of every
// store of the stream, and the commit in flight at the kill, which the next verified life
// settles (whole or not at all). A store whose creation was in flight is not the
// stream's: churn takes it over.
struct TxLedger {
    struct Cell {
        uint32_t store;
        int slot;
        bool present;
        uint32_t value;
    };
    std::map<uint32_t, Slots> stores;
    std::set<uint32_t> dropping;  // drops in flight at the kill: the next check settles them
    bool committing = false;
    std::vector<Cell> flight;
    int commits = 0, flights_kept = 0, flights_lost = 0;

    void note(const std::vector<std::string>& lines) {
        for (const std::string& l : lines) {
            std::istringstream in(l);
            std::string op;
            in >> op;
            if (op == "txcreated") {
                uint32_t n = 0;
                in >> n;
                stores[n] = {};
            } else if (op == "txdropping") {
                uint32_t n = 0;
                in >> n;
                dropping.insert(n);
            } else if (op == "txdropped") {
                uint32_t n = 0;
                in >> n;
                dropping.erase(n);
                stores.erase(n);
            } else if (op == "txcommitting") {
                uint64_t tid;
                in >> tid;
                flight.clear();
                for (std::string c; in >> c;) {
                    Cell x{};
                    int p = 0;
                    sscanf(c.c_str(), "%u.%d=%d.%u", &x.store, &x.slot, &p, &x.value);
                    x.present = p != 0;
                    flight.push_back(x);
                }
                committing = true;
            } else if (op == "txcommitted") {
                apply_flight();
                commits++;
            }
        }
    }
    std::string script() const {
        std::string s = "txown";
        for (auto& [n, slots] : stores) s += " " + std::to_string(n);
        return s + "\ntxverify\n";
    }
    void apply_flight() {
        for (const Cell& c : flight) {
            if (c.present) stores[c.store][c.slot] = c.value;
            else stores[c.store].erase(c.slot);
        }
        flight.clear();
        committing = false;
    }

    // Checks a life's verify lines; false when they were not printed (killed before).
    bool check(const std::vector<std::string>& lines, const std::string& what) {
        std::map<uint32_t, std::pair<int, Slots>> seen;
        std::map<uint32_t, std::string> text;
        bool done = false;
        for (const std::string& l : lines) {
            if (l == "txverify done") {
                done = true;
                break;
            }
            std::istringstream in(l);
            std::string op, rows_word;
            uint32_t n = 0;
            int rows = 0;
            in >> op;
            if (op != "txstore") continue;
            in >> n >> rows_word >> rows;
            EXPECT_EQ(rows_word, "rows") << what << ": " << l;
            for (std::string w; in >> w && w.back() != ':';) {}
            Slots s;
            for (std::string c; in >> c;) {
                int k = 0;
                uint32_t v = 0;
                sscanf(c.c_str(), "%d=%u", &k, &v);
                s[k] = v;
            }
            seen[n] = {rows, s};
            text[n] = l;
        }
        if (!done) return false;
        // The commit in flight: every slot it set holds its new value, or none does.
        if (committing) {
            int now = 0, before = 0;
            const Slots none;
            for (const Cell& c : flight) {
                auto sit = seen.find(c.store);
                const Slots& got = sit == seen.end() ? none : sit->second.second;
                auto it = got.find(c.slot);
                bool is_new = c.present ? it != got.end() && it->second == c.value : it == got.end();
                const Slots& old = stores[c.store];
                auto o = old.find(c.slot);
                bool is_old = o == old.end() ? it == got.end() : it != got.end() && it->second == o->second;
                if (is_new) now++;
                if (is_old) before++;
            }
            int all = int(flight.size());
            EXPECT_TRUE(now == all || before == all) << what << ": the commit in flight is partly there (" << now
                                                     << " new, " << before << " old of " << all << ")";
            if (now == all) {
                apply_flight();
                flights_kept++;
            } else {
                flight.clear();
                committing = false;
                flights_lost++;
            }
        }
        for (uint32_t n : dropping)
            if (!seen.count(n)) stores.erase(n);
        dropping.clear();
        for (auto& [n, want] : stores) {
            auto it = seen.find(n);
            if (it == seen.end()) {
                ADD_FAILURE() << what << ": acknowledged store " << n << " lost";
                continue;
            }
            EXPECT_EQ(it->second.second, want)
                << what << ": store " << n << " does not hold its committed rows: " << text[n];
            EXPECT_EQ(it->second.first, int(want.size())) << what << ": ROW_NUM of store " << n;
        }
        return true;
    }
};

// Each case's lives; the cases together kill the driver more than 100 times.
constexpr int CASES = 4;
constexpr int LIVES = 27;

class StoreCrash : public ::testing::TestWithParam<int> {
protected:
    // The lives of one case; with checkpoints, a thread of the driver takes full
    // checkpoints every 50 to 300 ms beside the transactions.
    void kill_and_restart(bool checkpoints);
};

TEST_P(StoreCrash, KilledDuringStoreChangesAndTransactionsRestartsWithEveryAcknowledgedChange) {
    kill_and_restart(false);
}

TEST_P(StoreCrash, KilledWithFullCheckpointsBesideTheTransactions) { kill_and_restart(true); }

// Chunks of 1 MB and at most 26 stores in use (20 of churn, 6 of the transactions): every
// store fits the data space made at creation, so no life waits for a data file to be
// zero-filled as it grows. The driver boots the real server from BIN/ like the program
// itself.
void driver_instance(TestInstance& inst) {
    inst.write_file("SETUP/sarvik.ini", "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                                        "    def_undo_space_size = 64;\r\n    def_file_step_size = 64;\r\n"
                                        "    def_redo_file_size = 32;\r\n    size_per_chunk = 1;\r\n");
    std::filesystem::remove(inst.program());
    std::filesystem::create_symlink(built_bin_dir() + "/sv_storage_driver", inst.program());
}

void StoreCrash::kill_and_restart(bool checkpoints) {
    TestInstance inst;
    driver_instance(inst);

    // A failure names its seed; SV_STORE_CRASH_SEED=N runs the same scripts and kill
    // delays again (the moments the kills meet still depend on the machine's load).
    const char* fixed = getenv("SV_STORE_CRASH_SEED");
    unsigned seed = fixed && *fixed ? unsigned(strtoul(fixed, nullptr, 10))
                                    : unsigned(time(nullptr)) * 31 + unsigned(GetParam());
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (SV_STORE_CRASH_SEED replays it)");
    // Also on the output at once: a case stopped by its time limit reports no failure.
    printf("seed %u (SV_STORE_CRASH_SEED replays it)\n", seed);
    fflush(stdout);
    Ledger ledger;
    TxLedger txs;
    int churned = 0, verified = 0, tx_verified = 0;
    for (int life = 0; life < LIVES; life++) {
        std::string what = "life " + std::to_string(life);
        // At most 40 changes a life (the rest of it idles until the kill), so that the
        // stores dropped in a life, whose chunks come back only at the next start, fit too.
        std::string script = (life ? ledger.script() : std::string()) + txs.script() + "churn 40 " +
                             std::to_string(rng()) + " 20\ntxstream 3000 " + std::to_string(rng()) + " " +
                             std::to_string(1 + life * 1000000) + " 6 " + (checkpoints ? "1" : "0") +
                             "\nsleep 600000\n";
        inst.write_file("script.txt", script);
        ServerProc p(inst, {inst.root(), "script.txt"});
        bool in_recovery = life % 4 == 3;  // killed again while the restart recovers
        if (in_recovery) {
            ASSERT_TRUE(p.wait_output("PID=", 60000)) << p.output();
            usleep(useconds_t(rng() % 2500) * 1000);
        } else {
            ASSERT_TRUE(p.wait_output("DRV created", 120000)) << what << "\n" << p.output();
            usleep(useconds_t(rng() % 900) * 1000);
        }
        p.signal(SIGKILL, true);
        EXPECT_EQ(p.wait_exit(20000), 128 + SIGKILL) << what;
        // Each life's output stays in the root, for a look at a failure kept by
        // SV_KEEP_FAILED_ROOTS.
        inst.write_file("life-" + std::to_string(life) + ".out", p.output());
        auto lines = drv_lines(p.output());
        for (const std::string& l : lines) EXPECT_NE(l.rfind("error", 0), 0u) << what << ": " << l;
        if (life && ledger.check(lines, what)) verified++;
        if (txs.check(lines, what)) tx_verified++;
        size_t before = ledger.last.size();
        ledger.note(lines);
        txs.note(lines);
        churned += int(ledger.last.size() - before);
    }
    EXPECT_GT(churned, 0);
    EXPECT_GT(verified, LIVES / 2);
    EXPECT_GT(tx_verified, LIVES / 2);
    EXPECT_GT(txs.commits, LIVES);
    RecordProperty("commits", txs.commits);
    RecordProperty("flights_kept", txs.flights_kept);
    RecordProperty("flights_lost", txs.flights_lost);

    // A last life after the crashes ends in an orderly stop; the start after it finds a
    // clean stop and replays nothing.
    inst.write_file("script.txt", ledger.script() + txs.script());
    {
        ServerProc p(inst, {inst.root(), "script.txt"});
        ASSERT_EQ(p.wait_exit(120000), 3) << p.output();
        EXPECT_TRUE(ledger.check(drv_lines(p.output()), "after the crashes")) << p.output();
        EXPECT_TRUE(txs.check(drv_lines(p.output()), "after the crashes")) << p.output();
    }
    int repairs = count_of(inst.read_file("OMLOG/EVENT.LOG"), "Repairing system");
    EXPECT_GE(repairs, 1);
    inst.write_file("script.txt", "verify\n" + txs.script());
    ServerProc p(inst, {inst.root(), "script.txt"});
    ASSERT_EQ(p.wait_exit(120000), 3) << p.output();
    auto lines = drv_lines(p.output());
    ASSERT_FALSE(lines.empty()) << p.output();
    EXPECT_EQ(lines[0].rfind("verify ok", 0), 0u) << lines[0];
    EXPECT_TRUE(txs.check(lines, "after a clean stop")) << p.output();
    EXPECT_EQ(count_of(inst.read_file("OMLOG/EVENT.LOG"), "Repairing system"), repairs);
}

INSTANTIATE_TEST_SUITE_P(Kills, StoreCrash, ::testing::Range(0, CASES));

// A strict commit dies after its commit record is durable and before its undo head is
// reset; the start after it dies right after its roll-back saved the checkpoint
// position, past that record. The third start must still find the commit whole: the
// roll-back has to reset the head before the position moves, or the head would reach
// the disk naming a transaction whose commit no later start replays.
TEST(StoreCrashHeads, ACommitWhoseHeadWasNotResetSurvivesAStartKilledAfterItsCheckpoint) {
    TestInstance inst;
    driver_instance(inst);
    TxLedger txs;
    // A first start makes the instance (its own commits must not meet the fault point).
    inst.write_file("script.txt", "verify\n");
    {
        ServerProc p(inst, {inst.root(), "script.txt"});
        ASSERT_EQ(p.wait_exit(120000), 3) << p.output();
    }
    inst.write_file("script.txt", "txone 77\nsleep 600000\n");
    {
        ServerProc p(inst, {inst.root(), "script.txt"}, {"SV_FAULTS=txn.commit.before_head_reset:crash"});
        ASSERT_EQ(p.wait_exit(120000), 9) << p.output();
        auto lines = drv_lines(p.output());
        ASSERT_FALSE(lines.empty()) << p.output();
        ASSERT_EQ(lines.back().rfind("txcommitting ", 0), 0u) << "the crash came elsewhere: " << p.output();
        txs.note(lines);
        ASSERT_TRUE(txs.committing);
        ASSERT_FALSE(txs.flight.empty());
    }
    inst.write_file("script.txt", txs.script());
    {
        ServerProc p(inst, {inst.root(), "script.txt"}, {"SV_FAULTS=txn.recovery.after_checkpoint:crash"});
        ASSERT_EQ(p.wait_exit(120000), 9) << p.output();
        EXPECT_FALSE(txs.check(drv_lines(p.output()), "killed after the roll-back's checkpoint"));
    }
    ServerProc p(inst, {inst.root(), "script.txt"});
    ASSERT_EQ(p.wait_exit(120000), 3) << p.output();
    ASSERT_TRUE(txs.check(drv_lines(p.output()), "after both crashes")) << p.output();
    EXPECT_EQ(txs.flights_kept, 1) << "the durable commit was undone: " << p.output();
}

}  // namespace
