"""The time from a set command to its *OPC? answer, measured with a real
client: pyvisa (pure-Python backend) against `vr520-panel --headless
--simulate --scpi 127.0.0.1:0`.

  1. a set to the value already held: no press, the server's own share;
  2. one knob step (TIMebase:SCALe 1 ms <-> 2.5 ms);
  3. the largest time/div change (5 ns <-> 50 s: 30 steps, two codes of 15);

each the median of N (default 20) round trips, alternating directions. The
link's share is what a set takes beyond the one that presses nothing: the
wait for the requests that carry the codes and the state blocks that show
their effect (the emulated link's exchange is about 110 ms).

Usage: /usr/bin/python3 bench/scpi_set_bench.py build/release/app/vr520-panel [N]
"""

import statistics
import sys
import time

from panel_scope import start_panel_scope

panel = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20

proc, scope = start_panel_scope(panel, 60000)
try:

    def median_ms(values):
        times = []
        for i in range(rounds):
            v = values[i % len(values)]
            start = time.perf_counter()
            answer = scope.query(f"TIM:SCAL {v};*OPC?")
            times.append((time.perf_counter() - start) * 1000)
            assert answer == "1", answer
        return statistics.median(times), min(times), max(times)

    scope.query("TIM:SCAL 1ms;*OPC?")
    held = median_ms(["1ms"])
    one = median_ms(["2.5ms", "1ms"])
    scope.query("TIM:SCAL 5ns;*OPC?")
    largest = median_ms(["50", "5ns"])
    assert scope.query("SYST:ERR?") == '0,"No error"'
    for name, (med, lo, hi) in (("no press (value held)", held), ("one knob step", one),
                                ("largest time/div change", largest)):
        share = (med - held[0]) / med * 100 if med > 0 else 0
        print(f"{name:26s} median {med:8.1f} ms  (min {lo:7.1f}, max {hi:7.1f})  link's share {share:5.1f} %")
finally:
    proc.terminate()
    proc.wait(timeout=10)
