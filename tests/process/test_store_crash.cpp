// test_store_crash.cpp: sv_storage_driver creating and dropping stores is killed with
// SIGKILL at random moments (some during the restart's own recovery) and started again
// on the same root: every acknowledged creation and drop is found, the store table's
// lists, counters and chunk owners agree, and a start after a clean stop replays nothing.
// The kills are spread over several cases with roots and ports of their own, so that
// they run side by side.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "harness/instance.h"

namespace {

std::vector<std::string> drv_lines(const std::string& out) {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.rfind("DRV ", 0) == 0) v.push_back(l.substr(4));
    }
    return v;
}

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
        }
    }
};

// Each case's lives; the cases together kill the driver more than 100 times.
constexpr int CASES = 4;
constexpr int LIVES = 27;

class StoreCrash : public ::testing::TestWithParam<int> {};

TEST_P(StoreCrash, KilledDuringCreationsAndDropsRestartsWithEveryAcknowledgedChange) {
    TestInstance inst;
    // Chunks of 1 MB and at most 24 stores in use: every store fits the data space made
    // at creation, so no life waits for a data file to be zero-filled as it grows.
    inst.write_file("SETUP/sarvik.ini", "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                                        "    def_undo_space_size = 64;\r\n    def_file_step_size = 64;\r\n"
                                        "    def_redo_file_size = 32;\r\n    size_per_chunk = 1;\r\n");
    // The driver boots the real server from BIN/ like the program itself.
    std::filesystem::remove(inst.program());
    std::filesystem::create_symlink(built_bin_dir() + "/sv_storage_driver", inst.program());

    unsigned seed = unsigned(time(nullptr)) * 31 + unsigned(GetParam());
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Ledger ledger;
    int churned = 0, verified = 0;
    for (int life = 0; life < LIVES; life++) {
        std::string what = "life " + std::to_string(life);
        // At most 40 changes a life (the rest of it idles until the kill), so that the
        // stores dropped in a life, whose chunks come back only at the next start, fit too.
        std::string script =
            (life ? ledger.script() : std::string()) + "churn 40 " + std::to_string(rng()) + " 24\nsleep 600000\n";
        inst.write_file("script.txt", script);
        ServerProc p(inst, {inst.root(), "script.txt"});
        bool in_recovery = life % 4 == 3;  // killed again while the restart recovers
        if (in_recovery) {
            ASSERT_TRUE(p.wait_output("PID=", 60000)) << p.output();
            usleep(useconds_t(rng() % 2500) * 1000);
        } else {
            ASSERT_TRUE(p.wait_output("DRV created", 120000)) << what << "\n" << p.output();
            usleep(useconds_t(rng() % 400) * 1000);
        }
        p.signal(SIGKILL, true);
        EXPECT_EQ(p.wait_exit(20000), 128 + SIGKILL) << what;
        auto lines = drv_lines(p.output());
        if (life && ledger.check(lines, what)) verified++;
        size_t before = ledger.last.size();
        ledger.note(lines);
        churned += int(ledger.last.size() - before);
    }
    EXPECT_GT(churned, 0);
    EXPECT_GT(verified, LIVES / 2);

    // A last life after the crashes ends in an orderly stop; the start after it finds a
    // clean stop and replays nothing.
    inst.write_file("script.txt", ledger.script());
    {
        ServerProc p(inst, {inst.root(), "script.txt"});
        ASSERT_EQ(p.wait_exit(120000), 3) << p.output();
        EXPECT_TRUE(ledger.check(drv_lines(p.output()), "after the crashes")) << p.output();
    }
    int repairs = count_of(inst.read_file("OMLOG/EVENT.LOG"), "Repairing system");
    EXPECT_GE(repairs, 1);
    inst.write_file("script.txt", "verify\n");
    ServerProc p(inst, {inst.root(), "script.txt"});
    ASSERT_EQ(p.wait_exit(120000), 3) << p.output();
    auto lines = drv_lines(p.output());
    ASSERT_FALSE(lines.empty()) << p.output();
    EXPECT_EQ(lines[0].rfind("verify ok", 0), 0u) << lines[0];
    EXPECT_EQ(count_of(inst.read_file("OMLOG/EVENT.LOG"), "Repairing system"), repairs);
}

INSTANTIATE_TEST_SUITE_P(Kills, StoreCrash, ::testing::Range(0, CASES));

}  // namespace
