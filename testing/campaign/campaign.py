#!/usr/bin/env python3
"""Fault campaign: runs a simulated domain with recoveryd, globalresd and testresd under a policy,
injects faults drawn from a seed and judges the outcome only from the programs' own logs and RMC
queries. --hosts (as root): namespace hosts of this machine instead (testing/hosts/hosts.sh), each
running Corosync and a node process, with the faults only hosts have besides (HOST_KINDS); exit
code 77 when they cannot be made here.

  campaign.py --build BUILD [--hosts] [--seeds 1,2 | --random-for SECONDS] [--faults K] [--scale X] ...

Exit code 0 when every run passed; a failing run prints its seed and its fault schedule, and
`--seeds SEED` (with the same --faults/--nodes/--scale) replays it.
"""
import argparse
import collections
import glob
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

UNKNOWN, ONLINE, OFFLINE, FAILED, PENDING_ON, PENDING_OFF = 0, 1, 2, 3, 5, 6
FAULT_KINDS = ["node_bounce", "kill_testresd", "kill_globalresd", "kill_recoveryd", "fail_floating",
               "fail_fixed", "app_dies", "master_lost_in_change", "partition"]
# Kinds added later, kept apart so that the seeds of the kinds above keep their schedules.
NEW_KINDS = ["registry_damaged", "daemon_frozen", "replace_master_lost"]
# How long a frozen daemon stays stopped (real seconds).
FREEZE_SECONDS = 30


def now_ms():
    return int(time.time() * 1000)


class Domain:
    """The tools of one simulated domain folder."""

    def __init__(self, build, folder, scale, asan=None):
        self.build = build
        self.dir = folder
        self.tools = os.path.join(build, "platform", "domain")
        self.env = dict(os.environ, ZQ_DOMAIN=folder, ZQ_TIME_SCALE=str(scale))
        if asan:
            reports = os.path.join(folder, "sanitizer")
            os.makedirs(reports, exist_ok=True)
            self.env["ASAN_OPTIONS"] = "log_path=%s/asan:abort_on_error=1:detect_leaks=0" % reports
            self.env["UBSAN_OPTIONS"] = "log_path=%s/ubsan:print_stacktrace=1" % reports

    def run(self, args, timeout=150):
        try:
            p = subprocess.run(args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=timeout, text=True, errors="replace")
            return p.returncode, p.stdout
        except subprocess.TimeoutExpired:
            return 124, "timed out: %s" % " ".join(args)

    def domain(self, *args, timeout=300):
        return self.run([os.path.join(self.tools, "zqdomain")] + list(args), timeout)

    def rmc(self, node, *args, timeout=60):
        return self.run([os.path.join(self.tools, "zqrmc"), "-n", str(node), "--timeout", str(timeout)] + list(args),
                        timeout + 10)

    def values(self, node, cls, select, *attrs, timeout=60):
        """Rows of a list as dicts of the attributes asked; None when the list failed."""
        args = ["list", cls] + (["-s", select] if select else []) + list(attrs)
        rc, out = self.rmc(node, *args, timeout=timeout)
        if rc != 0:
            return None
        rows, cur = [], None
        for line in out.splitlines():
            if line.startswith("Resource Handle"):
                cur = {"handle": line.split("=", 1)[1].strip()}
                rows.append(cur)
            elif cur is not None and "=" in line:
                k, v = line.split("=", 1)
                cur[k.strip()] = v.strip()
        return rows

    def status(self):
        return self.domain("status", self.dir, timeout=60)[1]


def node_part(status, k):
    m = re.search(r"(?ms)^node %d .*?(?=^node \d+ |\Z)" % k, status)
    return m.group(0) if m else ""


def pids(status, k):
    """program -> pid of node k's running resource managers."""
    return {m.group(1): int(m.group(2)) for m in re.finditer(r"rm (\S+) running pid (\d+)", node_part(status, k))}


def views_agree(views):
    """Every node's daemon in configuration, with one configuration version."""
    return len({v[2] for v in views.values()}) == 1 and all(v[0] for v in views.values())


def daemon_view(status, k):
    """(in configuration, master node, configuration version) as node k's recoveryd reports."""
    part = node_part(status, k)
    master = re.search(r"Master Node Name +: \S+ \(node number = (\d+)\)", part)
    cvn = re.search(r"Our CVN +: *(\d+)", part)
    return ("In Config State      : TRUE" in part, int(master.group(1)) if master else 0,
            int(cvn.group(1)) if cvn else -1)


# ---- the oracle's merge ----

# A resource manager's line for a state change of one of its node's resources.
STATE_LINE = re.compile(r"^(NRV\.\w+): state of (0x[0-9a-f]{4} 0x[0-9a-f]{4}(?: 0x[0-9a-f]{8}){4}) (\d+) -> (\d+) "
                        r"at (\d+) ms$")


# A monitor that read a marker just before the campaign removed it writes its line a little later
# (the monitor's process ends, then its manager stamps the result): its Online still comes from
# the marker.
STALE_SLACK_MS = 1000


def stale(t, k, windows):
    """Whether node k's line at t may come from a marker of an application that went down with the
    node: windows are (start, end, node) from a node's restart by the domain (a heal, a reset) until
    the campaign removed the node's markers, and STALE_SLACK_MS after. An application's first
    report there reads Online without a start."""
    return any(k == node and start <= t <= end + STALE_SLACK_MS for start, end, node in windows)


def double_online(events, names, floating, exclusive=None, cuts=(), windows=()):
    """(aggregate, nodes, time) whenever a floating resource is online on two nodes at once.

    events: (time ms, "line", node, program, constituent handle, state), (time, "down", node, ...)
    and (time, "kill", node, program, ...), in any order. A node that goes down ends everything on
    it; a killed testresd ends its (simulated) resources, a killed globalresd leaves its
    applications running. names: constituent handle -> (class, aggregate name). A copy runs from
    the start of its start (Pending Online) until it reads Offline: one still stopping (Pending
    Offline), Failed or Unknown (its monitor did not answer) after it ran, still counts; a start
    that fails is over, and so is a copy the campaign forced to Failed (a "forced" event: (time,
    "forced", node, None, name, None)).

    exclusive: the names with protection on (None: every floating one); cuts: (start, end or None,
    nodes without quorum) of each partition. The platform protects only exclusive resources: a
    floating resource without protection that was already running on a side without quorum when
    the cut came may be started on the side with quorum too (counted in tolerated); one started
    on a side without quorum during the cut is an incident. A placement runs since its start
    began (Pending Online): one ordered before the cut runs on where the cut leaves it. windows:
    those of stale(), where a first Online without a start runs nothing."""
    online = {}    # aggregate -> {(node, program): since}
    starting = {}  # (aggregate, node, program) -> when its start began
    forced = set()  # (aggregate, node) forced to Failed: its next Failed runs nothing
    out = []
    for t, what, k, prog, h, state in sorted(events, key=lambda e: e[0]):
        if what == "forced":
            forced.add((h, k))
            continue
        if what in ("down", "kill"):
            ends = lambda where: where[0] == k and (what == "down" or (prog == "testresd" and where[1] == prog))
            for agg in online.values():
                for where in list(agg):
                    if ends(where):
                        del agg[where]
            for key in [key for key in starting if ends(key[1:])]:
                del starting[key]
            continue
        name = names.get(h, (None, None))[1]
        if name not in floating:
            continue
        agg = online.setdefault(name, {})
        if state == PENDING_ON:
            starting.setdefault((name, k, prog), t)
            continue
        started = (name, k, prog) in starting
        began = starting.pop((name, k, prog), t)
        running = (k, prog) in agg
        if state == ONLINE and not running and not started and stale(t, k, windows):
            continue
        if state == FAILED and (name, k) in forced:
            forced.discard((name, k))
            running = False
        if state == ONLINE or (running and state in (PENDING_OFF, FAILED, UNKNOWN)):
            agg[(k, prog)] = agg.get((k, prog), began) if running else began
            nodes = sorted({n for n, _ in agg})
            if state == ONLINE and len(nodes) > 1 and \
                    not (exclusive is not None and name not in exclusive and unprotected(agg, t, cuts)):
                out.append((name, nodes, t))
        else:
            agg.pop((k, prog), None)
    return out


def constituent_map(listing):
    """constituent handle -> (class, aggregate name) from listing(class) (rows, or None when the
    list failed); None when a list failed or a row came without a Name (a daemon that met a
    damaged registry may answer so): a constituent left out would hide its state lines."""
    by = {}
    for cls in ("NRV.Test", "NRV.Application"):
        rows = listing(cls)
        if rows is None or any("Name" not in r for r in rows):
            return None
        for r in rows:
            by[r["handle"]] = (cls, r["Name"].strip('"'))
    return by


