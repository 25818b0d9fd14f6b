// eventpubd: the external event publisher process. Started by the event console publisher
// plug-in with the publisher's configuration file and name; reads event rows from its input
// and sends them on through the event console client library until the input ends.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "event/publisher/eventpubd/mox_publisher.h"
#include "event/publisher/pub_error.h"
#include "event/publisher/pub_trace.h"
#include "platform/cu/env.h"
#include "platform/cu/program_info.h"
#include "platform/ffdc/ffdc.h"
#include "platform/tr/trace.h"

char gTraceFileName[256];

namespace {

// eventpubd's trace component and system-log switch, which the publisher library reads through
// program_trace and program_sysmsg_logging.
qopl_trace::TraceComponent* pTrace = nullptr;
bool doSysMsgLogging = true;

void destroyTrace() {
  if (pTrace == nullptr) return;
  qopl_trace::TraceManager::instance().deleteComponent(pTrace);
  pTrace = nullptr;
}

constexpr int numberOfCategories = 5;
const qopl_trace::tr_category_t traceCategories[numberOfCategories] = {
    {0, "Errors", 1, 1}, {1, "Info", 2, 0}, {2, "Exceptions", 2, 0}, {3, "Publisher", 2, 0}, {4, "Audit", 2, 0},
};
constexpr int kFailureStatus = 2;

// Start-up notes made before the trace exists: they go to the trace once it does (to standard
// error when it cannot be made), never to standard output, which a console transport writes.
std::vector<std::string> gStartNotes;

void traceStartNotes() {
  for (const std::string& note : gStartNotes) publisher_trace(note.c_str());
  gStartNotes.clear();
}

int run(const char* configFile, const char* publisherName) {
  int fc = fc_init_1(nullptr);
  if (fc != FC_SUCCESS && fc != FC_ALREADY_INITIALIZED) {
    doSysMsgLogging = false;
    gStartNotes.push_back("No FFDC (First Failure Data Capture) execution environment.");
  }
  if (publisher_open_catfile() == -1) {
    doSysMsgLogging = false;
    gStartNotes.push_back("Message Catalog not found.");
  }
  snprintf(gTraceFileName, sizeof gTraceFileName, "%s-Publisher.trace", publisherName);
  if (publisher_trace_init(gTraceFileName) != 0) throw PubError(0, "Trace facility can't be initialized.");
  pTrace = qopl_trace::TraceManager::instance().newComponent("_KPZ", traceCategories, numberOfCategories);
  if (pTrace == nullptr) throw PubError(0, "Trace facility can't be initialized.");
  traceStartNotes();
  publisher_trace((std::string("External Publisher(start) config file: ") + configFile).c_str());
  auto* module = new PubModule();
  module->setPublisherName(publisherName);
  module->addParam("CONFIGPATH", configFile);
  module->addParam("EXTERNAL", "true");
  auto* queue = new PubMQ();
  auto* consumer = new PublisherThread(queue, module);
  auto* reader = new PubExternal(nullptr, nullptr, nullptr);
  reader->setConsumer(consumer);
  reader->processStream(nullptr, queue);
  delete reader;
  delete consumer;
  // A consumer that failed dropped every event: the run did not do its job.
  bool failed = gPubMQ_error != 0;
  delete queue;
  delete module;
  if (failed) {
    publisher_trace("External Publisher(end) events could not be published.");
    fprintf(stderr, "External Publisher could not publish events, see trace file\n");
    destroyTrace();
    return kFailureStatus;
  }
  publisher_trace("External Publisher(end) done.");
  destroyTrace();
  return 0;
}

}  // namespace

qopl_trace::TraceComponent* program_trace() { return pTrace; }
bool program_sysmsg_logging() { return doSysMsgLogging; }

constexpr const char* kUsage =
    "usage: eventpubd [CONFIG_FILE [PUBLISHER]] | --help | --version\n"
    "The external event publisher. The event publisher plug-in of recoveryd starts it with the\n"
    "publisher's configuration file (default /etc/Brasko/mox/MOXPublisher.conf) and name (default\n"
    "MOX); it reads event rows from its standard input and sends them on until the input ends.\n"
    "Do not start it by hand.\n"
    "Environment: ZQ_ROOT (the install root every fixed path is under, default /), NLSPATH.\n"
    "Files under the root: the configuration file, /var/zq/log/error_log (read this first), its\n"
    "trace file (named in the configuration).\n";

int main(int argc, char** argv) {
  if (zq::cu::answerInfoOption(argc, argv, "eventpubd", kUsage)) return 0;
  if (argc == 1) {
    publisher_trace("Event Publisher");
    publisher_trace(" usage: Do not start this program manually.");
    publisher_trace("        This program starts automatically if needed.");
    return 1;
  }
  const char* configFile = argc > 1 ? argv[1] : "/etc/Brasko/mox/MOXPublisher.conf";
  const char* publisherName = argc > 2 ? argv[2] : "MOX";
  int status;
  try {
    status = run(configFile, publisherName);
  } catch (std::exception& e) {
    for (const std::string& note : gStartNotes) fprintf(stderr, "%s\n", note.c_str());
    auto* pub = dynamic_cast<PubError*>(&e);
    fprintf(stderr, "Cannot start External Publisher due to exception %s, see trace file",
            pub ? pub->getDetails() : e.what());
    if (pub != nullptr) publisher_syslog(pub);
    zq::env::exit(kFailureStatus);
  }
  zq::env::exit(status);
}
