// QelVariableIndex: a resource's variables keyed by the address of their name's handle.
// Resources of one kind take the same names in the same order, so the names and their positions
// are kept once, in a QelVariableLayout shared by all of them. Most of them hold the same values
// too, so the layout also keeps one cell per name (the variable itself: text, number, persistent
// order; 16 bytes), the one the first resource to hold the name there took; a resource keeps a
// bit per name it ever held, set where its cell differs from the layout's, and only those cells
// of its own, in layout order (all zero for a variable gone). A lookup reads the bit and one cell.
//
// A layout is an append-only list of names with an open-addressing table (linear probing,
// Fibonacci hashing of the address) from name to position. A resource that held the first d
// names of layout L and adds a name not among them continues on L when the name is L's next one
// (or L ends there, which appends it), and otherwise on a branch of L: a layout that copies L's
// first d names and goes on with the new one, kept under (d, name) so every resource taking that
// turn shares it. Layouts live while a resource or a branch refers to them.
// The caller keys every entry with the handle of the name in one dictionary (one handle per
// text there), so an address lookup finds what a text lookup would. A layout's names are
// addresses only: a handle freed and its address given to another text keeps the position, and
// no resource holds a variable there meanwhile (the owner of the index keeps a usage of the name
// and of the text of every variable it holds; the index keeps none).
// Where the variables are shown or walked, `inTextOrder` gives them in name order; forEach has
// no order.
// Threads: none of their own (the engine lock).
// Invariants: a layout's names are unique and non-null and never change position; its table
// holds every name, at most 13/16 full; a resource's first iv_uDepth layout names are the names
// it held since it was last empty or compacted, each with a cell, its own where its bit is set,
// else the layout's (fewer than 32 or than twice its variables, before a name is added); a
// layout's cells are held and never change, and a branch has its parent's cells up to where it
// branched; an own cell differs from the layout's; a held cell has a number or a text, a free
// one is all zero; iv_uCount counts the held cells.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "engine/base/qel_imm_str.h"

// A variable as a resource keeps it: its text (null for none), its number and its persistent
// order (0 while it is not persistent). A cell holding neither number nor text is free.
struct QelVariableCell {
  QelImmStr::Handle* text;
  uint32_t number;
  uint32_t mark;
  bool held() const { return number != 0 || text != nullptr; }
};

class QelVariableLayout {
 public:
  using Handle = QelImmStr::Handle;
  static constexpr uint32_t kAbsent = ~0u;

  QelVariableLayout(const QelVariableLayout&) = delete;
  QelVariableLayout& operator=(const QelVariableLayout&) = delete;

  // The position of the name, kAbsent when the layout does not hold it.
  uint32_t indexOf(Handle* key) const {
    if (!key) return kAbsent;
    for (std::size_t i = home(key);; i = next(i)) {
      const Slot& e = iv_pSlots[i];
      if (e.key == key) return e.index;
      if (!e.key) return kAbsent;
    }
  }
  Handle* keyAt(uint32_t i) const { return iv_keys[i]; }
  // The cell the resources on this layout share at position i: the one the first of them to
  // hold the name there took.
  const QelVariableCell& cellAt(uint32_t i) const { return iv_cells[i]; }
  uint32_t size() const { return uint32_t(iv_keys.size()); }

  // The layout on which a resource that held the first `depth` names of `from` (null: none yet)
  // goes on when it adds `key`, not one of those names; `key` is then the result's name at
  // `depth` (with `first` as its shared cell when the name is new there). The resource's
  // reference moves from `from` to the result.
  static QelVariableLayout* extend(QelVariableLayout* from, uint32_t depth, Handle* key, const QelVariableCell& first);
  // Drops a resource's reference (null: none); a layout nothing refers to any more goes.
  static void release(QelVariableLayout* layout);
  // Layouts alive in the process (for tests and figures).
  static std::size_t numberOfLayouts() { return cv_uLayouts; }

 private:
  struct Slot {
    Handle* key;  // null for a free slot
    uint32_t index;
  };
  QelVariableLayout(QelVariableLayout* parent, uint32_t depth, Handle* key, const QelVariableCell& first);
  ~QelVariableLayout();
  std::size_t home(Handle* key) const {
    const uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    return std::size_t((unsigned __int128)h * iv_uSlots >> 64);
  }
  std::size_t next(std::size_t i) const { return i + 1 == iv_uSlots ? 0 : i + 1; }
  void append(Handle* key, const QelVariableCell& first);

