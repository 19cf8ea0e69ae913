// xmsg.h: translation of the server's fixed English console texts into Chinese while
// the setting "is_zh" is on. The English text is the key, byte for byte (texts are
// lookup keys: never "correct" one). Built once at start, then only read.
#pragma once

// One pair of the message table (src/core/data/messages.tsv).
struct XMsg {
    const char* en;  // the key the callers pass
    const char* zh;
};
extern const XMsg xmsg_info[];
extern const int xmsg_num;

// Builds the hash index of the table (1,024 buckets, from g_mem); called once at start.
void init_xmsg_htab();
// The Chinese text of a known English text while "is_zh" is on; otherwise (or for an
// unknown text, or before init_xmsg_htab) text itself.
const char* get_xmsg(const char* text);
