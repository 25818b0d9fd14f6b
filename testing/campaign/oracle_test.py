#!/usr/bin/env python3
"""The campaign oracle's merge of state logs: what counts as online on two nodes at once."""
import collections
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import campaign  # noqa: E402

A1 = "0x4001 0x0030 0x5a510000 0x00010001 0x006b312c 0x46000002"
A2 = "0x4002 0x0030 0x5a510000 0x00020002 0x006b312c 0x46000003"
NAMES = {A1: ("NRV.Test", "f0"), A2: ("NRV.Test", "f0")}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def line(t, node, handle, state, prog="testresd"):
    return (t, "line", node, prog, handle, state)


class StateLine(unittest.TestCase):
    def test_a_resource_managers_line_is_read(self):
        m = campaign.STATE_LINE.match("NRV.Test: state of %s 5 -> 1 at 1798384711294 ms" % A1)
        self.assertIsNotNone(m)
        self.assertEqual((m.group(1), m.group(2), m.group(4), m.group(5)), ("NRV.Test", A1, "1", "1798384711294"))
        self.assertIsNone(campaign.STATE_LINE.match("NRV.Test: state of 0x4001 5 -> 1 at 17 ms"))


B1 = "0x4001 0x0030 0x5a510000 0x00010001 0x006b312c 0x46000007"
B2 = "0x4002 0x0030 0x5a510000 0x00020002 0x006b312c 0x46000008"
ORDER_NAMES = {A1: ("NRV.Test", "f0"), A2: ("NRV.Test", "f0"), B1: ("NRV.Application", "a0")}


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
            ("still stopping when it started elsewhere", [line(1, 1, A1, 1), line(2, 1, A1, 6), line(3, 2, A2, 1)],
             [("f0", [1, 2], 3)]),
            ("failed while it ran, when it started elsewhere", [line(1, 1, A1, 1), line(2, 1, A1, 3), line(3, 2, A2, 1)],
             [("f0", [1, 2], 3)]),
            ("forced to Failed by the campaign, then started elsewhere",
             [line(1, 1, A1, 1), (2, "forced", 1, None, "f0", None), line(3, 1, A1, 3), line(4, 2, A2, 1)], []),
            ("stopped after stopping", [line(1, 1, A1, 1), line(2, 1, A1, 6), line(3, 1, A1, 2), line(4, 2, A2, 1)], []),
            ("its monitor did not answer when it started elsewhere",
             [line(1, 1, A1, 1), line(2, 1, A1, 0), line(3, 2, A2, 1)], [("f0", [1, 2], 3)]),
            ("unknown, then offline before it started elsewhere",
             [line(1, 1, A1, 1), line(2, 1, A1, 0), line(3, 1, A1, 2), line(4, 2, A2, 1)], []),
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


class ConstituentMap(unittest.TestCase):
    def test_a_class_that_cannot_be_listed_leaves_no_map(self):
        rows = {"NRV.Test": [{"handle": A1, "Name": '"f0"'}, {"handle": A2, "Name": '"f0"'}], "NRV.Application": None}
        self.assertIsNone(campaign.constituent_map(lambda cls: rows[cls]))
        rows["NRV.Application"] = []
        self.assertEqual(campaign.constituent_map(lambda cls: rows[cls]), NAMES)

    def test_a_run_keeps_what_its_nodes_listed_when_none_answers_now(self):
        # Node 1's lists answer, then fail (its managers restart), then answer with a new handle.
        answers = [{"NRV.Test": [{"handle": A1, "Name": '"f0"'}], "NRV.Application": []},
                   {"NRV.Test": None, "NRV.Application": None},
                   {"NRV.Test": [{"handle": A2, "Name": '"f0"'}], "NRV.Application": []}]
        step = []

        def run_listing(values):
            run = object.__new__(campaign.Run)
            run.nodes, run.down_nodes, run.frozen = 1, set(), set()
            run.d = type("Domain", (), {"values": values})()
            return run
        # Never answered whole: no map.
        self.assertIsNone(run_listing(lambda *_: None).constituents())
        run = run_listing(lambda _, k, cls, *rest: answers[len(step)][cls])
        self.assertEqual(run.constituents(), {A1: NAMES[A1]})
        step.append(1)
        self.assertEqual(run.constituents(), {A1: NAMES[A1]})
        step.append(1)
        self.assertEqual(run.constituents(), NAMES)

    def test_a_row_without_a_name_leaves_no_map(self):
        # Left out, the constituent's state lines would go unjudged.
        rows = {"NRV.Test": [{"handle": A1, "Name": '"f0"'}, {"handle": A2}], "NRV.Application": []}
        self.assertIsNone(campaign.constituent_map(lambda cls: rows[cls]))


