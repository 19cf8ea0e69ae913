// test_boot.cpp: the boot sequence as a real process: a first start makes the instance's
// folders and control file, a clean stop and a second start on the same root, folders
// mapped through the mount file, and a start refused on a damaged control file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <string>

#include "harness/instance.h"

namespace {

// A fresh instance serves in about three seconds on an idle machine; the bound leaves room
// for a loaded one (parallel tests, sanitizer builds) while still catching a hung boot.
constexpr int START_BOUND_MS = 60000;
constexpr int STOP_MS = 60000;  // an orderly stop waits on its threads; slow on a loaded machine
const char* const STARTED = "All service started.\r\n";

bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t now_ms() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// Starts a foreground server on inst, waits for it to serve, stops it with SIGTERM and
// returns everything it printed; the checks of a whole life are made on the way.
std::string one_life(const TestInstance& inst, const char* label) {
    ServerProc p(inst, {"-child"});
    int64_t t0 = now_ms();
    EXPECT_TRUE(p.wait_output(STARTED, START_BOUND_MS)) << label << "\n" << p.output();
    EXPECT_LT(now_ms() - t0, START_BOUND_MS) << label;
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(STOP_MS), 4) << label;
    std::string out = p.output();
    EXPECT_NE(out.find("System terminated.\r\n"), std::string::npos) << label << "\n" << out;
    return out;
}

}  // namespace

TEST(Boot, FirstStartMakesTheInstanceAndASecondStartAfterACleanStopServesAgain) {
    TestInstance inst;
    std::string first = one_life(inst, "first start");
    for (const char* dir : {"OMLOG", "OHOME", "OHOME/CATA", "OHOME/DATA", "OHOME/TEMP", "OHOME/REDO", "OHOME/BACKUP",
                            "OHOME/ARCH", "OHOME/UNDO", "OVOCA", "SETUP"})
        EXPECT_TRUE(is_dir(inst.path(dir))) << dir;
    // The new-instance branch saved the control file in the catalog folder, and the mount
    // file records the default mappings.
    EXPECT_TRUE(is_file(inst.path("OHOME/CATA/SARVIK.CTL")));
    std::string mounts = inst.read_file("SETUP/mount.ini");
    for (const char* m : {"/OMLOG", "/CATA", "/DATA", "/TEMP", "/REDO", "/BACKUP", "/ARCH", "/UNDO"})
        EXPECT_NE(mounts.find(m), std::string::npos) << m;

    // The console texts of the start come in the order of the sequence.
    size_t pid = first.find("database server PID=");
    size_t buffers = first.find("init data buffer...ok.\r\n");
    size_t jobs = first.find("Load all jobs...ok\r\n");
    size_t started = first.find(STARTED);
    ASSERT_NE(started, std::string::npos);
    EXPECT_LT(pid, buffers);
    // a single node without a cluster setup is the ordinary start: nothing said as a fault
    EXPECT_EQ(first.find("cluster.ini"), std::string::npos) << first;
    EXPECT_EQ(first.find("no parent"), std::string::npos) << first;
    EXPECT_LT(buffers, jobs);
    EXPECT_LT(jobs, started);
    // A first start says what files it makes, how big, and when each is done.
    for (const char* made :
         {"Make tablespace MAIN: 1 file of 64 MB...ok (", "Make tablespace TEMP: 1 file of 64 MB...ok (",
          "Make tablespace UNDO: 1 file of 64 MB...ok (", "Make redo log: 2 files of "}) {
        size_t at = first.find(made);
        EXPECT_NE(at, std::string::npos) << made << "\n" << first;
        EXPECT_LT(at, jobs) << made;
    }
    std::string events = inst.read_file("OMLOG/EVENT.LOG");
    size_t ev_jobs = events.find("Load all jobs...");
    size_t ev_started = events.find("All service started.");
    size_t ev_starting = events.find("Starting");
    ASSERT_NE(ev_starting, std::string::npos) << events;
    EXPECT_LT(ev_jobs, ev_started);
    EXPECT_LT(ev_started, ev_starting);

    // The existing-instance branch: the control file is read back, not made again.
    std::string second = one_life(inst, "second start");
    EXPECT_EQ(count_of(second, STARTED), 1);
    EXPECT_EQ(second.find("Make tablespace"), std::string::npos) << second;
    EXPECT_EQ(second.find("Make redo log"), std::string::npos) << second;
    EXPECT_EQ(count_of(inst.read_file("OMLOG/EVENT.LOG"), "All service started."), 2);
    EXPECT_EQ(count_of(inst.read_file("SETUP/mount.ini"), "/DATA ./OHOME/DATA"), 1);
}

// An instance of the default sizes (a settings file naming only its port) serves within
// seconds of its first start: its spaces and redo files are made with large writes, not
// a block at a time. The bound is generous for a loaded machine; the time is printed.
TEST(Boot, TheFirstStartOfADefaultInstanceTakesSeconds) {
    constexpr int DEFAULT_START_BOUND_MS = 120000;
    TestInstance inst;
    inst.write_file("SETUP/sarvik.ini", "");
    ServerProc p(inst, {"-child"});
    int64_t t0 = now_ms();
    ASSERT_TRUE(p.wait_output(STARTED, DEFAULT_START_BOUND_MS)) << p.output();
    int64_t took = now_ms() - t0;
    printf("first start of a default instance: %.1f s\n", double(took) / 1000);
    EXPECT_LT(took, DEFAULT_START_BOUND_MS);
    EXPECT_NE(p.output().find("Make tablespace MAIN: 1 file of 256 MB...ok ("), std::string::npos) << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(STOP_MS), 4) << p.output();
}

TEST(Boot, FoldersMappedByTheMountFileAreMadeInsteadOfTheDefaults) {
    TestInstance inst;
    inst.write_file("SETUP/mount.ini", "/DATA " + inst.path("elsewhere/data") + "\n/REDO ./myredo\n");
    ASSERT_EQ(mkdir(inst.path("elsewhere").c_str(), 0770), 0);
    one_life(inst, "mapped");
    EXPECT_TRUE(is_dir(inst.path("elsewhere/data")));
    EXPECT_TRUE(is_dir(inst.path("myredo")));
    EXPECT_FALSE(is_dir(inst.path("OHOME/DATA")));
    EXPECT_FALSE(is_dir(inst.path("OHOME/REDO")));
    EXPECT_TRUE(is_dir(inst.path("OHOME/TEMP")));
    // Mapped folders are not added to the file a second time.
    EXPECT_EQ(count_of(inst.read_file("SETUP/mount.ini"), "/DATA"), 1);
}

TEST(Boot, ADamagedControlFileEndsTheStartWithStatus3) {
    TestInstance inst;
    one_life(inst, "make the instance");
    std::string ctl = inst.read_file("OHOME/CATA/SARVIK.CTL");
    ASSERT_GE(ctl.size(), 128u);
    ctl[60] ^= 0x5A;  // a reserved byte: only the CRC notices
    inst.write_file("OHOME/CATA/SARVIK.CTL", ctl);
    ServerProc p(inst, {"-child"});
    EXPECT_EQ(p.wait_exit(STOP_MS), 3) << p.output();
    std::string out = p.output();
    EXPECT_EQ(out.find(STARTED), std::string::npos) << out;
    EXPECT_NE(out.find("Startup failed: [E835]"), std::string::npos) << out;
}
