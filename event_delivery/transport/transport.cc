#include "event_delivery/transport/transport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"

namespace {

constexpr const char* kModule = "ed_tc";

// The channel keys collected into a definition, in this order.
constexpr const char* kChannelKeys[] = {
    "Server",         "Port",           "ServerLocation",    "Hostname",
    "RetryInterval",  "RetryCount",     "QueueManager",      "QueueName",
    "QueueChannel",   "FileName",       "FileMode",          "Name",
    "ASCII",          "HEX",            "PortMapper",        "PortMapperName",
    "PortMapperNumber", "PortMapperVersion", "CTSPort",      "CTSPortMapper",
    "CTSPortMapperName", "CTSPortMapperNumber", "CTSPortMapperVersion",
};

// Every entry of `key`, trimmed; the caller frees the array (one allocation).
char** split_all(const MoxHandle* handle, const char* key, int* count) {
  return common_split_entries_n(mox_handle_info(handle), key, count, 0);
}

}  // namespace

// ---- transport records ---------------------------------------------------------------------

Transport_t* newTransport() {
  auto* t = static_cast<Transport_t*>(ed_xcalloc(1, sizeof(Transport_t)));
  t->info = static_cast<TransportInfo*>(ed_xcalloc(1, sizeof(TransportInfo)));
  t->info->transport = t;
  t->info->kind = MOX_KIND_SENDER;
  t->info->connection_mode = TC_CONNECTION_FROM_CONFIG;
  return t;
}

void clearTransport(Transport_t* t) {
  ED_DIAG(ED_DIAG_TR2, kModule, "clearTransport");
  if (t != nullptr) t->ops = TransportOps{};
}

void destroyTransportInfo(TransportInfo* info) {
  ED_DIAG(ED_DIAG_TR2, kModule, "destroyTransportInfo()");
  if (info == nullptr) return;
  if (info->channel_names != nullptr) {
    ED_DIAG(ED_DIAG_TR2, kModule, "free channel ids");
    for (int i = 0; i < info->channel_count; ++i) free(info->channel_names[i]);
    free(info->channel_names);
  }
  free(info->location);
  free(info);
}

void destroyTransport_t(Transport_t* t) {
  ED_DIAG(ED_DIAG_TR2, kModule, "destroyTransport_t()");
  if (t == nullptr) return;
  clearTransport(t);
  destroyTransportInfo(t->info);
  free(t);
}

TransportData* newTransportData() {
  auto* d = static_cast<TransportData*>(ed_xcalloc(1, sizeof(TransportData)));
  d->spare2 = 1;
  return d;
}

void destroyTransportData_raw(char* data) { free(data); }

void destroyTransportData(TransportData* d) {
  if (d == nullptr) return;
  if (!d->borrowed) free(d->data);
  free(d);
}

namespace {

void replace_data(TransportData* d, char* data, int n, bool borrowed) {
  if (!d->borrowed) free(d->data);
  d->data = data;
  d->length = n;
  d->borrowed = borrowed ? 1 : 0;
}

}  // namespace

void setTransportData(TransportData* d, const char* data, int n) {
  if (d == nullptr || n < 0) return;
  auto* copy = static_cast<char*>(ed_xmalloc(n > 0 ? n : 1));
  if (n > 0) memcpy(copy, data, n);
  replace_data(d, copy, n, false);
}

void setTransportData_wnull(TransportData* d, const char* data, int n) {
  if (d == nullptr || n < 0) return;
  replace_data(d, ed_xstrndup(data, n), n, false);
}

void setTransportData_raw(TransportData* d, char* data, int n) {
  if (d == nullptr) return;
  replace_data(d, data, n, true);
}

MoxHandle* tr_handle(const TransportInfo* info) {
  if (info == nullptr || info->transport == nullptr) return nullptr;
  return info->transport->handle;
}

// ---- definitions ---------------------------------------------------------------------------

int evaluate_transport_list(MoxHandle* handle) {
  if (handle == nullptr) return 0;
  int count = 0;
  char** entries = split_all(handle, "TransportList", &count);
  if (count == 0) {
    free(entries);
    return 0;
  }
  free_transport_names(handle);
  handle->transport_names = static_cast<char**>(ed_xcalloc(count, sizeof(char*)));
  handle->transport_name_count = count;
  for (int i = 0; i < count; ++i) {
    if (entries[i][0] != '\0') handle->transport_names[i] = ed_xstrdup(entries[i]);
  }
  free(entries);
  return count;
}

void free_transport_names(MoxHandle* handle) {
  if (handle == nullptr || handle->transport_names == nullptr) return;
  for (int i = 0; i < handle->transport_name_count; ++i) free(handle->transport_names[i]);
  free(handle->transport_names);
  handle->transport_names = nullptr;
  handle->transport_name_count = 0;
}

