"""The remote-control server driven by a real client: pyvisa with its
pure-Python backend against `vr520-panel --headless --simulate --scpi
127.0.0.1:0`, with no display and no QT_QPA_PLATFORM.

Usage: /usr/bin/python3 pyvisa_test.py PANEL_EXECUTABLE REMOTE_MD
The emulated instrument shows CH1 as a 1 kHz square wave from 0 V to 3 V.
"""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import pyvisa

PANEL = sys.argv[1] if len(sys.argv) > 1 else "vr520-panel"
REMOTE_MD = sys.argv[2] if len(sys.argv) > 2 else "docs/remote.md"

LISTENING = re.compile(r"listening on 127\.0\.0\.1:(\d+)")


class Panel:
    """One headless program; its port is read from standard error."""

    def __init__(self, *args, window=False):
        env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY")}
        if window:
            env["QT_QPA_PLATFORM"] = "offscreen"
        mode = [] if window else ["--headless"]
        self.proc = subprocess.Popen([PANEL, *mode, "--scpi", "127.0.0.1:0", *args],
                                     stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env, text=True)
        self.port = None
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            line = self.proc.stderr.readline()
            if not line:
                break
            m = LISTENING.search(line)
            if m:
                self.port = int(m.group(1))
                break
        if self.port is None:
            self.proc.kill()
            raise RuntimeError("the panel did not say where it listens")
        # Keep reading standard error so the program never blocks on it.
        self.stderr_lines = []
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in self.proc.stderr:
            self.stderr_lines.append(line)

    @property
    def resource(self):
        return f"TCPIP0::127.0.0.1::{self.port}::SOCKET"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(timeout=10)
        self.proc.stderr.close()
        return code


RM = None
SIM = None


def open_client(panel, timeout_ms=3000):
    inst = RM.open_resource(panel.resource, read_termination="\n", write_termination="\n", timeout=timeout_ms)
    return inst


