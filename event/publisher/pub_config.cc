#include "event/publisher/pub_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "event/publisher/pub_error.h"
#include "event/publisher/pub_text.h"
#include "event/publisher/pub_trace.h"
#include "platform/cu/env.h"

char PubConfig::cv_tempStr[1024];

namespace {

constexpr int kLineBuffer = 1000;
constexpr size_t kWorkingCopy = 255;

void trace(const std::string& text) { publisher_trace(text.c_str()); }
const char* orEmpty(const char* t) { return t != nullptr ? t : ""; }

struct FileCloser {
  explicit FileCloser(FILE* f) : iv_pFile(f) {}
  ~FileCloser() {
    if (iv_pFile != nullptr) fclose(iv_pFile);
  }
  FILE* iv_pFile;
};

// A file the daemon may take library names from: regular, owned by root or the daemon's own
// user, writable by nobody else.
bool trustworthy(FILE* f, std::string* why) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return *why = "cannot be examined", false;
  return pubTrustworthy(st, why);
}

bool readable(const char* file) {
  FILE* f = fopen(zq::env::rootedPath(file).c_str(), "r");
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

}  // namespace

std::string PubConfig::path() { return zq::env::rootedPath(PUB_CONFIG_FILE); }

PubConfig::PubConfig() : iv_publisherArray(new PubModule*[cv_maxPublishers]()) {}

PubConfig::~PubConfig() {
  for (int i = 0; i < iv_publisherNumber; ++i) delete iv_publisherArray[i];
  delete[] iv_publisherArray;
}

PubModule* PubConfig::getPublisher(int index) const {
  return index < 0 || index >= iv_publisherNumber ? nullptr : iv_publisherArray[index];
}

void PubConfig::raise(int msgId, const std::string& text) {
  pubFormat(cv_tempStr, sizeof cv_tempStr, "%s", {text.c_str()});
  throw PubError(msgId, cv_tempStr);
}

int PubConfig::validateName(const char* name) {
  for (const char* p = orEmpty(name); *p != '\0'; ++p) {
    const char c = *p;
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) return 1;
  }
  return 0;
}

void PubConfig::readFile(int reload, int check, PublisherList* publisherList) {
  std::lock_guard<std::mutex> lock(iv_PubLock);
  const char* file = PUB_CONFIG_FILE;
  trace("PubConfig::readFile(start) read (reload: " + std::to_string(reload) + ") publisher config file: " + file);
  FileCloser closer(fopen(path().c_str(), "r"));
  std::string why;
  if (closer.iv_pFile != nullptr && !trustworthy(closer.iv_pFile, &why)) {
    trace(std::string("PubConfig::readFile() refused publisher config file: ") + file + " " + why);
    fclose(closer.iv_pFile);
    closer.iv_pFile = nullptr;
  }
  if (closer.iv_pFile == nullptr) {
    publisher_sysmsg_detail(PUB_SYSLOG_NOT_FOUND, __FILE__, __LINE__, "'%s'", file);
    raise(124, pubFormat(publisher_catmsg(124), {file}));
  }
  std::unique_ptr<PubModule> block;
  char line[kLineBuffer];
  int lineNumber = 0;
  auto syntax = [&](int at) {
    publisher_sysmsg_detail(PUB_SYSLOG_SYNTAX, __FILE__, __LINE__, "'%s' Line=%i", file, at);
    raise(125, pubFormat(publisher_catmsg(125), {file, at}));
  };
  while (fgets(line, sizeof line, closer.iv_pFile) != nullptr) {
    ++lineNumber;
    // Longer lines than the working copies hold are refused, not cut.
    if (strlen(line) > kWorkingCopy) syntax(lineNumber);
    std::string text;
    for (const char* p = line; *p != '\0'; ++p) {
      if (strchr(" \t\n\r\v\f", *p) == nullptr) text += *p;
    }
    if (text.size() <= 2) continue;
    if (text.find('#') != std::string::npos) continue;
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) syntax(lineNumber);
    std::string key = text.substr(0, eq);
    for (char& c : key) {
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    const std::string value = text.substr(eq + 1);
    if (key == "PUBLISHER") {
      if (block != nullptr) {
        PubModule* entry = block.get();
        addPublisher(entry, lineNumber, reload, check, publisherList);
        block.release();
      }
      block = std::make_unique<PubModule>();
      block->setPublisherName(value.c_str());
    } else if (block != nullptr) {
      block->addParam(key.c_str(), value.c_str());
    }
  }
  if (block != nullptr) {
    PubModule* entry = block.get();
    addPublisher(entry, lineNumber, reload, check, publisherList);
    block.release();
  }
  if (ferror(closer.iv_pFile)) {
    publisher_sysmsg_detail(PUB_SYSLOG_SYNTAX, __FILE__, __LINE__, "'%s' Line=0", file);
    raise(125, pubFormat(publisher_catmsg(125), {file, 0}));
  }
  trace("PubConfig::readFile(end)");
}

