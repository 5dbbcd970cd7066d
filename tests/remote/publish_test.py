"""Publishing over DNS-SD where it cannot be done: the program says why
once on standard error and serves on. No root and no Avahi daemon needed:
the system bus is pointed at nothing, or at a bus of the test's own that
has no Avahi on it. A loopback server and --no-publish try nothing.

Usage: /usr/bin/python3 publish_test.py PANEL_EXECUTABLE
"""

import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PANEL = sys.argv[1] if len(sys.argv) > 1 else "vr520-panel"
LISTENING = re.compile(r"listening on [0-9.]+:(\d+)")

# The bus's configuration, shared with the discovery test.
BUS_CONF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_bus.conf")


def served(port):
    """*IDN? over loopback answers."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"*IDN?\n")
        return s.makefile().readline().startswith("vistar,VR-520,")


def run_panel(bus, where, *args, settle=1.5):
    """The program's standard error after it has served one *IDN? and run on
    for `settle` seconds; whether it served."""
    env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY")}
    env["DBUS_SYSTEM_BUS_ADDRESS"] = bus
    with tempfile.TemporaryFile("w+") as err:
        proc = subprocess.Popen([PANEL, "--headless", "--simulate", "--scpi", where,
                                 "--scpi-allow", "127.0.0.1/32", *args],
                                stdout=subprocess.DEVNULL, stderr=err, env=env, text=True)
        try:
            port = None
            deadline = time.monotonic() + 10
            while port is None and time.monotonic() < deadline and proc.poll() is None:
                time.sleep(0.05)
                err.seek(0)
                m = LISTENING.search(err.read())
                port = int(m.group(1)) if m else None
            ok = port is not None and served(port)
            time.sleep(settle)
            ok = ok and served(port)
        finally:
            proc.terminate()
            proc.wait(timeout=10)
        err.seek(0)
        return err.read(), ok


class Publishing(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def dns_sd_lines(self, text):
        return [line for line in text.splitlines() if "DNS-SD" in line]

    def test_without_a_bus_it_says_so_once_and_serves(self):
        text, ok = run_panel("unix:path=" + os.path.join(self.dir.name, "nobody"), "0.0.0.0:0")
        self.assertTrue(ok, text)
        lines = self.dns_sd_lines(text)
        self.assertEqual(len(lines), 1, text)
        self.assertIn("cannot reach the Avahi daemon", lines[0])

    def test_without_a_daemon_it_says_so_once_and_serves(self):
        path = os.path.join(self.dir.name, "bus")
        conf = os.path.join(self.dir.name, "bus.conf")
        with open(conf, "w") as f:
            with open(BUS_CONF) as template:
                f.write(template.read().replace("@BUS_PATH@", path))
        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + conf, "--nofork", "--nopidfile"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(bus.wait, 10)
        self.addCleanup(bus.terminate)
        deadline = time.monotonic() + 10
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.05)
        text, ok = run_panel("unix:path=" + path, "0.0.0.0:0")
        self.assertTrue(ok, text)
        lines = self.dns_sd_lines(text)
        self.assertEqual(len(lines), 1, text)
        self.assertIn("no Avahi daemon is running", lines[0])

    def test_loopback_and_no_publish_try_nothing(self):
        nobody = "unix:path=" + os.path.join(self.dir.name, "nobody")
        for where, args in (("127.0.0.1:0", ()), ("0.0.0.0:0", ("--no-publish",))):
            text, ok = run_panel(nobody, where, *args, settle=0.3)
            self.assertTrue(ok, text)
            self.assertEqual(self.dns_sd_lines(text), [], f"{where} {args}: {text}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
