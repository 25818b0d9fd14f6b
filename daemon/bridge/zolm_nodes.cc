// Nodes in the engine: one engine resource per node in the source "DROMA Nodes", a slot of
// the node table that gives each node its block and bit of a node mask, and the exclusion of
// a node.
#include <string>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/node.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

using namespace zolm;

namespace {

// Slot 1 has bit 1 of block 0; slot 32 bit 2^31 of block 1; slot 33 bit 1 of block 1.
uint32_t blockOf(int slot) { return static_cast<uint32_t>(slot) / 32; }
// Only the bit subtracts 1 from the slot, not the block, yet each pair stays unique: slot 63 has
// bit 2^30 of block 1 and slot 64 bit 2^31 of block 2. Both functions must change together,
// because a mask is only meaningful with the pairs stored on the node resources.
uint32_t bitOf(int slot) { return 1u << ((static_cast<uint32_t>(slot) - 1) % 32); }

}  // namespace

// Opens a partial update of the nodes' source, makes the engine resource, gives the node a table
// slot, writes block and bit to the resource and closes the configuration. The resource must exist
// before the slot is taken, since the numbers are kept on it.
ZOLM_RC DROMA_ZOLM::defineNode(Node* node) {
  log("DefineNode: Invoked");
  if (!startOperation("DefineNode")) return my_rc;
  log("DefineNode: Processing Node", node);
  log("DefineNode: Updating configuration");
  ++config_token;
  if (!stepOk(my_zolme->Qel_Ins_Update_Configuration(name::SourceNodes, PartialUpdate), "DefineNode", node,
              "DefineNode: Update_Configuration failed")) {
    return my_rc;
  }
  log("DefineNode: Making resource");
  makeResource(node, AllNodes);
  QelResource* resource = findEngineResource(node);
  if (resource == nullptr) {
    setRc(RC_OH_NO);
    log("DefineNode: Unable to find ZOLM resource for DROMA node", node);
    return my_rc;
  }
  // The search starts at 1, so slot 0 is never handed out here, and stops at the first slot that
  // is free or already holds this node. With slots 1 and 2 taken by others, the node gets slot 3:
  // block 0, bit 4.
  int slot = 1;
  while (slot < kNodeSlots && my_nodes[slot] != nullptr && my_nodes[slot] != node) ++slot;
  if (slot == kNodeSlots) {
    setRc(RC_OH_NO);
    log("DefineNode: To many nodes defined");
    return my_rc;
  }
  my_nodes[slot] = node;
  // Stored as engine variables, which calculateNodeMask reads back; it never looks into my_nodes.
  resource->setVarInt(var::NodeBlock, blockOf(slot));
  resource->setVarInt(var::NodeBit, bitOf(slot));
  log("DefineNode: Node Block", static_cast<long>(blockOf(slot)));
  log("DefineNode: Node Bit", static_cast<long>(bitOf(slot)));
  log("DefineNode: Closing configuration");
  if (stepOk(my_zolme->Qel_Ins_Complete_Configuration(), "DefineNode", node,
             "DefineNode: Complete_Configuration failed")) {
    log("DefineNode: Complete rc", static_cast<long>(my_rc));
  }
  return my_rc;
}

// Removes the node's engine resource and its table slot within one partial update. The freed slot
// can go to the next node defined, which then has the same block and bit.
ZOLM_RC DROMA_ZOLM::deleteNode(Node* node) {
  if (!startOperation("DeleteNode")) return my_rc;
  ++config_token;
  if (!stepOk(my_zolme->Qel_Ins_Update_Configuration(name::SourceNodes, PartialUpdate), "DeleteNode", node,
              "DeleteNode: Update_Configuration failed")) {
    return my_rc;
  }
  // A selection that fails with anything but RC_OH_NO does not end the deletion: the table entry
  // is still cleared and the configuration closed.
  if (selectOnly(nameOf(node), "DeleteNode", traceName(node).c_str(), RC_NOGO)) {
    stepOk(my_zolme->Qel_Ins_Delete_Resource(), "DeleteNode", node, "DeleteNode: Delete_Resource failed");
  } else if (my_rc == RC_OH_NO) {
    return my_rc;  // the selection could not even be cleared
  }
  int slot = 0;
  while (slot < kNodeSlots && my_nodes[slot] != node) ++slot;
  if (slot == kNodeSlots) {
    setRc(RC_SNO);
    log("DeleteNode: Node not indexed", node);
  } else {
    my_nodes[slot] = nullptr;
  }
  stepOk(my_zolme->Qel_Ins_Complete_Configuration(), "DeleteNode", node, "DeleteNode: Complete_Configuration failed");
  return my_rc;
}

