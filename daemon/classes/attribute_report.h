// The one report loop of the control points: it hands the values of persistent or dynamic
// attributes to RMC, as the answer of a request (a response given) or as a change notification
// (no response), for all nine control points and both kinds of attribute.
//
// Per control point and kind a ReportTable gives the number of ids (N) and, per id, where its
// value comes from. The loop takes the requested ids in order and leaves out an id outside
// 0..N-1, an id already taken in this call and an id whose bit in the flags is clear; every
// other id gets one entry (id, data type of the class table, value) unless its source yields
// none. Values of the registry are read in one call after the loop. The entries go out in one
// call, and nothing at all when there is none. Every value the loop was given to own (copies,
// registry reads, arrays) is released after the send, the shared empty array excepted.
//
// Threads: one run belongs to one thread; the sources take whatever locks they need.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/sr/rm_class_def.h"

// Where the value of one attribute id comes from.
enum class ReportSource : uint8_t {
  NO_ENTRY,         // passes the checks, gives no entry
  ONE,              // the value 1
  EXCLUSIONS,       // the node numbers whose exclusion completed
  CONFIG_CHANGED,   // the resource's configuration-changed state
  OP_STATE,         // the group's operational state
  TOP_GROUP,        // the group's top group
  AUTO_DETAILS,     // the automation details
  MOVE_STATUS,      // the group's move status (no entry until the group set it)
  CONFIG_VALIDITY,  // the configuration validity text
  VALID_MEMBERS,    // the equivalency's members
  INVALID_MEMBERS,  // the equivalency's invalid resources
  OWN_HANDLE,       // the control point's own resource handle
  REGISTRY,         // the class table's row 0, or the resource's row
};

constexpr unsigned kMaxReportIds = 16;

struct ReportTable {
  unsigned count;
  ReportSource source[kMaxReportIds];
};

// The attribute definitions of one kind (persistent or dynamic) of a control point.
struct AttrDefs {
  const RMPersAttrDefs* pers = nullptr;
  const RMDynAttrDefs* dyn = nullptr;
  unsigned count = 0;

  static AttrDefs persistent(const RMPersAttrDefs* defs, unsigned n) { return {defs, nullptr, n}; }
  static AttrDefs dynamic(const RMDynAttrDefs* defs, unsigned n) { return {nullptr, defs, n}; }
  zq_data_type_t type(int id) const { return pers ? pers[id].dataType : dyn[id].dataType; }
  const char* name(int id) const { return pers ? pers[id].pName : dyn[id].pName; }
  const uint8_t* varieties(int id) const { return pers ? pers[id].varieties : dyn[id].varieties; }
  uint32_t varType(int id) const { return dyn ? dyn[id].varType : 2; }
};

// A value a source hands to the loop: present false gives no entry; owned values are released
// after the send (with their data type; a shallow one is an array of pointers into other
// objects, of which only the array itself is freed, never the shared empty array).
struct ReportValue {
  bool present = false;
  bool owned = true;
  zq_value_t value{};
  bool shallow = false;

  static ReportValue none() { return {}; }
  static ReportValue of(zq_value_t v, bool owned = true) { return {true, owned, v}; }
  static ReportValue shallowArray(zq_array_t* array) { return {true, true, zq_value_t{.ptr_array = array}, true}; }
};

// Whether an attribute's variety list (bit v of byte v / 8) holds the resource's variety.
inline bool varietyDefined(const uint8_t* varieties, unsigned variety) {
  return variety < 64 && (varieties[variety / 8] >> (variety % 8) & 1) != 0;
}

// A deep copy of a value (std::bad_alloc when memory runs out).
zq_value_t copyValue(zq_data_type_t type, zq_value_t value);

class AttributeReport {
 public:
  // The value of a source that is neither NO_ENTRY, ONE nor REGISTRY; type is the entry's.
  using ValueOf = std::function<ReportValue(ReportSource source, int id, zq_data_type_t type)>;
  // Reads the named columns of the control point's row in one call (slots filled, types set).
  using ReadRegistry =
      std::function<void(const char* const* names, zq_value_t* const* slots, zq_data_type_t* types, unsigned n)>;
  using Send = std::function<void(const rm_attribute_value* values, unsigned count)>;

  AttributeReport(const ReportTable& table, const AttrDefs& defs) : its_Table(table), its_Defs(defs) {}
  ~AttributeReport();
  AttributeReport(const AttributeReport&) = delete;
  AttributeReport& operator=(const AttributeReport&) = delete;

  // Runs the whole loop once; exceptions of the sources and the registry read pass on (what was
  // taken so far is released).
  void run(const int* ids, unsigned count, uint32_t flags, const ValueOf& valueOf, const ReadRegistry& read,
           const Send& send);

 private:
  struct Entry {
    rm_attribute_value value;
    bool owned;
    zq_data_type_t ownedType;
    bool shallow;
  };
  void release();

  const ReportTable& its_Table;
  AttrDefs its_Defs;
  std::vector<Entry> its_Entries;
};

// The monitoring flags as a report takes them when it answers a query: every id.
constexpr uint32_t kAllIds = 0xFFFFFFFFu;