  std::vector<Handle*> iv_keys;
  std::vector<QelVariableCell> iv_cells;  // by position, as iv_keys
  Slot* iv_pSlots = nullptr;
  uint32_t iv_uSlots = 0;
  uint32_t iv_uRefs = 0;  // resources on this layout
  // Where this layout branched off (null parent for the root).
  QelVariableLayout* iv_pParent;
  std::pair<uint32_t, Handle*> iv_branchedAt;
  std::map<std::pair<uint32_t, Handle*>, QelVariableLayout*> iv_branches;
  static QelVariableLayout* cv_pRoot;
  static std::size_t cv_uLayouts;
};

class QelVariableIndex {
 public:
  using Handle = QelImmStr::Handle;
  using Cell = QelVariableCell;
  using Entry = std::pair<Handle*, Cell>;
  // Not a position: what find and emplace give when there is no cell.
  static constexpr uint32_t npos = QelVariableLayout::kAbsent;

  QelVariableIndex() = default;
  QelVariableIndex(const QelVariableIndex&) = delete;
  QelVariableIndex& operator=(const QelVariableIndex&) = delete;
  ~QelVariableIndex() { release(); }

  bool empty() const { return iv_uCount == 0; }
  std::size_t size() const { return iv_uCount; }
  // Cells kept of its own, those that differ from the layout's (0 before the first entry and
  // after release).
  std::size_t cellCount() const { return iv_uOwn; }
  // Whether both go on the same shared layout (for tests and figures).
  bool sharesLayoutWith(const QelVariableIndex& other) const { return iv_pLayout && iv_pLayout == other.iv_pLayout; }

  // The position of the key's variable, npos when there is none; good until the next emplace
  // of a new name or release.
  uint32_t find(Handle* key) const {
    const uint32_t i = cell(key);
    return i != npos && at(i).held() ? i : npos;
  }
  // The cell at a position below the depth (a copy: the layout's cells move as it grows).
  Cell at(uint32_t i) const { return isOwn(i) ? iv_pOwn[rank(i)] : iv_pLayout->cellAt(i); }
  Handle* keyAt(uint32_t i) const { return iv_pLayout->keyAt(i); }
  // The number kept with the key, 0 when there is none.
  unsigned number(Handle* key) const {
    const uint32_t i = cell(key);
    return i != npos ? at(i).number : 0;
  }
  // A new value for a held variable (a number or a text: never neither).
  void set(uint32_t i, unsigned number, Handle* text) {
    Cell c = at(i);
    c.number = number;
    c.text = text;
    put(i, c);
  }
  void setMark(uint32_t i, uint32_t mark) {
    Cell c = at(i);
    c.mark = mark;
    put(i, c);
  }
  // Asks the processor to load what a lookup reads ahead of many lookups (a hint).
  void prefetchSlots() const {
    __builtin_prefetch(iv_pOwnBits);
    const char* p = reinterpret_cast<const char*>(iv_pOwn);
    const std::size_t bytes = iv_uOwn * sizeof(Cell);
    for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(p + at);
  }
  // Adds the variable (a number or a text: never neither); the key must not be held yet.
  // Returns its position.
  uint32_t emplace(Handle* key, unsigned number, Handle* text, uint32_t mark = 0) {
    const Cell c{text, number, mark};
    uint32_t i = cell(key);
    if (i == npos) {
      // Mostly cells of names gone (a resource taking ever new names): start again with the
      // names it holds, so the cells stay in proportion to the variables.
      if (iv_uDepth >= 32 && iv_uDepth >= 2 * iv_uCount) compact();
      iv_pLayout = QelVariableLayout::extend(iv_pLayout, iv_uDepth, key, c);
      i = iv_uDepth;
      if (i / 64 == iv_uBitWords) growBits();
      ++iv_uDepth;
    }
    put(i, c);
    ++iv_uCount;
    return i;
  }
  void erase(uint32_t i) {
    put(i, Cell{nullptr, 0, 0});
    --iv_uCount;
  }

  // Gives the cells back and leaves the layout (what the index held is forgotten).
  void release() {
    ::operator delete(iv_pOwn);
    ::operator delete(iv_pOwnBits);
    iv_pOwn = nullptr;
    iv_pOwnBits = nullptr;
    QelVariableLayout::release(iv_pLayout);
    iv_pLayout = nullptr;
    iv_uDepth = iv_uOwn = iv_uOwnCapacity = iv_uBitWords = iv_uCount = 0;
  }

