// QelBTree: the engine's one ordered container, an untyped B-tree of fixed-size elements.
//
// Elements live in leaves (outer nodes) and inner nodes alike; an inner node's elements separate
// the key ranges of its children. Everything that depends on the element type, the node size or
// the memory holding the nodes comes from a constant operations record (Ops) that each tree kind
// supplies once (qel_btree_ops.h builds them). Insertion moves elements to a neighbour before it
// splits, and splits two full nodes three ways; removal merges or evens out with a neighbour.
//
// Node layout (a stored format, written as-is into engine images; this is the 64-bit form):
//   0  int32 nChild       index among the parent's links; for the root: the root level
//   4  int32 nNumOfElems  0 .. order of the node's scope
//   8  Node* pParent      null for the root
//   16 elements           nElemSize x order, ascending
//   nLinkOffset           inner nodes only: (inner order + 1) child links, pointer-sized
//
// Threads: none of its own; a tree and its cursors are used by one thread at a time (the engine
// lock). Invariants: all leaves at level 0; every node below the root holds at least one element;
// only an empty tree has an empty (leaf) root; nChild/pParent agree with the parent's links;
// an in-order walk is ascending. Cursors are not tracked: after any change through one cursor,
// every other cursor on the tree must be positioned again. The tree reports no errors: its
// preconditions are the key-set layer's to keep.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZQ_QEL_BTREE_VECTOR_SEARCH 1
#endif

class QelBTree {
 public:
  enum Scopes { INNER = 0, OUTER = 1 };
  enum EdgeNodes { FIRST = 0, LAST = 1, ROOT = 2 };

  struct Node {
    std::int32_t nChild;
    std::int32_t nNumOfElems;
    Node* pParent;
  };
  static constexpr int NODE_HEADER_SIZE = 16;
  static constexpr int LINK_SIZE = sizeof(Node*);
  // Above this many bytes of elements the word search is used; above the second it also
  // prefetches the nodes it enters (a core's first- and second-level cache).
  static constexpr std::size_t cuCachedNodesBytes = std::size_t(32) << 10;
  static constexpr std::size_t cuCachedTreeBytes = std::size_t(1) << 20;

  class Cursor;

  using FindPosFunc = int (*)(const void* pKey, Cursor* pCursor);
  using CopyElemFunc = void (*)(void* pDstElem, const void* pSrcElem, QelBTree* pBTree);
  using MoveElemsFunc = void (*)(void* pDstElem, const void* pSrcElem, int nNumOfElems,
                                 QelBTree* pBTree);
  using AllocNodeFunc = Node* (*)(QelBTree* pBTree);
  using FreeNodeFunc = void (*)(Node* pNode, QelBTree* pBTree);
  using LoadNodeFunc = Node* (*)(Node* pStoredNode, QelBTree* pBTree);
  using HandleNodeUpdateFunc = void (*)(Node* pNode, QelBTree* pBTree);
  // Walk callback: nonzero to go on.
  using IterFunc = int (*)(Node* pNode, int nScope, void* pParam, QelBTree* pBTree);
  // Stored-form translation of a node reference, for setupDescriptor.
  using RemapNodePtrFunc = Node* (*)(Node* pNode);
  // Rewrites the stored references of one node in place (see remapNode).
  using RemapNodeFunc = void (*)(void* pFirstElem, Node** ppParent, Node** ppChilds,
                                 int nNumOfElems);

  // Operations record of one tree kind; arrays of two are indexed by scope (INNER, OUTER).
  struct Ops {
    int nElemSize;
    int nOrder[2];
    int nLinkOffset;
    int nNodeSize[2];
    FindPosFunc funcFindPos;
    CopyElemFunc funcCopyElem;
    CopyElemFunc funcMoveElem;
    MoveElemsFunc funcMoveElems;
    AllocNodeFunc funcAllocNode[2];
    FreeNodeFunc funcFreeNode[2];           // may be null
    LoadNodeFunc funcLoadNode[2];           // persistent kinds only
    HandleNodeUpdateFunc funcHandleNodeUpdate[2];  // may be null
  };

  // What a persistent tree saves to be set up again (stored format, 32 bytes).
  struct Descriptor {
    Node* pFirstNode;  // stored form of the first leaf
    std::int32_t nRootLevel;
    std::uint32_t uNumOfElems[2];
    std::uint32_t uNumOfNodes[2];
    std::uint32_t uReserved;
  };

