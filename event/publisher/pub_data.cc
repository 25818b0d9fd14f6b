#include "event/publisher/pub_data.h"

#include <langinfo.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "event/publisher/pub_text.h"
#include "event/publisher/pub_trace.h"

char PubData::cv_tempStr[PUB_TEXT_SIZE];
char PubData::cv_tempStr1[PUB_TEXT_SIZE];
char PubData::cv_tempStr2[PUB_TEXT_SIZE];
char PubData::cv_tempStr1_UTF8[PUB_TEXT_SIZE];
char PubData::cv_tempStr2_UTF8[PUB_TEXT_SIZE];
cu_iconv_t PubData::cv_pub_pIconvSysToUtf8 = nullptr;
PubData PubData::cv_pubData(1);

namespace {

constexpr unsigned kMinVector = 88;  // prefix and header of the smallest data vector

std::string textOf(PubData::DVS_Table_Row* row, int column) {
  const char* t = PubData::getDVSTableRowStrVal(row, column);
  return t != nullptr ? t : "";
}

// The display form of a resource name (the encoder library's).
std::string displayName(PubData::DVS_Table_Row* row, int column) {
  char* name = qel_translate_engine_resname(textOf(row, column).c_str());
  std::string out = name != nullptr ? name : "";
  qel_free(name);
  return out;
}

const char* stateName(const qel_state_status* table, int size, int value) {
  return PubData::getStatus(table, size, value).string;
}

}  // namespace

PubData::PubData() = default;
PubData::PubData(int initDone) : iv_initDone(initDone) {}
PubData::~PubData() = default;

int PubData::createDVSAccess(void* pData) {
  if (pData == nullptr) return 1;
  return createDVSAccess(pData, qel_get_dvs_size(static_cast<const char*>(pData)));
}

int PubData::createDVSAccess(const void* pData, unsigned length) {
  const char* bytes = static_cast<const char*>(pData);
  if (bytes == nullptr || length < kMinVector) return 1;
  const unsigned size = qel_get_dvs_size(bytes);
  if (size == 0 || size > length) return 1;
  iv_inputStream = qel_allocateStreamFromBuffer(bytes, size);
  if (iv_inputStream == nullptr) return 1;
  iv_traceHandler = qel_createTraceHandler(0, 0, 0, 0);
  iv_completeStream = qel_preprocessStream(iv_inputStream->start,
                                           unsigned(iv_inputStream->end - iv_inputStream->start), iv_traceHandler);
  if (iv_completeStream == nullptr) {
    qel_deleteStream(iv_inputStream);
    qel_deleteTraceHandler(iv_traceHandler);
    iv_inputStream = nullptr;
    iv_traceHandler = nullptr;
    return 1;
  }
  iv_completeStream->traceHandler = iv_traceHandler;
  return 0;
}

void PubData::deleteDVSAccess() {
  if (iv_completeStream != nullptr) qel_deleteCStream(iv_completeStream);
  if (iv_inputStream != nullptr) qel_deleteStream(iv_inputStream);
  if (iv_traceHandler != nullptr) qel_deleteTraceHandler(iv_traceHandler);
  iv_completeStream = nullptr;
  iv_inputStream = nullptr;
  iv_traceHandler = nullptr;
}

void PubData::release(void* item) {
  auto* data = static_cast<PubData*>(item);
  if (data == nullptr) return;
  data->deleteDVSAccess();
  delete data;
}

int PubData::getNumberTables() { return qel_getTableNumber(iv_completeStream); }
int PubData::getNumberRows(int tableNumber) { return qel_getTableRowNumber(iv_completeStream, tableNumber); }

void PubData::getDVSTableRow(DVS_Table_Row* dvsRow, int tableNumber, int rowNumber) {
  qel_evt_getEventTableRow(iv_completeStream, dvsRow, tableNumber, rowNumber);
}

