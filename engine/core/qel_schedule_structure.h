// QelSchStructure: the engine's schedule part, with configuration sources of its own (separate
// from the structure's). QelSchStructure::ScheduleInterpreter runs the schedule parts the
// configuration manager applies: the configuration-update bracket on the schedule sources and
// the schedule instructions, which check their preconditions and tables and keep nothing.
// Threads: engine-lock thread only.
// Invariants: one schedule structure at a time (psCurrent); at most one open update.
#pragma once

#include "engine/base/qel_mem_part.h"
#include "engine/core/qel_config.h"
#include "engine/pcode/qel_pcode_context.h"
#include "engine/pcode/qel_pcode_interpreter.h"

class QelSchStructure : public QelPart::Schedule, public QelConfigFor<QelPart::Schedule>::Owner {
 public:
  class ScheduleInterpreter;
  static inline QelSchStructure* psCurrent = nullptr;

  QelSchStructure();
  ~QelSchStructure() override;
  QelSchStructure(const QelSchStructure&) = delete;
  QelSchStructure& operator=(const QelSchStructure&) = delete;

  void createConfigFactories() {}
  void cleanupConfigFactories() {}
  // Run by the configuration manager after a schedule part without procedure; schedules are not
  // kept, so there is nothing to evaluate.
  void evaluate() {}
};

class QelSchStructure::ScheduleInterpreter : public QelPCode::Interpreter {
 public:
  class Context : public QelPCode::Interpreter::Context {
   public:
    explicit Context(QelPCode::Interpreter* interpreter) : QelPCode::Interpreter::Context(interpreter) {}
  };
  // Scope of the schedule and override tables.
  static constexpr unsigned cv_uScheduleTableScope = 0x80000701;

  void updateConfiguration(QelPCode::Interpreter::Context* c, unsigned nUpdateMode, const String& strConfigSourceId) override;
  void completeConfiguration(QelPCode::Interpreter::Context* c) override;
  void deleteConfiguration(QelPCode::Interpreter::Context* c, const String& strConfigSourceId) override;
  void setSchedule(QelPCode::Interpreter::Context* c, unsigned uType, const String& strScheduleId,
                   const ArrayOfIntervals* pArrayOfIntervals) override;
  void destroySchedule(QelPCode::Interpreter::Context* c, const String& strScheduleId) override;
  void querySchedule(QelPCode::Interpreter::Context* c, unsigned uTableId, const String& strScheduleId) override;
  void destroyOverride(QelPCode::Interpreter::Context* c, unsigned uType, const String& strScheduleId,
                       const ArrayOfDates* pArrayOfDates) override;
  void queryOverride(QelPCode::Interpreter::Context* c, unsigned uTableId, unsigned uType, const String& strScheduleId,
                     unsigned uDate, unsigned uNumOfDays) override;
  // Timers of schedules are not kept: nothing to synchronise.
  void reSyncTimers(QelPCode::Interpreter::Context*) {}
};
