#include "event_delivery/lib/agent_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/lib/ed_filter.h"
#include "event_delivery/lib/ed_runtime.h"
#include "platform/cu/env.h"

AgentPortmapSettings gAgentPortmap = {0, 50000, 0, 50000, 0};

namespace {

constexpr const char* kModule = "ed_agent_util";

AgentInfo* gp_global_info = nullptr;
char g_recorded_file[256] = "";
char* gp_diag_config = nullptr;
bool g_diag_from_key = false;  // set by an "ed_diag_config_file" line, not the fallback
bool g_diag_started = false;

void free_env(void* item) {
  auto* e = static_cast<mox_env_t*>(item);
  free(e->key);
  free(e->value);
  free(e);
}
void free_filter(void* item) { deleteFilterOrEvent(static_cast<ed_filter_entry*>(item)); }
void free_prefilter(void* item) { ed_prefilter_free(static_cast<ed_prefilter*>(item)); }

void empty_lists(AgentInfo* info) {
  SL_DelAll(info->env_list, free_env);
  SL_DelAll(info->pre_filters, free_prefilter);
  SL_DelAll(info->event_filters, free_filter);
  SL_DelAll(info->cache_filters, free_filter);
  info->env_list = SL_Create();
  info->pre_filters = SL_Create();
  info->event_filters = SL_Create();
  info->cache_filters = SL_Create();
}

AgentInfo* resolve(const AgentInfo* info) { return info ? const_cast<AgentInfo*>(info) : gglobal_agent_info(); }

void set_diag_config(const char* path) {
  free(gp_diag_config);
  gp_diag_config = ed_xstrdup(path);
}

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

void append_pair(AgentInfo* info, const char* key, const char* value) {
  auto* e = static_cast<mox_env_t*>(ed_xmalloc(sizeof(mox_env_t)));
  e->key = ed_xstrdup(key);
  e->value = ed_xstrdup(value);
  if (!SL_InsLast(info->env_list, e)) fatal_memory_error();
}

struct ConfLine {
  char* text;         // the whole trimmed line (owned)
  const char* key;    // null: no key
  const char* value;
  std::string key_storage;
};

// Splits a trimmed line into key and value.
void split_line(ConfLine* l) {
  l->key = nullptr;
  l->value = nullptr;
  char* t = l->text;
  if (t[0] == '#' || t[0] == '\0') return;
  for (const char* prefix : {"Filter:", "FilterCache:", "PreFilter:"}) {
    if (starts_with(t, prefix)) {
      l->key = t;
      l->value = t + strlen(prefix);
      return;
    }
  }
  char* eq = strchr(t, '=');
  if (eq == nullptr) return;
  l->key_storage.assign(t, eq - t);
  l->key = l->key_storage.c_str();
  l->value = eq + 1;
}

template <typename F>
void each_line(FILE* f, F&& fn) {
  rewind(f);
  int number = 0;
  while (char* text = read_conf_line(f)) {
    ConfLine l{text, nullptr, nullptr, {}};
    split_line(&l);
    fn(l, ++number);
    free(text);
  }
}

void report_syntax(const char* kind, int line, bool dot) {
  printf("Configuration file syntax error in %s, line %d ignored\n", kind, line);
  if (dot) {
    ED_DIAG(ED_DIAG_ERR, kModule, "Configuration file syntax error in %s, line %d ignored.", kind, line);
  } else {
    ED_DIAG(ED_DIAG_ERR, kModule, "Configuration file syntax error in %s, line %d ignored\n", kind, line);
  }
}

long decimal(const char* v) { return strtol(v, nullptr, 10); }

void read_file(FILE* f, AgentInfo* info) {
  each_line(f, [&](const ConfLine& l, int) {
    if (l.key == nullptr || !starts_with(l.key, "ed_diag_config_file")) return;
    append_pair(info, l.key, l.value);
    // The first definition wins; the working-folder fallback of a run without a file does not.
    if (!g_diag_from_key) {
      set_diag_config(l.value);
      g_diag_from_key = true;
    }
    init_diagnostics();
  });
  each_line(f, [&](const ConfLine& l, int number) {
    if (l.key == nullptr || starts_with(l.key, "ed_diag_config_file")) return;
    if (starts_with(l.key, "PreFilter:")) {
      if (mox_add_prefilter(info, l.value) != 0) report_syntax("PreFilter:", number, false);
    } else if (starts_with(l.key, "Filter:") || starts_with(l.key, "FilterCache:")) {
      // read in the third pass
    } else if (starts_with(l.key, "getport_timeout_seconds")) {
      gAgentPortmap.try_seconds = decimal(l.value);
    } else if (starts_with(l.key, "getport_timeout_usec")) {
      gAgentPortmap.try_usec = decimal(l.value);
    } else if (starts_with(l.key, "getport_total_timeout_seconds")) {
      gAgentPortmap.total_seconds = decimal(l.value);
    } else if (starts_with(l.key, "getport_total_timeout_usec")) {
      gAgentPortmap.total_usec = decimal(l.value);
    } else if (starts_with(l.key, "eipc_verify_portmapper")) {
      if (strcmp(l.value, "YES") == 0) gAgentPortmap.verify = 1;
    } else {
      append_pair(info, l.key, l.value);
    }
  });
  each_line(f, [&](const ConfLine& l, int number) {
    if (l.key == nullptr) return;
    if (starts_with(l.key, "FilterCache:")) {
      if (mox_add_filter(info, l.value, ED_FILTER_CACHE) != 0) report_syntax("FilterCache:", number, true);
    } else if (starts_with(l.key, "Filter:")) {
      if (mox_add_filter(info, l.value, ED_FILTER_SUBMISSION) != 0) report_syntax("Filter:", number, true);
    }
  });
}

// 0 read, -1 nothing to read, 2 cannot be examined, 3 not a regular file, 4 cannot be opened.
int read_agent_file(const char* file, AgentInfo* info, bool for_handle) {
  std::string path;
  if (file != nullptr) {
    path = file;
  } else {
    std::string def = zq::env::rootedPath(AC_DEFAULT_CONFIG_FILE);
    if (!for_handle || g_recorded_file[0] != '\0' || access(def.c_str(), F_OK) != 0) return -1;
    path = def;
  }
  if (g_recorded_file[0] == '\0') snprintf(g_recorded_file, sizeof g_recorded_file, "%s", path.c_str());
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    int err = errno;
    fprintf(stderr, "%s: %s\n", path.c_str(), strerror(err));
    return err == ENOENT ? -1 : 2;  // an absent file is no error; one that cannot be examined is
  }
  if (!S_ISREG(st.st_mode)) {
    printf("%s: Not a regular file\n", path.c_str());
    return 3;
  }
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) {
    printf("%s: Can not fopen\n", path.c_str());
    return 4;
  }
  read_file(f, info);
  fclose(f);
  return 0;
}

}  // namespace

