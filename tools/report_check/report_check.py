#!/usr/bin/env python3
"""Checks an examination report with readers independent of the program that wrote it.

report_check.py html|pdf EVIDENCE REPORT --form-json JSON --present PATH --missing NAME [--template VALUE]

html: html5lib (strict) parses it; the section headings come in order; no script and no reference
      outside the file; the form texts read back exactly; the SHA-256 row equals the evidence's hash;
      the present artifact's row carries its hash, the missing one reads "file no longer present";
      the Template row reads VALUE.
pdf:  qpdf --check is clean; pdfinfo states version 1.3, the title, A4 and no named PDF/X or PDF/A subtype;
      pdffonts lists exactly the three standard fonts, Type 1, not embedded; pdftotext has the headings
      in order, the Template row reading VALUE, and each line of the form texts with each character
      that Windows-1252 lacks written as its code point ("<U+03B5>"), with the note that says so and
      no "?" anywhere; pdftotext -bbox puts no word below the 18 mm margin.
Both: sha256sum -c accepts the sidecar in the report's folder. Exits 1 with the reasons on failure.
"""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

import html5lib

HTML_HEADINGS = ["Case", "Source database", "Enumeration", "Withheld entries", "Note class distribution",
                 "Field coverage", "Deleted-note recovery", "Non-note records", "Case sources", "Tool",
                 "Chain of custody", "Exported artifacts", "Attachments", "Methodology and limitations"]
PDF_HEADINGS = ["CASE", "SOURCE DATABASE", "ENUMERATION", "WITHHELD ENTRIES", "NOTE CLASS DISTRIBUTION",
                "NON-NOTE RECORDS", "CASE SOURCES", "TOOL", "CHAIN OF CUSTODY", "EXPORTED ARTIFACTS",
                "ATTACHMENTS", "METHODOLOGY AND LIMITATIONS"]
NS = "{http://www.w3.org/1999/xhtml}"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, errors="replace")


def cell_text(td):
    text = td.text or ""
    for child in td:
        text += "\n" if child.tag == NS + "br" else "".join(child.itertext())
        text += child.tail or ""
    return text


def rows_of(doc):
    rows = {}
    for tr in doc.iter(NS + "tr"):
        cells = [c for c in tr if c.tag in (NS + "th", NS + "td")]
        if len(cells) >= 2:
            rows.setdefault("".join(cells[0].itertext()), []).append(cells[1:])
    return rows


def check_html(args, form):
    with open(args.report, "rb") as f:
        raw = f.read()
    parser = html5lib.HTMLParser(strict=True)
    try:
        doc = parser.parse(raw)
    except Exception as error:  # html5lib raises ParseError in strict mode
        check(False, f"html5lib strict: {error}")
        return
    headings = ["".join(h.itertext()) for h in doc.iter(NS + "h2")]
    expected = [h for h in HTML_HEADINGS if h in headings]
    check(headings == expected, f"headings out of order: {headings}")
    check(headings[:8] == HTML_HEADINGS[:8], f"missing headings: {headings}")
    check(not list(doc.iter(NS + "script")), "the report holds a script")
    for element in doc.iter():
        for attribute in ("src", "href", "action"):
            check(attribute not in element.attrib, f"reference outside the file: {element.tag} {attribute}")
    check(b"url(" not in raw and b"@import" not in raw, "the style sheet reaches outside the file")
    rows = rows_of(doc)
    for label, key in (("Examiner", "examiner"), ("Case reference", "case_reference"),
                       ("Evidence reference", "evidence_reference"), ("Examiner notes", "notes")):
        typed = form.get(key, "").strip()
        shown = cell_text(rows[label][0][0])
        check(shown == (typed if typed else "not recorded"), f"{label}: {shown!r} != {typed!r}")
    check("".join(rows["SHA-256"][0][0].itertext()) == sha256_of(args.evidence), "SHA-256 row differs from the evidence")
    present = os.path.basename(args.present)
    check(present in rows and "".join(rows[present][-1][-1].itertext()) == sha256_of(args.present),
          f"artifact {present} hash differs")
    check(args.missing in rows and "".join(rows[args.missing][-1][-1].itertext()) == "file no longer present",
          f"artifact {args.missing} not reported missing")
    if args.template is not None:
        shown = "".join(rows["Template"][0][0].itertext()) if "Template" in rows else None
        check(shown == args.template, f"Template row {shown!r} != {args.template!r}")


