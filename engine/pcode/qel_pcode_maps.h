// The two dispatch maps of the p-code machine, keyed by instruction code.
//
// QelPCode::Preprocessor: consulted once per record while a data vector is read; its entry names
// the step that checks and resolves the record's parameters in place, and says whether the reader
// may convert every word after the code itself. QelPCode::Executive: consulted each time a record
// runs, is dumped or is named in a return-code row; its entry names the run step, which decodes
// the record and calls the interpreter's operation, the instruction's name text and whether a
// dump writes parameters.
// Threads: built and destroyed while the engine is set up or cleaned up; read-only in between
// (engine thread), so lookups need no lock.
// Invariants: each map holds exactly the 128 codes of qel_pcode_instructions.h, one entry each;
// the map owns its entries; lookups allocate nothing.
#pragma once

#include <vector>

#include "engine/base/qel_typed_sets.h"
#include "engine/dv/qel_data_vector.h"
#include "engine/dv/qel_inp_msg.h"
#include "engine/pcode/qel_pcode_interpreter.h"

class QelPCode::Preprocessor : public QelDataVector::InpMsg::PreprocessorMap {
 public:
  using Func = void (Preprocessor::*)(QelDataVector::InpMsg* pInpMsg);

  class MapElem : public QelDataVector::InpMsg::PreprocessorMap::Entry {
   public:
    // uMinLength: the bytes of the record's fixed parameters, checked before the step runs.
    MapElem(Func func, unsigned int uInstructionCode, int fCanTranslateAllWords,
            unsigned int uMinLength, Preprocessor* pOwner)
        : iv_func(func),
          iv_uInstructionCode(uInstructionCode),
          iv_fCanTranslateAllWords(fCanTranslateAllWords),
          iv_uMinLength(uMinLength),
          iv_pOwner(pOwner) {}
    virtual ~MapElem() = default;
    const Func& getFunc() const { return iv_func; }
    const unsigned int& getInstructionCode() const { return iv_uInstructionCode; }
    bool canTranslateAllWords() const override { return iv_fCanTranslateAllWords != 0; }
    unsigned int getMinLength() const { return iv_uMinLength; }
    // Refuses a record too short for its fixed parameters, then runs the step.
    void preprocess(QelDataVector::InpMsg* pInpMsg) const override;

   private:
    Func iv_func;
    unsigned int iv_uInstructionCode;
    int iv_fCanTranslateAllWords;
    unsigned int iv_uMinLength;
    Preprocessor* iv_pOwner;
  };
  struct MapKeyOps {
    static const unsigned int& getKey(MapElem* const& e) { return e->getInstructionCode(); }
    static int compare(const unsigned int& key, MapElem* const& e) {
      return int(key - e->getInstructionCode());
    }
  };
  using Map = QelGlobHeapPtrKeySet<MapKeyOps, 64, 4>;

  Preprocessor();
  ~Preprocessor() override;
  Preprocessor(const Preprocessor&) = delete;
  Preprocessor& operator=(const Preprocessor&) = delete;

  const Map& getMap() const { return iv_map; }
  // The entry of a code, or null.
  const MapElem* locate(unsigned int uInstructionCode) const override;
  void cleanupMap();

#define QEL_PCODE_PREPROCESS_DECL(Name, code, P, W) void preprocess##Name(QelDataVector::InpMsg* pInpMsg);
  QEL_PCODE_INSTRUCTIONS(QEL_PCODE_PREPROCESS_DECL)
#undef QEL_PCODE_PREPROCESS_DECL

 private:
  Map iv_map;
};

class QelPCode::Executive {
 public:
  using Context = Interpreter::Context;
  using Func = void (Executive::*)(Context* pContext);

  class MapElem {
   public:
    MapElem(Func func, unsigned int uInstructionCode, const char* szInstructionId,
            int fHasInstructionParam)
        : iv_func(func),
          iv_uInstructionCode(uInstructionCode),
          iv_szInstructionId(szInstructionId),
          iv_fHasInstructionParam(fHasInstructionParam) {}
    const Func& getFunc() const { return iv_func; }
    const unsigned int& getInstructionCode() const { return iv_uInstructionCode; }
    const char* const& getInstructionId() const { return iv_szInstructionId; }
    const int& hasInstructionParam() const { return iv_fHasInstructionParam; }

   private:
    Func iv_func;
    unsigned int iv_uInstructionCode;
    const char* iv_szInstructionId;
    int iv_fHasInstructionParam;
  };
  struct MapKeyOps {
    static const unsigned int& getKey(MapElem* const& e) { return e->getInstructionCode(); }
    static int compare(const unsigned int& key, MapElem* const& e) {
      return int(key - e->getInstructionCode());
    }
  };
  using Map = QelGlobHeapPtrKeySet<MapKeyOps, 64, 4>;

  Executive();
  ~Executive();
  Executive(const Executive&) = delete;
  Executive& operator=(const Executive&) = delete;

  const Map& getMap() const { return iv_map; }
  const MapElem* locate(unsigned int uInstructionCode) const;
  // The name text of a code, "????" for a code outside the map.
  const char* getInstructionId(unsigned int uInstructionCode) const;
  void call(const MapElem& elem, Context* pContext) { (this->*elem.getFunc())(pContext); }
  void cleanupMap();

#define QEL_PCODE_RUN_DECL(Name, code, P, W) void run##Name(Context* pContext);
  QEL_PCODE_INSTRUCTIONS(QEL_PCODE_RUN_DECL)
#undef QEL_PCODE_RUN_DECL

 private:
  // Codes read 0xGGNN0001 (group, number): every instruction executed looks its entry up, so
  // those of a small group and number are also kept in a table by group and number, filled
  // from the map once it is built (a null slot: no such instruction); another code is looked
  // up in the map.
  static constexpr unsigned kTableGroups = 16;
  static constexpr unsigned kTableNumbers = 64;
  static int tableSlotOf(unsigned int uInstructionCode) {
    const unsigned group = uInstructionCode >> 24, number = (uInstructionCode >> 16) & 0xFF;
    if ((uInstructionCode & 0xFFFF) != 1 || group >= kTableGroups || number >= kTableNumbers) {
      return -1;
    }
    return int(group * kTableNumbers + number);
  }
  Map iv_map;
  std::vector<const MapElem*> iv_tableByCode;  // empty while the map is not built
};
