// The vocabulary the bridge and the logic deck share inside the engine: the engine objects the
// bridge makes, the variables it writes or reads with their values, the agent's roles and order
// ids, the natures, the configuration sources, the requests and the relationship names. A deck
// used with the daemon must keep these names and values; whatever the daemon writes and nobody
// in the daemon reads is read by the deck's rules.
//
// Every engine variable holds a 32-bit number and an optional text; the bridge writes both (the
// text says in words why) and always persistently. Correlation-valued variables ("correlation/",
// "%fd:", "%bd:") hold 2 for true and 1 for false. Header only; no threads concerns.
#pragma once

#include <cstdint>

namespace zolm {

// ---- engine objects and fixed names ----
namespace name {
inline constexpr const char* Cluster = "Cluster";
inline constexpr const char* Agent = "DROMA_Agent/AGT";
inline constexpr const char* ClusterManager = "ClusterManager";  // role: orders for a resource
inline constexpr const char* CMObserver = "CMObserver";          // role: observations
inline constexpr const char* DromaBase = "DromaBase";            // trigger of every resource
inline constexpr const char* NatureDroma = "Droma";              // group natures
inline constexpr const char* NatureMove = "Move";
inline constexpr const char* SourceResources = "DROMA Resources";  // trees: complete updates
inline constexpr const char* SourceNodes = "DROMA Nodes";          // nodes: partial updates
inline constexpr const char* SourceConfig = "DROMA Config";        // the Cluster
inline constexpr const char* MoveAnchor = "MoveAnchor";
}  // namespace name

// The mask of every node: the trees, the nodes and relationship targets are declared with it.
inline constexpr uint32_t AllNodes[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

// Configuration update modes.
inline constexpr int PartialUpdate = 1;
inline constexpr int CompleteUpdate = 2;

// ---- variables ----
namespace var {
// Definition variables (written when an object is declared).
inline constexpr const char* ConfigToken = "config/token";
inline constexpr const char* ConfigPointer = "config/pointer";
inline constexpr const char* ResourceNature = "resource/nature";
inline constexpr const char* ResourceClass = "resource/class";
inline constexpr const char* NodeMask[4] = {"node/mask_0", "node/mask_1", "node/mask_2", "node/mask_3"};
inline constexpr const char* NodeBlock = "node/block";
inline constexpr const char* NodeBit = "node/bit";
inline constexpr const char* ResourceDisallowed = "resource/disallowed";
inline constexpr const char* ResourceMandatory = "resource/mandatory";
inline constexpr const char* ResourceControllable = "resource/controllable";  // 1: NOT controllable
inline constexpr const char* PolicySelection = "policy/selection";
inline constexpr const char* GroupConstraint = "group/constraint";
inline constexpr const char* GroupPriority = "group/priority";
inline constexpr const char* DesiredDefault = "status/desired/default";
inline constexpr const char* FlagReplicate = "flag/replicate";
inline constexpr const char* ExcludeList = "resource/exclude/list";
inline constexpr const char* InitialEvent = "resource/initial/event";
inline constexpr const char* NodeExcluded = "node/excluded";

// Cluster flags.
inline constexpr const char* FlagMode = "flag/mode";
inline constexpr const char* FlagSession = "flag/session";
inline constexpr const char* FlagQuorum = "flag/quorum";
inline constexpr const char* FlagPublish = "flag/publish";
inline constexpr const char* CodeVersion = "attribute/code/version";    // bit 8: new binder
inline constexpr const char* TracingLevel = "attribute/tracing/level";  // the binder's trace bits
inline constexpr const char* DeckDate = "attribute/date";
inline constexpr const char* DeckTime = "attribute/time";
inline constexpr const char* DeckLastFix = "attribute/lastqarp";
inline constexpr const char* DeckVersion = "attribute/vrm";

// State variables.
inline constexpr const char* FlagFailed = "flag/failed";
inline constexpr const char* StatusReported = "status/reported";
inline constexpr const char* ReportedUnknown = "reported/unknown";
inline constexpr const char* StatusOperational = "status/operational";
inline constexpr const char* StatusAutomation = "status/automation";
inline constexpr const char* StatusObserved = "status/observed";
inline constexpr const char* StatusBinding = "status/binding";
inline constexpr const char* FlagAutomation = "flag/automation";
inline constexpr const char* ResourceQuorum = "resource/quorum";
inline constexpr const char* ResourceHealth = "resource/health";
inline constexpr const char* StatusMove = "status/move";
inline constexpr const char* FlagSuspended = "flag/suspended";
// Set by the daemon on a group the bind loop protection refused, in a later work item: the
// deck places the group again.
inline constexpr const char* LoopedKick = "deck/looped/kick";
inline constexpr const char* OrderOutstanding = "order/automation/outstanding";
inline constexpr const char* OrderProgress = "order/automation/progress";
inline constexpr const char* OrderProgressReason = "order/automation/progress/reason";
inline constexpr const char* LockCount = "lock/count";
inline constexpr const char* LockCheck = "lock/check";

// Read by the bridge, written by the deck or the engine.
inline constexpr const char* StatusDesired = "status/desired";
inline constexpr const char* StatusCompound = "status/compound";
inline constexpr const char* StatusStartable = "status/startable";
inline constexpr const char* LockStatus = "lock/status";  // 1: granted; 2 shown as denied
inline constexpr const char* RequestLock = "request/lock";
inline constexpr const char* NodeEmpty = "%bd:nodeEmpty";
inline constexpr const char* ClusterEmpty = "%bd:clusterEmpty";
inline constexpr const char* MembersUnbound = "%fd:membersUnbound";
inline constexpr const char* MembersUnbindable = "%fd:membersUnbindable";
inline constexpr const char* MembersForcedDown = "%fd:membersForcedDown";
inline constexpr const char* PeersForcedDown = "%bd:membersForcedDown";
inline constexpr const char* InGroup = "%bd:inGroup";
inline constexpr const char* NodeAvailable = "correlation/node/available";
inline constexpr const char* ResourceOrphaned = "correlation/resource/orphaned";
inline constexpr const char* DependencyStart = "correlation/dependency/start";
inline constexpr const char* DependencyStop = "correlation/dependency/stop";
inline constexpr const char* ForceDown = "request/desiredStatus/forceDown";
inline constexpr const char* FlagExcluded = "flag/excluded";

// Order and observation parameters.
inline constexpr const char* ResetNode = "request/reset/node";
inline constexpr const char* OperationalCorrelation = "correlation/status/operational";
inline constexpr const char* GroupQuorum = "group/quorum";
inline constexpr const char* HealthCorrelation = "correlation/status/health";
inline constexpr const char* MovePhase = "order/move/phase";
inline constexpr const char* MoveToken = "request/desiredMove/token";

// Variables of the binder's engine side.
inline constexpr const char* RequiredOnline = "correlation/required/online";
inline constexpr const char* ControllableCorrelation = "correlation/resource/controllable";
inline constexpr const char* PriorityCorrelation = "correlation/group/priority";
inline constexpr const char* InMoveScope = "correlation/in/move/scope";
inline constexpr const char* FlagOrdering = "flag/ordering";
inline constexpr const char* UsageLimit = "usage/limit";
inline constexpr const char* UsageCount = "usage/count";
inline constexpr const char* RequestMove = "request/desiredMove";
inline constexpr const char* MoveNodeList = "request/desiredMove/nodelist";
inline constexpr const char* FlagChosen = "flag/chosen";
inline constexpr const char* IsViable = "correlation/isViable";
inline constexpr const char* OrderBindPhase = "order/bind/phase";
inline constexpr const char* RequestDesiredStatus = "request/desiredStatus";
inline constexpr const char* LockForce = "request/lock/force";
}  // namespace var

// ---- values ----
// "resource/nature".
namespace nature {
inline constexpr uint32_t Fixed = 1, Floating = 2, Concurrent = 4, ResourceGroup = 8,
                          Equivalency = 16, Node = 32, Cluster = 64;
}
// Observed-status bits ("status/reported", "status/observed").
namespace observed {
inline constexpr uint32_t Unknown = 1, SysGone = 2, SoftDown = 4, HardDown = 8, Starting = 256,
                          Available = 512, Degraded = 1024, Problem = 2048, Stopping = 4096,
                          WasAvailable = 8192, StandBy = 16384, Inhibited = 32768;
}
// Binding status ("status/binding"); 0x100 marks loop protection.
namespace binding {
inline constexpr uint32_t Unbound = 1, Bound = 2, Unwanted = 4, Unbindable = 8, Sacrificed = 16,
                          Sacrifical = 32, Waiting = 64, LoopProtection = 0x100, Excluded = 0x10000000;
}
// Automation status bits ("status/automation").
namespace automation {
inline constexpr uint32_t Unknown = 1, NodeGone = 2, Idle = 4, Ordered = 8, Busy = 16, Denied = 32,
                          Problem = 64, Internal = 128;
}
// "flag/mode" of the Cluster.
namespace mode {
inline constexpr uint32_t Offline = 0, Running = 1, DelayedShutdown = 2;
}
// "flag/quorum" and "flag/session" of the Cluster.
namespace quorum {
inline constexpr uint32_t Achieved = 0, Lost = 1, Pending = 3;
}
namespace session {
inline constexpr uint32_t In = 0, Out = 1;
}
// Publisher bits ("flag/publish").
namespace publish {
inline constexpr uint32_t All = 1, Rmc = 2;
}
// Bit of "attribute/code/version" that selects the new binder.
inline constexpr uint32_t NewBinderBit = 8;

// ---- the agent's orders, by role ----
namespace order {
// "ClusterManager".
inline constexpr uint32_t Online = 1, Offline = 2, Reset = 4, MovePrepare = 8, MoveComplete = 0x10,
                          MoveCancel = 0x20, Disconnected = 0x1000, Replicate = 0x80000040;
// "CMObserver".
inline constexpr uint32_t GroupState = 1, NodeEmpty = 2, ClusterEmpty = 4;
}  // namespace order

// ---- requests ----
namespace request {
inline constexpr const char* DesiredStatus = "desiredStatus";
inline constexpr const char* DesiredMove = "desiredMove";
inline constexpr const char* Reset = "reset";
inline constexpr const char* Lock = "lock";
inline constexpr const char* SourceDroma = "droma";
// Order ids of requests, and how the daemon reads them back.
inline constexpr uint32_t MakeAvailable = 8, MakeUnavailable = 4, Move = 2, LockOrder = 1;
inline constexpr uint32_t ModifierPlain = 256, ModifierOperator = 0x40000100;
}  // namespace request

// ---- relationships ----
namespace rel {
inline constexpr const char* InCluster = "InCluster";
inline constexpr const char* RunsOn = "RunsOn";
inline constexpr const char* HasMember = "HasMember";
inline constexpr const char* BindHasMember = "bind/HasMember";
inline constexpr const char* Selectable = "Selectable";
inline constexpr const char* SelectsFormat = "Selects/%d";
inline constexpr const char* SubscribeEventPrefix = "SubscribeEvent/";
inline constexpr const char* StartsAfter = "StartsAfter";
inline constexpr const char* DependsOn = "DependsOn";
inline constexpr const char* SubscribeEvent = "SubscribeEvent";
}  // namespace rel

}  // namespace zolm
