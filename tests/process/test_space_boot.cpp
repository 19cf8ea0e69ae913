// test_space_boot.cpp: the tablespaces of a real server: a new root gets the files that
// "./SETUP/datafile.ini" names, a clean stop and a second start find the same spaces and
// files, a list naming a path outside the instance's folders is refused, and so is a data
// file cut back below the size its growth reached.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "harness/instance.h"
#include "server_session.h"
#include "core/byte_order.h"
#include "core/containers/crc32.h"

namespace {

const char* const STARTED = "All service started.\r\n";
constexpr int START_MS = 60000;  // generous: new instances zero-fill their spaces on a loaded machine

int64_t size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Small spaces and redo files: the sizes are the settings' least.
void write_settings(const TestInstance& inst) {
    inst.write_file("SETUP/sarvik.ini",
                    "    def_data_space_size = 64;\r\n    def_temp_space_size = 64;\r\n"
                    "    def_undo_space_size = 64;\r\n    size_per_chunk = 1;\r\n    def_file_step_size = 64;\r\n"
                    "    def_redo_file_size = 32;\r\n");
}

std::string one_life(const TestInstance& inst, const char* label) {
    ServerProc p(inst, {"-child"});
    EXPECT_TRUE(p.wait_output(STARTED, START_MS)) << label << "\n" << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(30000), 4) << label;
    return p.output();
}

}  // namespace

TEST(SpaceBoot, NewRootGetsTheListedFilesAndASecondStartOpensTheSame) {
    TestInstance inst;
    write_settings(inst);
    inst.write_file("SETUP/datafile.ini", "#DATA_FILES\n/DATA/MAIN_A.DBF /DATA/MAIN_B.DBF\n#TEMP_FILES\n/TEMP/T1.DBF\n"
                                          "#UNDO_FILES\n/UNDO/U1.DBF\n");
    std::string first = one_life(inst, "first start");
    const int64_t MB = 1048576;
    // Every space made from the list (or the fixed system files), at the settings' sizes.
    for (const char* f : {"OHOME/DATA/MAIN_A.DBF", "OHOME/DATA/MAIN_B.DBF", "OHOME/TEMP/T1.DBF", "OHOME/UNDO/U1.DBF",
                          "OHOME/DATA/SYSTEM1.DBF", "OHOME/UNDO/USYS1.DBF"})
        EXPECT_EQ(size_of(inst.path(f)), 64 * MB) << f;
    EXPECT_GT(size_of(inst.path("OHOME/CATA/GSYS1.SYS")), 0);
    std::string events = inst.read_file("OMLOG/EVENT.LOG");
    for (const char* ev :
         {"tablespace(258,SYSTEM) inited.", "tablespace(257,USYS) inited.", "tablespace(259,MAIN) inited.",
          "tablespace(260,TEMP) inited.", "tablespace(261,UNDO) inited."})
        EXPECT_NE(events.find(ev), std::string::npos) << ev << "\n" << events;
    std::string ctl = inst.read_file("OHOME/CATA/SARVIK.CTL");
    for (const char* p : {"/DATA/MAIN_A.DBF", "/DATA/MAIN_B.DBF", "/TEMP/T1.DBF", "/UNDO/U1.DBF"})
        EXPECT_NE(ctl.find(p), std::string::npos) << p;

    // The second start opens what the control file lists: no space is made again, and the
    // files are the same ones.
    std::string second = one_life(inst, "second start");
    EXPECT_NE(second.find("open all tablespaces...ok."), std::string::npos) << second;
    EXPECT_EQ(count_of(inst.read_file("OMLOG/EVENT.LOG"), "inited."), 5);
    EXPECT_EQ(inst.read_file("OHOME/CATA/SARVIK.CTL").size(), ctl.size());
    for (const char* f : {"OHOME/DATA/MAIN_A.DBF", "OHOME/DATA/MAIN_B.DBF", "OHOME/TEMP/T1.DBF", "OHOME/UNDO/U1.DBF"})
        EXPECT_EQ(size_of(inst.path(f)), 64 * MB) << f;
}

