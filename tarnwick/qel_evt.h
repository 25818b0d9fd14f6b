// The encoder library's event calls: tables and cursors of a decoded stream, the event table row
// of 80 columns that event publishers fill and hand to plug-ins, and the common-state functions.
//
// The row layout (qel_evt_table_row_t) is shared with outside plug-ins: 8 + 80 x 1160 bytes.
// How an engine event row becomes a table row is one table (qel_evt_columns.cc, described in
// docs/event_rows.md): the event family and type go to columns 0 and 1, the cluster name of the
// event table to column 3, and each parameter block to the column its parameter type names.
// Threads: every call may run concurrently on distinct objects; the state tables are constant.
#pragma once

#include <cstdint>

struct qel_cstream;

extern "C" {

constexpr int QEL_EVT_COLUMNS = 80;
constexpr int QEL_EVT_NAME_SIZE = 128;
constexpr int QEL_EVT_TEXT_SIZE = 1024;
// The buffer qel_evt_getPrintableTableRow writes into.
constexpr int QEL_EVT_PRINTABLE_SIZE = 16388;

typedef struct _qel_evt_table_col {
  char name[QEL_EVT_NAME_SIZE];     // the column's name
  char strVal[QEL_EVT_TEXT_SIZE];   // text half, NUL-terminated (empty: absent)
  int intVal;                       // number half
  int index;                        // the column's number
} qel_evt_table_col_t;

typedef struct _qel_evt_table_row {
  int colNum;   // number of columns
  int colUsed;  // columns set since the last reset
  qel_evt_table_col_t colTable[QEL_EVT_COLUMNS];
} qel_evt_table_row_t;

static_assert(sizeof(qel_evt_table_col_t) == 1160, "column layout is shared with plug-ins");
static_assert(sizeof(qel_evt_table_row_t) == 92808, "row layout is shared with plug-ins");

typedef struct _qel_state_status {
  int num;
  const char* string;
} qel_state_status;

// ---- rows ----
// A new row of `columns` columns (at most 80; 80 when out of range), reset.
qel_evt_table_row_t* qel_evt_createTableRow(int columns);
void qel_evt_deleteTableRow(qel_evt_table_row_t* row);
// Every text empty, every number 0.
void qel_evt_resetTableRow(qel_evt_table_row_t* row);
// The text half, or null when it is empty or the column does not exist.
const char* qel_evt_getTableRowStrVal(const qel_evt_table_row_t* row, int column);
// Copies the text (cut to 1023 bytes); null empties it.
void qel_evt_setTableRowStrVal(qel_evt_table_row_t* row, int column, const char* text);
int qel_evt_getTableRowIntVal(const qel_evt_table_row_t* row, int column);
void qel_evt_setTableRowIntVal(qel_evt_table_row_t* row, int column, int value);
// The library's name of a column number ("" outside 0..79).
const char* qel_evt_getTableColName(int column);
// Sets both halves of the column of that name; 0, or 1 for an unknown name.
int qel_evt_addTableCol(qel_evt_table_row_t* row, const char* name, int value, const char* text);
// Fills the row from row `rowNumber` of table `table` of a decoded event stream; 0, or 1 when
// there is no such row.
int qel_evt_getEventTableRow(qel_cstream* decoded, qel_evt_table_row_t* row, int table,
                             int rowNumber);
// Writes the printable form of the row (every set column, "name[n]=number 'text'") into
// *buffer, which holds QEL_EVT_PRINTABLE_SIZE bytes; longer forms are cut. 0 on success.
int qel_evt_getPrintableTableRow(const qel_evt_table_row_t* row, char** buffer);

// ---- tables and cursors ----
typedef struct qel_table_desc {
  std::uint32_t tableId;
  std::uint32_t scopeId;
  int rows;
  int fixedColumns;
  int blockColumns;  // rows carry repeated values (blocks) only when above 0
  int table;         // position in the stream
} qel_table_desc;

typedef struct qel_cursor {
  qel_cstream* decoded;
  const qel_table_desc* tableDesc;  // set with qel_cursorSetTableDesc
  int row;                          // current row
  int repeat;                       // current repeated value of the row
} qel_cursor;

int qel_getTableNumber(qel_cstream* decoded);
// Rows of table `table` (0 for none).
int qel_getTableRowNumber(qel_cstream* decoded, int table);
// The descriptor of table `table`, or null; it lives as long as the decoded stream.
const qel_table_desc* qel_getTableDesc(qel_cstream* decoded, int table);
qel_cursor* qel_createCursor(qel_cstream* decoded);
// Positions the cursor on the first row of the table.
void qel_cursorSetTableDesc(qel_cursor* cursor, const qel_table_desc* desc);
void qel_deleteCursor(qel_cursor* cursor);
// Moves to the next row: 1 when the cursor is then on a row.
int qel_cursorNextRow(qel_cursor* cursor);
// The number of repeated values of the current row; positions on the first.
int qel_cursorFirstVarRpt(qel_cursor* cursor);
// 1 while the cursor is on a repeated value.
int qel_cursorValidVarRpt(const qel_cursor* cursor);
int qel_cursorNextVarRpt(qel_cursor* cursor);
// The value of block column `position` (1-based) of the current repeated value, as a new text
// (numbers in decimal); *length receives its length. Null when there is none.
char* qel_dec_allocate_col(const qel_cursor* cursor, unsigned* length, int position);
void qel_dec_delete_col(char* value);

// ---- common states (0 = success) ----
// Control state (QEL_STATE_CONTROLLABLE values) to the common control status.
int qel_state_getCommonControlState(int control, qel_state_status* out);
int qel_state_getCommonDesiredState(int desired, int commonControl, qel_state_status* out);
int qel_state_getCommonObservedOperationalStates(int observed, int desired, int automation,
                                                 int compound, int commonControl,
                                                 qel_state_status* observedOut,
                                                 qel_state_status* operationalOut);
int qel_state_getCommonCompoundState(const qel_state_status* operational, qel_state_status* out);

// ---- the state vocabulary: (value, name) tables with their sizes ----
#define QEL_STATE_TABLE(name, size)            \
  constexpr int name##_SIZE = size;           \
  extern const qel_state_status name[size];
QEL_STATE_TABLE(QEL_STATE_OBSERVED, 13)
QEL_STATE_TABLE(QEL_STATE_DESIRED, 4)
QEL_STATE_TABLE(QEL_STATE_COMPOUND, 8)
QEL_STATE_TABLE(QEL_STATE_BINDING, 9)
QEL_STATE_TABLE(QEL_STATE_AUTOMATION, 10)
QEL_STATE_TABLE(QEL_STATE_CONTROLLABLE, 14)
QEL_STATE_TABLE(QEL_STATE_STARTABLE, 5)
QEL_STATE_TABLE(QEL_STATE_HEALTH, 7)
QEL_STATE_TABLE(QEL_STATE_QUORUM, 3)
QEL_STATE_TABLE(QEL_STATE_FLAG_EXCLUDED, 2)
QEL_STATE_TABLE(QEL_STATE_SESSION, 2)
QEL_STATE_TABLE(QEL_STATE_REQUEST_ACTION, 4)
QEL_STATE_TABLE(QEL_STATE_COMMON_OBSERVED, 6)
QEL_STATE_TABLE(QEL_STATE_COMMON_DESIRED, 4)
QEL_STATE_TABLE(QEL_STATE_COMMON_OPERATIONAL, 20)
QEL_STATE_TABLE(QEL_STATE_COMMON_COMPOUND, 5)
#undef QEL_STATE_TABLE

// Correspondence tables by entry number.
struct qel_state_common_observed_operational {
  int observedStatus, commonObservedStatus, commonOperationalStatus;
};
extern const qel_state_common_observed_operational QEL_STATE_COMMON_OBSERVED_OPERATIONAL_TABLE[13];
struct qel_state_common_compound {
  int commonOperationalStatus, commonCompoundStatus;
};
extern const qel_state_common_compound QEL_STATE_COMMON_COMPOUND_TABLE[20];
struct qel_state_common_desired {
  int desiredStatus, commonDesiredStatus;
};
extern const qel_state_common_desired QEL_STATE_COMMON_DESIRED_TABLE[4];

// ---- how engine event parameters map to columns ----
// Parameter type 0x20000 + n (n = 0..79) puts the parameter's number and text into column n;
// the engine's own configuration parameter types are listed in qel_evt_columns.cc.
constexpr std::uint32_t QEL_EVT_PARAM_COLUMN_BASE = 0x20000;
struct qel_evt_param_column {
  std::uint32_t paramType;
  const char* qualifierSuffix;  // null: any qualifier
  int column;                   // -1: not published
};
extern const qel_evt_param_column QEL_EVT_PARAM_COLUMNS[];
extern const int QEL_EVT_PARAM_COLUMNS_SIZE;
// The column of a parameter (type, qualifier), or -1.
int qel_evt_paramColumn(std::uint32_t paramType, const char* qualifier);
}
