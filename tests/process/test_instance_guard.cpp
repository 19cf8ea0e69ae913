// test_instance_guard.cpp: the guards of an instance's files, as real processes: a lost
// control file never makes a new instance over an existing one, one server per data
// folder whatever settings file it was started with, and "def_charset" checked through
// the character sets.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdint.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "harness/instance.h"

namespace fs = std::filesystem;

namespace {

constexpr int START_MS = 60000;  // generous: new instances zero-fill their spaces on a loaded machine
const char* const STARTED = "All service started.\r\n";


void one_life(const TestInstance& inst, const std::vector<std::string>& args = {"-child"}) {
    ServerProc p(inst, args);
    ASSERT_TRUE(p.wait_output(STARTED, START_MS)) << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(30000), 4) << p.output();
}

}  // namespace

// With its control file lost, an instance is refused before anything is written, for as
// long as any file of an instance is left; only a data folder emptied of them (the lock
// file may stay) makes a new instance.
TEST(InstanceGuard, AMissingControlFileNeverMakesANewInstanceOverAnExistingOne) {
    TestInstance inst;
    one_life(inst);
    ASSERT_EQ(unlink(inst.path("OHOME/CATA/SARVIK.CTL").c_str()), 0);
    struct Case {
        const char* label;
        std::vector<std::string> remove;  // removed before the start
        const char* found;                // the file the refusal names
    } cases[] = {
        {"everything but the control file", {}, "REDO1.LOG"},
        {"no redo files", {"OHOME/REDO/REDO1.LOG", "OHOME/REDO/REDO2.LOG"}, "MAIN1.DBF"},
        {"only the catalog's GSYS file",
         {"OHOME/DATA/MAIN1.DBF", "OHOME/DATA/SYSTEM1.DBF", "OHOME/TEMP/TEMP1.DBF", "OHOME/UNDO/UNDO1.DBF",
          "OHOME/UNDO/USYS1.DBF"},
         "GSYS1.SYS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const std::string& f : c.remove) ASSERT_EQ(unlink(inst.path(f).c_str()), 0) << f;
        auto before = instance_file_digests(inst);
        ASSERT_FALSE(before.empty());
        RunResult r = inst.run({"-child"}, "", "", START_MS);
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_NE(r.out.find("The control file is missing, but the instance's folders hold its file"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(c.found), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(STARTED), std::string::npos);
        EXPECT_EQ(instance_file_digests(inst), before);  // nothing made, nothing changed
        EXPECT_NE(inst.read_file("OMLOG/EVENT.LOG").find("control file missing, instance files found, startup fails"),
                  std::string::npos);
    }
    // The last file of an instance gone: a new instance is made (the lock file stays).
    ASSERT_EQ(unlink(inst.path("OHOME/CATA/GSYS1.SYS").c_str()), 0);
    ASSERT_TRUE(fs::exists(inst.path("OHOME/SARVIK.LCK")));
    one_life(inst);
    EXPECT_TRUE(fs::exists(inst.path("OHOME/CATA/SARVIK.CTL")));
    EXPECT_TRUE(fs::exists(inst.path("OHOME/REDO/REDO1.LOG")));
}

// The settings file's lock keeps out a second start of the same program only; a second
// program (its own settings) pointed by "-D" at the first's working folder meets the
// data folder's lock, before it touches any file there. Once the first has stopped, the
// same start is accepted.
TEST(InstanceGuard, ASecondServerOnTheSameDataFolderIsRefused) {
    TestInstance first;
    TestInstance second;
    ServerProc a(first, {"-child"});
    ASSERT_TRUE(a.wait_output(STARTED, START_MS)) << a.output();
    std::string ctl = first.read_file("OHOME/CATA/SARVIK.CTL");
    RunResult r = second.run({"-child", "-D" + first.root()}, "", "", START_MS);
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("Another instance is running.\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("init data buffer"), std::string::npos) << r.out;  // refused before the managers
    EXPECT_TRUE(a.running());
    EXPECT_EQ(first.read_file("OHOME/CATA/SARVIK.CTL"), ctl);
    // Under a watchdog the refusal (status 3) ends the watchdog too.
    RunResult watched = second.run({"-console", "-D" + first.root()}, "", "", START_MS);
    EXPECT_EQ(watched.status, 0);
    EXPECT_EQ(count_of(watched.out, "database server PID="), 1) << watched.out;
    EXPECT_NE(watched.out.find("Another instance is running."), std::string::npos) << watched.out;

    a.signal(SIGTERM);
    EXPECT_EQ(a.wait_exit(30000), 4);
    one_life(second, {"-child", "-D" + first.root()});
}

// "def_charset" takes every name the character sets know; an unknown one stops the start
// with the error that lists the legal names.
TEST(InstanceGuard, DefCharsetTakesTheNamesOfTheCharacterSets) {
    const std::string small = "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                              "    def_undo_space_size = 64;\r\n    size_per_chunk = 1;\r\n"
                              "    def_redo_file_size = 32;\r\n";
    for (const char* name : {"UTF8", "GBK", "GB18030", "BINARY", "utf8_bin"}) {
        SCOPED_TRACE(name);
        TestInstance inst;
        inst.write_file("SETUP/sarvik.ini", small + "    def_charset = " + name + ";\r\n");
        ServerProc p(inst, {"-child"});
        EXPECT_TRUE(p.wait_output(STARTED, START_MS)) << p.output();
        EXPECT_NE(inst.read_file("SETUP/sarvik.ini").find(std::string("def_charset = \"") + name + "\""),
                  std::string::npos);
    }
    TestInstance inst;
    inst.write_file("SETUP/sarvik.ini", small + "    def_charset = NOPE;\r\n");
    RunResult r = inst.run({"-child"}, "", "", START_MS);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("system parameter(def_charset=NOPE) error,startup fails"), std::string::npos) << r.out;
    EXPECT_NE(
        inst.read_file("OMLOG/ERROR.LOG")
            .find("The valid values of the setting def_charset are: {UTF8,GBK,GB18030,BINARY,etc.For details see show charsets}"),
        std::string::npos);
}