  // Calls fn(key, position) for every variable, in no particular order; fn must not add names.
  template <class F>
  void forEach(F fn) const {
    for (uint32_t i = 0; i < iv_uDepth; ++i) {
      if (at(i).held()) fn(iv_pLayout->keyAt(i), i);
    }
  }

  std::vector<Entry> inTextOrder() const {
    std::vector<Entry> out;
    out.reserve(iv_uCount);
    forEach([this, &out](Handle* key, uint32_t i) { out.emplace_back(key, at(i)); });
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return QelHandleTextLess()(a.first, b.first); });
    return out;
  }

 private:
  static bool same(const Cell& a, const Cell& b) { return a.text == b.text && a.number == b.number && a.mark == b.mark; }
  // The key's position, npos when the resource never held it since it was last empty.
  uint32_t cell(Handle* key) const {
    if (!iv_pLayout) return npos;
    const uint32_t i = iv_pLayout->indexOf(key);
    return i < iv_uDepth ? i : npos;
  }
  bool isOwn(uint32_t i) const { return (iv_pOwnBits[i / 64] >> (i % 64)) & 1; }
  // The own cells before position i.
  uint32_t rank(uint32_t i) const {
    uint32_t r = 0;
    for (uint32_t w = 0; w < i / 64; ++w) r += uint32_t(__builtin_popcountll(iv_pOwnBits[w]));
    return r + uint32_t(__builtin_popcountll(iv_pOwnBits[i / 64] & ((uint64_t(1) << (i % 64)) - 1)));
  }
  // Keeps c at position i: as the layout's cell when it is the same, else as an own cell.
  void put(uint32_t i, const Cell& c) {
    const bool own = isOwn(i);
    const bool shared = same(c, iv_pLayout->cellAt(i));
    const uint32_t r = own || !shared ? rank(i) : 0;
    if (own && shared) {
      std::memmove(static_cast<void*>(iv_pOwn + r), iv_pOwn + r + 1, (iv_uOwn - r - 1) * sizeof(Cell));
      --iv_uOwn;
      iv_pOwnBits[i / 64] &= ~(uint64_t(1) << (i % 64));
    } else if (own) {
      iv_pOwn[r] = c;
    } else if (!shared) {
      if (iv_uOwn == iv_uOwnCapacity) growOwn();
      std::memmove(static_cast<void*>(iv_pOwn + r + 1), iv_pOwn + r, (iv_uOwn - r) * sizeof(Cell));
      iv_pOwn[r] = c;
      ++iv_uOwn;
      iv_pOwnBits[i / 64] |= uint64_t(1) << (i % 64);
    }
  }
  void compact() {
    std::vector<Entry> held;
    held.reserve(iv_uCount);
    forEach([this, &held](Handle* key, uint32_t i) { held.emplace_back(key, at(i)); });
    release();
    for (const auto& [key, c] : held) emplace(key, c.number, c.text, c.mark);
  }
  void growBits() {
    auto* bits = static_cast<uint64_t*>(::operator new((iv_uBitWords + 1) * sizeof(uint64_t)));
    if (iv_pOwnBits) std::memcpy(bits, iv_pOwnBits, iv_uBitWords * sizeof(uint64_t));
    bits[iv_uBitWords] = 0;
    ::operator delete(iv_pOwnBits);
    iv_pOwnBits = bits;
    ++iv_uBitWords;
  }
  void growOwn() {
    const uint32_t capacity = std::max<uint32_t>(4, iv_uOwnCapacity + iv_uOwnCapacity / 2);
    auto* cells = static_cast<Cell*>(::operator new(capacity * sizeof(Cell)));
    if (iv_pOwn) std::memcpy(static_cast<void*>(cells), iv_pOwn, iv_uOwn * sizeof(Cell));
    ::operator delete(iv_pOwn);
    iv_pOwn = cells;
    iv_uOwnCapacity = capacity;
  }

  // What a lookup reads first sits together at the front.
  QelVariableLayout* iv_pLayout = nullptr;
  // One bit per position below the depth: set where the cell is the resource's own.
  uint64_t* iv_pOwnBits = nullptr;
  // The own cells in position order.
  Cell* iv_pOwn = nullptr;
  uint32_t iv_uDepth = 0;  // names of the layout this index holds cells for
  uint32_t iv_uOwn = 0;
  uint32_t iv_uOwnCapacity = 0;
  uint32_t iv_uBitWords = 0;
  uint32_t iv_uCount = 0;
};
