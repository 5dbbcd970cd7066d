"""The emulated instrument's panel started headless with its SCPI server on
a free loopback port, and a pyvisa session to it once the link is in step:
what the SCPI benchmarks measure against."""
import os
import re
import subprocess
import time

import pyvisa


def start_panel_scope(panel, timeout_ms):
    env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY")}
    proc = subprocess.Popen([panel, "--headless", "--simulate", "--scpi", "127.0.0.1:0"],
                            stderr=subprocess.PIPE, text=True, env=env)
    port = None
    for line in proc.stderr:
        m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if m:
            port = int(m.group(1))
            break
    if port is None:
        proc.kill()
        raise SystemExit("the panel did not say where it listens")
    rm = pyvisa.ResourceManager("@py")
    scope = rm.open_resource(f"TCPIP0::127.0.0.1::{port}::SOCKET", read_termination="\n",
                             write_termination="\n", timeout=timeout_ms)
    deadline = time.monotonic() + 5
    while scope.query("SYST:CONN?") != "SYNC" and time.monotonic() < deadline:
        time.sleep(0.05)
    return proc, scope
