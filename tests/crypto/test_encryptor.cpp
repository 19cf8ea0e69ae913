// test_encryptor.cpp: the encryptor registry: the default file of a fresh instance byte for
// byte, creation order and ids, the length, name and count limits, ids from outside,
// save and reload through the file (images past 340 bytes reuse the keystream), bad
// files refused and kept, and a failed save that leaves registry and file as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "crypto/encryptor.h"
#include "crypto/turing.h"
#include "harness/encryptor_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

int raised(const std::function<void()>& f) {
    try {
        f();
    } catch (OMEx& e) {
        return e.number;
    }
    return 0;
}

// The first keystream block of a key, computed here rather than by the registry.
Bytes first_block(const std::string& key) {
    TuringState st{};
    turing_stream_init(&st, reinterpret_cast<const uint8_t*>(key.data()), int(key.size()));
    return Bytes(st.block, st.block + TURING_BLOCK_BYTES);
}

// The file transform: byte i XOR block[i mod 340] under the file key.
Bytes file_xor(Bytes b) {
    static const Bytes block = first_block("Pelican@7204");
    for (size_t i = 0; i < b.size(); i++) b[i] ^= block[i % TURING_BLOCK_BYTES];
    return b;
}

void put16(Bytes& b, int v) {
    b.push_back(uint8_t(v & 0xFF));
    b.push_back(uint8_t(v >> 8));
}
void crlf(Bytes& b) {
    b.push_back('\r');
    b.push_back('\n');
}
struct Ent {
    std::string name, key;
};
// A plain image written out field by field: count, CR LF, then id, N, name, K, key, CR LF.
Bytes plain_image(const std::vector<Ent>& ents, int count = -1) {
    Bytes b;
    put16(b, count < 0 ? int(ents.size()) : count);
    crlf(b);
    for (size_t i = 0; i < ents.size(); i++) {
        put16(b, int(i + 1));
        put16(b, int(ents[i].name.size()));
        b.insert(b.end(), ents[i].name.begin(), ents[i].name.end());
        put16(b, int(ents[i].key.size()));
        b.insert(b.end(), ents[i].key.begin(), ents[i].key.end());
        crlf(b);
    }
    return b;
}