def group_view(rows):
    """group -> OpState from the rows of a list of Name and OpState; None when the list failed or
    a row lacks either (an answer that says nothing of the groups, as a node that cannot be asked)."""
    if rows is None or any("Name" not in r or not r.get("OpState", "").isdigit() for r in rows):
        return None
    return {r["Name"].strip('"'): int(r["OpState"]) for r in rows}


def placements(rows):
    """The nodes (NodeIDs) where the constituents of the rows are online; None when a row lacks
    its OpState, or an online one its NodeIDs."""
    if rows is None or any("OpState" not in r or (r["OpState"] == "1" and not r.get("NodeIDs")) for r in rows):
        return None
    return [r["NodeIDs"] for r in rows if r["OpState"] == "1"]


def unprotected(agg, t, cuts):
    """Whether the placements of a resource without protection overlap only as a cut allows: one on
    the side with quorum, the others on nodes without quorum since before the cut."""
    for start, end, lost in cuts:
        if start > t or (end is not None and end < t):
            continue
        kept = [k for (k, _), since in agg.items() if k not in lost]
        old = all(since < start for (k, _), since in agg.items() if k in lost)
        if len(kept) <= 1 and old:
            return True
    return False


def order_violations(events, names, order, windows=()):
    """(resource, the one it starts after, node, time) whenever a resource began to start on a
    node where the resource it starts after (same group: same node) was not online.

    events: (time ms, "line", node, program, constituent handle, state) and the "down"/"kill"
    events of double_online, in any order; order: (resource, the one it starts after) names;
    windows: those of stale(), where a first Online is no start. An Unknown keeps the state before
    it: Online again after it is no start."""
    after = dict(order)
    last = {}  # (name, node) -> its last state there
    out = []
    for t, what, k, prog, h, state in sorted(events, key=lambda e: e[0]):
        if what in ("down", "kill"):
            for key in [key for key in last if key[1] == k and (what == "down" or prog == "testresd")]:
                del last[key]
            continue
        name = names.get(h, (None, None))[1]
        if name is None:
            continue
        before = last.get((name, k))
        if state == UNKNOWN and before is not None:
            continue  # its monitor did not answer: it says nothing of whether it runs
        last[(name, k)] = state
        starting = state == PENDING_ON or (state == ONLINE and before not in (PENDING_ON, ONLINE) and
                                           not (before is None and stale(t, k, windows)))
        if starting and name in after and last.get((after[name], k)) != ONLINE:
            out.append((name, after[name], k, t))
    return out


def track_outages(down_since, views, groups, now, outages):
    """Follows each group's outages as every node sees them: views is node -> {group: OpState}
    (None or empty: the node could not be asked, it says nothing). A group is out from the first
    view of it not online until every node that answers sees it online again; each outage that
    ends appends its length to outages."""
    answered = {k: v for k, v in views.items() if v}
    for g in groups:
        out = [k for k, v in answered.items() if v.get(g) != ONLINE]
        if out and g not in down_since:
            down_since[g] = now
        elif answered and not out and g in down_since:
            outages.append(now - down_since.pop(g))


# ---- the policy as the nodes hold it ----

# The classes of the policy and the attributes the campaign sets on them.
POLICY_ATTRS = [("NRV.Equivalency", ("Name", "MemberClass", "Membership")),
                ("NRV.ResourceGroup", ("Name", "NominalState")),
                ("NRV.ManagedResource", ("ManagedResource", "MemberOf")),
                ("NRV.ManagedRelationship", ("Name", "Source", "Target", "Relationship"))]


def policy_view(listing):
    """{(class, row as a tuple of (attribute, value)): how many} of one node from listing(class,
    attributes) (rows, or None when the list failed); None when a list failed. A row that lacks
    an attribute keeps it as None, so that it differs from a whole one; a row without any of them
    (its node's manager could not be read: its programs restart) counts as a list that failed."""
    view = collections.Counter()
    for cls, attrs in POLICY_ATTRS:
        rows = listing(cls, attrs)
        if rows is None:
            return None
        for r in rows:
            if all(r.get(a) is None for a in attrs):
                return None
            view[(cls, tuple((a, r.get(a)) for a in attrs))] += 1
    return view


def names_in(view, cls):
    return {dict(row).get("Name", "").strip('"') for c, row in view if c == cls and dict(row).get("Name")}


def config_differences(views, expected):
    """What is wrong with the policy the nodes hold: views is node -> policy_view (None: its lists
    failed), expected is class -> names every node must hold."""
    out = []
    for k, v in sorted(views.items()):
        if v is None:
            out.append("node %d: the policy could not be listed" % k)
    whole = {k: v for k, v in views.items() if v is not None}
    if not whole:
        return out
    first = min(whole)
    for k, v in sorted(whole.items()):
        if v != whole[first]:
            differ = list(((v - whole[first]) + (whole[first] - v)).keys())
            out.append("node %d holds a policy other than node %d's: %s" % (k, first, sorted(differ, key=repr)[:6]))
        names = collections.Counter()
        for (c, row), n in v.items():
            if dict(row).get("Name"):
                names[(c, dict(row)["Name"])] += n
        twice = sorted(key for key, n in names.items() if n > 1)
        if twice:
            out.append("node %d: names held twice: %s" % (k, twice))
        for cls, names in sorted(expected.items()):
            missing = sorted(set(names) - names_in(v, cls))
            if missing:
                out.append("node %d: %s %s missing" % (k, cls, missing))
    return out


# ---- the schedule ----

def schedule(seed, nodes, count, kinds, span):
    """The faults of a run: (offset seconds, kind, parameters), all drawn from the seed."""
    rng = random.Random(seed)
    out, t = [], 2.0
    for _ in range(count):
        t += rng.uniform(0.3, span / max(count, 1) * 1.7)
        kind = rng.choice(kinds)
        p = {"node": rng.randint(1, nodes), "hold": round(rng.uniform(0.5, 6.0), 1), "group": rng.randint(0, 99)}
        if kind == "partition":
            cut = rng.randint(1, nodes - 1)
            order = list(range(1, nodes + 1))
            rng.shuffle(order)
            p["sides"] = [sorted(order[:cut]), sorted(order[cut:])]
        out.append((round(t, 1), kind, p))
    return out


# ---- one run ----

