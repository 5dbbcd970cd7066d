"""Remote-control figures, measured with a real client: pyvisa (pure-Python
backend) against `vr520-panel --headless --simulate --scpi 127.0.0.1:0`.

  1. `*IDN?` round trip, median of 1,000 (aim: under 1 ms on loopback);
  2. `WAVeform:DATA?` round trip, median of 1,000 (aim: under 2 ms);
  3. CPU time of the idle server over 20 s: the event-loop thread (the
     process's main thread, which runs the server and nothing else while
     headless), and the whole process for comparison (the link and render
     threads work on the emulated instrument meanwhile).

Usage: /usr/bin/python3 bench/scpi_bench.py build/release/app/vr520-panel [idle seconds]
"""

import os
import statistics
import sys
import time

from panel_scope import start_panel_scope

panel = sys.argv[1]
idle_seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
ticks = os.sysconf("SC_CLK_TCK")


def cpu_seconds(stat_path):
    with open(stat_path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


proc, scope = start_panel_scope(panel, 5000)
try:

    def median_ms(fn, n=1000):
        for _ in range(20):
            fn()
        samples = []
        for _ in range(n):
            t = time.perf_counter()
            fn()
            samples.append((time.perf_counter() - t) * 1000)
        return statistics.median(samples), max(samples)

    idn, idn_max = median_ms(lambda: scope.query("*IDN?"))
    wav, wav_max = median_ms(lambda: scope.query_binary_values("WAV:DATA?", datatype="B", container=bytes))
    print(f"*IDN? round trip:          median {idn:.3f} ms (max {idn_max:.3f} ms) over 1000")
    print(f"WAVeform:DATA? round trip: median {wav:.3f} ms (max {wav_max:.3f} ms) over 1000")
    scope.close()

    time.sleep(0.5)
    main_before = cpu_seconds(f"/proc/{proc.pid}/task/{proc.pid}/stat")
    all_before = cpu_seconds(f"/proc/{proc.pid}/stat")
    time.sleep(idle_seconds)
    main_after = cpu_seconds(f"/proc/{proc.pid}/task/{proc.pid}/stat")
    all_after = cpu_seconds(f"/proc/{proc.pid}/stat")
    print(f"idle {idle_seconds:.0f} s: server (event-loop) thread {main_after - main_before:.2f} s CPU, "
          f"whole process {all_after - all_before:.2f} s CPU (clock tick {1000 / ticks:.0f} ms)")
finally:
    proc.terminate()
    proc.wait(timeout=10)
