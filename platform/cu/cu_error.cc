/*
 * Builds error records and turns each into message text. The variadic entry points learn the
 * argument types by parsing the default text, keep the values, and end in cu_pkg_error_args_1,
 * which fills the record and composes the message once. After that the record needs neither the
 * caller's strings nor the catalog. Catalog look-ups open and close the catalog on each call, so
 * no handle is shared between threads.
 */
#include "platform/cu/cu_error.h"

#include <cstdlib>
#include <cstring>

#include "platform/cu/env.h"

namespace {

std::string orEmpty(const char* s) { return s ? std::string(s) : std::string(); }

void compose(cu_error_t& e) {
  // Passing false makes "%r" an invalid conversion here, so a default text that uses it is shown
  // as written.
  cu_fmt::Format def = cu_fmt::parse(e.default_text, false);
  if (!e.catalog.empty()) {
    if (auto text = cu_catalog_text_1(e.catalog.c_str(), e.set, e.msg_num)) {
      cu_fmt::Format cat = cu_fmt::parse(*text, false);
      // A translation that asks for other argument types than the default text would read
      // values that are not there: it is ignored.
      if (cu_fmt::compatible(cat, e.args)) {
        // Arguments keep the numbering of the default text, so a translation may reorder them:
        // "%2$s: %1$d" works over a default of "%d %s".
        e.message = cu_fmt::render(cat, e.args);
        return;
      }
    }
  }
  e.message = cu_fmt::renderOrLiteral(e.default_text, def, e.args);
}

// The entry with id 0 must stay first: rm_get_common_error returns element 0 for an id it does not
// find.
const rm_common_error_t kCommonErrors[] = {
    {0, CU_COMMON_CATALOG, 1, 99, "Unknown resource manager error.\n"},
    {0x10005, CU_COMMON_CATALOG, 1, 1, "The attribute cannot be set because it is read-only.\n"},
    {0x10006, CU_COMMON_CATALOG, 1, 2, "The attribute identifier is not valid for this class.\n"},
    {0x10007, CU_COMMON_CATALOG, 1, 3, "The class name is not recognized by this resource manager.\n"},
    {0x10008, CU_COMMON_CATALOG, 1, 4, "The resource handle is not known.\n"},
    {0x1000e, CU_COMMON_CATALOG, 1, 5, "The action is not served by this class.\n"},
    {0x1000f, CU_COMMON_CATALOG, 1, 6, "The input or value is not valid.\n"},
    {0x10014, CU_COMMON_CATALOG, 1, 7, "The data type of the value does not match the attribute.\n"},
    {0x10015, CU_COMMON_CATALOG, 1, 8, "The attribute is not defined for the variety of the resource.\n"},
    {0x18001, CU_COMMON_CATALOG, 1, 9, "The control point could not be initialized.\n"},
    {0x18004, CU_COMMON_CATALOG, 1, 10, "An attribute appears in the request more than once.\n"},
    {0x18006, CU_COMMON_CATALOG, 1, 11, "A required attribute is missing from the request.\n"},
    {0x18028, CU_COMMON_CATALOG, 1, 12, "An event registration or unregistration failed.\n"},
    {0x1802D, CU_COMMON_CATALOG, 1, 13, "The operation is refused: resources are online or already pending online.\n"},
    {0x1802E, CU_COMMON_CATALOG, 1, 14, "The operation is refused: the resource is already pending offline.\n"},
};

}  // namespace

int cu_vpkg_error_1(cu_error_t** out, int errorId, const char* ffdcId, const char* catalog, int set,
                    int msgNum, const char* defaultText, va_list args) {
  if (out == nullptr) return CU_BAD_ARGUMENT;
  // The default text alone decides how many values are taken from args and with which types, so
  // the caller's arguments must match it and not the catalog's text. If it does not parse, no
  // argument is read.
  std::string text = orEmpty(defaultText);
  cu_fmt::Format def = cu_fmt::parse(text, false);
  return cu_pkg_error_args_1(out, errorId, ffdcId, catalog, set, msgNum, defaultText,
                             cu_fmt::collect(def, args));
}

int cu_pkg_error_1(cu_error_t** out, int errorId, const char* ffdcId, const char* catalog, int set,
                   int msgNum, const char* defaultText, ...) {
  va_list ap;
  va_start(ap, defaultText);
  int rc = cu_vpkg_error_1(out, errorId, ffdcId, catalog, set, msgNum, defaultText, ap);
  va_end(ap);
  return rc;
}

int cu_pkg_error_args_1(cu_error_t** out, int errorId, const char* ffdcId, const char* catalog,
                        int set, int msgNum, const char* defaultText,
                        const std::vector<cu_fmt::Arg>& args) {
  if (out == nullptr) return CU_BAD_ARGUMENT;
  auto* e = new cu_error_t;
  e->error_id = errorId;
  e->ffdc_id = orEmpty(ffdcId);
  e->catalog = orEmpty(catalog);
  e->set = set;
  e->msg_num = msgNum;
  e->default_text = orEmpty(defaultText);
  e->args = args;
  // Runs after every field is set, since it reads the catalog, the numbers, the default text and
  // the arguments; the caller's pointer is written only afterwards.
  compose(*e);
  *out = e;
  return CU_SUCCESS;
}

cu_error_t* cu_dup_error_1(const cu_error_t* error) { return error ? new cu_error_t(*error) : nullptr; }

void cu_rel_error_1(cu_error_t* error) { delete error; }

int cu_get_errmsg_1(const cu_error_t* error, char** text) {
  if (error == nullptr || text == nullptr) return CU_BAD_ARGUMENT;
  *text = strdup(error->message.c_str());
  // 15 reports that strdup found no memory; *text is null then.
  return *text ? CU_SUCCESS : 15;
}

// Pairs with the strdup in cu_get_errmsg_1, so it must stay free and not delete.
void cu_rel_errmsg_1(char* text) { std::free(text); }

nl_catd cu_catopen_1(const char* name) {
  const nl_catd none = reinterpret_cast<nl_catd>(-1);
  // catopen takes a name with a slash as a path and skips its search, so such names are refused
  // and callers can only name catalogs, not files.
  if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) return none;
  const char* nlspath = std::getenv("NLSPATH");  // env-ok: the catalog facility's own search path
  if (nlspath != nullptr && *nlspath != '\0') {
    nl_catd c = catopen(name, NL_CAT_LOCALE);
    if (c != none) return c;
  }
  // This path contains slashes, so catopen opens exactly this file without searching NLSPATH.
  std::string path = zq::env::rootedPath("/usr/share/zq/msg/") + name;
  return catopen(path.c_str(), NL_CAT_LOCALE);
}

std::optional<std::string> cu_catalog_text_1(const char* catalog, int set, int msgNum) {
  nl_catd c = cu_catopen_1(catalog);
  if (c == reinterpret_cast<nl_catd>(-1)) return std::nullopt;
  // catgets hands back this very pointer when the message does not exist. The test below compares
  // addresses, so a message that exists but has no characters still counts as found.
  static const char kMissing[] = "";
  const char* text = catgets(c, set, msgNum, kMissing);
  std::optional<std::string> result;
  // The text may lie in the catalog's own memory, so it is copied before catclose.
  if (text != nullptr && text != kMissing) result = std::string(text);
  catclose(c);
  return result;
}

const rm_common_error_t* rm_get_common_error(int id) {
  for (const auto& e : kCommonErrors) {
    if (e.id == id && id != 0) return &e;
  }
  return &kCommonErrors[0];
}