class Run:
    def __init__(self, args, seed):
        self.a = args
        self.seed = seed
        self.rng = random.Random(seed * 7919 + 1)
        self.nodes = args.nodes or random.Random(seed).choice([3, 4, 5])
        self.groups = args.groups
        self.kinds = [k for k in args.kinds.split(",") if k]
        self.plan = schedule(seed, self.nodes, args.faults, self.kinds, args.span)
        self.failures = []
        self.injected = {}
        self.kills = []        # (time ms, node, program) killed by the campaign
        self.downs = []        # (time ms, node, "down"|"up")
        self.changes = []      # configuration changes: name, acknowledged
        self.outages = []      # seconds a group was not online, by outage it recovered from
        self.down_nodes = set()
        self.replaced = False  # the whole policy was replaced (the equivalency went with it)
        self.frozen = set()
        self.thaws = collections.defaultdict(list)  # node -> times (s) its frozen daemon ran again
        self.forced = []       # (time ms, node, name) of the simulated resources forced to Failed    # nodes whose recoveryd the campaign stopped (SIGSTOP)
        self.partitioned = False
        self.cuts = []         # (start ms, end ms or None, nodes without quorum)
        self.stale = []        # (start ms, end ms, node): restarted by the domain, markers not yet removed
        self.resets = set()    # (node, ms) of the platform's protective resets seen
        self.partial_answers = 0  # answers of group states with rows that lacked attributes
        self.down_since = None  # group -> when a node first saw it not online (None: not tracking)

    def fail(self, text):
        self.failures.append(text)
        print("  FAIL: " + text, flush=True)

    def log(self, text):
        if self.a.verbose:
            print("  [%s] %s" % (time.strftime("%H:%M:%S"), text), flush=True)

    # -- where a node keeps its files --
    def root(self, k):
        """Node k's install root."""
        return os.path.join(self.folder, "nodes", str(k), "root")

    def logs(self, k):
        """The folder of the output of node k's programs."""
        return os.path.join(self.folder, "nodes", str(k), "log")

    def supervisor_log(self):
        """What the programs' supervisor wrote: their ends and the nodes' resets."""
        return open(os.path.join(self.folder, "zqdomaind.log"), errors="replace").read()

    # -- set-up --
    def setup(self):
        self.folder = tempfile.mkdtemp(prefix="zqcamp%d-" % self.seed, dir=self.a.tmp)
        self.d = Domain(self.a.programs, self.folder, self.a.scale, self.a.asan)
        self.apps = os.path.join(self.folder, "apps")
        os.makedirs(self.apps)
        self.write_scripts()
        prog = lambda p: os.path.join(self.a.programs, p)
        rc, out = self.d.domain("create", self.folder, "--nodes", str(self.nodes), "--name", "camp",
                                "--rm", prog("testres/testresd"), "--rm", prog("globalres/globalresd"),
                                "--rm", prog("daemon/recoveryd"))
        if rc != 0:
            raise RuntimeError("create: " + out)
        for k in range(1, self.nodes + 1):
            b = os.path.join(self.root(k), "usr/sbin/qopl/bin")
            os.makedirs(b, exist_ok=True)
            for f in ("DROMA_LOGIC.DVS", "stopvelmar"):
                shutil.copy(os.path.join(self.a.build, "daemon/bridge/deck", f), b)
        rc, out = self.d.domain("start", self.folder, "--wait", "180")
        if rc != 0:
            raise RuntimeError("start: " + out + self.d.status())
        self.ids = {}
        for k in range(1, self.nodes + 1):
            rows = self.d.values(1, "NRV.PeerNode", 'Name=="node%d"' % k, "NodeIDs")
            self.ids[k] = rows[0]["NodeIDs"].strip("{}")
        if not self.wait_master(range(1, self.nodes + 1), 180):
            raise RuntimeError("no master: " + self.d.status())

    def write_scripts(self):
        # An application's instance on a node is a marker file under the node's install root; the
        # root is that of the resource manager running the command.
        root = 'R=$(tr "\\0" "\\n" < /proc/$PPID/environ | sed -n "s/^ZQ_ROOT=//p"); M="$R/app-$1"'
        for name, body in {"start.sh": root + '; echo $$ > "$M"',
                           "stop.sh": root + '; rm -f "$M"',
                           "monitor.sh": root + '; test -f "$M" && exit 1; exit 2'}.items():
            path = os.path.join(self.apps, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body + "\n")
            os.chmod(path, 0o755)

    def wait_master(self, up, seconds):
        end = time.time() + seconds
        while time.time() < end:
            s = self.d.status()
            views = [daemon_view(s, k) for k in up]
            if all(v[0] for v in views) and len({v[1] for v in views}) == 1 and len({v[2] for v in views}) == 1 \
                    and views[0][1] in up:
                return views[0][1]
            time.sleep(0.3)
        return 0

    # -- the policy --
    def define(self, node, *args, retry=60):
        end = time.time() + retry
        while True:
            rc, out = self.d.rmc(node, "define", *args)
            if rc == 0 or time.time() > end:
                return rc, out
            time.sleep(0.5)

    def handle(self, cls, select, wait=10):
        """The handle of the one resource the selection finds on node 1. A define answered on
        another host can reach node 1's manager a moment later (seen once on hosts, seed 596477):
        a lookup that finds nothing is asked again for a few seconds."""
        end = time.time() + wait
        while True:
            rows = self.d.values(1, cls, select, "Name")
            if rows or time.time() > end:
                return rows[0]["handle"] if rows else None
            time.sleep(0.2)

    def policy(self):
        all_ids = ",".join(self.ids[k] for k in range(1, self.nodes + 1))
        nics = self.d.values(1, "NRV.NetworkInterface", "", "Name") or []
        self.members = {}
        self.fixed = {}
        self.relationships = []
        self.replacement = []
        self.order = []  # (resource, the one it starts after), both of one group
        ask = lambda: self.rng.randint(1, self.nodes)
        must = lambda r, what: None if r[0] == 0 else self.fail_setup(what + ": " + r[1])
        must(self.define(ask(), "NRV.Equivalency", "Name=nics", "MemberClass=NRV.NetworkInterface",
                         "Membership={%s}" % ", ".join('"%s"' % n["handle"] for n in nics)), "equivalency")
        eq = self.handle("NRV.Equivalency", 'Name=="nics"')
        for g in range(self.groups):
            name = "g%d" % g
            must(self.define(ask(), "NRV.ResourceGroup", "Name=" + name), name)
            f, a, x = "f%d" % g, "a%d" % g, "x%d" % g
            on = g % self.nodes + 1
            must(self.define(ask(), "NRV.Test", "Name=" + f, "ResourceType=1", "TimeToStart=2", "TimeToStop=2",
                             "NodeIDs={%s}" % all_ids), f)
            # The application is the group's exclusive resource: protection on.
            must(self.define(ask(), "NRV.Application", "Name=" + a, "ResourceType=1", "UserName=root",
                             "NodeIDs={%s}" % all_ids, "MonitorCommandPeriod=5", "ProtectionMode=1",
                             "StartCommand=%s/start.sh %s" % (self.apps, a),
                             "StopCommand=%s/stop.sh %s" % (self.apps, a),
                             "MonitorCommand=%s/monitor.sh %s" % (self.apps, a)), a)
            must(self.define(ask(), "NRV.Test", "Name=" + x, "TimeToStart=1", "TimeToStop=1",
                             "NodeIDs={%s}" % self.ids[on]), x)
            hf = self.handle("NRV.Test", 'Name=="%s" && ResourceType==1' % f)
            ha = self.handle("NRV.Application", 'Name=="%s" && ResourceType==1' % a)
            hx = self.handle("NRV.Test", 'Name=="%s"' % x)
            # What a whole-policy replacement defines again (without the equivalency, whose new
            # handle is not known while the replacement stages it).
            self.replacement += [("NRV.ResourceGroup", "Name=" + name), ("NRV.ResourceGroup", "Name=h%d" % g)]
            self.replacement += [("NRV.ManagedResource", 'ManagedResource="%s"' % h, "MemberOf=" + name) for h in (hf, ha)]
            self.replacement += [("NRV.ManagedResource", 'ManagedResource="%s"' % hx, "MemberOf=h%d" % g),
                                 ("NRV.ManagedRelationship", "Name=%sAfter%s" % (a, f), 'Source="%s"' % ha,
                                  'Target={"%s"}' % hf, "Relationship=6")]
            for h in (hf, ha):
                must(self.define(ask(), "NRV.ManagedResource", 'ManagedResource="%s"' % h, "MemberOf=" + name), name)
            # The fixed member has a group of its own (a group is collocated).
            must(self.define(ask(), "NRV.ResourceGroup", "Name=h%d" % g), "h%d" % g)
            must(self.define(ask(), "NRV.ManagedResource", 'ManagedResource="%s"' % hx, "MemberOf=h%d" % g), x)
            must(self.define(ask(), "NRV.ManagedRelationship", "Name=%sAfter%s" % (a, f), 'Source="%s"' % ha,
                             'Target={"%s"}' % hf, "Relationship=6"), "StartsAfter")
            must(self.define(ask(), "NRV.ManagedRelationship", "Name=%sOn%s" % (a, x), 'Source="%s"' % ha,
                             'Target={"%s"}' % eq, "Relationship=7"), "DependsOn")
            self.relationships += ["%sAfter%s" % (a, f), "%sOn%s" % (a, x)]
            self.order.append((a, f))
            self.members[name] = [("NRV.Test", f, True), ("NRV.Application", a, True)]
            self.members["h%d" % g] = [("NRV.Test", x, False)]
            self.fixed[x] = on
        self.all_online()
        for name in self.members:
            self.changes.append({"name": name, "class": "NRV.ResourceGroup", "ack": True})

    def all_online(self):
        for name in self.members:
            rc, out = self.d.rmc(self.live_node(), "set", "NRV.ResourceGroup", "-s", 'Name=="%s"' % name, "NominalState=0")
            if rc != 0:
                self.fail_setup("online %s: %s" % (name, out))

    def replace_with_master_lost(self, up, hold):
        """The whole policy replaced from a node other than the master, whose node goes down at a
        random step: the replacement ends all or nothing. The policy expected afterwards is the
        new one when the end was acknowledged, else the old one."""
        m = self.wait_master(up, 20)
        others = [k for k in up if k != m]
        if not m or not others:
            return
        client = self.rng.choice(others)
        steps = [("Action=1",)] + self.replacement + [("Action=2",)]
        lose_at = self.rng.randint(1, len(steps) - 1)
        self.log("replacement from node %d, master %d lost before step %d of %d" % (client, m, lose_at, len(steps)))
        answers = []
        for n, step in enumerate(steps):
            if n == lose_at:
                self.node_down(m)
            if step[0].startswith("Action="):
                rc, out = self.d.rmc(client, "class-action", "NRV.DROMAControl", "VelmarReplaceConfig",
                                     "UserName=campaign", step[0])
            else:
                rc, out = self.d.rmc(client, "define", *step)
            answers.append((step[0], rc))
            if rc != 0 and n > lose_at:
                break
        ended = answers[-1] == ("Action=2", 0)
        self.log("replacement answers %s" % answers)
        self.hold(hold)
        self.node_up(m)
        self.wait_master(range(1, self.nodes + 1), 120)
        if ended:
            self.relationships = [r for r in self.relationships if "After" in r]
            self.replaced = True
        self.all_online()

    def expected_policy(self):
        """class -> the names the policy defines."""
        return {"NRV.Equivalency": [] if self.replaced else ["nics"], "NRV.ResourceGroup": sorted(self.members),
                "NRV.ManagedRelationship": sorted(self.relationships)}

    def fail_setup(self, text):
        raise RuntimeError("policy: " + text)

    # -- observation --
    def group_states(self, node=None, timeout=60):
        """group -> OpState as a node answers; None when its answer says nothing of the groups (a
        failed list, or rows without their attributes, which are counted)."""
        rows = self.d.values(node or self.live_node(), "NRV.ResourceGroup", "", "Name", "OpState", timeout=timeout)
        view = group_view(rows)
        if view is None and rows is not None:
            self.partial_answers += 1
            self.log("node %d answered rows without their attributes" % (node or self.live_node()))
        return view

    def live_node(self):
        up = [k for k in range(1, self.nodes + 1) if k not in self.down_nodes and k not in self.frozen]
        return up[0] if up else 1

    def wait_groups(self, seconds, track=False):
        """Whether every group came online within seconds, as the first node up sees them; when
        tracking, as every node that answers sees them too, so that each outage ends in the
        figures (one node may see a group online before another does)."""
        end = time.time() + seconds
        while time.time() < end:
            if track:
                self.track()
            s = self.group_states()
            if s and all(s.get(g) == ONLINE for g in self.members) and not (track and self.down_since):
                return True
            time.sleep(0.4)
        return False

    def track(self, until=None):
        """The groups' outages as every node that is up sees them (between faults, and during a
        fault's hold). A node that has not answered by `until` (a time) says nothing, so that a
        hold ends when it should: nodes whose group services wait on Corosync answer only after
        the list's time-out, and a fault that lasts that much longer is another fault."""
        if self.down_since is None:
            return
        wait = lambda: 60 if until is None else max(1, int(until - time.time() + 0.999))
        views = {k: self.group_states(k, wait()) for k in range(1, self.nodes + 1)
                 if k not in self.down_nodes and k not in self.frozen}
        track_outages(self.down_since, views, self.members, time.time(), self.outages)

    def hold(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            self.track(end)
            time.sleep(min(0.3, max(0.0, end - time.time())))

    # -- faults --
    def inject(self, kind, p):
        self.injected[kind] = self.injected.get(kind, 0) + 1
        up = [k for k in range(1, self.nodes + 1) if k not in self.down_nodes]
        node = p["node"] if p["node"] in up else (up[p["node"] % len(up)] if up else 1)
        self.log("fault %s %s" % (kind, p))
        if kind == "node_bounce":
            if len(up) <= 1:
                return
            self.node_down(node)
            self.hold(p["hold"])
            self.node_up(node)
        elif kind.startswith("kill_"):
            prog = kind[5:]
            pid = pids(self.d.status(), node).get(prog)
            if pid:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                # Stamped once it took effect: what ran there ran until now.
                self.kills.append((now_ms(), node, prog))
        elif kind == "replace_master_lost":
            self.replace_with_master_lost(up, p["hold"])
        elif kind == "registry_damaged":
            self.damage_registry(node)
            # The damage takes effect at the daemon's next read of a damaged page (the policy read
            # whole): that answer may lack attributes; after it the daemon must have left the group
            # to rebuild its registry.
            policy_view(lambda cls, attrs: self.d.values(node, cls, "", *attrs))
            self.hold(p["hold"])
        elif kind == "daemon_frozen":
            pid = pids(self.d.status(), node).get("recoveryd")
            if pid:
                # Its node answers no query meanwhile: the others' views tell the groups' state.
                self.frozen.add(node)
                self.log("freezing node %d's recoveryd (pid %d)" % (node, pid))
                try:
                    os.kill(pid, signal.SIGSTOP)
                except ProcessLookupError:  # it ended meanwhile (its node restarted it)
                    self.frozen.discard(node)
                    return
                self.hold(FREEZE_SECONDS)
                try:
                    os.kill(pid, signal.SIGCONT)
                except ProcessLookupError:
                    pass
                self.thaws[node].append(time.time())
                self.frozen.discard(node)
        elif kind in ("fail_floating", "fail_fixed", "app_dies"):
            self.fail_resource(kind, p)
        elif kind == "master_lost_in_change":
            m = self.wait_master(up, 20)
            if not m or len(up) <= 1:
                return
            ask = self.rng.choice([k for k in up if k != m] or [m])
            name = "c%d_%d" % (self.seed, len(self.changes))
            res = {}
            t = threading.Thread(target=lambda: res.update(r=self.d.rmc(ask, "define", "NRV.ResourceGroup", "Name=" + name)))
            t.start()
            time.sleep(self.rng.uniform(0.0, 0.3))
            self.node_down(m)
            t.join()
            self.changes.append({"name": name, "class": "NRV.ResourceGroup", "ack": res["r"][0] == 0, "asked": ask,
                                 "answer": res["r"][1].strip()[-200:]})
            self.hold(p["hold"])
            self.node_up(m)
        elif kind == "partition":
            sides = [[k for k in s if k not in self.down_nodes] for s in p["sides"]]
            lost = {k for side in sides if len(side) * 2 <= self.nodes for k in side}
            rc, out = self.d.domain("partition", self.folder, ",".join(map(str, p["sides"][0])), "/",
                                    ",".join(map(str, p["sides"][1])))
            # The cut comes while the command runs: a start that began before it returned may
            # have been ordered across the cut still.
            self.cuts.append((now_ms(), None, lost))
            if rc != 0:
                self.fail("partition: " + out)
                return
            self.partitioned = True
            self.note_resets()
            self.hold(p["hold"])
            self.heal()

    def damage_registry(self, k):
        """Random bytes over node k's registry files, as they stand, while its daemon runs."""
        folder = os.path.join(self.root(k), "var/zq/camp/registry")
        for f in ("registry.db", "registry.db-wal"):
            path = os.path.join(folder, f)
            if os.path.exists(path):
                with open(path, "r+b") as out:
                    out.write(bytes(self.rng.getrandbits(8) for _ in range(os.path.getsize(path))))

    def heal(self):
        """Ends the partition; the nodes of the side that lost rejoin restarted, their
        applications gone with them."""
        self.note_resets()
        t = now_ms()
        rc, out = self.d.domain("heal", self.folder)
        self.partitioned = False
        if self.cuts and self.cuts[-1][1] is None:
            self.cuts[-1] = (self.cuts[-1][0], now_ms(), self.cuts[-1][2])
        if rc != 0:
            self.fail("heal: " + out)
            return
        log = self.supervisor_log()
        m = re.findall(r"heal: side \d keeps the domain; node\(s\) ([\d,]*) rejoin", log)
        for k in [int(x) for x in m[-1].split(",") if x] if m else []:
            self.downs.append((t, k, "down"))
            self.lose_apps(k)
            self.stale.append((t, now_ms(), k))

    def note_resets(self):
        """The nodes the platform's protection reset (their log line gives the time): each counts
        as a node going down, its applications gone with it."""
        log = self.supervisor_log()
        # On hosts also a node whose group state was given up when its host rejoined: its
        # programs, and what they started, ended before they start again.
        for m in re.finditer(r"node (\d+)(?: reset: |: its programs ended for its rejoin).*, at (\d+) ms", log):
            k, t = int(m.group(1)), int(m.group(2))
            if (k, t) not in self.resets:
                self.resets.add((k, t))
                self.log("node %d reset by the protection or restarted for its rejoin" % k)
                self.downs.append((t, k, "down"))
                self.lose_apps(k)
                self.stale.append((t, now_ms(), k))

    def node_down(self, k):
        self.down_nodes.add(k)
        rc, out = self.d.domain("node", self.folder, str(k), "down")
        # Stamped once the node's processes are gone, not when it was asked.
        self.downs.append((now_ms(), k, "down"))
        if rc != 0:
            self.fail("node %d down: %s" % (k, out))
        self.lose_apps(k)

    def lose_apps(self, k):
        """A node that goes down loses its running applications with it."""
        root = self.root(k)
        for f in os.listdir(root):
            if f.startswith("app-"):
                os.unlink(os.path.join(root, f))

    def node_up(self, k):
        rc, out = self.d.domain("node", self.folder, str(k), "up")
        self.downs.append((now_ms(), k, "up"))
        self.down_nodes.discard(k)
        if rc != 0:
            self.fail("node %d up: %s" % (k, out))

    def fail_resource(self, kind, p):
        g = p["group"] % self.groups
        if kind == "fail_fixed":
            sel = 'Name=="x%d"' % g
            rc, out = self.d.rmc(self.live_node(), "set", "NRV.Test", "-s", sel, "ForceOpState=3")
            self.hold(p["hold"])
            # The operator resets the failed resource; automation starts it again.
            self.d.rmc(self.live_node(), "reset", "NRV.Test", "-s", sel)
            return
        cls, name = ("NRV.Test", "f%d" % g) if kind == "fail_floating" else ("NRV.Application", "a%d" % g)
        on = placements(self.d.values(self.live_node(), cls, 'Name=="%s" && ResourceType==0' % name, "NodeIDs",
                                      "OpState"))
        if not on:
            return
        nid = on[0].strip("{}")
        k = next((n for n, i in self.ids.items() if i == nid), 0)
        if kind == "fail_floating":
            # A simulated resource forced to Failed runs no more: said before its line comes.
            self.forced.append((now_ms(), k, name))
            self.d.rmc(self.live_node(), "set", cls, "-s", 'Name=="%s" && ResourceType==0 && NodeIDs==%s' % (name, nid),
                       "ForceOpState=3")
            self.pending_resets.append((cls, name, nid))
        elif k:
            marker = os.path.join(self.root(k), "app-" + name)
            if os.path.exists(marker):
                os.unlink(marker)

    def settle(self):
        """After the faults: every node up, the partition healed, failed constituents reset."""
        if self.partitioned:
            self.heal()
        for k in sorted(self.down_nodes):
            self.node_up(k)
        self.d.domain("wait", self.folder, "180")
        for cls, name, nid in self.pending_resets:
            self.d.rmc(self.live_node(), "reset", cls, "-s", 'Name=="%s" && ResourceType==0 && NodeIDs==%s' % (name, nid))

    # -- the oracle --
    def state_lines(self):
        """(time ms, node, class, handle, new state) of every node's resource managers, in time order."""
        out = []
        for k in range(1, self.nodes + 1):
            logdir = self.logs(k)
            for prog in ("testresd", "globalresd"):
                path = os.path.join(logdir, prog + ".out")
                if not os.path.exists(path):
                    continue
                with open(path, errors="replace") as f:
                    for line in f:
                        m = STATE_LINE.match(line.strip())
                        if m:
                            out.append((int(m.group(5)), k, m.group(1), m.group(2), int(m.group(4)), prog))
        out.sort()
        return out

    def constituents(self):
        """constituent handle -> aggregate name, for the floating resources, from the first node up
        that answers whole, with what earlier answers listed (a handle names one constituent for
        good); those when none answers now (each node's resource managers restart during a fault),
        None when none ever did (the double-online check cannot be made without it)."""
        up = [k for k in range(1, self.nodes + 1) if k not in self.down_nodes and k not in self.frozen]
        known = getattr(self, "known_constituents", None)
        for k in up or [1]:
            by = constituent_map(lambda cls: self.d.values(k, cls, "ResourceType==0", "Name"))
            if by is not None:
                self.known_constituents = dict(known or {}, **by)
                return self.known_constituents
        return known

    def check_exclusive(self):
        """No floating resource online on two nodes at once, from the merged state logs."""
        if hasattr(self, "folder"):
            self.note_resets()
        events = [(t, "line", k, prog, h, st) for t, k, cls, h, st, prog in self.state_lines()]
        events += [(t, "down", k, None, None, None) for t, k, what in self.downs if what == "down"]
        events += [(t, "kill", k, prog, None, None) for t, k, prog in self.kills]
        events += [(t, "forced", k, None, name, None) for t, k, name in self.forced]
        floating = {n for g in self.members.values() for c, n, fl in g if fl}
        exclusive = {n for g in self.members.values() for c, n, fl in g if fl and c == "NRV.Application"}
        names = self.constituents()
        if names is None:
            self.fail("the constituents could not be listed: no double-online check")
            return len(self.incidents) + 1
        for name, nodes, t in double_online(events, names, floating, exclusive, self.cuts, self.stale):
            if (name, t) not in self.incidents:
                self.incidents.add((name, t))
                self.fail("%s online on nodes %s at %d ms" % (name, nodes, t))
        return len(self.incidents)

    def check_order(self):
        """Each resource started only where the one it starts after was online."""
        names = self.constituents()
        if names is None:
            self.fail("the constituents could not be listed: no start-order check")
            return 1
        events = [(t, "line", k, prog, h, st) for t, k, cls, h, st, prog in self.state_lines()]
        events += [(t, "down", k, None, None, None) for t, k, what in self.downs if what == "down"]
        events += [(t, "kill", k, prog, None, None) for t, k, prog in self.kills]
        bad = order_violations(events, names, self.order, self.stale)
        for name, first, k, t in bad:
            text = "%s began to start on node %d at %d ms with %s not online there" % (name, k, t, first)
            if self.a.order == "note":
                print("  NOTE: " + text, flush=True)
            else:
                self.fail(text)
        return len(bad)

    def trace_lines(self, k):
        """The lines of node k's recoveryd trace files (every run of the daemon)."""
        out = []
        for path in sorted(glob.glob(os.path.join(self.root(k), "var/zq/*/log/mc/NRV.Tavelun/trace*"))):
            if not path.endswith(("_pub", "_summary")):
                with open(path, errors="replace") as f:
                    out += f.read().splitlines()
        return out

    def error_log(self, k):
        path = os.path.join(self.root(k), "var/zq/log/error_log")
        return open(path, errors="replace").read() if os.path.exists(path) else ""

    def check_ends(self):
        """No daemon ended by a signal the campaign did not send, with a failing exit code, a core or
        a sanitizer report."""
        log = self.supervisor_log()
        bad = 0
        left = {k for k in range(1, self.nodes + 1) if "daemon is exiting: its registry" in self.error_log(k)}
        # Half the shortest start-up wait (30 s) in real time.
        soon = 15.0 / self.a.scale
        after_freeze = {k: frozen_ends(self.trace_lines(k), thaws, timed_out_after=soon) for k, thaws in self.thaws.items()}
        gone = gs_gone(log)
        for m in re.finditer(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )?.*node (\d+): (\S+) ended \(([^)]*)\)(.*)$", log, re.M):
            when, k, prog, how = m.group(1), int(m.group(2)), m.group(3), m.group(4)
            if how in ("signal 9", "signal 15", "exit code 0"):
                continue
            # Its group services went away: it ends itself, and its node starts it again. A
            # proposal refused at that moment may end it by die() on another thread first, once
            # it asked not to be restarted (known: an abort where an exit would do).
            own = how == "exit code 255" or (how == "signal 6" and "not restarted as it asked" in m.group(5))
            if own and prog == "recoveryd" and when and any(node == k and 0 <= stamp(when) - t <= 10 for t, node in gone):
                self.log("node %d: recoveryd ended (%s) as its group services went away" % (k, how))
                continue
            if how == "exit code 1" and prog == "recoveryd" and k in left:
                continue  # it left to rebuild a registry that failed
            if how == "signal 6" and prog == "recoveryd" and after_freeze.get(k, 0) > 0:
                after_freeze[k] -= 1
                self.log("node %d: recoveryd ended itself after a freeze (expelled meanwhile, or its start-up wait ran out)" % k)
                continue
            bad += 1
            self.fail("node %d: %s ended (%s)" % (k, prog, how))
        for base, _, files in os.walk(self.folder):
            for f in files:
                if f == "core" or f.startswith("core."):
                    bad += 1
                    self.fail("core file " + os.path.join(base, f))
        rep = os.path.join(self.folder, "sanitizer")
        for f in os.listdir(rep) if os.path.isdir(rep) else []:
            bad += 1
            self.fail("sanitizer report %s:\n%s" % (f, open(os.path.join(rep, f), errors="replace").read()[:3000]))
        for k in range(1, self.nodes + 1):
            for prog in ("testresd", "globalresd", "recoveryd"):
                path = os.path.join(self.logs(k), prog + ".out")
                if os.path.exists(path):
                    text = open(path, errors="replace").read()
                    for marker in ("ERROR: AddressSanitizer", "runtime error:", "ThreadSanitizer"):
                        if marker in text:
                            bad += 1
                            self.fail("node %d %s: %s" % (k, prog, marker))
        return bad

    def daemon_views(self, seconds=60):
        """Each node's daemon view, once they agree or `seconds` passed: a daemon that ran again as
        the faults ended (a freeze held to the end) may still be joining its group."""
        end = time.time() + seconds
        while True:
            s = self.d.status()
            views = {k: daemon_view(s, k) for k in range(1, self.nodes + 1)}
            if views_agree(views) or time.time() >= end:
                return views
            time.sleep(0.5)

    def policy_views(self, seconds=60):
        """Each node's policy_view; a node whose lists fail (its daemon restarts: a rejoin as the
        faults ended) is asked again until it answers or `seconds` passed."""
        end = time.time() + seconds
        views = {}
        while True:
            for k in range(1, self.nodes + 1):
                if views.get(k) is None:
                    views[k] = policy_view(lambda cls, attrs, k=k: self.d.values(k, cls, "", *attrs))
            if all(v is not None for v in views.values()) or time.time() >= end:
                return views
            time.sleep(0.5)

    def check_config(self):
        """Every node in configuration with one version; an acknowledged change on every node, any
        other on none or all."""
        views = self.daemon_views()
        if not views_agree(views):
            self.fail("configuration versions differ: %s" % views)
        views = self.policy_views()
        wrong = config_differences(views, self.expected_policy())
        for w in wrong:
            self.fail(w)
        lost = len(wrong)
        present = {k: names_in(v, "NRV.ResourceGroup") for k, v in views.items() if v is not None}
        for c in self.changes:
            on = [k for k in present if c["name"] in present[k]]
            if c["ack"] and len(on) != self.nodes:
                lost += 1
                self.fail("acknowledged change %s present on nodes %s only" % (c["name"], on))
            elif not c["ack"] and on and len(on) != self.nodes:
                lost += 1
                self.fail("refused change %s (%s) present on nodes %s only" % (c["name"], c.get("answer"), on))
        return lost

    def check_members(self, seconds=60):
        """Each floating member online on one node, once the groups are online (a failure noticed
        late, such as a lost application, may still be recovering)."""
        end = time.time() + seconds
        while True:
            wrong = []
            for g, members in self.members.items():
                where = {}
                for cls, name, fl in members:
                    on = placements(self.d.values(self.live_node(), cls, 'Name=="%s" && ResourceType==0' % name,
                                                  "OpState", "NodeIDs"))
                    if on is None:
                        wrong.append("%s of %s: no answer with its states and nodes" % (name, g))
                        on = []
                    where[name] = on
                    if len(on) != 1:
                        wrong.append("%s of %s online on %d nodes after settling" % (name, g, len(on)))
                if all(len(on) == 1 for on in where.values()) and len({on[0] for on in where.values()}) > 1:
                    wrong.append("the members of %s are online apart: %s" % (g, where))
            if not wrong or time.time() > end:
                break
            time.sleep(0.5)
        for w in wrong:
            self.fail(w)
        return not wrong

    def starts(self):
        count, last = 0, {}
        for t, k, cls, h, s, prog in self.state_lines():
            if s == PENDING_ON or (s == ONLINE and last.get((k, h)) != PENDING_ON):
                count += 1
            last[(k, h)] = s
        return count

    def execute(self):
        t0 = time.time()
        self.pending_resets = []
        self.incidents = set()
        print("run seed %d: %d nodes, %d groups, faults %s" % (self.seed, self.nodes, self.groups,
                                                               [(t, k) for t, k, _ in self.plan]), flush=True)
        stats = {"seed": self.seed, "nodes": self.nodes}
        try:
            self.setup()
            self.policy()
            self.log("policy defined")
            if not self.wait_groups(self.a.bound):
                self.fail("groups not online before the faults: %s" % self.group_states())
            self.log("groups online: %s" % self.group_states())
            base_starts = self.starts()
            self.constituents()  # known before the faults
            self.down_since = {}
            start = time.time()
            for off, kind, p in self.plan:
                while time.time() - start < off:
                    self.track()
                    time.sleep(0.3)
                self.inject(kind, p)
                self.check_exclusive()
            self.settle()
            settled = self.wait_groups(self.a.bound, True)
            if not settled:
                self.fail("groups not online %d s after the faults: %s (out on some node: %s)" % (
                    self.a.bound, self.group_states(), sorted(self.down_since)))
            else:
                self.check_members()
            stats["unrecovered"] = sorted(self.down_since)
            stats["protective_resets"] = len(self.resets)
            stats["partial_answers"] = self.partial_answers
            stats["double_online"] = self.check_exclusive()
            stats["config_lost"] = self.check_config()
            stats["order_broken"] = self.check_order()
            stats["bad_ends"] = self.check_ends()
            faults = sum(self.injected.values())
            starts = self.starts() - base_starts
            stats["starts"] = starts
            limit = 8 * (faults + 1) * len(self.members)
            if starts > limit:
                self.fail("%d starts for %d faults (more than %d)" % (starts, faults, limit))
        except Exception as e:  # a broken run is a failed run, with its seed
            if self.a.verbose:
                import traceback
                traceback.print_exc()
            self.fail("run broke: %r" % e)
        finally:
            stats["injected"] = self.injected
            stats["outages"] = [round(x, 2) for x in self.outages]
            stats["failures"] = self.failures
            stats["changes"] = self.changes
            stats["seconds"] = round(time.time() - t0, 1)
            self.teardown()
        if self.failures:
            print("FAILED seed %d (replay: --seeds %d --faults %d --span %s --groups %d --kinds %s --scale %s%s)\n"
                  "  schedule: %s" % (self.seed, self.seed, self.a.faults, self.a.span, self.groups, ",".join(self.kinds),
                                      self.a.scale, (" --nodes %d" % self.a.nodes if self.a.nodes else "") +
                                      (" --hosts" if self.a.hosts else ""),
                                      json.dumps(self.plan)), flush=True)
        else:
            print("passed seed %d in %.0f s: %s" % (self.seed, stats["seconds"], self.injected), flush=True)
        return stats

    def teardown(self):
        if not hasattr(self, "d"):
            return
        views = view_lines(self.d.status(), self.nodes) if self.failures else []
        self.stop_all()
        if self.failures:
            print("\n".join(error_lines([(k, self.root(k), self.logs(k)) for k in range(1, self.nodes + 1)])),
                  flush=True)
            print("\n".join(views), flush=True)
            masters = {int(m.group(1)) for m in map(re.compile(r"  node \d+ view: master (\d+)").match, views) if m}
            for k in range(1, self.nodes + 1):
                lines = trace_view(self.trace_lines(k), 30 if k in masters else 10)
                print("\n".join("  node %d trace: %s" % (k, l) for l in lines), flush=True)
        self.release()
        if (self.failures and self.a.keep_failed) or self.a.keep:
            print("  kept " + self.folder, flush=True)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)

    def stop_all(self):
        self.d.domain("stop", self.folder, "30", timeout=60)

    def release(self):
        """What the run holds beyond its folder, given back before the folder goes."""


