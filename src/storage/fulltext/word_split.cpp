// word_split.cpp: the two splitters of full-text indexes and the distinct-word table they
// share. Every walk moves forward only and stops at the text's end or its first NUL; a
// byte the character set cannot decode is passed over (n-grams) or ends a vocabulary
// walk, never read past.
#include <string.h>

#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "storage/fulltext/vocable.h"
#include "storage/fulltext/word_split.h"
#include "types/charset.h"

namespace {

// Falls back to utf8_general_ci when there is no current thread or its database has no character
// set, so both splitters also work outside a session.
CharSet* text_cs() {
    Thd* t = _curr_thd;
    return t && t->db_charset ? t->db_charset : om_charset_utf8_general_ci;
}

// Clearing bit 0x20 folds a to z onto A to Z, and the subtraction wraps in 8 bits, so one compare
// checks both ends: 'a' gives 0, '@' gives 255.
bool is_letter(uint8_t c) { return uint8_t((c & 0xDF) - 0x41) < 26; }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool is_word_byte(uint8_t c) { return is_letter(c) || is_digit(c) || c == '_' || c == '.'; }
bool is_num_byte(uint8_t c) { return is_digit(c) || c == '.'; }

// Byte length of the multi-byte character at p (2 or more), else 0.
int mb_len(const CharSet* cs, const char* p, const char* end) {
    // A character set without ismbchar has only single bytes. A character cut off by the end also
    // gives 0, so callers handle its first byte as a single byte.
    if (!cs->cset->ismbchar || p >= end) return 0;
    int n = cs->cset->ismbchar(cs, p, end);
    return n >= 2 && n <= end - p ? n : 0;
}

// Chinese characters and full-width digits and letters: cut into n-grams.
bool is_gram_char(uint64_t c) {
    return (c >= 0x4E00 && c <= 0x9FCF) || (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) ||
           (c >= 0xFF41 && c <= 0xFF5A);
}

// Punctuation and symbols: no words.
bool is_punct_char(uint64_t c) {
    // The gaps left between 0xFF00 and 0xFFEF are exactly the full-width digits and letters of
    // is_gram_char, so no character falls into both classes.
    return (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F) ||
           (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFFEF);
}

// NUL bytes do not enter the hash and bytes from 0x80 up are sign-extended. The signed remainder
// can be negative; the cast back to unsigned before the last modulo keeps the bucket in range.
// "AB" gives 65, then 65 * 37 ^ 66 = 2343, which is bucket 3 of 10.
uint32_t word_bucket(const char* text, int length, unsigned bucket_count) {
    uint32_t h = 0;
    for (int i = 0; i < length; i++) {
        int8_t b = int8_t(text[i]);
        if (b != 0) h = (h * 37u) ^ uint32_t(int32_t(b));
    }
    int32_t r = int32_t(h) % 0x100007;
    return uint32_t(r) % bucket_count;
}

// Keeps the pointer without copying the text: with owns 0 the text must outlive the word. The
// length is stored in 16 bits, so callers check it first.
Word* new_word(char* text, int length, uint8_t owns) {
    Word* w = static_cast<Word*>(mc_alloc0(curr_mem(), sizeof(Word)));
    w->text = text;
    w->length = uint16_t(length);
    w->count = 1;
    w->owns_text = owns;
    return w;
}

// The distinct table of one split: buckets sized by the text, freed at the end.
struct Distinct {
    Word** buckets;
    unsigned n;
    // A negative length makes no table (a split that keeps every occurrence).
    explicit Distinct(int length) : buckets(nullptr), n(0) {
        if (length < 0) return;
        // One bucket per four bytes of text, at least two: 100 bytes get 25 buckets, 3 bytes get
        // 2.
        n = unsigned(length / 4 < 2 ? 2 : length / 4);
        buckets = static_cast<Word**>(mc_alloc0(curr_mem(), sizeof(Word*) * n));
    }
    // Joins the buckets from 0 upward, each chain in front of the list so far, and frees
    // the bucket array.
    Word* take() {
        // The words come out in bucket order, not text order: the highest used bucket is first,
        // and within a chain the newest word leads. Call it only on a Distinct that made a table,
        // as both splitters do.
        Word* list = nullptr;
        for (unsigned b = 0; b < n; b++) {
            Word* chain = buckets[b];
            if (!chain) continue;
            Word* tail = chain;
            while (tail->next) tail = tail->next;
            tail->next = list;
            list = chain;
        }
        mc_free(buckets);
        // Tells the destructor that the array is already freed; the words now belong to the
        // caller.
        buckets = nullptr;
        return list;
    }
    ~Distinct() {
        if (buckets) mc_free(buckets);
    }
};

// Where a vocabulary split records its words: the distinct table, or a list in text order.
struct Recorder {
    // Null selects the list in text order, where each occurrence is a separate word with count 1.
    Distinct* distinct;
    Word* head = nullptr;
    Word* tail = nullptr;
    void add(const char* p, int length) {
        // Empty and overlong words are dropped without a sign to the caller, whose cursor moves on
        // all the same.
        if (length <= 0 || length > WORD_LEN_MAX) return;
        char* t = const_cast<char*>(p);
        if (distinct) {
            add_new_word(distinct->buckets, distinct->n, t, length);
            return;
        }
        Word* w = new_word(t, length, 0);
        if (tail) tail->next = w;
        else head = w;
        tail = w;
    }
};

// The head reached from head over byte b, or -1.
int next_head(const VocableTable* tab, int head, uint8_t b) {
    // A head's edges lie together from first_edge with strictly ascending bytes, which voc_decode
    // checks. The binary search for heads with more than 15 edges depends on that order.
    const VocHead& h = tab->heads[head];
    const uint32_t* e = tab->edges + h.first_edge;
    if (h.edge_count > 15) {
        int lo = 0, hi = h.edge_count - 1;
        while (lo <= hi) {
            int mid = (lo + hi) / 2;
            int mb = voc_edge_byte(e[mid]);
            if (mb == b) return voc_edge_head(e[mid]);
            if (mb < b) lo = mid + 1;
            else hi = mid - 1;
        }
        return -1;
    }
    for (int i = 0; i < h.edge_count; i++)
        if (voc_edge_byte(e[i]) == b) return voc_edge_head(e[i]);
    return -1;
}

// The vocabulary walk from a multi-byte character at p (g bytes); returns the bytes the
// cursor moves on.
int walk_multibyte(const VocableTable* tab, const CharSet* cs, bool utf8, const char* p, const char* end, int g,
                   int mode, Recorder* rec) {
    // Starts at the trie's root (head 0) and goes on character by character while edges match,
    // noting the first and the last vocabulary word passed. The trie is walked in UTF-8 bytes, but
    // first_len and last_len count bytes of the text's own character set, since they cut the text
    // and move the cursor.
    int head = 0;
    int first = -1, last = -1, first_len = 0, last_len = 0;
    bool shortest_recorded = false;
    const char* q = p;
    while (q < end) {
        const char* bytes = q;
        int walk_len, char_len;
        char buf[8];
        if (utf8) {
            int m = mb_len(cs, q, end);
            char_len = walk_len = m ? m : 1;
        } else {
            uint64_t wc;
            char_len = cs->cset->mb_wc(cs, &wc, q, end);
            // An undecodable character ends the walk, but words found before it still count.
            if (char_len <= 0 || char_len > end - q) break;
            walk_len = om_charset_utf8_general_ci->cset->wc_mb(om_charset_utf8_general_ci, wc, buf, buf + sizeof buf);
            if (walk_len <= 0) break;
            bytes = buf;
        }
        // The whole character is walked before the head's word is looked at, so a match cannot end
        // inside a character.
        int h = head;
        for (int i = 0; i < walk_len && h >= 0; i++) h = next_head(tab, h, uint8_t(bytes[i]));
        if (h < 0) break;
        head = h;
        q += char_len;
        int w = tab->heads[head].word;
        if (w >= 0) {
            int n = int(q - p);
            if (mode & SPLIT_SHORTEST) {
                first = last = w;
                first_len = last_len = n;
                break;
            }
            last_len = n;
            if (first == -1) {
                first = w;
                first_len = n;
                if (mode & SPLIT_BOTH) {
                    rec->add(p, n);
                    shortest_recorded = true;
                }
            }
            last = w;
        }
    }
    // No vocabulary word starts here: step over this one character and let the next one try.
    if (last == -1) return g;
    // With SPLIT_BOTH and a single match, the longest word is the shortest one already recorded,
    // so it is not counted twice.
    if (!(shortest_recorded && first == last)) rec->add(p, last_len);
    // Moving on by the shortest word lets words that begin inside the longest one be found too.
    // Say the vocabulary has a two-character and a four-character word from p, at 3 bytes a
    // character: plain mode records the long one and moves 12 bytes, SPLIT_OVERLAP records the
    // long one and moves 6, SPLIT_BOTH records both and moves 6, SPLIT_SHORTEST records the short
    // one and moves 6.
    return (mode & (SPLIT_BOTH | SPLIT_OVERLAP)) ? first_len : last_len;
}

}  // namespace

