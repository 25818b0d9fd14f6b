#include "event/publisher/eventpubd/mox_publisher.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "event/publisher/pub_error.h"
#include "event/publisher/pub_trace.h"
#include "event_delivery/client/mox_client.h"
#include "event_delivery/transport/transport.h"

// Only eventpubd defines it; the daemon loads this library as a plug-in, where it stays unused.
#pragma weak mox_errno

PubExternal::PubExternal(const char*, const char*, const char*) : iv_in(stdin) {}

int PubExternal::processStream(PubModule*, PubMQ* queue) {
  if (queue == nullptr) return -1;
  const size_t limit = iv_consumer != nullptr ? iv_consumer->awaitEventMaxSize() : 0;
  std::string line;
  size_t length = 0;
  int ch;
  while ((ch = getc(iv_in)) != EOF) {
    if (ch == '\n') {
      takeLine(line, length, limit, queue);
      length = 0;
      continue;
    }
    ++length;
    if (limit == 0 || line.size() <= limit) line += static_cast<char>(ch);
  }
  if (length != 0) takeLine(line, length, limit, queue);
  return 0;
}

void PubExternal::takeLine(std::string& line, size_t length, size_t limit, PubMQ* queue) {
  if (line.size() == length) {  // kept whole: its line end is not part of the event
    while (!line.empty() && line.back() == '\r') {
      line.pop_back();
      --length;
    }
  }
  if (limit != 0 && length > limit) {
    // The client would drop it for its length: no more than the limit of it was ever held.
    line.clear();
    iv_consumer->droppedTooLong(length);
    return;
  }
  if (!line.empty()) {
    // The writer waits while the queue is full: a burst is held back in the pipe, not dropped.
    queue->waitForRoom();
    queue->enqueue(strdup(line.c_str()));
  }
  line.clear();
}

PublisherThread::PublisherThread(PubMQ* queue, PubModule* module) : iv_queue(queue), iv_module(module) {
  iv_thread = std::thread([this] { iv_queue->startQueue(this); });
}

PublisherThread::~PublisherThread() {
  iv_queue->enqueue(nullptr);  // returns once the queue has drained and destroy ran
  if (iv_thread.joinable()) iv_thread.join();
}

void PublisherThread::init() {
  const char* config = iv_module ? iv_module->getParam("CONFIGPATH") : nullptr;
  mox_agent_init(config);
  // Connection mode from the configuration's ConnectionMode key.
  iv_handle = mox_create_handle_c(config, nullptr, 0, 0, TC_CONNECTION_FROM_CONFIG, 0);
  {
    const AgentInfo* info = iv_handle != nullptr ? mox_handle_info(iv_handle) : nullptr;
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_maxSize = info != nullptr && info->event_max_size > 0 ? static_cast<size_t>(info->event_max_size) : 0;
    iv_initRan = true;
  }
  iv_initDone.notify_all();
  if (iv_handle == nullptr) {
    throw PubError(24, "Event console handle could not be created, mox_errno " + std::to_string(mox_errno) + "\n");
  }
}

void PublisherThread::publish(void* item) {
  auto* text = static_cast<char*>(item);
  int rc = mox_put_event(iv_handle, text);
  if (rc < 0) publisher_trace("PublisherThread::publish() event not sent");
  if (rc == 0) {
    // Dropped by the client: longer than EventMaxSize, or discarded by a submission filter.
    size_t length = strlen(text);
    const AgentInfo* info = mox_handle_info(iv_handle);
    bool tooLong = info != nullptr && info->event_max_size != 0 && length > static_cast<size_t>(info->event_max_size);
    if (tooLong) {
      traceTooLong(length, static_cast<size_t>(info->event_max_size));
    } else {
      std::lock_guard<std::mutex> lock(iv_mu);
      publisher_trace(("PublisherThread::publish() event of " + std::to_string(length) +
                       " bytes was discarded by a filter, not sent (" + std::to_string(++iv_filtered) + " so far)")
                          .c_str());
    }
  }
  free(text);
}

size_t PublisherThread::awaitEventMaxSize() {
  std::unique_lock<std::mutex> lock(iv_mu);
  iv_initDone.wait(lock, [&] { return iv_initRan; });
  return iv_maxSize;
}

void PublisherThread::droppedTooLong(size_t length) {
  size_t limit;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    limit = iv_maxSize;
  }
  traceTooLong(length, limit);
}

void PublisherThread::traceTooLong(size_t length, size_t limit) {
  std::lock_guard<std::mutex> lock(iv_mu);
  publisher_trace(("PublisherThread::publish() event of " + std::to_string(length) + " bytes is longer than EventMaxSize " +
                   std::to_string(limit) + ", not sent (" + std::to_string(++iv_tooLong) + " so far)")
                      .c_str());
}

void PublisherThread::destroy() {
  // Waits while the cache is still being flushed, so that an orderly end delivers what it can.
  if (iv_handle != nullptr) mox_destroy_handle_delay(iv_handle, 0);
  iv_handle = nullptr;
  std::lock_guard<std::mutex> lock(iv_mu);
  if (iv_tooLong != 0 || iv_filtered != 0)
    publisher_trace(("PublisherThread::destroy() events not sent: " + std::to_string(iv_tooLong) +
                     " longer than EventMaxSize, " + std::to_string(iv_filtered) + " discarded by filters")
                        .c_str());
}