# A daemon that group services name as unresponsive once it runs again (a freeze outlasted the
# responsiveness check) ends itself, as an expelled daemon does, and its supervisor starts it
# again: its trace says so in one of these lines. A proposal it makes as it runs again, before
# that announcement reaches it, is refused as from a provider no longer in the group, which ends
# it the same way.
EXPELLED_END = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)(\.\d+)? .*(since we are supposed to be expelled"
                          r"|our name is in the list|this daemon was expelled from its group|Provider::process_gsrc\(\) \S+: HA_GS_NOT_A_MEMBER\b)")


# A daemon frozen in its start-up (the node's daemon just restarted when the freeze came) finds
# its start-up wait over as it runs again: the answer it waited for came while it was stopped and
# is not read yet. It ends itself (die()) and its supervisor starts it again; its trace has the
# time-out as soon as it runs.
STARTUP_TIMEOUT = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)(\.\d+)? .*\b2621-0\d\d Timed? out waiting for ")


def frozen_ends(trace_lines, thaws, before=2.0, after=60.0, timed_out_after=0.75):
    """How many of a daemon's own ends a freeze explains: each thaw (seconds) followed within
    `after` seconds (or preceded by `before`: the stamp is taken once the signal was sent) by an
    expulsion line of its trace, or within `timed_out_after` seconds by a start-up wait that ran
    out, accounts for one end. The second bound is to be below the shortest start-up wait in real
    time (30 s; 1.5 s at the scale of 20): a wait begun once the daemon ran again does not end so soon."""
    expelled, timed_out = [], []
    for text in trace_lines:
        for pattern, stamps in ((EXPELLED_END, expelled), (STARTUP_TIMEOUT, timed_out)):
            m = pattern.match(text)
            if m:
                stamps.append(time.mktime(time.strptime(m.group(1), "%Y-%m-%d %H:%M:%S")) + float(m.group(2) or 0))
    return sum(1 for t in thaws if any(t - before <= s <= t + after for s in expelled) or
               any(t - before <= s <= t + timed_out_after for s in timed_out))


