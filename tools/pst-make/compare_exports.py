#!/usr/bin/python3
"""Compares a PST file written by pst-make with the JSON description it was made from.

Reads the file with the independent readers: pffinfo and lspst must open it; readpst -r -e and
pffexport export every message; each exported message is matched with the description by folder
and subject, and its plain body, HTML body, recipients and attachment SHA-256 are compared. The
structural checker tools/pst_check/pst_check.py must find nothing wrong.

Usage: compare_exports.py DESCRIPTION.json FILE.pst WORKDIR
Prints one line per difference; exits 0 when everything matches, 1 otherwise.
"""

import email
import email.policy
import hashlib
import json
import os
import re
import subprocess
import sys

TYPES = {1: "To", 2: "CC", 3: "BCC"}


def expected_messages(description):
    """{folder path: [message description]} with the top folder's messages under "Exported"."""
    out = {}
    if description.get("messages"):
        out[("Exported",)] = description["messages"]

    def walk(folders, prefix):
        for f in folders:
            path = prefix + (f["name"],)
            out.setdefault(path, [])
            out[path] += f.get("messages", [])
            walk(f.get("folders", []), path)

    walk(description.get("folders", []), ())
    return out


def attachment_bytes(a, base):
    if "text" in a:
        return a["text"].encode("utf-8")
    if "file" in a:
        with open(os.path.join(base, a["file"]), "rb") as f:
            return f.read()
    if "size" in a:
        state = (a.get("seed", 1) * 2654435761 + 1) & 0xFFFFFFFF
        out = bytearray(a["size"])
        for i in range(a["size"]):
            state = (state * 1103515245 + 12345) & 0xFFFFFFFF
            out[i] = (state >> 16) & 0xFF
        return bytes(out)
    return b""


def expected_view(m, base):
    return {
        "subject": m.get("subject", ""),
        "body": m.get("body", ""),
        "html": m.get("html_body"),
        "recipients": [(r.get("name", ""), r.get("address", ""), TYPES.get(r.get("type", 1), "?"))
                       for r in m.get("recipients", [])],
        "display": ["; ".join(r.get("name", "") for r in m.get("recipients", []) if r.get("type", 1) == t)
                    for t in (1, 2)],
        # readpst leaves out attachments without data
        "nonempty_attachments": sorted((a.get("name", ""), hashlib.sha256(attachment_bytes(a, base)).hexdigest())
                                       for a in m.get("attachments", []) if attachment_bytes(a, base)),
        "attachments": sorted((a.get("name", ""), hashlib.sha256(attachment_bytes(a, base)).hexdigest())
                              for a in m.get("attachments", [])),
    }


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=1800)