class PartialAnswers(unittest.TestCase):
    """Rows without their attributes, as a daemon that met a damaged registry may answer them:
    persistent ones (Name) missing, dynamic ones (OpState) there, or none at all."""

    def test_group_states(self):
        cases = [
            ("whole", [{"handle": A1, "Name": '"g0"', "OpState": "1"}], {"g0": 1}),
            ("no rows", [], {}),
            ("the list failed", None, None),
            ("a row without a Name", [{"handle": A1, "Name": '"g0"', "OpState": "1"}, {"handle": A2, "OpState": "1"}],
             None),
            ("a row without attributes", [{"handle": A1}], None),
            ("a row without its OpState", [{"handle": A1, "Name": '"g0"'}], None),
        ]
        for what, rows, want in cases:
            self.assertEqual(campaign.group_view(rows), want, what)

    def test_a_partial_answer_says_nothing_of_an_outage(self):
        down, outages = {}, []
        campaign.track_outages(down, {1: campaign.group_view([{"handle": A1, "OpState": "2"}]),
                                      2: campaign.group_view([{"handle": A1, "Name": '"g"', "OpState": "1"}])},
                               ["g"], 10.0, outages)
        self.assertEqual((down, outages), ({}, []))

    def test_placements(self):
        cases = [
            ("online on one node", [{"handle": A1, "OpState": "1", "NodeIDs": "{7}"},
                                    {"handle": A2, "OpState": "2", "NodeIDs": "{8}"}], ["{7}"]),
            ("an online row without its node", [{"handle": A1, "OpState": "1"}], None),
            ("an offline row without its node", [{"handle": A1, "OpState": "2"}], []),
            ("a row without attributes", [{"handle": A1}], None),
            ("the list failed", None, None),
        ]
        for what, rows, want in cases:
            self.assertEqual(campaign.placements(rows), want, what)


class Outages(unittest.TestCase):
    def test_every_nodes_view_counts(self):
        down, outages = {}, []
        # Node 1 still sees g online; node 2 does not: the group is out from then.
        campaign.track_outages(down, {1: {"g": 1}, 2: {"g": 2}}, ["g"], 10.0, outages)
        self.assertEqual(down, {"g": 10.0})
        # A node that cannot answer says nothing; the outage ends when every answer is online.
        campaign.track_outages(down, {1: {"g": 1}, 2: None}, ["g"], 12.0, outages)
        self.assertEqual(outages, [2.0])
        campaign.track_outages(down, {1: None, 2: {}}, ["g"], 13.0, outages)
        self.assertEqual((down, outages), ({}, [2.0]))

    def test_the_groups_settle_once_every_node_sees_them_online(self):
        # Node 1 (the one asked first) sees both groups online at once; node 2 sees h1 pending
        # until its third answer. Settled only then, with the outage ended in the figures.
        cases = [
            ("every node online at once", [1, 1, 1], True, 1, 0),
            ("node 2 late", [5, 5, 1], True, 3, 1),
            ("node 2 never", [5], False, None, 0),
        ]
        for what, node2, settled, answers, ended in cases:
            run = object.__new__(campaign.Run)
            run.nodes, run.down_nodes, run.frozen, run.partial_answers = 2, set(), set(), 0
            run.members = {"g0": [], "h1": []}
            run.down_since, run.outages = {}, []
            asked = []

            def values(_, node, cls, select, *attrs, node2=node2, asked=asked, timeout=60):
                state = 1
                if node == 2:
                    asked.append(1)
                    state = node2[min(len(asked), len(node2)) - 1]
                return [{"Name": '"g0"', "OpState": "1"}, {"Name": '"h1"', "OpState": str(state)}]
            run.d = type("Domain", (), {"values": values})()
            self.assertEqual(run.wait_groups(1.5 if not settled else 30, True), settled, what)
            if answers is not None:
                self.assertEqual(len(asked), answers, what)
            self.assertEqual(len(run.outages), ended, what)
            self.assertEqual(sorted(run.down_since), [] if settled else ["h1"], what)


    def test_a_hold_asks_the_nodes_no_longer_than_it_lasts(self):
        # Nodes whose group services wait on Corosync answer only after the list's time-out: a
        # hold that waited for them would keep its fault on minutes longer than drawn.
        run = object.__new__(campaign.Run)
        run.nodes, run.down_nodes, run.frozen, run.partial_answers = 2, set(), set(), 0
        run.members = {"g0": []}
        run.down_since, run.outages = {}, []
        asked = []

        def values(_, node, cls, select, *attrs, timeout=60):
            asked.append(timeout)
            return None
        run.d = type("Domain", (), {"values": values})()
        started = time.time()
        run.hold(1.5)
        self.assertLess(time.time() - started, 3)
        self.assertTrue(asked and all(1 <= t <= 2 for t in asked), asked)
        del asked[:]
        run.track()
        self.assertEqual(asked, [60, 60], "between faults a node is given the list's whole time-out")


