// QelPCode: the p-code machine's class of static members: the instruction codes, the two
// dispatch maps and the dumper, with their set-up and clean-up.
//
// The nested classes are declared here and defined in their own headers: Interpreter
// (qel_pcode_interpreter.h) with its Context (qel_pcode_context.h), Procedure
// (qel_pcode_procedure.h), Preprocessor and Executive (qel_pcode_maps.h), Dumper
// (qel_pcode_dumper.h).
// Threads: the singletons are written only while the engine is set up or cleaned up and are read
// from the engine thread in between; no locks.
// Invariants: the singletons are null, or point to fully built objects.
#pragma once

#include "engine/pcode/qel_pcode_instructions.h"

class QelPCode {
 public:
  // Instruction codes: inst + the instruction's name.
  enum Instruction : unsigned int {
#define QEL_PCODE_ENUM(Name, code, P, W) inst##Name = code,
    QEL_PCODE_INSTRUCTIONS(QEL_PCODE_ENUM)
#undef QEL_PCODE_ENUM
  };
  static constexpr unsigned int cv_uNumOfInstructions = 128;

  class Interpreter;
  class Procedure;
  class ProcedureFactory;
  class Preprocessor;
  class Executive;
  class Dumper;

  static Preprocessor* cv_pPreprocessor;
  static Executive* cv_pExecutive;
  static Dumper* cv_pDumper;

  static void setupPreprocessor();
  static void setupExecutive();
  static void setupDumper();
  // Destroy the object if set; the singleton is null afterwards in every case.
  static void cleanupPreprocessor();
  static void cleanupExecutive();
  static void cleanupDumper();

  // The bytes of the fixed parameters of an instruction's record (8 for an unknown code).
  static unsigned int minRecordLength(unsigned int uInstructionCode);
};
