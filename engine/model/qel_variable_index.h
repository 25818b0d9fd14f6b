// QelVariableIndex: a resource's variables keyed by the address of their name's handle.
// Resources of one kind take the same names in the same order, so the names and their positions
// are kept once, in a QelVariableLayout shared by all of them. Most of them hold the same values
// too (a kind's resources mostly differ in a few variables), so the layout also keeps, per name,
// up to kSharedPerName cells (the variable itself: text, number, persistent order; 16 bytes): the
// first distinct values its resources held there. A resource keeps a code per name it ever held
// (8 bits, 16 once its own cells are more than 8 bits can name), in layout order: one of the layout's cells of the name, or one of its own cells
// (kept for values that no shared cell holds; all zero for a variable gone). A lookup reads the
// code and one cell, and no record.
//
// A layout is an append-only list of names with an open-addressing table (linear probing,
// Fibonacci hashing of the address) from name to position. A resource that held the first d
// names of layout L and adds a name not among them continues on L when the name is L's next one
// (or L ends there, which appends it), and otherwise on a branch of L: a layout that copies L's
// first d names (and their shared cells) and goes on with the new one, kept under (d, name) so
// every resource taking that turn shares it; a resource moving to a branch codes its values anew
// there (the two may have taken different cells since). Layouts live while a resource or a
// branch refers to them.
// The caller keys every entry with the handle of the name in one dictionary (one handle per
// text there), so an address lookup finds what a text lookup would. A layout's names are
// addresses only: a handle freed and its address given to another text keeps the position, and
// no resource holds a variable there meanwhile (the owner of the index keeps a usage of the name
// and of the text of every variable it holds; the index keeps none, and compares and hands out
// texts as addresses only).
// Where the variables are shown or walked, `inTextOrder` gives them in name order; forEach has
// no order.
// Threads: none of their own (the engine lock).
// Invariants: a layout's names are unique and non-null and never change position; its table
// holds every name, at most a quarter full; a layout's shared cells of a name are distinct and,
// once taken, never change; a resource's first iv_uDepth layout names are the names it held
// since it was last empty or compacted, each with a code (fewer than 32 or than twice its
// variables, before a name is added); a code below kSharedPerName names a taken shared cell of
// the name, one above it an own cell, each own cell named by one code; a held cell has a number
// or a text, a free one is all zero; iv_uCount counts the held cells.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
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
  // Shared cells per name.
  static constexpr uint32_t kSharedPerName = 8;
  // The k-th shared cell of the name at position i (k below the cells taken there).
  const QelVariableCell& sharedAt(uint32_t i, uint32_t k) const { return iv_cells[i * kSharedPerName + k]; }
  // The shared cell of the name at i that holds c, taking it when the name has room for one
  // more; kAbsent when it has none.
  uint32_t share(uint32_t i, const QelVariableCell& c);
  uint32_t size() const { return uint32_t(iv_keys.size()); }
  // Shared cells of position i this layout holds as the layout it branched off held them when
  // it branched (the same cells under the same numbers); 0 past where it branched.
  uint32_t inherited(uint32_t i) const { return i < iv_inherited.size() ? iv_inherited[i] : 0; }

  // The layout on which a resource that held the first `depth` names of `from` (null: none yet)
  // goes on when it adds `key`, not one of those names; `key` is then the result's name at
  // `depth`. The result gains the resource's reference when it is not `from`; the caller then
  // releases `from`.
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
  // The table has a power of two of slots: the top bits of the product are the home slot.
  std::size_t home(Handle* key) const {
    const uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    return std::size_t(h >> iv_uShift);
  }
  std::size_t next(std::size_t i) const { return (i + 1) & (iv_uSlots - 1); }
  void append(Handle* key);

  std::vector<Handle*> iv_keys;
  std::vector<QelVariableCell> iv_cells;  // kSharedPerName per position
  std::vector<uint8_t> iv_taken;          // shared cells taken, per position
  std::vector<uint8_t> iv_inherited;      // iv_taken as the parent had it at the branching
  Slot* iv_pSlots = nullptr;
  uint32_t iv_uSlots = 0;
  uint32_t iv_uShift = 63;  // 64 - log2(iv_uSlots)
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
  static constexpr uint32_t kSharedPerName = QelVariableLayout::kSharedPerName;

  QelVariableIndex() = default;
  QelVariableIndex(const QelVariableIndex&) = delete;
  QelVariableIndex& operator=(const QelVariableIndex&) = delete;
  ~QelVariableIndex() { release(); }

  bool empty() const { return iv_uCount == 0; }
  std::size_t size() const { return iv_uCount; }
  // Cells kept of its own, for values no shared cell holds (0 before the first entry and after
  // release).
  std::size_t cellCount() const { return iv_uOwn; }
  // The shared layout it goes on (null before the first entry and after release) and how many
  // of its names it keeps codes for: it holds only names below that depth, each at the position
  // the layout gives it (at()).
  const QelVariableLayout* layout() const { return iv_pLayout; }
  uint32_t depth() const { return iv_uDepth; }
  // Whether both go on the same shared layout (for tests and figures).
  bool sharesLayoutWith(const QelVariableIndex& other) const { return iv_pLayout && iv_pLayout == other.iv_pLayout; }

  // The position of the key's variable, npos when there is none; good until the next emplace
  // of a new name or release.
  uint32_t find(Handle* key) const {
    const uint32_t i = cell(key);
    return i != npos && at(i).held() ? i : npos;
  }
  // The cell at a position below the depth (a copy: shared cells move as their layout grows).
  Cell at(uint32_t i) const {
    // Lookups are many: the 8-bit form inline, the rare 16-bit one out of line.
    if (__builtin_expect(iv_fWide, 0)) return cellOf(i, static_cast<const uint16_t*>(iv_pCodes)[i]);
    return cellOf(i, static_cast<const uint8_t*>(iv_pCodes)[i]);
  }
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
  // Asks the processor to load what lookups read ahead of many of them (a hint).
  void prefetchSlots() const {
    const char* codes = static_cast<const char*>(iv_pCodes);
    for (std::size_t at = 0; at < iv_uDepth * codeSize(); at += 64) __builtin_prefetch(codes + at);
    const char* own = reinterpret_cast<const char*>(iv_pOwn);
    for (std::size_t at = 0; at < iv_uOwn * sizeof(Cell); at += 64) __builtin_prefetch(own + at);
  }
  // The key's position whether it holds a variable or not (one it held since the index was last
  // empty), npos when it has none; good until the next emplace of a new name or release. A
  // write looks it up once: the cell there, held or not, and emplaceAt to add.
  uint32_t position(Handle* key) const { return cell(key); }
  // Adds the variable (a number or a text: never neither); the key must not be held yet.
  // Returns its position.
  uint32_t emplace(Handle* key, unsigned number, Handle* text, uint32_t mark = 0) {
    return emplaceAt(cell(key), key, number, text, mark);
  }
  // The same, at the key's position as position() gave it.
  uint32_t emplaceAt(uint32_t i, Handle* key, unsigned number, Handle* text, uint32_t mark = 0) {
    const Cell c{text, number, mark};
    if (i == npos) {
      // Mostly cells of names gone (a resource taking ever new names): start again with the
      // names it holds, so the codes stay in proportion to the variables.
      if (iv_uDepth >= 32 && iv_uDepth >= 2 * iv_uCount) compact();
      // Mostly the name is the layout's next one (resources of a kind add their names in the
      // same order): the index goes on on the same layout.
      if (!(iv_pLayout && iv_uDepth < iv_pLayout->size() && iv_pLayout->keyAt(iv_uDepth) == key)) turn(key);
      i = iv_uDepth;
      if (i == iv_uCapacity) grow();
      putFresh(i, c);
      ++iv_uDepth;
    } else {
      put(i, c);
    }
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
    ::operator delete(iv_pCodes);
    iv_pOwn = nullptr;
    iv_pCodes = nullptr;
    QelVariableLayout::release(iv_pLayout);
    iv_pLayout = nullptr;
    iv_uDepth = iv_uCapacity = iv_uOwn = iv_uOwnCapacity = iv_uCount = 0;
    iv_fWide = false;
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
  // The highest code of each width (16 and 8 bits): every code names a cell below it.
  static constexpr uint32_t kCodeLimit16 = 0xFFFF;
  static constexpr uint32_t kCodeLimit8 = 0xFF;
  // Codes are 8 bits while the own cells fit (nearly always: a resource mostly holds what others
  // of its kind hold), else 16.
  uint32_t codeSize() const { return iv_fWide ? 2 : 1; }
  uint32_t codeAt(uint32_t i) const {
    return iv_fWide ? static_cast<const uint16_t*>(iv_pCodes)[i] : static_cast<const uint8_t*>(iv_pCodes)[i];
  }
  Cell cellOf(uint32_t i, uint32_t code) const {
    return code < kSharedPerName ? iv_pLayout->sharedAt(i, code) : iv_pOwn[code - kSharedPerName];
  }
  // `code` fits the width (widen() first where it might not).
  void setCode(uint32_t i, uint32_t code) {
    if (iv_fWide) {
      static_cast<uint16_t*>(iv_pCodes)[i] = uint16_t(code);
    } else {
      static_cast<uint8_t*>(iv_pCodes)[i] = uint8_t(code);
    }
  }
  // From 8-bit codes to 16-bit ones.
  void widen() {
    auto* codes = static_cast<uint16_t*>(::operator new(std::size_t(iv_uCapacity) * sizeof(uint16_t)));
    const auto* narrow = static_cast<const uint8_t*>(iv_pCodes);
    for (uint32_t i = 0; i < iv_uDepth; ++i) codes[i] = narrow[i];
    ::operator delete(iv_pCodes);
    iv_pCodes = codes;
    iv_fWide = true;
  }
  // Own cells a resource can keep: codes above kSharedPerName and below kCodeLimit16.
  static constexpr uint32_t kMaxOwn = kCodeLimit16 - kSharedPerName;
  static_assert(kMaxOwn <= UINT16_MAX, "own-cell counts are kept in 16 bits");

  // The key's position, npos when the resource never held it since it was last empty.
  uint32_t cell(Handle* key) const {
    if (!iv_pLayout) return npos;
    const uint32_t i = iv_pLayout->indexOf(key);
    return i < iv_uDepth ? i : npos;
  }
  // Keeps c at position i: in a shared cell of the name when one holds it or can be taken, else
  // in an own cell.
  void put(uint32_t i, const Cell& c) {
    const uint32_t code = codeAt(i);
    const bool own = code >= kSharedPerName;
    const uint32_t k = iv_pLayout->share(i, c);
    if (k != QelVariableLayout::kAbsent) {
      if (own) dropOwn(code - kSharedPerName);
      setCode(i, k);
    } else if (own) {
      iv_pOwn[code - kSharedPerName] = c;
    } else {
      const uint32_t slot = addOwn(c);
      setCode(i, kSharedPerName + slot);
    }
  }
  // Goes on the layout a resource at this depth takes when it adds `key` (the layout's next name
  // is another one, or it has none yet).
  __attribute__((noinline)) void turn(Handle* key) {
    QelVariableLayout* from = iv_pLayout;
    iv_pLayout = QelVariableLayout::extend(from, iv_uDepth, key);
    if (iv_pLayout != from) {
      recode(from);
      QelVariableLayout::release(from);
    }
  }
  // Keeps c at the position just past the depth (it names no cell yet).
  void putFresh(uint32_t i, const Cell& c) {
    const uint32_t k = iv_pLayout->share(i, c);
    setCode(i, k != QelVariableLayout::kAbsent ? k : kSharedPerName + addOwn(c));
  }
  // Codes the positions below the depth, coded on `from`, on the layout now held instead (a
  // branch of `from` taken at the depth: the same names up to there).
  void recode(const QelVariableLayout* from) {
    if (!from) return;
    for (uint32_t i = 0; i < iv_uDepth; ++i) {
      const uint32_t code = codeAt(i);
      // A cell the new layout holds as `from` held it keeps its code (most are: a branch is
      // mostly taken at once by resources of a kind, whose cells its parent had by then).
      if (code >= kSharedPerName || code < iv_pLayout->inherited(i)) continue;
      const Cell c = from->sharedAt(i, code);
      const uint32_t k = iv_pLayout->share(i, c);
      const uint32_t to = k != QelVariableLayout::kAbsent ? k : kSharedPerName + addOwn(c);
      setCode(i, to);
    }
  }
  // The own cell's number; the codes are 16 bits from the first one 8 bits cannot name on.
  uint32_t addOwn(const Cell& c) {
    if (!iv_fWide && kSharedPerName + iv_uOwn >= kCodeLimit8) widen();
    if (iv_uOwn == iv_uOwnCapacity) growOwn();
    iv_pOwn[iv_uOwn] = c;
    return iv_uOwn++;
  }
  // The own cell `slot` is no longer named: the last one takes its place.
  void dropOwn(uint32_t slot) {
    const uint32_t last = --iv_uOwn;
    if (slot == last) return;
    iv_pOwn[slot] = iv_pOwn[last];
    for (uint32_t i = 0; i < iv_uDepth; ++i) {
      if (codeAt(i) == kSharedPerName + last) {
        setCode(i, kSharedPerName + slot);
        return;
      }
    }
  }
  __attribute__((noinline)) void compact() {
    std::vector<Entry> held;
    held.reserve(iv_uCount);
    forEach([this, &held](Handle* key, uint32_t i) { held.emplace_back(key, at(i)); });
    release();
    for (const auto& [key, c] : held) emplace(key, c.number, c.text, c.mark);
  }
  // Room for more codes. Behind others of the kind (the layout goes on past the name just
  // added), up to where they got, which is where resources of a kind mostly end, by an eighth
  // at least; ahead of them, by a quarter.
  __attribute__((noinline)) void grow() {
    const uint32_t known = iv_pLayout->size();
    uint32_t capacity;
    if (known > iv_uDepth + 1) {
      capacity = std::max(known, iv_uCapacity + std::max<uint32_t>(4, iv_uCapacity / 8));
    } else {
      capacity = std::max<uint32_t>(iv_uCapacity + iv_uCapacity / 4, 8);
    }
    // The allocator's blocks hold 8 bytes less than a multiple of 16, 24 at least: the codes take
    // all of the block they get.
    capacity = std::max<uint32_t>(24, ((capacity * codeSize() + 23) & ~15u) - 8) / codeSize();
    void* codes = ::operator new(std::size_t(capacity) * codeSize());
    if (iv_pCodes) std::memcpy(codes, iv_pCodes, std::size_t(iv_uDepth) * codeSize());
    ::operator delete(iv_pCodes);
    iv_pCodes = codes;
    iv_uCapacity = capacity;
  }
  void growOwn() {
    if (iv_uOwn >= kMaxOwn) throw std::length_error("too many variables of a resource");
    const uint32_t capacity = std::min(kMaxOwn, std::max<uint32_t>(4, iv_uOwnCapacity + iv_uOwnCapacity / 2u));
    auto* cells = static_cast<Cell*>(::operator new(capacity * sizeof(Cell)));
    if (iv_pOwn) std::memcpy(static_cast<void*>(cells), iv_pOwn, iv_uOwn * sizeof(Cell));
    ::operator delete(iv_pOwn);
    iv_pOwn = cells;
    iv_uOwnCapacity = uint16_t(capacity);
  }

  // What a lookup reads first sits together at the front.
  QelVariableLayout* iv_pLayout = nullptr;
  void* iv_pCodes = nullptr;  // per position below the depth: 8 or 16 bits (iv_fWide)
  Cell* iv_pOwn = nullptr;
  uint32_t iv_uDepth = 0;  // names of the layout this index holds codes for
  uint32_t iv_uCapacity : 31 = 0;
  uint32_t iv_fWide : 1 = 0;
  uint32_t iv_uCount = 0;
  // Own cells are fewer than kMaxOwn: 16 bits each, the index is 40 bytes (one in every resource).
  uint16_t iv_uOwn = 0;
  uint16_t iv_uOwnCapacity = 0;
};