Word* add_new_word(Word** buckets, unsigned bucket_count, char* text, int length) {
    // Words are equal only byte for byte; any case folding must happen before the call. A repeat
    // raises the count, which stops at WORD_COUNT_MAX, and leaves the passed text unused; a new
    // word keeps the text pointer and goes to the front of its chain.
    Word** slot = &buckets[word_bucket(text, length, bucket_count)];
    for (Word* w = *slot; w; w = w->next) {
        if (w->length == length && memcmp(w->text, text, size_t(length)) == 0) {
            if (w->count < WORD_COUNT_MAX) w->count++;
            return w;
        }
    }
    Word* w = new_word(text, length, 0);
    w->next = *slot;
    *slot = w;
    return w;
}

Word* add_new_word_upper(Word** buckets, unsigned bucket_count, char* text, int length) {
    CharSet* cs = text_cs();
    // The zeroed bytes past the text end the string for caseup_str, which takes no length.
    char* copy = static_cast<char*>(mc_alloc0(curr_mem(), size_t(length) + 2));
    memcpy(copy, text, size_t(length));
    cs->cset->caseup_str(cs, copy);
    // Upper-casing in place never grows a text; it may shorten one.
    int n = int(strnlen(copy, size_t(length)));
    Word* w = add_new_word(buckets, bucket_count, copy, n);
    // A different pointer means the word was already in the table and the copy is not needed.
    // Otherwise the word takes the copy over and free_word_list frees it.
    if (w->text != copy) mc_free(copy);
    else w->owns_text = 1;
    return w;
}

