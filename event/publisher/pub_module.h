// One configured publisher: its name, its parameters from the configuration file (at most 15;
// a 16th is refused with a trace), its enabled state and the loaded plug-in (PubPlugin), which
// opens the library with the dynamic loader and calls its three entry points. Plug-ins may
// call getParam, getPublisherName and setPublisher/getPublisher on their module.
//
// Only absolute library paths are loaded, except the built-in publisher's bare "libQuillon.so",
// which the loader finds its usual way; a library path that leaves the install root, or a
// library other users may write, is refused.
// Threads: in recoveryd initDLL, destroyDLL and publish run only under the publish lock.
#pragma once

#include <sys/stat.h>

#include <string>

class PubPlugin;

// Whether a file the daemon takes code or library names from may be trusted: regular, owned by
// root or the daemon's own user, writable by nobody else; else *why says what it is not.
bool pubTrustworthy(const struct stat& st, std::string* why);

// Owns its plug-in: the plug-in is held only while initialised, and whatever ends the module
// (destroyDLL, a new initDLL, the destructor) calls its destroy once and closes its library.
class PubModule {
 public:
  static constexpr int cv_maxParameters = 15;
  struct PubKeyValue {
    PubKeyValue(const char* key, const char* value);
    ~PubKeyValue();
    PubKeyValue(const PubKeyValue&) = delete;
    PubKeyValue& operator=(const PubKeyValue&) = delete;
    char* iv_key;
    char* iv_value;
  };

  PubModule();
  virtual ~PubModule();
  PubModule(const PubModule&) = delete;
  PubModule& operator=(const PubModule&) = delete;

  void setPublisherName(const char* name);
  const char* getPublisherName() const { return iv_publisherName; }
  // Adds copies of both texts; an empty or null key or value, or a 16th parameter, adds nothing.
  void addParam(const char* key, const char* value);
  // The value of the first parameter with exactly this key, or null.
  const char* getParam(const char* key) const;
  int getParamNumber() const { return iv_parameterNumber; }
  void setPublisher(void* publisher) { iv_publisher = publisher; }
  void* getPublisher() const { return iv_publisher; }
  void enable(int on) { iv_enabled = on; }
  int isEnabled() const { return iv_enabled; }
  void check(int on) { iv_checked = on; }
  int isChecked() const { return iv_checked; }

  // Loads and initialises the plug-in (an enabled module stays as it is); throws PubError, and
  // then no library stays loaded.
  void initDLL();
  // Calls the plug-in's destroy when it was initialised, disables, closes the library (also when
  // destroy throws). The destructor does the same.
  void destroyDLL();
  // Hands one event row to the plug-in; throws PubError when it fails.
  void publish(void* row);

 private:
  PubPlugin* iv_pubPlugin = nullptr;
  PubKeyValue** iv_parameterArray;
  int iv_parameterNumber = 0;
  char* iv_publisherName = nullptr;
  void* iv_publisher = nullptr;
  int iv_enabled = 0;
  int iv_checked = 0;
};

class PubPlugin {
 public:
  // Opens the library; throws PubError(24) when the loader refuses it.
  PubPlugin(const char* dllFileName, const char* pubName);
  ~PubPlugin();
  PubPlugin(const PubPlugin&) = delete;
  PubPlugin& operator=(const PubPlugin&) = delete;

  int pub_plugin_init(void* module);
  void pub_plugin_destroy(void* module);
  int pub_plugin_publish(void* module, void* row);

 private:
  void* resolve(const char* name, void** address, short* resolved);
  [[noreturn]] void missing();

  void* iv_handle = nullptr;
  const char* iv_pub_name;
  const char* iv_dll_file_name;
  int (*iv_pub_plugin_init)(void*) = nullptr;
  short iv_ispub_plugin_init = 0;
  void (*iv_pub_plugin_destroy)(void*) = nullptr;
  short iv_ispub_plugin_destroy = 0;
  int (*iv_pub_plugin_publish)(void*, void*) = nullptr;
  short iv_ispub_plugin_publish = 0;
};

// The publisher configuration file, as the detail texts name it.
constexpr const char* PUB_CONFIG_FILE = "/etc/Brasko/mox/velmarPublisher.conf";
// The built-in publisher's library.
constexpr const char* PUB_QUILLON_LIBRARY = "libQuillon.so";