# A node whose group services went away (its host's Corosync, or its group state given up for the
# cluster's when its host came back into the membership): its daemon's group ends under it.
GS_GONE = re.compile(r"^(\S+ \S+) .*node (\d+): (its group state given up|group services stop)", re.M)


def stamp(text):
    """Seconds of a log line's "YYYY-MM-DD HH:MM:SS" stamp."""
    return time.mktime(time.strptime(text.strip(), "%Y-%m-%d %H:%M:%S"))


def gs_gone(log):
    """(seconds, node) of each loss of a node's group services in a supervisor's log."""
    return [(stamp(m.group(1)), int(m.group(2))) for m in GS_GONE.finditer(log)]


# The zero bytes that end an error-log entry's detail (the detail is a fixed-size record).
ZERO_TAIL = re.compile(r"(detail=(?:[0-9a-f]{2})*?)(?:00)+(?= |$)")


def domain_nodes(folder):
    """(number, install root, folder of its programs' output) of each node of a domain folder."""
    nodes = os.path.join(folder, "nodes")
    return [(int(k), os.path.join(nodes, k, "root"), os.path.join(nodes, k, "log"))
            for k in sorted(os.listdir(nodes), key=lambda n: (len(n), n))] if os.path.isdir(nodes) else []


def error_lines(nodes, last=15):
    """The lines that say why a seed failed: the end of every node's error log (a daemon that ended
    itself wrote its reason there) and of what its programs wrote besides their state lines. nodes:
    (number, install root, folder of its programs' output) of each node."""
    out = []
    for k, root, logs in nodes:
        paths = [os.path.join(root, "var", "zq", "log", "error_log")]
        if os.path.isdir(logs):
            paths += [os.path.join(logs, f) for f in sorted(os.listdir(logs)) if f.endswith(".out")]
        for path in paths:
            try:
                lines = open(path, errors="replace").read().splitlines()
            except OSError:
                continue
            # A program's first line only says where its logs are.
            lines = [ZERO_TAIL.sub(r"\1", l) for l in lines
                     if l.strip() and not STATE_LINE.match(l) and "(read it first)" not in l]
            out += ["  node %s %s: %s" % (k, os.path.basename(path), l) for l in lines[-last:]]
    return out


