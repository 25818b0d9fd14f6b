#include "engine/model/qel_variable_index.h"

QelVariableLayout* QelVariableLayout::cv_pRoot = nullptr;
std::size_t QelVariableLayout::cv_uLayouts = 0;

QelVariableLayout::QelVariableLayout(QelVariableLayout* parent, uint32_t depth, Handle* key,
                                     const QelVariableCell& first)
    : iv_pParent(parent), iv_branchedAt(depth, key) {
  ++cv_uLayouts;
  if (!parent) return;
  iv_keys.reserve(depth + 1);
  iv_cells.reserve(depth + 1);
  for (uint32_t i = 0; i < depth; ++i) append(parent->iv_keys[i], parent->iv_cells[i]);
  append(key, first);
}

QelVariableLayout::~QelVariableLayout() {
  ::operator delete(iv_pSlots);
  --cv_uLayouts;
}

void QelVariableLayout::append(Handle* key, const QelVariableCell& first) {
  if (iv_keys.size() + 1 > iv_uSlots / 16 * 13) {
    const uint32_t slots = iv_uSlots ? iv_uSlots * 2 : 16;
    auto* table = static_cast<Slot*>(::operator new(slots * sizeof(Slot)));
    std::fill_n(table, slots, Slot{nullptr, 0});
    ::operator delete(iv_pSlots);
    iv_pSlots = table;
    iv_uSlots = slots;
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
  iv_cells.push_back(first);
}

QelVariableLayout* QelVariableLayout::extend(QelVariableLayout* from, uint32_t depth, Handle* key,
                                             const QelVariableCell& first) {
  QelVariableLayout* on = from;
  if (!on) {
    if (!cv_pRoot) cv_pRoot = new QelVariableLayout(nullptr, 0, nullptr, QelVariableCell{});
    on = cv_pRoot;
  }
  QelVariableLayout* to = on;
  if (depth == on->size()) {
    on->append(key, first);
  } else if (on->iv_keys[depth] != key) {
    auto [it, added] = on->iv_branches.try_emplace({depth, key}, nullptr);
    if (added) it->second = new QelVariableLayout(on, depth, key, first);
    to = it->second;
  }
  if (to != from) {
    ++to->iv_uRefs;
    release(from);
  }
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