def wait_for(predicate, seconds=3.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


def setUpModule():
    global RM, SIM
    RM = pyvisa.ResourceManager("@py")
    SIM = Panel("--simulate")
    scope = open_client(SIM)
    # The emulated instrument links within a few polls.
    assert wait_for(lambda: scope.query("SYSTem:CONNection?") == "SYNC", 5), "never synchronised"
    assert wait_for(lambda: int(scope.query("WAVeform:COUNt?")) > 0, 5), "no record"
    scope.close()


def tearDownModule():
    # Under the sanitizers, a leak found at exit fails the exit status.
    code = SIM.stop()
    if code != 0:
        raise RuntimeError(f"the panel ended with {code}: {''.join(SIM.stderr_lines)[-2000:]}")


class Identity(unittest.TestCase):
    def test_idn_and_forms(self):
        s = open_client(SIM)
        fields = s.query("*IDN?").split(",")
        # The emulated instrument is named by the panel's process.
        self.assertEqual(fields[:3], ["vistar", "VR-520", f"SIM-{SIM.proc.pid}"])
        self.assertRegex(fields[3], r"^\d+\.\d+\.\d+$")
        # Short and long forms, any case, chained with ';'.
        self.assertEqual(s.query("syst:conn?;:SYSTem:CONNection?"), "SYNC;SYNC")
        self.assertEqual(s.query("*OPC?"), "1")
        s.close()


class Settings(unittest.TestCase):
    def test_key_measure_opens_the_menu(self):
        s = open_client(SIM)
        s.write("KEY CH1MENU")
        self.assertEqual(wait_for(lambda: s.query("MENU?") == "CH1", 1.0) and s.query("MENU?"), "CH1")
        start = time.monotonic()
        s.write("KEY MEASURE")
        self.assertTrue(wait_for(lambda: s.query("MENU?") == "MEASURE", 1.0))
        self.assertLess(time.monotonic() - start, 1.0)
        s.write('KEY "CH1 MENU"')
        self.assertTrue(wait_for(lambda: s.query("MENU?") == "CH1", 1.0))
        self.assertEqual(s.query("SYSTem:ERRor?"), '0,"No error"')
        s.close()

    def test_time_div_knob_follows_the_readout(self):
        # The screen's "T/Div:" steps 250 us -> 500 us -> 1 ms one way, so
        # the query must move by the same table.
        s = open_client(SIM)
        before = float(s.query("TIMebase:SCALe?"))
        s.write("KNOB TIMEDIV,1")
        after = wait_for(lambda: (lambda v: v if v != before else None)(float(s.query("TIM:SCAL?"))), 2.0)
        self.assertIsNotNone(after)
        s.write("KNOB TIMEDIV,-1")
        self.assertTrue(wait_for(lambda: float(s.query("TIM:SCAL?")) == before, 2.0))
        self.assertIn((before, after), [(250e-6, 500e-6), (250e-6, 100e-6)])
        s.close()


class Measurements(unittest.TestCase):
    def test_ch1_frequency_and_amplitude(self):
        s = open_client(SIM)
        freq = float(s.query("MEASure:FREQuency? CHANnel1"))
        vpp = float(s.query("MEAS:VPP? CHAN1"))
        self.assertLess(abs(freq - 1000) / 1000, 0.01, freq)
        self.assertLess(abs(vpp - 3.0) / 3.0, 0.03, vpp)
        period = float(s.query("MEAS:PER?"))
        self.assertAlmostEqual(period * freq, 1.0, places=6)
        # CH2 is off: no valid reading.
        self.assertEqual(float(s.query("MEAS:FREQ? CHAN2")), 9.91e37)
        s.close()

    def test_all_and_statistics_agree_with_the_single_readings(self):
        s = open_client(SIM)
        kinds = ["FREQ", "PER", "RIS", "FALL", "PWID", "NWID", "DUTY", "VRMS", "VPP", "VAV", "VMAX", "VMIN"]
        s.write("MEAS:STAT:RES")
        self.assertTrue(wait_for(lambda: int(s.query("MEAS:STAT? FREQ,CHAN1").split(",")[5]) >= 3, 3.0))
        # One line: the single readings and all of them from the same steady square.
        answer = s.query("MEAS:ALL? CHAN1;:MEAS:FREQ? CHAN1;PER? CHAN1;VPP? CHAN1;VAV? CHAN1;VRMS? CHAN1")
        values = [float(v) for v in answer.split(";")[0].split(",")]
        self.assertEqual(len(values), len(kinds))
        single = dict(zip(["FREQ", "PER", "VPP", "VAV", "VRMS"], (float(v) for v in answer.split(";")[1:])))
        for kind, v in single.items():
            self.assertAlmostEqual(values[kinds.index(kind)] / v, 1.0, places=9, msg=kind)
        by_kind = dict(zip(kinds, values))
        sample = 250e-6 / 25  # the auto set's time base
        self.assertLessEqual(abs(by_kind["PWID"] + by_kind["NWID"] - by_kind["PER"]), sample * 1.000001)
        self.assertAlmostEqual(by_kind["DUTY"], 100 * by_kind["PWID"] / by_kind["PER"], places=6)
        for kind in kinds:
            current, mean, low, high, dev, count = s.query(f"MEAS:STAT? {kind}").split(",")
            current, mean, low, high, dev = (float(v) for v in (current, mean, low, high, dev))
            self.assertGreaterEqual(int(count), 3, kind)
            self.assertTrue(low <= mean <= high and low <= current <= high, kind)
            self.assertLessEqual(abs(current - by_kind[kind]), max(sample, 0.011 * abs(by_kind[kind])), kind)
        # The square does not change: its frequency is the same in every record.
        current, mean, low, high, dev, count = (float(v) for v in s.query("MEAS:STAT? FREQuency,CHANnel1").split(","))
        self.assertEqual((current, mean, low, high, dev), (by_kind["FREQ"],) * 4 + (0.0,))
        self.assertEqual(s.query("SYSTem:ERRor?"), '0,"No error"')
        s.close()

    def test_waveform_levels(self):
        s = open_client(SIM)
        s.write("WAVeform:SOURce CHANnel1")
        points, xinc, xorigin, yinc, yorigin = s.query("WAV:PREamble?").split(",")
        data = s.query_binary_values("WAV:DATA?", datatype="B", container=bytes)
        self.assertEqual(len(data), int(points))
        self.assertGreater(float(xinc), 0)
        levels = sorted(float(yorigin) + b * float(yinc) for b in data if b != 0)
        low, high = levels[len(levels) // 10], levels[-len(levels) // 10]
        self.assertAlmostEqual(low, 0.0, delta=0.05)
        self.assertAlmostEqual(high, 3.0, delta=0.05)
        volts = [float(v) for v in s.query("WAV:DATA:VOLTs?").split(",")]
        self.assertEqual(len(volts), int(points))
        s.close()

    def test_wait_for_the_next_record_does_not_block_others(self):
        a = open_client(SIM)
        b = open_client(SIM)
        count = int(a.query("WAV:COUN?"))
        a.write("WAVeform:WAIT? 5")
        # While a waits, b is answered at once.
        self.assertEqual(b.query("*IDN?").split(",")[1], "VR-520")
        self.assertEqual(a.read(), "1")
        self.assertGreater(int(a.query("WAV:COUN?")), count)
        a.close()
        b.close()


class Errors(unittest.TestCase):
    def test_error_queue_in_order(self):
        s = open_client(SIM)
        s.write("*CLS")
        for line in ["FOO:BAR", "KEY", "KEY NOSUCHKEY", "*ESE 300", "*RST", "MEAS:FREQ? CHAN3", "KNOB TDIV,x"]:
            s.write(line)
        expected = [-113, -109, -224, -222, -200, -222, -120]
        got = [int(s.query("SYST:ERR?").split(",")[0]) for _ in expected]
        self.assertEqual(got, expected)
        self.assertEqual(s.query("SYST:ERR?"), '0,"No error"')
        s.close()

    def test_bad_bytes_leave_the_connection_open(self):
        with socket.create_connection(("127.0.0.1", SIM.port), timeout=3) as c:
            for bad in [b"*IDN\x00?\n", b"KEY \xff\xfe\n", b'KEY "\xc3\x28"\n', bytes(c for c in range(1, 32) if c != 10) + b"\n",
                        b"\x80\x81\x82garbage\n", b"MEAS::FREQ?\n", b"1234\n"]:
                c.sendall(bad)
            c.sendall(b"SYST:ERR:COUN?\n")
            self.assertEqual(c.makefile().readline().strip(), "7")

    def test_overlong_line_is_an_overrun(self):
        with socket.create_connection(("127.0.0.1", SIM.port), timeout=5) as c:
            c.sendall(b"*IDN?" + b" " * (70 * 1024) + b"\n*IDN?\nSYST:ERR?\n")
            f = c.makefile()
            self.assertTrue(f.readline().startswith("vistar,"))
            self.assertTrue(f.readline().startswith("-363,"))

    def test_offline_keys_are_hardware_errors(self):
        # No device has this id: the USB backend stays offline.
        offline = Panel("--usb", "1209:FFFE")
        try:
            s = open_client(offline)
            self.assertEqual(s.query("SYST:CONN?"), "OFFLINE")
            self.assertRegex(s.query("SYST:CONN:CAUS?"), r'^".*"$')
            s.write("KEY RUNSTOP")
            s.write("KNOB TDIV,3")
            self.assertTrue(s.query("SYST:ERR?").startswith("-240,"))
            self.assertTrue(s.query("SYST:ERR?").startswith("-240,"))
            self.assertEqual(s.query("SYST:ERR?"), '0,"No error"')
            s.close()
        finally:
            offline.stop()


class Clients(unittest.TestCase):
    def test_two_clients_have_their_own_queues(self):
        a = open_client(SIM)
        b = open_client(SIM)
        a.write("*CLS")
        b.write("*CLS")
        a.write("NOPE")
        self.assertEqual(b.query("SYST:ERR?"), '0,"No error"')
        self.assertTrue(a.query("SYST:ERR?").startswith("-113,"))
        results = {}

        def many(name, inst):
            results[name] = all(inst.query("*IDN?").startswith("vistar,") for _ in range(200))

        threads = [threading.Thread(target=many, args=(n, i)) for n, i in (("a", a), ("b", b))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, {"a": True, "b": True})
        a.close()
        b.close()

    def test_a_client_that_never_reads_is_held_then_cut_off(self):
        panel = Panel("--simulate", "--scpi-idle-timeout", "1")
        try:
            c = socket.create_connection(("127.0.0.1", panel.port), timeout=2)
            c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            line = b"WAV:DATA:VOLT?\n" * 100
            try:
                for _ in range(400):  # about 6 MB of answers asked for
                    c.sendall(line)
            except (BrokenPipeError, ConnectionResetError, socket.timeout):
                pass  # held back: the server reads no more of it
            # The others are served meanwhile.
            s = open_client(panel)
            self.assertTrue(s.query("*IDN?").startswith("vistar,"))
            s.close()
            self.assertTrue(wait_for(lambda: any("has taken none of its answers for 1 s" in l
                                                 for l in panel.stderr_lines), 10), panel.stderr_lines)
            c.close()
        finally:
            panel.stop()

    def test_connections_leave_nothing_behind(self):
        fd_dir = f"/proc/{SIM.proc.pid}/fd"
        s = open_client(SIM)
        s.query("*IDN?")
        before = len(os.listdir(fd_dir))

        def resident_kib():
            with open(f"/proc/{SIM.proc.pid}/status") as f:
                return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))

        def thousand():
            for i in range(1000):
                with socket.create_connection(("127.0.0.1", SIM.port), timeout=3) as c:
                    if i % 10 == 0:
                        c.sendall(b"*IDN?\n")
                        c.recv(100)
            self.assertTrue(wait_for(lambda: len(os.listdir(fd_dir)) <= before, 3),
                            (before, len(os.listdir(fd_dir))))
            s.query("*OPC?")  # every drop has been handled

        # The first thousand may warm up the allocator; the second must not
        # grow the process. AddressSanitizer keeps freed memory in
        # quarantine, so there its leak check at exit stands in for this.
        thousand()
        warm = resident_kib()
        thousand()
        if not os.environ.get("VR_SANITIZED"):
            self.assertLess(resident_kib() - warm, 1024)
        self.assertTrue(s.query("*IDN?").startswith("vistar,"))
        s.close()


