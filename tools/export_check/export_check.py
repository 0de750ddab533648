#!/usr/bin/python3
"""Independent checks of the document exports, written from the file formats, not from the program.

  export_check.py jsonl EVIDENCE EXPORT.jsonl
      Every line parses with Python's json as one object with the members in their fixed order and
      no repeated name; every manifest row is recomputed (note rows from the line bytes, attachment
      rows against the line's "attachments"); notes_exported counts the lines; source_sha256 equals
      sha256sum of the evidence.

  export_check.py pst EVIDENCE EXPORT.pst EXPORT.jsonl WORKDIR
      pffinfo and lspst open the file; readpst -j 0 -D -r -e and pffexport -f all export it; every
      message lies in a by-form folder under a root named after the evidence stem; each reader finds
      every message of the manifest with the subjects of the JSON Lines export of the same notes; the
      attachments' SHA-256 from both readers equal the manifest's rows; pst_check.py finds nothing.

  export_check.py eml EVIDENCE FOLDER
      Every message of FOLDER parses with Python's email (policy.default) without a defect on the
      message, any part or any address header; get_body() is found; every line ends in CR LF and
      none is longer than 998 octets; sha256sum of every file and the SHA-256 of every attachment
      equal the rows of FOLDER.sha256.csv, which lists every file and nothing else.

  export_check.py msg EVIDENCE FOLDER WORKDIR
      Every file of FOLDER opens with olecfinfo and python3-olefile as a version 4 compound file with
      4096-byte sectors; its property streams, decoded here from the layout of the format (32- and
      8-byte headers, 16-byte entries, value streams by tag), hold a message class, message flags 1,
      recipients with the counts of the header and address types SMTP or NOTES, and attachments
      whose bytes equal the manifest's rows; msgconvert turns each into a message whose subject,
      SMTP recipients and attachment bytes Python's email finds equal to ours; sha256sum of every
      file equals its manifest row.

Prints one line per problem; exits 0 when there is none, 1 otherwise.
"""

import collections
import csv
import hashlib
import io
import json
import os
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pst-make"))
import compare_exports  # noqa: E402  (the readers' views of a PST file)

MEMBERS = ["rrv", "unid", "note_class", "class_name", "created", "modified", "item_count", "fields", "body",
           "attachments"]
EMPTY_SHA = hashlib.sha256(b"").hexdigest()
BY_FORM_FOLDERS = {"Mail", "Tasks", "Notes", "Contacts", "Calendar", "Journal", "Unfiled"}


def read_manifest(path):
    """(header {name: value}, data rows [(category, artifact, sha256, bytes)], trailing comments)."""
    with open(path, "rb") as f:
        raw = f.read()
    problems = []
    if b"\r\n" in raw:
        problems.append("manifest: CR LF line ends")
    text = raw.decode("utf-8")
    lines = text.split("\n")
    header = {}
    at = 0
    if not lines[0].startswith("# Tarnwick Zaruverov RID Azorad ") or not lines[0].endswith(" chain-of-custody manifest"):
        problems.append("manifest: first line " + lines[0])
    at = 1
    while at < len(lines) and lines[at].startswith("# ") and ": " in lines[at]:
        key, value = lines[at][2:].split(": ", 1)
        header[key] = value
        at += 1
    if list(header) != ["generated_utc", "source_file", "source_sha256", "notes_exported"]:
        problems.append(f"manifest: header lines {list(header)}")
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00", header.get("generated_utc", "")):
        problems.append("manifest: generated_utc " + header.get("generated_utc", ""))
    rows, comments = [], []
    for record in csv.reader(io.StringIO("\n".join(lines[at:]), newline="")):
        if not record:
            continue
        if record[0].startswith("#"):
            comments.append(",".join(record))
        elif record == ["category", "artifact", "sha256", "bytes"]:
            continue
        else:
            rows.append((record[0], record[1], record[2], int(record[3])))
    return header, rows, comments, problems


def sha256sum(path):
    out = subprocess.run(["/usr/bin/sha256sum", path], stdout=subprocess.PIPE, check=True).stdout
    return out.split()[0].decode()