def policy_rows(groups=("g0",), relations=("aAfterf",), attrs=None):
    """class -> the rows of one node's lists of the policy."""
    return {"NRV.Equivalency": [{"Name": '"nics"', "MemberClass": '"NRV.NetworkInterface"', "Membership": "{1}"}],
            "NRV.ResourceGroup": [dict({"Name": '"%s"' % g, "NominalState": "0"}, **(attrs or {})) for g in groups],
            "NRV.ManagedResource": [{"ManagedResource": "h1", "MemberOf": '"g0"'}],
            "NRV.ManagedRelationship": [{"Name": '"%s"' % r, "Source": "h1", "Target": "{h2}", "Relationship": "6"}
                                        for r in relations]}


def view(groups=("g0",), relations=("aAfterf",), attrs=None):
    rows = policy_rows(groups, relations, attrs)
    return campaign.policy_view(lambda cls, attrs: rows[cls])


class Config(unittest.TestCase):
    EXPECTED = {"NRV.Equivalency": ["nics"], "NRV.ResourceGroup": ["g0"], "NRV.ManagedRelationship": ["aAfterf"]}

    def test_the_whole_policy_is_judged(self):
        self.assertEqual(campaign.config_differences({1: view(), 2: view()}, self.EXPECTED), [])
        cases = [
            ("a relationship lost on one node", {1: view(), 2: view(relations=())}, 2),
            ("an attribute that differs", {1: view(), 2: view(attrs={"NominalState": "1"})}, 1),
            ("a row without a Name", {1: view(), 2: view(attrs={"Name": None})}, 2),
            ("a node whose lists fail", {1: view(), 2: None}, 1),
            ("a group lost everywhere", {1: view(groups=()), 2: view(groups=())}, 2),
            ("a group twice, as an old and a new policy mixed", {1: view(groups=("g0", "g0")), 2: view(groups=("g0", "g0"))},
             2),
        ]
        for what, views, n in cases:
            self.assertEqual(len(campaign.config_differences(views, self.EXPECTED)), n, what)

    @staticmethod
    def status(*nodes):
        """A domain status of nodes given as (in configuration, master, version or None)."""
        return "".join("node %d up\n  In Config State      : %s\n%s%s" % (
            k, "TRUE" if inc else "FALSE",
            "  Master Node Name     : node%d (node number = %d)\n" % (m, m) if m else "",
            "  Our CVN              : %d\n" % cvn if cvn is not None else "")
            for k, (inc, m, cvn) in enumerate(nodes, 1))

    def test_the_daemons_views_are_taken_once_a_thawed_daemon_joined(self):
        joined = self.status((True, 1, 20), (True, 1, 20))
        joining = self.status((True, 1, 20), (True, 0, 0))
        cases = [
            ("joined at once", [joined], 60, True, 1),
            ("joined once it ran again", [joining, joining, joined], 60, True, 3),
            ("never joined", [joining], 0, False, 1),
            ("out of configuration", [self.status((True, 1, 20), (False, 1, 20))], 0, False, 1),
        ]
        for what, answers, seconds, agree, calls in cases:
            asked = []
            run = object.__new__(campaign.Run)
            run.nodes = 2
            run.d = type("Domain", (), {"status": lambda _: asked.append(1) or answers[min(len(asked), len(answers)) - 1]})()
            views = run.daemon_views(seconds)
            self.assertEqual(campaign.views_agree(views), agree, what)
            self.assertEqual(len(asked), calls, what)
            self.assertEqual(views[2], (True, 1, 20) if agree else campaign.daemon_view(answers[-1], 2), what)

    def test_a_node_whose_lists_fail_is_asked_again(self):
        # Node 2's daemon restarts as the faults end: its lists fail (None) for its first answers,
        # or answer rows without values (the handles other nodes know, its own manager unread).
        cases = [
            ("answers at once", 0, 60, True, 1, False),
            ("answers once its daemon serves", 2, 60, True, 3, False),
            ("answers rows without values until its daemon serves", 2, 60, True, 3, True),
            ("never answers", 10 ** 6, 0.8, False, None, False),
            ("never answers but rows without values", 10 ** 6, 0.8, False, None, True),
        ]
        for what, failing, seconds, whole, reads, bare in cases:
            asked = collections.Counter()

            def values(_, node, cls, select, *attrs, failing=failing, asked=asked, bare=bare, timeout=60):
                if cls == "NRV.Equivalency":
                    asked[node] += 1
                if node == 2 and asked[2] <= failing:
                    return [{"handle": "h%d" % i} for i in range(len(policy_rows()[cls]))] if bare else None
                return policy_rows()[cls]
            run = object.__new__(campaign.Run)
            run.nodes = 2
            run.d = type("Domain", (), {"values": values})()
            views = run.policy_views(seconds)
            self.assertEqual(views[2] is not None, whole, what)
            self.assertEqual(asked[1], 1, what)
            if reads is not None:
                self.assertEqual(asked[2], reads, what)
            if whole:
                self.assertEqual(campaign.config_differences(views, self.EXPECTED), [], what)

    def test_a_row_without_a_name_does_not_break_the_view(self):
        rows = {"NRV.Equivalency": [], "NRV.ResourceGroup": [{"NominalState": "0"}], "NRV.ManagedResource": [],
                "NRV.ManagedRelationship": []}
        v = campaign.policy_view(lambda cls, attrs: rows[cls])
        self.assertEqual(campaign.names_in(v, "NRV.ResourceGroup"), set())


