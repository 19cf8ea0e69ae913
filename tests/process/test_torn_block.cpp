// test_torn_block.cpp: a block of the system space left half new and half old by a kill
// -9 in the middle of its write. The server is killed after rows were committed; the
// system-space block the double-write area copied last is then torn in its file the way
// the kill would have left it (its first 4 KB new, the rest not). The next start puts
// it back from the area, says so in the event log, and serves every committed row
// (without the area the start stopped with "[E328] ... system tablespace 258 block 0 is
// bad").
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "server_session.h"

namespace {

constexpr int SYSTEM_SPACE = 258;

// The newest record of the area for the system space: its block and image.
struct AreaCopy {
    int blk = -1;
    std::string image;
};

// Reads the area's records of the current generation (format_dblwr.md) and takes the
// system-space block of the highest record number, block 0 preferred (the start reads it
// first).
AreaCopy newest_system_copy(const std::string& area) {
    AreaCopy best;
    if (area.size() < 24) return best;
    const auto* p = reinterpret_cast<const uint8_t*>(area.data());
    const size_t B = get_u32le(p + 8);
    const uint32_t epoch = get_u32le(p + 16);
    if (B < 4096 || area.size() < 2 * B) return best;
    uint64_t best_seq = 0;
    bool best_zero = false;
    for (size_t s = 1; (s + 1) * B <= area.size(); s++) {
        const uint8_t* h = p + s * B;
        if (get_u32le(h) != 0x52445653 || get_u32le(h + 4) != epoch) continue;
        uint64_t seq = get_u64le(h + 8);
        int space = int(get_u32le(h + 16)), blk = int(get_u32le(h + 20)), n = int(get_u32le(h + 24));
        if (space != SYSTEM_SPACE || n < 1 || (s + 1 + size_t(n)) * B > area.size()) continue;
        bool zero = blk == 0;
        if (best.blk >= 0 && ((best_zero && !zero) || (best_zero == zero && seq < best_seq))) continue;
        best_seq = seq;
        best_zero = zero;
        best.blk = blk;
        best.image = area.substr((s + 1) * B, B);
    }
    return best;
}

TEST(TornBlock, ASystemBlockTornByAKillIsPutBackAtTheNextStartAndNoRowIsLost) {
    TestInstance inst;
    use_durable_settings(inst);
    std::unique_ptr<ServerProc> p;
    ASSERT_TRUE(start_server(inst, &p));
    {
        SvClient c;
        ClientAnswer a;
        ASSERT_TRUE(log_in(c, login_of(inst), *p));
        ASSERT_TRUE(c.request("create table torn (id integer primary key, v varchar(40))", &a) && !a.error())
            << error_text(a);
        for (int b = 0; b < 4; b++) {
            std::string sql = "begin for i in " + std::to_string(b * 50 + 1) + ".." + std::to_string(b * 50 + 50) +
                              " loop insert into torn values(i, 'row ' || i); end loop; end;";
            ASSERT_TRUE(c.request(sql, &a) && !a.error()) << error_text(a);
        }
    }
    p.reset();  // kill -9

    AreaCopy copy = newest_system_copy(inst.read_file("OHOME/DATA/DBLWRITE.DAT"));
    ASSERT_GE(copy.blk, 0) << "no system-space block in the double-write area";
    const size_t B = copy.image.size();
    const std::string sys_file = inst.root() + "/OHOME/DATA/SYSTEM1.DBF";
    const off_t at = off_t(copy.blk) * off_t(B);
    std::string blk(B, '\0');
    int fd = open(sys_file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << sys_file;
    ASSERT_EQ(pread(fd, blk.data(), B, at), ssize_t(B));
    // The write ended before the kill: the file holds the copy. Torn, its first page is
    // that write's and the rest is other bytes.
    ASSERT_TRUE(blk == copy.image) << "block " << copy.blk << " differs from its copy";
    for (size_t i = 4096; i < B; i++) blk[i] = char(~blk[i]);
    ASSERT_EQ(pwrite(fd, blk.data(), B, at), ssize_t(B));
    close(fd);

    ASSERT_TRUE(start_server(inst, &p));
    SvClient c;
    ClientAnswer a;
    ASSERT_TRUE(log_in(c, login_of(inst), *p));
    ASSERT_TRUE(c.request("select count(*), sum(id) from torn", &a) && !a.error()) << error_text(a);
    EXPECT_EQ(answer_rows(a), std::vector<std::string>{"200|20100"});
    EXPECT_NE(inst.read_file("OMLOG/EVENT.LOG")
                  .find("tablespace 258 block " + std::to_string(copy.blk) +
                        " was torn by a crash and is put back from the double-write area"),
              std::string::npos);
}

}  // namespace