# What a node's recoveryd status says of its daemon group, for one line per node.
VIEW_FIELDS = [("master", r"Master Node Name +: \S+ \(node number = (\d+)\)"), ("members", r"Joined Member Count +: (\d+)"),
               ("quorum", r"Operational Quorum State: (\S+)"), ("config quorum", r"In Config Quorum +: (\S+)"),
               ("in config", r"In Config State +: (\S+)"), ("CVN", r"Our CVN +: (\d+)")]


def view_lines(status, nodes):
    """One line per node of the daemon group as its recoveryd reports it (a failed seed's state
    when it was judged)."""
    out = []
    for k in range(1, nodes + 1):
        part = node_part(status, k)
        found = [(name, re.search(rx, part)) for name, rx in VIEW_FIELDS]
        said = ", ".join("%s %s" % (name, m.group(1)) for name, m in found if m)
        out.append("  node %d view: %s" % (k, said or "no status"))
    return out


# The trace entries that tell how a daemon saw its group and whether its engine started: members
# joining and leaving, the master, the settle-down, the quorum, the rebuild, the engine's start,
# proposals refused, collided or ended in error, and the daemon's own end.
VIEW_TRACE_IDS = {"4151", "4152", "4153", "4154", "4164", "4165", "2009", "4171", "1263", "2102", "2106", "2107",
                  "2108", "4161", "4162", "4101", "4002", "4107", "4008", "4039", "4159", "4021", "4010", "503",
                  "122"}


