#!/usr/bin/python3
"""Rewrites a ZIP archive with Python's zipfile, applying edits, for verifier tests.

usage: tamper.py IN.zip OUT.zip EDITS_JSON

EDITS_JSON is a list of edits, applied in order:
  ["flip", NAME]              change the last byte of member NAME
  ["drop", NAME]              leave member NAME out
  ["add", NAME, TEXT]         add a deflated member NAME holding TEXT
  ["rename", OLD, NEW]        store member OLD under the name NEW
  ["manifest_text", TEXT]     replace the bytes of manifest.json with TEXT
  ["manifest_replace", A, B]  replace the first A in manifest.json's text with B
  ["set", PATH, VALUE]        set the manifest value at PATH (a list of keys and indices)
  ["del", PATH]               remove the manifest value at PATH
  ["swap_files", I, J]        swap entries I and J of the manifest's "files"
  ["unpad", KEY]              strip the "=" padding from the manifest's top-level string KEY
JSON edits rewrite manifest.json as JSON with a two-blank indent; member order, names and
compression methods are kept.
"""

import json
import sys
import zipfile


def walk(value, path):
    for step in path[:-1]:
        value = value[step]
    return value, path[-1]


def main():
    source, target, edits = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    with zipfile.ZipFile(source) as archive:
        members = [[info, archive.read(info)] for info in archive.infolist()]

    def member(name):
        return next(m for m in members if m[0].filename == name)

    for edit in edits:
        op = edit[0]
        if op == "flip":
            data = member(edit[1])[1]
            member(edit[1])[1] = data[:-1] + bytes([data[-1] ^ 0x01])
        elif op == "drop":
            members.remove(member(edit[1]))
        elif op == "add":
            members.append([zipfile.ZipInfo(edit[1]), edit[2].encode("utf-8")])
            members[-1][0].compress_type = zipfile.ZIP_DEFLATED
        elif op == "rename":
            info = member(edit[1])[0]
            info.filename = edit[2]
        elif op == "manifest_text":
            member("manifest.json")[1] = edit[1].encode("utf-8")
        elif op == "manifest_replace":
            m = member("manifest.json")
            m[1] = m[1].replace(edit[1].encode("utf-8"), edit[2].encode("utf-8"), 1)
        else:
            m = member("manifest.json")
            manifest = json.loads(m[1])
            if op == "set":
                parent, key = walk(manifest, edit[1])
                parent[key] = edit[2]
            elif op == "del":
                parent, key = walk(manifest, edit[1])
                del parent[key]
            elif op == "swap_files":
                files = manifest["files"]
                files[edit[1]], files[edit[2]] = files[edit[2]], files[edit[1]]
            elif op == "unpad":
                manifest[edit[1]] = manifest[edit[1]].rstrip("=")
            else:
                sys.exit("unknown edit " + op)
            m[1] = json.dumps(manifest, indent=2, ensure_ascii=False).encode("utf-8")

    with zipfile.ZipFile(target, "w") as archive:
        for info, data in members:
            archive.writestr(info, data, compress_type=info.compress_type)


if __name__ == "__main__":
    main()