void PubData::getDVSConsumerRow(DVS_Table_Row* dvsRow, long tableNumber, int rowNumber) {
  qel_cursor* cursor = qel_createCursor(iv_completeStream);
  if (cursor != nullptr) qel_cursorSetTableDesc(cursor, qel_getTableDesc(iv_completeStream, int(tableNumber)));
  for (int i = 0; cursor != nullptr && i < rowNumber; ++i) {
    if (qel_cursorNextRow(cursor) != 1) {
      qel_deleteCursor(cursor);
      cursor = nullptr;
    }
  }
  int repeats = 0;
  if (cursor != nullptr && cursor->tableDesc != nullptr && cursor->tableDesc->blockColumns > 0) {
    repeats = qel_cursorFirstVarRpt(cursor);
  }
  std::string text;
  int count = 0;
  for (int i = 0; i < repeats; ++i) {
    if (qel_cursorValidVarRpt(cursor) == 0) break;
    unsigned length = 0;
    char* value = qel_dec_allocate_col(cursor, &length, 1);
    // Room for 1023 characters: a name that would not fit is left out.
    if (value != nullptr && length > 0 && text.size() + length + 1 < 1024) {
      if (count != 0) text += ' ';
      text += value;
      ++count;
    }
    qel_dec_delete_col(value);
    qel_cursorNextVarRpt(cursor);
  }
  qel_deleteCursor(cursor);
  if (count == 0) {
    text = "RMC";
    count = 1;
  }
  setColumn(dvsRow, ATTR_CONSUMERS, count, text.c_str());
  publisher_trace(("PubData::getDVSConsumerRow() consumers: " + text).c_str());
}

PubData::DVS_Table_Row* PubData::createDVSTableRow(int columns) { return qel_evt_createTableRow(columns); }
void PubData::deleteDVSTableRow(DVS_Table_Row* row) { qel_evt_deleteTableRow(row); }
void PubData::resetDVSTableRow(DVS_Table_Row* row) { qel_evt_resetTableRow(row); }
const char* PubData::getDVSTableRowStrVal(DVS_Table_Row* row, int column) {
  return qel_evt_getTableRowStrVal(row, column);
}
void PubData::setDVSTableRowStrVal(DVS_Table_Row* row, int column, const char* text) {
  qel_evt_setTableRowStrVal(row, column, text);
}
int PubData::getDVSTableRowIntVal(DVS_Table_Row* row, int column) { return qel_evt_getTableRowIntVal(row, column); }
const char* PubData::getDVSTableColName(int column) { return qel_evt_getTableColName(column); }
void PubData::addDVSTableCol(DVS_Table_Row* row, const char* name, int value, const char* text) {
  qel_evt_addTableCol(row, name, value, text);
}
void PubData::setColumn(DVS_Table_Row* row, int column, int value, const char* text) {
  addDVSTableCol(row, getDVSTableColName(column), value, text);
}

qel_state_status PubData::getStatus(const qel_state_status* table, int size, int value) {
  for (int i = 0; i < size; ++i) {
    if (table[i].num == value) return table[i];
  }
  return table[0];
}

void PubData::printDVSTableRow(DVS_Table_Row* row) {
  char* buffer = static_cast<char*>(std::malloc(QEL_EVT_PRINTABLE_SIZE));
  if (buffer == nullptr) return;
  buffer[0] = '\0';
  qel_evt_getPrintableTableRow(row, &buffer);
  publisher_trace((std::string("PubData::printDVSTableRow(): ") + buffer).c_str());
  std::free(buffer);
}

void PubData::createAutomationManagerEventAttributes(DVS_Table_Row* row, int eventType, const char* clusterName) {
  setColumn(row, ATTR_EVENT_FAMILY, 2, nullptr);
  setColumn(row, ATTR_EVENT_TYPE, 3, nullptr);
  setColumn(row, ATTR_EVENT_CATEGORY, 23, nullptr);
  const EventReason& reason = EVENT_REASON_TABLE[eventType != 0 ? VELMAR_STOPPED_AUTOMATION_MANAGER
                                                                 : VELMAR_STARTED_AUTOMATION_MANAGER];
  pubFormat(cv_tempStr, sizeof cv_tempStr, "[%s]", {reason.reasonStr});
  setColumn(row, ATTR_EVENT_REASON, 0, cv_tempStr);
  setColumn(row, ATTR_SEVERITY, reason.eventSeverity, nullptr);
  setColumn(row, ATTR_CONSUMERS, 1, "ALL EKZ");
  setColumn(row, ATTR_DOMAIN_NAME, 0, clusterName != nullptr && *clusterName != '\0' ? clusterName : "N/A");
  setColumn(row, ATTR_RESOURCE_TYPE, 64, nullptr);
  createAttributeEventMessage(row, reason.msgId);
}