def as_drawn(text):
    """The text as the standard fonts can draw it: a character Windows-1252 (WinAnsi) lacks, or a
    control character, as its code point."""
    drawn = ""
    for c in text:
        try:
            printable = (0x20 <= ord(c) <= 0x7E or ord(c) >= 0xA0) and len(c.encode("cp1252")) == 1
        except UnicodeEncodeError:
            printable = False
        drawn += c if printable else f"<U+{ord(c):04X}>"
    return drawn


def check_pdf(args, form):
    checked = run("qpdf", "--check", args.report)
    check(checked.returncode == 0 and "No syntax or stream encoding errors" in checked.stdout and not checked.stderr,
          f"qpdf --check: {checked.stdout} {checked.stderr}")
    info = run("pdfinfo", args.report).stdout
    check(re.search(r"^PDF version:\s+1\.3$", info, re.M) is not None, f"pdfinfo version: {info}")
    check(re.search(r"^Title:\s+NSF Examination Report$", info, re.M) is not None, "pdfinfo title")
    sizes = re.findall(r"^Page size:\s+(.*)$", info, re.M)
    check(sizes == ["595.276 x 841.89 pts (A4)"], f"page size {sizes}")
    # The information holds an empty PDF/X version key, which names no version; pdfinfo then prints an
    # empty subtype line. Any named subtype would be a conformance claim.
    check(re.search(r"^PDF subtype:[ \t]*\S", info, re.M) is None, "the document claims a PDF subtype")
    fonts = run("pdffonts", args.report).stdout.splitlines()[2:]
    names = sorted(line.split()[0] for line in fonts)
    check(names == ["Courier", "Helvetica", "Helvetica-Bold"], f"fonts {names}")
    for line in fonts:
        check(re.search(r"Type 1\s+WinAnsi\s+no\s+no", line) is not None, f"font line {line}")
    text = run("pdftotext", "-layout", args.report, "-").stdout
    position = 0
    for heading in PDF_HEADINGS:
        found = re.search(r"^\s*" + re.escape(heading) + r"\s*$", text[position:], re.M)
        if heading == "CASE SOURCES" and found is None:
            continue
        check(found is not None, f"heading {heading} missing or out of order")
        if found:
            position += found.end()
    typed = [line.strip() for value in form.values() for line in value.split("\n") if line.strip()]
    for line in typed:
        check(as_drawn(line) in text, f"form text {as_drawn(line)!r} not drawn")
    words = " ".join(text.split())
    check(any(as_drawn(line) != line for line in typed) == ("written in this report as their Unicode code points" in words),
          "the note on code points is missing or out of place")
    check("?" not in text, "a character reads as \"?\"")
    if args.template is not None:
        found = re.search(r"^\s*Template\s+(.*?)\s*$", text, re.M)
        shown = found.group(1) if found else None
        check(shown == as_drawn(args.template), f"Template row {shown!r} != {as_drawn(args.template)!r}")
    bbox = run("pdftotext", "-bbox", args.report, "-").stdout
    root = ET.fromstring(re.sub(r"<!DOCTYPE[^>]*>", "", bbox))
    limit = 841.89 - 18 * 2.834646
    for page in root.iter("{http://www.w3.org/1999/xhtml}page"):
        for word in page.iter("{http://www.w3.org/1999/xhtml}word"):
            # The baseline lies above the margin; descenders reach about 0.22 of the size below it.
            check(float(word.get("yMax")) <= limit + 2.0, f"word {word.text!r} below 18 mm: {word.get('yMax')}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("format", choices=["html", "pdf"])
    parser.add_argument("evidence")
    parser.add_argument("report")
    parser.add_argument("--form-json", default="{}")
    parser.add_argument("--present", required=True)
    parser.add_argument("--missing", required=True)
    parser.add_argument("--template")
    args = parser.parse_args()
    form = json.loads(args.form_json)
    (check_html if args.format == "html" else check_pdf)(args, form)
    folder, name = os.path.split(args.report)
    sums = subprocess.run(["sha256sum", "-c", name + ".sha256"], cwd=folder, capture_output=True, text=True)
    check(sums.returncode == 0, f"sha256sum -c: {sums.stdout} {sums.stderr}")
    if failures:
        print("\n".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
