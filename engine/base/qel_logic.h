// QelLogic: the engine's fixed vocabulary, shared with the logic deck: status enumerations in
// bit and number form with their texts, the order ids of the built-in agent roles, and the
// well-known texts (relationship classes, roles, variable ids, message ids, history texts).
//
// Every text is kept as a C text (cv_sz...) and, between acquireHandles() and releaseHandles(),
// as a handle interned in the live structure part's dictionary (cv_h...), so the engine
// compares by handle. Nothing of QelLogic is ever instantiated.
// Threads: engine-lock thread only; the structure calls acquire/release in its constructor and
// destructor.
#pragma once

#include "engine/base/qel_imm_str.h"

// A text and its handle, named after the kind of text (Id, VariableId, Message, ...).
#define QEL_LOGIC_TEXT(Kind, text)                  \
  static constexpr const char* cv_sz##Kind = text;  \
  static inline QelImmStr::Handle* cv_h##Kind = nullptr

// Wraps one variable id in a class of its own, so that the handle table can reach text and slot
// through a single class name. The slot is an inline static, which gives all translation units
// that include the header the same handle.
#define QEL_LOGIC_VARIABLE(Name, text) \
  class Name {                         \
   public:                             \
    QEL_LOGIC_TEXT(VariableId, text);  \
  }

// Same wrapper for texts of the Id kind. The kind is part of the member names, so these classes go
// with the ID row macro of the handle table, not with VAR.
#define QEL_LOGIC_ID(Name, text) \
  class Name {                   \
   public:                       \
    QEL_LOGIC_TEXT(Id, text);    \
  }

class QelLogic {
 public:
  using Handle = QelImmStr::Handle;

  // Until this has run the cv_h slots are null, and getText() returns null for every status.
  static void acquireHandles();
  // getText() hands out the slot's pointer without acquiring it, so a copy kept elsewhere does not
  // outlast this call by itself.
  static void releaseHandles();

  // Bit and number have the same values here, 0 to 2, yet conversions still go through the table
  // as for the other statuses. The status values have no texts; only the variable id is interned.
  class DesiredStatus {
   public:
    QEL_LOGIC_TEXT(VariableId, "status/desired");
    struct Bit { enum Value : unsigned { Null = 0, Available = 1, Unavailable = 2 }; };
    struct Num { enum Value : unsigned { Null, Available, Unavailable, _TOTAL_ }; };
    static constexpr unsigned cv_xlatNum2Bit[Num::_TOTAL_] = {0, 1, 2};
    static Num::Value bit2num(Bit::Value bit);
    // Indexes the table unchecked, so num must be below _TOTAL_. The same holds for the other
    // num2bit functions.
    static Bit::Value num2bit(Num::Value num) { return Bit::Value(cv_xlatNum2Bit[num]); }
  };

  // Num, cv_xlatNum2Bit and cv_szText must stay in the same order; a new status goes into all of
  // them at the same place, and into Bit. SoftDown, for example, is bit 4, number 3, and entry 3
  // of both arrays.
  class ObservedStatus {
   public:
    QEL_LOGIC_TEXT(VariableId, "status/observed");
    struct Bit {
      enum Value : unsigned {
        Null = 0, Unknown = 1, SysGone = 2, SoftDown = 4, HardDown = 8, Starting = 256,
        Available = 512, Degraded = 1024, Problem = 2048, Stopping = 4096, WasAvailable = 8192,
        StandBy = 16384, Inhibited = 32768
      };
    };
    struct Num {
      enum Value : unsigned {
        Null, Unknown, SysGone, SoftDown, HardDown, Starting, Available, Degraded, Problem,
        Stopping, WasAvailable, StandBy, Inhibited, _TOTAL_
      };
    };
    // The bits jump from 8 to 256, so a number cannot be worked out from the bit position; hence
    // the table. The arrays are sized by _TOTAL_: one initializer too many fails to compile, while
    // a missing one quietly leaves a zero or null at the end.
    static constexpr unsigned cv_xlatNum2Bit[Num::_TOTAL_] = {
        0, 1, 2, 4, 8, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
    static constexpr const char* cv_szText[Num::_TOTAL_] = {
        "Null", "Unknown", "SysGone", "SoftDown", "HardDown", "Starting", "Available",
        "Degraded", "Problem", "Stopping", "WasAvailable", "StandBy", "Inhibited"};
    static inline Handle* cv_hText[Num::_TOTAL_] = {};
    // Expects exactly one bit; combined or unlisted bits come back as Null.
    static Num::Value bit2num(Bit::Value bit);
    static Bit::Value num2bit(Num::Value num) { return Bit::Value(cv_xlatNum2Bit[num]); }
    // The enum type of the argument picks the overload, and equal values mean different things:
    // Bit::Value 4 gives SoftDown, Num::Value 4 gives HardDown.
    static Handle* getText(Bit::Value bit) { return cv_hText[bit2num(bit)]; }
    static Handle* getText(Num::Value num) { return cv_hText[num]; }
  };

