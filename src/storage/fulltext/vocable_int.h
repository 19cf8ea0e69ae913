// vocable_int.h: what the vocable compiler, loader and codec share inside this folder.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

struct VocableTable;

// One word of a word list while compiling.
struct Vocable {
    const char* text;  // into the list's buffer (upper-cased in place)
    int32_t length;    // bytes, 1..VOC_WORD_MAX
};

// Word order: memcmp over the shorter length; on a tie the shorter word first.
int voc_word_cmp(const Vocable& a, const Vocable& b);

// Everything a vocable file holds, as the compiler built it.
struct VocSource {
    int32_t word_count;
    const Vocable* words;  // sorted and distinct
    int64_t text_size;     // sum of the word lengths
    int32_t head_count;
    const int32_t* head_word;   // per head: word index or -1
    const int32_t* head_edges;  // per head: edge count
    int32_t edge_count;
    const uint32_t* edges;
};

// Bytes of the encoded file, and the encoder writing exactly that many.
size_t voc_encoded_size(const VocSource& src);
void voc_encode(const VocSource& src, uint8_t* out);

// Decodes and checks a whole file image; on success a new table named name, in cata_mem,
// not yet published. Null when the image is malformed or truncated.
VocableTable* voc_decode(const uint8_t* image, size_t size, const char* name);

// The compiler's working table of trie heads. A head's prefix is kept as the first
// length bytes of a word it begins (the words outlive the build), not as a copy.
struct VocHeadRec {
    int32_t word;      // word index when the prefix is a whole word, else -1
    int32_t length;    // prefix bytes
    const unsigned char* prefix;
    int32_t lo, hi;    // the words beginning with the prefix: [lo, hi) in word order
    int32_t edge_count;
};
struct VocHeadTab {
    uint32_t capacity;
    int32_t count;
    VocHeadRec* heads;
};
// Appends a head; returns its number.
int add_voc_head(VocHeadTab* tab, int word_index, unsigned char* prefix, int length);

// Sorts [first, last] in word order. The pivot is taken at 1/4, 2/4 or 3/4 of the range
// in turn (turn runs 1, 2, 3, 1, ...). Recursion goes into the smaller part and the loop
// keeps the larger, so the depth stays logarithmic whatever the input.
template <class T>
void QuickSort(T* array, int first, int last, int& turn) {
    while (first < last) {
        T pivot = array[first + int((int64_t(turn) * (last - first)) / 4)];
        turn = turn == 3 ? 1 : turn + 1;
        int i = first, j = last;
        while (i <= j) {
            while (voc_word_cmp(array[i], pivot) < 0) i++;
            while (voc_word_cmp(array[j], pivot) > 0) j--;
            if (i <= j) {
                T t = array[i];
                array[i] = array[j];
                array[j] = t;
                i++;
                j--;
            }
        }
        if (j - first < last - i) {
            QuickSort(array, first, j, turn);
            first = i;
        } else {
            QuickSort(array, i, last, turn);
            last = j;
        }
    }
}

// The file of a name in the vocable folder: the folder, a slash unless it ends with one,
// the name, the extension (".TXT", ".VOC").
std::string voc_path(const char* name, const char* ext);

// Opens a file of the vocable folder for reading. Results: a descriptor of a regular file
// that lies inside the folder; VOC_OPEN_MISSING when it cannot be opened or is no regular
// file; VOC_OPEN_OUTSIDE when it resolves (through a link) to a place outside the folder.
constexpr int VOC_OPEN_MISSING = -1;
constexpr int VOC_OPEN_OUTSIDE = -2;
int voc_open_read(const std::string& path);

// Reads the whole open file into memory of the current context, followed by two NUL
// bytes; false on a read error.
bool voc_read_all(int fd, char** data, size_t* size);

// Closes a descriptor when the scope ends, raised errors included.
struct VocFd {
    int fd = -1;
    ~VocFd();
};