  class Cursor {
   public:
    enum State { INVALID = 0, ELEMENT_FOUND = 1, POSITION_FOUND = 2 };

    explicit Cursor(const QelBTree& tree) : iv_pBTree(const_cast<QelBTree*>(&tree)) {}

    bool isValid() const { return iv_state == ELEMENT_FOUND; }
    // Address of the element at the cursor; the state is not checked.
    void* element() const { return iv_pBTree->elem(iv_pNode, iv_nElem); }
    bool setToFirst();
    bool setToLast();
    // Need a cursor positioned by a search or setToFirst/setToLast; a successful move keeps the
    // state, a failed one sets INVALID. Moving inside a leaf is done here; the rest climbs or
    // descends the tree.
    bool setToNext() {
      if (iv_nLevel == 0 && iv_nElem + 1 < iv_pNode->nNumOfElems) {
        ++iv_nElem;
        return true;
      }
      return setToNextNode();
    }
    bool setToPrev();

    State iv_state = INVALID;
    Node* iv_pNode = nullptr;
    int iv_nElem = 0;
    int iv_nLevel = 0;
    QelBTree* iv_pBTree;

   private:
    bool setToNextNode();
  };

  explicit QelBTree(const Ops& ops);
  // Sets the tree up from a saved descriptor; ops must supply the load hooks.
  QelBTree(const Ops& ops, const Descriptor* pDescriptor);
  QelBTree(const QelBTree&) = delete;
  QelBTree& operator=(const QelBTree&) = delete;
  ~QelBTree() { cleanup(true); }

  // Releases every node; one empty leaf remains as the root.
  void removeAll() { cleanup(false); }

  int locateElementWithKey(const void* pKey, Cursor& cursor) const {
    cursor.iv_pBTree = const_cast<QelBTree*>(this);
    return iv_ops->funcFindPos(pKey, &cursor);
  }
  int locateElementWithGreaterKey(const void* pKey, Cursor& cursor) const;
  int locateElementWithLessKey(const void* pKey, Cursor& cursor) const;
  int containsElementWithKey(const void* pKey) const {
    Cursor c(*this);
    return locateElementWithKey(pKey, c);
  }
  bool isEmpty() const { return iv_uNumOfElems[OUTER] == 0; }
  unsigned numberOfElements() const { return iv_uNumOfElems[INNER] + iv_uNumOfElems[OUTER]; }
  unsigned numberOfNodes(int nScope) const { return iv_uNumOfNodes[nScope]; }

  // Inserts a copy of *pElem at the position an unsuccessful search left (POSITION_FOUND, in a
  // leaf). Afterwards the cursor designates the added element. fSeqOrder: split two-way.
  void addAt(const void* pElem, Cursor& cursor, int fSeqOrder);
  // Removes the element under the cursor (ELEMENT_FOUND); the cursor becomes INVALID.
  // fNoBalance: rebalance only nodes that became empty.
  void removeAt(Cursor& cursor, int fNoBalance);

  // Calls iterFunc for every node (first leaf, left spine bottom-up, other subtrees pre-order);
  // returns 0 at the first zero result, else 1.
  int allNodesDo(IterFunc iterFunc, void* pParam);
  Descriptor* setupDescriptor(Descriptor* pDescriptor, RemapNodePtrFunc remapNodePtrFunc) const;
  // Hands the stored references of one node to the persistence layer's rewrite function.
  void remapNode(Node* pNode, int nScope, RemapNodeFunc remapFunc) const;

  const Ops& ops() const { return *iv_ops; }
  // The node policy's own state for this tree (heap sets: the arena of their inner nodes), null
  // until the policy sets it. A new tree starts with none; it is not copied.
  void*& nodeMemory() { return iv_pNodeMemory; }
  Node* edgeNode(int nEdge) const { return iv_pEdgeNode[nEdge]; }
  int rootLevel() const { return iv_pEdgeNode[ROOT]->nChild; }
  unsigned numberOfElementsIn(int nScope) const { return iv_uNumOfElems[nScope]; }

  char* elem(Node* pNode, int i) const {
    return reinterpret_cast<char*>(pNode) + NODE_HEADER_SIZE + i * iv_ops->nElemSize;
  }
  Node*& link(Node* pNode, int i) const {
    return *reinterpret_cast<Node**>(reinterpret_cast<char*>(pNode) + iv_ops->nLinkOffset +
                                     i * LINK_SIZE);
  }

