// One item of the daemon's publisher queue (a decoded engine event buffer, or an "automation
// manager started"/"stopped" marker) and, as class operations, everything the agent and the
// plug-ins do with event rows: column access, the marker row, the message column, attribute
// rendering, state look-up, row tracing and the bounded, UTF-8 converting append.
//
// Rendered values are escaped (escapeValue): "\", ";" and "'" get a "\" in front and control
// characters become blanks, so a value (an operator's comment, a resource name) can neither
// end its attribute, add one, nor break the event separator of the event text.
// Threads: decoding (createDVSAccess) on the engine thread; everything else on the publisher
// thread under the publish lock, one row at a time (the class buffers are shared unlocked).
#pragma once

#include "event/publisher/pub_vocabulary.h"
#include "platform/cu/cu_iconv.h"
#include "tarnwick/tarnwick.h"

constexpr int PUB_TEXT_SIZE = 4096;

class PubData {
 public:
  typedef qel_evt_table_row_t DVS_Table_Row;

  PubData();
  explicit PubData(int initDone);
  ~PubData();
  PubData(const PubData&) = delete;
  PubData& operator=(const PubData&) = delete;

  // Decodes one engine buffer (its length from its prefix); 0 decoded, 1 not decodable.
  int createDVSAccess(void* pData);
  // The same for bytes of a known length (a prefix declaring more is not decodable).
  int createDVSAccess(const void* pData, unsigned length);
  void deleteDVSAccess();
  void setAutomationManagerEvent(int value) { iv_automationManagerEvent = value; }
  int getAutomationManagerEvent() const { return iv_automationManagerEvent; }
  int getNumberTables();
  int getNumberRows(int tableNumber);
  void getDVSTableRow(DVS_Table_Row* dvsRow, int tableNumber, int rowNumber);
  void getDVSConsumerRow(DVS_Table_Row* dvsRow, long tableNumber, int rowNumber);

  // Releases an item completely (decoded data, then the object): the queue's release hook.
  static void release(void* item);

  // ---- rows ----
  static DVS_Table_Row* createDVSTableRow(int columns);
  static void deleteDVSTableRow(DVS_Table_Row* row);
  static void resetDVSTableRow(DVS_Table_Row* row);
  static const char* getDVSTableRowStrVal(DVS_Table_Row* row, int column);
  static void setDVSTableRowStrVal(DVS_Table_Row* row, int column, const char* text);
  static int getDVSTableRowIntVal(DVS_Table_Row* row, int column);
  static const char* getDVSTableColName(int column);
  static void addDVSTableCol(DVS_Table_Row* row, const char* name, int value, const char* text);
  // Both halves of a column by number.
  static void setColumn(DVS_Table_Row* row, int column, int value, const char* text);
  static qel_state_status getStatus(const qel_state_status* table, int size, int value);
  static void printDVSTableRow(DVS_Table_Row* row);
  static void createAutomationManagerEventAttributes(DVS_Table_Row* row, int eventType, const char* clusterName);
  static void createAttributeEventMessage(DVS_Table_Row* row, int messageId);
  // The event text of a row (PUB_TEXT_SIZE bytes in event): the base attributes, then those of
  // the row's event category, quoted.
  static void renderEvent(DVS_Table_Row* row, char* event);
  // Appends the table's attributes of the row to event (PUB_TEXT_SIZE bytes); mode 1 quotes.
  static void addAttributes(const EventAttr* table, int tableSize, DVS_Table_Row* row, char* event, int mode);
  // Appends str to event (PUB_TEXT_SIZE bytes) when the result stays below 4095 characters;
  // mode 1 converts str to UTF-8 first.
  static void strcatUnicode(char* event, const char* str, int mode);
  static void initIconvSystoUtf8();
  // The escaped form of a value (see above), cut to fit `size` bytes.
  static void escapeValue(const char* value, char* out, int size);

  static char cv_tempStr[PUB_TEXT_SIZE];
  static char cv_tempStr1[PUB_TEXT_SIZE];
  static char cv_tempStr2[PUB_TEXT_SIZE];
  static char cv_tempStr1_UTF8[PUB_TEXT_SIZE];
  static char cv_tempStr2_UTF8[PUB_TEXT_SIZE];
  static cu_iconv_t cv_pub_pIconvSysToUtf8;
  static PubData cv_pubData;

 private:
  qel_stream* iv_inputStream = nullptr;
  qel_cstream* iv_completeStream = nullptr;
  qel_trace_handler* iv_traceHandler = nullptr;
  int iv_automationManagerEvent = -1;
  int iv_initDone = 0;
};
