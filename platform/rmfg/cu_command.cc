/*
 * Runs a command in a forked child and gathers its output through pipes. start() does the work
 * that needs memory or files before the fork: it splits the words, finds the program and looks up
 * the user, so that the child only has to make system calls up to execve. collect() then reads
 * both pipes, enforces the time limit and reaps the child; runUserCommand() does this on
 * its_thread, runUserCommandWait() on the caller's thread. its_busy admits one run at a time, and
 * its_mu guards it together with the pid that killCommand() signals.
 */
#include "platform/rmfg/cu_command.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cu/env.h"

namespace qopl_base {

namespace {

// Shell-like word splitting without any expansion; false for an unclosed quote.
bool splitWords(const std::string& text, std::vector<std::string>* words) {
  std::string cur;
  // Tells an empty quoted word from no word at all: '' sets it and yields an empty argument, while
  // a run of blanks yields nothing.
  bool inWord = false;
  char quote = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    char c = text[k];
    if (quote) {
      if (c == quote) quote = 0;
      else if (c == '\\' && quote == '"' && k + 1 < text.size() && (text[k + 1] == '"' || text[k + 1] == '\\')) cur += text[++k];
      else cur += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == '\\' && k + 1 < text.size()) {
      cur += text[++k];
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words->push_back(cur);
      cur.clear();
      inWord = false;
    } else {
      cur += c;
      inWord = true;
    }
  }
  if (quote) return false;
  if (inWord) words->push_back(cur);
  return true;
}

std::string findProgram(const std::string& word, const std::vector<std::string>& env) {
  if (word.find('/') != std::string::npos) return word;
  std::string path = "/usr/bin:/bin";
  for (const std::string& e : env) {
    // The loop does not stop at a match, so the last PATH entry of the environment wins.
    if (e.compare(0, 5, "PATH=") == 0) path = e.substr(5);
  }
  size_t from = 0;
  // With <= an empty last element still counts: "/bin:" tries "/bin" and then the current
  // directory, after which from is size + 1 and the loop ends.
  while (from <= path.size()) {
    size_t to = path.find(':', from);
    if (to == std::string::npos) to = path.size();
    std::string dir = path.substr(from, to - from);
    std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + word;
    if (::access(cand.c_str(), X_OK) == 0) return cand;
    from = to + 1;
  }
  return {};
}

struct Identity {
  bool change = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

int lookupUser(const char* user, Identity* id) {
  // No user name means no change of identity; id keeps change == false and the child skips the uid
  // and gid calls.
  if (!user || !*user) return 0;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwnam_r(user, &pw, buf.data(), buf.size(), &found)) == EINTR) {
  }
  // A failed lookup and an unknown name give the same answer, so the command is not run under a
  // wrong identity.
  if (rc != 0 || !found) return ESRCH;
  if (::geteuid() != 0) {
    if (pw.pw_uid != ::geteuid()) {
      std::fprintf(stderr, "command runner: not root, the command runs as the current user instead of %s\n", user);
    }
    return 0;
  }
  id->change = true;
  id->uid = pw.pw_uid;
  id->gid = pw.pw_gid;
  // The group list is made here: the child of a threaded process must not read files.
  int n = 64;
  id->groups.resize(n);
  // When the list is too short, getgrouplist stores the needed count in n: for a user in 80 groups
  // the first call fails with n = 80 and the second call fills 80 entries. If that fails too, the
  // command gets no supplementary groups.
  if (::getgrouplist(user, pw.pw_gid, id->groups.data(), &n) < 0) {
    id->groups.resize(n);
    if (::getgrouplist(user, pw.pw_gid, id->groups.data(), &n) < 0) n = 0;
  }
  id->groups.resize(n);
  return 0;
}

void closeFrom(int first) {
#ifdef SYS_close_range
  // One call closes the whole range; where it is missing or refused, the loop below closes the
  // descriptors one by one.
  if (::syscall(SYS_close_range, first, ~0U, 0) == 0) return;
#endif
  long max = ::sysconf(_SC_OPEN_MAX);
  for (int fd = first; fd < (max > 0 ? max : 1024); ++fd) ::close(fd);
}

// In the child: writes errno to the failure pipe and ends.
[[noreturn]] void childFailed(int failW) {
  int e = errno;
  ssize_t ignored = ::write(failW, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

// In the child: only async-signal-safe calls; a failure is written to errPipe as errno.
[[noreturn]] void child(const Identity& id, bool group, int outW, int errW, int failW, char* const* argv,
                        char* const* envp) {
  // Done here as well as in start(), so the group exists whichever process runs first after the
  // fork.
  if (group) ::setpgid(0, 0);
  int in = ::open("/dev/null", O_RDONLY);
  // dup2 clears the close-on-exec flag on its target, so 0, 1 and 2 stay open across execve
  // although the pipes were made with O_CLOEXEC.
  if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(outW, 1) < 0 || ::dup2(errW, 2) < 0) childFailed(failW);
  // The failure pipe moves to 3 so that closeFrom(4) can drop everything above it. It needs its
  // close-on-exec flag again: a successful execve must close it, as that is how start() learns of
  // success.
  if (::dup2(failW, 3) < 0) childFailed(failW);
  failW = 3;
  ::fcntl(failW, F_SETFD, FD_CLOEXEC);
  closeFrom(4);
  // The signal mask and ignored signals survive execve, so the command would otherwise inherit the
  // blocked signals of the calling thread.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (id.change) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups or gid.
    if (::setgroups(id.groups.size(), id.groups.data()) != 0 || ::setgid(id.gid) != 0 || ::setuid(id.uid) != 0) childFailed(failW);
  }
  ::execve(argv[0], argv, envp);
  // Reached only when execve has failed, since on success it does not return.
  childFailed(failW);
}

}  // namespace

