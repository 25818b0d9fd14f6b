/*
 * Turns a code-set name into a conversion record and runs conversions through it. A name is
 * normalised and aliased, then matched against two built-in names or looked up in the table
 * directories, and the table's header decides the record's type. That type selects the converter,
 * both for piecewise calls and for whole-text calls, which wrap the piecewise path. The default
 * and local records are process-wide pointers that start at the static `os_cs`, so there is a
 * usable record even when no table loads. Passing a null record triggers tis_init and uses the
 * default.
 */
#include "event_delivery/lib/tis_codeset.h"

#include <langinfo.h>
#include <sys/stat.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "event_delivery/lib/sl_list.h"
#include "platform/cu/env.h"

// Static records without a table; tis_cs_free recognises their addresses and leaves them alone.
tis_cs utf8_cs = {nullptr, TIS_UTF8, 0, 0, 0};
tis_cs os_cs = {nullptr, TIS_OS, 0, 0, 0};
tis_cs* def_cs = &os_cs;
tis_cs* os_loc_cs = &os_cs;
int tis_initialized = 0;

namespace {

constexpr size_t kMaxPath = 255;
constexpr size_t kMaxTableFile = 16u << 20;
// Counts files read, so at most four pointer files may precede the table. This also ends a loop of
// files that point to each other.
constexpr int kMaxPointerChain = 5;

// An environment variable naming an absolute directory, resolved under the install root.
bool env_dir(const char* var, std::string* out) {
  const char* v = getenv(var);  // env-ok: the code-set tables' folders ($TISDIR, $BINDIR)
  if (v == nullptr || *v != '/') return false;
  *out = zq::env::rootedPath(v);
  return true;
}

bool fits(const std::string& path) { return path.size() <= kMaxPath; }

// The table directories in search order (never the working directory).
std::vector<std::string> table_dirs() {
  std::vector<std::string> dirs;
  std::string d;
  if (env_dir("TISDIR", &d)) {
    // "x" stands for the shortest possible file name: a directory that leaves no room for one is
    // dropped.
    if (fits(d + "/codeset/x")) dirs.push_back(d + "/codeset");
    if (fits(d + "/x")) dirs.push_back(d);
  }
  if (env_dir("BINDIR", &d)) {
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    size_t slash = d.rfind('/');
    // The tables sit beside the binaries' folder: /opt/app/bin/ gives /opt/app/generic/codeset.
    // For /bin the parent is empty, which gives /generic/codeset.
    std::string parent = slash == std::string::npos || slash == 0 ? std::string("") : d.substr(0, slash);
    std::string dir = parent + "/generic/codeset";
    if (fits(dir + "/x")) dirs.push_back(dir);
  }
  return dirs;
}

// A name of a table (or a pointer file's target) may not climb out of the table directory.
bool safe_relative(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    // Compares whole path components, so "a/../b" is refused while "a..b" passes.
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

void upper(std::string& s) {
  for (char& c : s) c = static_cast<char>(krt_toupper(c));
}

std::string locale_codeset() {
  // Without this call nl_langinfo would describe the "C" locale instead of the user's. It changes
  // the locale of the whole process.
  setlocale(LC_ALL, "");
  const char* cs = nl_langinfo(CODESET);
  std::string name = cs && *cs ? cs : "ISO88591";
  upper(name);
  return name;
}

// Replaces the name in `buffer` by its alias, if there is one. Only the first alias file that
// opens is used, the first matching line wins, and the result is not looked up again.
void apply_alias(char* buffer, size_t length) {
  std::string file;
  std::string dir;
  FILE* f = nullptr;
  if (env_dir("TISDIR", &dir)) {
    for (const std::string& path : {dir + "/codeset/aliases", dir + "/aliases"}) {
      if (fits(path) && (f = fopen(path.c_str(), "r")) != nullptr) break;
    }
  }
  if (f == nullptr) return;
  char line[129];
  while (fgets(line, sizeof line, f) != nullptr) {
    if (line[0] == '#') continue;
    char* p = line;
    while (*p && krt_isspace(*p)) ++p;
    char* name = p;
    while (*p && !krt_isspace(*p)) ++p;
    // The line ended right after its first word, so it has no alias.
    if (*p == '\0') continue;
    *p++ = '\0';
    while (*p && krt_isspace(*p)) ++p;
    char* alias = p;
    while (*p && !krt_isspace(*p)) ++p;
    if (p == alias || strcmp(name, buffer) != 0) continue;
    *p = '\0';
    // The alias is taken as written, without normalising it, so the file must spell it exactly
    // like the table file or built-in name.
    snprintf(buffer, length, "%s", alias);
    break;
  }
  fclose(f);
}

bool read_whole(const std::string& path, std::vector<unsigned char>* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  struct stat st;
  bool ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxTableFile;
  if (ok) {
    out->resize(static_cast<size_t>(st.st_size));
    // An empty file counts as read; the test comes first because an empty vector may have no data
    // pointer.
    ok = out->empty() || fread(out->data(), 1, out->size(), f) == out->size();
  }
  fclose(f);
  return ok;
}

bool is_table(const std::vector<unsigned char>& d) {
  // The size test must come first: it keeps the header reads here and in type_of_table inside the
  // buffer.
  if (d.size() < TIS_MIN_TABLE || memcmp(d.data() + TIS_HDR_MAGIC, "ucv", 3) != 0) return false;
  uint32_t rows;
  memcpy(&rows, d.data() + TIS_HDR_ROW_AREA, 4);
  return rows <= d.size();
}

// Follows pointer files within one directory; true with the table's bytes.
bool load_from_dir(const std::string& dir, std::string name, std::vector<unsigned char>* table) {
  for (int i = 0; i < kMaxPointerChain; ++i) {
    if (!safe_relative(name)) return false;
    std::string path = dir + "/" + name;
    if (path.size() > kMaxPath - 1) return false;
    if (!read_whole(path, table)) return false;
    if (is_table(*table)) return true;
    std::string next;
    // Anything that is not a table is taken as a pointer file. Its whole content, less control
    // characters and white space, is the next name: "jis.tbl\r\n" becomes "jis.tbl". The next
    // round checks that name again, and an empty one is refused.
    for (unsigned char c : *table) {
      if (!krt_iscntrl(c) && !krt_isspace(c)) next += static_cast<char>(c);
    }
    name = next;
  }
  return false;
}

tis_cs* new_record(int type) {
  auto* cs = static_cast<tis_cs*>(calloc(1, sizeof(tis_cs)));
  if (cs != nullptr) cs->type = type;
  return cs;
}

int type_of_table(const std::vector<unsigned char>& t) {
  uint16_t type, mark;
  memcpy(&type, t.data() + TIS_HDR_TYPE, 2);
  memcpy(&mark, t.data() + TIS_HDR_EBCDIC_MARK, 2);
  // The mark overrides the type field, which may say 1 for such a table.
  if (mark == 0x1100) return TIS_EBCDIC_SBCS;
  switch (type) {
    case TIS_ASCII_SBCS: case TIS_ASCII_DBCS: case TIS_ASCII_MBCS: case TIS_EBCDIC_DBCS:
    case TIS_UTF8: case TIS_EBCDIC_SBCS: case TIS_GB18030:
      return type;
    default:
      return TIS_OS;
  }
}

tis_cs* cs_new(const char* name) {
  std::string n = name;
  // A name with a slash is used as a relative path as it stands, without normalising or alias.
  if (n.find_first_of("/\\") == std::string::npos) {
    char buffer[256];
    get_table_name(name, buffer, sizeof buffer);
    n = buffer;
  }
  // Tested after aliasing, so an alias can lead to a built-in set, and before the search, so a
  // table file called UTF8 is not consulted.
  if (n == "UTF8") return new_record(TIS_UTF8);
  if (n == "INTERNAL37") return new_record(TIS_OS);
  std::vector<unsigned char> table;
  for (const std::string& dir : table_dirs()) {
    if (!load_from_dir(dir, n, &table)) continue;
    tis_cs* cs = new_record(type_of_table(table));
    if (cs == nullptr) return nullptr;
    // Allocated with malloc because tis_cs_free releases it with free.
    cs->table = static_cast<unsigned char*>(malloc(table.size()));
    if (cs->table == nullptr) {
      free(cs);
      return nullptr;
    }
    memcpy(cs->table, table.data(), table.size());
    cs->table_size = table.size();
    return cs;
  }
  return nullptr;
}

tis_conv_fn to_fn(int type) {
  switch (type) {
    case TIS_ASCII_SBCS: return ascii_sbcs_to_utf8_r;
    case TIS_ASCII_DBCS: return ascii_dbcs_to_utf8_r;
    case TIS_ASCII_MBCS: return ascii_mbcs_to_utf8_r;
    case TIS_EBCDIC_DBCS: return ebcdic_dbcs_to_utf8_r;
    case TIS_UTF8: return utf8_to_utf8_r;
    case TIS_EBCDIC_SBCS: return ebcdic_sbcs_to_utf8_r;
    case TIS_GB18030: return ascii_gb18030_to_utf8_r;
    default: return os_to_utf8_r;
  }
}

tis_conv_fn from_fn(int type) {
  switch (type) {
    case TIS_ASCII_SBCS: return ascii_sbcs_from_utf8_r;
    case TIS_ASCII_DBCS: return ascii_dbcs_from_utf8_r;
    case TIS_ASCII_MBCS: return ascii_mbcs_from_utf8_r;
    case TIS_EBCDIC_DBCS: return ebcdic_dbcs_from_utf8_r;
    case TIS_UTF8: return utf8_to_utf8_r;
    case TIS_EBCDIC_SBCS: return ebcdic_sbcs_from_utf8_r;
    case TIS_GB18030: return ascii_gb18030_from_utf8_r;
    default: return os_from_utf8_r;
  }
}

// Shared body of the piecewise conversions.
int piecewise(tis_cs* cs, bool to, const char** input, size_t* input_left, char** output, size_t* output_left) {
  if (cs == nullptr) {
    tis_init();
    cs = def_cs;
  }
  if (input == nullptr || *input == nullptr) {
    if (to) {
      cs->to_state = 0;
      return TIS_DONE;
    }
    if (cs->from_state && cs->type == TIS_EBCDIC_DBCS) {
      // The state stays set when there is no room, so the caller can repeat the ending call with
      // more output space. A null output is accepted when no run is open.
      if (output == nullptr || output_left == nullptr || *output_left == 0) return TIS_OUTPUT_FULL;
      *(*output)++ = 0x0F;
      --*output_left;
    }
    cs->from_state = 0;
    return TIS_DONE;
  }
  auto** in = reinterpret_cast<const unsigned char**>(input);
  auto** out = reinterpret_cast<unsigned char**>(output);
  return (to ? to_fn(cs->type) : from_fn(cs->type))(cs, in, input_left, out, output_left);
}

int whole(tis_cs* cs, bool to, const char* input, long input_length, char* output, long output_size) {
  if (output == nullptr || output_size <= 0) return 0;
  if (cs == nullptr) {
    tis_init();
    cs = def_cs;
  }
  // The copy shares the table but has its own shift states, so the caller's record is not changed.
  tis_cs copy = *cs;
  (to ? copy.to_state : copy.from_state) = 0;
  bool terminated = input_length < 0;
  size_t in_left = input == nullptr ? 0 : terminated ? strlen(input) : static_cast<size_t>(input_length);
  // Keeps one byte for the NUL. With output_size 1 nothing is converted and the result is 1.
  size_t room = static_cast<size_t>(output_size) - (terminated ? 1 : 0);
  // Null input becomes an empty string, since a null pointer would mean "end of conversion" to
  // piecewise.
  const char* in = input ? input : "";
  char* out = output;
  piecewise(&copy, to, &in, &in_left, &out, &room);
  // Closes a double-byte run still open at the end of the text; the other direction has nothing to
  // write at its end.
  if (!to) piecewise(&copy, false, nullptr, nullptr, &out, &room);
  if (terminated) {
    *out = '\0';
    return static_cast<int>(out - output + 1);
  }
  return static_cast<int>(out - output);
}

}  // namespace

void get_table_name(const char* name, char* buffer, size_t length) {
  if (length == 0) return;
  std::string n = name ? name : "";
  upper(n);
  // Compared after upper-casing and before stripping; all three names mean the code set of the
  // current locale.
  if (n == "DOS" || n == "WIN" || n == "OS") n = locale_codeset();
  std::string kept;
  for (char c : n) {
    if (krt_isalnum(c)) kept += c;
  }
  // Works on the stripped name, so "nrv-8859-1" becomes "NRV88591" and then "88591". The alias
  // file must list names in this final form.
  if (kept.compare(0, 3, "NRV") == 0) kept.erase(0, 3);
  snprintf(buffer, length, "%s", kept.c_str());
  apply_alias(buffer, length);
}

int tis_init() {
  if (tis_initialized) return 0;
  // Set before loading, so a failed load is not tried again until the reset. A default chosen
  // before the first tis_init is replaced if a load here succeeds.
  tis_initialized = 1;
  const char* env = getenv("TIS_CODESET");  // env-ok: the default code set of the event library
  tis_cs* cs = tis_cs_new(env && *env ? env : "OS");
  if (cs == nullptr) cs = tis_cs_new("DEFAULT");
  if (cs != nullptr) tis_set_def_cs(cs);
  // A separate record even when it names the same code set as the default, so each can be freed on
  // its own.
  tis_cs* local = tis_cs_new("OS");
  if (local == nullptr) local = tis_cs_new("OSDEFAULT");
  if (local != nullptr) os_loc_cs = local;
  return 0;
}

void tis_reset_ForTest() {
  tis_cs_free(def_cs);
  // If both pointers held the same record, the first call has already moved this one to `os_cs`,
  // so nothing is freed twice.
  tis_cs_free(os_loc_cs);
  def_cs = os_loc_cs = &os_cs;
  tis_initialized = 0;
}

tis_cs* tis_cs_new(const char* name) {
  if (name == nullptr) return nullptr;
  return cs_new(name);
}

int tis_cs_free(tis_cs* cs) {
  if (cs == nullptr || cs == &utf8_cs || cs == &os_cs) return 0;
  // The globals are moved off the record before it is freed, so they do not dangle.
  if (cs == def_cs) def_cs = &os_cs;
  if (cs == os_loc_cs) os_loc_cs = &os_cs;
  free(cs->table);
  free(cs);
  return 0;
}

// Stores the pointer itself: the record must outlive its use as default, and the previous default
// is not freed.
int tis_set_def_cs(tis_cs* cs) {
  def_cs = cs ? cs : &os_cs;
  return 0;
}

tis_cs* tis_get_def_cs() {
  tis_init();
  return def_cs;
}

int tis_os_cs_name(char* buffer, size_t length) {
  get_table_name("OS", buffer, length);
  return 0;
}

int tis_to_utf8(tis_cs* cs, const char* input, long input_length, char* output, long output_size) {
  return whole(cs, true, input, input_length, output, output_size);
}

int tis_from_utf8(tis_cs* cs, const char* input, long input_length, char* output, long output_size) {
  return whole(cs, false, input, input_length, output, output_size);
}

int tis_to_utf8_r(tis_cs* cs, const char** input, size_t* input_left, char** output, size_t* output_left) {
  return piecewise(cs, true, input, input_left, output, output_left);
}

// A caller writing EBCDIC double-byte text must finish with a null input, or the last run stays
// open and its state carries over to the next text.
int tis_from_utf8_r(tis_cs* cs, const char** input, size_t* input_left, char** output, size_t* output_left) {
  return piecewise(cs, false, input, input_left, output, output_left);
}