AgentInfo* ac_create() {
  auto* info = static_cast<AgentInfo*>(ed_xcalloc(1, sizeof(AgentInfo)));
  info->env_list = SL_Create();
  info->pre_filters = SL_Create();
  info->event_filters = SL_Create();
  info->cache_filters = SL_Create();
  return info;
}

void ac_destroy(AgentInfo* info) {
  if (info == nullptr) return;
  free(info->buffer_path);
  SL_DelAll(info->env_list, free_env);
  SL_DelAll(info->pre_filters, free_prefilter);
  SL_DelAll(info->event_filters, free_filter);
  SL_DelAll(info->cache_filters, free_filter);
  free(info);
}

AgentInfo* gglobal_agent_info() {
  if (gp_global_info == nullptr) gp_global_info = ac_create();
  return gp_global_info;
}

void ac_copy(AgentInfo* dst, const AgentInfo* src) {
  if (dst == nullptr || src == nullptr) return;
  free(dst->buffer_path);
  dst->buffer_path = src->buffer_path ? ed_xstrdup(src->buffer_path) : nullptr;
  dst->max_size = src->max_size;
  dst->shrink_size = src->shrink_size;
  dst->read_blk_len = src->read_blk_len;
  dst->event_max_size = src->event_max_size;
  dst->flush_rate = src->flush_rate;
  dst->initialized = src->initialized;
  dst->do_buffer = src->do_buffer;
  dst->maxPacketSize = src->maxPacketSize;
  dst->persistence = src->persistence;
  for (int i = 0; src->env_list && i < src->env_list->count; ++i) {
    const auto* e = static_cast<const mox_env_t*>(src->env_list->items[i]);
    ac_set_key_value(dst, e->key, e->value);
  }
  for (int i = 0; src->pre_filters && i < src->pre_filters->count; ++i) {
    SL_InsLast(dst->pre_filters, ed_prefilter_copy(static_cast<const ed_prefilter*>(src->pre_filters->items[i])));
  }
  for (int i = 0; src->event_filters && i < src->event_filters->count; ++i) {
    SL_InsLast(dst->event_filters, copyFilter(static_cast<const ed_filter_entry*>(src->event_filters->items[i])));
  }
  for (int i = 0; src->cache_filters && i < src->cache_filters->count; ++i) {
    SL_InsLast(dst->cache_filters, copyFilter(static_cast<const ed_filter_entry*>(src->cache_filters->items[i])));
  }
  dst->filter_in = src->filter_in;
  dst->pre_filter_in = src->pre_filter_in;
  ED_DIAG(ED_DIAG_TR1, kModule, "deepcopy agent config done.\n");
}