  // The search of every key kind (one instance per kind, so the compare is a direct call).
  // Element is what a node slot holds; it is read with a plain copy.
  template <class Element, class Compare>
  static int findPos(const void* pKey, Cursor* pCursor, Compare compare);
  // The search of kinds whose keys are unsigned words (wordOf gives an element's), for trees too
  // large for the first-level cache (usesWordSearch): in every node a lower bound without
  // branches on the compares, so no mispredicted compare stalls the walk (in a node of at most
  // cuCountedElems elements, the count of smaller keys; else a halving search). Smaller trees,
  // whose nodes the cache holds, search with findPos.
  template <class Element, class WordOf>
  static int findWordPos(std::uintptr_t key, Cursor* pCursor, WordOf wordOf);
  static constexpr int cuCountedElems = 8;
  // The word search of kinds whose leaf and inner orders are both at most cuCountedElems (deep
  // trees of small nodes): every node is searched by counting the smaller keys over all of its
  // order's slots, those past the node's count masked off, so neither the work in a node nor any
  // branch depends on its fill or on a compare; the only branch on the keys is the rare hit in an
  // inner node. Descending, it asks for every line of the child at once, so a node that straddles
  // lines waits for memory only once. For trees past usesWordSearch only (never empty), and only
  // while they fit the second-level cache: in larger ones, where every level waits for memory,
  // findWordPos measured faster.
  template <class Element, int OuterOrder, int InnerOrder, class WordOf>
  static int findNarrowWordPos(std::uintptr_t key, Cursor* pCursor, WordOf wordOf);
  // The word search of pointer and value sets (the element is its own key word) whose leaf and
  // inner orders are each a multiple of 4 up to 32 (wider nodes measured slower with it than with
  // the branch-free halving): a node's keys are compared four at a time in 256-bit registers
  // and the position is the count of the compare bits below the node's count, so a level takes a
  // few instructions and no branch on the keys but the rare hit in an inner node. Descending, it
  // asks for every line of the child. Independent searches then overlap in the core, each one's
  // wait for memory with the next one's walk down the cached levels. Only where the processor
  // has the instructions (cvVectorWordSearch); for trees past usesWordSearch only.
  template <int OuterOrder, int InnerOrder>
  static int findVectorWordPos(std::uintptr_t key, Cursor* pCursor);
  bool usesWordSearch(std::size_t elemSize) const {
    return numberOfElements() * elemSize > cuCachedNodesBytes;
  }
  bool fitsSecondLevelCache(std::size_t elemSize) const {
    return numberOfElements() * elemSize <= cuCachedTreeBytes;
  }

 private:
  class DrillDownFunctor;
  template <class Visitor>
  int walk(Node* pFirst, int nRootLevel, Visitor& visitor);

  void setup(bool fNewRoot);
  void setupFromDescriptor(const Descriptor* pDescriptor);
  void cleanup(bool fDeleteRoot);

  Node* allocNode(int nScope) {
    ++iv_uNumOfNodes[nScope];
    return iv_ops->funcAllocNode[nScope](this);
  }
  // The node is counted off before the hook runs: a hook sees the nodes that remain.
  void freeNode(Node* pNode, int nScope) {
    --iv_uNumOfNodes[nScope];
    if (iv_ops->funcFreeNode[nScope] != nullptr) iv_ops->funcFreeNode[nScope](pNode, this);
  }
  void handleNodeUpdate(Node* pNode, int nLevel) {
    int nScope = nLevel > 0 ? INNER : OUTER;
    if (iv_ops->funcHandleNodeUpdate[nScope] != nullptr) {
      iv_ops->funcHandleNodeUpdate[nScope](pNode, this);
    }
  }
  Node* loadNode(Node*& rpStored, int nScope) {
    rpStored = iv_ops->funcLoadNode[nScope](rpStored, this);
    return rpStored;
  }

