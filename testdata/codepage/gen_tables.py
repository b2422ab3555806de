#!/usr/bin/env python3
"""Generates the code-page tables of foundation/codepage_tables.h and the golden fixtures beside this
script. Run once after changing a rule; the outputs are committed. Usage: python3 gen_tables.py"""
import os
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

# Bytes of Windows-1253 without a character; decoded as the system converter does, so that any byte
# string survives a trip through UTF-8.
CP1253_EXTRA = {0xAA: 0xF8F9, 0xD2: 0xF8FA, 0xFF: 0xF8FB}


def decode_table(codec):
    table = []
    for b in range(256):
        try:
            table.append(ord(bytes([b]).decode(codec)))
        except UnicodeDecodeError:
            if codec == "cp1253":
                table.append(CP1253_EXTRA.get(b, b))  # 0x81.. unassigned: the C1 code of the same value
            else:
                table.append(None)
    return table


PAGES = {1253: "cp1253", 737: "cp737", 869: "cp869", 875: "cp875", 28597: "iso8859_7"}
TABLES = {cp: decode_table(codec) for cp, codec in PAGES.items()}


# Characters that stand for another one (canonical singletons such as the Greek question mark for
# ";" or the oxia vowels for the tonos ones) encode as that one.
SINGLETONS = {}
for u in list(range(0x0370, 0x0400)) + list(range(0x1F00, 0x2000)) + [0x2126]:
    n = unicodedata.normalize("NFC", chr(u))
    if n != chr(u) and len(n) == 1:
        SINGLETONS[u] = ord(n)


def encode(cp, u):
    t = TABLES[cp]
    for b in range(256):
        if t[b] == u:
            return b
    if u in SINGLETONS:
        return encode(cp, SINGLETONS[u])
    return None


def rng(a, b):
    return list(range(a, b + 1))


def via_unicode(src, dst, b):
    u = TABLES[src][b]
    if u is None:
        return None
    if src == 1253 and (0x80 <= u <= 0x9F or u >= 0xF8F9 and u <= 0xF8FB):
        return None  # no character behind the byte
    if dst == 1253 and (0x80 <= u <= 0x9F):
        return None
    return encode(dst, u)


def printer_table(src, dst, star, keep, special):
    out = []
    for b in range(256):
        if b in special:
            out.append(special[b])
        elif b in keep:
            out.append(b)
        elif b in star:
            out.append(ord("*"))
        else:
            v = via_unicode(src, dst, b)
            out.append(ord("?") if v is None else v)
    return out


C1_875 = [0x04, 0x06] + rng(0x08, 0x0A) + [0x14, 0x17, 0x1A, 0x1B] + rng(0x20, 0x24) + rng(0x28, 0x2C) + \
    [0x30, 0x31] + rng(0x33, 0x36) + rng(0x38, 0x3B) + [0x3E]

PRINTER = {
    # type: (towards the device, from the device)
    # 737's signs that 1253 lacks (>= <= division, almost equal, bullet, superscript n) become the nearest
    # sign 1253 has; the signs both have (plus-minus, degree, middle dot, superscript two, no-break space)
    # are the same sign on both sides.
    0: (printer_table(1253, 737, [], rng(0x80, 0x9F) + [0xA1] + rng(0xA3, 0xAF)
                      + rng(0xB3, 0xB6) + [0xBB, 0xBD, 0xD2, 0xFF], {0xC0: 0xE4, 0xE0: 0xE8}),
        printer_table(737, 1253, rng(0xB0, 0xDF) + [0xFB, 0xFE], [],
                      {0xF2: ord(">"), 0xF3: ord("<"), 0xF6: ord(":"), 0xF7: ord("~"), 0xF9: 0xB7, 0xFC: ord("n")})),
    # The tonos, section sign, no-break space and soft hyphen are the same sign on both sides.
    2: (printer_table(1253, 869, [0x80, 0xA4, 0xA5, 0xAA, 0xAE, 0xB6], rng(0x81, 0x9F) + [0xD2, 0xFF],
                      {0xB4: 0xEF, 0xB5: 0xE6}),
        printer_table(869, 1253, rng(0xB0, 0xB4) + rng(0xB9, 0xBC) + rng(0xBF, 0xC5) + rng(0xC8, 0xCE) + rng(0xD9, 0xDC)
                      + [0xDF, 0xFE], rng(0x80, 0x85) + [0x87, 0x93, 0x94],
                      {0x8B: 0xB4, 0x8C: 0xB4, 0xF0: ord("-")})),
    3: (printer_table(1253, 875, [], [0xFF],
                      dict([(ord("|"), 0xDF), (0x80, 0xC5), (0xA5, 0xE8), (0xAE, 0xD9), (0xAF, 0x60), (0xAA, 0x40),
                            (0xB4, 0xA0), (0xB5, 0x9F)]
                           + [(b, 0xDD) for b in rng(0x81, 0x9F) + [0xA4, 0xAD, 0xB6, 0xB7, 0xD2]])),
        printer_table(875, 1253, [0xCE, 0xCF, 0xDC, 0xDE, 0xE1, 0xEC, 0xED, 0xFC, 0xFD, 0xFF], [],
                      dict([(b, 0xFF) for b in C1_875] + [(0x15, 0x0A), (0x1E, 0x0A), (0xA0, 0xB4), (0xDD, 0xB7)]))),
}