int common_agent_init(const char* file, AgentInfo* handle_info) {
  bool for_handle = handle_info != nullptr;
  AgentInfo* info = for_handle ? handle_info : gglobal_agent_info();
  if (!for_handle) empty_lists(info);
  threadInit();
  ed_set_threads_enabled();
  int rc = read_agent_file(file, info, for_handle);
  if (rc != 0 && !g_diag_from_key) set_diag_config("./.ed_diag_config");
  if (rc == 0 || rc == -1) {
    info->filter_in = agent_match(info, "FilterMode", "IN");
    info->pre_filter_in = agent_match(info, "PreFilterMode", "IN");
  }
  return rc > 0 ? 1 : 0;
}

int mox_agent_init(const char* file) {
  ED_DIAG(ED_DIAG_TR0, kModule, "mox_agent_init(start)");
  int rc = common_agent_init(file, nullptr);
  init_diagnostics();
  return rc;
}

int mox_agent_initialize(const char* file) {
  int rc = common_agent_init(file, nullptr);
  init_diagnostics();
  return rc;
}

int mox_method_agent_init(const char* file) { return common_agent_init(file, nullptr); }

const char* agent_getenv(const AgentInfo* info, const char* key) {
  info = resolve(info);
  if (key == nullptr || info->env_list == nullptr) return nullptr;
  for (int i = 0; i < info->env_list->count; ++i) {
    const auto* e = static_cast<const mox_env_t*>(info->env_list->items[i]);
    if (strcmp(e->key, key) == 0) return e->value;
  }
  return nullptr;
}

const char* mox_agent_getenv(const char* key) { return agent_getenv(nullptr, key); }
const char* mox_agent_getenv_r(const AgentInfo* info, const char* key) { return agent_getenv(info, key); }

void ac_set_key_value(AgentInfo* info, const char* key, const char* value) {
  info = resolve(info);
  if (key == nullptr) return;
  for (int i = 0; i < info->env_list->count; ++i) {
    auto* e = static_cast<mox_env_t*>(info->env_list->items[i]);
    if (strcmp(e->key, key) == 0) {
      SL_Delete(info->env_list, e, free_env);
      break;
    }
  }
  if (value != nullptr) append_pair(info, key, value);
}