const char* transportToString(int type) {
  static const char* const kNames[] = {"VSK", "FILE", "SOCKET", "MQ", "CONSOLE", "QVD", "IPC"};
  return type >= TT_VSK && type <= TT_IPC ? kNames[type - 1] : "unknown";
}

const char* getPrefixKeyInfo_str(const MoxHandle* handle, const char* prefix, const char* key) {
  if (prefix == nullptr || key == nullptr) return nullptr;
  std::string name = std::string(prefix) + key;
  return agent_getenv(mox_handle_info(handle), name.c_str());
}

int getPrefixKeyInfo_int(const MoxHandle* handle, const char* prefix, const char* key) {
  const char* v = getPrefixKeyInfo_str(handle, prefix, key);
  if (v == nullptr) return 0;
  long n = strtol(v, nullptr, 10);
  return n > 0x7fffffffL || n < -0x7fffffffL ? 0 : static_cast<int>(n);
}

TransportDefinition* getTransportDefinition(MoxHandle* handle, const char* name) {
  if (name == nullptr) return nullptr;
  auto* def = static_cast<TransportDefinition*>(calloc(1, sizeof(TransportDefinition)));
  if (def == nullptr) return nullptr;
  def->name = ed_xstrdup(name);
  const char* type = getPrefixKeyInfo_str(handle, name, "Type");
  static const struct { const char* text; int code; } kTypes[] = {
      {"VSK", TT_VSK}, {"FILE", TT_FILE}, {"CONSOLE", TT_CONSOLE}, {"SOCKET", TT_SOCKET},
      {"QVD", TT_QVD}, {"MQ", TT_MQ},     {"IPC", TT_IPC}};
  for (const auto& t : kTypes) {
    if (type != nullptr && strcmp(type, t.text) == 0) {
      def->type = t.code;
      break;
    }
  }
  std::string key = std::string(name) + "Channels";
  int count = 0;
  char** entries = split_all(handle, key.c_str(), &count);
  if (count > 0) {
    def->channel_names = static_cast<char**>(ed_xcalloc(count, sizeof(char*)));
    for (int i = 0; i < count; ++i) def->channel_names[i] = ed_xstrdup(entries[i]);
  }
  def->channel_count = count;
  free(entries);
  def->retry_interval = getPrefixKeyInfo_int(handle, name, "RetryInterval");
  def->retry_count = getPrefixKeyInfo_int(handle, name, "RetryCount");
  return def;
}

int destroyTransportDefinition(TransportDefinition* def) {
  if (def == nullptr) return -1;
  for (int i = 0; i < def->channel_count; ++i) free(def->channel_names[i]);
  free(def->channel_names);
  free(def->name);
  free(def);
  return 0;
}

ChannelDefinition* getChannelDefinition(MoxHandle* handle, const char* name) {
  if (name == nullptr) return nullptr;
  auto* def = static_cast<ChannelDefinition*>(calloc(1, sizeof(ChannelDefinition)));
  if (def == nullptr) return nullptr;
  def->name = ed_xstrdup(name);
  def->pairs = SL_Create();
  for (const char* key : kChannelKeys) {
    const char* v = getPrefixKeyInfo_str(handle, name, key);
    if (v == nullptr) continue;
    auto* pair = static_cast<mox_env_t*>(ed_xmalloc(sizeof(mox_env_t)));
    pair->key = ed_xstrdup(key);
    pair->value = ed_xstrdup(v);
    SL_InsLast(def->pairs, pair);
  }
  return def;
}

void mox_env_delete(void* pair) {
  auto* p = static_cast<mox_env_t*>(pair);
  if (p == nullptr) return;
  free(p->key);
  free(p->value);
  free(p);
}

int mox_env_search(void* pair, const void* name) {
  const auto* p = static_cast<const mox_env_t*>(pair);
  return p != nullptr && name != nullptr && strcmp(p->key, static_cast<const char*>(name)) == 0 ? 1 : 0;
}

int ed_env_walk(void* pair, int) {
  const auto* p = static_cast<const mox_env_t*>(pair);
  if (p != nullptr) printf("[%s] %s\n", p->key, p->value);
  return 1;
}

int destroyChannelDefinition(ChannelDefinition* def) {
  if (def == nullptr) return -1;
  SL_DelAll(def->pairs, mox_env_delete);  // frees the list too
  free(def->name);
  free(def);
  return 0;
}

const char* getChannelValue(const ChannelDefinition* def, const char* key) {
  if (def == nullptr || key == nullptr) return nullptr;
  auto* pair = static_cast<const mox_env_t*>(SL_Find(def->pairs, key, mox_env_search));
  return pair != nullptr ? pair->value : nullptr;
}

void printChannelDef(const ChannelDefinition* def) {
  if (def != nullptr) SL_Walk(def->pairs, ed_env_walk);
}

void printChannelDef_tab(const ChannelDefinition* def) { printChannelDef(def); }