TEST(SpaceBoot, APathOutsideTheInstanceFoldersIsRefused) {
    TestInstance inst;
    write_settings(inst);
    inst.write_file("SETUP/datafile.ini", "#DATA_FILES\n/DATA/../../escape.DBF\n");
    ServerProc p(inst, {"-child"});
    EXPECT_EQ(p.wait_exit(START_MS), 3) << p.output();
    std::string out = p.output();
    EXPECT_NE(out.find("datafile.ini: the path '/DATA/../../escape.DBF' is not inside the instance's folders"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(STARTED), std::string::npos);
    // Nothing was made: no data file, no control file.
    EXPECT_EQ(size_of(inst.path("escape.DBF")), -1);
    EXPECT_EQ(size_of(inst.path("OHOME/CATA/SARVIK.CTL")), -1);
    EXPECT_EQ(size_of(inst.path("OHOME/DATA/SYSTEM1.DBF")), -1);
}

TEST(SpaceBoot, ASpaceMarkedFailedInTheControlFileStopsASingleNode) {
    TestInstance inst;
    write_settings(inst);
    one_life(inst, "first start");
    // The first entry of the tablespace list (byte 128: its i32 id) saved as failed.
    std::string ctl = inst.path("OHOME/CATA/SARVIK.CTL");
    int fd = open(ctl.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    unsigned char id[4];
    ASSERT_EQ(pread(fd, id, 4, 128), 4);
    int32_t v = int32_t(id[0] | id[1] << 8 | id[2] << 16 | uint32_t(id[3]) << 24);
    ASSERT_EQ(v, 257);  // the undo system space, first in id order
    v = -v;
    for (int i = 0; i < 4; i++) id[i] = (unsigned char)(uint32_t(v) >> (8 * i));
    ASSERT_EQ(pwrite(fd, id, 4, 128), 4);
    // The list is covered by its own CRC (bytes 124-127): saved as the server would.
    std::string img = inst.read_file("OHOME/CATA/SARVIK.CTL");
    ASSERT_GT(img.size(), 128u);
    unsigned char crc[4];
    put_u32le(crc, crc32_of(img.data() + 128, img.size() - 128));
    ASSERT_EQ(pwrite(fd, crc, 4, 124), 4);
    close(fd);
    ServerProc p(inst, {"-child"});
    EXPECT_EQ(p.wait_exit(START_MS), 3) << p.output();
    EXPECT_NE(p.output().find("tablespace USYS marked media error"), std::string::npos) << p.output();
    EXPECT_NE(inst.read_file("OMLOG/EVENT.LOG").find("tablespace USYS marked media error"), std::string::npos);
}

TEST(SpaceBoot, ADataFileCutBackBelowItsGrowthIsRefusedNamingIt) {
    // A space of 16 one-MB chunks grows by 16 MB once tables have taken half of it; the
    // start after the file is cut back to its first size must notice the lost blocks.
    TestInstance inst;
    write_settings(inst);
    const int64_t MB = 1048576;
    const std::string tg = inst.path("OHOME/DATA/TG1.DBF");
    {
        std::unique_ptr<ServerProc> p;
        ASSERT_TRUE(start_server(inst, &p, {}, START_MS));
        SvClient c;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        ClientAnswer a;
        ASSERT_TRUE(c.request("create tablespace tg datafile '/DATA/TG1.DBF' size 16 M next 16 M maxsize unlimited", &a));
        ASSERT_FALSE(a.error()) << error_text(a);
        ASSERT_EQ(size_of(tg), 16 * MB);
        // New stores are spread over the data spaces in turn: about every second one is here.
        for (int i = 0; i < 120 && size_of(tg) <= 16 * MB; i++) {
            std::string t = "g" + std::to_string(i);
            ASSERT_TRUE(c.request("create table " + t + " (id int)", &a));
            ASSERT_FALSE(a.error()) << error_text(a);
            ASSERT_TRUE(c.request("insert into " + t + " values (1)", &a));
            ASSERT_FALSE(a.error()) << error_text(a);
        }
        ASSERT_EQ(size_of(tg), 32 * MB);
        p->signal(SIGTERM);
        EXPECT_EQ(p->wait_exit(30000), 4);
    }
    ASSERT_EQ(truncate(tg.c_str(), 16 * MB), 0);
    ServerProc p(inst, {"-child"});
    EXPECT_EQ(p.wait_exit(START_MS), 3) << p.output();
    const char* refusal = "tablespace(TG) file(/DATA/TG1.DBF) is shorter than its recorded size";
    EXPECT_NE(p.output().find(refusal), std::string::npos) << p.output();
    EXPECT_EQ(p.output().find(STARTED), std::string::npos);
    EXPECT_NE(inst.read_file("OMLOG/EVENT.LOG").find(refusal), std::string::npos);
}