class StartOrder(unittest.TestCase):
    ORDER = [("a0", "f0")]

    def test_cases(self):
        cases = [
            ("after its first is online there", [line(1, 1, A1, 1), line(2, 1, B1, 5), line(3, 1, B1, 1)], []),
            ("before its first is online", [line(1, 1, A1, 5), line(2, 1, B1, 5), line(3, 1, A1, 1)],
             [("a0", "f0", 1, 2)]),
            ("its first online on another node only", [line(1, 2, A2, 1), line(2, 1, B1, 5)], [("a0", "f0", 1, 2)]),
            ("its first's node went down in between",
             [line(1, 1, A1, 1), (2, "down", 1, None, None, None), line(3, 1, B1, 1)], [("a0", "f0", 1, 3)]),
            ("online again after its monitor did not answer, its first failed meanwhile",
             [line(1, 1, A1, 1), line(2, 1, B1, 5), line(3, 1, B1, 1), line(4, 1, B1, 0), line(5, 1, A1, 3),
              line(6, 1, B1, 1)], []),
            ("online after unknown, offline before it", [line(1, 1, A1, 1), line(2, 1, B1, 2), line(3, 1, B1, 0),
                                                        line(4, 1, A1, 3), line(5, 1, B1, 1)], [("a0", "f0", 1, 5)]),
        ]
        for what, events, want in cases:
            self.assertEqual(campaign.order_violations(events, ORDER_NAMES, self.ORDER), want, what)


class RestartedByTheDomain(unittest.TestCase):
    """Node 1 restarted by a heal at 10 ms; the campaign removed its markers at 20 ms: until then,
    and for the slack a monitor's report takes after its read, an application's first report there
    may read Online although it went down with the node."""
    WINDOWS = [(10, 20, 1)]
    LATE = 20 + campaign.STALE_SLACK_MS + 5  # past the window and its slack

    def test_cases(self):
        names = dict(ORDER_NAMES, **{B2: ("NRV.Application", "a0")})
        down = (10, "down", 1, None, None, None)
        cases = [
            ("a first Online before the markers went", [down, line(15, 1, B1, 1)], [], []),
            ("a first Online on another node", [down, line(15, 2, B2, 1)], [], [("a0", "f0", 2, 15)]),
            ("a first Online read just before the markers went, reported after",
             [down, line(25, 1, B1, 1)], [], []),
            ("a first Online after the markers went", [down, line(self.LATE, 1, B1, 1)], [],
             [("a0", "f0", 1, self.LATE)]),
            ("a start begun before the markers went", [down, line(15, 1, B1, 5), line(16, 1, B1, 1)], [],
             [("a0", "f0", 1, 15)]),
            ("online elsewhere while the stale marker reads Online", [line(1, 2, A2, 1), down, line(15, 1, A1, 1)],
             [], []),
            ("online elsewhere, then started there", [line(1, 2, A2, 1), down, line(15, 1, A1, 5), line(16, 1, A1, 1)],
             [("f0", [1, 2], 16)], []),
        ]
        for what, events, double, order in cases:
            self.assertEqual(campaign.double_online(events, names, {"f0", "a0"}, windows=self.WINDOWS), double, what)
            self.assertEqual(campaign.order_violations(events, names, self.ORDER_OF, self.WINDOWS), order, what)
            # Without the window each first Online there counts as running.
            if not double and not order:
                self.assertTrue(campaign.double_online(events, names, {"f0", "a0"}) or
                                campaign.order_violations(events, names, self.ORDER_OF), what)

    ORDER_OF = [("a0", "f0")]