def readpst_messages(pst, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    # -j 0: readpst's parallel workers share one file offset and lose messages of large folders.
    r = run(["/usr/bin/readpst", "-j", "0", "-D", "-r", "-e", "-o", out_dir, pst])
    if r.returncode != 0:
        raise RuntimeError("readpst failed: " + r.stderr.decode(errors="replace"))
    stores = os.listdir(out_dir)
    found = {}
    for store in stores:
        root = os.path.join(out_dir, store)
        for dirpath, _, files in os.walk(root):
            rel = tuple(p for p in os.path.relpath(dirpath, root).split(os.sep) if p != ".")
            for name in files:
                if not name.endswith(".eml"):
                    continue
                with open(os.path.join(dirpath, name), "rb") as f:
                    msg = email.message_from_binary_file(f, policy=email.policy.default)
                view = {"subject": str(msg.get("Subject", "")), "body": "", "html": None, "nonempty_attachments": [],
                        "display": [str(msg.get("To", "")).replace('"', ""), str(msg.get("CC", "")).replace('"', "")]}
                for part in msg.walk():
                    if part.is_multipart():
                        continue
                    payload = part.get_payload(decode=True) or b""
                    if part.get_filename() is not None:
                        view["nonempty_attachments"].append((part.get_filename(), hashlib.sha256(payload).hexdigest()))
                    elif part.get_content_type() == "text/plain":
                        view["body"] = payload.decode("utf-8", errors="replace")
                    elif part.get_content_type() == "text/html":
                        view["html"] = payload.decode("utf-8", errors="replace")
                view["nonempty_attachments"].sort()
                found.setdefault(rel, []).append(view)
    return found


def parse_recipients(text):
    out = []
    for block in text.strip().split("\n\n"):
        fields = {}
        for line in block.split("\n"):
            if ":" in line:
                key, value = line.split(":", 1)
                fields[key.strip()] = value.strip("\t")
        if fields:
            out.append((fields.get("Display name", ""), fields.get("Email address", ""), fields.get("Recipient type", "")))
    return out


def pffexport_messages(pst, target):
    r = run(["/usr/bin/pffexport", "-q", "-f", "all", "-t", target, pst])
    if r.returncode != 0:
        raise RuntimeError("pffexport failed: " + r.stderr.decode(errors="replace"))
    root = os.path.join(target + ".export", "Top of Outlook data file")
    found = {}
    for dirpath, dirs, files in os.walk(root):
        if not re.fullmatch(r"Message\d+", os.path.basename(dirpath)):
            continue
        dirs[:] = [d for d in dirs if d == "Attachments"]
        folder = tuple(without_astral(p) for p in os.path.relpath(os.path.dirname(dirpath), root).split(os.sep))

        def read(name):
            path = os.path.join(dirpath, name)
            if not os.path.exists(path):
                return None
            with open(path, "rb") as f:
                return f.read().decode("utf-8", errors="replace")

        headers = read("OutlookHeaders.txt") or ""
        subject = re.search(r"^Subject:\t+(.*)$", headers, re.M)
        attachments = []
        attach_dir = os.path.join(dirpath, "Attachments")
        if os.path.isdir(attach_dir):
            for name in os.listdir(attach_dir):
                with open(os.path.join(attach_dir, name), "rb") as f:
                    attachments.append((name.split("_", 1)[1], hashlib.sha256(f.read()).hexdigest()))
        found.setdefault(folder, []).append({
            "subject": subject.group(1) if subject else "",
            "body": read("Message.txt") or "",
            "html": read("Message.html"),
            "recipients": parse_recipients(read("Recipients.txt") or ""),
            "attachments": sorted(attachments),
        })
    return found


def without_astral(value):
    """pffexport of this release decodes UTF-16 surrogate pairs wrongly: every character above
    U+FFFF comes out as some other four-byte character, so those are compared by position only."""
    if isinstance(value, str):
        return re.sub("[\U00010000-\U0010FFFF]", "\U0010FFFF", value)
    if isinstance(value, (list, tuple)):
        return type(value)(without_astral(v) for v in value)
    return value


def compare(reader, expected, found, keys, problems, normalise=lambda s: s):
    for folder, messages in expected.items():
        got = found.get(tuple(normalise(p) for p in folder), [])
        if len(got) != len(messages):
            problems.append(f"{reader}: folder {'/'.join(folder)}: {len(got)} messages, expected {len(messages)}")
            continue
        by_subject = {}
        for g in got:
            by_subject.setdefault(normalise(g["subject"]), []).append(g)
        for m in messages:
            candidates = by_subject.get(normalise(m["subject"]), [])
            if not candidates:
                problems.append(f"{reader}: folder {'/'.join(folder)}: no message with subject {m['subject'][:60]!r}")
                continue
            g = candidates.pop()
            for key in keys:
                want, have = m[key], g[key]
                want, have = normalise(want), normalise(have)
                if want != have:
                    problems.append(f"{reader}: folder {'/'.join(folder)}: message {m['subject'][:60]!r}: "
                                    f"{key} differs: {str(have)[:120]!r} != {str(want)[:120]!r}")


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    description_path, pst, work = sys.argv[1:]
    with open(description_path, "rb") as f:
        description = json.load(f)
    base = os.path.dirname(os.path.abspath(description_path))
    expected = {k: [expected_view(m, base) for m in v] for k, v in expected_messages(description).items()}
    problems = []

    for tool in (["/usr/bin/pffinfo", pst], ["/usr/bin/lspst", pst]):
        r = run(tool)
        if r.returncode != 0:
            problems.append(f"{os.path.basename(tool[0])} failed: {r.stderr.decode(errors='replace')[:300]}")

    checker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pst_check", "pst_check.py")
    r = run(["/usr/bin/python3", checker, pst])
    if r.returncode != 0:
        problems.append("pst_check: " + r.stdout.decode(errors="replace")[-2000:])

    compare("readpst", expected, readpst_messages(pst, os.path.join(work, "readpst")),
            ("body", "html", "display", "nonempty_attachments"), problems)
    compare("pffexport", expected, pffexport_messages(pst, os.path.join(work, "pffexport")),
            ("body", "html", "recipients", "attachments"), problems, without_astral)

    for p in problems:
        print(p)
    print(f"{len(problems)} differences")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
