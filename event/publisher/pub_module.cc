/*
 * Turns a publisher's configured parameters into a running plug-in and passes event rows to it.
 * initDLL checks the parameters, constructs a PubPlugin, which opens the library, and keeps it
 * only if the plug-in's init returns 0; publish then forwards rows until destroyDLL ends the
 * plug-in. A failed check or call is written to the system log with the publisher's name and
 * thrown as PubError, and disabling the module after a failed publish is left to the caller. The
 * module passes itself to every entry point, so its parameters must stay in place until destroy
 * has run.
 */
#include "event/publisher/pub_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "event/publisher/pub_error.h"
#include "event/publisher/pub_trace.h"
#include "platform/cu/env.h"

namespace {

// A null text becomes an allocated empty string, so the strcmp in getParam needs no null check.
// strdup allocates with malloc, which is why the copies are released with free and not delete.
char* copy(const char* text) { return strdup(text != nullptr ? text : ""); }
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

PubModule::PubKeyValue::PubKeyValue(const char* key, const char* value) : iv_key(copy(key)), iv_value(copy(value)) {}
PubModule::PubKeyValue::~PubKeyValue() {
  free(iv_key);
  free(iv_value);
}

// The trailing () sets all slots to null; only the first iv_parameterNumber of them hold objects,
// which the module owns.
PubModule::PubModule() : iv_parameterArray(new PubKeyValue*[cv_maxParameters]()) {}

PubModule::~PubModule() {
  // A destructor is noexcept by default, so an exception leaving it would end the process; it is
  // traced instead. The plug-in goes before the parameters and the name are freed, because its
  // destroy receives this module and may still read them.
  try {
    destroyDLL();
  } catch (std::exception& e) {
    publisher_trace((std::string("PubModule::~PubModule() Name: ") + orEmpty(iv_publisherName) +
                     " destroy failed: " + e.what()).c_str());
  }
  for (int i = 0; i < iv_parameterNumber; ++i) delete iv_parameterArray[i];
  delete[] iv_parameterArray;
  free(iv_publisherName);
}

void PubModule::setPublisherName(const char* name) {
  free(iv_publisherName);
  // A null name stays null instead of becoming empty, so readers of iv_publisherName go through
  // orEmpty before using it as text.
  iv_publisherName = name != nullptr ? copy(name) : nullptr;
}

void PubModule::addParam(const char* key, const char* value) {
  if (iv_parameterArray == nullptr || key == nullptr || value == nullptr || *key == '\0' || *value == '\0') return;
  // The slots are 0 to 14: the fifteenth parameter raises the count to 15 and the next call stops
  // here with the array unchanged. A repeated key takes a slot of its own, but getParam goes on
  // returning the earlier value.
  if (iv_parameterNumber >= cv_maxParameters) {
    publisher_trace((std::string("PubModule::addParam() Name: ") + orEmpty(iv_publisherName) +
                     " too many parameters, ignored: " + key).c_str());
    return;
  }
  iv_parameterArray[iv_parameterNumber++] = new PubKeyValue(key, value);
  publisher_trace((std::string("PubModule::addParam() Name: ") + orEmpty(iv_publisherName) + " Param: " + key +
                   " : Value: " + value).c_str());
}

const char* PubModule::getParam(const char* key) const {
  if (key == nullptr) return nullptr;
  for (int i = 0; i < iv_parameterNumber; ++i) {
    // The comparison is case-sensitive, so initDLL finds LIBRARYPATH and CONFIGPATH only if they
    // were added in capitals. The returned text still belongs to the module.
    if (strcmp(iv_parameterArray[i]->iv_key, key) == 0) return iv_parameterArray[i]->iv_value;
  }
  return nullptr;
}

void PubModule::initDLL() {
  if (iv_enabled) return;
  const char* library = getParam("LIBRARYPATH");
  const char* config = getParam("CONFIGPATH");
  const char* name = orEmpty(iv_publisherName);
  if (library == nullptr) {
    publisher_sysmsg_detail(PUB_SYSLOG_SYNTAX, __FILE__, __LINE__, "'%s' 'Publisher=%s', 'LibraryPath='", PUB_CONFIG_FILE, name);
    throw PubError(21, "Parameter: LibraryPath= not found in config file.\n");
  }
  // Only RMC may do without a ConfigPath. For the others the file is opened and closed at once,
  // just to prove that it can be read. These checks come before destroyDLL, so a failure here
  // leaves a plug-in held from earlier in place.
  if (strcmp(name, "RMC") != 0) {
    if (config == nullptr) {
      publisher_sysmsg_detail(PUB_SYSLOG_SYNTAX, __FILE__, __LINE__, "'%s' 'Publisher=%s', 'ConfigPath='", PUB_CONFIG_FILE, name);
      throw PubError(21, "Parameter: ConfigPath= not found in config file.\n");
    }
    FILE* f = fopen(zq::env::rootedPath(config).c_str(), "r");
    if (f == nullptr) {
      publisher_sysmsg_detail(PUB_SYSLOG_PLUGIN_CONFIG, __FILE__, __LINE__, "'%s' 'Publisher=%s', 'ConfigPath=%s'",
                              PUB_CONFIG_FILE, name, config);
      throw PubError(25, std::string("Can't open file: ") + config);
    }
    fclose(f);
  }
  // A module disabled after a failure still holds its initialised plug-in: it is destroyed
  // before the library is initialised again, so every init meets one destroy.
  try {
    destroyDLL();
  } catch (std::exception& e) {
    publisher_trace((std::string("PubModule::initDLL() Name: ") + name + " destroy failed: " + e.what()).c_str());
  }
  // A plug-in that cannot be loaded or initialised leaves no library loaded.
  std::unique_ptr<PubPlugin> plugin(new PubPlugin(library, iv_publisherName));
  // Ownership moves to iv_pubPlugin only after init has returned 0. If init throws, the unique_ptr
  // closes the library, and iv_enabled is still 0 from destroyDLL.
  if (plugin->pub_plugin_init(this) == 0) {
    iv_pubPlugin = plugin.release();
    iv_enabled = 1;
    return;
  }
  // The library is closed without calling pub_plugin_destroy, because that call is paired only
  // with an init that succeeded.
  plugin.reset();
  publisher_sysmsg_detail(PUB_SYSLOG_LOAD, __FILE__, __LINE__, "'%s' 'Publisher=%s', 'LibraryPath=%s'", PUB_CONFIG_FILE,
                          name, library);
  throw PubError(23, std::string("Plugin Library: '") + library + "' could not be initialized.\n");
}

void PubModule::destroyDLL() {
  // The library closes on every path, a throwing destroy included.
  std::unique_ptr<PubPlugin> plugin(std::exchange(iv_pubPlugin, nullptr));
  // The exchange above has already emptied the member, so even when the destroy below throws, a
  // second call finds no plug-in and cannot destroy it twice.
  iv_enabled = 0;
  if (plugin != nullptr) plugin->pub_plugin_destroy(this);
}

void PubModule::publish(void* row) {
  publisher_trace("PubModule::publish(start)");
  // A disabled module returns normally without delivering anything, so a normal return does not
  // prove delivery; PubScheduler::publish tests isEnabled first.
  if (iv_enabled && iv_pubPlugin != nullptr) {
    const char* library = orEmpty(getParam("LIBRARYPATH"));
    publisher_trace((std::string("PubModule::publish() dll_name: ") + library + " pub_name: " + orEmpty(iv_publisherName)).c_str());
    if (iv_pubPlugin->pub_plugin_publish(this, row) != 0) {
      publisher_sysmsg_detail(PUB_SYSLOG_PLUGIN, __FILE__, __LINE__, "'%s' 'Publisher=%s', 'LibraryPath=%s'", PUB_CONFIG_FILE,
                              orEmpty(iv_publisherName), library);
      throw PubError(24, std::string("Plugin Library: '") + library + "' failed.\n");
    }
  }
  publisher_trace("PubModule::publish(end)");
}

bool pubTrustworthy(const struct stat& st, std::string* why) {
  // The comma operator stores the reason and then returns false. The first failed test decides,
  // and *why is left untouched on success, which the PubPlugin constructor relies on when it tests
  // its text for emptiness.
  if (!S_ISREG(st.st_mode)) return *why = "is not a regular file", false;
  if (st.st_uid != 0 && st.st_uid != geteuid()) return *why = "is not owned by root", false;
  // Either write bit is enough to refuse: mode 0664 has the group bit 0020 set and fails, while
  // 0644 passes this test.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return *why = "is writable by others", false;
  return true;
}

// Keeps both pointers without copying the texts, so the texts must outlive this object. The
// destructor does not run when a constructor throws; no handle is left behind, because dlopen is
// the last step that can succeed.
PubPlugin::PubPlugin(const char* dllFileName, const char* pubName) : iv_pub_name(pubName), iv_dll_file_name(dllFileName) {
  const char* path = orEmpty(dllFileName);
  const bool builtIn = strcmp(path, PUB_QUILLON_LIBRARY) == 0;
  if (!builtIn && path[0] != '/') {
    publisher_sysmsg_detail(PUB_SYSLOG_PLUGIN, __FILE__, __LINE__, "'%s' 'Publisher=%s', 'LibraryPath=%s', 'dlerror()=%s'",
                            PUB_CONFIG_FILE, orEmpty(pubName), path, "not an absolute path");
    throw PubError(24, std::string("Plugin Library: '") + path + "' is not an absolute path.\n");
  }
  const std::string file = builtIn ? std::string(path) : zq::env::rootedPath(path);
  // The library's code runs in the daemon: it must be as safe from other users as the
  // configuration that names it.
  std::string why;
  struct stat st;
  if (!builtIn && file.empty()) why = "leaves the install root";
  else if (!builtIn && ::stat(file.c_str(), &st) == 0 && !pubTrustworthy(st, &why)) why = "is not trusted: it " + why;
  if (!why.empty()) {
    publisher_sysmsg_detail(PUB_SYSLOG_PLUGIN, __FILE__, __LINE__, "'%s' 'Publisher=%s', 'LibraryPath=%s', 'dlerror()=%s'",
                            PUB_CONFIG_FILE, orEmpty(pubName), path, why.c_str());
    throw PubError(24, std::string("Plugin Library: '") + path + "' " + why + ".\n");
  }
  // RTLD_LAZY puts off binding the library's function references until they are first called, so a
  // successful open does not prove that they can all be resolved.
  iv_handle = dlopen(file.c_str(), RTLD_LAZY);
  if (iv_handle == nullptr) {
    // dlerror clears its state when read, so the text is fetched once and used for both the log
    // and the exception.
    const char* error = dlerror();
    publisher_sysmsg_detail(PUB_SYSLOG_PLUGIN, __FILE__, __LINE__, "'%s' 'Publisher=%s', 'LibraryPath=%s', 'dlerror()=%s'",
                            PUB_CONFIG_FILE, orEmpty(pubName), path, orEmpty(error));
    throw PubError(24, orEmpty(error));
  }
}

PubPlugin::~PubPlugin() {
  if (iv_handle != nullptr) dlclose(iv_handle);
}

void PubPlugin::missing() {
  const char* error = dlerror();
  // Copied before dlclose, which may overwrite the dlerror buffer. Clearing iv_handle afterwards
  // keeps the destructor from closing it again and makes later calls fail at the start of resolve.
  const std::string text = orEmpty(error);
  dlclose(iv_handle);
  iv_handle = nullptr;
  publisher_sysmsg_detail(PUB_SYSLOG_PLUGIN, __FILE__, __LINE__, "'%s' 'Publisher=%s', 'LibraryPath=%s', 'dlerror()=%s'",
                          PUB_CONFIG_FILE, orEmpty(iv_pub_name), orEmpty(iv_dll_file_name), text.c_str());
  throw PubError(24, "Function not found in DLL.\n");
}

// Looks a symbol up on first use and stores it in the caller's member; *resolved records that the
// lookup was made, whatever it found. A library without pub_plugin_init therefore fails in
// initDLL, but one without pub_plugin_publish fails only at its first event.
void* PubPlugin::resolve(const char* name, void** address, short* resolved) {
  if (iv_handle == nullptr) {
    publisher_sysmsg_detail(PUB_SYSLOG_PLUGIN, __FILE__, __LINE__, nullptr);
    throw PubError(24, "DLL not initialized.\n");
  }
  if (!*resolved) {
    // Discards any older error, so that the text read by missing() belongs to the dlsym that
    // follows.
    dlerror();
    *address = dlsym(iv_handle, name);
    *resolved = 1;
  }
  if (*address == nullptr) missing();
  return *address;
}

int PubPlugin::pub_plugin_init(void* module) {
  void* f = resolve("pub_plugin_init", reinterpret_cast<void**>(&iv_pub_plugin_init), &iv_ispub_plugin_init);
  return reinterpret_cast<int (*)(void*)>(f)(module);
}

void PubPlugin::pub_plugin_destroy(void* module) {
  void* f = resolve("pub_plugin_destroy", reinterpret_cast<void**>(&iv_pub_plugin_destroy), &iv_ispub_plugin_destroy);
  reinterpret_cast<void (*)(void*)>(f)(module);
}

int PubPlugin::pub_plugin_publish(void* module, void* row) {
  void* f = resolve("pub_plugin_publish", reinterpret_cast<void**>(&iv_pub_plugin_publish), &iv_ispub_plugin_publish);
  return reinterpret_cast<int (*)(void*, void*)>(f)(module, row);
}