class FrozenEnds(unittest.TestCase):
    """A daemon frozen until group services named it unresponsive, or frozen in its start-up past
    its wait, ends itself once it runs again."""
    T0 = "2026-12-28 22:30:00"

    def stamp(self, offset):
        t = time.mktime(time.strptime(self.T0, "%Y-%m-%d %H:%M:%S")) + offset
        return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(t)) + ".500000"

    def expelled(self, offset, what="since we are supposed to be expelled, die to avoid further complication..."):
        return "%s 17660 _KPZ:Errors 1 4031 Provider::announcementCb() - %s" % (self.stamp(offset), what)

    def timed_out(self, offset):
        return ("%s 9281 _KPZ:Errors 1 -1 DROMA::initNodes [../daemon/core/droma_discovery.cc:129] error id 7 (0x7), "
                "NRV.Tavelun.cat set 1 message 7: 2621-007 Time out waiting for resource enumeration responses for the "
                "NRV.PeerNode class." % self.stamp(offset))

    def test_cases(self):
        t0 = time.mktime(time.strptime(self.T0, "%Y-%m-%d %H:%M:%S"))
        cases = [
            ("expelled as it ran again", [self.expelled(3)], [t0], 1),
            ("named in the unresponsive list", [self.expelled(1, "something wrong here, our name is in the list")],
             [t0], 1),
            ("stamped as the signal went", [self.expelled(-1)], [t0], 1),
            ("its proposal refused as no longer a member",
             ["%s 17660 _KPZ:Errors 1 4010 Provider::process_gsrc() VOTE_PROTOCOL: HA_GS_NOT_A_MEMBER" % self.stamp(2)],
             [t0], 1),
            ("its proposal refused otherwise",
             ["%s 17660 _KPZ:Errors 1 4010 Provider::process_gsrc() VOTE_PROTOCOL: HA_GS_BAD_CLIENT_TOKEN" %
              self.stamp(2)], [t0], 0),
            ("another end of its own", ["%s 1 _KPZ:Info 1 503 die(): DROMA is exiting due to unrecoverable error "
                                        "code (4)" % self.stamp(3)], [t0], 0),
            ("expelled long after its freeze", [self.expelled(300)], [t0], 0),
            ("expelled before it was frozen", [self.expelled(-100)], [t0], 0),
            ("never frozen", [self.expelled(3)], [], 0),
            ("two freezes, expelled after one", [self.expelled(3)], [t0, t0 + 200], 1),
            # stamp() adds half a second
            ("frozen in its start-up, its wait over as it ran again", [self.timed_out(-0.4)], [t0], 1),
            ("a wait begun once it ran again", [self.timed_out(2)], [t0], 0),
            ("a wait that ran out before the freeze", [self.timed_out(-40)], [t0], 0),
            ("a wait that ran out, never frozen", [self.timed_out(0)], [], 0),
            ("a time-out and an expulsion after one freeze", [self.timed_out(-0.4), self.expelled(3)], [t0], 1),
        ]
        for what, lines, thaws, want in cases:
            self.assertEqual(campaign.frozen_ends(lines, thaws), want, what)

    def test_only_an_end_its_freeze_explains_is_expected(self):
        import tempfile
        t0 = time.mktime(time.strptime(self.T0, "%Y-%m-%d %H:%M:%S"))
        # Expelled after the first freeze; frozen again in its successor's start-up (the second
        # freeze found the daemon just restarted), whose wait was over as it ran again.
        for trace, thaws, bad in (
                ([self.expelled(3)], {2: [t0]}, 1), ([self.expelled(3)], {}, 2), ([self.expelled(3)], {1: [t0]}, 2),
                ([self.expelled(3), self.timed_out(30)], {2: [t0, t0 + 30]}, 0),
                ([self.expelled(3), self.timed_out(33)], {2: [t0, t0 + 30]}, 1)):
            with tempfile.TemporaryDirectory() as d:
                write(os.path.join(d, "zqdomaind.log"), "x zqdomaind: node 2: recoveryd ended (signal 6)\n" * 2)
                write(os.path.join(d, "nodes", "2", "root", "var", "zq", "camp", "log", "mc", "NRV.Tavelun", "trace"),
                      "\n".join(trace) + "\n")
                run = object.__new__(campaign.Run)
                run.folder, run.nodes, run.failures = d, 3, []
                run.a = type("Args", (), {"verbose": False, "scale": 20.0})()
                run.thaws = collections.defaultdict(list, thaws)
                self.assertEqual(run.check_ends(), bad, (trace, thaws))


