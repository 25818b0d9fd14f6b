// The consumer of the daemon's event queue: turns each decoded engine event into event rows,
// adds the agent's own "automation manager started" and "stopped" events, and hands every row
// to the scheduler; applies the engine's enabled publishers and serves list validation.
// One agent per process (instance()).
// Threads: init, publish and destroy on the publisher thread; loadPublisher on the engine
// thread; validatePublisherList on RMC threads. Each holds the publish lock for its whole run.
#pragma once

#include "event/publisher/pub_config.h"
#include "event/publisher/pub_data.h"
#include "event/publisher/pub_mq.h"

class PubScheduler;
class DromaPublisher;
class ZOLMQ;
class DROMA_ZOLM_PUB;

class PubAgent : public PubPublisher {
 public:
  static constexpr int cv_namesSize = 1024;

  explicit PubAgent(int initInstance);
  ~PubAgent() override;
  static PubAgent& instance() { return cv_pubAgent; }

  void init() override;
  void destroy() override;
  void publish(void* item) override;

  // Applies the engine's enabled publishers (names separated by blanks; at most 1023
  // characters are kept, a longer text is cut at its last whole name).
  void loadPublisher(int value, const char* names);
  int validatePublisherList(const char* list, const char* reference, char** result);

  void setZOLMQ(ZOLMQ* queue) { iv_zolMQ = queue; }
  ZOLMQ* getZOLMQ() const { return iv_zolMQ; }
  void setZOLM(DROMA_ZOLM_PUB* bridge) { iv_zolm = bridge; }
  DROMA_ZOLM_PUB* getZOLM() const { return iv_zolm; }
  void setDromaPublisher(DromaPublisher* entry) { iv_DromaPublisher = entry; }
  DromaPublisher* getDromaPublisher() const { return iv_DromaPublisher; }
  void setClusterName(const char* name);
  const char* getClusterName() const { return iv_ClusterName; }
  PubScheduler* getScheduler() const { return iv_pubScheduler; }
  // Back to the state of program start (tests).
  void resetForTest();

  static PublisherList* getLoadPublisherList(const PublisherList* oldList, const PublisherList* newList);
  static PublisherList* getUnloadPublisherList(const PublisherList* oldList, const PublisherList* newList);
  static void addALLPublisher(PubData::DVS_Table_Row* row, const PublisherList* enabled);

 private:
  void lock();
  void unlock();
  void publishMarker(int eventType, PubData::DVS_Table_Row* row);

  [[maybe_unused]] int iv_initInstance;
  int iv_initDone = 0;
  int iv_initFirstEvent = 0;
  PubScheduler* iv_pubScheduler = nullptr;
  PubData::DVS_Table_Row* iv_dvsRow = nullptr;
  ZOLMQ* iv_zolMQ = nullptr;
  DROMA_ZOLM_PUB* iv_zolm = nullptr;
  DromaPublisher* iv_DromaPublisher = nullptr;
  char* iv_ClusterName = nullptr;
  char iv_publisherNames[cv_namesSize] = {0};
  PublisherList* iv_publisherList = nullptr;

  static PubAgent cv_pubAgent;
};