  // Built like ObservedStatus, with None as the zero entry. The bits run from 1 to 64 and then
  // jump to 2 to the power of 28, so Excluded is number 8 but bit 268435456.
  class BindingStatus {
   public:
    QEL_LOGIC_TEXT(VariableId, "status/binding");
    struct Bit {
      enum Value : unsigned {
        None = 0, Unbound = 1, Bound = 2, Unwanted = 4, Unbindable = 8, Sacrificed = 16,
        Sacrifical = 32, Waiting = 64, Excluded = 268435456
      };
    };
    struct Num {
      enum Value : unsigned {
        None, Unbound, Bound, Unwanted, Unbindable, Sacrificed, Sacrifical, Waiting, Excluded,
        _TOTAL_
      };
    };
    static constexpr unsigned cv_xlatNum2Bit[Num::_TOTAL_] = {0, 1, 2, 4, 8, 16, 32, 64,
                                                             268435456};
    static constexpr const char* cv_szText[Num::_TOTAL_] = {
        "None", "Unbound", "Bound", "Unwanted", "Unbindable", "Sacrificed", "Sacrifical",
        "Waiting", "Excluded"};
    static inline Handle* cv_hText[Num::_TOTAL_] = {};
    static Num::Value bit2num(Bit::Value bit);
    static Bit::Value num2bit(Num::Value num) { return Bit::Value(cv_xlatNum2Bit[num]); }
    static Handle* getText(Bit::Value bit) { return cv_hText[bit2num(bit)]; }
    static Handle* getText(Num::Value num) { return cv_hText[num]; }
  };

  // Has the table but no conversion functions and no texts. A number becomes a bit by indexing
  // cv_xlatNum2Bit directly: Inhibited is number 3 and bit 4.
  class StartableStatus {
   public:
    QEL_LOGIC_TEXT(VariableId, "status/startable");
    struct Bit { enum Value : unsigned { Null = 0, Yes = 1, No = 2, Inhibited = 4 }; };
    struct Num { enum Value : unsigned { Null, Yes, No, Inhibited, _TOTAL_ }; };
    static constexpr unsigned cv_xlatNum2Bit[Num::_TOTAL_] = {0, 1, 2, 4};
  };

  // Bit value and number are the same.
  class StartableGroupFlag {
   public:
    QEL_LOGIC_TEXT(VariableId, "group/flag/startable");
    // The values run 0, 1, 2 without gaps because they index the text array directly. They are not
    // masks: Inhibited | Broken would be 3, one past the end. Zero means startable, not unset.
    struct Bit { enum Value : unsigned { Yes = 0, Inhibited = 1, Broken = 2, _TOTAL_ = 3 }; };
    static constexpr const char* cv_szText[Bit::_TOTAL_] = {
        "Group is startable", "Group start is inhibited",
        "Group is broken. Automation role(s) not found."};
    static inline Handle* cv_hText[Bit::_TOTAL_] = {};
    static Handle* getText(Bit::Value bit) { return cv_hText[bit]; }
  };

  class Group {
   public:
    class Mode {
     public:
      QEL_LOGIC_TEXT(VariableId, "group/mode");
      struct Bit { enum Value : unsigned { Normal = 0, Recovery = 1, _TOTAL_ = 2 }; };
      static constexpr const char* cv_szText[Bit::_TOTAL_] = {"Normal operation",
                                                             "In recovery mode"};
      static inline Handle* cv_hText[Bit::_TOTAL_] = {};
      static Handle* getText(Bit::Value bit) { return cv_hText[bit]; }
    };
    QEL_LOGIC_VARIABLE(Nature, "group/nature");
    QEL_LOGIC_VARIABLE(Passive, "group/passive");
    QEL_LOGIC_VARIABLE(PriorityToStart, "group/priority/toStart");

    // The variables every group request starts with.
    class DefaultRequest {
     public:
      // szId, uNumber and szText hold the defaults; hId and hText are filled by acquireHandles(),
      // which is why the table below is not const.
      struct Variable {
        const char* szId;
        unsigned uNumber;
        const char* szText;
        Handle* hId;
        Handle* hText;
      };
      // Has to match the number of initializers: a larger count would add entries with a null
      // szId, which acquireHandles() would pass to the dictionary.
      static constexpr unsigned cv_uNumOfVars = 10;
      static inline Variable cv_vars[cv_uNumOfVars] = {
          {"request/desiredStatus/override", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/autoremove", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/restart", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/restop", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/cmdType/start", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/cmdType/stop", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/cmdParm/start", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/cmdParm/stop", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/agentParms/start", 0, nullptr, nullptr, nullptr},
          {"request/desiredStatus/agentParms/stop", 0, nullptr, nullptr, nullptr}};
    };
  };

