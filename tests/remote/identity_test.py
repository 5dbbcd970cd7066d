"""The program tells its instances apart and serves only whom it may:
*IDN? of two emulations and of a replay, a port already in use, and the
allow list at connect, with plain TCP clients from 127.0.0.1 and 127.0.0.2
(the whole of 127/8 is loopback on Linux).

Usage: /usr/bin/python3 identity_test.py PANEL_EXECUTABLE
"""

import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PANEL = sys.argv[1] if len(sys.argv) > 1 else "vr520-panel"

LISTENING = re.compile(r"listening on \[?([0-9a-f.:]+)\]?:(\d+)")


def panel_env():
    return {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY")}


class Panel:
    """One headless program serving `where`; its port read from standard error."""

    def __init__(self, where="127.0.0.1:0", *args):
        self.proc = subprocess.Popen([PANEL, "--headless", "--scpi", where, *args], stderr=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, env=panel_env(), text=True)
        self.port = None
        self.lines = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            line = self.proc.stderr.readline()
            if not line:
                break
            self.lines.append(line)
            m = LISTENING.search(line)
            if m:
                self.port = int(m.group(2))
                break
        if self.port is None:
            self.proc.kill()
            raise RuntimeError("the panel did not say where it listens: " + "".join(self.lines))
        self.drain = threading.Thread(target=self._drain, daemon=True)
        self.drain.start()

    def _drain(self):
        for line in self.proc.stderr:
            self.lines.append(line)

    def said(self, text):
        return [line for line in self.lines if text in line]

    def wait_said(self, text):
        """The lines with `text`, once there is one (a safety net of 10 s)."""
        deadline = time.monotonic() + 10
        while not self.said(text) and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.said(text)

    def stop(self):
        self.proc.terminate()
        try:
            code = self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = -1
        self.drain.join(timeout=5)
        self.proc.stderr.close()
        return code


def ask(port, line, source="127.0.0.1", host="127.0.0.1"):
    """One line's answer, or None when the server closes the connection."""
    with socket.create_connection((host, port), timeout=10, source_address=(source, 0)) as c:
        c.sendall(line.encode() + b"\n")
        data = b""
        while not data.endswith(b"\n"):
            try:
                chunk = c.recv(4096)
            except ConnectionResetError:
                return None
            if not chunk:
                return None
            data += chunk
        return data.decode().rstrip("\n")


def serial_of(port):
    return ask(port, "*IDN?").split(",")[2]


class Identity(unittest.TestCase):
    def test_two_emulations_answer_different_serials(self):
        a, b = Panel("127.0.0.1:0", "--simulate"), Panel("127.0.0.1:0", "--simulate")
        try:
            self.assertNotEqual(a.port, b.port)
            self.assertEqual(serial_of(a.port), f"SIM-{a.proc.pid}")
            self.assertEqual(serial_of(b.port), f"SIM-{b.proc.pid}")
            self.assertEqual(ask(a.port, "SYST:COMM?"), 'SIM,"",""')
        finally:
            self.assertEqual(a.stop(), 0)
            self.assertEqual(b.stop(), 0)

    def test_a_replay_is_named_by_its_file(self):
        with tempfile.TemporaryDirectory() as d:
            capture = os.path.join(d, "bench,run 1.pcap")
            made = subprocess.run([PANEL, "--headless", "--simulate", "--capture", capture, "--exit-after", "600"],
                                  env=panel_env(), capture_output=True, text=True, timeout=30)
            self.assertEqual(made.returncode, 0, made.stderr)
            p = Panel("127.0.0.1:0", "--replay", capture)
            try:
                # Two replays of one file still differ: the process id ends it.
                self.assertEqual(serial_of(p.port), f"REPLAY-bench_run_1.pcap-{p.proc.pid}")
                self.assertEqual(ask(p.port, "SYSTem:COMMunicate?"), f'REPLAY,"{capture}",""')
            finally:
                self.assertEqual(p.stop(), 0)

    def test_a_port_in_use_fails_at_start(self):
        a = Panel("0.0.0.0:0", "--simulate")
        try:
            for where in (f"127.0.0.1:{a.port}", f"0.0.0.0:{a.port}"):
                r = subprocess.run([PANEL, "--headless", "--simulate", "--scpi", where, "--exit-after", "5000"],
                                   env=panel_env(), capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 1, where)
                self.assertIn(f"cannot listen on {where}", r.stderr)
                self.assertIn("give each instrument its own port", r.stderr)
            # And the one serving goes on serving.
            self.assertTrue(serial_of(a.port).startswith("SIM-"))
        finally:
            self.assertEqual(a.stop(), 0)


class AllowList(unittest.TestCase):
    def test_a_client_outside_the_list_is_refused_and_said_once(self):
        p = Panel("127.0.0.1:0", "--simulate", "--scpi-allow", "127.0.0.2/32")
        try:
            self.assertEqual(p.wait_said("SCPI clients allowed from"),
                             ["vr520-panel: SCPI clients allowed from 127.0.0.2/32\n"])
            self.assertIsNone(ask(p.port, "*IDN?"))
            self.assertIsNone(ask(p.port, "*IDN?"))
            self.assertTrue(ask(p.port, "*IDN?", source="127.0.0.2").startswith("vistar,VR-520,"))
            refused = p.wait_said("refused")
            self.assertEqual(len(refused), 1, refused)
            self.assertRegex(refused[0], r"SCPI client 127\.0\.0\.1:\d+ refused: 127\.0\.0\.1 is not in the allowed "
                                         r"networks \(127\.0\.0\.2/32; see --scpi-allow\)")
        finally:
            self.assertEqual(p.stop(), 0)

    def test_the_default_serves_all_of_loopback(self):
        for where in ("127.0.0.1:0", "0.0.0.0:0"):
            p = Panel(where, "--simulate")
            try:
                for source in ("127.0.0.1", "127.0.0.2"):
                    self.assertEqual(ask(p.port, "*OPC?", source=source), "1", (where, source))
                self.assertEqual(p.said("refused"), [])
            finally:
                self.assertEqual(p.stop(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