void free_word_list(Word* words) {
    while (words) {
        // Read before the word is freed.
        Word* next = words->next;
        if (words->owns_text) mc_free(words->text);
        mc_free(words);
        words = next;
    }
}

// The gram size counts characters, not bytes. N-grams in the result point into the text, so it
// must outlive the list; the other words own upper-cased copies.
Word* split_text_by_len(const char* text, int length, int gram, bool) {
    if (!text || length <= 0 || gram <= 0) return nullptr;
    const CharSet* cs = text_cs();
    Distinct d(length);
    char* p = const_cast<char*>(text);
    char* end = p + length;
    while (p < end) {
        uint8_t c = uint8_t(*p);
        if (int g = mb_len(cs, p, end)) {
            uint64_t wc;
            if (cs->cset->mb_wc(cs, &wc, p, end) <= 0) {
                p += g;  // undecodable: passed over
            } else if (is_gram_char(wc)) {
                char* q = p + g;
                // The character at p is the first of the gram, hence n starts at 1. The cursor
                // then moves by one character only, so grams overlap and a run ends in shorter
                // ones: three characters ABC with gram 2 give AB, BC and C.
                for (int n = 1; n < gram && q < end; n++) {
                    int l = mb_len(cs, q, end);
                    uint64_t next;
                    if (!l || cs->cset->mb_wc(cs, &next, q, end) <= 0 || !is_gram_char(next)) break;
                    q += l;
                }
                if (q - p <= WORD_LEN_MAX) add_new_word(d.buckets, d.n, p, int(q - p));
                p += g;
            } else if (is_punct_char(wc)) {
                p += g;
            } else {
                // The run takes in every multi-byte character that follows, Chinese characters and
                // punctuation included, and stops at the first single byte.
                char* q = p;
                while (int l = mb_len(cs, q, end)) q += l;
                if (q - p <= WORD_LEN_MAX) add_new_word_upper(d.buckets, d.n, p, int(q - p));
                p = q;
            }
        } else if (is_letter(c) || c == '_') {
            // Digits and dots continue a word but do not start one: "v1.2" is the one word "V1.2",
            // while "1.2v" gives "1.2" and then "V".
            char* q = p;
            while (q < end && is_word_byte(uint8_t(*q))) q++;
            if (q - p <= WORD_LEN_MAX) add_new_word_upper(d.buckets, d.n, p, int(q - p));
            p = q;
        } else if (is_num_byte(c)) {
            char* q = p;
            while (q < end && is_num_byte(uint8_t(*q))) q++;
            if (q - p <= WORD_LEN_MAX) add_new_word_upper(d.buckets, d.n, p, int(q - p));
            p = q;
        } else if (c == 0) {
            break;
        } else {
            p++;
        }
    }
    return d.take();
}