class Schedule(unittest.TestCase):
    def test_the_kinds_of_old_keep_their_schedules(self):
        # A seed's schedule over the older kinds does not change with the new ones around.
        self.assertEqual(campaign.schedule(872067, 3, 6, campaign.FAULT_KINDS, 30),
                         campaign.schedule(872067, 3, 6, list(campaign.FAULT_KINDS), 30))
        self.assertTrue(set(campaign.NEW_KINDS).isdisjoint(campaign.FAULT_KINDS))

class ErrorLines(unittest.TestCase):
    def test_a_failed_seed_shows_each_nodes_error_log_and_program_output(self):
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            write(os.path.join(d, "nodes", "2", "root", "var", "zq", "log", "error_log"), "old\nrecoveryd ended itself\n")
            write(os.path.join(d, "nodes", "10", "log", "recoveryd.out"),
                  "\nexpelled by the group\nNRV.Test: state of %s 5 -> 1 at 1798384711294 ms\n" % A1)
            write(os.path.join(d, "nodes", "10", "log", "other.txt"), "not output")
            self.assertEqual(campaign.error_lines(campaign.domain_nodes(d), last=1), [
                "  node 2 error_log: recoveryd ended itself",
                "  node 10 recoveryd.out: expelled by the group"])
            self.assertEqual(campaign.error_lines(campaign.domain_nodes(os.path.join(d, "missing"))), [])

    def test_an_error_log_detail_loses_its_zero_tail(self):
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            write(os.path.join(d, "nodes", "1", "root", "var", "zq", "log", "error_log"),
                  "t line=89 file=x.cc version=1 detail=0300000001%s\n" % ("00" * 200))
            self.assertEqual(campaign.error_lines(campaign.domain_nodes(d)), ["  node 1 error_log: t line=89 file=x.cc version=1 detail=0300000001"])

    def test_each_nodes_view_and_the_trace_entries_of_its_group(self):
        status = ("node 1 up\n   Master Node Name     : node3 (node number = 3)\n   Joined Member Count  : 2\n"
                  "   Operational Quorum State: HAS_QUORUM\n   In Config Quorum     : FALSE\n"
                  "   In Config State      : TRUE\n   Our CVN              : 20 (0x14)\nnode 2 down\n")
        self.assertEqual(campaign.view_lines(status, 2), [
            "  node 1 view: master 3, members 2, quorum HAS_QUORUM, config quorum FALSE, in config TRUE, CVN 20",
            "  node 2 view: no status"])
        trace = ["2026-12-29 01:26:14.104745 20136 _KPZ:Info 1 4153 ", "\tDROMA::processMembership - WE ARE the MASTER",
                 "2026-12-29 01:26:14.104746 20136 _KPZ:Info 2 220 FindValues: Found String:",
                 "2026-12-29 01:26:14.104747 20136 _KPZ:Info 1 4162 DROMA::startEngine() the engine starts " + "x" * 300]
        self.assertEqual(campaign.trace_view(trace, last=5, width=100), [
            "2026-12-29 01:26:14.104745 20136 _KPZ:Info 1 4153 DROMA::processMembership - WE ARE the MASTER",
            ("2026-12-29 01:26:14.104747 20136 _KPZ:Info 1 4162 DROMA::startEngine() the engine starts " + "x" * 300)[:100]])
        self.assertEqual(len(campaign.trace_view(trace, last=1)), 1)


if __name__ == "__main__":
    unittest.main()