class Screen(unittest.TestCase):
    def test_picture_is_what_save_writes(self):
        with tempfile.TemporaryDirectory() as d:
            saved = os.path.join(d, "screen.png")
            panel = Panel("--simulate", "--save-on-exit", saved)
            try:
                s = open_client(panel)
                self.assertTrue(wait_for(lambda: s.query("SYST:CONN?") == "SYNC", 5))
                self.assertTrue(wait_for(lambda: int(s.query("WAV:COUN?")) > 2, 5))
                # Stopped, the screen holds still, so the picture now is the
                # one saved at exit.
                s.write("KEY RUNSTOP")
                self.assertTrue(wait_for(lambda: s.query("ACQ:STAT?") == "STOP", 3))
                time.sleep(0.5)
                png = s.query_binary_values("DISPlay:DATA? PNG", datatype="B", container=bytes)
                for fmt, magic in (("BMP", b"BM"), ("GIF", b"GIF8"), ("JPEG", b"\xff\xd8")):
                    self.assertTrue(s.query_binary_values(f"DISP:DATA? {fmt}", datatype="B",
                                                          container=bytes).startswith(magic))
                s.close()
            finally:
                self.assertEqual(panel.stop(), 0)
            with open(saved, "rb") as f:
                self.assertEqual(f.read(), png)
            size = subprocess.run(["identify", "-format", "%w %h", saved], capture_output=True, text=True)
            self.assertEqual(size.stdout, "320 240")


