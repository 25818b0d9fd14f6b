#!/usr/bin/env python3
"""The campaign oracle's merge of state logs: what counts as online on two nodes at once."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import campaign  # noqa: E402

A1 = "0x4001 0x0030 0x5a510000 0x00010001 0x006b312c 0x46000002"
A2 = "0x4002 0x0030 0x5a510000 0x00020002 0x006b312c 0x46000003"
NAMES = {A1: ("NRV.Test", "f0"), A2: ("NRV.Test", "f0")}


def line(t, node, handle, state, prog="testresd"):
    return (t, "line", node, prog, handle, state)


class StateLine(unittest.TestCase):
    def test_a_resource_managers_line_is_read(self):
        m = campaign.STATE_LINE.match("NRV.Test: state of %s 5 -> 1 at 1798384711294 ms" % A1)
        self.assertIsNotNone(m)
        self.assertEqual((m.group(1), m.group(2), m.group(4), m.group(5)), ("NRV.Test", A1, "1", "1798384711294"))
        self.assertIsNone(campaign.STATE_LINE.match("NRV.Test: state of 0x4001 5 -> 1 at 17 ms"))


class DoubleOnline(unittest.TestCase):
    def cases(self):
        return [
            ("moved after it stopped", [line(1, 1, A1, 1), line(2, 1, A1, 2), line(3, 2, A2, 1)], []),
            ("online on both", [line(1, 1, A1, 1), line(3, 2, A2, 1)], [("f0", [1, 2], 3)]),
            ("a start that failed is over", [line(1, 1, A1, 5), line(2, 1, A1, 3), line(3, 2, A2, 1)], []),
            ("its node went down first", [line(1, 1, A1, 1), (2, "down", 1, None, None, None), line(3, 2, A2, 1)], []),
            ("its testresd was killed", [line(1, 1, A1, 1), (2, "kill", 1, "testresd", None, None), line(3, 2, A2, 1)], []),
            ("a killed globalresd leaves the application running",
             [line(1, 1, A1, 1, "globalresd"), (2, "kill", 1, "globalresd", None, None), line(3, 2, A2, 1, "globalresd")],
             [("f0", [1, 2], 3)]),
            ("lines of the two nodes out of order", [line(3, 2, A2, 1), line(1, 1, A1, 1), line(2, 1, A1, 2)], []),
            ("not a floating member", [line(1, 1, A1, 1), line(3, 2, A2, 1)], None),
        ]

    def test_cases(self):
        for what, events, want in self.cases():
            floating = {"f0"} if want is not None else set()
            self.assertEqual(campaign.double_online(events, NAMES, floating), want or [], what)


class Partition(unittest.TestCase):
    """A cut at 10 ms, healed at 50 ms, node 1 without quorum."""
    CUTS = [(10, 50, {1})]

    def test_cases(self):
        cases = [
            ("an exclusive resource on both sides", {"f0"}, [line(1, 1, A1, 1), line(20, 2, A2, 1)], [("f0", [1, 2], 20)]),
            ("the exclusive resource's node was reset first", {"f0"},
             [line(1, 1, A1, 1), (12, "down", 1, None, None, None), line(20, 2, A2, 1)], []),
            ("one without protection, running on the side without quorum before the cut", set(),
             [line(1, 1, A1, 1), line(20, 2, A2, 1)], []),
            ("one without protection, started on the side without quorum during the cut", set(),
             [line(20, 2, A2, 1), line(30, 1, A1, 1)], [("f0", [1, 2], 30)]),
            ("one without protection, its start on the side without quorum begun before the cut", set(),
             [line(8, 1, A1, 5), line(14, 1, A1, 1), line(20, 2, A2, 1)], []),
            ("one without protection, its start on the side without quorum begun during the cut", set(),
             [line(12, 1, A1, 5), line(14, 1, A1, 1), line(20, 2, A2, 1)], [("f0", [1, 2], 20)]),
            ("one without protection, online on both after the heal", set(),
             [line(1, 1, A1, 1), line(60, 2, A2, 1)], [("f0", [1, 2], 60)]),
        ]
        for what, exclusive, events, want in cases:
            self.assertEqual(campaign.double_online(events, NAMES, {"f0"}, exclusive, self.CUTS), want, what)


class ErrorLines(unittest.TestCase):
    def test_a_failed_seed_shows_each_nodes_error_log_and_program_output(self):
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            def write(path, text):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
            write(os.path.join(d, "nodes", "2", "root", "var", "zq", "log", "error_log"), "old\nrecoveryd ended itself\n")
            write(os.path.join(d, "nodes", "10", "log", "recoveryd.out"),
                  "\nexpelled by the group\nNRV.Test: state of %s 5 -> 1 at 1798384711294 ms\n" % A1)
            write(os.path.join(d, "nodes", "10", "log", "other.txt"), "not output")
            self.assertEqual(campaign.error_lines(d, last=1), [
                "  node 2 error_log: recoveryd ended itself",
                "  node 10 recoveryd.out: expelled by the group"])
            self.assertEqual(campaign.error_lines(os.path.join(d, "missing")), [])


if __name__ == "__main__":
    unittest.main()