// In both result forms the words point into the text as it is written, without upper-casing, so
// the text must outlive the list.
Word* split_text_by_voc_tab(const char* text, int length, VocableTable* table, int mode, bool distinct) {
    if (!text || length <= 0 || !table) return nullptr;
    const CharSet* cs = text_cs();
    // Compared by pointer: text in any other character set is decoded and re-encoded to UTF-8
    // during the walk.
    bool utf8 = cs == om_charset_utf8_general_ci;
    Distinct d(distinct ? length : -1);
    Recorder rec{distinct ? &d : nullptr};
    const char* p = text;
    const char* end = text + length;
    while (p < end) {
        uint8_t c = uint8_t(*p);
        if (int g = mb_len(cs, p, end)) {
            p += walk_multibyte(table, cs, utf8, p, end, g, mode, &rec);
        } else if (is_letter(c) || c == '_') {
            // Takes the whole run without consulting the vocabulary.
            if (mode & SPLIT_WHOLE_ALNUM) {
                const char* q = p;
                while (q < end && is_word_byte(uint8_t(*q))) q++;
                rec.add(p, int(q - p));
                p = q;
                continue;
            }
            // Longest vocabulary word that is not followed by a letter.
            int head = 0, best = 0;
            const char* q = p;
            while (q < end && is_word_byte(uint8_t(*q))) {
                uint8_t b = uint8_t(*q);
                if (b >= 'a' && b <= 'z') b = uint8_t(b - 'a' + 'A');
                int h = next_head(table, head, b);
                // This also guarantees progress: the skip below passes letters only, so a '_'
                // without an edge would otherwise hold the cursor in place forever.
                q++;  // a byte whose lookup failed counts as walked
                if (h < 0) break;
                head = h;
                // With NEW in the vocabulary, "new5" records 3 bytes, as a digit follows, but
                // "news" records nothing, as a letter does.
                if (table->heads[head].word >= 0 && (q == end || !is_letter(uint8_t(*q)))) best = int(q - p);
            }
            if (best) {
                rec.add(p, best);
                p += best;
            } else {
                // Skips the remaining letters so that the next walk does not start in the middle
                // of a word.
                p = q;
                while (p < end && is_letter(uint8_t(*p))) p++;
            }
        } else if (is_num_byte(c)) {
            const char* r = p;
            while (r < end && is_num_byte(uint8_t(*r))) r++;
            if (mode & SPLIT_WHOLE_NUM) {
                rec.add(p, int(r - p));
            } else {
                // Only a vocabulary word equal to the whole run counts.
                int head = 0;
                // With 3.1 in the vocabulary, the run "3.14" fails at the 4 and records nothing;
                // the cursor still passes the whole run.
                for (const char* q = p; q < r && head >= 0; q++) head = next_head(table, head, uint8_t(*q));
                if (head >= 0 && table->heads[head].word >= 0) rec.add(p, int(r - p));
            }
            p = r;
        } else if (c == 0) {
            break;
        } else {
            p++;
        }
    }
    return distinct ? d.take() : rec.head;
}
