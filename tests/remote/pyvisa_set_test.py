"""The set commands through a real client: pyvisa (pyvisa-py) against the
emulated instrument, each set read back by its query as the screen then
shows it, the errors of a value out of range and of a set while offline,
two clients setting at once, and *OPC? after a set.

Usage: /usr/bin/python3 pyvisa_set_test.py PANEL_EXECUTABLE REMOTE_MD
"""

import sys
import threading
import unittest

import pyvisa

import pyvisa_test as base
from pyvisa_test import Panel, open_client, wait_for

# A set waits for the instrument; the time-out is only a safety net.
SET_TIMEOUT_MS = 60000


def setUpModule():
    base.setUpModule()


def tearDownModule():
    base.tearDownModule()


def client():
    return open_client(base.SIM, SET_TIMEOUT_MS)


def close_to(a, b):
    return abs(a - b) <= 1e-6 * max(abs(a), abs(b), 1e-12)


class SetAndReadBack(unittest.TestCase):
    def setUp(self):
        self.s = client()
        self.s.query("*CLS;*OPC?")

    def tearDown(self):
        self.assertEqual(self.s.query("SYSTem:ERRor?"), '0,"No error"')
        self.s.close()

    def check(self, command, query, expected):
        answer = self.s.query(f"{command};*OPC?")
        self.assertEqual(answer, "1", command)
        got = self.s.query(query)
        if isinstance(expected, float):
            self.assertTrue(close_to(float(got), expected), f"{command}: {query} gave {got}")
        else:
            self.assertEqual(got, expected, command)

    def test_volts_per_div_on_both_channels(self):
        # Asked, then what the status line shows: the nearest step.
        cases = [("2mV", 2e-3), ("5", 5.0), ("500mV", 0.5), ("0.3", 0.2), ("MIN", 2e-3), ("MAX", 5.0),
                 ("20 mV", 20e-3), ("1V", 1.0)]
        for ch in (1, 2):
            for asked, shown in cases:
                with self.subTest(ch=ch, asked=asked):
                    self.check(f"CHANnel{ch}:SCALe {asked}", f"CHAN{ch}:SCAL?", shown)

    def test_time_per_div_across_the_range(self):
        cases = [("5ns", 5e-9), ("50", 50.0), ("1ms", 1e-3), ("3e-3", 2.5e-3), ("MIN", 5e-9),
                 ("400NS", 400e-9), ("DEF", 25e-9), ("1ms", 1e-3)]
        for asked, shown in cases:
            with self.subTest(asked=asked):
                self.check(f"TIMebase:SCALe {asked}", "TIM:SCAL?", shown)

    def test_trigger_level_at_both_ends(self):
        self.check("CHAN1:SCAL 1", "CHAN1:SCAL?", 1.0)
        self.check("CHAN1:POS 0", "CHAN1:POS?", 0.0)
        self.check("TRIG:SOUR CHAN1", "TRIG:SOUR?", "CHAN1")
        for asked, shown in (("MAX", 5.0), ("MIN", -5.0), ("1.2V", 1.2), ("5", 5.0), ("-5", -5.0)):
            with self.subTest(asked=asked):
                self.check(f"TRIGger:LEVel {asked}", "TRIG:LEV?", shown)

    def test_choices(self):
        for command, query, expected in [
            ("CHAN2:DISP ON", "CHAN2:DISP?", "1"), ("CHAN2:COUP AC", "CHAN2:COUP?", "AC"),
            ("CHAN2:COUP DC", "CHAN2:COUP?", "DC"), ("CHAN2:PROB 10", "CHAN2:PROB?", "10"),
            ("CHAN2:PROB 1X", "CHAN2:PROB?", "1"), ("CHAN2:DISP OFF", "CHAN2:DISP?", "0"),
            ("TRIG:SLOP NEG", "TRIG:SLOP?", "NEG"), ("TRIG:SLOP POS", "TRIG:SLOP?", "POS"),
            ("TRIG:MODE NORM", "TRIG:MODE?", "NORM"), ("TRIG:MODE AUTO", "TRIG:MODE?", "AUTO"),
            ("CHAN1:POS 2", "CHAN1:POS?", 2.0), ("CHAN1:POS 0", "CHAN1:POS?", 0.0),
            ("TIM:POS 0", "TIM:POS?", 0.0), ("MENU ACQuire", "MENU?", "ACQUIRE"),
        ]:
            with self.subTest(command=command):
                self.check(command, query, expected)

    def test_run_stop_single_with_the_acquisition_state(self):
        self.check("STOP", "ACQ:STAT?", "STOP")
        self.check("RUN", "ACQ:STAT?", "RUN")
        self.check("SINGle", "ACQ:STAT?", "SINGLE")
        self.check("ACQuire:STATe RUN", "ACQ:STAT?", "RUN")


