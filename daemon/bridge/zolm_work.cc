// Engine work of the central object: the engine start with the logic deck, stop and resume, and
// the global facts the engine's rules test.
#include "daemon/bridge/zolm_work.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/bridge/zolmq.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/membership.h"
#include "daemon/core/messages.h"
#include "daemon/core/worker.h"

std::atomic<bool> sStarted{false};
std::atomic<bool> sZOLMInitialized{false};

void resetEngineStartForTest() {
  sStarted = false;
  sZOLMInitialized = false;
}

namespace {

// The objects of one list, each with a reference taken under the list's lock, so that their
// handlers run without it (a handler may use the lists itself).
std::vector<ResBase*> referencedMembers(ResObjList& list, pthread_mutex_t& lock) {
  std::vector<ResBase*> members;
  pthread_mutex_lock(&lock);
  for (ResBase* object : list) {
    if (object != nullptr && object->upRef(false, true)) members.push_back(object);
  }
  pthread_mutex_unlock(&lock);
  return members;
}

// The daemon ends, as it must without its rules; but a restart would meet the same file and end
// again, so it ends once, saying in the error log which file, and waits for the administrator.
[[noreturn]] void deckUnreadable(DROMA& droma, const std::string& path, const char* why, int error) {
  const char* reason = error != 0 ? std::strerror(error) : "-";
  droma_trace(TR_ERRORS, 1, 1220, "DROMA::getLogicDeck(): logic deck %s %s (%s)", path.c_str(), why, reason);
  char detail[1024];
  std::snprintf(detail, sizeof(detail), "logic deck %s %s (%s); recoveryd ends and is not restarted", path.c_str(),
                why, reason);
  ZOLMQ::logNoGo(detail);
  droma_trace(TR_INFO, 1, 503, "die(): DROMA is exiting due to unrecoverable error code (%d) [%s]:%d!", 6, __FILE__,
              __LINE__);
  if (droma.isJoined() && droma.membership() != nullptr) {
    droma.membership()->goodbye();
  }
  exitDaemonNoRestart(6);
}

// A deck the engine refused leaves automation off: said in the trace and the system log.
void reportRefusedDeck(const std::string& path) {
  DROMA_ZOLM* bridge = gpZOLMQ != nullptr ? gpZOLMQ->getBridge() : nullptr;
  const int code = bridge != nullptr ? bridge->lastWorkitemCode() : -1;
  char detail[1024];
  if (code < 0) {
    std::snprintf(detail, sizeof(detail), "logic deck %s refused: not a valid work item", path.c_str());
  } else {
    std::snprintf(detail, sizeof(detail), "logic deck %s refused by the engine with code %d", path.c_str(), code);
  }
  droma_trace(TR_ERRORS, 1, 1224, "DROMA::doZOLMWork(): %s; automation stays off until the daemon restarts",
              detail);
  ZOLMQ::logNoGo(detail);
}

}  // namespace

void DROMA::getLogicDeck(char*& pDeck, long& DeckLen) {
  pDeck = nullptr;
  DeckLen = 0;
  lock();
  const std::string path = its_pDeck != nullptr ? its_pDeck : "";
  // Only a regular file is read: a FIFO or a device opens without blocking and is refused.
  int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int error = path.empty() ? ENOENT : errno;
    unlock();
    deckUnreadable(*this, path, "cannot be opened", error);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT_MAX) {
    int error = errno;
    ::close(fd);
    unlock();
    deckUnreadable(*this, path, "is no regular file of a readable size", S_ISREG(st.st_mode) ? error : 0);
  }
  const size_t size = static_cast<size_t>(st.st_size);
  auto* buffer = static_cast<char*>(std::malloc(size > 0 ? size : 1));
  if (buffer == nullptr) {
    ::close(fd);
    unlock();
    droma_trace(TR_ERRORS, 1, 1221, "DROMA::getLogicDeck(): no memory for %zu bytes of %s", size, path.c_str());
    die(1, __LINE__, __FILE__);
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : 0;
      std::free(buffer);
      ::close(fd);
      unlock();
      deckUnreadable(*this, path, "cannot be read whole", error);
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  unlock();
  pDeck = buffer;
  DeckLen = static_cast<long>(size);
  droma_trace(TR_INFO, 2, 1222, "DROMA::getLogicDeck(): read %ld bytes of %s", DeckLen, path.c_str());
}