  void moveElem(Node* pDst, int nDst, Node* pSrc, int nSrc) {
    iv_ops->funcMoveElem(elem(pDst, nDst), elem(pSrc, nSrc), this);
  }
  void expandNode(Node* pNode, int nElem, int nNumOfElems, int nLevel, int nIncElemLink);
  void reduceNode(Node* pNode, int nElem, int nNumOfElems, int nLevel, int nExcElemLink);
  void nodeCopy(Node* pSrc, Node* pDst, int nSrcElem, int nDstElem, int nNumOfElems, int nLevel);
  void nodeMove(Node* pParent, Node* pSrc, Node* pDst, int nMoveDir, int nNumOfElems, int nLevel);
  Node* split2Way(Node* pNode, Node* pParent, int& nElem, int nLevel);
  Node* split3Way(Node* pLsb, Node* pRsb, Node* pPar, int& nElem, int nLevel, int nMoveDir);
  void rebalance(Node* pNode, int fNoBalance);

  const Ops* iv_ops;
  Node* iv_pEdgeNode[3];
  unsigned iv_uNumOfElems[2];
  unsigned iv_uNumOfNodes[2];
  void* iv_pNodeMemory = nullptr;
};

static_assert(sizeof(QelBTree::Node) == QelBTree::NODE_HEADER_SIZE);
static_assert(sizeof(QelBTree::Descriptor) == 32);
static_assert(offsetof(QelBTree::Descriptor, nRootLevel) == 8);

template <class Element, class Compare>
int QelBTree::findPos(const void* pKey, Cursor* pCursor, Compare compare) {
  const QelBTree* t = pCursor->iv_pBTree;
  Node* n = t->iv_pEdgeNode[ROOT];
  int level = n->nChild;
  pCursor->iv_pNode = n;
  pCursor->iv_nLevel = level;
  if (t->iv_uNumOfElems[OUTER] == 0) {
    pCursor->iv_nElem = 0;
    pCursor->iv_state = Cursor::POSITION_FOUND;
    return 0;
  }
  const int nLinkOffset = t->iv_ops->nLinkOffset;
  for (;;) {
    const Element* elems = reinterpret_cast<const Element*>(
        reinterpret_cast<const char*>(n) + NODE_HEADER_SIZE);
    int lo = 0;
    int hi = n->nNumOfElems - 1;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      int r = compare(pKey, elems[mid]);
      if (r < 0) {
        hi = mid - 1;
      } else if (r > 0) {
        lo = mid + 1;
      } else {
        pCursor->iv_pNode = n;
        pCursor->iv_nElem = mid;
        pCursor->iv_nLevel = level;
        pCursor->iv_state = Cursor::ELEMENT_FOUND;
        return 1;
      }
    }
    if (level == 0) {
      pCursor->iv_pNode = n;
      pCursor->iv_nElem = lo;
      pCursor->iv_nLevel = 0;
      pCursor->iv_state = Cursor::POSITION_FOUND;
      return 0;
    }
    n = *reinterpret_cast<Node* const*>(reinterpret_cast<const char*>(n) + nLinkOffset +
                                        lo * LINK_SIZE);
    --level;
  }
}

template <class Element, class WordOf>
int QelBTree::findWordPos(std::uintptr_t key, Cursor* pCursor, WordOf wordOf) {
  const QelBTree* t = pCursor->iv_pBTree;
  Node* n = t->iv_pEdgeNode[ROOT];
  int level = n->nChild;
  const int nLinkOffset = t->iv_ops->nLinkOffset;
  // In a tree larger than a core's cache the probes of a node would each wait for memory in turn:
  // then all its lines are asked for at once.
  const bool fPrefetch =
      std::size_t(t->iv_uNumOfElems[INNER] + t->iv_uNumOfElems[OUTER]) * sizeof(Element) > cuCachedTreeBytes;
  for (;;) {
    const Element* elems = reinterpret_cast<const Element*>(
        reinterpret_cast<const char*>(n) + NODE_HEADER_SIZE);
    const int count = n->nNumOfElems;
    if (fPrefetch) {
      const char* end = reinterpret_cast<const char*>(elems + count);
      for (const char* line = reinterpret_cast<const char*>(elems) + 64; line < end; line += 64) {
        __builtin_prefetch(line);
      }
    }
    // The first element whose key is not below the key.
    int pos = 0;
    if (count <= cuCountedElems) {
      for (int i = 0; i < count; ++i) pos += wordOf(elems[i]) < key ? 1 : 0;
    } else {
      const Element* base = elems;
      for (int len = count; len > 1;) {
        const int half = len / 2;
        base = wordOf(base[half]) < key ? base + half : base;
        len -= half;
      }
      pos = int(base - elems) + (wordOf(*base) < key ? 1 : 0);
    }
    pCursor->iv_pNode = n;
    pCursor->iv_nElem = pos;
    pCursor->iv_nLevel = level;
    if (pos < count && wordOf(elems[pos]) == key) {
      pCursor->iv_state = Cursor::ELEMENT_FOUND;
      return 1;
    }
    if (level == 0) {
      pCursor->iv_state = Cursor::POSITION_FOUND;
      return 0;
    }
    n = *reinterpret_cast<Node* const*>(reinterpret_cast<const char*>(n) + nLinkOffset +
                                        pos * LINK_SIZE);
    --level;
  }
}

