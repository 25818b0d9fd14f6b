// Shared helpers of the preprocessing steps (internal to engine/pcode): typed access to a
// record's parameters through the reader's bounds checks, and the value-set checks whose
// failure is the parameter error with the label alone.
// Threads: the engine thread, inside InpMsg::preprocess.
#pragma once

#include <initializer_list>

#include "engine/dv/qel_inp_msg.h"
#include "engine/pcode/qel_pcode_maps.h"

namespace qel_pcode_preprocess {

using InpMsg = QelDataVector::InpMsg;
using String = QelDataVector::String;

constexpr int kNormal = InpMsg::stmNormal;
constexpr int kCouldBeNull = InpMsg::stmCouldBeNull;
constexpr int kRegExp = InpMsg::stmRegExp;
constexpr int kWarnIfEmpty = 0;
constexpr int kAllowEmpty = 1;

// The parameter at a byte offset, after the reader checked that it lies inside the record.
template <class T>
T& at(InpMsg* m, unsigned int uOffset) {
  return m->getParam<T>(uOffset);
}
inline unsigned int word(InpMsg* m, unsigned int uOffset) { return at<unsigned int>(m, uOffset); }

// One String parameter, without element index.
inline void str(InpMsg* m, unsigned int uOffset, const char* szLabel, int mode = kNormal) {
  m->preprocessString(szLabel, at<String>(m, uOffset), -1, mode);
}
inline void strings(InpMsg* m, unsigned int uOffset, const char* szLabel, int fAllowEmpty,
                    int mode = kNormal) {
  m->preprocessArray(szLabel, at<QelDataVector::ArrayOfStrings>(m, uOffset), fAllowEmpty, mode);
}
template <class Array, class... Flags>
void array(InpMsg* m, unsigned int uOffset, Flags... flags) {
  m->preprocessArray(at<Array>(m, uOffset), flags...);
}
// A count and that many plain words, which need no preparation but must lie in the record.
inline void uints(InpMsg* m, unsigned int uOffset) {
  unsigned int count = word(m, uOffset);
  m->requireRecordBytes(std::size_t(uOffset) + 4 + 4 * std::size_t(count));
}

inline void oneOf(InpMsg* m, unsigned int uOffset, const char* szLabel,
                  std::initializer_list<unsigned int> values) {
  unsigned int value = word(m, uOffset);
  for (unsigned int allowed : values) {
    if (value == allowed) return;
  }
  m->throwInstructionParamError(szLabel, nullptr, -1);
}
inline void below(InpMsg* m, unsigned int uOffset, const char* szLabel, unsigned int uLimit) {
  if (word(m, uOffset) >= uLimit) m->throwInstructionParamError(szLabel, nullptr, -1);
}
inline void timeout(InpMsg* m, unsigned int uDateOffset, const char* szLabel) {
  m->preprocessTimeout(szLabel, word(m, uDateOffset), word(m, uDateOffset + 4));
}

}  // namespace qel_pcode_preprocess