def ordered_object(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("repeated member " + repr(keys))
    return pairs


def check_jsonl(evidence, export):
    header, rows, comments, problems = read_manifest(export + ".sha256.csv")
    with open(export, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        problems.append("jsonl: no line feed after the last line")
    lines = data.split(b"\n")[:-1] if data else []
    expected = []
    unread_candidates = 0
    for number, line in enumerate(lines, 1):
        try:
            pairs = json.loads(line.decode("utf-8"), object_pairs_hook=ordered_object)
        except ValueError as e:
            problems.append(f"jsonl line {number}: {e}")
            continue
        record = dict(pairs)
        if [k for k, _ in pairs] != MEMBERS:
            problems.append(f"jsonl line {number}: members {[k for k, _ in pairs]}")
            continue
        for name, size in ((a[0][1], a[1][1]) for a in record["attachments"]):
            expected.append(("attachment", record["rrv"] + "/" + name, None, size))
            unread_candidates += size == 0
        expected.append(("note", record["rrv"], hashlib.sha256(line).hexdigest(), len(line)))
    if len(rows) != len(expected):
        problems.append(f"manifest: {len(rows)} rows, expected {len(expected)}")
    for row, want in zip(rows, expected):
        if row[0] != want[0] or row[1] != want[1] or row[3] != want[3]:
            problems.append(f"manifest row {row[:2]} {row[3]} != {want[:2]} {want[3]}")
        if want[2] is not None and row[2] != want[2]:
            problems.append(f"manifest row {row[:2]}: sha256 {row[2]} != {want[2]}")
        if row[3] == 0 and row[2] != EMPTY_SHA:
            problems.append(f"manifest row {row[:2]}: empty but sha256 {row[2]}")
    if header.get("notes_exported") != str(len(lines)):
        problems.append(f"manifest: notes_exported {header.get('notes_exported')} for {len(lines)} lines")
    if header.get("source_sha256") != sha256sum(evidence):
        problems.append("manifest: source_sha256 differs from sha256sum")
    for c in comments:
        m = re.fullmatch(r"# attachments_not_read,(\d+)", c)
        if not m:
            problems.append("manifest: unexpected comment " + c)
        elif int(m.group(1)) > unread_candidates:
            problems.append("manifest: more attachments not read than empty attachments")
    return problems


def subject_of(record):
    """The value a mail reader shows as subject: the last Subject item (later items replace earlier)."""
    value = ""
    for name, v in record["fields"].items():
        if re.sub(r"#\d+$", "", name).lower() == "subject":
            value = v if v is not None else ""
    return value


def normalise(subject):
    return compare_exports.without_astral(" ".join(subject.split()))


def check_pst(evidence, export, jsonl, work):
    header, rows, comments, problems = read_manifest(export + ".sha256.csv")
    stem = os.path.basename(evidence)
    if "." in stem[1:]:
        stem = stem[: stem.rindex(".")]
    for tool in (["/usr/bin/pffinfo", export], ["/usr/bin/lspst", export]):
        r = compare_exports.run(tool)
        if r.returncode != 0:
            problems.append(f"{os.path.basename(tool[0])}: exit {r.returncode}: {r.stderr.decode(errors='replace')[:200]}")
    if header.get("source_sha256") != sha256sum(evidence):
        problems.append("manifest: source_sha256 differs from sha256sum")

    records = {}
    with open(jsonl, "rb") as f:
        for line in f:
            record = json.loads(line)
            records[record["rrv"]] = record
    written = [r[1] for r in rows if r[0] == "note"]
    if header.get("notes_exported") != str(len(written)):
        problems.append(f"manifest: notes_exported {header.get('notes_exported')} for {len(written)} note rows")
    subjects = collections.Counter(normalise(subject_of(records[rrv])) for rrv in written)
    attachments = collections.Counter(r[2] for r in rows if r[0] == "attachment" and r[3] > 0)

    views = {
        "readpst": compare_exports.readpst_messages(export, os.path.join(work, "readpst")),
        "pffexport": compare_exports.pffexport_messages(export, os.path.join(work, "pffexport")),
    }
    for reader, found in views.items():
        seen_subjects, seen_attachments = collections.Counter(), collections.Counter()
        for folder, messages in found.items():
            if messages and (len(folder) != 2 or normalise(folder[0]) != normalise(stem) or folder[1] not in BY_FORM_FOLDERS):
                problems.append(f"{reader}: messages in folder {'/'.join(folder)}")
            for m in messages:
                seen_subjects[normalise(m["subject"])] += 1
                for _, sha in m.get("nonempty_attachments", m.get("attachments", [])):
                    if sha != EMPTY_SHA:
                        seen_attachments[sha] += 1
        if seen_subjects != subjects:
            problems.append(f"{reader}: subjects differ: missing {list((subjects - seen_subjects).items())[:5]}, "
                            f"extra {list((seen_subjects - subjects).items())[:5]}")
        if seen_attachments != attachments:
            problems.append(f"{reader}: attachment SHA-256 differ from the manifest: "
                            f"{sum(seen_attachments.values())} found, {sum(attachments.values())} in the manifest")
    r = compare_exports.run(["/usr/bin/python3", os.path.join(HERE, "..", "pst_check", "pst_check.py"), export])
    if r.returncode != 0:
        problems.append("pst_check: " + r.stdout.decode(errors="replace")[-400:])
    return problems


def read_folder_manifest(evidence, folder):
    """The rows of FOLDER.sha256.csv, its rows by artifact, the folder's file names, and the problems
    of a manifest that does not name the evidence, every file of the folder, or their number."""
    header, rows, _, problems = read_manifest(folder.rstrip("/") + ".sha256.csv")
    if header.get("source_sha256") != sha256sum(evidence):
        problems.append("manifest: source_sha256 differs from the evidence")
    listed = {artifact: (sha, size) for category, artifact, sha, size in rows}
    names = sorted(os.listdir(folder))
    messages = [a for c, a, _, _ in rows if c == "message"]
    if names != sorted(messages):
        problems.append(f"folder holds {names}, manifest lists {messages}")
    if header.get("notes_exported") != str(len(messages)):
        problems.append(f"manifest: notes_exported {header.get('notes_exported')} for {len(messages)} files")
    return rows, listed, names, problems


def check_eml(evidence, folder):
    import email
    import email.policy
    rows, listed, names, problems = read_folder_manifest(evidence, folder)
    for name in names:
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            raw = f.read()
        if listed.get(name) != (sha256sum(path), len(raw)):
            problems.append(f"{name}: sha256/bytes differ from the manifest")
        for number, line in enumerate(raw.split(b"\r\n")[:-1], 1):
            if b"\n" in line or b"\r" in line:
                problems.append(f"{name}: line {number} holds a bare CR or LF")
            if len(line) > 998:
                problems.append(f"{name}: line {number} is {len(line)} octets")
        if not raw.endswith(b"\r\n"):
            problems.append(f"{name}: does not end in CR LF")
        message = email.message_from_bytes(raw, policy=email.policy.default)
        for part in message.walk():
            if part.defects:
                problems.append(f"{name}: part {part.get_content_type()} defects {part.defects}")
        for field in ("From", "To", "Cc", "Subject", "Date", "Message-ID"):
            value = message[field]
            if value is not None and value.defects:
                problems.append(f"{name}: {field} defects {value.defects}")
        if message.get_body(preferencelist=("plain",)) is None:
            problems.append(f"{name}: no text body")
        for part in message.iter_attachments():
            file_name = part.get_filename() or ""
            data = part.get_payload(decode=True) or b""
            matches = [a for a in listed if a.startswith(name + "/") and listed[a] == (hashlib.sha256(data).hexdigest(), len(data))]
            if not matches:
                problems.append(f"{name}: attachment {file_name!r} not in the manifest")
        attachment_rows = [a for c, a, _, _ in rows if c == "attachment" and a.startswith(name + "/")]
        if len(attachment_rows) != len(list(message.iter_attachments())):
            problems.append(f"{name}: {len(attachment_rows)} attachment rows")
    return problems


PT_LONG, PT_BOOLEAN, PT_SYSTIME, PT_UNICODE, PT_BINARY = 0x0003, 0x000B, 0x0040, 0x001F, 0x0102


def decode_properties(ole, prefix, header_size):
    """{property id: value} of one property stream and its value streams, and the header bytes."""
    raw = ole.openstream(prefix + ["__properties_version1.0"]).read()
    problems = []
    if (len(raw) - header_size) % 16:
        problems.append(f"{'/'.join(prefix)}: property stream of {len(raw)} bytes")
    values = {}
    for at in range(header_size, len(raw) - 15, 16):
        tag, flags = struct.unpack_from("<II", raw, at)
        pid, ptype = tag >> 16, tag & 0xFFFF
        if flags != 6:
            problems.append(f"property {tag:08X}: flags {flags}")
        if ptype in (PT_LONG, PT_BOOLEAN):
            values[pid] = struct.unpack_from("<I", raw, at + 8)[0]
        elif ptype == PT_SYSTIME:
            values[pid] = struct.unpack_from("<Q", raw, at + 8)[0]
        elif ptype in (PT_UNICODE, PT_BINARY):
            size = struct.unpack_from("<I", raw, at + 8)[0]
            name = prefix + ["__substg1.0_%04X%04X" % (pid, ptype)]
            if not ole.exists(name):
                problems.append(f"{'/'.join(name)} missing")
                continue
            data = ole.openstream(name).read()
            if ptype == PT_UNICODE:
                if size != len(data) + 2:
                    problems.append(f"{'/'.join(name)}: size {size} for {len(data)} bytes")
                values[pid] = data.decode("utf-16-le")
            else:
                if size != len(data):
                    problems.append(f"{'/'.join(name)}: size {size} for {len(data)} bytes")
                values[pid] = data
        else:
            problems.append(f"property {tag:08X}: unknown type")
    return values, raw[:header_size], problems


def check_msg(evidence, folder, work):
    import email
    import email.policy
    import olefile
    rows, listed, names, problems = read_folder_manifest(evidence, folder)
    for name in names:
        path = os.path.join(folder, name)
        size = os.path.getsize(path)
        if listed.get(name) != (sha256sum(path), size):
            problems.append(f"{name}: sha256/bytes differ from the manifest")
        info = subprocess.run(["/usr/bin/olecfinfo", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if info.returncode != 0:
            problems.append(f"{name}: olecfinfo: {info.stderr.decode(errors='replace')[-200:]}")
        ole = olefile.OleFileIO(path)
        if ole.dll_version != 4 or ole.sector_size != 4096:
            problems.append(f"{name}: version {ole.dll_version}, sectors of {ole.sector_size}")
        top, head, found = decode_properties(ole, [], 32)
        problems += [f"{name}: {p}" for p in found]
        next_recipient, next_attachment, recipient_count, attachment_count = struct.unpack_from("<IIII", head, 8)
        if not str(top.get(0x001A, "")).startswith("IPM."):
            problems.append(f"{name}: message class {top.get(0x001A)!r}")
        if top.get(0x0E07) != 1:
            problems.append(f"{name}: message flags {top.get(0x0E07)}")
        recipients = []
        for n in range(recipient_count):
            storage = "__recip_version1.0_#%08X" % n
            values, _, found = decode_properties(ole, [storage], 8)
            problems += [f"{name}/{storage}: {p}" for p in found]
            if values.get(0x3002) not in ("SMTP", "NOTES"):
                problems.append(f"{name}/{storage}: address type {values.get(0x3002)!r}")
            if values.get(0x0C15) not in (1, 2) or values.get(0x3000) != n:
                problems.append(f"{name}/{storage}: type {values.get(0x0C15)}, row {values.get(0x3000)}")
            recipients.append(values)
        attachments = []
        for n in range(attachment_count):
            storage = "__attach_version1.0_#%08X" % n
            values, _, found = decode_properties(ole, [storage], 8)
            problems += [f"{name}/{storage}: {p}" for p in found]
            data = values.get(0x3701, b"")
            if values.get(0x0E20) != len(data):
                problems.append(f"{name}/{storage}: size {values.get(0x0E20)} for {len(data)} bytes")
            attachments.append(data)
        stored = [e for e in ole.listdir() if e[0].startswith("__recip_") or e[0].startswith("__attach_")]
        if len({e[0] for e in stored if e[0].startswith("__recip_")}) != recipient_count or \
                len({e[0] for e in stored if e[0].startswith("__attach_")}) != attachment_count or \
                next_recipient != recipient_count or next_attachment != attachment_count:
            problems.append(f"{name}: header counts {recipient_count}/{attachment_count} differ from the storages")
        if (top.get(0x0E1B) == 1) != bool(attachments):
            problems.append(f"{name}: has-attachments {top.get(0x0E1B)} with {len(attachments)} attachments")
        ole.close()
        ours = sorted((hashlib.sha256(d).hexdigest(), len(d)) for d in attachments)
        manifest_rows = sorted(listed[a] for c, a, _, _ in rows if c == "attachment" and a.startswith(name + "/"))
        if ours != manifest_rows:
            problems.append(f"{name}: attachments {ours} differ from the manifest {manifest_rows}")

        converted = os.path.join(work, name + ".eml")
        run = subprocess.run(["/usr/bin/msgconvert", "--outfile", converted, path], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        if run.returncode != 0 or not os.path.exists(converted):
            problems.append(f"{name}: msgconvert: {run.stderr.decode(errors='replace')[-300:]}")
            continue
        with open(converted, "rb") as f:
            message = email.message_from_bytes(f.read(), policy=email.policy.default)
        if " ".join(str(message["Subject"] or "").split()) != " ".join(top.get(0x0037, "").split()):
            problems.append(f"{name}: msgconvert subject {message['Subject']!r}, ours {top.get(0x0037)!r}")
        addresses = " ".join(str(message.get_all(h) or "") for h in ("To", "Cc"))
        for r in recipients:
            if r.get(0x3002) == "SMTP" and r.get(0x3003) and r[0x3003] not in addresses:
                problems.append(f"{name}: msgconvert lost recipient {r[0x3003]!r}: {addresses!r}")
        theirs = sorted((hashlib.sha256(p.get_payload(decode=True) or b"").hexdigest(),
                         len(p.get_payload(decode=True) or b"")) for p in message.iter_attachments())
        if theirs != ours:
            problems.append(f"{name}: msgconvert attachments {theirs}, ours {ours}")
    return problems


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "jsonl":
        problems = check_jsonl(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "eml":
        problems = check_eml(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "msg":
        problems = check_msg(*sys.argv[2:])
    elif len(sys.argv) == 6 and sys.argv[1] == "pst":
        problems = check_pst(*sys.argv[2:])
    else:
        print(__doc__)
        return 2
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