void PubConfig::addPublisher(PubModule* publisher, int lineNumber, int reload, int check, PublisherList* publisherList) {
  const char* file = PUB_CONFIG_FILE;
  const std::string name = orEmpty(publisher->getPublisherName());
  const char* library = publisher->getParam("LIBRARYPATH");
  const char* config = publisher->getParam("CONFIGPATH");
  if (name.size() > 8 || validateName(name.c_str()) != 0) {
    publisher_sysmsg_detail(PUB_SYSLOG_SYNTAX, __FILE__, __LINE__, "'%s' 'Publisher=%s'", file, name.c_str());
    raise(132, pubFormat(publisher_catmsg(132), {file, name.c_str()}));
  }
  if (library == nullptr) {
    publisher_sysmsg_detail(PUB_SYSLOG_SYNTAX, __FILE__, __LINE__, "'%s' 'Publisher=%s', 'LibraryPath='", file, name.c_str());
    raise(127, pubFormat(publisher_catmsg(127), {"LibraryPath", file, name.c_str()}));
  }
  if (name != "RMC") {
    if (config == nullptr) {
      publisher_sysmsg_detail(PUB_SYSLOG_SYNTAX, __FILE__, __LINE__, "'%s' 'Publisher=%s', 'ConfigPath='", file, name.c_str());
      raise(127, pubFormat(publisher_catmsg(127), {"ConfigPath", file, name.c_str()}));
    }
    if (!readable(config)) {
      publisher_sysmsg_detail(PUB_SYSLOG_PLUGIN_CONFIG, __FILE__, __LINE__, "'%s' 'Publisher=%s', 'ConfigPath=%s'", file,
                              name.c_str(), config);
      raise(126, pubFormat(publisher_catmsg(126), {config, file, name.c_str()}));
    }
  }
  if (check) {
    if (listContains(publisherList, name.c_str())) {
      publisher_sysmsg_detail(PUB_SYSLOG_SYNTAX, __FILE__, __LINE__, "'%s' Line=%i", file, lineNumber);
      raise(128, pubFormat(publisher_catmsg(128), {file, name.c_str()}));
    }
    if (publisherList != nullptr) publisherList->push_back(new std::string(name));
    if (publisherList != nullptr && publisherList->size() > size_t(cv_maxCheckedPublishers) && name != "RMC") {
      publisher_sysmsg_detail(PUB_SYSLOG_SYNTAX, __FILE__, __LINE__, "'%s' Line=%i", file, lineNumber);
      raise(129, pubFormat(publisher_catmsg(129), {file, cv_maxCheckedPublishers}));
    }
    delete publisher;
    return;
  }
  int match = -1;
  for (int i = 0; i < iv_publisherNumber; ++i) {
    if (name == orEmpty(iv_publisherArray[i]->getPublisherName())) {
      match = i;
      if (reload == 0) {
        publisher_sysmsg_detail(PUB_SYSLOG_SYNTAX, __FILE__, __LINE__, "'%s' Line=%i", file, lineNumber);
        trace(std::string("Syntax error in file: ") + file + " Publisher=" + name + " exists already.");
      }
    }
  }
  if (match < 0) {
    if (iv_publisherNumber >= cv_maxPublishers) {
      publisher_sysmsg_detail(PUB_SYSLOG_SYNTAX, __FILE__, __LINE__, "'%s' Line=%i", file, lineNumber);
      raise(129, pubFormat(publisher_catmsg(129), {file, cv_maxCheckedPublishers}));
    }
    iv_publisherArray[iv_publisherNumber++] = publisher;
    trace("PubConfig::addPublisher() added publisher no: " + std::to_string(iv_publisherNumber) + " name: " + name);
    return;
  }
  PubModule* existing = iv_publisherArray[match];
  const bool same = strcmp(orEmpty(library), orEmpty(existing->getParam("LIBRARYPATH"))) == 0 &&
                    strcmp(orEmpty(config), orEmpty(existing->getParam("CONFIGPATH"))) == 0;
  if (reload == 0 || same) {
    trace("PubConfig::addPublisher() ignore publisher no: " + std::to_string(match + 1) + " name: " + name);
    delete publisher;
    return;
  }
  try {
    existing->destroyDLL();
  } catch (...) {
  }
  delete existing;
  iv_publisherArray[match] = publisher;
  trace("PubConfig::addPublisher() replaced publisher no: " + std::to_string(match + 1) + " name: " + name);
}

