// History lines of a resource: variable lines (through the variable history maps) and
// winning-vote lines, and the walk over the structure's records of the resource.
#include "engine/model/qel_resource.h"

#include <string>

#include "engine/core/qel_structure.h"
#include "engine/model/qel_variable_history_map.h"

namespace {
std::string hex8(unsigned n) { return QelDataVector::hex8(n).c_str(); }
}  // namespace

// Picks the first form that applies: the message mapped to this number, the bare number in hex
// when there is no prefix, or a full sentence built from the prefix, the variable's id, the number
// and the text.
QelImmStr QelResource::formatVariableHistory(const char* prefix, Handle* variableId, unsigned number,
                                             Handle* text) const {
  QelStructure* s = QelStructure::current;
  std::string line;
  int fInsert = 0;
  QelVariable::HistoryMap* map = s ? s->locateVariableHistoryMap(variableId) : nullptr;
  Handle* message = map ? map->locateMessage(number, fInsert) : nullptr;
  if (message) {
    line = QelImmStr::getText(message).c_str();
    if (fInsert) {
      const std::string insert = text ? QelImmStr::getText(text).c_str() : "NO_TEXT";
      // The search resumes behind the inserted text, so a text that itself contains "%TEXT%" is
      // not expanded again and the loop ends. "%TEXT%, %TEXT%" with the text "up" becomes "up,
      // up".
      for (size_t at = line.find("%TEXT%"); at != std::string::npos; at = line.find("%TEXT%", at + insert.size())) {
        line.replace(at, 6, insert);
      }
    }
  } else if (!prefix) {
    line = hex8(number);
  } else {
    line = prefix;
    line += QelImmStr::getText(variableId).c_str();
    line += " set to " + hex8(number) + "; ";
    line += text ? QelImmStr::getText(text).c_str() : "NO_TEXT";
  }
  return QelImmStr(line.c_str(), QelVariable::dictionary());
}

QelImmStr QelResource::formatVariableHistory(const char* prefix, Handle* variableId) const {
  // Stays null if the variable supplies no text, which the formatter turns into "NO_TEXT".
  Handle* text = nullptr;
  unsigned number = getVariable(variableId, &text);
  return formatVariableHistory(prefix, variableId, number, text);
}

void QelResource::recordVariableHistory(Handle* variableId) {
  QelStructure* s = QelStructure::current;
  if (!s) return;
  // A prefix is given, so a number without a mapped message is recorded as a full sentence and not
  // as a bare hex number.
  QelImmStr line = formatVariableHistory("QELL6181I Variable ", variableId);
  s->recordHistory(iv_strId.getHandle(), QelImmStr::getText(line.getHandle()).c_str(), 1, 2);
}

void QelResource::recordWinningVoteHistory(const QelAgent::Request::WinningVoteDescriptor& d) {
  QelStructure* s = QelStructure::current;
  if (!s) return;
  std::string line;
  // Having no winning vote is recorded as well, with a line that names the request id.
  if (QelAgent::Request::Vote* v = d.getWinningVote(this)) {
    line = QelImmStr::getText(v->getRequest()->formatHistory(this, v).getHandle()).c_str();
  } else {
    line = std::string("QELL6183I No votes present for ") + QelImmStr::getText(d.getRequestId()).c_str();
  }
  s->recordHistory(iv_strId.getHandle(), line.c_str(), 1, 2);
}

int QelResource::forEachResourceHistoryMsg(HistoryMsgFunc fn, void* param) const {
  QelStructure* s = QelStructure::current;
  // Without a structure there are no records to visit, and the result is 1, as for the empty walks
  // over requests and votes.
  return s ? s->forEachResourceHistoryMsg(const_cast<QelResource*>(this), fn, param) : 1;
}
