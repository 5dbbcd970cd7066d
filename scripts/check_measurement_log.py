#!/usr/bin/python3
"""Reads a measurement log of vr520-panel --log-measurements back as a user
would, in one line each with numpy and pandas, and checks that every row is
whole. Prints "rows N", then for each channel and reading column
"CH1 <column>: count N mean M std S min A max B" (numpy's mean, std with
ddof=0, min and max over the cells that hold a value, repr precision), and
exits 0; or says what is wrong and exits 1.
"""
import sys

import numpy
import pandas

READINGS_FROM = 7  # the columns before the readings: time, elapsed, channel and the settings


def main(path):
    text = open(path, encoding="utf-8").read()
    if not text.endswith("\n"):
        sys.exit("the last row is not whole")
    values = numpy.genfromtxt(path, delimiter=",", names=True, comments="#")
    frame = pandas.read_csv(path, comment="#")
    # numpy's column names are pandas' with the signs and brackets taken out.
    if len(frame.columns) != len(values.dtype.names) or len(frame) != values.shape[0]:
        sys.exit("numpy and pandas read it differently: %s %s" % (frame.shape, values.shape))
    numbers = numpy.array([list(row)[READINGS_FROM:] for row in values], dtype=float)
    numbers = numbers.reshape(len(frame), len(frame.columns) - READINGS_FROM)
    # pandas' own fast parser may miss the last digits (1e-13 relative for
    # 0.0005049999999999999); its round-trip one is
    # exact, as numpy is.
    fast = frame.iloc[:, READINGS_FROM:].to_numpy(dtype=float)
    if not numpy.allclose(fast, numbers, rtol=1e-12, atol=0, equal_nan=True):
        sys.exit("numpy and pandas read other numbers")
    exact = pandas.read_csv(path, comment="#", float_precision="round_trip").iloc[:, READINGS_FROM:]
    if not numpy.array_equal(exact.to_numpy(dtype=float), numbers, equal_nan=True):
        sys.exit("numpy and pandas' round-trip parser read other numbers")
    if frame["channel"].isna().any() or not frame["channel"].isin(["CH1", "CH2"]).all():
        sys.exit("a row without its channel")
    pandas.to_datetime(frame["time (UTC)"], format="%Y-%m-%dT%H:%M:%S.%fZ")
    print("rows %d" % len(frame))
    for channel in ("CH1", "CH2"):
        mine = numbers[(frame["channel"] == channel).to_numpy()]
        for k, column in enumerate(frame.columns[READINGS_FROM:]):
            cells = mine[:, k]
            cells = cells[~numpy.isnan(cells)]
            if len(cells) == 0:
                continue
            print("%s %s: count %d mean %r std %r min %r max %r" % (
                channel, column, len(cells), float(numpy.mean(cells)), float(numpy.std(cells)),
                float(numpy.min(cells)), float(numpy.max(cells))))


if __name__ == "__main__":
    main(sys.argv[1])