void PubConfig::addQuillon() {
  auto entry = std::make_unique<PubModule>();
  entry->setPublisherName("RMC");
  entry->addParam("LIBRARYPATH", PUB_QUILLON_LIBRARY);
  addPublisher(entry.get(), 0, 1, 0, nullptr);
  entry.release();
}

void PubConfig::removePublisher(PubModule* publisher) {
  if (publisher == nullptr) return;
  const std::string name = orEmpty(publisher->getPublisherName());
  PubModule** kept = new PubModule*[cv_maxPublishers]();
  int count = 0;
  PubModule* removed = nullptr;
  for (int i = 0; i < iv_publisherNumber; ++i) {
    if (removed == nullptr && name == orEmpty(iv_publisherArray[i]->getPublisherName())) {
      removed = iv_publisherArray[i];
      trace("PubConfig::removePublisher() remove publisher no: " + std::to_string(i + 1) + " name: " + name);
    } else {
      kept[count++] = iv_publisherArray[i];
    }
  }
  delete[] iv_publisherArray;
  iv_publisherArray = kept;
  iv_publisherNumber = count;
  if (removed != nullptr) {
    try {
      removed->destroyDLL();
    } catch (...) {
    }
    delete removed;
  }
  for (int i = 0; i < iv_publisherNumber; ++i) {
    trace("PubConfig::removePublisher() list publisher no: " + std::to_string(i + 1) + " name: " +
          orEmpty(iv_publisherArray[i]->getPublisherName()));
  }
}

PublisherList* PubConfig::getValidPublisherList() {
  std::unique_ptr<PublisherList, void (*)(PublisherList*)> list(new PublisherList, deletePublisherList);
  readFile(0, 1, list.get());
  return list.release();
}