class Errors(unittest.TestCase):
    def test_out_of_range_is_222_and_changes_nothing(self):
        s = client()
        s.query("*CLS;CHAN1:SCAL 1;*OPC?")
        for command in ("CHAN1:SCAL 10", "CHAN1:SCAL 1mV", "TIM:SCAL 100", "TRIG:LEV 1000", "CHAN1:POS 6"):
            with self.subTest(command=command):
                s.write(command)
                self.assertTrue(s.query("SYSTem:ERRor?").startswith('-222,"Data out of range'), command)
        self.assertEqual(float(s.query("CHAN1:SCAL?")), 1.0)
        s.close()

    def test_a_set_while_offline_is_240_at_once(self):
        offline = Panel("--usb", "1209:FFFE")
        try:
            s = open_client(offline, 10000)
            s.write("TIM:SCAL 1ms")
            self.assertTrue(s.query("SYSTem:ERRor?").startswith('-240,"Hardware error'))
            s.close()
        finally:
            offline.stop()


class TwoClients(unittest.TestCase):
    def test_sets_at_once_never_interleave(self):
        # Each client sets both channels to its own pair; a set whose
        # presses mixed with the other's would leave a value of neither.
        results = {}

        def run(name, a, b):
            s = client()
            for _ in range(3):
                s.write(f"CHAN1:SCAL {a};:CHAN2:SCAL {b}")
                results.setdefault(name, []).append((b, s.query("*OPC?;:CHAN2:SCAL?")))
            s.close()

        threads = [threading.Thread(target=run, args=("x", "2mV", 5.0)),
                   threading.Thread(target=run, args=("y", "5", 2e-3))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        # Each set ends with its own value held: the other client's set
        # starts only after it, so the query right after *OPC? reads it.
        self.assertEqual(sorted(results), ["x", "y"])
        for name, answers in results.items():
            self.assertEqual(len(answers), 3, name)
            for b, a in answers:
                opc, scale = a.split(";")
                self.assertEqual(opc, "1")
                self.assertTrue(close_to(float(scale), b), f"{name}: {a}")
        s = client()
        self.assertEqual(s.query("SYSTem:ERRor?"), '0,"No error"')
        s.close()

    def test_opc_answers_once_the_state_holds(self):
        s = client()
        other = client()
        s.query("TIM:SCAL 5ns;*OPC?")
        # The answer of *OPC? comes after the set, so the query after it on
        # the same line reads the new value, and so does another client.
        self.assertEqual(s.query("TIM:SCAL 50;*OPC?;:TIM:SCAL?").split(";")[0], "1")
        self.assertTrue(close_to(float(other.query("TIM:SCAL?")), 50.0))
        # The other client is served while a set of this one waits.
        s.write("TIM:SCAL 5ns;*OPC?")
        self.assertEqual(other.query("*IDN?").split(",")[1], "VR-520")
        self.assertEqual(s.read(), "1")
        s.close()
        other.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