// Pieces are at least 256 bytes; smaller, zero or negative sizes are raised to that.
CCommand::CCommand(int pieceSize) : its_piece(pieceSize >= 256 ? static_cast<size_t>(pieceSize) : 256) {}

CCommand::~CCommand() {
  // Killing first keeps join() from waiting for the natural end of a long command.
  killCommand();
  join();
}

bool CCommand::isRunning() {
  std::lock_guard<std::mutex> lock(its_mu);
  return its_busy;
}

int CCommand::start(const char* command, char** env, const char* user, unsigned options, int* outFd, int* errFd) {
  if (!command || !*command) return EINVAL;
  std::vector<std::string> envs;
  for (char** e = env; e && *e && **e; ++e) envs.emplace_back(*e);
  std::vector<std::string> words;
  if (options & CCMD_SHELL) {
    words = {"/bin/sh", "-c", command};
  } else {
    if (!splitWords(command, &words) || words.empty()) return EINVAL;
    std::string prog = findProgram(words[0], envs);
    if (prog.empty()) return ENOENT;
    words[0] = prog;
  }
  Identity id;
  if (int rc = lookupUser(user, &id)) return rc;
  std::vector<char*> argv, envp;
  // argv and envp point into words and envs, so neither vector nor its strings may change between
  // here and the fork.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2], failp[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return errno;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out[0]), ::close(out[1]);
    return e;
  }
  if (::pipe2(failp, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out[0]), ::close(out[1]), ::close(err[0]), ::close(err[1]);
    return e;
  }
  bool group = (options & CCMD_PROCESS_GROUP) != 0;
  pid_t pid = ::fork();
  if (pid == 0) child(id, group, out[1], err[1], failp[1], argv.data(), envp.data());
  // Saved at once, because the close calls that follow may overwrite errno.
  int forkErr = errno;
  ::close(out[1]), ::close(err[1]), ::close(failp[1]);
  if (pid < 0) {
    ::close(out[0]), ::close(err[0]), ::close(failp[0]);
    return forkErr;
  }
  if (group) ::setpgid(pid, pid);  // also from here: the group exists before any kill
  int childErr = 0;
  ssize_t n;
  // Waits for the outcome of execve. The parent's own write end must be closed by now, or this
  // read would not see end of file. Zero bytes mean the program started; a whole int is the
  // child's errno, for example 2 (ENOENT) for a missing program.
  while ((n = ::read(failp[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
  }
  ::close(failp[0]);
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    // The child has already given up, so it is reaped here; collect() is not called for a failed
    // start.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(out[0]), ::close(err[0]);
    return childErr ? childErr : ENOEXEC;
  }
  {
    std::lock_guard<std::mutex> lock(its_mu);
    its_pid = pid;
    its_group = group;
    // Without a limit this is simply the present time; collect() ignores it then.
    its_deadline = zq::env::monoNow() + its_limit;
  }
  *outFd = out[0];
  *errFd = err[0];
  return 0;
}

int CCommand::collect(int outFd, int errFd, unsigned options) {
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    pid = its_pid;
  }
  zq::env::MonoTime deadline = its_deadline;
  bool limited = its_limit.count() > 0;
  std::vector<char> buf(its_piece);
  size_t taken[2] = {0, 0};
  int fds[2] = {outFd, errFd};
  int status = 0;
  bool exited = false;
  for (;;) {
    pollfd p[2];
    int np = 0;
    for (int s = 0; s < 2; ++s) {
      if (fds[s] >= 0) p[np++] = pollfd{fds[s], POLLIN, 0};
    }
    if (np == 0 && exited) break;
    // The 20 ms timeout bounds how late an exit or an expired deadline is noticed while the
    // command is silent. After the exit the call only polls.
    if (np > 0) ::poll(p, np, exited ? 0 : 20);
    else zq::env::realSleepFor(std::chrono::milliseconds(20));  // the child's exit is real time
    for (int k = 0; k < np; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR)) && !exited) continue;
      int s = p[k].fd == fds[0] ? 0 : 1;
      ssize_t n = ::read(fds[s], buf.data(), buf.size());
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && !exited) continue;
        ::close(fds[s]);
        fds[s] = -1;
        continue;
      }
      unsigned bit = s == 0 ? CCMD_CAPTURE_STDOUT : CCMD_CAPTURE_STDERR;
      // Bytes past the limit are read but not handed on: with 65000 already taken and 4096 read,
      // 65536 - 65000 = 536 bytes are kept, and later reads keep 0.
      size_t keep = taken[s] < kCaptureLimit ? std::min(static_cast<size_t>(n), kCaptureLimit - taken[s]) : 0;
      taken[s] += keep;
      if (keep && (options & bit)) {
        if (s == 0) outputCapture(buf.data(), static_cast<int>(keep), "", 0);
        else outputCapture("", 0, buf.data(), static_cast<int>(keep));
      }
    }
    if (!exited) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        exited = true;
        {
          std::lock_guard<std::mutex> lock(its_mu);
          its_pid = -1;
        }
        // Children left behind may hold the pipes: read what is there, then stop.
        for (int s = 0; s < 2; ++s) {
          if (fds[s] >= 0) ::fcntl(fds[s], F_SETFL, ::fcntl(fds[s], F_GETFL) | O_NONBLOCK);
        }
      } else if (limited && zq::env::monoNow() >= deadline) {
        killCommand();
        // The kill is sent once; the loop goes on until waitpid reports the end.
        limited = false;
      }
    } else {
      // From here on a pipe is closed at end of file or as soon as it has nothing to read, so a
      // surviving grandchild that holds it open without writing cannot keep the loop going.
      for (int s = 0; s < 2; ++s) {
        if (fds[s] >= 0) {
          ssize_t n = ::read(fds[s], buf.data(), buf.size());
          if (n > 0) {
            unsigned bit = s == 0 ? CCMD_CAPTURE_STDOUT : CCMD_CAPTURE_STDERR;
            size_t keep = taken[s] < kCaptureLimit ? std::min(static_cast<size_t>(n), kCaptureLimit - taken[s]) : 0;
            taken[s] += keep;
            if (keep && (options & bit)) {
              if (s == 0) outputCapture(buf.data(), static_cast<int>(keep), "", 0);
              else outputCapture("", 0, buf.data(), static_cast<int>(keep));
            }
            continue;
          }
          if (n < 0 && errno == EINTR) continue;
          ::close(fds[s]);
          fds[s] = -1;
        }
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(its_mu);
    its_pid = -1;
  }
  // An exit with code 3 returns 3; an end by SIGKILL, as after the time limit, returns -9.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

int CCommand::runUserCommand(const char* command, char** env, const char* user, unsigned options) {
  {
    std::lock_guard<std::mutex> lock(its_mu);
    if (its_busy) return EBUSY;
    its_busy = true;
  }
  // The previous thread is joined without its_mu, because its last step takes that lock.
  if (its_thread.joinable()) {
    if (its_thread.get_id() == std::this_thread::get_id()) its_thread.detach();
    else its_thread.join();
  }
  int outFd = -1, errFd = -1;
  int rc = start(command, env, user, options, &outFd, &errFd);
  // Held until its_thread is assigned, so the new thread cannot mark the run as done before that.
  std::lock_guard<std::mutex> lock(its_mu);
  if (rc != 0) {
    its_busy = false;
    return rc;
  }
  its_asyncDone = false;
  its_started = true;
  its_thread = std::thread([this, outFd, errFd, options] {
    int status = collect(outFd, errFd, options);
    // Called before its_busy is cleared and its_asyncDone is set: waitCompletion() on another
    // thread returns only after it, and a new run requested from inside it gets EBUSY.
    commandComplete(status);
    std::lock_guard<std::mutex> lock(its_mu);
    its_status = status;
    its_busy = false;
    its_asyncDone = true;
    its_cv.notify_all();
  });
  return 0;
}

int CCommand::runUserCommandWait(const char* command, char** env, const char* user, int* status, unsigned options) {
  {
    std::lock_guard<std::mutex> lock(its_mu);
    if (its_busy) return EBUSY;
    its_busy = true;
  }
  int outFd = -1, errFd = -1;
  int rc = start(command, env, user, options, &outFd, &errFd);
  int st = rc == 0 ? collect(outFd, errFd, options) : 0;
  std::lock_guard<std::mutex> lock(its_mu);
  its_busy = false;
  its_cv.notify_all();
  if (rc == 0 && status) *status = st;
  return rc;
}

int CCommand::waitCompletion(int* status) {
  std::unique_lock<std::mutex> lock(its_mu);
  if (!its_started) return ECHILD;
  if (its_thread.joinable() && its_thread.get_id() == std::this_thread::get_id()) {
    if (status) *status = its_status;
    return 0;
  }
  its_cv.wait(lock, [&] { return its_asyncDone; });
  if (status) *status = its_status;
  return 0;
}

int CCommand::killCommand() {
  std::lock_guard<std::mutex> lock(its_mu);
  // The test also protects kill(): a pid of -1 would address every process the caller may signal.
  if (its_pid <= 0) return ESRCH;
  if (its_group) ::kill(-its_pid, SIGKILL);
  else ::kill(its_pid, SIGKILL);
  return 0;
}

void CCommand::join() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    // The thread is moved out under the lock but joined without it, since the runner thread needs
    // its_mu to finish.
    t = std::move(its_thread);
  }
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) t.detach();
  else t.join();
}

}  // namespace qopl_base
