// A stand-in of the binder for the deck scenarios until the engine has its own: it places one
// kind of problem only, a resource group that should be online whose members are fixed resources
// (the old binder's forms). Every member whose node is online, not excluded and allowed is bound
// where it runs, made a "HasMember" of the group, and its "bind/" relationships to other bound
// members become the plain ones; the group is bound when all its mandatory members are, else the
// group and its members are Unbindable. Installed as the structure's bind step.
// Threads: the engine's.
#pragma once

class QelStructure;

namespace zq::deck {

void bindWithStandIn(QelStructure* structure);

}  // namespace zq::deck