PublisherList* PubConfig::createPublisherList(const char* names) {
  auto* list = new PublisherList;
  if (names == nullptr || *names == '\0') return list;
  std::string text = names;
  size_t start = 0;
  for (;;) {
    const size_t blank = text.find(' ', start);
    const std::string piece = text.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
    if (!listContains(list, piece.c_str())) list->push_back(new std::string(piece));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  return list;
}

void PubConfig::deletePublisherList(PublisherList* list) {
  if (list == nullptr) return;
  for (std::string* s : *list) delete s;
  delete list;
}

int PubConfig::listContains(const PublisherList* list, const std::string* name) {
  return name == nullptr ? 0 : listContains(list, name->c_str());
}

int PubConfig::listContains(const PublisherList* list, const char* name) {
  if (list == nullptr || name == nullptr) return 0;
  for (const std::string* s : *list) {
    if (*s == name) return 1;
  }
  return 0;
}

char* PubConfig::listToString(const PublisherList* list) {
  std::string text;
  if (list != nullptr) {
    for (size_t i = 0; i < list->size(); ++i) {
      if (i > 0) text += ' ';
      text += *(*list)[i];
    }
  }
  return strdup(text.c_str());
}

int PubConfig::validatePublisherList(PublisherList* cli, PublisherList* valid, PublisherList* result) {
  if (cli == nullptr || valid == nullptr || result == nullptr || cli->empty() || valid->empty()) return 1;
  const bool all = listContains(cli, "ALL");
  if (all) {
    bool external = false;
    for (const std::string* s : *valid) external = external || (*s != "RMC" && *s != "EKZ" && *s != "ALL");
    if (external && !listContains(valid, "ALL")) valid->push_back(new std::string("ALL"));
  }
  for (const std::string* name : *cli) {
    if (!listContains(valid, name)) {
      for (std::string* s : *result) delete s;
      result->clear();
      result->push_back(new std::string(*name));
      trace("PubConfig::validatePublisherList() invalid publisher: \"" + *name + "\"");
      return 1;
    }
    if (all && *name != "RMC" && *name != "EKZ" && *name != "ALL") continue;
    if (!listContains(result, name)) {
      result->push_back(new std::string(*name));
      trace("PubConfig::validatePublisherList() valid publisher: \"" + *name + "\"");
    }
  }
  return 0;
}

int PubConfig::validatePublisherList(const char* cliPublishers, const char* validPublishers, char** newPublishers) {
  if (cliPublishers == nullptr || newPublishers == nullptr) {
    if (newPublishers != nullptr) *newPublishers = strdup("");
    trace("PubConfig::validatePublisherList() Method called with wrong parameters.");
    return 1;
  }
  const char* file = PUB_CONFIG_FILE;
  PublisherList* valid = nullptr;
  if (validPublishers != nullptr) {
    valid = createPublisherList(validPublishers);
  } else {
    if (strcmp(cliPublishers, "RMC") == 0) {
      valid = new PublisherList;
      trace("PubConfig::validatePublisherList() Return only RMC as valid publisher.");
    } else {
      try {
        valid = getValidPublisherList();
      } catch (std::exception& e) {
        auto* error = dynamic_cast<PubError*>(&e);
        if (error != nullptr) publisher_syslog(error);
        trace("PubConfig::validatePublisherList() All external publishers will be disabled.");
        publisher_sysmsg_detail(PUB_SYSLOG_ALL_DISABLED, __FILE__, __LINE__, nullptr);
        *newPublishers = strdup(error != nullptr ? error->getDetails() : "");
        return 1;
      }
    }
    valid->push_back(new std::string("RMC"));
  }
  PublisherList* cli = createPublisherList(cliPublishers);
  PublisherList* result = new PublisherList;
  const int rc = validatePublisherList(cli, valid, result);
  if (rc == 0) {
    *newPublishers = listToString(result);
  } else {
    const std::string name = result->empty() ? std::string() : *result->front();
    if (name == "ALL") {
      pubFormat(cv_tempStr, sizeof cv_tempStr, publisher_catmsg(133), {file});
      trace("PubConfig::validatePublisherList() No external publishers found.");
    } else {
      pubFormat(cv_tempStr, sizeof cv_tempStr, publisher_catmsg(131), {file, name.c_str()});
      trace("PubConfig::validatePublisherList() External publisher " + name + " not found.");
    }
    *newPublishers = strdup(cv_tempStr);
  }
  deletePublisherList(cli);
  deletePublisherList(valid);
  deletePublisherList(result);
  return rc;
}
