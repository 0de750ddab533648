#!/usr/bin/python3
"""Independent check of a diagnostic extract against the file it describes.

usage: extract_check.py EVIDENCE EXTRACT REPORT

Reads the evidence's database-header size itself (u32 at offset 2), then checks that the extract
opens with its three lines and the report, that every hex row holds exactly the file's bytes at the
row's offset, that no dumped byte lies below the header size, and that each section's stated byte
count equals the bytes its rows hold. Prints one line of counts; exits 1 with the first fault.
"""
import re
import struct
import sys

HEADING = re.compile(r"^== (.*): offset (\d+) \(0x([0-9A-F]+)\), (\d+) bytes ==$")
ROW = re.compile(r"^([0-9A-F]{10})  ((?:[0-9A-F]{2} |   ){16}) (.{0,16})$")


def fail(message):
    print(message)
    sys.exit(1)


def main():
    evidence = open(sys.argv[1], "rb").read()
    extract = open(sys.argv[2], "rb").read().decode("utf-8")
    report = open(sys.argv[3], "rb").read().decode("utf-8")
    opening = "RID Azorad diagnostic extract\nViewer version: 1.2.89\nFile length: %d bytes\n\n" % len(evidence)
    if not extract.startswith(opening + report):
        fail("the extract does not open with its three lines and the report")
    header_size = struct.unpack_from("<I", evidence, 2)[0] if len(evidence) >= 6 else 0
    lines = extract[len(opening) + len(report):].split("\n")
    if lines[-1] != "":
        fail("the extract does not end with a line feed")
    sections = rows = dumped = 0
    current = None  # [name, next offset, bytes left]
    for line in lines[:-1]:
        heading = HEADING.match(line)
        if heading:
            if current and current[2] != 0:
                fail("section %s holds %d bytes fewer than stated" % (current[0], current[2]))
            offset = int(heading.group(2))
            if int(heading.group(3), 16) != offset:
                fail("decimal and hex offsets differ: " + line)
            current = [heading.group(1), offset, int(heading.group(4))]
            sections += 1
            continue
        row = ROW.match(line)
        if not row:
            continue
        if current is None:
            fail("a hex row outside a section: " + line)
        if len(line) > 77:
            fail("a row longer than 77 characters: " + line)
        offset = int(row.group(1), 16)
        data = bytes(int(g, 16) for g in row.group(2).split())
        if offset != current[1]:
            fail("row at %d where %d was due in %s" % (offset, current[1], current[0]))
        if offset < header_size:
            fail("row at %d lies inside the %d-byte header" % (offset, header_size))
        if evidence[offset:offset + len(data)] != data:
            fail("row at %d differs from the file" % offset)
        text = "".join(chr(b) if 0x20 <= b <= 0x7E else "." for b in data)
        if row.group(3) != text:
            fail("character column of the row at %d is wrong" % offset)
        if len(data) < 16 and len(data) != current[2]:
            fail("a short row before the end of section " + current[0])
        current[1] += len(data)
        current[2] -= len(data)
        rows += 1
        dumped += len(data)
    if current and current[2] != 0:
        fail("section %s holds %d bytes fewer than stated" % (current[0], current[2]))
    print("ok sections=%d rows=%d bytes=%d" % (sections, rows, dumped))


main()
