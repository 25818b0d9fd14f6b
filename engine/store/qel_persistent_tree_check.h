// The check of a saved B-tree before the B-tree re-attaches it. It walks the saved tree in the
// order in which QelBTree loads nodes from a descriptor (first leaf, each parent when reached from
// its first child, then the parent's further subtrees in pre-order), so a medium that reads node
// images in sequence is read exactly once in that order. Every node is resolved through the
// caller's function (which reads or translates it and throws the medium's LoadError when it
// cannot), visited once, and checked: element counts within the orders, child indexes, leaves all
// at level 0, the root holding the root level, and the counts of the descriptor. A tree that
// passes cannot make the B-tree's set-up or searches leave the nodes it resolved.
// Threads: engine-lock thread only.
#pragma once

#include "engine/base/qel_btree.h"

namespace QelPersistent {

using ResolveNodeFunc = QelBTree::Node* (*)(QelBTree::Node* stored, int scope, void* param);

// Throws Storage::MediaAccess::LoadError (87) for a tree that is not valid.
void checkStoredTree(const QelBTree::Ops& ops, const QelBTree::Descriptor& descriptor,
                     ResolveNodeFunc resolve, void* param);

}  // namespace QelPersistent
