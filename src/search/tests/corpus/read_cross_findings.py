#!/usr/bin/python3
"""Reads a cross-database findings exhibit with Python's csv module and prints what it holds as
one JSON object: the comment values, then the coverage table and the findings table, each as its
header row and its rows. Fails loudly on anything malformed."""

import csv
import io
import json
import sys


def read_table(text):
    rows = list(csv.reader(io.StringIO(text, newline="")))
    header, body = rows[0], rows[1:]
    for row in body:
        if len(row) != len(header):
            raise SystemExit("row of %d fields under %r: %r" % (len(row), header, row))
    return {"header": header, "rows": body}


def main(path):
    with open(path, newline="", encoding="utf-8") as f:
        text = f.read()
    if not text.endswith("\n") or "\r" in text:
        raise SystemExit("every line ends in a line feed alone")
    comments, _, tables = text.partition("\n\n")
    values = {}
    for line in comments.split("\n"):
        if not line.startswith("# "):
            raise SystemExit("not a comment line: %r" % line)
        key, _, value = line[2:].partition(",")
        values[key] = next(csv.reader([value]))[0] if value else ""
    coverage, sep, findings = tables.partition("\n\n")
    if not sep:
        raise SystemExit("no empty line between the two tables")
    print(json.dumps({"comments": values, "coverage": read_table(coverage), "findings": read_table(findings)}))


if __name__ == "__main__":
    main(sys.argv[1])
