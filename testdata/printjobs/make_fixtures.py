#!/usr/bin/env python3
"""Writes the small print-job fixtures of this folder. Hand-made from the ESC/P command bytes and the
.esc format; run from anywhere: python3 testdata/printjobs/make_fixtures.py"""
import os
import struct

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


def pcl_jobs():
    """PCL jobs built from the command bytes: (name, job bytes, expected text in Windows-1253)."""
    greek = ESC + b"(12G"
    latin = ESC + b"(0N"
    font = ESC + b"(s0p10h12v0s0b3T"  # fixed pitch, 10 cpi, 12 point, upright, medium, courier
    invoice = b"".join([
        ESC + b"%-12345X@PJL JOB NAME=\"inv 17\"\r\n@PJL ENTER LANGUAGE=PCL\r\n",
        ESC + b"E" + font + greek,
        ESC + b"&a0h0V" + "Τιμολόγιο Πώλησης".encode("cp737"),
        ESC + b"&a450H" + "Αρ. 17".encode("cp737"),        # 450 / 15 = column 30
        ESC + b"&a0h120V" + latin + b"Qty",
        ESC + b"&a+150H" + b"Price",                        # the plus sign is not collected: x 150, column 10
        ESC + b"*p0x240Y" + b"Raster:",                     # *p in the units of &a H/V: y 240
        ESC + b"*r1A" + ESC + b"*b3W" + b"\x1b\x0cZ" + ESC + b"*rB",
        ESC + b"&a120H" + b"done",                         # column 8, after "Raster:"
        b"\r\n",
        FF,
        ESC + b"&a0h0V" + greek + "Σύνολο".encode("cp737") + ESC + b"&a300H" + b"24,80",
        ESC + b"%-12345X@PJL EOJ\r\n",
    ])
    invoice_text = ("Τιμολόγιο Πώλησης" + " " * 13 + "Αρ. 17\r\n"
                    "Qty       Price\r\n"
                    "Raster: done\r\n"
                    "Σύνολο" + " " * 14 + "24,80\r\n").encode("cp1253")
    # Soft font download and raster data whose bytes look like text, escapes and page ejects.
    raster = b"".join([
        ESC + b"E" + ESC + b")s11W" + b"HIDDEN\x1bE\x0c\r\n",
        ESC + b"(s6W" + b"\x80\x81ZZZZ",
        ESC + b"*b5W" + b"TEXT!" + b"Seen",
    ])
    no_text = ESC + b"E" + ESC + b"&l0O" + ESC + b"&a10h20V" + b"\r\n" + FF + ESC + b"E"
    # Two pages positioned with *p: a low y on page 1 must stay on page 1, above page 2's lines.
    pages = b"".join([
        ESC + b"E" + ESC + b"&a0h0V" + b"Top of page 1",
        ESC + b"*p0x400Y" + b"Bottom of page 1" + ESC + b"*p300X" + b"9,99",  # x 300, column 20
        FF,
        ESC + b"&a0h0V" + b"Top of page 2",
        ESC + b"&a0h20000V" + b"Foot of page 2",
        ESC + b"E",
    ])
    pages_text = (b"Top of page 1\r\nBottom of page 1    9,99\r\nTop of page 2\r\nFoot of page 2\r\n")
    # PJL lines ended by LF alone, as many drivers write them.
    pjl_lf = b"".join([
        ESC + b"%-12345X@PJL JOB NAME=\"inv 17\"\n@PJL ENTER LANGUAGE=PCL\n",
        ESC + b"E" + b"Invoice 17\r\n" + b"Total 9,99\r\n",
        ESC + b"E" + ESC + b"%-12345X@PJL EOJ\n" + ESC + b"%-12345X",
    ])
    return [("pcl_invoice", invoice, invoice_text), ("pcl_raster", raster, b"Seen\r\n"),
            ("pcl_no_text", no_text, b""), ("pcl_pages", pages, pages_text), ("pjl_lf", pjl_lf,
                                                                              b"Invoice 17\r\nTotal 9,99\r\n")]


def records(pairs):
    """Key/value records: 4-byte little-endian length and bytes, for the key and then the value."""
    out = b""
    for key, value in pairs:
        for text in (key, value):
            data = text.encode("utf-8") if isinstance(text, str) else text
            out += struct.pack("<I", len(data)) + data
    return out