  // The interned text does not always equal the class name: Bind is "bind" and BindHasMember is
  // "bind/HasMember".
  class Relationship {
   public:
    QEL_LOGIC_ID(Subscribe, "Subscribe");
    QEL_LOGIC_ID(SubscribeEvent, "SubscribeEvent");
    QEL_LOGIC_ID(Bind, "bind");
    QEL_LOGIC_ID(Selects, "Selects");
    QEL_LOGIC_ID(RunsOn, "RunsOn");
    QEL_LOGIC_ID(Uses, "Uses");
    QEL_LOGIC_ID(Collocated, "Collocated");
    QEL_LOGIC_ID(Affinity, "Affinity");
    QEL_LOGIC_ID(AntiAffinity, "AntiAffinity");
    QEL_LOGIC_ID(AntiCollocated, "AntiCollocated");
    QEL_LOGIC_ID(IsStartable, "IsStartable");
    QEL_LOGIC_ID(Shadow, "Shadow");
    QEL_LOGIC_ID(MakesWay, "MakesWay");
    QEL_LOGIC_ID(DependsOn, "DependsOn");
    QEL_LOGIC_ID(StartsAfter, "StartsAfter");
    QEL_LOGIC_ID(StopsAfter, "StopsAfter");
    QEL_LOGIC_ID(ForceDown, "ForceDown");
    QEL_LOGIC_ID(IfOnline, "IfOnline");
    QEL_LOGIC_ID(IfOffline, "IfOffline");
    QEL_LOGIC_ID(IfNotOnline, "IfNotOnline");
    QEL_LOGIC_ID(IfNotOffline, "IfNotOffline");
    QEL_LOGIC_ID(HasMember, "HasMember");
    QEL_LOGIC_ID(BindHasMember, "bind/HasMember");
    QEL_LOGIC_ID(HasAlternative, "HasAlternative");
    // Spelled out without QEL_LOGIC_ID because it needs a nested class besides its own id.
    class IsScheduling {
     public:
      QEL_LOGIC_TEXT(Id, "IsScheduling");
      QEL_LOGIC_ID(Disabled, "IsScheduling/Disabled");
    };
  };

  class Time {
   public:
    QEL_LOGIC_ID(Local, "QelLocalTime");
  };

  class Resource {
   public:
    QEL_LOGIC_ID(QelGlobals, "QelGlobals");
  };

  class AgentRole {
   public:
    class GroupObserver {
     public:
      QEL_LOGIC_TEXT(Id, "GroupObserver");
      // Order ids are numbered per role: 1 is StatusUpdate here but MakeAvailable for
      // GroupAutomater, so an id means something only together with its role.
      struct OrderId { enum Id : unsigned { StatusUpdate = 1 }; };
    };
    // Defined after QelLogic, since its convertToRequestOrderId() returns a type from
    // AgentRequest, which is declared further down.
    class GroupAutomater;
  };

  class AgentRequest {
   public:
    QEL_LOGIC_TEXT(VarDefaultRequestLockText, "Default");
    // Not the status class of the same name: this one holds the id and the order ids of a request.
    // Inside AgentRequest the plain name DesiredStatus means this class and hides
    // QelLogic::DesiredStatus.
    class DesiredStatus {
     public:
      QEL_LOGIC_TEXT(Id, "desiredStatus");
      QEL_LOGIC_TEXT(VarRequestDescriptor, "request/desiredStatus");
      struct OrderId {
        // Numbered apart from the automater's own order ids. convertToRequestOrderId() yields only
        // the first three of these values.
        enum Id : unsigned { Null = 0, MakeUnavailable = 4, MakeAvailable = 8, MakeAvailableVelmar = 16 };
      };
    };
  };

  class AgentComms {
   public:
    QEL_LOGIC_VARIABLE(WordEncoding, "comms/encoding/word");
    QEL_LOGIC_VARIABLE(CharEncoding, "comms/encoding/char");
  };