// Turns a node list into a mask of four 32-bit words and uses the list up. Nodes in slots 1, 3 and
// 33 give mask[0] = 1 | 4 = 5 and mask[1] = 1. A null or empty list gives zeros. my_rc is not
// reset here, so an earlier error also leaves the mask at zero, and after a failure the mask holds
// only the nodes before it; callers must check my_rc.
void DROMA_ZOLM::calculateNodeMask(ObjList* nodes, uint32_t mask[4]) {
  mask[0] = mask[1] = mask[2] = mask[3] = 0;
  while (nodes != nullptr && !nodes->empty() && my_rc == RC_OK) {
    auto* node = static_cast<ResBase*>(nodes->front());
    nodes->pop_front();
    QelResource* resource = findEngineResource(node);
    if (resource == nullptr) {
      setRc(RC_OH_NO);
      log("CalcNodeMask, Processing", node);
      log("Unable for find ZOLM resource for DROMA node", node);
      break;
    }
    const uint32_t block = definedNumber(resource, var::NodeBlock);
    const uint32_t bit = definedNumber(resource, var::NodeBit);
    // The block comes from an engine variable and indexes the mask, so it is checked before the
    // write. Slot 127 is the last that fits (127 / 32 = 3); slot 128 would give block 4.
    if (block > 3) {
      setRc(RC_OH_NO);
      log("CalcNodeMask, Processing", node);
      log("Node block retrieved from node is invalid", node);
      break;
    }
    mask[block] |= bit;
    detail("CalcNodeMask, Processing", node);
    detail("CalcNodeMask: Node Block", static_cast<long>(block));
    detail("CalcNodeMask: Node Bit", static_cast<long>(bit));
  }
  // Leaves early so that the labels are not built when nobody traces at this level.
  if (!droma_trace_on(TR_INFO, 3)) return;
  for (int i = 0; i < 4; ++i) {
    const std::string label = "CalcNodeMask: Node Block[" + std::to_string(i) + "]";
    detail(label.c_str(), static_cast<long>(mask[i]));
  }
}

// Only writes the exclusion variable and reports trouble through my_rc; it does not start an
// operation, so callers do that first and read my_rc afterwards.
void DROMA_ZOLM::actionNode(Node* node, Node_Action action, int emptyMark) {
  QelResource* resource = findEngineResource(node);
  if (resource == nullptr) {
    setRc(RC_NOGO);
    log("ActionNode: Unable to find ZOLM resource for DROMA node", node);
    return;
  }
  // The top bit is carried beside the exclusion value in bit 0: excludeNode stores 1, while a call
  // with emptyMark set stores 0x80000001. Code that compares the whole variable with 1 would miss
  // the marked form.
  const uint32_t mark = emptyMark != 0 ? 0x80000000u : 0;
  switch (action) {
    case EXCLUDE: resource->setVar(var::NodeExcluded, 1 | mark, "Excluded"); break;
    case INCLUDE: resource->setVar(var::NodeExcluded, 0 | mark, "Included"); break;
    default:
      setRc(RC_OH_NO);
      log("ActionNode: Unknown node action", static_cast<long>(action));
      break;
  }
}

ZOLM_RC DROMA_ZOLM::excludeNode(Node* node) {
  if (!startOperation("ExcludeNode")) return my_rc;
  actionNode(node, EXCLUDE, 0);
  // The event is written only once the variable was set, so a node unknown to the engine leaves no
  // such line.
  if (my_rc == RC_OK) eventlog("Node excluded", node);
  return my_rc;
}

ZOLM_RC DROMA_ZOLM::includeNode(Node* node) {
  if (!startOperation("IncludeNode")) return my_rc;
  actionNode(node, INCLUDE, 0);
  if (my_rc == RC_OK) eventlog("Node no longer excluded", node);
  return my_rc;
}

ZOLM_RC DROMA_ZOLM::excludeIfEmpty(Node* node, int) {
  if (!startOperation("ExcludeIfEmpty")) return my_rc;
  log("ExcludeIfEmtpy: Started");
  if (!syncFor("ExcludeIfEmpty")) return my_rc;
  QelResource* resource = findEngineResource(node);
  if (resource == nullptr) {
    log("ExcludeIfEmpty: Unable to find ZOLM node for excludeIfEmpty", node);
    return my_rc;
  }
  // The deck's correlations must be current before its emptiness is read.
  if (!engineOk(my_zolme->Qel_Ins_Evaluate(), "ExcludeIfEmpty: Evaluate for excludeIfEmpty failed", node)) {
    return my_rc;
  }
  if (resource->getVarInt(var::NodeEmpty) == 1) {
    setRc(RC_NOGO);
    eventlog("Node not empty; cannot be excluded", node);
  } else {
    eventlog("Node empty; now excluded", node);
    actionNode(node, EXCLUDE, 1);
  }
  log("ExcludeIfEmtpy: Completed");
  return my_rc;
}
