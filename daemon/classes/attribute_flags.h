// The notification and monitoring requests of the control points, one implementation for the
// nine of them: enable and disable the notification of persistent attributes, start and stop
// the monitoring of dynamic attributes. The control points keep the flags themselves (one bit
// per attribute id); the platform's monitoring-flag operations are not used.
//
// Every id is checked: it must lie within the ids of its kind (common error 0x10006) and, for a
// resource, be defined for the resource's variety (0x10015). Enable and start are sent on to the
// master from any other node and then change nothing; disable and stop always act here.
// Enable answers the current values of the ids it newly enabled, start those of every id it
// accepted (once each), through the control point's report, before ResponseComplete.
// Attributes of the sampled variable types (counter, quantity) would be handed to the class's
// monitor; the five classes have none.
//
// Threads: request threads; the flags are atomic and read by reports on other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "daemon/classes/attribute_report.h"
#include "platform/rmf/rm_control_points.h"
#include "platform/rmf/rm_responses.h"

class ModelStore;

struct AttributeFlags {
  using Report = std::function<void(const int* ids, unsigned count, qopl_rmf2v::RMAttributeValueResponse* response)>;

  AttrDefs persistent;
  AttrDefs dynamic;
  bool varietyTest;  // resource control points
  unsigned variety;  // the resource's variety
  std::atomic<uint16_t>& notification;
  std::atomic<uint8_t>& monitoring;
  Report reportPersistent;
  Report reportDynamic;
  const char* what;  // the control point, for traces
  ModelStore* droma;  // the daemon object the control point serves

  void enable(qopl_rmf2v::RMAttributeValueResponse* response, const int* ids, unsigned count) const;
  void disable(qopl_rmf2v::RMAttributeIdResponse* response, const int* ids, unsigned count) const;
  void start(qopl_rmf2v::RMAttributeValueResponse* response, const rm_monitoring_data* data, unsigned count) const;
  void stop(qopl_rmf2v::RMAttributeIdResponse* response, const int* ids, unsigned count) const;

 private:
  // Null when id may be flagged, else the error (the caller releases it).
  cu_error_t* check(const AttrDefs& defs, int id) const;
  // Reports the current values of ids (errors dropped), then completes the response.
  void initialValues(const Report& report, const std::vector<int>& ids,
                     qopl_rmf2v::RMAttributeValueResponse* response) const;
  // The error of handing a sampled attribute to the monitor (there is none).
  cu_error_t* sample(const AttrDefs& defs, int id, bool start) const;
};
