// Stand-ins that let the data vector reader be exercised on its own, before the p-code machine
// supplies the real preprocessor map and procedures: a preprocessor map with the two branch
// instructions and one test instruction (group 0x07, which the instruction set leaves unused)
// per parameter form, a procedure class with local and global factories, and the engine parts
// a reader needs. Test code only.
// Threads: the engine-lock thread (tests are single-threaded).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/qel_mem_part.h"
#include "engine/dv/qel_dv_context.h"
#include "engine/dv/qel_inp_msg.h"
#include "engine/dv/qel_out_msg.h"

// Test instruction codes and the forms their steps prepare (record offsets from +8).
enum QelDvTestCode : unsigned {
  tcBranch = 0x01060001,        // uCondition, String label (may be null), target words
  tcBranchLabel = 0x01070001,   // String label
  tcString = 0x07010001,        // String, stmNormal, label "STRING"
  tcRegExp = 0x07020001,        // String, may be null, regular expression, label "REGEXP"
  tcStrings = 0x07030001,       // ArrayOfStrings, not empty, label "STRINGS"
  tcVars = 0x07040001,          // ArrayOfVars, regular expressions
  tcTxtVars = 0x07050001,       // ArrayOfTxtVars
  tcOperators = 0x07060001,     // ArrayOfOperators
  tcWeekDays = 0x07070001,      // ArrayOfDates of week days
  tcDates = 0x07080001,         // ArrayOfDates of calendar dates
  tcIntervals = 0x07090001,     // ArrayOfIntervals with week days
  tcTimeout = 0x070A0001,       // date word, time word, label "EXPIRATION"
  tcQuery = 0x070B0001,         // TableDescriptor with filters
  tcRelSpecs = 0x070C0001,      // ArrayOfRelSpecs with the option flag
  tcEventDescrs = 0x070D0001,   // ArrayOfEventDataDescrs
  tcNumVars = 0x070E0001,       // ArrayOfNumVars
  tcCopyVarSpecs = 0x070F0001,  // ArrayOfCopyVarSpecs
  tcHistoryMsgs = 0x07100001,   // ArrayOfVarHistoryMsgs
  tcGlobal = 0x07110001,        // embedded sub-vectors of a global procedure (words unreversed)
  tcPlain = 0x07120001          // plain words, nothing to prepare
};

class QelDvTestPreprocessorMap : public QelDataVector::InpMsg::PreprocessorMap {
 public:
  QelDvTestPreprocessorMap();
  ~QelDvTestPreprocessorMap() override;
  const Entry* locate(unsigned code) const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> iv_pImpl;
};

// A prepared procedure: the id interned in the request part; a global one owns the block its
// code and dictionary were copied into.
class QelDvTestProcedure : public QelDataVector::InpMsg::Procedure {
 public:
  class Factory : public QelDataVector::InpMsg::Procedure::Factory {
   public:
    Procedure* newProcedure(QelDataVector::InpMsg* input, QelDataVector::Code* code,
                            QelDataVector::Dictionary* dictionary) override;
    void deleteProcedure(Procedure* procedure) override;
  };

  QelDvTestProcedure(QelDataVector::InpMsg* input, QelDataVector::Code* code,
                     QelDataVector::Dictionary* dictionary, Factory* factory);
  ~QelDvTestProcedure() override;
  const QelImmStr& getId() const override { return iv_strId; }
  Procedure::Factory* getProcedureFactory() override { return iv_pFactory; }
  // Writes one dump row: the procedure id and its record count.
  void queryDump(QelDataVector::OutMsgTable* table, QelDvContext* context) override;

  QelDataVector::Code* getCode() const { return iv_pCode; }
  QelDataVector::Dictionary* getDictionary() const { return iv_pDictionary; }
  bool isGlobal() const { return iv_pDictionary != nullptr; }

 private:
  QelImmStr iv_strId;
  QelDataVector::InpMsg* iv_pInpMsg;
  QelDataVector::Code* iv_pCode;
  QelDataVector::Dictionary* iv_pDictionary;
  Factory* iv_pFactory;
};

// The parts, map and factories a reader test needs, installed for the object's lifetime.
class QelDvTestEngine {
 public:
  QelDvTestEngine();
  ~QelDvTestEngine();

  QelPart::Structure& structure() { return *iv_pStructure; }
  QelPart::Request& request() { return *iv_pRequest; }
  QelDvTestProcedure::Factory& localFactory() { return iv_localFactory; }
  QelDvTestProcedure::Factory& globalFactory() { return iv_globalFactory; }
  // A new input message on the request part (with the global factory unless told otherwise).
  std::unique_ptr<QelDataVector::InpMsg> newInpMsg(bool withGlobalFactory = true);

 private:
  std::unique_ptr<QelPart::Structure> iv_pStructure;
  std::unique_ptr<QelPart::Request> iv_pRequest;
  QelDvTestPreprocessorMap iv_map;
  QelDvTestProcedure::Factory iv_localFactory;
  QelDvTestProcedure::Factory iv_globalFactory;
};

// An emitted data vector read back independently of the reader (either byte order, either
// character set), for checking what the writer wrote. Text cells come back as their texts.
struct QelDvParsedVector {
  struct Table {
    unsigned vectorId = 0, id = 0, scope = 0;
    std::string clusterName;
    std::vector<std::pair<unsigned, std::string>> fixed;  // column id, qualifier ("" for none)
    std::vector<unsigned> block;
    struct Row {
      std::vector<unsigned> cells;
      std::vector<std::vector<unsigned>> blocks;
    };
    std::vector<Row> rows;
  };
  bool ok = false;
  bool swapped = false, ebcdic = false;
  unsigned total = 0, major = 0, integrity = 0;
  unsigned headerLength = 0, retCode = 0, reason = 0, correlator = 0;
  std::string eyeCatcher, language;
  std::vector<std::string> texts;  // [0] is ""
  std::vector<Table> tables;

  static QelDvParsedVector parse(const void* data, std::size_t length);
  const Table* table(unsigned id) const;
  std::string text(unsigned index) const { return index < texts.size() ? texts[index] : "?"; }
};

// The answer of an input (its output message externalized with return code 0).
std::vector<std::uint32_t> qelDvExternalize(QelDataVector::OutMsg* out, unsigned rc = 0,
                                            unsigned reason = 0, unsigned cluster = 0);