void PubData::createAttributeEventMessage(DVS_Table_Row* row, int messageId) {
  cv_tempStr1[0] = cv_tempStr1_UTF8[0] = cv_tempStr2[0] = cv_tempStr2_UTF8[0] = '\0';
  const std::string domain = textOf(row, ATTR_DOMAIN_NAME);
  strcatUnicode(cv_tempStr1_UTF8, publisher_catmsg(messageId), 1);
  auto second = [](int id) { strcatUnicode(cv_tempStr2_UTF8, publisher_catmsg(id), 1); };
  const std::string name = displayName(row, ATTR_RESOURCE_NAME);
  auto commonStates = [&] {
    second(167);
    pubFormat(cv_tempStr2, sizeof cv_tempStr2, cv_tempStr2_UTF8,
              {textOf(row, ATTR_COMMON_OBSERVED).c_str(), textOf(row, ATTR_COMMON_DESIRED).c_str(),
               textOf(row, ATTR_COMMON_OPERATIONAL).c_str(), textOf(row, ATTR_COMMON_COMPOUND).c_str()});
  };
  switch (messageId) {
    case 134:
    case 136:
    case 137:
      pubFormat(cv_tempStr1, sizeof cv_tempStr1, cv_tempStr1_UTF8, {domain.c_str()});
      break;
    case 135:
      pubFormat(cv_tempStr1, sizeof cv_tempStr1, cv_tempStr1_UTF8, {domain.c_str()});
      second(169);
      pubFormat(cv_tempStr2, sizeof cv_tempStr2, cv_tempStr2_UTF8,
                {stateName(QEL_STATE_QUORUM, QEL_STATE_QUORUM_SIZE, getDVSTableRowIntVal(row, ATTR_STATUS_QUORUM))});
      break;
    case 139:
    case 140: {
      const bool created = messageId == 139;
      pubFormat(cv_tempStr1, sizeof cv_tempStr1, cv_tempStr1_UTF8, {domain.c_str()});
      const int category = getDVSTableRowIntVal(row, ATTR_EVENT_CATEGORY);
      if (category == 22) {
        second(created ? 164 : 165);
        pubFormat(cv_tempStr2, sizeof cv_tempStr2, cv_tempStr2_UTF8, {name.c_str()});
      } else if (category == 12) {
        second(created ? 160 : 161);
        pubFormat(cv_tempStr2, sizeof cv_tempStr2, cv_tempStr2_UTF8,
                  {textOf(row, ATTR_RELATIONSHIP_NAME).c_str(), displayName(row, ATTR_DEPENDENT_RESOURCE_NAME).c_str(),
                   displayName(row, ATTR_SUPPORTING_RESOURCE_NAME).c_str()});
      } else if (category == 13) {
        second(created ? 162 : 163);
        pubFormat(cv_tempStr2, sizeof cv_tempStr2, cv_tempStr2_UTF8,
                  {name.c_str(),
                   stateName(QEL_STATE_REQUEST_ACTION, QEL_STATE_REQUEST_ACTION_SIZE,
                             getDVSTableRowIntVal(row, ATTR_REQUEST_ACTION)),
                   textOf(row, ATTR_REQUEST_SOURCE).c_str()});
      }
      break;
    }
    case 141:
    case 142:
    case 143:
    case 146:
    case 147:
      pubFormat(cv_tempStr1, sizeof cv_tempStr1, cv_tempStr1_UTF8, {name.c_str(), domain.c_str()});
      commonStates();
      break;
    case 144:
    case 145:
    case 148:
    case 149:
      pubFormat(cv_tempStr1, sizeof cv_tempStr1, cv_tempStr1_UTF8, {name.c_str(), domain.c_str()});
      break;
    case 150:
    case 151:
    case 152:
    case 153:
    case 154:
    case 155:
    case 156:
      pubFormat(cv_tempStr1, sizeof cv_tempStr1, cv_tempStr1_UTF8, {domain.c_str(), name.c_str()});
      commonStates();
      break;
    case 157:
      pubFormat(cv_tempStr1, sizeof cv_tempStr1, cv_tempStr1_UTF8, {domain.c_str(), name.c_str()});
      break;
    default:
      std::strcpy(cv_tempStr1, cv_tempStr1_UTF8);
      break;
  }
  std::string result = cv_tempStr1;
  if (cv_tempStr2[0] != '\0') result += std::string(" ") + cv_tempStr2;
  pubFormat(cv_tempStr, sizeof cv_tempStr, "%s", {result.c_str()});
  setColumn(row, ATTR_MESSAGE, 0, cv_tempStr);
}

void PubData::escapeValue(const char* value, char* out, int size) {
  int n = 0;
  if (size <= 0) return;
  for (const char* p = value != nullptr ? value : ""; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool special = c == '\\' || c == ';' || c == '\'';
    if (n + (special ? 2 : 1) >= size) break;
    if (special) out[n++] = '\\';
    out[n++] = c < 0x20 || c == 0x7f ? ' ' : char(c);
  }
  out[n] = '\0';
}

