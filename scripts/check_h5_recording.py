#!/usr/bin/python3
"""Reads an HDF5 recording of vr520-panel --record FILE.h5 back as any
reader would, with h5py and the file's own attributes, and checks it:
prints "CH1 N CH2 M" (the whole records of each channel) and exits 0, or
says what is wrong and exits 1.

    check_h5_recording.py REC.h5 [REF.csv] [--plain]

A recording cut by a kill is still marked as being written, so it is
opened with swmr=True; --plain opens it as plain h5py.File(path, "r"),
which works once the writer has closed it. Each channel's three datasets
may differ by one row at most (the record a kill cut short); the records
are those up to the shortest.

With REF.csv, a CSV recording of the same session (the same capture
replayed), each HDF5 record's volts and seconds, from the attributes'
formulas alone, must equal the CSV's numbers for the same record of that
channel, and its settings the CSV's volts/div, time/div and probe: the
HDF5 records of a channel are the CSV's first records of that channel.
"""
import csv
import math
import sys

import h5py
import numpy as np


def csv_records(path):
    """Per channel, the CSV's records in order: lists of 512 rows."""
    records = {"CH1": {}, "CH2": {}}
    for r in csv.DictReader(open(path, newline="")):
        if r["channel"] in records:
            records[r["channel"]].setdefault(int(r["record"]), []).append(r)
    return {ch: [rows for _, rows in sorted(recs.items()) if len(rows) == 512] for ch, recs in records.items()}


def close(a, b):
    return abs(a - b) <= 1e-9 * max(1.0, abs(a), abs(b))


def number(text):
    return float(text) if text else math.nan


def main(args):
    plain = "--plain" in args
    args = [a for a in args if a != "--plain"]
    path = args[0]
    ref = csv_records(args[1]) if len(args) > 1 else None
    f = h5py.File(path, "r") if plain else h5py.File(path, "r", swmr=True)
    if f.attrs["format"] != "VR-520 recording":
        sys.exit("not a recording: format %r" % f.attrs["format"])
    counts = []
    for ch in ("CH1", "CH2"):
        g = f[ch]
        lengths = [g["samples"].shape[0], g["time"].shape[0], g["settings"].shape[0]]
        n = min(lengths)
        if max(lengths) - n > 1:
            sys.exit("%s: datasets of %s rows, more than one record apart" % (ch, lengths))
        if g["samples"].shape[1:] != (512,) or g["samples"].dtype != np.uint8:
            sys.exit("%s: samples of shape %s, type %s" % (ch, g["samples"].shape, g["samples"].dtype))
        times = g["time"][:n]
        if np.any(np.diff(times) < 0):
            sys.exit("%s: times go back" % ch)
        a = g["samples"].attrs
        if ref is not None:
            want = ref[ch]
            if n > len(want):
                sys.exit("%s: %d records, the CSV has %d" % (ch, n, len(want)))
            index = np.arange(512)
            for i in range(n):
                s = g["samples"][i].astype(float)
                st = g["settings"][i]
                volts = np.where(s > 0, (st["position"] - s) * st["volts_per_div"] / a["units_per_div"], np.nan)
                seconds = (index - a["centre_index"]) * st["time_per_div"] / a["samples_per_div"] + st["horizontal_position"]
                rows = want[i]
                for k, r in enumerate(rows):
                    v = number(r["value (V)"])
                    if not (math.isnan(v) and math.isnan(volts[k]) or close(v, volts[k])):
                        sys.exit("%s record %d sample %d: %r V, the CSV %r" % (ch, i, k, volts[k], r["value (V)"]))
                    if not close(float(r["time (s)"]), seconds[k]):
                        sys.exit("%s record %d sample %d: %r s, the CSV %r" % (ch, i, k, seconds[k], r["time (s)"]))
                r = rows[0]
                if not (close(number(r["volts/div (V)"]), st["volts_per_div"]) or
                        math.isnan(st["volts_per_div"]) and not r["volts/div (V)"]):
                    sys.exit("%s record %d: volts/div %r, the CSV %r" % (ch, i, st["volts_per_div"], r["volts/div (V)"]))
                if not close(number(r["time/div (s)"]), st["time_per_div"]) or int(r["probe"] or 0) != st["probe"]:
                    sys.exit("%s record %d: time/div or probe differ from the CSV" % (ch, i))
        counts.append("%s %d" % (ch, n))
    print(" ".join(counts))


if __name__ == "__main__":
    main(sys.argv[1:])