GREEK_CAPS = [b for b in range(0xC1, 0xDA) if b != 0xD2]
for t, latin in ((4, "abgdezhuiklmnjoprstyfxcv"), (5, "abcdefghijklmnopqrstuvwx")):
    to_dev, from_dev = [], []
    for b in range(256):
        if b in GREEK_CAPS:
            to_dev.append(ord(latin[GREEK_CAPS.index(b)]))
        else:
            to_dev.append(ord("*") if b >= 128 else b)
        if b >= 128:
            from_dev.append(ord("*"))
        elif chr(b) in latin:
            from_dev.append(GREEK_CAPS[latin.index(chr(b))])
        else:
            from_dev.append(b)
    PRINTER[t] = (to_dev, from_dev)


def lib_to_unicode(b):
    """The Greek table of printer types 7 and 8: Windows-1253."""
    if b == 0xFF:
        return 0xFFFC
    u = TABLES[1253][b]
    if 0xF8F9 <= u <= 0xF8FB:
        return ord("_")
    return u


def lib_from_unicode(u):
    if u < 0x80:
        return u
    if 0x200B <= u <= 0x200F or 0x202A <= u <= 0x202E:
        return 0
    for b in range(0xFF, 0x7F, -1):
        if lib_to_unicode(b) == u and u != ord("_"):
            return b
    return ord("_")


def write(name, lines):
    with open(os.path.join(HERE, name), "w") as f:
        f.write("\n".join(lines) + "\n")


# Code points the encode fixtures probe: Latin-1, Greek, general punctuation and a few others.
PROBES = rng(0x00, 0xFF) + rng(0x0370, 0x03FF) + rng(0x2010, 0x203F) + sorted(SINGLETONS) + [0x20AC, 0x20AF, 0x2122, 0xF8F9, 0xF8FA,
                                                                      0xF8FB, 0xFFFC, 0x1F600]


def main():
    for cp in PAGES:
        t = TABLES[cp]
        write(f"cp{cp}_decode.txt", [f"{b:02X} {0x3F if t[b] is None else t[b]:04X}" for b in range(256)])
        enc = []
        for u in PROBES:
            b = encode(cp, u) if u != 0 else 0
            if cp == 1253 and 0x80 <= u <= 0x9F:
                b = u if TABLES[1253][u] == u else None
            enc.append(f"{u:04X} {encode(cp, 0x3F) if b is None else b:02X}")
        write(f"cp{cp}_encode.txt", enc)
    for t, (to_dev, from_dev) in sorted(PRINTER.items()):
        write(f"printer{t}_to_device.txt", [f"{b:02X} {to_dev[b]:02X}" for b in range(256)])
        write(f"printer{t}_from_device.txt", [f"{b:02X} {from_dev[b]:02X}" for b in range(256)])
    write("greek_table_to_unicode.txt", [f"{b:02X} {lib_to_unicode(b):04X}" for b in range(256)])
    write("greek_table_from_unicode.txt", [f"{u:04X} {lib_from_unicode(u):02X}" for u in PROBES if u <= 0xFFFF])

    rows = []
    for cp in PAGES:
        vals = [0xFFFF if v is None else v for v in TABLES[cp]]
        body = ",\n".join("    " + ", ".join(f"0x{v:04X}" for v in vals[i:i + 8]) for i in range(0, 256, 8))
        rows.append(f"// Code page {cp}: byte to UTF-16, 0xFFFF where the byte has no character.\n"
                    f"inline constexpr char16_t kCp{cp}ToUnicode[256] = {{\n{body}}};\n")
    body = ",\n".join(f"    {{0x{u:04X}, 0x{v:04X}}}" for u, v in sorted(SINGLETONS.items()))
    rows.append("// Characters that stand for another one (canonical singletons); they encode as that one.\n"
                f"inline constexpr char16_t kSingletons[][2] = {{\n{body}}};\n")
    with open(os.path.join(ROOT, "foundation", "codepage_tables.h"), "w") as f:
        f.write("#pragma once\n// Generated by testdata/codepage/gen_tables.py; do not edit by hand.\n\n"
                "namespace codepage_tables {\n\n" + "\n".join(rows) + "\n}  // namespace codepage_tables\n")


if __name__ == "__main__":
    main()