def trace_view(trace_lines, last=30, width=220):
    """The last entries of a recoveryd trace among VIEW_TRACE_IDS, each on one line (an entry's
    continuation lines joined) and cut to width."""
    entries = []
    for text in trace_lines:
        if text.startswith("\t") and entries:
            entries[-1] += " " + text.strip()
        else:
            entries.append(text)
    picked = [" ".join(e.split()) for e in entries if len(e.split()) > 5 and e.split()[5] in VIEW_TRACE_IDS]
    return [e[:width] for e in picked[-last:]]


# ---- namespace hosts ----

# Faults only hosts have: a link cut one way or both (nftables), packets lost at random
# (nftables), a link's delay (its wirefilter), Corosync killed on one host. On hosts a node
# bounce is a crash (every process of the host killed) and a partition is cut by nftables.
HOST_KINDS = ["link_cut", "packet_loss", "link_delay", "corosync_killed"]


class Hosts(Domain):
    """The tools of a set of namespace hosts (testing/hosts/hosts.sh): host k runs Corosync and
    a node process under its own install root; RMC goes to a node through its host's socket."""

    def __init__(self, build, folder, scale, asan, count):
        super().__init__(build, folder, scale, asan)
        del self.env["ZQ_DOMAIN"]
        self.count = count
        self.net = os.path.join(folder, "net")
        self.script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hosts", "hosts.sh")

    def root(self, k):
        return os.path.join(self.dir, "host%d" % k)

    def node_dir(self, k):
        return os.path.join(self.root(k), "var/zq/node")

    def hosts(self, *args, timeout=150):
        return self.run(["bash", self.script, args[0], self.net] + [str(a) for a in args[1:]], timeout)

    def inside(self, k, *args, timeout=150):
        return self.hosts("exec", k, *args, timeout=timeout)

    def rmc(self, node, *args, timeout=60):
        return self.run([os.path.join(self.tools, "zqrmc"), "-D", self.node_dir(node), "-n", str(node), "--timeout",
                         str(timeout)] + list(args), timeout + 10)

    def status(self):
        """Every host's part of its own status, as one domain's status would show them (a host's
        status tells of the others' nodes their state only)."""
        return "\n".join(node_part(self.domain("host", "status", "--root", self.root(k), timeout=60)[1], k).rstrip("\n")
                         or "node %d down" % k for k in range(1, self.count + 1)) + "\n"