class Window(unittest.TestCase):
    def test_server_beside_the_window(self):
        panel = Panel("--simulate", window=True)
        try:
            s = open_client(panel)
            self.assertTrue(s.query("*IDN?").startswith("vistar,VR-520,"))
            self.assertTrue(wait_for(lambda: s.query("SYST:CONN?") == "SYNC", 5))
            s.close()
        finally:
            self.assertEqual(panel.stop(), 0)


class Replay(unittest.TestCase):
    def test_a_replayed_session_is_served(self):
        with tempfile.TemporaryDirectory() as d:
            pcap = os.path.join(d, "session.pcap")
            env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "DISPLAY")}
            subprocess.run([PANEL, "--headless", "--simulate", "--capture", pcap, "--exit-after", "1500"],
                           env=env, check=True, timeout=20, stderr=subprocess.DEVNULL)
            panel = Panel("--replay", pcap)
            try:
                s = open_client(panel)
                self.assertTrue(wait_for(lambda: int(s.query("WAV:COUN?")) > 0, 5))
                freq = float(s.query("MEAS:FREQ? CHAN1"))
                self.assertLess(abs(freq - 1000) / 1000, 0.01, freq)
                s.close()
            finally:
                self.assertEqual(panel.stop(), 0)


class Documentation(unittest.TestCase):
    def test_the_example_runs_as_written(self):
        with open(REMOTE_MD, encoding="utf-8") as f:
            text = f.read()
        example = re.search(r"```python\n(.*?)```", text, re.S).group(1)
        env = dict(os.environ, VR520_SCPI=SIM.resource)
        run = subprocess.run([sys.executable, "-c", example], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("VR-520", run.stdout)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
