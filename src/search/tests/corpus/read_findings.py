#!/usr/bin/python3
"""Reads a findings CSV and JSON Lines pair with Python's own readers and prints what they hold
as one JSON object: the comment lines, the header row, the rows as (rrv, surface, where) and the
header object of the JSON Lines file. Fails loudly on anything malformed."""

import csv
import json
import sys


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        lines = f.read().split("\n")
    comments = []
    while lines and lines[0].startswith("#"):
        comments.append(lines.pop(0))
    reader = csv.reader(lines[:-1] if lines and lines[-1] == "" else lines)
    header = next(reader)
    rows = [row for row in reader]
    for row in rows:
        if len(row) != len(header):
            raise SystemExit("row of %d fields: %r" % (len(row), row))
    values = {}
    for line in comments:
        key, _, value = line[2:].partition(",")
        values[key] = next(csv.reader([value]))[0] if value else ""
    return comments, header, rows, values


def read_jsonl(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if not text.endswith("\n"):
        raise SystemExit("JSON Lines file does not end with a line feed")
    objects = [json.loads(line) for line in text.split("\n")[:-1]]
    return objects[0], objects[1:]


def main():
    comments, header, rows, values = read_csv(sys.argv[1])
    first, hits = read_jsonl(sys.argv[2])
    if any(h["record"] != "hit" for h in hits):
        raise SystemExit("a JSON Lines row that is not a hit")
    json.dump({
        "comment_lines": len(comments),
        "comment_keys": [line[2:].partition(",")[0] for line in comments],
        "csv_values": values,
        "header": header,
        "csv_rows": [[r[0], r[2], r[3]] for r in rows],
        "json_header": first,
        "json_rows": [[h["rrv"], h["surface"], h["where"]] for h in hits],
    }, sys.stdout)


main()