def hosts_skip_reason():
    """Empty when namespace hosts can be made here, else why not."""
    if os.geteuid() != 0:
        return "needs root"
    for tool in ("unshare", "nsenter", "corosync", "nft", "dpipe", "vde_plug", "wirefilter"):
        if shutil.which(tool) is None:
            return "needs " + tool
    probe = subprocess.run(["unshare", "-n", "nft", "add", "table", "inet", "zqprobe"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    return "" if probe.returncode == 0 else "nft cannot add a table in a network namespace here"


class HostRun(Run):
    """A run on namespace hosts: the same policy, faults and oracle; a node is a host."""

    def root(self, k):
        return self.d.root(k)

    def logs(self, k):
        return os.path.join(self.d.node_dir(k), "log")

    def supervisor_log(self):
        """Every host's node log; a host's own loss of group services is named with its node."""
        out = []
        for k in range(1, self.nodes + 1):
            path = os.path.join(self.d.node_dir(k), "zqnoded.log")
            if os.path.exists(path):
                out.append(open(path, errors="replace").read().replace("zqnoded: cpg_dispatch:",
                                                                      "zqnoded: node %d: group services stop," % k))
        return "\n".join(out)

    def setup(self):
        self.folder = tempfile.mkdtemp(prefix="zqhosts%d-" % self.seed, dir=self.a.tmp)
        self.d = Hosts(self.a.programs, self.folder, self.a.scale, self.a.asan, self.nodes)
        self.apps = os.path.join(self.folder, "apps")
        os.makedirs(self.apps)
        self.write_scripts()
        self.blocked = set()   # hosts with dropping rules (cut or partition)
        self.losing = set()    # hosts with random loss
        self.delayed = set()   # hosts whose link is delayed
        rc, out = self.d.hosts("up", self.nodes, "--wired")
        if rc != 0:
            raise RuntimeError("hosts: " + out)
        prog = lambda p: os.path.join(self.a.programs, p)
        peers = []
        for k in range(1, self.nodes + 1):
            peers += ["--host", "%d,h%d,10.77.0.%d" % (k, k, k)]
        for k in range(1, self.nodes + 1):
            rc, out = self.d.domain("host", "init", "--root", self.root(k), "--cluster", "camp", "--node", str(k), *peers,
                                    "--rm", prog("testres/testresd"), "--rm", prog("globalres/globalresd"),
                                    "--rm", prog("daemon/recoveryd"), "--key", os.path.join(self.folder, "cluster.key"),
                                    "--corosync")
            if rc != 0:
                raise RuntimeError("host init: " + out)
            b = os.path.join(self.root(k), "usr/sbin/qopl/bin")
            os.makedirs(b, exist_ok=True)
            for f in ("DROMA_LOGIC.DVS", "stopvelmar"):
                shutil.copy(os.path.join(self.a.build, "daemon/bridge/deck", f), b)
        for k in range(1, self.nodes + 1):
            self.start_host(k)
        self.ids = {}
        end = time.time() + 180
        while len(self.ids) < self.nodes and time.time() < end:
            for k in range(1, self.nodes + 1):
                rows = self.d.values(1, "NRV.PeerNode", 'Name=="h%d"' % k, "NodeIDs")
                if rows and rows[0].get("NodeIDs"):
                    self.ids[k] = rows[0]["NodeIDs"].strip("{}")
            time.sleep(0.3)
        if len(self.ids) < self.nodes:
            raise RuntimeError("peers not known: %s" % self.ids)
        if not self.wait_master(range(1, self.nodes + 1), 180):
            raise RuntimeError("no master: " + self.d.status())

    def start_host(self, k):
        rc, out = self.d.inside(k, os.path.join(self.d.tools, "zqdomain"), "host", "start", "--root", self.root(k),
                                "--wait", "120")
        if rc != 0:
            raise RuntimeError("host %d start: %s" % (k, out))

    def node_down(self, k):
        """A crash: every process of the host killed at once."""
        self.down_nodes.add(k)
        rc, out = self.d.hosts("kill", k)
        # The crash is when every process of the host was stopped (the script says when), not
        # when the script returned.
        stopped = re.findall(r"^(\d{13})$", out, re.M)
        self.downs.append((int(stopped[-1]) if stopped else now_ms(), k, "down"))
        if rc != 0:
            self.fail("host %d crash: %s" % (k, out))
        self.lose_apps(k)

    def node_up(self, k):
        rc, out = self.d.hosts("start", k)
        if rc != 0:
            self.fail("host %d corosync start: %s" % (k, out))
        rc, out = self.d.inside(k, os.path.join(self.d.tools, "zqdomain"), "host", "start", "--root", self.root(k),
                                "--wait", "120")
        self.downs.append((now_ms(), k, "up"))
        self.down_nodes.discard(k)
        if rc != 0:
            self.fail("host %d start: %s" % (k, out))

    def cut_off(self, lost, start):
        """A fault that may leave the hosts `lost` without quorum began at start (ms)."""
        self.cuts.append((start, None, set(lost)))

    def cut_ends(self):
        self.note_resets()
        if self.cuts and self.cuts[-1][1] is None:
            self.cuts[-1] = (self.cuts[-1][0], now_ms(), self.cuts[-1][2])

    def inject(self, kind, p):
        up = [k for k in range(1, self.nodes + 1) if k not in self.down_nodes]
        node = p["node"] if p["node"] in up else (up[p["node"] % len(up)] if up else 1)
        if kind == "partition":
            self.injected[kind] = self.injected.get(kind, 0) + 1
            self.log("fault %s %s" % (kind, p))
            a, b = p["sides"]
            lost = {k for side in p["sides"] if len([n for n in side if n not in self.down_nodes]) * 2 <= self.nodes
                    for k in side}
            self.cut_off(lost, now_ms())
            for k in a:
                rc, out = self.d.hosts("block", k, *b)
                if rc != 0:
                    self.fail("partition: " + out)
                self.blocked.add(k)
            self.partitioned = True
            self.note_resets()
            self.hold(p["hold"])
            self.heal()
        elif kind in HOST_KINDS:
            self.injected[kind] = self.injected.get(kind, 0) + 1
            self.log("fault %s on host %d %s" % (kind, node, p))
            if kind == "corosync_killed":
                self.corosync_killed(node, p["hold"])
                return
            self.cut_off({node}, now_ms())
            if kind == "link_cut":
                way = ["both", "in", "out"][p["group"] % 3]
                rc, out = self.d.hosts("block", node, *([] if way == "both" else [way]))
                self.blocked.add(node)
            elif kind == "packet_loss":
                rc, out = self.d.hosts("lose", node, 10 + p["group"] % 5 * 10)
                self.losing.add(node)
            else:
                rc, out = self.d.hosts("wire", node, "delay", 50 + p["group"] * 4)
                self.delayed.add(node)
            if rc != 0:
                self.fail("%s on host %d: %s" % (kind, node, out))
            self.hold(p["hold"])
            self.mend(node)
            self.cut_ends()
        else:
            super().inject(kind, p)

    def mend(self, k):
        if k in self.blocked:
            self.d.hosts("unblock", k)
            self.blocked.discard(k)
        if k in self.losing:
            self.d.hosts("unlose", k)
            self.losing.discard(k)
        if k in self.delayed:
            self.d.hosts("wire", k, "delay", 0)
            self.delayed.discard(k)

    def corosync_killed(self, k, hold):
        """Corosync of host k killed; its node process, which no longer has group services, is
        restarted with it once the hold is over (the rest of the host crashes then)."""
        self.cut_off({k}, now_ms())
        rc, out = self.d.run(["sh", "-c", "kill -9 $(cat %s/h%d/corosync.pid)" % (self.d.net, k)])
        if rc != 0:
            self.fail("corosync of host %d: %s" % (k, out))
        self.hold(hold)
        self.note_resets()
        self.node_down(k)
        self.cut_ends()
        self.node_up(k)

    def heal(self):
        for k in sorted(self.blocked):
            self.mend(k)
        self.partitioned = False
        self.cut_ends()

    def settle(self):
        if self.partitioned:
            self.heal()
        for k in sorted(self.blocked | self.losing | self.delayed):
            self.mend(k)
        for k in sorted(self.down_nodes):
            self.node_up(k)
        self.wait_master(range(1, self.nodes + 1), 180)
        for cls, name, nid in self.pending_resets:
            self.d.rmc(self.live_node(), "reset", cls, "-s", 'Name=="%s" && ResourceType==0 && NodeIDs==%s' % (name, nid))

    def stop_all(self):
        for k in range(1, self.nodes + 1):
            self.d.inside(k, os.path.join(self.d.tools, "zqdomain"), "host", "stop", "--root", self.root(k), "30",
                          timeout=60)

    def release(self):
        self.d.hosts("down")


def percentile(xs, q):
    if not xs:
        return 0.0
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(q * (len(xs) - 1))))]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="build folder (deck, tools)")
    ap.add_argument("--asan", help="sanitizer build folder whose programs run instead")
    ap.add_argument("--seeds", default="1", help="comma-separated seeds")
    ap.add_argument("--random-for", type=float, default=0, help="random seeds until this many seconds passed")
    ap.add_argument("--nodes", type=int, default=0, help="nodes (default: 3 to 5 from the seed)")
    ap.add_argument("--groups", type=int, default=2)
    ap.add_argument("--faults", type=int, default=6)
    ap.add_argument("--span", type=float, default=30, help="seconds over which the faults are spread")
    ap.add_argument("--kinds", help="comma-separated fault kinds (default: every kind; on hosts theirs too)")
    ap.add_argument("--hosts", action="store_true", help="namespace hosts (root) instead of a simulated domain")
    ap.add_argument("--scale", type=float, default=20)
    ap.add_argument("--bound", type=float, default=150, help="seconds a group may take to recover")
    ap.add_argument("--tmp", default=None)
    ap.add_argument("--summary", help="write the figures as JSON here")
    ap.add_argument("--keep-failed", action="store_true")
    ap.add_argument("--order", choices=("fail", "note"), default="fail",
                    help="a start-order violation fails the run (default) or is only noted")
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--verbose", action="store_true")
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    a.programs = os.path.abspath(a.asan) if a.asan else a.build
    if a.kinds is None:
        a.kinds = ",".join(FAULT_KINDS + NEW_KINDS + (HOST_KINDS if a.hosts else []))
    if a.hosts:
        why = hosts_skip_reason()
        if why:
            print("SKIPPED: namespace hosts cannot be made here: " + why, flush=True)
            return 77
    kind = HostRun if a.hosts else Run
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    results = []
    if a.random_for:
        end = time.time() + a.random_for
        while time.time() < end:
            results.append(kind(a, random.randrange(1, 10 ** 6)).execute())
            write_summary(a, results)
    else:
        for s in a.seeds.split(","):
            results.append(kind(a, int(s)).execute())
            write_summary(a, results)
    return 1 if any(r["failures"] for r in results) else 0


def write_summary(a, results):
    outages = [x for r in results for x in r["outages"]]
    kinds = {}
    for r in results:
        for k, n in r["injected"].items():
            kinds[k] = kinds.get(k, 0) + n
    summary = {"runs": len(results), "failed_runs": [r["seed"] for r in results if r["failures"]],
               "faults_by_kind": kinds, "group_outages_recovered": len(outages),
               "groups_not_recovered": sum(len(r.get("unrecovered", [])) for r in results),
               "recovery_p50_s": percentile(outages, 0.5), "recovery_p99_s": percentile(outages, 0.99),
               "double_online": sum(r.get("double_online", 0) for r in results),
               "config_lost": sum(r.get("config_lost", 0) for r in results), "results": results}
    if a.summary:
        with open(a.summary, "w") as f:
            json.dump(summary, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())