bool DROMA::doZOLMWork(ResWork* pWork, bool internal) {
  if (pWork == nullptr || gpZOLMQ == nullptr) return false;
  ZOLMQ& queue = *gpZOLMQ;
  lock();
  switch (pWork->reason) {
    case START_ZOLM: {
      if (its_Started && its_ZOLMAutomation) break;
      its_Started = true;
      its_ZOLMAutomation = true;
      its_Stopping = false;
      sStarted = true;
      if (pWork->parm == 0) {
        // Automation resumed: the deck is loaded already.
        unlock();
        queue.invokeZOLM(START_ZOLM, false);
        lock();
        break;
      }
      sZOLMInitialized = true;
      const std::string deckPath = its_pDeck != nullptr ? its_pDeck : "";
      unlock();
      char* deck = nullptr;
      long length = 0;
      getLogicDeck(deck, length);
      const bool tried = queue.isLogicDeckValid();
      ZOLM_RC rc = queue.invokeZOLM(EXECUTE_WORK_ITEM, true, static_cast<void*>(deck), length);
      lock();
      std::free(deck);
      if (rc != RC_OK) {
        its_Started = false;
        queue.setStarted(false);
        its_ZOLMAutomation = false;
        unlock();
        if (tried) reportRefusedDeck(deckPath);
        setLogicDeckLoaded();  // nothing to wait for
        lock();
        break;
      }
      queue.setStarted(true);
      its_ReportedQuorum = its_InQuorum;
      its_ReportedPendingQuorum = its_InPendingQuorum;
      its_ReportedSession = its_InSession;
      const bool inQuorum = its_ReportedQuorum, pending = its_ReportedPendingQuorum;
      const bool inSession = its_ReportedSession;
      const unsigned flags = getOperationalFlags();
      char* publishers = its_Publishers != nullptr ? strdup(its_Publishers) : nullptr;
      unlock();
      queue.invokeZOLM(INITIALIZE_CLUSTER, false);
      queue.invokeZOLM(START_ZOLM, false);
      queue.invokeZOLM(SET_OPERATIONAL_FLAGS, false, flags);
      queue.invokeZOLM(SET_QUORUM, false, static_cast<int>(inQuorum), static_cast<int>(pending));
      queue.invokeZOLM(SET_SESSION, false, static_cast<int>(inSession));
      queue.invokeZOLM(SET_PUBLISHER, false, publishers);
      std::free(publishers);
      // Every node, then every tree, defines itself to the engine.
      for (Lists list : {LISTNODE, LISTROOT}) {
        for (ResBase* object : referencedMembers(lists[list], listLocks[list])) {
          if (!object->doZOLMWork(pWork, true)) object->decRef(false);
        }
      }
      // Only now may other threads define trees: a tree that names a node the engine does not
      // hold yet is a configuration the engine refuses, which ends the daemon.
      setLogicDeckLoaded();
      lock();
      break;
    }
    case STOP_ZOLM:
      if (pWork->parm != 0) {
        if (its_Started || its_Stopping) {
          unlock();
          queue.invokeZOLM(STOP_ZOLM, false, 1);
          lock();
        }
        its_Stopping = false;
        its_ZOLMAutomation = false;
      } else if (its_Started) {
        its_Stopping = true;
        unlock();
        queue.invokeZOLM(STOP_ZOLM, false, 0);
        lock();
        its_ZOLMAutomation = false;
      }
      break;
    case SET_QUORUM:
      if (sStarted && (its_InQuorum != its_ReportedQuorum || its_InPendingQuorum != its_ReportedPendingQuorum)) {
        its_ReportedQuorum = its_InQuorum;
        its_ReportedPendingQuorum = its_InPendingQuorum;
        const int inQuorum = its_ReportedQuorum, pending = its_ReportedPendingQuorum;
        unlock();
        queue.invokeZOLM(SET_QUORUM, false, inQuorum, pending);
        lock();
      }
      break;
    case SET_SESSION:
      if (sStarted) {
        if (its_InSession != its_ReportedSession) {
          its_ReportedSession = its_InSession;
          const int inSession = its_ReportedSession;
          unlock();
          queue.invokeZOLM(SET_SESSION, false, inSession);
          lock();
        }
        const bool gained = its_InSession;
        unlock();
        for (ResBase* node : referencedMembers(lists[LISTNODE], listLocks[LISTNODE])) {
          notifyNodeResources(node, gained);
          node->decRef(false);
        }
        lock();
      }
      break;
    case SET_PUBLISHER: {
      auto* text = reinterpret_cast<char*>(pWork->parm);
      pWork->parm = 0;
      if (sStarted && text != nullptr) {
        unlock();
        queue.invokeZOLM(SET_PUBLISHER, false, text);
        lock();
      }
      std::free(text);
      break;
    }
    case SET_OPERATIONAL_FLAGS:
      // Before the first start there is no Cluster resource to write them to; the start passes
      // the flags itself.
      if (!sStarted) {
        droma_trace(TR_INFO, 2, 1223, "DROMA::doZOLMWork() operational flags before the engine start ignored");
        break;
      }
      unlock();
      queue.invokeZOLM(SET_OPERATIONAL_FLAGS, false, static_cast<unsigned>(pWork->parm));
      lock();
      break;
    default:
      break;
  }
  unlock();
  (void)internal;
  return false;
}

