// Decides which configured publishers exist and are loaded, and which of them receive each
// event row; owns the publisher configuration and the event filter. The only place where a
// failing plug-in is switched off (system-log 27).
// Threads: every operation runs under the publish lock; publish gives it up only while it waits
// for the engine's first publisher value.
#pragma once

#include "event/publisher/pub_config.h"
#include "event/publisher/pub_filter.h"

class PubScheduler {
 public:
  PubScheduler();
  ~PubScheduler();
  PubScheduler(const PubScheduler&) = delete;
  PubScheduler& operator=(const PubScheduler&) = delete;

  // Null: every publisher but "RMC" and "EKZ".
  void loadPublisher(const char* name);
  void unloadPublisher(const char* name);
  void publish(void* row);
  // 0 not for this publisher, 1 by a general rule, 2 addressed to it.
  int isEventForPublisher(void* row, const char* name);
  int validatePublisherList(const char* list, const char* reference, char** result);
  PubConfig* getConfig() { return iv_pubConfig; }

 private:
  PubConfig* iv_pubConfig;
  PubFilter* iv_pubFilter;
  int iv_checkEnabled = 0;
};