void mox_agent_setenv_r(AgentInfo* info, const char* key, const char* value) { ac_set_key_value(info, key, value); }

int agent_match(const AgentInfo* info, const char* key, const char* literal) {
  const char* v = agent_getenv(info, key);
  if (v == nullptr || literal == nullptr) return 0;
  size_t n = strlen(literal);
  if (strlen(v) < n) return 0;
  for (size_t i = 0; i < n; ++i) {
    if (krt_toupper(v[i]) != literal[i]) return 0;
  }
  return 1;
}

int common_agent_match(const AgentInfo* info, const char* key, const char* literal) {
  return agent_match(info, key, literal);
}

namespace {

// One allocation: the pointer array (count + 1 slots) followed by a copy of the text.
char** pack_fields(const std::string& text, const std::vector<std::pair<size_t, size_t>>& fields, bool trim) {
  size_t slots = fields.size() + 1;
  char** out = static_cast<char**>(ed_xmalloc(slots * sizeof(char*) + text.size() + 1));
  char* copy = reinterpret_cast<char*>(out + slots);
  memcpy(copy, text.c_str(), text.size() + 1);
  for (size_t i = 0; i < fields.size(); ++i) {
    char* f = copy + fields[i].first;
    f[fields[i].second] = '\0';
    out[i] = trim ? trim_string(f) : f;
  }
  out[fields.size()] = nullptr;
  return out;
}

std::vector<std::pair<size_t, size_t>> comma_fields(const std::string& text, bool skip_empty) {
  std::vector<std::pair<size_t, size_t>> fields;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (!skip_empty || comma > start) fields.emplace_back(start, comma - start);
    start = comma + 1;
  }
  return fields;
}

}  // namespace

char** common_split_entries(const AgentInfo* info, const char* key, int* count) {
  const char* v = agent_getenv(info, key);
  std::string text = v ? v : "";
  auto fields = v ? comma_fields(text, true) : std::vector<std::pair<size_t, size_t>>{};
  if (fields.size() > 8) fields.resize(8);
  if (count) *count = static_cast<int>(fields.size());
  return pack_fields(text, fields, false);
}

char** common_split_entries_n(const AgentInfo* info, const char* key, int* count, int max) {
  const char* v = agent_getenv(info, key);
  std::string text = v ? v : "";
  auto fields = v ? comma_fields(text, false) : std::vector<std::pair<size_t, size_t>>{};
  if (max > 0 && static_cast<size_t>(max) < fields.size()) fields.resize(max);
  if (count) *count = static_cast<int>(fields.size());
  return pack_fields(text, fields, true);
}

char* mox_agent_getallenv(const AgentInfo* info) {
  info = resolve(info);
  std::string all;
  for (int i = 0; info->env_list && i < info->env_list->count; ++i) {
    const auto* e = static_cast<const mox_env_t*>(info->env_list->items[i]);
    all = all + " " + e->key + "=" + e->value + "\n";
  }
  return ed_xstrdup(all.c_str());
}

