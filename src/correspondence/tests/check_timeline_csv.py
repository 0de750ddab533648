#!/usr/bin/env python3
"""Reads a timeline CSV exhibit with the csv module and checks its shape against the summary.

Arguments: the CSV path, the expected dated count, the expected number of outlier bins.
Prints nothing and exits 0 when the exhibit holds together; otherwise prints why and exits 1.
"""
import csv
import sys

path, dated, outliers = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f))
comments = [r for r in rows[:8] if r and r[0].startswith("# ")]
problems = []
if len(comments) != 8:
    problems.append(f"{len(comments)} comment lines")
keys = [r[0][2:] for r in comments]
if keys != ["timestamp_source", "bin", "display_timezone", "timezone_caveat", "dated_notes",
            "undated_notes_not_charted", "range_start", "range_end"]:
    problems.append(f"comment keys {keys}")
meta = {r[0][2:]: r[1] for r in comments}
if rows[8] != ["bin", "count", "above_2_sd"]:
    problems.append(f"header {rows[8]}")
bins = rows[9:]
if any(len(r) != 3 or r[2] not in ("true", "false") for r in bins):
    problems.append("a malformed bin row")
total = sum(int(r[1]) for r in bins)
if total != dated or int(meta.get("dated_notes", -1)) != dated:
    problems.append(f"bins sum to {total}, dated_notes {meta.get('dated_notes')}, summary {dated}")
marked = sum(1 for r in bins if r[2] == "true")
if marked != outliers:
    problems.append(f"{marked} true rows, summary {outliers}")
if problems:
    print("; ".join(problems))
    sys.exit(1)
