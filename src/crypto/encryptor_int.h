// encryptor_int.h: the registry file's image codec and the registry's test hooks. Private
// to crypto (and its tests). Only the codec touches the image bytes; it decodes against
// the image's end and refuses anything that is not a whole, dense registry.
// Format: crypto/format_encryptor.md.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

struct EncryptorEntry;

constexpr const char* ENCRYPTOR_FILE_PATH = "/CATA/SARVIK.ENC";  // logical: the catalog folder
constexpr size_t ENCRYPTOR_IMAGE_HEAD = 4;                       // u16 count, CR LF
constexpr size_t ENCRYPTOR_ENTRY_FIXED = 8;                      // id, N, K words and CR LF

// One entry as the image holds it: views into the decoded buffer.
struct EncryptorImageEntry {
    int id;
    const uint8_t* name;
    int name_len;
    const uint8_t* key;
    int key_len;
};

// The plain image of slots[1] to slots[count] (count may be 0).
std::vector<uint8_t> encryptor_image_encode(const EncryptorEntry* slots, int count);
// Decodes a plain image into out (views into img). False, with out unspecified, unless:
// the head is whole with CR LF, the count is 1 to 255, each entry is whole, its id is
// its position (1, 2, ...), its name and key lengths are 1 to 64, it ends in CR LF, no
// two names are equal, and nothing follows the last entry.
bool encryptor_image_decode(const uint8_t* img, size_t len, std::vector<EncryptorImageEntry>* out);

// Test hooks. Forget every entry (their copies are wiped and freed) and the count; the
// next load_encryptors starts from an empty table.
void test_reset_encryptors();
// The entry of slot id (null when unused): its key and kind context for checks.
const EncryptorEntry* test_encryptor_entry(int id);
