// The table of publishers the agent may load, filled from the publisher configuration file
// "/etc/Brasko/mox/velmarPublisher.conf" (under the install root), plus the built-in "RMC"; and
// the check of publisher lists against that file. Publisher lists are ordered, owning lists of
// names; createPublisherList/deletePublisherList/listContains/listToString are the only list
// operations of the agent.
//
// The file is read only when it is a regular file owned by root (or by the daemon's own user)
// and writable by nobody else: it names libraries the daemon loads. Another file counts as not
// found (2621-316), with a trace that says why.
// Threads: readFile holds iv_PubLock; callers serialise everything else (the publish lock).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "event/publisher/pub_module.h"

typedef std::vector<std::string*> PublisherList;

class PubConfig {
 public:
  static constexpr int cv_maxPublishers = 16;
  static constexpr int cv_maxCheckedPublishers = 15;

  PubConfig();
  ~PubConfig();
  PubConfig(const PubConfig&) = delete;
  PubConfig& operator=(const PubConfig&) = delete;

  int getNumberPublisher() const { return iv_publisherNumber; }
  PubModule* getPublisher(int index) const;
  // check 0: loads the table (reload 0 for the first load, 1 later); check 1: collects the
  // names into publisherList and tests them. Throws PubError.
  void readFile(int reload, int check, PublisherList* publisherList);
  // Takes the entry (adds it, or deletes it when ignored or in check mode); throws PubError, and
  // then the entry is not taken.
  void addPublisher(PubModule* publisher, int lineNumber, int reload, int check, PublisherList* publisherList);
  void addQuillon();
  void removePublisher(PubModule* publisher);
  PublisherList* getValidPublisherList();
  // 0 valid (*newPublishers: the normalised list), 1 not (*newPublishers: the message); the
  // text is a new string to free().
  int validatePublisherList(const char* cliPublishers, const char* validPublishers, char** newPublishers);
  int validatePublisherList(PublisherList* cliPublisherList, PublisherList* validPublisherList,
                            PublisherList* newPublisherList);

  static PublisherList* createPublisherList(const char* names);
  static void deletePublisherList(PublisherList* list);
  static int listContains(const PublisherList* list, const std::string* name);
  static int listContains(const PublisherList* list, const char* name);
  static char* listToString(const PublisherList* list);
  // 0 when every character is 0-9, A-Z, a-z or '_'.
  static int validateName(const char* name);
  // The configuration file's path under the install root.
  static std::string path();

  static char cv_tempStr[1024];

 private:
  [[noreturn]] void raise(int msgId, const std::string& text);

  PubModule** iv_publisherArray;
  int iv_publisherNumber = 0;
  std::mutex iv_PubLock;
};