  // Class name and variable id often differ, as with DromaForceGroupEvaluation and
  // "group/request/changed", so search for both when tracing a variable.
  QEL_LOGIC_VARIABLE(DromaConfigPointer, "config/pointer");
  QEL_LOGIC_VARIABLE(DromaMove, "request/desiredMove");
  QEL_LOGIC_VARIABLE(DromaMoveNodeList, "request/desiredMove/nodelist");
  QEL_LOGIC_VARIABLE(FailedGroupFlag, "group/flag/failed");
  QEL_LOGIC_VARIABLE(SuspendedRegistrationFlag, "flag/suspended/registration");
  QEL_LOGIC_VARIABLE(AutomationFlag, "correlation/flag/automation");
  // The %fd: prefix is part of the interned text, unlike the plain slash-separated ids around it.
  QEL_LOGIC_VARIABLE(DromaMembersUnbound, "%fd:membersUnbound");
  QEL_LOGIC_VARIABLE(DromaForceGroupEvaluation, "group/request/changed");

  class Correlation {
   public:
    QEL_LOGIC_VARIABLE(RequiredOnline, "correlation/required/online");
    QEL_LOGIC_VARIABLE(IsViable, "correlation/isViable");
  };
  QEL_LOGIC_VARIABLE(ResourceNature, "resource/nature");
  QEL_LOGIC_VARIABLE(ResourceDisallowed, "resource/disallowed");
  QEL_LOGIC_VARIABLE(ResourceControllable, "correlation/resource/controllable");
  QEL_LOGIC_VARIABLE(ResourceInitialEvent, "resource/initial/event");
  QEL_LOGIC_VARIABLE(BindingPriority, "correlation/group/priority");
  QEL_LOGIC_VARIABLE(BindingConstraint, "group/constraint");
  QEL_LOGIC_VARIABLE(BindingPolicy, "policy/selection");
  QEL_LOGIC_VARIABLE(BindingMandatory, "resource/mandatory");
  QEL_LOGIC_VARIABLE(UsageLimit, "usage/limit");
  QEL_LOGIC_VARIABLE(UsageCount, "usage/count");
  QEL_LOGIC_VARIABLE(ExcludedFlag, "flag/excluded");
  QEL_LOGIC_VARIABLE(ChosenFlag, "flag/chosen");
  QEL_LOGIC_VARIABLE(OrderingFlag, "flag/ordering");
  QEL_LOGIC_VARIABLE(DromaExcludeList, "resource/exclude/list");
  QEL_LOGIC_VARIABLE(DromaInMoveScope, "correlation/in/move/scope");
  QEL_LOGIC_VARIABLE(DromaOrderBindPhase, "order/bind/phase");
  QEL_LOGIC_VARIABLE(ExternalStartFlag, "flag/external/start");
  QEL_LOGIC_VARIABLE(ExternalStopFlag, "flag/external/stop");
  QEL_LOGIC_VARIABLE(AttributeDescription, "attribute/description");
  QEL_LOGIC_VARIABLE(AttributeCategory, "attribute/category");
  QEL_LOGIC_VARIABLE(AttributeSubType, "attribute/subtype");
  QEL_LOGIC_VARIABLE(AttributeCodeVersion, "attribute/code/version");
  QEL_LOGIC_VARIABLE(AttributeTracingLevel, "attribute/tracing/level");

  class History {
   public:
    QEL_LOGIC_VARIABLE(LastDiscarded, "history/discarded");
    class ResourceDeleted {
     public:
      QEL_LOGIC_TEXT(Message, "QELL6287I Resource deleted");
    };
    class TakeoverProcess {
     public:
      QEL_LOGIC_TEXT(Message, "QELL6289I Takeover processing");
    };
    class TimerExpired {
     public:
      QEL_LOGIC_TEXT(Message, "QELL6293I Timer expired");
    };
  };

  // Message ids alone, in contrast to the history texts above, which carry id and wording in one
  // string.
  class Message {
   public:
    QEL_LOGIC_ID(RequestSatisfy, "QELL6286I");
    QEL_LOGIC_ID(RequestTimeout, "QELL6284I");
    QEL_LOGIC_ID(RequestTimeoutCancel, "QELL6285I");
    QEL_LOGIC_ID(RequestExpired, "QELL6288I");
  };
};

class QelLogic::AgentRole::GroupAutomater {
 public:
  QEL_LOGIC_TEXT(Id, "GroupAutomater");
  struct OrderId {
    // The values are powers of two, but convertToRequestOrderId() takes one order at a time; a
    // combination such as 3 gives Null.
    enum Id : unsigned { MakeAvailable = 1, MakeUnavailable = 2, TriggerBind = 4 };
    // The request order id that an automater order asks for; Null for any other order.
    static QelLogic::AgentRequest::DesiredStatus::OrderId::Id convertToRequestOrderId(Id id);
  };
};

#undef QEL_LOGIC_ID
#undef QEL_LOGIC_VARIABLE
#undef QEL_LOGIC_TEXT
