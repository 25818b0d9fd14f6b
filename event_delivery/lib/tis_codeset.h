// Code-set conversion of the event console client library: code sets named by a normalised
// name (with an alias file), conversion tables loaded from the table directories, the
// process-wide default code set, and converters between every supported family and UTF-8.
// Threads: tis_init and tis_set_def_cs run during handle creation on one thread; afterwards the
// tables are read-only and whole-text conversions (each on a private copy of the record) may run
// on several threads at once. Piecewise conversions keep their shift state in the record.
// Table directories come from TISDIR and BINDIR (absolute paths, resolved under the install
// root); neither tables nor the alias file are ever read from the working directory.
#pragma once

#include <cstddef>
#include <cstdint>

enum tis_cs_type_t {
  TIS_ASCII_SBCS = 1,
  TIS_ASCII_DBCS = 2,
  TIS_ASCII_MBCS = 3,
  TIS_EBCDIC_DBCS = 4,
  TIS_UTF8 = 6,
  TIS_EBCDIC_SBCS = 8,
  TIS_OS = 9,
  TIS_GB18030 = 10,
};

struct tis_cs {
  unsigned char* table;  // loaded table file; null for UTF-8 and pass-through
  int type;              // tis_cs_type_t
  int from_state;        // 1 = inside a double-byte run (conversion from UTF-8)
  int to_state;          // the same for the conversion to UTF-8
  size_t table_size;     // bytes of `table`
};

// Byte offsets and sizes of the table file format.
constexpr size_t TIS_HDR_ROW_AREA = 0;
constexpr size_t TIS_HDR_MAGIC = 8;
constexpr size_t TIS_HDR_NAME = 16;
constexpr size_t TIS_HDR_GB_RANGES = 38;
constexpr size_t TIS_HDR_TYPE = 48;
constexpr size_t TIS_HDR_EBCDIC_MARK = 50;
constexpr size_t TIS_HDR_SUBST_UCS = 58;
constexpr size_t TIS_HDR_SUBST_BYTE = 60;
constexpr size_t TIS_HDR_FROM_INDEX = 224;
constexpr size_t TIS_HDR_TO_ARRAY = 736;
constexpr size_t TIS_HDR_CLASSES = 1248;
constexpr size_t TIS_MIN_TABLE = 1760;

// Results of the piecewise converters.
constexpr int TIS_DONE = 0;
constexpr int TIS_OUTPUT_FULL = 1;
constexpr int TIS_INPUT_CUT = 2;

extern tis_cs utf8_cs;
extern tis_cs os_cs;
extern tis_cs* def_cs;
extern tis_cs* os_loc_cs;
extern int tis_initialized;
extern const uint16_t* const def_eb_to_ucs;
extern const unsigned char* const def_ucs_to_eb;
extern const unsigned char* const invar_eb_to_ucs;
extern const unsigned char* const invar_ucs_to_eb;

int tis_init();
// Frees the default and local code sets and lets tis_init run again.
void tis_reset_ForTest();
tis_cs* tis_cs_new(const char* name);
int tis_cs_free(tis_cs* cs);
int tis_set_def_cs(tis_cs* cs);
tis_cs* tis_get_def_cs();
int tis_os_cs_name(char* buffer, size_t length);
// Normalises a code-set name into buffer (upper case, local names resolved, letters and digits
// only, alias applied).
void get_table_name(const char* name, char* buffer, size_t length);

// Whole-text conversions; cs null = the default code set; input_length < 0 = NUL-ended input
// (the output is NUL-ended too, the NUL counted). Result: bytes written.
int tis_to_utf8(tis_cs* cs, const char* input, long input_length, char* output, long output_size);
int tis_from_utf8(tis_cs* cs, const char* input, long input_length, char* output, long output_size);

// Piecewise conversions: move both pointers, lower both counts; TIS_DONE / TIS_OUTPUT_FULL /
// TIS_INPUT_CUT. A null *input (or null input) ends a conversion.
int tis_to_utf8_r(tis_cs* cs, const char** input, size_t* input_left, char** output, size_t* output_left);
int tis_from_utf8_r(tis_cs* cs, const char** input, size_t* input_left, char** output, size_t* output_left);

// Family converters behind the piecewise conversions (same contract, non-null input).
typedef int (*tis_conv_fn)(tis_cs* cs, const unsigned char** in, size_t* in_left, unsigned char** out,
                           size_t* out_left);
int ascii_sbcs_to_utf8_r(tis_cs*, const unsigned char**, size_t*, unsigned char**, size_t*);
int ascii_dbcs_to_utf8_r(tis_cs*, const unsigned char**, size_t*, unsigned char**, size_t*);
int ascii_mbcs_to_utf8_r(tis_cs*, const unsigned char**, size_t*, unsigned char**, size_t*);
int ascii_gb18030_to_utf8_r(tis_cs*, const unsigned char**, size_t*, unsigned char**, size_t*);
int ebcdic_sbcs_to_utf8_r(tis_cs*, const unsigned char**, size_t*, unsigned char**, size_t*);
int ebcdic_dbcs_to_utf8_r(tis_cs*, const unsigned char**, size_t*, unsigned char**, size_t*);
int os_to_utf8_r(tis_cs*, const unsigned char**, size_t*, unsigned char**, size_t*);
int ascii_sbcs_from_utf8_r(tis_cs*, const unsigned char**, size_t*, unsigned char**, size_t*);
int ascii_dbcs_from_utf8_r(tis_cs*, const unsigned char**, size_t*, unsigned char**, size_t*);
int ascii_mbcs_from_utf8_r(tis_cs*, const unsigned char**, size_t*, unsigned char**, size_t*);
int ascii_gb18030_from_utf8_r(tis_cs*, const unsigned char**, size_t*, unsigned char**, size_t*);
int ebcdic_sbcs_from_utf8_r(tis_cs*, const unsigned char**, size_t*, unsigned char**, size_t*);
int ebcdic_dbcs_from_utf8_r(tis_cs*, const unsigned char**, size_t*, unsigned char**, size_t*);
int os_from_utf8_r(tis_cs*, const unsigned char**, size_t*, unsigned char**, size_t*);
int utf8_to_utf8_r(tis_cs*, const unsigned char**, size_t*, unsigned char**, size_t*);
