#!/usr/bin/env python3
"""Bins timeline points with Python's datetime, independently of the C++ binning.

Input lines: "note_index unix_seconds offset_minutes". For every bin size and clock it prints a
block "== <size> <clock> first last total" followed by "label count" lines in label order.
"""
import datetime
import sys

EPOCH = datetime.datetime(1970, 1, 1)
WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]


def label(size, local):
    if size == "day":
        return f"{local.year:04}-{local.month:02}-{local.day:02}"
    if size == "week":
        year, week, _ = local.isocalendar()
        return f"{year:04}-W{week:02}"
    if size == "month":
        return f"{local.year:04}-{local.month:02}"
    if size == "year":
        return f"{local.year:04}"
    if size == "hour":
        return f"{local.hour:02}:00"
    return WEEKDAYS[local.weekday()]


def main():
    points = [tuple(int(v) for v in line.split()) for line in open(sys.argv[1]) if line.strip()]
    for size in ["day", "week", "month", "year", "hour", "weekday"]:
        for clock in ["originating", "utc"]:
            bins, kept = {}, []
            for _, unix, offset in points:
                seconds = unix + (offset * 60 if clock == "originating" else 0)
                try:
                    local = EPOCH + datetime.timedelta(seconds=seconds)
                except OverflowError:
                    continue
                kept.append(unix)
                key = label(size, local)
                bins[key] = bins.get(key, 0) + 1
            first, last = (min(kept), max(kept)) if kept else (0, 0)
            print(f"== {size} {clock} {first} {last} {len(kept)}")
            # Weekdays run from Monday; every other label sorts by its bytes.
            order = (lambda k: WEEKDAYS.index(k)) if size == "weekday" else (lambda k: k.encode())
            for key in sorted(bins, key=order):
                print(f"{key} {bins[key]}")


main()
