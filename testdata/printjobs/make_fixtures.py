#!/usr/bin/env python3
"""Writes the small print-job fixtures of this folder. Hand-made from the ESC/P command bytes and the
.esc format; run from anywhere: python3 testdata/printjobs/make_fixtures.py"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ESC, FF = b"\x1b", b"\x0c"

GENERIC_ESC = """; generic escape definitions: one definition per line, comments are lines that are no definition
; reset, bold on/off, double strike on/off, italic on/off
27 64
27 69
27 70
27 71
27 72
27 52
27 53
; condensed on/off
15
18
; select character table, print mode, international set, line spacing: one parameter byte
27 116 ?1
27 33 ?1
27 82 ?1
27 51 ?1
; graphics ESC K/L/*: counted for the fixed part of the header
27 77
27 80
; a vendor block: ESC ( c, a length byte, check byte 1
27 40 99 @1
; a text field ended by ESC's terminator 3 (ETX)
27 124 #3
"""


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def escp_job(encode):
    lines = [
        ESC + b"@" + ESC + b"t\x0e" + ESC + b"!\x00",
        ESC + b"E" + encode("ΤΙΜΟΛΟΓΙΟ ΠΩΛΗΣΗΣ") + ESC + b"F   \r\n",
        encode("Είδος: καφές φίλτρου") + b"\t \r\n",
        ESC + b"J\x42" + encode("Ποσότητα 2") + ESC + b"\\\x18\x00" + b"12,40\r\n",
        ESC + b"|" + b"internal" + b"\x03" + encode("ΣΥΝΟΛΟ 24,80") + b"\r\n",
    ]
    return b"".join(lines) + FF


def main():
    write("generic.esc", GENERIC_ESC.encode("ascii"))
    write("escp_737.prn", escp_job(lambda s: s.encode("cp737")))
    write("escp_1253.prn", escp_job(lambda s: s.encode("cp1253")))
    text = "Απόδειξη λιανικής\r\nΣύνολο 5,00 ευρώ\r\n"
    write("utf8_bom.txt", b"\xef\xbb\xbf" + text.encode("utf-8"))
    write("utf16le.txt", b"\xff\xfe" + text.encode("utf-16-le"))
    write("mixed_line_ends.prn", b"first\nsecond\r\nthird\n\rfourth\rfifth")
    write("ends_ff.prn", "Γραμμή\r\n".encode("cp1253") + FF + b"  \r\n \n")
    # A job folder as the spooler leaves it: parameter file, print data and its escape definitions.
    job = os.path.join(HERE, "job737")
    os.makedirs(job, exist_ok=True)
    base = "QBX1000000023050100010012"
    with open(os.path.join(job, base + ".tax"), "wb") as f:
        f.write(escp_job(lambda s: s.encode("cp737")))
    with open(os.path.join(job, base + "_i.pri"), "wb") as f:
        f.write(("PrinterName=epson lx\r\nEscFile=generic.esc\r\nRequestId=7\r\nconv_cr=0\r\n"
                 "FilterTypeA=1\r\nSrcCodePage=437\r\nHeaderNo=1\r\nEsProfile=0\r\n").encode("cp1253"))
    with open(os.path.join(job, "generic.esc"), "wb") as f:
        f.write(GENERIC_ESC.encode("ascii"))


if __name__ == "__main__":
    main()