namespace qel_btree_detail {
// Row c: all ones for the slots below a count of c, 0 past it (no word is below 0).
template <int Order>
struct SlotMasks {
  std::uintptr_t row[Order + 1][Order];
  constexpr SlotMasks() : row() {
    for (int c = 0; c <= Order; ++c) {
      for (int i = 0; i < Order; ++i) row[c][i] = i < c ? ~std::uintptr_t(0) : 0;
    }
  }
};
template <int Order>
inline constexpr SlotMasks<Order> cvSlotMasks{};

// The number of the first `count` elements whose key is below `key`, reading all Order slots.
// A slot past the count may hold anything; it is compared with 0, which no key is below.
template <int Order, class Element, class WordOf>
inline int countBelow(const Element* elems, int count, std::uintptr_t key, WordOf wordOf) {
  const std::uintptr_t* masks = cvSlotMasks<Order>.row[count];
  unsigned pos = 0;
#pragma GCC unroll 16
  for (int i = 0; i < Order; ++i) pos += unsigned(wordOf(elems[i]) < (key & masks[i]));
  return int(pos);
}
// Asks for the lines of a node of Size bytes at `first` past its first line (a node's first
// access asks for that one).
template <int Size>
inline void prefetchRest(const char* first) {
  constexpr int cuLine = 64;
  for (int off = cuLine; off < Size; off += cuLine) __builtin_prefetch(first + off);
  if constexpr (Size > cuLine) __builtin_prefetch(first + Size - 1);
}
// Where a search ends: the cursor on slot `elem` of `n` at `level`; 1 when the key is there.
inline int placeCursor(QelBTree::Cursor* pCursor, QelBTree::Node* n, int elem, int level, bool fFound) {
  pCursor->iv_pNode = n;
  pCursor->iv_nElem = elem;
  pCursor->iv_nLevel = level;
  pCursor->iv_state = fFound ? QelBTree::Cursor::ELEMENT_FOUND : QelBTree::Cursor::POSITION_FOUND;
  return fFound ? 1 : 0;
}
// The child at link `pos` of an inner node at `level`, with the rest of its lines asked for (a
// leaf of OuterSize bytes below level 1, else an inner node of InnerSize bytes).
template <int OuterSize, int InnerSize>
inline QelBTree::Node* childAsked(const QelBTree::Node* n, int nLinkOffset, int pos, int level) {
  QelBTree::Node* child = *reinterpret_cast<QelBTree::Node* const*>(
      reinterpret_cast<const char*>(n) + nLinkOffset + pos * QelBTree::LINK_SIZE);
  if (level == 1) {
    prefetchRest<OuterSize>(reinterpret_cast<const char*>(child));
  } else {
    prefetchRest<InnerSize>(reinterpret_cast<const char*>(child));
  }
  return child;
}
}  // namespace qel_btree_detail

template <class Element, int OuterOrder, int InnerOrder, class WordOf>
int QelBTree::findNarrowWordPos(std::uintptr_t key, Cursor* pCursor, WordOf wordOf) {
  static_assert(OuterOrder <= cuCountedElems && InnerOrder <= cuCountedElems);
  constexpr int cuOuterSize = NODE_HEADER_SIZE + int(sizeof(Element)) * OuterOrder;
  constexpr int cuInnerSize = NODE_HEADER_SIZE + int(sizeof(Element)) * InnerOrder + LINK_SIZE * (InnerOrder + 1);
  const QelBTree* t = pCursor->iv_pBTree;
  Node* n = t->iv_pEdgeNode[ROOT];
  int level = n->nChild;
  const int nLinkOffset = t->iv_ops->nLinkOffset;
  for (;; --level) {
    const Element* elems = reinterpret_cast<const Element*>(
        reinterpret_cast<const char*>(n) + NODE_HEADER_SIZE);
    const int count = n->nNumOfElems;
    if (level == 0) {
      const int pos = qel_btree_detail::countBelow<OuterOrder>(elems, count, key, wordOf);
      const bool found = (pos < count) & (wordOf(elems[pos < OuterOrder ? pos : OuterOrder - 1]) == key);
      return qel_btree_detail::placeCursor(pCursor, n, pos, 0, found);
    }
    const int pos = qel_btree_detail::countBelow<InnerOrder>(elems, count, key, wordOf);
    if ((pos < count) & (wordOf(elems[pos < InnerOrder ? pos : InnerOrder - 1]) == key)) {
      return qel_btree_detail::placeCursor(pCursor, n, pos, level, true);
    }
    n = qel_btree_detail::childAsked<cuOuterSize, cuInnerSize>(n, nLinkOffset, pos, level);
  }
}

