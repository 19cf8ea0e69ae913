// test_gstore_process.cpp: global stores on a single-node server, through
// sv_storage_driver: a new root formats GSYS1 and makes 201 first; after a clean stop and
// after SIGKILL in the middle of a stream of creates, appends, truncates and drops, the
// restart loads and mounts the table, every acknowledged change is there, and the GSYS
// table, the cache and the free list agree; a local copy that no global store lists is
// dropped at start.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver_lines.h"
#include "harness/instance.h"

namespace {

std::vector<uint32_t> nums(const std::string& l) {
    std::vector<uint32_t> v;
    std::istringstream in(l);
    for (std::string w; in >> w;)
        if (!w.empty() && isdigit(uint8_t(w[0]))) v.push_back(uint32_t(std::stoul(w)));
    return v;
}

struct DriverRoot {
    TestInstance inst;
    DriverRoot() {
        inst.write_file("SETUP/sarvik.ini", "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                                            "    def_undo_space_size = 64;\r\n    def_file_step_size = 64;\r\n"
                                            "    def_redo_file_size = 32;\r\n    size_per_chunk = 1;\r\n");
        std::filesystem::remove(inst.program());
        std::filesystem::create_symlink(built_bin_dir() + "/sv_storage_driver", inst.program());
    }
    std::vector<std::string> run(const std::string& script, std::string* all = nullptr) {
        inst.write_file("script.txt", script);
        ServerProc p(inst, {inst.root(), "script.txt"});
        EXPECT_EQ(p.wait_exit(180000), 3) << p.output();
        if (all) *all = p.output();
        return drv_lines(p.output());
    }
};

TEST(GStoreProcess, NewRootMakes201AndTheTableSurvivesACleanStopWhileOrphanCopiesGo) {
    DriverRoot d;
    auto l = d.run("gcreate 7\ngappend 201\ncreate 205 -1\ngverify\n");
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(l[0], "gcreated 201");
    EXPECT_EQ(l[1], "gappended 201 202");
    uint32_t orphan = nums(l[2]).at(0);
    EXPECT_EQ(l[3].rfind("gverify ok 2", 0), 0u) << l[3];
    std::string all;
    l = d.run("gverify\ngchain 201\nshow " + std::to_string(orphan) + "\ngcreate 8\n", &all);
    ASSERT_GE(l.size(), 4u) << all;
    EXPECT_EQ(l[0], "gverify ok 2");
    EXPECT_EQ(l[1], "gchain 201: 201 202");
    // the local store of 205, which no global store lists, was dropped at start
    EXPECT_EQ(l[2].find("state 1"), std::string::npos) << l[2];
    EXPECT_EQ(l[3], "gcreated 203");
    EXPECT_NE(all.find("Mount all gstore..."), std::string::npos);
}

// The chains the acknowledged operations leave, replayed in order.
struct Model {
    std::map<uint32_t, std::vector<uint32_t>> chains;
    void note(const std::vector<std::string>& lines) {
        for (const std::string& l : lines) {
            auto v = nums(l);
            if (l.rfind("gcreated ", 0) == 0) chains[v[0]] = {v[0]};
            else if (l.rfind("gappended ", 0) == 0 && chains.count(v[0]) && v[1]) {
                auto& c = chains[v[0]];
                if (c.back() != v[1]) c.push_back(v[1]);
            } else if (l.rfind("gtruncated ", 0) == 0 && chains.count(v[0])) chains[v[0]] = {v[0]};
            else if (l.rfind("gdropped ", 0) == 0) chains.erase(v[0]);
        }
    }
    // Takes the chains as a restart listed them.
    void adopt(const std::vector<std::string>& lines) {
        for (const std::string& l : lines) {
            if (l.rfind("gchain ", 0) != 0) continue;
            auto v = nums(l);
            if (l.find(" none") != std::string::npos) chains.erase(v[0]);
            else chains[v[0]] = std::vector<uint32_t>(v.begin() + 1, v.end());
        }
    }
    std::string script() const {
        std::string s = "gverify\n";
        for (auto& [h, c] : chains) s += "gchain " + std::to_string(h) + "\n";
        return s;
    }
    // Checks a life's gverify and gchain lines; false when they were not printed.
    bool check(const std::vector<std::string>& lines, const std::string& what) const {
        size_t i = 0;
        while (i < lines.size() && lines[i].rfind("gverify", 0) != 0) i++;
        if (i == lines.size()) return false;
        EXPECT_EQ(lines[i].rfind("gverify ok", 0), 0u) << what << ": " << lines[i];
        int differ = 0;
        for (auto& [h, c] : chains) {
            if (++i >= lines.size()) {
                ADD_FAILURE() << what << ": no line for chain " << h;
                return true;
            }
            std::string want = "gchain " + std::to_string(h) + ":";
            for (uint32_t m : c) want += " " + std::to_string(m);
            if (lines[i] == want) continue;
            // only the operation in flight at the kill may have reached the disk unacknowledged:
            // one more member, a truncation, or a drop of one chain
            differ++;
            EXPECT_TRUE(lines[i].rfind(want + " ", 0) == 0 ||
                        lines[i] == "gchain " + std::to_string(h) + ": " + std::to_string(h) ||
                        lines[i] == "gchain " + std::to_string(h) + " none")
                << what << ": acknowledged change lost: " << lines[i] << " (want " << want << ")";
        }
        EXPECT_LE(differ, 1) << what;
        return true;
    }
};

TEST(GStoreProcess, KilledDuringAStreamOfChangesRestartsWithEveryAcknowledgedOne) {
    DriverRoot d;
    unsigned seed = unsigned(time(nullptr));
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Model model;
    int ops = 0;
    for (int life = 0; life < 4; life++) {
        std::string what = "life " + std::to_string(life);
        d.inst.write_file("script.txt",
                          (life ? model.script() : std::string()) + "gchurn 1000000 " + std::to_string(rng()) + "\n");
        ServerProc p(d.inst, {d.inst.root(), "script.txt"});
        ASSERT_TRUE(p.wait_output("DRV gcreated", 180000)) << what << "\n" << p.output();
        usleep(useconds_t(500 + rng() % 2000) * 1000);
        p.signal(SIGKILL, true);
        EXPECT_EQ(p.wait_exit(20000), 128 + SIGKILL) << what;
        auto lines = drv_lines(p.output());
        if (life) {
            EXPECT_TRUE(model.check(lines, what)) << p.output();
            // the operation in flight at the last kill may have reached the disk: from here
            // on the restart's own view of the chains is the model's
            model.adopt(lines);
        }
        size_t before = lines.size();
        model.note(lines);
        ops += int(before);
    }
    EXPECT_GT(ops, 0);
    std::string all;
    auto lines = d.run(model.script(), &all);
    EXPECT_TRUE(model.check(lines, "after the crashes")) << all;
}

}  // namespace