def layout_job():
    """An invoice as XML, its layout specification and the text the layout gives (Windows-1253)."""
    lines = [("Καφές φίλτρου", "2", "12.40"), ("Ζάχαρη", "1", "1.10"), ("Γάλα", "3", "4.50"),
             ("Νερό", "6", "3.00"), ("Ψωμί", "2", "2.60"), ("Τυρί", "1", "8.70"), ("Μέλι", "1", "48.00")]
    xml = ('<?xml version="1.0" encoding="UTF-8"?>\r\n<!-- hand-built layout test -->\r\n<Invoices>\r\n'
           '  <Invoice number="A17" date="2026-12-01">\r\n    <Customer>Παπαδόπουλος &amp; Σια</Customer>\r\n')
    for item, qty, amount in lines:
        xml += f"    <Line><Item>{item}</Item><Qty>{qty}</Qty><Amount>{amount}</Amount></Line>\r\n"
    xml += "    <Total>80.30</Total>\r\n  </Invoice>\r\n</Invoices>\r\n"
    root, inv = "nInvoices", "nInvoices\tnInvoice"
    fixed = root + "\tn__DunmarkFixedText__"
    spec = records([
        ("_lpp", "0;3"), (root, ""), (fixed, ""),
        (fixed + "\tpINVOICE", "0;1;1"), (inv + "\tpnumber", "0;1;9"), (inv + "\tpdate", "0;2;1"),
        (inv + "\tnCustomer", "0;3;1"),
        (fixed + "\tpPage", "1;1;25"), (root + "\tn__DunmarkPageNo__", "1;1;30"),
        (root + "\tn__DunmarkLineNo__", "2;1;1;3"), (inv + "\tnLine\tnItem", "2;1;5;-12"),
        (inv + "\tnLine\tnQty", "2;;1;18;3"),  # an empty item: the numbers after it move up
        (inv + "\tnLine\tnAmount", "2;1;22;8"),
        (fixed + "\tp--------", "3;1;1"),
        (fixed + "\tpTOTAL", "4;1;1"), (inv + "\tnTotal", "4;1;14;8"),
        ("", "0;1;1"),  # an empty key is skipped
    ])
    head = "INVOICE A17\r\n2026-12-01\r\nΠαπαδόπουλος & Σια\r\n\r\n"
    text = head
    for page in range(3):
        text += " " * 24 + f"Page {page + 1}\r\n\r\n"
        for n in range(page * 3, min(page * 3 + 3, len(lines))):
            item, qty, amount = lines[n]
            text += f"{n + 1:>3} {item[:12]:<12} {qty:>3} {amount:>8}\r\n"
        text += "\r\n--------\r\n\r\n"
    text += "TOTAL" + " " * 8 + "   80.30\r\n"
    return xml.encode("utf-8"), spec, text.encode("cp1253")


def main():
    write("generic.esc", GENERIC_ESC.encode("ascii"))
    write("escp_737.prn", escp_job(lambda s: s.encode("cp737")))
    write("escp_1253.prn", escp_job(lambda s: s.encode("cp1253")))
    text = "Απόδειξη λιανικής\r\nΣύνολο 5,00 ευρώ\r\n"
    write("utf8_bom.txt", b"\xef\xbb\xbf" + text.encode("utf-8"))
    write("utf16le.txt", b"\xff\xfe" + text.encode("utf-16-le"))
    write("mixed_line_ends.prn", b"first\nsecond\r\nthird\n\rfourth\rfifth")
    write("ends_ff.prn", "Γραμμή\r\n".encode("cp1253") + FF + b"  \r\n \n")
    for name, job, text in pcl_jobs():
        write(name + ".pcl", job)
        write(name + ".expected.txt", text)
    xml, spec, text = layout_job()
    write("layout_invoice.xml", xml)
    write("layout_invoice.xms", spec)
    write("layout_invoice.expected.txt", text)
    # Jobs that give no layout text: bytes that are neither XML nor records, and an XML cut short.
    write("layout_garbage.tax", bytes((i * 7919 + 13) * 104729 % 251 for i in range(4096)))
    write("layout_cut.tax", xml[:len(xml) // 2])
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
