// QelConfig::Manager: loads the engine's automation configuration from files and applies it.
// A read (ReadConfiguration) takes the configuration map, the set it names and every part file
// that is new, stages the difference to the configuration in force and answers with one row; an
// update (ApplyConfiguration) runs the staged parts' MAIN procedures, removes the parts the new
// set no longer lists together with every object their sources hold, and makes the set current;
// a cancel forgets what was staged.
//
// Files are opened only as plain names of the engine's folder for files named by work items
// (QelDiagFile): a location or a member that would make a path is refused as a file that does
// not open (EINVAL).
// Threads: engine-lock thread only.
// Invariants: every known part is in iv_collOfParts and in exactly one of the two lists; a part
// holds an input vector exactly while it is new (read, not yet applied or cancelled); a failed
// read leaves the manager as it was before the read.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/qel_config.h"
#include "engine/dv/qel_inp_msg.h"
#include "engine/pcode/qel_pcode_context.h"

// Parts are saved with the image (store slot 4) by key and type; a restored part is an applied
// one (no input) in the manager's current list.
class QelConfig::Part : public QelPersistentInstance<QelConfig::Part> {
 public:
  enum Type { Structure = 0, Schedule = 1 };
  static constexpr int STORE_SLOT = 4;
  struct PersistentDescriptor {
    void* hId;
    unsigned uType;
  };
  class Factory {
   public:
    // Hands the restored part to the manager (a part of the same key there is replaced).
    static Part* restoreObject(const PersistentDescriptor* d);
  };
  void setupPersistentDescriptor(PersistentDescriptor* d) const {
    d->hId = iv_strId.getPersistentHandle();
    d->uType = unsigned(iv_type);
  }
  // The preprocessed input of a part; it keeps the part file's bytes, which its procedures use.
  class InpMsg;

  Part(const char* szKey, Type type, InpMsg* pInpMsg);
  Part(QelImmStr::Handle* hKey, Type type) : iv_strId(hKey), iv_type(type), iv_pInpMsg(nullptr) {}
  ~Part() override;
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

  const QelImmStr& getId() const { return iv_strId; }
  Type getType() const { return iv_type; }
  InpMsg* getInpMsg() const { return iv_pInpMsg; }
  void setInpMsg(InpMsg* p) { iv_pInpMsg = p; }
  bool isNew() const { return iv_pInpMsg != nullptr; }
  const char* key() const { return iv_strId.getText().c_str(); }

  void addConfigSource(Source* s);
  bool removeConfigSource(Source* s);
  unsigned getNumberOfConfigSources() const { return unsigned(iv_collOfSources.size()); }
  // Deletes every source of the part with its objects; with a context and a structure part the
  // structure is evaluated after each one.
  void cleanupConfigSources(QelPCode::Interpreter::Context* c);
  // One row (4, key) with a block per source id.
  void query(QelDataVector::OutMsgTable* table) const;

 private:
  friend class Manager;
  QelImmStr iv_strId;
  Type iv_type;
  InpMsg* iv_pInpMsg;
  std::list<Source*> iv_collOfSources;
  int iv_nList = -1;  // which of the manager's lists holds the part
};

class QelConfig::Manager {
 public:
  enum ReadAction { Initial = 0, Refresh = 1, Recover = 2 };
  enum ApplyAction { UpdateConfig = 1, CancelConfigUpdate = 2 };
  using Context = QelPCode::Interpreter::Context;
  using RetCodeReason = QelDataVector::RetCodeReason;

  struct ConfigReadError {
    RetCodeReason iv_retCodeReason;
    std::string iv_strDetails;
  };

  static inline Manager* current = nullptr;

  Manager();
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  // Deletes every part; their procedures live in the request part and hold texts of the
  // structure, so this runs before either goes.
  void cleanupConfigParts();

  // ReadConfiguration (Initial, Refresh): errors are reported on the context (rc 8), after what
  // the read staged was cancelled.
  void readConfig(Context* c, const char* szConfigId, const char* szLocation);
  // ReadConfiguration (Recover): nothing to recover from.
  void recoverConfig(Context*, bool /*fFromTakeoverFile*/) {}
  void updateConfig(Context* c);
  // 1 when something was cancelled; with a context and nothing staged, rc 4 reason 67.
  int cancelConfigUpdate(Context* c);
  void queryConfigInfo(QelDataVector::OutMsgTable* table) const;

  Part* getCurrentConfigPart() const { return iv_pCurrentConfigPart; }
  void addOrReplaceConfigPart(Part* p);

  Part* locateConfigPart(const char* key) const;
  unsigned getNumberOfConfigParts() const { return unsigned(iv_collOfParts.size()); }
  const std::string& getConfigSet() const { return iv_strConfigSet; }
  const std::string& getConfigLevel() const { return iv_strConfigLevel; }
  const std::string& getConfigVersion() const { return iv_strConfigVersion; }
  const std::string& getConfigLocation() const { return iv_strConfigLocation; }

 private:
  using PartList = std::list<Part*>;
  PartList& currentList() { return iv_arrListOfParts[iv_nListToggle]; }
  PartList& updatedList() { return iv_arrListOfParts[1 - iv_nListToggle]; }
  void link(Part* p, int list);
  void unlink(Part* p);
  void erase(Part* p);

  std::string findConfigSet(const std::string& mapFile, const std::string& id, const std::string& idAsPassed,
                            const void* location);
  void readConfigSet(Context* c, const std::string& setFile, const void* location);
  Part::InpMsg* readConfigPart(Context* c, Part::Type type, const std::string& file, const char* szKey);
  void processStructurePart(Part::InpMsg* input, Context* c, QelPCode::Procedure* main);
  void processSchedulerPart(Part::InpMsg* input, Context* c, QelPCode::Procedure* main);
  void completeConfigUpdate(bool fCancelled);
  void saveChanges();
  void addReadResponseTable(Context* c);

  std::map<std::string, Part*> iv_collOfParts;
  int iv_nListToggle = 0;
  std::string iv_strConfigSet, iv_strConfigLevel, iv_strConfigVersion, iv_strConfigLocation;
  std::string iv_strNewConfigSet, iv_strNewConfigLevel, iv_strNewConfigVersion, iv_strNewConfigLocation;
  PartList iv_arrListOfParts[2];
  Part* iv_pCurrentConfigPart = nullptr;
  bool iv_fObsoletePartsFound = false;
  bool iv_fNonPartsConfigChange = false;
  bool iv_fNewPartsFound = false;
  bool iv_fPartLinesFound = false;
};

// An input vector that owns the bytes it was read from (freed after the vector and its
// procedures are gone).
class QelConfig::Part::InpMsg : private std::vector<char>, public QelDataVector::InpMsg {
 public:
  InpMsg(std::vector<char> data, QelPart::Request* requestPart, QelImmStr::Dictionary* dictionary,
         QelDataVector::InpMsg::Procedure::Factory* factory)
      : std::vector<char>(std::move(data)), QelDataVector::InpMsg(requestPart, dictionary, factory) {}
  char* bytes() { return std::vector<char>::data(); }
  unsigned length() const { return unsigned(std::vector<char>::size()); }
};
