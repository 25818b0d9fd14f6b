#include "engine/model/qel_variable_index.h"

QelVariableLayout* QelVariableLayout::cv_pRoot = nullptr;
std::size_t QelVariableLayout::cv_uLayouts = 0;

QelVariableLayout::QelVariableLayout(QelVariableLayout* parent, uint32_t depth, Handle* key)
    : iv_pParent(parent), iv_branchedAt(depth, key) {
  ++cv_uLayouts;
  if (!parent) return;
  iv_keys.reserve(depth + 1);
  for (uint32_t i = 0; i < depth; ++i) append(parent->iv_keys[i]);
  iv_cells.assign(parent->iv_cells.begin(), parent->iv_cells.begin() + std::ptrdiff_t(depth) * kSharedPerName);
  iv_taken.assign(parent->iv_taken.begin(), parent->iv_taken.begin() + depth);
  iv_inherited = iv_taken;
  append(key);
}

uint32_t QelVariableLayout::share(uint32_t i, const QelVariableCell& c) {
  const QelVariableCell* cells = &iv_cells[std::size_t(i) * kSharedPerName];
  const uint32_t taken = iv_taken[i];
  for (uint32_t k = 0; k < taken; ++k) {
    if (cells[k].text == c.text && cells[k].number == c.number && cells[k].mark == c.mark) return k;
  }
  if (taken == kSharedPerName) return kAbsent;
  iv_cells[std::size_t(i) * kSharedPerName + taken] = c;
  iv_taken[i] = uint8_t(taken + 1);
  return taken;
}

QelVariableLayout::~QelVariableLayout() {
  ::operator delete(iv_pSlots);
  --cv_uLayouts;
}

void QelVariableLayout::append(Handle* key) {
  // A quarter full at most: many lookups are of names a resource does not hold (a rule's
  // variable where it stays absent, a guard's variable of another kind's), and a miss probes
  // the run of full slots up to a free one (about 15 slots at 13/16 full, under 2 at a
  // quarter). Layouts are few (resources of a kind share one), so the tables stay small.
  if (iv_keys.size() + 1 > iv_uSlots / 4) {
    const uint32_t slots = iv_uSlots ? iv_uSlots * 2 : 16;
    auto* table = static_cast<Slot*>(::operator new(slots * sizeof(Slot)));
    std::fill_n(table, slots, Slot{nullptr, 0});
    ::operator delete(iv_pSlots);
    iv_pSlots = table;
    iv_uSlots = slots;
    iv_uShift = 64 - unsigned(__builtin_ctz(slots));
    for (uint32_t i = 0; i < iv_keys.size(); ++i) {
      std::size_t at = home(iv_keys[i]);
      while (iv_pSlots[at].key) at = next(at);
      iv_pSlots[at] = Slot{iv_keys[i], i};
    }
  }
  std::size_t at = home(key);
  while (iv_pSlots[at].key) at = next(at);
  iv_pSlots[at] = Slot{key, uint32_t(iv_keys.size())};
  iv_keys.push_back(key);
  if (iv_cells.size() < iv_keys.size() * kSharedPerName) {
    iv_cells.resize(iv_keys.size() * kSharedPerName, QelVariableCell{nullptr, 0, 0});
    iv_taken.push_back(0);
  }
}

QelVariableLayout* QelVariableLayout::extend(QelVariableLayout* from, uint32_t depth, Handle* key) {
  QelVariableLayout* on = from;
  if (!on) {
    if (!cv_pRoot) cv_pRoot = new QelVariableLayout(nullptr, 0, nullptr);
    on = cv_pRoot;
  }
  QelVariableLayout* to = on;
  if (depth == on->size()) {
    on->append(key);
  } else if (on->iv_keys[depth] != key) {
    auto [it, added] = on->iv_branches.try_emplace({depth, key}, nullptr);
    if (added) it->second = new QelVariableLayout(on, depth, key);
    to = it->second;
  }
  if (to != from) ++to->iv_uRefs;
  return to;
}

void QelVariableLayout::release(QelVariableLayout* layout) {
  if (!layout) return;
  --layout->iv_uRefs;
  while (layout && layout->iv_uRefs == 0 && layout->iv_branches.empty()) {
    QelVariableLayout* parent = layout->iv_pParent;
    if (parent) {
      parent->iv_branches.erase(layout->iv_branchedAt);
    } else {
      cv_pRoot = nullptr;
    }
    delete layout;
    layout = parent;
  }
}