void PubData::renderEvent(DVS_Table_Row* row, char* event) {
  event[0] = '\0';
  addAttributes(EVENT_BASE_ATTR_TABLE, EVENT_BASE_ATTR_TABLE_SIZE, row, event, 1);
  switch (getDVSTableRowIntVal(row, ATTR_EVENT_CATEGORY)) {
    case 21:
      addAttributes(EVENT_RESOURCE_STATUS_ATTR_TABLE, EVENT_RESOURCE_STATUS_ATTR_TABLE_SIZE, row, event, 1);
      break;
    case 12:
      addAttributes(EVENT_RELATIONSHIP_CONFIG_ATTR_TABLE, EVENT_RELATIONSHIP_CONFIG_ATTR_TABLE_SIZE, row, event, 1);
      break;
    case 23:
      addAttributes(EVENT_DOMAIN_STATUS_ATTR_TABLE, EVENT_DOMAIN_STATUS_ATTR_TABLE_SIZE, row, event, 1);
      break;
    case 13:
      addAttributes(EVENT_REQUEST_CONFIG_ATTR_TABLE, EVENT_REQUEST_CONFIG_ATTR_TABLE_SIZE, row, event, 1);
      break;
    default:
      break;
  }
}

void PubData::addAttributes(const EventAttr* table, int tableSize, DVS_Table_Row* row, char* event, int mode) {
  if (table == nullptr || row == nullptr || event == nullptr) return;
  char escaped[2 * QEL_EVT_TEXT_SIZE + 1];
  char number[16];
  for (int i = 0; i < tableSize; ++i) {
    const EventAttr& a = table[i];
    if (a.attrTable != nullptr) {
      if (a.attrStr != nullptr) strcatUnicode(event, a.attrStr, 0);
      strcatUnicode(event, getStatus(a.attrTable, a.attrTableSize, getDVSTableRowIntVal(row, a.attrIndex)).string, 0);
      continue;
    }
    if (a.attrTableSize == 0) {
      const int value = getDVSTableRowIntVal(row, a.attrIndex);
      if (value == -1) continue;
      std::snprintf(number, sizeof number, "%i", value);
      if (a.attrStr != nullptr) strcatUnicode(event, a.attrStr, 0);
      strcatUnicode(event, number, 0);
      continue;
    }
    if (a.attrTableSize != 1 && a.attrTableSize != 2) continue;
    if (mode != 0 && mode != 1) continue;
    const char* text = getDVSTableRowStrVal(row, a.attrIndex);
    if (text == nullptr || *text == '\0') continue;
    escapeValue(text, escaped, sizeof escaped);
    if (a.attrStr != nullptr) strcatUnicode(event, a.attrStr, 0);
    const bool quote = a.attrTableSize == 2 && mode == 1;
    if (quote) strcatUnicode(event, "'", 0);
    strcatUnicode(event, escaped, 0);
    if (quote) strcatUnicode(event, "'", 0);
  }
}

void PubData::strcatUnicode(char* event, const char* str, int mode) {
  if (event == nullptr || str == nullptr) {
    publisher_trace("PubData::strcatUnicode() NULL string");
    return;
  }
  if (cv_pub_pIconvSysToUtf8 == nullptr) initIconvSystoUtf8();
  const size_t have = strnlen(event, PUB_TEXT_SIZE - 1);
  if (mode == 1) {
    char* converted = nullptr;
    if (publisher_convSysToUtf8(cv_pub_pIconvSysToUtf8, str, &converted) == 0 && converted != nullptr) {
      if (have + strlen(converted) < PUB_TEXT_SIZE - 1) {
        std::strcat(event, converted);
      } else {
        publisher_trace("PubData::strcatUnicode() event to long");
      }
      std::free(converted);
      return;
    }
    std::free(converted);
    publisher_trace("PubData::strcatUnicode() UTF-8 conversion failed");
  }
  if (have + strlen(str) < PUB_TEXT_SIZE - 1) {
    std::strcat(event, str);
  } else {
    publisher_trace("PubData::strcatUnicode() event to long");
  }
}

// The process locale is set once by main; this only reads its code set.
void PubData::initIconvSystoUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  publisher_trace((std::string("PubData::PubData() Iconv System Codeset: ") + (codeset ? codeset : "")).c_str());
  const int rc = cu_iconv_open_1(codeset, CU_ICONV_SYS_TO_UTF8, &cv_pub_pIconvSysToUtf8);
  switch (rc) {
    case 15: publisher_trace("PubData::PubData Iconv - required memory could not be allocated"); break;
    case 16: publisher_trace("PubData::PubData Iconv - some system resource is not available"); break;
    case 17: publisher_trace("PubData::PubData Iconv - invalid arguments are specified"); break;
    case 18: publisher_trace("PubData::PubData Iconv - conversion between system codeset and UTF-8 is not supported"); break;
    default: break;
  }
  if (rc != 0) cv_pub_pIconvSysToUtf8 = nullptr;
}
