#!/usr/bin/env bash
# Runs the README's sigrok-cli line as written there on the sigrok session
# the emulated instrument's export writes, and checks that it prints the
# table alone: a row of units, then CH1 and CH2 in volts for every row of
# the CSV export of the same records, and no other line.
#   readme_sigrok_test.sh README.md SIM_EXPORT
set -euo pipefail
readme=$1
sim_export=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

line=$(grep -m1 '^    sigrok-cli -i wave\.sr ' "$readme") || { echo "README.md: no 'sigrok-cli -i wave.sr' line"; exit 1; }
command=$(sed 's/ *#.*//; s/^ *//' <<<"$line")  # less its comment
mkdir "$work/home"
cd "$work"
"$sim_export" wave.sr wave.csv
# As on a clean machine: no setting of this one's user plays a part.
env -i PATH=/usr/bin:/bin LC_ALL=C HOME="$work/home" bash -c "$command" >out.txt 2>err.txt ||
  { echo "'$command' failed:"; cat err.txt; exit 1; }

grep -v '^#' wave.csv | tail -n +2 >want.txt
awk -F, -v want=want.txt -v cmd="$command" '
  function fail(why) { print "\x27" cmd "\x27: line " NR ": " why ": " $0; bad = 1; exit 1 }
  NR == 1 { if ($0 ~ /[0-9]/ || NF != 2) fail("not a row of units"); next }
  {
    if (NF != 2 || $1 !~ /^-?[0-9.e+-]+$/ || $2 !~ /^-?[0-9.e+-]+$/) fail("not two numbers")
    if ((getline row < want) <= 0) fail("more rows than the CSV export has")
    split(row, w, ",")
    # float32 in the session, six significant digits from sigrok-cli.
    for (i = 1; i <= 2; ++i) {
      d = $i - w[i + 1]; if (d < 0) d = -d
      m = w[i + 1] < 0 ? -w[i + 1] : w[i + 1]
      if (d > m * 1e-5 + 1e-12) fail("CH" i " is " $i ", the CSV export has " w[i + 1])
    }
    ++rows
  }
  END {
    if (bad) exit 1
    if ((getline row < want) > 0) { print "\x27" cmd "\x27: " rows " rows, fewer than the CSV export has"; exit 1 }
  }' out.txt
echo "the README's sigrok-cli line prints the table: $(($(wc -l <out.txt) - 1)) rows of CH1 and CH2"
