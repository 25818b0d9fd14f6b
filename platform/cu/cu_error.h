// The platform error record cu_error_t: packaging, message text, release, common errors, and
// the message catalog look-up.
//
// An error carries its id, first-failure id, catalog name, set, message number, default text,
// the arguments (kept by value) and the composed message. The message is the catalog's text for
// (set, message number) when the catalog is found and its text asks for arguments compatible
// with the default text's; otherwise the default text. Both use printf conversions, positional
// ("%1$s", "%2$d") or plain ("%s").
//
// Catalogs are found by cu_catopen_1: first through NLSPATH (the message catalog facility's own
// search, with the locale), then as "<install root>/usr/share/zq/msg/<name>"; none found gives
// (nl_catd)-1 and the default texts.
//
// Threads: every call may be made from any thread; an error object is used by one thread at a
// time. Ownership: a packaged error belongs to the caller, released by cu_rel_error_1.
#pragma once

#include <nl_types.h>

#include <cstdarg>
#include <optional>
#include <string>
#include <vector>

#include "platform/cu/cu_format.h"

struct cu_error_t {
  int error_id = 0;
  std::string ffdc_id;
  std::string catalog;
  int set = 0;
  int msg_num = 0;
  std::string default_text;
  std::vector<cu_fmt::Arg> args;
  std::string message;  // composed text
};

// Results of the packaging calls.
constexpr int CU_SUCCESS = 0;
constexpr int CU_BAD_ARGUMENT = 17;

// Packages a new error into *out (the caller owns it). Returns CU_SUCCESS, or CU_BAD_ARGUMENT
// when out is null. A null default text counts as empty.
int cu_pkg_error_1(cu_error_t** out, int errorId, const char* ffdcId, const char* catalog, int set,
                   int msgNum, const char* defaultText, ...);
int cu_vpkg_error_1(cu_error_t** out, int errorId, const char* ffdcId, const char* catalog, int set,
                    int msgNum, const char* defaultText, va_list args);
// The same from arguments already kept (errors received from elsewhere, copies).
int cu_pkg_error_args_1(cu_error_t** out, int errorId, const char* ffdcId, const char* catalog,
                        int set, int msgNum, const char* defaultText,
                        const std::vector<cu_fmt::Arg>& args);
// A deep copy (null for null).
cu_error_t* cu_dup_error_1(const cu_error_t* error);
void cu_rel_error_1(cu_error_t* error);

// A new NUL-terminated copy of the composed message in *text (free with cu_rel_errmsg_1).
// Returns CU_BAD_ARGUMENT for a null error or out pointer.
int cu_get_errmsg_1(const cu_error_t* error, char** text);
void cu_rel_errmsg_1(char* text);

// Unprefixed spellings used in places.
inline void cu_rel_error(cu_error_t* error) { cu_rel_error_1(error); }

// ---- catalogs ----

// Opens a message catalog by name as described above; (nl_catd)-1 when not found.
nl_catd cu_catopen_1(const char* name);
// The catalog's text of (set, msgNum), if the catalog and the message exist.
std::optional<std::string> cu_catalog_text_1(const char* catalog, int set, int msgNum);

// ---- common resource manager errors ----

struct rm_common_error_t {
  int id;
  const char* catalog;
  int set;
  int msg_num;
  const char* default_text;
};

// The catalog of the common errors.
inline constexpr const char* CU_COMMON_CATALOG = "zq_rm.cat";

// The descriptor of a common error; an id not in the table gives the descriptor of the generic
// "unknown error" entry (id 0), never null.
const rm_common_error_t* rm_get_common_error(int id);
