// Engine work of the central object, done by the engine queue for the singleton it was made for:
// the engine start with the logic deck, stop and resume, and the global facts the engine's rules
// test.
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

void ZOLMQ::resetEngineStartForTest() {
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
[[noreturn]] void deckUnreadable(ModelStore& droma, const std::string& path, const char* why, int error) {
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
void reportRefusedDeck(DROMA_ZOLM* bridge, const std::string& path) {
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

void ZOLMQ::getLogicDeck(char*& pDeck, long& DeckLen) {
  pDeck = nullptr;
  DeckLen = 0;
  DROMA& droma = *its_pDROMA;
  droma.lock();
  const std::string path = droma.its_pDeck != nullptr ? droma.its_pDeck : "";
  // Only a regular file is read: a FIFO or a device opens without blocking and is refused.
  int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int error = path.empty() ? ENOENT : errno;
    droma.unlock();
    deckUnreadable(droma, path, "cannot be opened", error);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT_MAX) {
    int error = errno;
    ::close(fd);
    droma.unlock();
    deckUnreadable(droma, path, "is no regular file of a readable size", S_ISREG(st.st_mode) ? error : 0);
  }
  const size_t size = static_cast<size_t>(st.st_size);
  auto* buffer = static_cast<char*>(std::malloc(size > 0 ? size : 1));
  if (buffer == nullptr) {
    ::close(fd);
    droma.unlock();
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
      droma.unlock();
      deckUnreadable(droma, path, "cannot be read whole", error);
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  droma.unlock();
  pDeck = buffer;
  DeckLen = static_cast<long>(size);
  droma_trace(TR_INFO, 2, 1222, "DROMA::getLogicDeck(): read %ld bytes of %s", DeckLen, path.c_str());
}

bool ZOLMQ::doZOLMWork(ResWork* pWork, bool internal) {
  if (pWork == nullptr || its_pDROMA == nullptr) return false;
  ZOLMQ& queue = *this;
  DROMA& droma = *its_pDROMA;
  droma.lock();
  switch (pWork->reason) {
    case START_ZOLM: {
      if (droma.its_Started && droma.its_ZOLMAutomation) break;
      droma.its_Started = true;
      droma.its_ZOLMAutomation = true;
      droma.its_Stopping = false;
      sStarted = true;
      if (pWork->parm == 0) {
        // Automation resumed: the deck is loaded already.
        droma.unlock();
        queue.invokeZOLM(START_ZOLM, false);
        droma.lock();
        break;
      }
      sZOLMInitialized = true;
      const std::string deckPath = droma.its_pDeck != nullptr ? droma.its_pDeck : "";
      droma.unlock();
      char* deck = nullptr;
      long length = 0;
      getLogicDeck(deck, length);
      const bool tried = queue.isLogicDeckValid();
      ZOLM_RC rc = queue.invokeZOLM(EXECUTE_WORK_ITEM, true, static_cast<void*>(deck), length);
      droma.lock();
      std::free(deck);
      if (rc != RC_OK) {
        droma.its_Started = false;
        queue.setStarted(false);
        droma.its_ZOLMAutomation = false;
        droma.unlock();
        if (tried) reportRefusedDeck(getBridge(), deckPath);
        droma.setLogicDeckLoaded();  // nothing to wait for
        droma.lock();
        break;
      }
      queue.setStarted(true);
      droma.its_ReportedQuorum = droma.its_InQuorum;
      droma.its_ReportedPendingQuorum = droma.its_InPendingQuorum;
      droma.its_ReportedSession = droma.its_InSession;
      const bool inQuorum = droma.its_ReportedQuorum, pending = droma.its_ReportedPendingQuorum;
      const bool inSession = droma.its_ReportedSession;
      const unsigned flags = droma.getOperationalFlags();
      char* publishers = droma.its_Publishers != nullptr ? strdup(droma.its_Publishers) : nullptr;
      droma.unlock();
      queue.invokeZOLM(INITIALIZE_CLUSTER, false);
      queue.invokeZOLM(START_ZOLM, false);
      queue.invokeZOLM(SET_OPERATIONAL_FLAGS, false, flags);
      queue.invokeZOLM(SET_QUORUM, false, static_cast<int>(inQuorum), static_cast<int>(pending));
      queue.invokeZOLM(SET_SESSION, false, static_cast<int>(inSession));
      queue.invokeZOLM(SET_PUBLISHER, false, publishers);
      std::free(publishers);
      // Every node, then every tree, defines itself to the engine.
      for (Lists list : {LISTNODE, LISTROOT}) {
        for (ResBase* object : referencedMembers(droma.lists[list], droma.listLocks[list])) {
          if (!object->doZOLMWork(pWork, true)) object->decRef(false);
        }
      }
      // Only now may other threads define trees: a tree that names a node the engine does not
      // hold yet is a configuration the engine refuses, which ends the daemon.
      droma.setLogicDeckLoaded();
      droma.lock();
      break;
    }
    case STOP_ZOLM:
      if (pWork->parm != 0) {
        if (droma.its_Started || droma.its_Stopping) {
          droma.unlock();
          queue.invokeZOLM(STOP_ZOLM, false, 1);
          droma.lock();
        }
        droma.its_Stopping = false;
        droma.its_ZOLMAutomation = false;
      } else if (droma.its_Started) {
        droma.its_Stopping = true;
        droma.unlock();
        queue.invokeZOLM(STOP_ZOLM, false, 0);
        droma.lock();
        droma.its_ZOLMAutomation = false;
      }
      break;
    case SET_QUORUM:
      if (sStarted && (droma.its_InQuorum != droma.its_ReportedQuorum ||
                       droma.its_InPendingQuorum != droma.its_ReportedPendingQuorum)) {
        droma.its_ReportedQuorum = droma.its_InQuorum;
        droma.its_ReportedPendingQuorum = droma.its_InPendingQuorum;
        const int inQuorum = droma.its_ReportedQuorum, pending = droma.its_ReportedPendingQuorum;
        droma.unlock();
        queue.invokeZOLM(SET_QUORUM, false, inQuorum, pending);
        droma.lock();
      }
      break;
    case SET_SESSION:
      if (sStarted) {
        if (droma.its_InSession != droma.its_ReportedSession) {
          droma.its_ReportedSession = droma.its_InSession;
          const int inSession = droma.its_ReportedSession;
          droma.unlock();
          queue.invokeZOLM(SET_SESSION, false, inSession);
          droma.lock();
        }
        const bool gained = droma.its_InSession;
        droma.unlock();
        for (ResBase* node : referencedMembers(droma.lists[LISTNODE], droma.listLocks[LISTNODE])) {
          notifyNodeResources(node, gained);
          node->decRef(false);
        }
        droma.lock();
      }
      break;
    case SET_PUBLISHER: {
      auto* text = reinterpret_cast<char*>(pWork->parm);
      pWork->parm = 0;
      if (sStarted && text != nullptr) {
        droma.unlock();
        queue.invokeZOLM(SET_PUBLISHER, false, text);
        droma.lock();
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
      droma.unlock();
      queue.invokeZOLM(SET_OPERATIONAL_FLAGS, false, static_cast<unsigned>(pWork->parm));
      droma.lock();
      break;
    default:
      break;
  }
  droma.unlock();
  (void)internal;
  return false;
}

