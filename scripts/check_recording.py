#!/usr/bin/python3
"""Reads a recording of vr520-panel --record back and checks that it holds
whole records: prints "records N rows M" and exits 0, or says what is wrong
and exits 1.

The file loads in one line, rows = list(csv.DictReader(open(path))); a row
cut short by a kill or a power cut lacks its channel (the last column),
and only the last record may have such rows or fewer than 512.
"""
import csv
import sys


def main(path):
    rows = list(csv.DictReader(open(path, newline="")))
    whole = [r for r in rows if r["channel"] in ("CH1", "CH2")]
    cut = len(rows) - len(whole)
    counts = {}
    for r in whole:
        counts[int(r["record"])] = counts.get(int(r["record"]), 0) + 1
        float(r["arrival (s)"])
        float(r["time (s)"])
        if r["value (V)"]:
            float(r["value (V)"])
    numbers = sorted(counts)
    if numbers != list(range(1, len(numbers) + 1)):
        sys.exit("records not numbered 1..N: %s" % numbers[:10])
    short = [n for n in numbers[:-1] if counts[n] != 512]
    if short:
        sys.exit("records %s are not whole" % short)
    if cut > 1 or (cut == 1 and rows[-1]["channel"] in ("CH1", "CH2")):
        sys.exit("%d rows cut short, not only the last" % cut)
    print("records %d rows %d" % (len(numbers), len(whole)))


if __name__ == "__main__":
    main(sys.argv[1])
