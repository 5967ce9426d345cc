"""Kind J of VOQEscape as Python's own json module writes it, for the unit
test to compare with: one line per case, the text and its escaped form, each
in hexadecimal. The cases are every single byte, random well-formed UTF-8
and random bytes, from fixed seeds so that every run checks the same ones.

Python's reading of the bytes is the model: bytes.decode with each maximal
ill-formed subpart replaced (marked here by a lone surrogate, which no
decoded UTF-8 holds, so that a U+FFFD sent as such stays apart), then
json.dumps(ensure_ascii=False) for the string's inside. The package escapes
five things more than json.dumps, for HTML: < > & ' and U+2028, U+2029."""
import codecs
import json
import random
import sys

MARK = "\ud800"
codecs.register_error("voq_mark", lambda error: (MARK, error.end))

HTML_SAFE = [("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026"), ("'", "\\u0027"),
             ("\u2028", "\\u2028"), ("\u2029", "\\u2029")]


def escaped(data):
    text = json.dumps(data.decode("utf-8", errors="voq_mark"), ensure_ascii=False)[1:-1]
    for character, escape in HTML_SAFE:
        text = text.replace(character, escape)
    return text.replace(MARK, "\\ufffd").encode("utf-8")


def well_formed(rng):
    # Characters from every length of sequence, and the ones that matter most.
    pools = [(0x00, 0x7F), (0x80, 0x7FF), (0x800, 0xD7FF), (0xE000, 0xFFFF), (0x10000, 0x10FFFF)]
    special = "\"\\<>&'/\x7f\u2028\u2029\ufffd\ufeff\n\x00"
    out = []
    for _ in range(rng.randrange(0, 24)):
        if rng.random() < 0.25:
            out.append(rng.choice(special))
        else:
            low, high = rng.choice(pools)
            out.append(chr(rng.randint(low, high)))
    return "".join(out).encode("utf-8")


def random_bytes(rng):
    # Bytes weighted toward the lead and continuation bytes that make and
    # break sequences.
    interesting = [0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xE2, 0xED,
                   0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF, 0x22, 0x5C, 0x3C, 0x41, 0x00]
    size = rng.randrange(0, 16)
    return bytes(rng.choice(interesting) if rng.random() < 0.6 else rng.randrange(256) for _ in range(size))


def main():
    cases = [bytes([b]) for b in range(256)]
    rng = random.Random(2023)
    cases += [well_formed(rng) for _ in range(2000)]
    rng = random.Random(4096)
    cases += [random_bytes(rng) for _ in range(4000)]
    out = sys.stdout
    for data in cases:
        out.write(data.hex() + " " + escaped(data).hex() + "\n")


main()
