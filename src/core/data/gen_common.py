"""Helpers shared by the generators of this folder."""
import os


def c_string(s):
    """A C string literal holding the UTF-8 bytes of s exactly: bytes outside printable
    ASCII as octal escapes (whatever the compiler's source charset), '?' too (no trigraphs)."""
    out = []
    for ch in s.encode('utf-8'):
        if ch in (0x5C, 0x22):
            out.append('\\' + chr(ch))
        elif ch < 0x20 or ch >= 0x7F or ch == 0x3F:
            out.append('\\%03o' % ch)
        else:
            out.append(chr(ch))
    return '"' + ''.join(out) + '"'


def write_if_changed(dst, text):
    """Writes text to dst (making its folder) unless dst already holds it, so that a
    re-run does not make every reader of a generated header rebuild."""
    if os.path.exists(dst):
        with open(dst, encoding='utf-8') as f:
            if f.read() == text:
                return
    os.makedirs(os.path.dirname(os.path.abspath(dst)), exist_ok=True)
    with open(dst, 'w', encoding='utf-8') as f:
        f.write(text)