int mox_agent_listenv_r(const AgentInfo* info, const char* title) {
  info = resolve(info);
  printf("\n%s-----\n", title ? title : "");
  printf("buffer_info\n");
  printf("b buffer_path %s\n", info->buffer_path ? info->buffer_path : "(null)");
  printf("b max_size        %ld\n", static_cast<long>(info->max_size));
  printf("b shrink_size     %ld\n", static_cast<long>(info->shrink_size));
  printf("b read_blk_len    %ld\n", static_cast<long>(info->read_blk_len));
  printf("b event_max_size  %ld\n", static_cast<long>(info->event_max_size));
  printf("b flush_rate      %ld\n", static_cast<long>(info->flush_rate));
  printf("b initialized     %ld\n", static_cast<long>(info->initialized));
  printf("b do_buffer       %ld\n", static_cast<long>(info->do_buffer));
  printf("b maxPacketSize   %ld\n", static_cast<long>(info->maxPacketSize));
  printf("b persistence     %ld\n", static_cast<long>(info->persistence));
  printf("a filter_in       %ld\n", static_cast<long>(info->filter_in));
  printf("a pre_filter_in   %ld\n", static_cast<long>(info->pre_filter_in));
  const struct { const char* label; const SL_List* list; } lists[] = {
      {"mox_env_list            ", info->env_list},
      {"mox_pre_filters         ", info->pre_filters},
      {"mox_event_filters       ", info->event_filters},
      {"mox_event_cache_filters ", info->cache_filters},
  };
  for (const auto& l : lists) printf("%s%s\n", l.label, l.list ? "ok" : "NULL");
  for (const auto& l : lists) {
    if (l.list) printf("%s%d elements\n", l.label, l.list->count);
  }
  int n = info->env_list ? info->env_list->count : 0;
  printf("%d Environment Variables\n", n);
  for (int i = 0; i < n; ++i) {
    const auto* e = static_cast<const mox_env_t*>(info->env_list->items[i]);
    printf("[%03d]  %s=%s\n", i, e->key, e->value);
  }
  printf("FILTERS: Pre\n");
  ed_list_prefilters(info->pre_filters);
  printf("FILTERS: In\n");
  ed_list_filters(info->event_filters);
  printf("FILTERS: Cache\n");
  ed_list_filters(info->cache_filters);
  return 0;
}

int init_diagnostics() {
  if (g_diag_started) return 0;
  if (gp_diag_config == nullptr) return -1;
  if (EdDiag_init(AC_DIAG_PROGRAM, gp_diag_config, 1) != 0) return -1;
  g_diag_started = true;
  ED_DIAG(ED_DIAG_TR0, kModule, "Diagnostics initialized using %s", gp_diag_config);
  return 0;
}

const char* ac_diag_config_file() { return gp_diag_config; }
const char* ac_recorded_config_file() { return g_recorded_file; }

void ac_reset_ForTest() {
  ac_destroy(gp_global_info);
  gp_global_info = nullptr;
  g_recorded_file[0] = '\0';
  free(gp_diag_config);
  gp_diag_config = nullptr;
  g_diag_from_key = false;
  g_diag_started = false;
  gAgentPortmap = {0, 50000, 0, 50000, 0};
}

void ac_handle_settings(const AgentInfo* info, AgentHandleSettings* out) {
  auto number = [&](const char* key) {
    const char* v = agent_getenv(info, key);
    return v ? static_cast<int>(strtol(v, nullptr, 10)) : 0;
  };
  out->retry_interval = number("RetryInterval");
  if (out->retry_interval == 0) out->retry_interval = 120;
  out->ping_timeout = number("PingTimeout");
  out->ping_calls = number("NumberOfPingCalls");
  if (out->ping_timeout != 0 && out->ping_calls == 0) out->ping_calls = 3;
  out->test_mode = agent_match(info, "TestMode", "YES");
  out->in_mox_server = agent_match(info, "InMoxServer", "YES");
  out->no_utf8_conversion = agent_match(info, "NO_UTF8_CONVERSION", "YES");
  out->use_state_correlation = agent_match(info, "UseStateCorrelation", "YES");
  out->pre37_server = agent_match(info, "Pre37Server", "YES");
}

void legacy_check(AgentInfo* info, int) {
  info = resolve(info);
  if (agent_getenv(info, "TransportList") != nullptr) return;
  ac_set_key_value(info, "TransportList", "_krtlegacy_tr");
  ac_set_key_value(info, "_krtlegacy_trType", "SOCKET");
}

void testmode_override(AgentInfo* info) {
  info = resolve(info);
  ac_set_key_value(info, "TransportList", "_krtsys_tr");
  ac_set_key_value(info, "_krtsys_trType", "FILE");
}

