// globalresd in a simulated domain of three nodes with real shell-script applications
// (application_domain_fixture.h): definitions, commands, health and events.
#include <fstream>
#include <map>
#include <vector>

#include "globalres/tests/application_domain_fixture.h"
#include "testing/test_env.h"

namespace zq::domain::testing {
namespace {

TEST_F(GlobalresDomainTest, DefinitionsAreValidated) {
  struct Case {
    std::string args;
    const char* message;
  } cases[] = {
      {app("a1", "UserName=zq-no-such-user"), "2661-010"},
      {"Name=a2 UserName=root StartCommand=start.sh " + quote("StopCommand=" + apps_ + "/stop.sh") + " " +
           quote("MonitorCommand=" + apps_ + "/monitor.sh"), "2661-011"},
      {app("a3", quote("MonitorCommand=" + apps_ + "/missing.sh")), "2661-011"},
      {app("a4", "MonitorCommandPeriod=0"), "2661-005"},
      {app("a5", "ResourceType=3"), "2661-008"},
      {app("a6", "RunCommandsSync=4"), "2661-009"},
      {app("a7", "ProtectionMode=2"), "2661-020"},
      {app("a8", "Variety=1"), "2661-001"},
  };
  for (const Case& c : cases) {
    RunResult d = rmc(2, "define NRV.Application " + c.args);
    EXPECT_NE(d.rc, 0) << c.args;
    EXPECT_NE(d.out.find(c.message), std::string::npos) << c.args << ": " << d.out;
  }
  EXPECT_EQ(rmc(1, "list NRV.Application Name").out.find("Name = a"), std::string::npos);
  // Accepted: synchronous modes 2 and 3, a period shorter than the time-out.
  RunResult ok = rmc(2, "define NRV.Application " + app("b1", "RunCommandsSync=3 MonitorCommandPeriod=3 MonitorCommandTimeout=10"));
  EXPECT_EQ(ok.rc, 0) << ok.out;
  // A change is validated too, and reaches every node.
  RunResult bad = rmc(3, "set NRV.Application -s 'Name == \"b1\" && ResourceType == 1' MonitorCommandPeriod=0");
  EXPECT_NE(bad.out.find("2661-005"), std::string::npos) << bad.out;
  RunResult badCmd = rmc(3, "set NRV.Application -s 'Name == \"b1\" && ResourceType == 1' StartCommand=relative");
  EXPECT_NE(badCmd.out.find("2661-011"), std::string::npos) << badCmd.out;
  RunResult badUser = rmc(3, "set NRV.Application -s 'Name == \"b1\" && ResourceType == 1' UserName=zq-no-such-user");
  EXPECT_NE(badUser.out.find("2661-010"), std::string::npos) << badUser.out;
  ASSERT_EQ(rmc(3, "set NRV.Application -s 'Name == \"b1\" && ResourceType == 1' MonitorCommandPeriod=7").rc, 0);
  EXPECT_TRUE(eventually([&] {
    std::string out = rmc(1, "list NRV.Application -s 'Name == \"b1\"' MonitorCommandPeriod").out;
    size_t n = 0;
    for (size_t p = out.find("MonitorCommandPeriod = 7"); p != std::string::npos; p = out.find("MonitorCommandPeriod = 7", p + 1)) ++n;
    return n == 4;
  }));
  ASSERT_EQ(rmc(1, "undefine NRV.Application -s 'Name == \"b1\" && ResourceType == 1'").rc, 0);
}

TEST_F(GlobalresDomainTest, OnlineAndOfflineFollowTheMonitor) {
  ASSERT_NO_FATAL_FAILURE(defineSeen(1, app("web", fixedOn(2) + " " + quote("InstanceName=inst 1")), "web", 2));
  std::string sel = "Name == \"web\"";
  RunResult on = watchUntil(2, sel, "OpState == 1", [&] {
    RunResult r = rmc(2, "online NRV.Application -s " + quote(sel));
    EXPECT_EQ(r.rc, 0) << r.out;
  });
  EXPECT_EQ(on.rc, 0) << on.out;
  EXPECT_NE(on.out.find("OpState = 1"), std::string::npos) << on.out;
  EXPECT_TRUE(std::filesystem::exists(apps_ + "/web.pid"));
  RunResult off = watchUntil(2, sel, "OpState == 2", [&] {
    RunResult r = rmc(1, "offline NRV.Application -s " + quote(sel));
    EXPECT_EQ(r.rc, 0) << r.out;
  });
  EXPECT_EQ(off.rc, 0) << off.out;
  EXPECT_FALSE(std::filesystem::exists(apps_ + "/web.pid"));
  // The audit trail of node 2: the requests, the commands' outcomes and the monitor's states.
  std::string audit = slurp(dir_ + "/nodes/2/root/var/zq/c1/log/mc/NRV.Sontor/trace_summary");
  for (const char* line : {"Online request: web ", "Start: web 0x", "Offline request: web ", "Stop: web 0x",
                           "succeeded, exit status 0", "web: 2 -> 1 0x", "web: 1 -> 2 0x"})
    EXPECT_NE(audit.find(line), std::string::npos) << line << "\n" << audit;
  // An online resource cannot be undefined.
  ASSERT_EQ(watchUntil(2, sel, "OpState == 1", [&] { rmc(2, "online NRV.Application -s " + quote(sel)); }).rc, 0);
  RunResult u = rmc(2, "undefine NRV.Application -s " + quote(sel));
  EXPECT_NE(u.out.find("2661-024"), std::string::npos) << u.out;
  // With the force option it is.
  zq_resource_handle_t web = handleOf("web");
  auto session = sessionOn(3);
  ASSERT_TRUE(session->isOpen()) << session->openError();
  zq_structured_data_t* force = zq_alloc_sd(1);
  force->elems[0].data_type = ZQ_UINT32;
  force->elems[0].value.val_uint32 = 1;
  RMACUndefineResourceRequestV1 undef(&web, 1, force);
  RMACResponseBaseV1 rsp;
  EXPECT_EQ(session->submitRequest(&undef, &rsp), 0);
  EXPECT_EQ(rsp.getResponse() ? rsp.getResponse()->mc_errnum : -1, 0);
  zq_value_t fv;
  fv.ptr_sd = force;
  zq_free_value(ZQ_SD_PTR, fv);
  EXPECT_TRUE(eventually([&] { return rmc(1, "list NRV.Application -s " + quote(sel) + " Name").out.find("web") == std::string::npos; }));
}

TEST_F(GlobalresDomainTest, AsynchronousFailuresCarryExitCodeAndOutput) {
  // Resets run from version 2.2.0.0 on.
  ASSERT_EQ(rmc(1, "set-class NRV.DROMAControl ActiveVersion=2.2.0.0").rc, 0);
  script("slow.sh", "exec sleep 60");
  struct Case {
    const char* verb;
    std::string attrs;
    const char* message;
    const char* exit;
  } cases[] = {
      {"online", quote("StartCommand=" + apps_ + "/fail.sh"), "2661-006", "exit code is 3"},
      {"offline", quote("StopCommand=" + apps_ + "/fail.sh"), "2661-007", "exit code is 3"},
      {"reset", quote("StopCommand=" + apps_ + "/fail.sh"), "2661-016", "exit code is 3"},
      {"offline", "StopCommandTimeout=1 " + quote("StopCommand=" + apps_ + "/slow.sh"), "2661-018", "exit code is -9"},
      {"reset", "StopCommandTimeout=1 " + quote("StopCommand=" + apps_ + "/slow.sh"), "2661-019", "exit code is -9"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "bad" + std::to_string(++n);
    ASSERT_EQ(rmc(1, "define NRV.Application " + app(name, fixedOn(1) + " " + c.attrs)).rc, 0);
    RunResult r = rmc(1, std::string(c.verb) + " NRV.Application -s " + quote("Name == \"" + name + "\""));
    EXPECT_NE(r.rc, 0) << name;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << name << ": " << r.out;
    EXPECT_NE(r.out.find(c.exit), std::string::npos) << name << ": " << r.out;
    if (c.exit == std::string("exit code is 3")) {
      EXPECT_NE(r.out.find("out-line"), std::string::npos) << name << ": " << r.out;
      EXPECT_NE(r.out.find("err-line"), std::string::npos) << name << ": " << r.out;
    }
  }
  EXPECT_NE(errorLog(1).find("start/stop command timed out"), std::string::npos) << errorLog(1);
  EXPECT_NE(errorLog(1).find("received reset request"), std::string::npos) << errorLog(1);
}

TEST(GlobalresAlone, ExitsWithoutRestartOutsideAPeerDomain) {
  zq::testing::TempRoot root;
  ::unsetenv("ZQ_DOMAIN");
  std::string rm = std::filesystem::absolute(buildDir() + "/globalres/globalresd").lexically_normal().string();
  RunResult r = run("env ZQ_ROOT=" + root.path() + " timeout 60 " + rm);
  EXPECT_EQ(r.rc, 255) << r.out;
}

TEST_F(GlobalresDomainTest, CommandsSeeExactlyTheirEnvironment) {
  ASSERT_NO_FATAL_FAILURE(defineSeen(1,
                                     app("envy", fixedOn(3) + " RunCommandsSync=0 " +
                                                     quote("StartCommand=" + apps_ + "/env.sh") +
                                                     " InstanceName=i1 InstanceLocation=/srv/i1"),
                                     "envy", 3));
  RunResult r = rmc(3, "online NRV.Application -s 'Name == \"envy\"'");
  EXPECT_EQ(r.rc, 0) << r.out;
  std::ifstream in(apps_ + "/env.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The shell adds PWD and the like; every variable of the resource manager's own is one of these.
  EXPECT_NE(text.find("VELMAR_RESET=0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("VELMAR_INSTANCE_NAME=i1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("VELMAR_INSTANCE_LOCATION=/srv/i1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("ZQ_"), std::string::npos) << text;
  EXPECT_EQ(text.find("VELMAR_SUPPORTING"), std::string::npos) << text;
}

TEST_F(GlobalresDomainTest, FloatingApplicationHasAConstituentOnEachNode) {
  // The constituents share their commands; each node's resource manager runs in its own folder,
  // so the pid file there is that node's.
  script("nstart.sh", "echo $$ > \"$PWD/$1.pid\"");
  script("nstop.sh", "rm -f \"$PWD/$1.pid\"");
  script("nmonitor.sh", "test -f \"$PWD/$1.pid\" && exit 1; exit 2");
  ASSERT_EQ(rmc(2, "define NRV.Application " + app("flo", quote("StartCommand=" + apps_ + "/nstart.sh flo") + " " +
                                                              quote("StopCommand=" + apps_ + "/nstop.sh flo") + " " +
                                                              quote("MonitorCommand=" + apps_ + "/nmonitor.sh flo"))).rc,
            0);
  EXPECT_TRUE(eventually([&] {
    std::string out = rmc(3, "list NRV.Application -s 'Name == \"flo\" && ResourceType == 0' Name").out;
    size_t n = 0;
    for (size_t p = out.find("Name = flo"); p != std::string::npos; p = out.find("Name = flo", p + 1)) ++n;
    return n == 3;
  }));
  std::string aggregate = "Name == \"flo\" && ResourceType == 1";
  RunResult on = watchUntil(1, aggregate, "OpState == 1", [&] {
    RunResult r = rmc(1, "online NRV.Application -s " + quote(aggregate) + " --node node3");
    EXPECT_EQ(r.rc, 0) << r.out;
  });
  EXPECT_EQ(on.rc, 0) << on.out;
  // An aggregate is not a constituent: it refuses the event.
  RunResult refused = rmc(1, "action NRV.Application -s " + quote(aggregate) + " SendKRTevent " + quote("KRTevent=C1;severity=FATAL;END"));
  EXPECT_NE(refused.out.find("2661-028"), std::string::npos) << refused.out;
  // The aggregate's HealthState follows its constituents': an event on node 3's raises it. The
  // watch's first event comes once the aggregate watches its constituents.
  std::string watch = watchInBackground(2, "NRV.Application", aggregate, "HealthState != HealthState@P", 10, "HealthState");
  std::string constituents = "Name == \"flo\" && ResourceType == 0";
  RunResult krt = rmc(2, "action NRV.Application -s " + quote(constituents) + " SendKRTevent " +
                             quote("KRTevent=C1;severity=CRITICAL;msg=hot;END"));
  EXPECT_NE(krt.out.find("2661-028"), std::string::npos) << krt.out;  // the two offline ones refuse
  EXPECT_TRUE(eventually([&] {
    auto seen = attrValues(slurp(watch), "HealthState");
    return !seen.empty() && seen.back() == "4096";
  })) << slurp(watch);
  EXPECT_EQ(attrValues(rmc(3, "list NRV.Application -s " + quote(aggregate) + " HealthState").out, "HealthState"),
            std::vector<std::string>{"4096"});
  // Once nobody watches it, the aggregate no longer monitors HealthState (an aggregate's query
  // reports only what it monitors), while a query of a constituent asks the constituent itself.
  stopWatch(watch);
  EXPECT_TRUE(eventually([&] {
    return attrValues(rmc(1, "list NRV.Application -s " + quote(aggregate) + " HealthState").out, "HealthState").empty();
  })) << rmc(1, "list NRV.Application -s " + quote(aggregate) + " HealthState").out;
  EXPECT_EQ(attrValues(rmc(1, "list NRV.Application -s " + quote(constituents + " && OpState == 1") + " HealthState").out,
                       "HealthState"),
            std::vector<std::string>{"4096"});
}

TEST_F(GlobalresDomainTest, StartTimeOutKillsTheCommandAndWhatItStarted) {
  // The start leaves a child behind that would outlive it.
  script("slow.sh", "sleep 60 >/dev/null 2>&1 & echo $! > " + apps_ + "/slow.child; sleep 60");
  ASSERT_EQ(rmc(1, "define NRV.Application " +
                       app("slow", fixedOn(1) + " StartCommandTimeout=2 " + quote("StartCommand=" + apps_ + "/slow.sh"))).rc, 0);
  RunResult r = rmc(1, "online NRV.Application -s 'Name == \"slow\"'");
  EXPECT_NE(r.rc, 0);
  EXPECT_NE(r.out.find("2661-017"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit code is -9"), std::string::npos) << r.out;
  pid_t child = static_cast<pid_t>(std::atoi(slurp(apps_ + "/slow.child").c_str()));
  ASSERT_GT(child, 0);
  EXPECT_TRUE(eventually([&] { return ::kill(child, 0) != 0; }));
  ::kill(child, SIGKILL);
}

TEST_F(GlobalresDomainTest, ANodeDownAndTheDomainsStopEndWhatCommandsDetached) {
  // The start leaves a child in a session of its own whose parent has ended (a double fork).
  script("detach.sh", "setsid sh -c 'sleep 1000 & echo $! > " + apps_ + "/$1.child' sh $1 </dev/null >/dev/null 2>&1; echo $$ > " +
                          apps_ + "/$1.pid");
  auto child = [&](const std::string& name) { return static_cast<pid_t>(std::atoi(slurp(apps_ + "/" + name + ".child").c_str())); };
  // Running: present and not a zombie nobody collected yet.
  auto running = [](pid_t pid) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    return !stat.empty() && stat.find(") Z ") == std::string::npos;
  };
  for (int node : {2, 3}) {
    std::string name = "d" + std::to_string(node);
    ASSERT_NO_FATAL_FAILURE(defineSeen(1, app(name, fixedOn(node) + " " + quote("StartCommand=" + apps_ + "/detach.sh " + name)),
                                       name, node));
    RunResult on = rmc(node, "online NRV.Application -s " + quote("Name == \"" + name + "\""));
    ASSERT_EQ(on.rc, 0) << on.out;
    ASSERT_TRUE(eventually([&] { return child(name) > 0 && running(child(name)); })) << name;
  }
  RunResult down = domain("node " + dir_ + " 2 down");
  ASSERT_EQ(down.rc, 0) << down.out;
  EXPECT_TRUE(eventually([&] { return !running(child("d2")); }, 1000));
  EXPECT_TRUE(running(child("d3")));
  RunResult stop = domain("stop " + dir_);
  ASSERT_EQ(stop.rc, 0) << stop.out;
  EXPECT_TRUE(eventually([&] { return !running(child("d3")); }, 1000));
  for (const char* name : {"d2", "d3"}) {
    if (child(name) > 0) ::kill(child(name), SIGKILL);
  }
}

TEST_F(GlobalresDomainTest, AStartCommandThatCannotRunSaysWhy) {
  script("nointerp.sh", "exit 0");
  std::ofstream(apps_ + "/nointerp.sh") << "#!/no/such/interpreter\nexit 0\n";
  script("noexec.sh", "exit 0");
  struct Case {
    const char* name;
    const char* script;
    const char* why;
  } cases[] = {{"ni", "nointerp.sh", "No such file or directory (errno 2)"},
               {"nx", "noexec.sh", "Permission denied (errno 13)"}};
  for (const Case& c : cases) {
    std::string command = apps_ + "/" + c.script;
    ASSERT_EQ(rmc(1, "define NRV.Application " + app(c.name, fixedOn(1) + " " + quote("StartCommand=" + command))).rc, 0);
  }
  ::chmod((apps_ + "/noexec.sh").c_str(), 0644);  // after the definition's own check
  std::string out = dir_ + "/nodes/1/log/globalresd.out";
  for (const Case& c : cases) {
    std::string said = "cannot run \"" + apps_ + "/" + c.script + "\" as user root: " + c.why;
    RunResult on = rmc(1, "online NRV.Application -s " + quote("Name == \"" + std::string(c.name) + "\""));
    EXPECT_NE(on.rc, 0) << c.name;
    EXPECT_NE(on.out.find("2661-006"), std::string::npos) << on.out;
    EXPECT_NE(on.out.find(said), std::string::npos) << on.out;
    EXPECT_TRUE(eventually([&] { return errorLog(1).find(std::string(c.name) + ": start command " + said) != std::string::npos; }))
        << errorLog(1);
    EXPECT_NE(errorLog(1).find("could not run the start, stop or reset command"), std::string::npos) << errorLog(1);
    // Once per failed run.
    std::string line = std::string(c.name) + ": start command " + said;
    std::string text = slurp(out);
    size_t n = 0;
    for (size_t p = text.find(line); p != std::string::npos; p = text.find(line, p + 1)) ++n;
    EXPECT_EQ(n, 1u) << text;
  }
}

TEST_F(GlobalresDomainTest, HealthCommandAndKrtEventsSetHealthState) {
  script("health.sh", "exit 42");
  ASSERT_NO_FATAL_FAILURE(defineSeen(
      1, app("hl", fixedOn(2) + " HealthCommandPeriod=5 " + quote("HealthCommand=" + apps_ + "/health.sh")), "hl", 2));
  std::string sel = "Name == \"hl\"";
  ASSERT_EQ(watchUntil(2, sel, "OpState == 1", [&] { rmc(2, "online NRV.Application -s " + quote(sel)); }).rc, 0);
  // Monitoring HealthState of an online resource runs the health command at once.
  RunResult health = watchUntil(2, sel, "HealthState == 42", [] {}, "HealthState", 1);
  EXPECT_EQ(health.rc, 0) << health.out;
  EXPECT_NE(health.out.find("HealthState = 42"), std::string::npos) << health.out;
  // A severity at least the current state raises it and sets the message; a lower one is ignored.
  RunResult krt = watchUntil(2, sel, "HealthState == 4096", [&] {
    RunResult a = rmc(1, "action NRV.Application -s " + quote(sel) + " SendKRTevent " +
                             quote("KRTevent=C1;severity=CRITICAL;msg=disk full;END"));
    EXPECT_EQ(a.rc, 0) << a.out;
  }, "HealthState HealthMessage");
  EXPECT_EQ(krt.rc, 0) << krt.out;
  // The state is reported before the message is set: the message is read afterwards.
  RunResult msg = watchUntil(2, sel, "HealthState > 0", [] {}, "HealthMessage", 1);
  EXPECT_NE(msg.out.find("HealthMessage = disk full"), std::string::npos) << msg.out;
  RunResult bad = rmc(2, "action NRV.Application -s " + quote(sel) + " SendKRTevent");
  EXPECT_NE(bad.out.find("2661-026"), std::string::npos) << bad.out;
}

TEST_F(GlobalresDomainTest, KrtEventsRaiseClearAndGoWithTheOnlineState) {
  ASSERT_NO_FATAL_FAILURE(defineSeen(1, app("kr", fixedOn(2)), "kr", 2));
  std::string sel = "Name == \"kr\"";
  ASSERT_EQ(watchUntil(2, sel, "OpState == 1", [&] { rmc(2, "online NRV.Application -s " + quote(sel)); }).rc, 0);
  // While HealthState and HealthMessage are watched, a query reports them; the state follows the
  // monitor while OpState is watched.
  std::string watch = watchInBackground(2, "NRV.Application", sel, "HealthState != HealthState@P", 50,
                                        "HealthState HealthMessage OpState");
  auto health = [&] {
    RunResult l = rmc(2, "list NRV.Application -s " + quote(sel) + " HealthState HealthMessage");
    auto st = attrValues(l.out, "HealthState"), msg = attrValues(l.out, "HealthMessage");
    return (st.empty() ? "-" : st[0]) + "/" + (msg.empty() ? "-" : msg[0]);
  };
  auto krt = [&](const std::string& text) {
    RunResult a = rmc(1, "action NRV.Application -s " + quote(sel) + " SendKRTevent " + quote("KRTevent=" + text));
    EXPECT_EQ(a.rc, 0) << text << ": " << a.out;
  };
  EXPECT_EQ(health(), "256/");  // the first value after going online
  krt("C1;severity=CRITICAL;msg=disk full;END");
  EXPECT_EQ(health(), "4096/disk full");
  krt("C1;severity=WARNING;msg=ignored;END");  // lower: ignored
  EXPECT_EQ(health(), "4096/disk full");
  krt("C1;severity=NONSENSE;END");  // unknown severity counts as UNKNOWN (256): lower
  EXPECT_EQ(health(), "4096/disk full");
  krt("KOV_Clearing;severity=FATAL;msg=x;END");
  EXPECT_EQ(health(), "256/");
  krt("C1;severity=FATAL;END");  // raised, the message is kept when none is given
  EXPECT_EQ(health(), "8192/");
  krt("C1;severity=FATAL;msg=down;END");
  EXPECT_EQ(health(), "8192/down");
  // Going offline: HealthState 0 and no message.
  ASSERT_EQ(rmc(2, "offline NRV.Application -s " + quote(sel)).rc, 0);
  EXPECT_TRUE(eventually([&] { return health() == "0/"; })) << health();
  RunResult off = rmc(1, "action NRV.Application -s " + quote(sel) + " SendKRTevent " + quote("KRTevent=C1;severity=FATAL;END"));
  EXPECT_NE(off.out.find("2661-028"), std::string::npos) << off.out;
  stopWatch(watch);
}

TEST_F(GlobalresDomainTest, MonitorAndHealthFailuresAreLogged) {
  // A monitor command that disappears is not run: state unknown, logged, tried again.
  script("gone.sh", "test -f " + apps_ + "/$1.pid && exit 1; exit 2");
  script("hang.sh", "exec sleep 60");
  ASSERT_EQ(rmc(1, "define NRV.Application " + app("mf", fixedOn(1) + " " + quote("MonitorCommand=" + apps_ + "/gone.sh mf"))).rc, 0);
  std::string mf = "Name == \"mf\"";
  std::string watch = watchInBackground(1, "NRV.Application", mf, "OpState != OpState@P", 50, "OpState");
  RunResult refresh = rmc(1, "action NRV.Application -s " + quote(mf) + " refreshOpState");
  EXPECT_EQ(refresh.rc, 0) << refresh.out;
  std::filesystem::remove(apps_ + "/gone.sh");
  EXPECT_TRUE(eventually([&] { return errorLog(1).find("could not run the monitor command") != std::string::npos; }))
      << errorLog(1);
  EXPECT_EQ(attrValues(rmc(1, "list NRV.Application -s " + quote(mf) + " OpState").out, "OpState"),
            std::vector<std::string>{"0"});
  stopWatch(watch);
  // A health command that hangs is killed at its time-out and logged.
  ASSERT_EQ(rmc(1, "define NRV.Application " + app("hf", fixedOn(1) + " HealthCommandTimeout=1 " +
                                                        quote("HealthCommand=" + apps_ + "/hang.sh"))).rc, 0);
  std::string hf = "Name == \"hf\"";
  ASSERT_EQ(watchUntil(1, hf, "OpState == 1", [&] { rmc(1, "online NRV.Application -s " + quote(hf)); }).rc, 0);
  std::string hw = watchInBackground(1, "NRV.Application", hf, "HealthState != HealthState@P", 50, "HealthState");
  EXPECT_TRUE(eventually([&] { return errorLog(1).find("health command timed out") != std::string::npos; }))
      << errorLog(1);
  stopWatch(hw);
}

TEST_F(GlobalresDomainTest, FromVersionTwoTwoTheStateFollowsTheCommandInProgress) {
  script("noop.sh", "exit 0");
  ASSERT_EQ(rmc(1, "set-class NRV.DROMAControl ActiveVersion=2.2.0.0").rc, 0);
  // A monitor time-out (unknown) would end either pending state: the time-out (12 seconds of
  // real time at the test's time scale) outlasts a monitor run on a loaded machine, sanitized.
  const std::string slowMonitor = " MonitorCommandTimeout=600 ";
  ASSERT_EQ(rmc(1, "define NRV.Application " +
                       app("nup", fixedOn(2) + slowMonitor + quote("StartCommand=" + apps_ + "/noop.sh"))).rc, 0);
  ASSERT_NO_FATAL_FAILURE(
      defineSeen(1, app("stk", fixedOn(2) + slowMonitor + quote("StopCommand=" + apps_ + "/noop.sh")), "stk", 2));
  // A start that never comes up stays pending online: the monitor's offline is filtered out.
  std::string nup = "Name == \"nup\"";
  RunResult pending = watchUntil(2, nup, "OpState == 5", [&] {
    EXPECT_TRUE(eventually([&] { return rmc(2, "online NRV.Application -s " + quote(nup)).rc == 0; }));
  });
  EXPECT_EQ(pending.rc, 0) << pending.out;
  RunResult again = rmc(2, "online NRV.Application -s " + quote(nup));
  EXPECT_NE(again.out.find("2661-029"), std::string::npos) << again.out;
  // A stop that does not work leaves it pending offline, and another stop is refused.
  std::string stk = "Name == \"stk\"";
  ASSERT_EQ(watchUntil(2, stk, "OpState == 1", [&] { rmc(2, "online NRV.Application -s " + quote(stk)); }).rc, 0);
  RunResult pendingOff = watchUntil(2, stk, "OpState == 6", [&] {
    RunResult r = rmc(2, "offline NRV.Application -s " + quote(stk));
    EXPECT_EQ(r.rc, 0) << r.out;
  });
  EXPECT_EQ(pendingOff.rc, 0) << pendingOff.out;
  RunResult stopAgain = rmc(2, "offline NRV.Application -s " + quote(stk));
  EXPECT_NE(stopAgain.rc, 0);
  EXPECT_NE(stopAgain.out.find("2661-030"), std::string::npos) << stopAgain.out;
  // A reset whose stop does not work ends stuck online when the watchdog fires.
  RunResult stuck = watchUntil(2, stk, "OpState == 4", [&] {
    RunResult r = rmc(2, "reset NRV.Application -s " + quote(stk));
    EXPECT_EQ(r.rc, 0) << r.out;
  });
  EXPECT_EQ(stuck.rc, 0) << stuck.out;
}

TEST_F(GlobalresDomainTest, FromVersionTwoTwoAStartThatDoesNotComeUpEndsFailedOffline) {
  // The start leaves a trace but no process; the monitor reports failed offline for that.
  script("tried.sh", "touch " + apps_ + "/$1.tried");
  script("monitor3.sh", "test -f " + apps_ + "/$1.pid && exit 1; test -f " + apps_ + "/$1.tried && exit 3; exit 2");
  script("reset.sh", "echo VELMAR_RESET=$VELMAR_RESET > " + apps_ + "/$1.reset; rm -f " + apps_ + "/$1.pid");
  ASSERT_EQ(rmc(1, "set-class NRV.DROMAControl ActiveVersion=2.2.0.0").rc, 0);
  ASSERT_NO_FATAL_FAILURE(defineSeen(1, app("dud", fixedOn(3) + " " + quote("StartCommand=" + apps_ + "/tried.sh dud") +
                                                     " " + quote("MonitorCommand=" + apps_ + "/monitor3.sh dud")),
                                     "dud", 3));
  ASSERT_NO_FATAL_FAILURE(defineSeen(1, app("rst", fixedOn(3) + " " + quote("StopCommand=" + apps_ + "/reset.sh rst")),
                                     "rst", 3));
  std::string dud = "Name == \"dud\"";
  RunResult failed = watchUntil(3, dud, "OpState == 3", [&] {
    RunResult r = rmc(3, "online NRV.Application -s " + quote(dud));
    EXPECT_EQ(r.rc, 0) << r.out;
  });
  EXPECT_EQ(failed.rc, 0) << failed.out;
  // Failed offline is not online: it can be undefined.
  RunResult u = rmc(3, "undefine NRV.Application -s " + quote(dud));
  EXPECT_EQ(u.rc, 0) << u.out;
  // A reset that works: the stop command sees VELMAR_RESET=1, the state ends offline and the
  // watchdog (15 s of the daemon's clock) no longer fires.
  std::string rst = "Name == \"rst\"";
  ASSERT_EQ(watchUntil(3, rst, "OpState == 1", [&] { rmc(3, "online NRV.Application -s " + quote(rst)); }).rc, 0);
  RunResult off = watchUntil(3, rst, "OpState == 2", [&] {
    RunResult r = rmc(3, "reset NRV.Application -s " + quote(rst));
    EXPECT_EQ(r.rc, 0) << r.out;
  });
  EXPECT_EQ(off.rc, 0) << off.out;
  EXPECT_EQ(slurp(apps_ + "/rst.reset"), "VELMAR_RESET=1\n");
  ::poll(nullptr, 0, 800);
  EXPECT_EQ(attrValues(rmc(3, "list NRV.Application -s " + quote(rst) + " OpState").out, "OpState"),
            std::vector<std::string>{"2"});
  EXPECT_NE(errorLog(3).find("received reset request"), std::string::npos) << errorLog(3);
}

TEST_F(GlobalresDomainTest, FromVersionTwoTwoAnApplicationBackOnlineAfterItsStopOrResetIsSeen) {
  // The monitor notes each offline reading. The stop waits until two came while it ran (the
  // first one's completion is handled before the next run starts), so its end is seen during
  // it; asked to, it then leaves the pid file behind, as another node's instance sharing it
  // would, and no offline is read after it.
  const std::string off = apps_ + "/back.off", pid = apps_ + "/back.pid", ret = apps_ + "/back.return",
                    ended = apps_ + "/back.stopped";
  script("monoff.sh", "test -f " + pid + " && exit 1; echo >> " + off + "; exit 2");
  script("seenstop.sh", "rm -f " + off + " " + pid + "; n=0; while [ $(cat " + off +
                            " 2>/dev/null | wc -l) -lt 2 ] && [ $n -lt 2000 ]; do sleep 0.01; n=$((n+1)); done; " +
                            "test -f " + ret + " && echo 1 > " + pid + "; touch " + ended + "; exit 0");
  ASSERT_EQ(rmc(1, "set-class NRV.DROMAControl ActiveVersion=2.2.0.0").rc, 0);
  ASSERT_NO_FATAL_FAILURE(defineSeen(1, app("back", fixedOn(2) + " StopCommandTimeout=1000 " +
                                                        quote("MonitorCommand=" + apps_ + "/monoff.sh") + " " +
                                                        quote("StopCommand=" + apps_ + "/seenstop.sh")),
                                     "back", 2));
  const std::string sel = "Name == \"back\"";
  auto opState = [&] { return attrValues(rmc(2, "list NRV.Application -s " + quote(sel) + " OpState").out, "OpState"); };
  using States = std::vector<std::string>;
  // Watched throughout, as the automation manager does: the monitor runs only while it is.
  const std::string watch = watchInBackground(2, "NRV.Application", sel, "OpState != OpState@P", 1000, "OpState");
  ASSERT_EQ(rmc(2, "online NRV.Application -s " + quote(sel)).rc, 0);
  ASSERT_TRUE(eventually([&] { return opState() == States{"1"}; }));
  std::ofstream(ret) << "1\n";
  RunResult r = rmc(2, "offline NRV.Application -s " + quote(sel));
  ASSERT_EQ(r.rc, 0) << r.out;
  // Online again only once the stop has ended: while it runs only offline is taken.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ended); }));
  EXPECT_TRUE(eventually([&] { return opState() == States{"1"}; })) << "the return after the stop is not seen";
  // A reset of an offline resource reads offline throughout; a return after it is seen too.
  std::filesystem::remove(ret);
  std::filesystem::remove(pid);
  ASSERT_TRUE(eventually([&] { return opState() == States{"2"}; }));
  r = rmc(2, "reset NRV.Application -s " + quote(sel));
  ASSERT_EQ(r.rc, 0) << r.out;
  std::filesystem::remove(off);
  ASSERT_TRUE(eventually([&] { return slurp(off).size() >= 2; })) << slurp(off);
  std::ofstream(pid) << "1\n";
  EXPECT_TRUE(eventually([&] { return opState() == States{"1"}; })) << "the return after the reset is not seen";
  stopWatch(watch);
}

TEST_F(GlobalresDomainTest, RunCommandsSyncDecidesHowCommandsRun) {
  // Asynchronous modes (1, 3) report a failing start; synchronous ones (0, 2) leave it to the
  // monitor. Every command runs in a process group of its own, so a time-out also ends what
  // the command started.
  script("spawn.sh", "sleep 5 >/dev/null 2>&1 & echo $! > " + apps_ + "/$1.child; wait");
  auto alive = [&](const std::string& name) {
    std::string pid = slurp(apps_ + "/" + name + ".child");
    return !pid.empty() && ::kill(std::atoi(pid.c_str()), 0) == 0;
  };
  struct Case {
    int mode;
    bool reportsFailure;
  } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}};
  for (const Case& c : cases) {
    std::string m = std::to_string(c.mode);
    ASSERT_EQ(rmc(1, "define NRV.Application " + app("f" + m, fixedOn(1) + " RunCommandsSync=" + m + " " +
                                                         quote("StartCommand=" + apps_ + "/fail.sh"))).rc, 0);
    RunResult r = rmc(1, "online NRV.Application -s " + quote("Name == \"f" + m + "\""));
    EXPECT_EQ(r.rc != 0, c.reportsFailure) << m << ": " << r.out;
    EXPECT_EQ(r.out.find("2661-006") != std::string::npos, c.reportsFailure) << m << ": " << r.out;
    // A monitor that hangs is killed at its time-out, logged, and the state is unknown. The
    // time-out (half a second of real time at the test's time scale) leaves the script time to
    // start its child on a loaded machine, and ends well before the child's own 5 seconds.
    std::string name = "m" + m;
    ASSERT_EQ(rmc(1, "define NRV.Application " + app(name, fixedOn(1) + " RunCommandsSync=" + m +
                                                         " MonitorCommandTimeout=25 MonitorCommandPeriod=600 " +
                                                         quote("MonitorCommand=" + apps_ + "/spawn.sh " + name))).rc, 0);
    RunResult w = watchUntil(1, "Name == \"" + name + "\"", "OpState == 0", [] {}, "OpState", 1);
    EXPECT_NE(w.out.find("OpState = 0"), std::string::npos) << m << ": " << w.out;
    EXPECT_TRUE(eventually([&] { return errorLog(1).find("monitor command timed out") != std::string::npos &&
                                        errorLog(1).find(name) != std::string::npos; }))
        << m << ": " << errorLog(1);
    ASSERT_TRUE(eventually([&] { return !slurp(apps_ + "/" + name + ".child").empty(); }));
    EXPECT_TRUE(eventually([&] { return !alive(name); })) << m;
    std::string pid = slurp(apps_ + "/" + name + ".child");
    ::kill(std::atoi(pid.c_str()), SIGKILL);
  }
}

TEST_F(GlobalresDomainTest, StartExportsItsSupporter) {
  ASSERT_EQ(rmc(1, "define NRV.Application " + app("sup", fixedOn(1))).rc, 0);
  ASSERT_EQ(rmc(1, "define NRV.Application " +
                       app("dep", fixedOn(1) + " RunCommandsSync=0 " + quote("StartCommand=" + apps_ + "/env.sh"))).rc, 0);
  zq_resource_handle_t sup = handleOf("sup"), dep = handleOf("dep");
  auto session = sessionOn(1);
  ASSERT_TRUE(session->isOpen()) << session->openError();
  zq_structured_data_t* options = zq_alloc_sd(2);
  options->elems[0].data_type = ZQ_UINT32;
  options->elems[1].data_type = ZQ_RSRC_HANDLE_PTR_ARRAY;
  options->elems[1].value.ptr_array = zq_alloc_array(1);
  options->elems[1].value.ptr_array->elems[0].ptr_rsrc_handle = zq_alloc_handle(sup);
  RMACOnlineRequestV1 on(&dep, nullptr, 0, options);
  RMACResponseBaseV1 rsp;
  EXPECT_EQ(session->submitRequest(&on, &rsp), 0);
  zq_value_t ov;
  ov.ptr_sd = options;
  zq_free_value(ZQ_SD_PTR, ov);
  std::ifstream in(apps_ + "/env.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  char rh[128];
  std::snprintf(rh, sizeof rh, "VELMAR_SUPPORTING_RESOURCE_RH=\"0x%x 0x%x 0x%x 0x%x 0x%x 0x%x\"\n", sup.header[0],
                sup.header[1], sup.word[0], sup.word[1], sup.word[2], sup.word[3]);
  EXPECT_NE(text.find(rh), std::string::npos) << text;
  EXPECT_NE(text.find("VELMAR_SUPPORTING_RESOURCE_NAME=sup\n"), std::string::npos) << text;
}

TEST_F(GlobalresDomainTest, CoordinationActionRefusesWhileAResourceIsOnline) {
  ASSERT_NO_FATAL_FAILURE(defineSeen(1, app("co", fixedOn(2)), "co", 2));
  std::string sel = "Name == \"co\"";
  ASSERT_EQ(watchUntil(2, sel, "OpState == 1", [&] { rmc(2, "online NRV.Application -s " + quote(sel)); }).rc, 0);
  RunResult busy = rmc(2, "class-action NRV.Application configCoordinationAll Opeation=0 DomainName=d");
  EXPECT_NE(busy.out.find("2661-025"), std::string::npos) << busy.out;
  // Another node's id: answered without looking at the resources.
  RunResult other = rmc(2, "class-action NRV.Application configCoordinationAll Opeation=1 DomainName=d NodeName=n NodeId=" +
                               std::to_string(nodeIdFor(3)));
  EXPECT_EQ(other.rc, 0) << other.out;
  EXPECT_NE(other.out.find("Output = {1}"), std::string::npos) << other.out;
  RunResult bad = rmc(2, "class-action NRV.Application configCoordinationAll Opeation=1 DomainName=d");
  EXPECT_NE(bad.out.find("2661-026"), std::string::npos) << bad.out;
}

}  // namespace
}  // namespace zq::domain::testing
