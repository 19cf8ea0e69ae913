// test_backup_file.cpp: the backup container: round trips in every mode, the byte layout,
// the keystream rule, deletion, replacing a file, confinement of paths, and damaged or
// hostile files (every truncation, bad lengths, bad LZ4 blocks), which must raise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "crypto/turing.h"
#include "storage/file/mount.h"
#include "tools/backup_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
using FilePtr = std::unique_ptr<BackupFile>;

// A folder mounted as "/BK".
struct BkDir {
    std::string dir;
    BkDir() {
        char tmpl[] = "/tmp/svbakXXXXXX";
        dir = mkdtemp(tmpl);
        clear_mount_info();
        add_mount("/BK", dir.c_str());
    }
    ~BkDir() {
        clear_mount_info();
        std::string cmd = "rm -rf " + dir;
        (void)!system(cmd.c_str());
    }
    std::string os(const std::string& name) const { return dir + "/" + name; }
    Bytes bytes(const std::string& name) const {
        std::ifstream in(os(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void put(const std::string& name, const Bytes& b) const {
        std::ofstream out(os(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
};

Bytes pattern(size_t n, uint32_t seed) {
    // compressible but not trivially: runs of random bytes
    std::mt19937 rng(seed);
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(i % 7 == 0 ? rng() : (i / 97) & 0xFF);
    return b;
}

FilePtr create(const char* path) {
    FilePtr f(create_simple_backup_file(path));
    EXPECT_TRUE(f) << path;
    return f;
}
FilePtr open(const char* path) {
    FilePtr f(open_simple_backup_file(path));
    EXPECT_TRUE(f) << path;
    return f;
}

// The error number a call raises, or 0.
int raised(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const OMEx& e) {
        return e.number;
    }
    return 0;
}

void set_modes(BackupFile* f, bool comp, bool enc) {
    f->set_compress_mode(comp ? 1 : 0);
    f->set_encrypt_mode(enc ? 1 : 0, "secret-password", 15);
}

// Reads the current entry's data to its end in pieces of `piece` bytes.
Bytes read_all(BackupFile* f, int piece) {
    Bytes out;
    Bytes buf(static_cast<size_t>(piece));
    for (;;) {
        int k = f->read_file(buf.data(), piece);
        if (k <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + k);
    }
    return out;
}

// Entries of mixed sizes: empty, small, one crossing two write buffers, and one written
// as a small write followed by a large one that bypasses the buffer.
struct Entry {
    std::string name;
    std::vector<Bytes> writes;
    Bytes all() const {
        Bytes b;
        for (auto& w : writes) b.insert(b.end(), w.begin(), w.end());
        return b;
    }
};
std::vector<Entry> sample_entries() {
    return {
        {"Sarvik Dump File", {}},
        {"S1.T1", {pattern(10, 1)}},
        {"S1.T2", {pattern(150000, 2)}},
        {"S1.T3", {pattern(100, 3), pattern(40000, 4), pattern(70000, 5), pattern(5, 6)}},
        {"$SYS_TABLES", {pattern(65536, 7), pattern(1, 8)}},
    };
}

void write_entries(BackupFile* f, const std::vector<Entry>& es) {
    for (auto& e : es) {
        f->entry_begin(e.name.c_str());
        for (auto& w : e.writes) {
            Bytes copy = w;
            f->write_file(copy.data(), int(copy.size()));
            EXPECT_EQ(copy, w) << "the caller's bytes must stay as given";
        }
        f->entry_end();
    }
}

TEST(BackupFile, RoundTripsInEveryMode) {
    BkDir d;
    struct Mode {
        bool comp, enc;
    };
    for (Mode m : {Mode{false, false}, Mode{true, false}, Mode{false, true}, Mode{true, true}}) {
        SCOPED_TRACE(testing::Message() << "compress " << m.comp << " encrypt " << m.enc);
        auto es = sample_entries();
        {
            FilePtr f = create("/BK/rt.bak");
            set_modes(f.get(), m.comp, m.enc);
            write_entries(f.get(), es);
            f->close_file();
        }
        FilePtr f = open("/BK/rt.bak");
        set_modes(f.get(), m.comp, m.enc);
        // entries in order, whole and in small pieces
        const char* name = f->first_entry();
        for (size_t i = 0; i < es.size(); i++) {
            ASSERT_TRUE(name);
            EXPECT_STREQ(name, es[i].name.c_str());
            // the first entry has no fresh cipher state: dumps keep it in clear
            if (i > 0 || !m.enc) {
                EXPECT_EQ(read_all(f.get(), 1000), es[i].all());
            }
            name = f->next_entry();
        }
        EXPECT_EQ(name, nullptr);
        // random access by name: every entry deciphers from its first keystream byte
        for (size_t i = es.size(); i-- > 1;) {
            ASSERT_TRUE(f->to_entry(es[i].name.c_str()));
            Bytes want = es[i].all();
            EXPECT_EQ(read_all(f.get(), 7), want);
        }
        ASSERT_TRUE(f->to_entry("s1.t3"));
        Bytes want = es[3].all(), got(want.size() + 100);
        EXPECT_EQ(f->read_file(got.data(), int(got.size())), int(want.size()));
        got.resize(want.size());
        EXPECT_EQ(got, want);
        EXPECT_EQ(f->read_file(got.data(), 10), 0);
        f->close_file();
    }
}

// The layout of a plain file, byte for byte, and the empty-file and empty-entry edges.
TEST(BackupFile, PlainLayoutAndEmptyCases) {
    BkDir d;
    {
        FilePtr f = create("/BK/g.bak");
        f->entry_begin("AB");
        f->write_file("xyz", 3);
        EXPECT_EQ(f->entry_end(), 18);
        f->entry_begin("E");
        EXPECT_EQ(f->entry_end(), 14);
        f->close_file();
    }
    Bytes want = {18,  0,   0,  0, 0, 0, 0, 0, 'S', 2, 0,   0, 0, 'A', 'B', 'x',
                  'y', 'z', 14, 0, 0, 0, 0, 0, 0,   0, 'S', 1, 0, 0,   0,   'E'};
    EXPECT_EQ(d.bytes("g.bak"), want);
    struct stat st;
    ASSERT_EQ(stat(d.os("g.bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0660, 0u);
    EXPECT_NE(stat(d.os("g.bak.new").c_str(), &st), 0) << "the temporary name is gone";

    d.put("empty.bak", {});
    FilePtr f = open("/BK/empty.bak");
    EXPECT_EQ(f->first_entry(), nullptr);
    EXPECT_FALSE(f->to_entry("AB"));
    EXPECT_FALSE(f->to_entry_end());
    f->close_file();

    // an entry begun and never ended ends the entries; to_entry_end refuses it
    f = open("/BK/g.bak");
    f->entry_begin("OPEN");
    EXPECT_FALSE(f->to_entry_end());
    f->write_file("abc", 3);
    f->flush();
    EXPECT_TRUE(f->to_entry("e"));
    EXPECT_EQ(f->next_entry(), nullptr);
    f->close_file();
}

// Byte i of an enciphered entry's data is XORed with block[i mod 340] of the keystream,
// each 340-byte block serving 3,400 bytes; the next entry starts the keystream again.
TEST(BackupFile, KeystreamRule) {
    BkDir d;
    const char* key = "0123456789abcdef0123456789abcdef-cut";  // only 32 bytes count
    Bytes clear = pattern(7000, 9);
    {
        FilePtr f = create("/BK/k.bak");
        f->set_encrypt_mode(1, key, int(strlen(key)));
        for (const char* n : {"A", "B"}) {
            f->entry_begin(n);
            f->write_file(clear.data(), int(clear.size()));
            f->entry_end();
        }
        f->close_file();
    }
    auto st = std::make_unique<TuringState>();
    turing_stream_init(st.get(), reinterpret_cast<const uint8_t*>(key), 32);
    Bytes ks;
    uint8_t blk[340];
    memcpy(blk, st->block, 340);
    for (int b = 0; b < 3; b++) {
        for (int i = 0; i < 3400; i++) ks.push_back(blk[i % 340]);
        turing_gen(st.get(), blk);
    }
    Bytes file = d.bytes("k.bak");
    size_t head = 14, entry = head + clear.size();
    ASSERT_EQ(file.size(), 2 * entry);
    for (size_t e = 0; e < 2; e++)
        for (size_t i = 0; i < clear.size(); i++)
            ASSERT_EQ(file[e * entry + head + i], clear[i] ^ ks[i]) << "entry " << e << " byte " << i;
    EXPECT_EQ(ks[0], ks[340]);
    EXPECT_EQ(ks[0], ks[3060]);
    EXPECT_NE(Bytes(ks.begin(), ks.begin() + 340), Bytes(ks.begin() + 3400, ks.begin() + 3740));
}

// Switching encryption on inside an entry that began in clear keeps that entry in clear;
// the next entry is enciphered. A reader that sets the mode on the second entry reads it.
TEST(BackupFile, EncryptionTakesEffectAtTheNextEntry) {
    BkDir d;
    {
        FilePtr f = create("/BK/m.bak");
        f->entry_begin("Ombu Dump Attr");
        f->set_encrypt_mode(1, "pw12", 4);
        f->write_file("clear", 5);
        f->entry_end();
        f->entry_begin("T");
        f->write_file("hidden", 6);
        f->entry_end();
        f->close_file();
    }
    Bytes file = d.bytes("m.bak");
    std::string text(file.begin(), file.end());
    EXPECT_NE(text.find("clear"), std::string::npos);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    FilePtr f = open("/BK/m.bak");
    ASSERT_TRUE(f->first_entry());
    EXPECT_EQ(read_all(f.get(), 64), (Bytes{'c', 'l', 'e', 'a', 'r'}));
    f->set_encrypt_mode(1, "pw12", 4);
    ASSERT_STREQ(f->next_entry(), "T");
    EXPECT_EQ(read_all(f.get(), 64), (Bytes{'h', 'i', 'd', 'd', 'e', 'n'}));
    f->close_file();
}

// Rewriting a header in place, and the backward raw read.
TEST(BackupFile, RewriteInPlaceAndReadBack) {
    BkDir d;
    {
        FilePtr f = create("/BK/r.bak");
        f->entry_begin("H");
        f->write_file("0000", 4);
        f->entry_end();
        f->entry_begin("D");
        f->write_file("data", 4);
        f->entry_end();
        ASSERT_TRUE(f->to_entry("H"));
        f->to_entry_begin();
        f->write_file("1234", 4);
        EXPECT_TRUE(f->to_entry_end());
        f->close_file();
    }
    FilePtr f = open("/BK/r.bak");
    ASSERT_TRUE(f->to_entry("H"));
    char buf[8] = {};
    EXPECT_EQ(f->read_file(buf, 3), 3);
    EXPECT_EQ(f->read_file(buf + 3, -10), 3) << "back to the data start, not before";
    EXPECT_EQ(std::string(buf, 3), "123");
    EXPECT_EQ(f->read_file(buf, 0), 0);
    EXPECT_EQ(read_all(f.get(), 8), (Bytes{'1', '2', '3', '4'}));
    ASSERT_STREQ(f->next_entry(), "D");
    f->close_file();
}

// A compressed entry read in part and then found again starts from its first byte: the
// rest of a block decoded earlier is not delivered in its place.
TEST(BackupFile, RepositioningDropsDecodedBytes) {
    BkDir d;
    Bytes a = pattern(5000, 11);
    {
        FilePtr f = create("/BK/p.bak");
        f->set_compress_mode(1);
        f->entry_begin("A");
        f->write_file(a.data(), int(a.size()));
        f->entry_end();
        f->close_file();
    }
    FilePtr f = open("/BK/p.bak");
    f->set_compress_mode(1);
    uint8_t buf[10];
    ASSERT_STREQ(f->first_entry(), "A");
    ASSERT_EQ(f->read_file(buf, 10), 10);
    for (int round = 0; round < 2; round++) {
        if (round == 0) {
            ASSERT_STREQ(f->first_entry(), "A");
        } else {
            f->to_entry_begin();
            ASSERT_EQ(f->read_file(buf, 10), 10);
            f->to_entry_begin();
        }
        EXPECT_EQ(read_all(f.get(), 777), a) << "round " << round;
    }
    f->close_file();
}

std::vector<std::string> names_of(BackupFile* f) {
    std::vector<std::string> out;
    for (const char* n = f->first_entry(); n; n = f->next_entry()) out.push_back(n);
    return out;
}

TEST(BackupFile, DeleteEntry) {
    BkDir d;
    auto es = sample_entries();
    struct Case {
        const char* del;
        std::vector<std::string> left;
    };
    std::vector<Case> cases = {
        {"s1.t2", {"Sarvik Dump File", "S1.T1", "S1.T3", "$SYS_TABLES"}},
        {"$SYS_TABLES", {"Sarvik Dump File", "S1.T1", "S1.T2", "S1.T3"}},
        {"Sarvik Dump File", {"S1.T1", "S1.T2", "S1.T3", "$SYS_TABLES"}},
        {"nope", {"Sarvik Dump File", "S1.T1", "S1.T2", "S1.T3", "$SYS_TABLES"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.del);
        FilePtr f = create("/BK/del.bak");
        f->set_compress_mode(1);
        write_entries(f.get(), es);
        EXPECT_TRUE(f->delete_entry(c.del));
        EXPECT_EQ(names_of(f.get()), c.left);
        for (auto& e : es) {
            if (f->to_entry(e.name.c_str())) {
                EXPECT_EQ(read_all(f.get(), 4096), e.all()) << e.name;
            }
        }
        f->close_file();
    }
    // the only entry: the file becomes empty
    FilePtr f = create("/BK/one.bak");
    f->entry_begin("X");
    f->write_file("abc", 3);
    f->entry_end();
    f->delete_entry("x");
    f->close_file();
    EXPECT_TRUE(d.bytes("one.bak").empty());
    // an unended entry after the deleted one moves down whole
    f = create("/BK/tail.bak");
    f->entry_begin("A");
    f->write_file("aaaa", 4);
    f->entry_end();
    f->entry_begin("B");
    f->write_file("bb", 2);
    f->flush();
    f->delete_entry("A");
    f->close_file();
    EXPECT_EQ(d.bytes("tail.bak"), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 'S', 1, 0, 0, 0, 'B', 'b', 'b'}));
}

// A created file replaces the old one only when closed; dropped unclosed, it leaves the
// old file as it was. Paths that leave the mount, and links, are refused.
TEST(BackupFile, ReplacingAndConfinement) {
    BkDir d;
    d.put("keep.bak", {1, 2, 3});
    {
        FilePtr f = create("/BK/keep.bak");
        f->entry_begin("X");
        f->flush();
    }  // never closed
    EXPECT_EQ(d.bytes("keep.bak"), (Bytes{1, 2, 3}));
    struct stat st;
    EXPECT_NE(stat(d.os("keep.bak.new").c_str(), &st), 0);

    EXPECT_EQ(create_simple_backup_file("/BK/../escape.bak"), nullptr);
    EXPECT_EQ(open_simple_backup_file("/NOMOUNT/x.bak"), nullptr);
    ASSERT_EQ(symlink(d.os("keep.bak").c_str(), d.os("link.bak").c_str()), 0);
    EXPECT_EQ(open_backup_file_os(d.os("link.bak").c_str()), nullptr) << "a link is not followed";
    mkdir(d.os("sub").c_str(), 0700);
    EXPECT_EQ(open_simple_backup_file("/BK/sub"), nullptr) << "a folder is no container";

    // replacing a link replaces the link, never the file it names
    FilePtr f = create("/BK/link.bak");
    f->entry_begin("N");
    f->close_file();
    EXPECT_EQ(d.bytes("keep.bak"), (Bytes{1, 2, 3}));
    ASSERT_EQ(lstat(d.os("link.bak").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Reads every entry of a file to its end as a dump reader does: the first entry in clear,
// the later ones with the given modes. The error raised, or 0.
int scan_file(const char* path, bool comp, bool enc, int* entries = nullptr) {
    FilePtr f(open_simple_backup_file(path));
    if (!f) return -1;
    int n = 0;
    int err = raised([&] {
        for (const char* name = f->first_entry(); name || f->to_entry_end(); name = f->next_entry()) {
            ++n;
            read_all(f.get(), 3000);
            set_modes(f.get(), comp, enc);
        }
    });
    f->close_file();
    if (entries) *entries = n;
    return err;
}

// Every truncation of a valid file: a cut at an entry boundary or inside a length field
// leaves the earlier entries, any other cut is refused, never read past the end.
TEST(BackupFile, EveryTruncationIsRefused) {
    BkDir d;
    for (bool comp : {false, true}) {
        SCOPED_TRACE(comp ? "compressed" : "plain");
        {
            FilePtr f = create("/BK/src.bak");
            f->entry_begin("H");  // in clear, as a dump's header
            f->write_file("head", 4);
            f->entry_end();
            set_modes(f.get(), comp, true);
            f->entry_begin("A");
            Bytes a = pattern(300, 1), b = pattern(1500, 2);
            f->write_file(a.data(), int(a.size()));
            f->entry_end();
            f->write_file(b.data(), int(b.size()));
            f->entry_end();
            f->entry_begin("BB");
            f->write_file(a.data(), int(a.size()));
            f->entry_end();
            f->close_file();
        }
        Bytes full = d.bytes("src.bak");
        std::vector<size_t> starts;
        for (size_t at = 0; at < full.size(); at += get_u64le(full.data() + at)) starts.push_back(at);
        ASSERT_EQ(starts.size(), 3u);
        for (size_t cut = 0; cut < full.size(); cut++) {
            d.put("cut.bak", Bytes(full.begin(), full.begin() + long(cut)));
            int entries = 0;
            int err = scan_file("/BK/cut.bak", comp, true, &entries);
            size_t whole = 0;
            bool in_length = false;
            for (size_t st : starts) {
                if (cut >= st + 8) whole++;
                in_length |= cut >= st && cut < st + 8;
            }
            if (in_length) {
                EXPECT_EQ(err, 0) << "a cut length field ends the entries: " << cut;
                EXPECT_EQ(entries, int(whole)) << cut;
            } else {
                ASSERT_EQ(err, ERR_BACKUP_FILE_INCOMPLETE) << cut;
            }
        }
    }
}

// Hostile heads and blocks, each patched into a valid file.
TEST(BackupFile, DamagedFilesAreRefused) {
    BkDir d;
    for (bool enc : {false, true}) {
        {
            FilePtr f = create("/BK/ok.bak");
            f->entry_begin("NAME");
            set_modes(f.get(), true, enc);
            f->entry_end();
            f->entry_begin("DATA");
            Bytes b = pattern(5000, 3);
            f->write_file(b.data(), int(b.size()));
            f->entry_end();
            f->close_file();
        }
        Bytes ok = d.bytes("ok.bak");
        size_t second = get_u64le(ok.data()), block = second + 17;
        ASSERT_EQ(scan_file("/BK/ok.bak", true, enc), 0);
        // a block head of the second entry as the reader deciphers it
        auto ks = [&](size_t i) -> uint8_t {
            if (!enc) return 0;
            auto st = std::make_unique<TuringState>();
            turing_stream_init(st.get(), reinterpret_cast<const uint8_t*>("secret-password"), 15);
            return st->block[i % 340];
        };
        auto put32 = [&](Bytes& b, size_t at, uint32_t v) {
            put_u32le(b.data() + at, v);
            for (size_t i = 0; i < 4; i++) b[at + i] ^= ks(at - block + i);
        };
        uint32_t clen = get_u32le(ok.data() + block) ^ (enc ? get_u32le(Bytes{ks(0), ks(1), ks(2), ks(3)}.data()) : 0);
        struct Case {
            const char* what;
            std::function<void(Bytes&)> patch;
            int err;
        };
        std::vector<Case> cases = {
            {"entry length past the file", [&](Bytes& b) { put_u64le(b.data(), b.size() + 1); },
             ERR_BACKUP_FILE_INCOMPLETE},
            {"huge entry length", [&](Bytes& b) { put_u64le(b.data(), ~0ull); }, ERR_BACKUP_FILE_INCOMPLETE},
            {"entry length below its head", [&](Bytes& b) { put_u64le(b.data(), 10); }, ERR_BAD_BACKUP_DATA},
            {"negative name length", [&](Bytes& b) { put_u32le(b.data() + 9, 0x80000000u); }, ERR_BAD_BACKUP_DATA},
            {"name past its entry", [&](Bytes& b) { put_u32le(b.data() + 9, uint32_t(second)); }, ERR_BAD_BACKUP_DATA},
            {"block length past the entry", [&](Bytes& b) { put32(b, block, 1 << 20); }, ERR_BAD_BACKUP_DATA},
            {"zero block length", [&](Bytes& b) { put32(b, block, 0); }, ERR_BAD_BACKUP_DATA},
            {"negative raw length", [&](Bytes& b) { put32(b, block + 4, 0xFFFFFFF0u); }, ERR_BAD_BACKUP_DATA},
            {"raw length above the data", [&](Bytes& b) { put32(b, block + 4, 5001); }, ERR_BAD_BACKUP_DATA},
            {"raw length beyond any LZ4 ratio", [&](Bytes& b) { put32(b, block + 4, 0x7FFFFFFF); },
             ERR_BAD_BACKUP_DATA},
            {"short block", [&](Bytes& b) { put32(b, block, clen - 1); }, ERR_BAD_BACKUP_DATA},
            {"garbled LZ4 bytes",
             [&](Bytes& b) {
                 for (size_t i = 0; i < 64; i++) b[block + 8 + i] = uint8_t(0xFF ^ ks(8 + i));
             },
             ERR_BAD_BACKUP_DATA},
        };
        for (auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (enc ? " (enciphered)" : ""));
            Bytes b = ok;
            c.patch(b);
            d.put("bad.bak", b);
            EXPECT_EQ(scan_file("/BK/bad.bak", true, enc), c.err);
        }
        // an entry without the "S" marker is read as a nameless entry (the callers refuse it)
        Bytes b = ok;
        b[8] = 'X';
        d.put("noname.bak", b);
        FilePtr f = open("/BK/noname.bak");
        EXPECT_EQ(f->first_entry(), nullptr);
        EXPECT_TRUE(f->to_entry("DATA"));
        f->close_file();
    }
}

// Random damage: bit flips, cuts and extreme lengths never crash or run away.
TEST(BackupFile, FuzzedFilesFailCleanly) {
    BkDir d;
    {
        FilePtr f = create("/BK/seed.bak");
        set_modes(f.get(), true, false);
        write_entries(f.get(), sample_entries());
        f->close_file();
    }
    Bytes seed = d.bytes("seed.bak");
    std::mt19937 rng(42);
    for (int round = 0; round < 400; round++) {
        Bytes b = seed;
        int flips = 1 + int(rng() % 8);
        for (int i = 0; i < flips; i++) {
            size_t at = rng() % b.size();
            if (rng() % 4 == 0 && at + 4 <= b.size()) put_u32le(b.data() + at, rng() % 2 ? 0x7FFFFFFFu : 0xFFFFFFFFu);
            else b[at] ^= uint8_t(1 << (rng() % 8));
        }
        if (rng() % 3 == 0) b.resize(rng() % b.size());
        d.put("fz.bak", b);
        int err = scan_file("/BK/fz.bak", true, false);
        EXPECT_TRUE(err == 0 || err == ERR_BAD_BACKUP_DATA || err == ERR_BACKUP_FILE_INCOMPLETE)
            << "round " << round << " error " << err;
    }
}

// The seam that BACKFILE_TYPE reads through opens a real container.
TEST(BackupFile, SeamOpensContainers) {
    BkDir d;
    {
        FilePtr f = create("/BK/s.bak");
        f->entry_begin("Sarvik Dump File");
        f->write_file("S\3\0\0\0abc", 8);
        f->entry_end();
        f->close_file();
    }
    BackupFile* f = backup_file_ops->open(d.os("s.bak").c_str());
    ASSERT_TRUE(f);
    EXPECT_STREQ(backup_file_ops->first_entry(f), "Sarvik Dump File");
    char buf[8];
    EXPECT_EQ(backup_file_ops->read(f, buf, 8), 8);
    EXPECT_FALSE(backup_file_ops->to_entry(f, "$SYS_TABLES"));
    backup_file_ops->close(f);
}

}  // namespace