namespace qel_btree_detail {
// Whether findVectorWordPos may run here: set during static initialisation, false until then
// (a search before that takes the scalar way).
#ifdef ZQ_QEL_BTREE_VECTOR_SEARCH
inline const bool cvVectorWordSearch =
    (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"));
#else
inline constexpr bool cvVectorWordSearch = false;
#endif
}  // namespace qel_btree_detail

#ifdef ZQ_QEL_BTREE_VECTOR_SEARCH
namespace qel_btree_detail {
// Bit i of lt (of eq): slot i of the Order words at `elems` is below (equal to) the key. Words
// compare as unsigned through a flip of their top bit (kBiased is the flipped key). Slots past the
// node's count are read too: the caller masks their bits off.
template <int Order>
__attribute__((target("avx2,popcnt"))) inline void compareSlots(const char* elems, __m256i kBiased,
                                                                std::uint64_t& lt, std::uint64_t& eq) {
  static_assert(Order % 4 == 0 && Order <= 64);
  const __m256i bias = _mm256_set1_epi64x(static_cast<long long>(std::uint64_t(1) << 63));
  lt = eq = 0;
#pragma GCC unroll 16
  for (int v = 0; v < Order / 4; ++v) {
    const __m256i e = _mm256_xor_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(elems + 32 * v)), bias);
    lt |= std::uint64_t(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(kBiased, e)))) << (4 * v);
    eq |= std::uint64_t(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(kBiased, e)))) << (4 * v);
  }
}
}  // namespace qel_btree_detail

template <int OuterOrder, int InnerOrder>
__attribute__((target("avx2,popcnt"))) int QelBTree::findVectorWordPos(std::uintptr_t key,
                                                                       Cursor* pCursor) {
  constexpr int cuWord = int(sizeof(std::uintptr_t));
  constexpr int cuOuterSize = NODE_HEADER_SIZE + cuWord * OuterOrder;
  constexpr int cuLinkOffset = NODE_HEADER_SIZE + cuWord * InnerOrder;
  constexpr int cuInnerSize = cuLinkOffset + LINK_SIZE * (InnerOrder + 1);
  const QelBTree* t = pCursor->iv_pBTree;
  Node* n = t->iv_pEdgeNode[ROOT];
  int level = n->nChild;
  const __m256i kBiased = _mm256_set1_epi64x(static_cast<long long>(key ^ (std::uint64_t(1) << 63)));
  for (;; --level) {
    const char* elems = reinterpret_cast<const char*>(n) + NODE_HEADER_SIZE;
    // A node searched here holds at least one element (the tree is not empty).
    const std::uint64_t inNode = ~std::uint64_t(0) >> (64 - n->nNumOfElems);
    std::uint64_t lt;
    std::uint64_t eq;
    if (level == 0) {
      qel_btree_detail::compareSlots<OuterOrder>(elems, kBiased, lt, eq);
      return qel_btree_detail::placeCursor(pCursor, n, __builtin_popcountll(lt & inNode), 0,
                                           (eq & inNode) != 0);
    }
    qel_btree_detail::compareSlots<InnerOrder>(elems, kBiased, lt, eq);
    const int pos = __builtin_popcountll(lt & inNode);
    if (__builtin_expect((eq & inNode) != 0, 0)) {
      return qel_btree_detail::placeCursor(pCursor, n, pos, level, true);
    }
    n = qel_btree_detail::childAsked<cuOuterSize, cuInnerSize>(n, cuLinkOffset, pos, level);
  }
}
#endif
