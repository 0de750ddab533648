#!/usr/bin/python3
"""What Python's zipfile lists in ZIP archives, summed as the search's archive counters: opened
archives, members present (directories left out), members that hold searchable text, encrypted
members and members that are not text. Prints one JSON object."""

import json
import sys
import zipfile

TEXT_EXTENSIONS = {"md", "txt", "csv", "tsv", "log", "xml", "htm", "eml", "ini", "cfg", "yml", "sql", "srt",
                   "vtt", "rtf", "json", "html", "rels", "conf", "yaml"}


def text_name(name):
    last = name.replace("\\", "/").rsplit("/", 1)[-1]
    dot = last.rfind(".")
    if dot <= 0:
        return True
    return last[dot + 1:].lower() in TEXT_EXTENSIONS


def is_text(data):
    text = data.decode("utf-8", errors="replace")
    controls = sum(1 for c in text if (ord(c) < 0x20 and c not in "\t\n\r") or 0x7F <= ord(c) <= 0x9F)
    return 20 * controls < max(len(text), 1)


counts = dict.fromkeys(["archives_opened", "archives_unopened", "members_present", "members_searched",
                        "members_truncated", "members_encrypted", "members_oversized", "members_not_text",
                        "members_unreadable", "archives_over_member_cap", "archives_over_budget"], 0)
for path in sys.argv[1:]:
    with zipfile.ZipFile(path) as archive:
        counts["archives_opened"] += 1
        for info in archive.infolist():
            if info.flag_bits & 1:
                counts["members_encrypted"] += 1
                counts["members_present"] += 1
                continue
            if info.is_dir():
                continue
            counts["members_present"] += 1
            data = archive.read(info)
            if text_name(info.filename) and is_text(data):
                counts["members_searched"] += 1
            else:
                counts["members_not_text"] += 1
print(json.dumps(counts))
