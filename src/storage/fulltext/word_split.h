// word_split.h: cutting a text into the words a full-text index stores: by a vocable
// table (longest vocabulary matches) or by character n-grams. Texts are in the current
// database's character set; words are byte ranges of the text or upper-cased copies.
// Design: README.md ("Entry points", "Full-text index design").
#pragma once
#include <stdint.h>

struct VocableTable;

constexpr int WORD_COUNT_MAX = 65535;  // a word's count stops here
constexpr int WORD_LEN_MAX = 65535;    // longer runs are no words: the length is 16 bits

// One word of a split text. Allocated in the current memory context; the consumer frees
// each Word (and its text when owns_text is set) with mc_free.
struct Word {
    Word* next;         // next word of the result (or of a bucket while splitting)
    char* text;         // into the caller's text, or an own upper-cased copy
    uint16_t length;    // bytes
    uint16_t count;     // occurrences, 1..WORD_COUNT_MAX
    uint8_t owns_text;  // 1: text was allocated for this Word
};

// Mode bits of split_text_by_voc_tab (multi-byte text is walked through the table).
constexpr int SPLIT_SHORTEST = 1;     // take the shortest match at a position, not the longest
constexpr int SPLIT_BOTH = 2;         // record the shortest match too and go on after it
constexpr int SPLIT_OVERLAP = 4;      // record the longest match, go on after the shortest
constexpr int SPLIT_WHOLE_ALNUM = 8;  // letter-led runs are words as they stand
constexpr int SPLIT_WHOLE_NUM = 16;   // runs of digits and periods are words as they stand

// The words of the text found through the table. With distinct each different word once
// with its count, else every occurrence (count 1) in text order. Null for an empty text.
// The text is read up to length or its first NUL, never beyond.
Word* split_text_by_voc_tab(const char* text, int length, VocableTable* table, int mode, bool distinct);

// The distinct words of the text: runs of Chinese characters as overlapping n-grams of
// gram characters, Latin words, numbers and other scripts whole and upper-cased. Null for
// an empty text or gram 0. The flag is not read.
Word* split_text_by_len(const char* text, int length, int gram, bool flag = false);

// The distinct-word table: finds the word (same length and bytes) in its bucket and raises
// its count, or links a new Word pointing into text at the bucket's head.
Word* add_new_word(Word** buckets, unsigned bucket_count, char* text, int length);
// As add_new_word over an upper-cased copy of the bytes (the new Word owns the copy).
Word* add_new_word_upper(Word** buckets, unsigned bucket_count, char* text, int length);

// Frees a result list: every Word and the copies they own.
void free_word_list(Word* words);