Bytes read_file(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void write_file(const std::string& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

void create(const std::string& name, const std::string& key) {
    create_encryptor(name.data(), int(name.size()), key.data(), int(key.size()));
}
int id_of(const std::string& name) { return get_encryptor_id(name.data(), int(name.size())); }

const Ent SYS{"SYS_ENCRYPTOR", "Fox@Harvest$2790"};

TEST(Encryptor, FreshInstanceHoldsTheSystemEncryptorInAnExactPrivateFile) {
    EncryptorDir d;
    EXPECT_EQ(encryptor_count(), 1);
    EXPECT_STREQ(get_encryptor_name(1), "SYS_ENCRYPTOR");
    EXPECT_EQ(id_of("SYS_ENCRYPTOR"), 1);
    Bytes plain = plain_image({SYS});
    ASSERT_EQ(plain.size(), 41u);
    EXPECT_EQ(read_file(d.file()), file_xor(plain));
    struct stat st{};
    ASSERT_EQ(stat(d.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const EncryptorEntry* e = test_encryptor_entry(1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->key, e->key_len), SYS.key);
    EXPECT_EQ(Bytes(e->kind_ctx, e->kind_ctx + ENCRYPTOR_CTX_BYTES), first_block(SYS.key));
}

TEST(Encryptor, CreatedInOrderAndReloadedFromTheFileAfterARestart) {
    EncryptorDir d;
    std::vector<Ent> ents = {SYS, {"e1", "key1"}, {"E1", "key2"}};
    for (char c : std::string("abcdef")) ents.push_back({std::string(64, c), std::string(64, char(c - 32))});
    for (size_t i = 1; i < ents.size(); i++) {
        create(ents[i].name, ents[i].key);
        EXPECT_EQ(id_of(ents[i].name), int(i + 1)) << ents[i].name;
    }
    // Names are exact: case counts and a prefix is another name.
    EXPECT_EQ(id_of("e1"), 2);
    EXPECT_EQ(id_of("E1"), 3);
    EXPECT_EQ(id_of("e"), 0);
    EXPECT_EQ(exist_encryptor("e1", 2), 1);
    EXPECT_EQ(exist_encryptor("e2", 2), 0);
    // More than 340 bytes: the same 340 keystream bytes serve again from byte 340.
    Bytes plain = plain_image(ents);
    ASSERT_GT(plain.size(), 2u * TURING_BLOCK_BYTES);
    EXPECT_EQ(read_file(d.file()), file_xor(plain));

    test_reset_encryptors();
    EXPECT_EQ(encryptor_count(), 0);
    load_encryptors();
    ASSERT_EQ(encryptor_count(), int(ents.size()));
    for (size_t i = 0; i < ents.size(); i++) {
        const EncryptorEntry* e = test_encryptor_entry(int(i + 1));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(std::string(e->name, e->name_len), ents[i].name);
        EXPECT_EQ(std::string(e->key, e->key_len), ents[i].key);
        EXPECT_EQ(Bytes(e->kind_ctx, e->kind_ctx + ENCRYPTOR_CTX_BYTES), first_block(ents[i].key));
    }
    // The next creation goes on from the loaded count.
    create("after", "k");
    EXPECT_EQ(id_of("after"), int(ents.size()) + 1);
}

TEST(Encryptor, CreationRefusesBadLengthsRepeatedNamesAndThe256thId) {
    EncryptorDir d;
    const std::string n64(64, 'n'), k64(64, 'k'), n65(65, 'n'), k65(65, 'k');
    struct Case {
        std::string name, key;
        int error;
    } cases[] = {
        {"", "k", ERR_BAD_ENCRYPTOR_NAME_OR_KEY},
        {n65, "k", ERR_BAD_ENCRYPTOR_NAME_OR_KEY},
        {"n", "", ERR_BAD_ENCRYPTOR_NAME_OR_KEY},
        {"n", k65, ERR_BAD_ENCRYPTOR_NAME_OR_KEY},
        {n64, k64, 0},
        {"dup", "k", 0},
        {"dup", "other", ERR_ENCRYPTOR_EXISTS},
        {"SYS_ENCRYPTOR", "k", ERR_ENCRYPTOR_EXISTS},
    };
    for (const Case& c : cases) {
        int before = encryptor_count();
        EXPECT_EQ(raised([&] { create(c.name, c.key); }), c.error) << c.name.size() << "/" << c.key.size();
        EXPECT_EQ(encryptor_count(), before + (c.error ? 0 : 1));
    }
    while (encryptor_count() < ENCRYPTOR_MAX_ID) create("x" + std::to_string(encryptor_count()), "k");
    Bytes full = read_file(d.file());
    EXPECT_EQ(raised([] { create("one_more", "k"); }), ERR_TOO_MANY_ENCRYPTORS);
    EXPECT_EQ(encryptor_count(), ENCRYPTOR_MAX_ID);
    EXPECT_EQ(read_file(d.file()), full);
    test_reset_encryptors();
    load_encryptors();
    EXPECT_EQ(encryptor_count(), ENCRYPTOR_MAX_ID);
    EXPECT_EQ(id_of("x254"), 255);
}

TEST(Encryptor, IdsFromOutsideAreCheckedAndStayDense) {
    EncryptorDir d;
    for (int id : {-1, 2, 255, 256, 70000}) {
        EXPECT_EQ(raised([id] { exist_encryptor(id); }), ERR_ENCRYPTOR_ID_NOT_FOUND) << id;
        EXPECT_EQ(raised([id] { get_encryptor_name(id); }), ERR_ENCRYPTOR_ID_NOT_FOUND) << id;
    }
    // 0 is "not enciphered": it exists, but names nothing.
    EXPECT_EQ(raised([] { exist_encryptor(0); }), 0);
    EXPECT_EQ(raised([] { get_encryptor_name(0); }), ERR_ENCRYPTOR_ID_NOT_FOUND);
    EXPECT_EQ(raised([] { exist_encryptor(1); }), 0);
    // Another node's entry: only the next id, or a repeat of an identical one.
    struct Case {
        int id;
        const char* name;
        const char* key;
        int error;
        int count_after;
    } cases[] = {
        {0, "a", "k", ERR_ENCRYPTOR_ID_NOT_FOUND, 1},
        {256, "a", "k", ERR_ENCRYPTOR_ID_NOT_FOUND, 1},
        {3, "a", "k", ERR_ENCRYPTOR_ID_NOT_FOUND, 1},
        {2, "a", "k", 0, 2},
        {2, "a", "k", 0, 2},
        {2, "a", "k2", ERR_ENCRYPTOR_ID_NOT_FOUND, 2},
        {3, "", "k", ERR_BAD_ENCRYPTOR_NAME_OR_KEY, 2},
        {3, "b", "k", 0, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised([&] { create_encryptor(c.id, c.name, int(strlen(c.name)), c.key, int(strlen(c.key))); }),
                  c.error)
            << c.id << " " << c.name << " " << c.key;
        EXPECT_EQ(encryptor_count(), c.count_after) << c.id;
    }
    EXPECT_EQ(read_file(d.file()), file_xor(plain_image({SYS, {"a", "k"}, {"b", "k"}})));
}

TEST(Encryptor, AFailedSaveLeavesRegistryAndFileAsTheyWere) {
    EncryptorDir d;
    create("e1", "k1");
    Bytes before = read_file(d.file());
    // The new file cannot be made: a folder stands where it would go.
    std::string tmp = d.file() + ".new";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    EXPECT_EQ(raised([] { create("e2", "k2"); }), ERR_OPEN_FILE);
    EXPECT_EQ(encryptor_count(), 2);
    EXPECT_EQ(id_of("e2"), 0);
    EXPECT_EQ(read_file(d.file()), before);
    rmdir(tmp.c_str());
    // The whole catalog folder gone.
    std::filesystem::remove_all(d.root + "/CATA");
    EXPECT_NE(raised([] { create("e2", "k2"); }), 0);
    EXPECT_EQ(encryptor_count(), 2);
    // Once the folder is back, the same id is given and saved.
    ASSERT_EQ(mkdir((d.root + "/CATA").c_str(), 0700), 0);
    create("e2", "k2");
    EXPECT_EQ(id_of("e2"), 3);
    EXPECT_EQ(read_file(d.file()), file_xor(plain_image({SYS, {"e1", "k1"}, {"e2", "k2"}})));
}

// Every cut or damaged form of a valid image is refused by the decoder.
TEST(EncryptorFile, DecoderRefusesEveryDamagedImage) {
    const std::vector<Ent> ents = {SYS, {"e1", "key1"}};
    Bytes good = plain_image(ents);
    std::vector<EncryptorImageEntry> out;
    ASSERT_TRUE(encryptor_image_decode(good.data(), good.size(), &out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out[1].key), size_t(out[1].key_len)), "key1");
    for (size_t n = 0; n < good.size(); n++) EXPECT_FALSE(encryptor_image_decode(good.data(), n, &out)) << n;

    auto with = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    const size_t second = 4 + 8 + 13 + 16;  // where entry 2 begins
    struct Case {
        const char* what;
        Bytes img;
    } cases[] = {
        {"no entries", plain_image({}, 0)},
        {"count above 255", plain_image(ents, 256)},
        {"count above the entries", plain_image(ents, 3)},
        {"head without CR LF", with(2, ' ')},
        {"id out of order", with(second, 3)},
        {"name length 0", with(second + 2, 0)},
        {"name length 65", with(second + 2, 65)},
        {"key length 0", with(second + 6, 0)},
        {"entry without CR LF", with(good.size() - 1, ' ')},
        {"a byte after the last entry", [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }()},
        {"a repeated name", plain_image({SYS, {"e1", "a"}, {"e1", "b"}})},
    };
    for (const Case& c : cases) EXPECT_FALSE(encryptor_image_decode(c.img.data(), c.img.size(), &out)) << c.what;
}

TEST(EncryptorFile, ABadOrUnreadableFileStopsTheLoadAndIsNeverReplaced) {
    Bytes good = plain_image({SYS, {"e1", "key1"}});
    struct Case {
        const char* what;
        Bytes on_disk;
    } cases[] = {
        {"empty", {}},
        {"truncated", file_xor(Bytes(good.begin(), good.end() - 3))},
        {"not under the file key", good},
    };
    for (const Case& c : cases) {
        EncryptorDir d(false);
        const Bytes& on_disk = c.on_disk;
        write_file(d.file(), on_disk);
        EXPECT_EQ(raised([] { init_encryptor_mgr(); }), ERR_BAD_FILE_HEADER) << c.what;
        EXPECT_EQ(encryptor_count(), 0) << c.what;
        EXPECT_EQ(read_file(d.file()), on_disk) << c.what;
    }
    // A file that cannot be read is not taken for a missing one.
    EncryptorDir d(false);
    ASSERT_EQ(mkdir(d.file().c_str(), 0700), 0);
    EXPECT_EQ(raised([] { init_encryptor_mgr(); }), ERR_OPEN_FILE);
    struct stat st{};
    ASSERT_EQ(stat(d.file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The good image under the file transform loads.
    rmdir(d.file().c_str());
    write_file(d.file(), file_xor(good));
    init_encryptor_mgr();
    EXPECT_EQ(id_of("e1"), 2);
}

}  // namespace

TEST(Encryptor, ACopyFromTheMasterReplacesTheTableOnlyWhenItHoldsTogether) {
    EncryptorDir d;
    create("mine", "my-key");
    struct Case {
        const char* what;
        std::vector<EncryptorCopy> entries;
        bool taken;
    };
    std::string long_key(65, 'k');
    const Case cases[] = {
        {"ids with a gap", {{1, "SYS_ENCRYPTOR", "s"}, {3, "e3", "k3"}}, false},
        {"an empty name", {{1, "SYS_ENCRYPTOR", "s"}, {2, "", "k2"}}, false},
        {"a key past 64 bytes", {{1, "SYS_ENCRYPTOR", "s"}, {2, "e2", long_key}}, false},
        {"dense and whole", {{1, "SYS_ENCRYPTOR", "s"}, {2, "e2", "k2"}, {3, "e3", "k3"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<EncryptorCopy> v = c.entries;
        bool raised = false;
        try {
            encryptor_take_copy(int(v.size()), v);
        } catch (OMEx& e) {
            raised = true;
            EXPECT_EQ(e.number, ERR_RPC_PARAM_BAD);
            clear_error_slot();
        }
        EXPECT_EQ(raised, !c.taken);
        if (!c.taken) {
            EXPECT_EQ(id_of("mine"), 2);  // the table is as it was
            continue;
        }
        EXPECT_EQ(encryptor_count(), 3);
        EXPECT_EQ(id_of("mine"), 0);
        EXPECT_EQ(id_of("e3"), 3);
        // what was taken is what the file gives back
        test_reset_encryptors();
        load_encryptors();
        EXPECT_EQ(id_of("e3"), 3);
    }
}