namespace {

// A decimal setting, taken only when the value starts with a digit; a value whose scaled result
// does not fit is refused (the previous setting stays).
void size_setting(const AgentInfo* info, const char* key, long scale, long max, int* field) {
  const char* v = agent_getenv(info, key);
  if (v == nullptr || !krt_isdigit(v[0])) return;
  errno = 0;
  long n = strtol(v, nullptr, 10);
  if (errno == ERANGE || n > max / scale) {
    ED_DIAG(ED_DIAG_WNG, kModule, "%s value %s out of range, ignored", key, v);
    return;
  }
  *field = static_cast<int>(n * scale);
}

}  // namespace

void mox_buffer_init(AgentInfo* info) {
  info = resolve(info);
  const char* be = agent_getenv(info, "BufferEvents");
  if (be == nullptr || agent_match(info, "BufferEvents", "YES")) {
    info->do_buffer = 1;
    info->persistence = 1;
  } else if (agent_match(info, "BufferEvents", "MEMORY_ONLY")) {
    info->do_buffer = 1;
    info->persistence = 0;
  } else {
    info->do_buffer = 0;
    info->persistence = 0;
  }
  info->event_max_size = 4096;
  info->maxPacketSize = 0;
  info->max_size = 65536;
  info->shrink_size = 8192;
  info->flush_rate = 0;
  info->read_blk_len = 65536;
  size_setting(info, "EventMaxSize", 1, INT_MAX, &info->event_max_size);
  size_setting(info, "MaxPacketSize", 1, INT_MAX, &info->maxPacketSize);
  size_setting(info, "BufEvtMaxSize", 1024, INT_MAX, &info->max_size);
  size_setting(info, "BufEvtShrinkSize", 1024, INT_MAX, &info->shrink_size);
  size_setting(info, "BufferFlushRate", 1, 65535, &info->flush_rate);
  size_setting(info, "BufEvtRdBlkLen", 1, INT_MAX, &info->read_blk_len);
  if (info->shrink_size < info->event_max_size) {
    ED_DIAG(ED_DIAG_WNG, kModule, "shrink_size less than event_max_size. setting to event_max_size");
    info->shrink_size = info->event_max_size;
  }
  const char* path = agent_getenv(info, "BufEvtPath");
  free(info->buffer_path);
  info->buffer_path = ed_xstrdup(path ? path : zq::env::rootedPath(AC_DEFAULT_CACHE_FILE).c_str());
  info->initialized = 1;
  ED_DIAG(ED_DIAG_TR1, kModule, "Setting buffer events %ld", static_cast<long>(info->do_buffer));
  ED_DIAG(ED_DIAG_TR1, kModule, "Setting persistence %ld", static_cast<long>(info->persistence));
  ED_DIAG(ED_DIAG_TR1, kModule, "Setting event_max_size %ld", static_cast<long>(info->event_max_size));
  ED_DIAG(ED_DIAG_TR1, kModule, "Setting maxPacketSize %ld", static_cast<long>(info->maxPacketSize));
  ED_DIAG(ED_DIAG_TR1, kModule, "Setting max_size %ld", static_cast<long>(info->max_size));
  ED_DIAG(ED_DIAG_TR1, kModule, "Setting shrink_size %ld", static_cast<long>(info->shrink_size));
  ED_DIAG(ED_DIAG_TR1, kModule, "Setting flush_rate %ld", static_cast<long>(info->flush_rate));
  ED_DIAG(ED_DIAG_TR1, kModule, "Setting read_blk_len %ld", static_cast<long>(info->read_blk_len));
  ED_DIAG(ED_DIAG_TR1, kModule, "Setting buffer_path [%s]", info->buffer_path);
}

char* read_conf_line(FILE* file) {
  char* raw = nullptr;
  size_t cap = 0;
  ssize_t n = getline(&raw, &cap, file);
  if (n < 0) {
    free(raw);
    return nullptr;
  }
  char* text = ed_xstrdup(raw);  // a NUL inside the line ends it
  free(raw);
  return trim_string3(text);
}
