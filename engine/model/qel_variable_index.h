// QelVariableIndex: a resource's variables keyed by the address of their name's handle.
// Resources of one kind take the same names in the same order, so the names and their positions
// are kept once, in a QelVariableLayout shared by all of them; a resource keeps only its cells,
// one per name it ever held, in layout order: the variable itself (text, number, persistent
// order; 16 bytes, all zero when the variable is gone), so a lookup reads one cell and no record.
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
// it held since it was last empty or compacted, each with a cell (fewer than 32 or than twice its
// variables, before a name is added); a held cell has a number or a text, a free one is all
// zero; iv_uCount counts the held cells.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "engine/base/qel_imm_str.h"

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
  uint32_t size() const { return uint32_t(iv_keys.size()); }

  // The layout on which a resource that held the first `depth` names of `from` (null: none yet)
  // goes on when it adds `key`, not one of those names; `key` is then the result's name at
  // `depth`. The resource's reference moves from `from` to the result.
  static QelVariableLayout* extend(QelVariableLayout* from, uint32_t depth, Handle* key);
  // Drops a resource's reference (null: none); a layout nothing refers to any more goes.
  static void release(QelVariableLayout* layout);
  // Layouts alive in the process (for tests and figures).
  static std::size_t numberOfLayouts() { return cv_uLayouts; }

 private:
  struct Slot {
    Handle* key;  // null for a free slot
    uint32_t index;
  };
  QelVariableLayout(QelVariableLayout* parent, uint32_t depth, Handle* key);
  ~QelVariableLayout();
  std::size_t home(Handle* key) const {
    const uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    return std::size_t((unsigned __int128)h * iv_uSlots >> 64);
  }
  std::size_t next(std::size_t i) const { return i + 1 == iv_uSlots ? 0 : i + 1; }
  void append(Handle* key);

  std::vector<Handle*> iv_keys;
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

// A variable as a resource keeps it: its text (null for none), its number and its persistent
// order (0 while it is not persistent). A cell holding neither number nor text is free.
struct QelVariableCell {
  QelImmStr::Handle* text;
  uint32_t number;
  uint32_t mark;
  bool held() const { return number != 0 || text != nullptr; }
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
  // Cells held (0 before the first entry and after release).
  std::size_t cellCount() const { return iv_uCapacity; }
  // Whether both go on the same shared layout (for tests and figures).
  bool sharesLayoutWith(const QelVariableIndex& other) const { return iv_pLayout && iv_pLayout == other.iv_pLayout; }

  // The position of the key's variable, npos when there is none; good until the next emplace
  // of a new name or release.
  uint32_t find(Handle* key) const {
    const uint32_t i = cell(key);
    return i != npos && cells()[i].held() ? i : npos;
  }
  const Cell& at(uint32_t i) const { return cells()[i]; }
  Handle* keyAt(uint32_t i) const { return iv_pLayout->keyAt(i); }
  // The number kept with the key, 0 when there is none.
  unsigned number(Handle* key) const {
    const uint32_t i = cell(key);
    return i != npos ? cells()[i].number : 0;
  }
  // A new value for a held variable (a number or a text: never neither).
  void set(uint32_t i, unsigned number, Handle* text) {
    cells()[i].number = number;
    cells()[i].text = text;
  }
  void setMark(uint32_t i, uint32_t mark) { cells()[i].mark = mark; }
  // Asks the processor to load the whole cell block ahead of many lookups (a hint).
  void prefetchSlots() const {
    const char* p = reinterpret_cast<const char*>(iv_pCells);
    const std::size_t bytes = iv_uCapacity * sizeof(Cell);
    for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(p + at);
  }
  // Adds the variable (a number or a text: never neither); the key must not be held yet.
  // Returns its position.
  uint32_t emplace(Handle* key, unsigned number, Handle* text, uint32_t mark = 0) {
    uint32_t i = cell(key);
    if (i == npos) {
      // Mostly cells of names gone (a resource taking ever new names): start again with the
      // names it holds, so the cells stay in proportion to the variables.
      if (iv_uDepth >= 32 && iv_uDepth >= 2 * iv_uCount) compact();
      iv_pLayout = QelVariableLayout::extend(iv_pLayout, iv_uDepth, key);
      i = iv_uDepth;
      if (i == iv_uCapacity) grow();
      ++iv_uDepth;
    }
    cells()[i] = Cell{text, number, mark};
    ++iv_uCount;
    return i;
  }
  void erase(uint32_t i) {
    cells()[i] = Cell{nullptr, 0, 0};
    --iv_uCount;
  }

  // Gives the cells back and leaves the layout (what the index held is forgotten).
  void release() {
    ::operator delete(iv_pCells);
    iv_pCells = nullptr;
    QelVariableLayout::release(iv_pLayout);
    iv_pLayout = nullptr;
    iv_uDepth = iv_uCapacity = iv_uCount = 0;
  }

  // Calls fn(key, position) for every variable, in no particular order; fn must not add names.
  template <class F>
  void forEach(F fn) const {
    for (uint32_t i = 0; i < iv_uDepth; ++i) {
      if (cells()[i].held()) fn(iv_pLayout->keyAt(i), i);
    }
  }

  std::vector<Entry> inTextOrder() const {
    std::vector<Entry> out;
    out.reserve(iv_uCount);
    forEach([this, &out](Handle* key, uint32_t i) { out.emplace_back(key, cells()[i]); });
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return QelHandleTextLess()(a.first, b.first); });
    return out;
  }

 private:
  // The key's cell, npos when the resource never held it since it was last empty.
  uint32_t cell(Handle* key) const {
    if (!iv_pLayout) return npos;
    const uint32_t i = iv_pLayout->indexOf(key);
    return i < iv_uDepth ? i : npos;
  }
  void compact() {
    std::vector<Entry> held;
    held.reserve(iv_uCount);
    forEach([this, &held](Handle* key, uint32_t i) { held.emplace_back(key, cells()[i]); });
    release();
    for (const auto& [key, c] : held) emplace(key, c.number, c.text, c.mark);
  }
  Cell* cells() const { return iv_pCells; }
  // Room for more cells. Behind others of the kind (the layout goes on past the name just
  // added), up to where they got, which is where resources of a kind mostly end, by an eighth
  // at least; ahead of them, by a quarter.
  void grow() {
    const uint32_t known = iv_pLayout->size();
    uint32_t capacity;
    if (known > iv_uDepth + 1) {
      capacity = std::max(known, iv_uCapacity + std::max<uint32_t>(4, iv_uCapacity / 8));
    } else {
      capacity = std::max<uint32_t>(iv_uCapacity + iv_uCapacity / 4, 8);
    }
    capacity = (capacity + 3) & ~3u;
    auto* cells = static_cast<Cell*>(::operator new(capacity * sizeof(Cell)));
    if (iv_pCells) std::memcpy(static_cast<void*>(cells), iv_pCells, iv_uDepth * sizeof(Cell));
    ::operator delete(iv_pCells);
    iv_pCells = cells;
    iv_uCapacity = capacity;
  }

  // What a lookup reads first sits together at the front.
  QelVariableLayout* iv_pLayout = nullptr;
  Cell* iv_pCells = nullptr;
  uint32_t iv_uDepth = 0;  // names of the layout this index holds cells for
  uint32_t iv_uCapacity = 0;
  uint32_t iv_uCount = 0;
};
