#!/usr/bin/env python3
"""Writes the captured-job fixtures of this folder: a job of the current layout (base name plus _i.pri,
_a.txt, _b.txt, _e.txt, _m.xml) and an older one (.pri, .928, .ese). Run: python3 make_captured.py"""
import os
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
BASE = "ABC1234567826121200420017"  # serial ABC12345678, date 261212, Z 0042, document 0017
SIG = "0123456789ABCDEF0123456789ABCDEF01234567"
SESSION = f"{SIG} 0017 00000123 2612121015 ABC12345678"
assert len(SESSION) == 77

PRI = [
    "PrinterName=epson τιμολόγια",
    "EscFile=generic.esc",
    "DocName=" + BASE,
    "Submited=2026-12-12 10:15:00",
    "UserName=ταμείο 1",
    "Comments=  με κενά γύρω   ",
    "OraKey=",
    "SessionId=" + SESSION,
    "SigNextZ=0042",
    "Mark=",
    "MarkMsg=Δεν απάντησε",
    "Key101=094014201-KEY-2026-161-Α-17",
    "RequestId=4711",
    "MsElapsed=350",
    "SocketLID=0",
    "FgaStationId=12",
    "FgaClientId=7",
    "TcpBypass=5",
    "ToDoStr=send \"C:\\Out Folder\\x.exe\" -q",
    "Eafdss=abc12345678",
    "SrcCodePage=928",
    "DestCodePage=-3xyz",
    "HeaderNo=",
    "Custom=kept by the spooler",
    "QueryStatus=1",
    "PrinterName =ignored, blank before the sign",
    "no sign on this line",
]

ELINE = ";".join(
    ["094014201", "", "ABC12345678", "κείμενο#20261201?1!10.5<15.00>24:1]ΚΑΤ2[ΥΠ1",
     "202612121015", "0017", "00000123", "0042", "173#Α1$Π", "Α#173#B#17", "17", "10.00", "0.00", "0.00",
     "0.00", "0.00", "2.40", "0.00", "0.00", "0.00", "12.40", "EUR", SIG]
)
ESE = ["1=094014201", "3=ABC12345678", "4=κείμενο", "5=202612121015", "7=00000123", "9=173", "10=Α",
       "21=EUR", "23=" + SIG, "27=Π", "28=20261201", "31=1;2", "32=3#4", "36=ΚΑΤ2"]
XML = ("<?xml version=\"1.0\"?>\n<tax>\n\t<tax_eline>" + escape(ELINE) + "</tax_eline>\n"
       "\t<tax_key101>094014201-KEY-2026-161-Α-17</tax_key101>\n</tax>\n")


def write(name, text, encoding="cp1253"):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(text.encode(encoding))


write(BASE + "_i.pri", "\r\n".join(PRI) + "\r\n")
write(BASE + "_a.txt", "ΑΠΟΔΕΙΞΗ ΛΙΑΝΙΚΗΣ\r\nΣΥΝΟΛΟ 12,40\r\n")
write(BASE + "_b.txt", "ΑΝΤΙΓΡΑΦΟ\r\n")
write(BASE + "_e.txt", ELINE, "utf-8")
write(BASE + "_m.xml", XML, "utf-8")
write("OLD00000001_.pri", "PrinterName=old\r\nRequestId=9\r\n")
write("OLD00000001_.928", "ΠΑΛΙΑ ΑΠΟΔΕΙΞΗ\r\n")
write("OLD00000001_.ese", "\r\n".join(ESE) + "\r\n", "utf-8")
