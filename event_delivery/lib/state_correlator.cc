#include "event_delivery/lib/state_correlator.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "event_delivery/lib/agent_config.h"
#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/lib/mox_handle.h"

#ifdef ZQ_HAVE_JNI
#include <jni.h>
#endif

namespace {

constexpr const char* kModule = "ed_sc";
constexpr const char* kDefaultClass = "zq/eventdelivery/StateCorrelator";

// "prepend:env:append" with a separator only between parts present.
std::string join_path(const AgentInfo* info, const char* prepend_key, const char* env_name, const char* append_key) {
  std::string out;
  auto add = [&](const char* part) {
    if (part == nullptr || *part == 0) return;
    if (!out.empty()) out += ':';
    out += part;
  };
  add(agent_getenv(info, prepend_key));
  add(getenv(env_name));  // env-ok: the JVM search path variables
  add(agent_getenv(info, append_key));
  return out;
}

#ifdef ZQ_HAVE_JNI

struct ProcessJvm {
  JNIEnv* env = nullptr;
  JavaVM* vm = nullptr;
  int uses = 0;
  void* library = nullptr;
};
ProcessJvm g_jvm;

StateCorrelatorRecord* record(MoxHandle* h) { return static_cast<StateCorrelatorRecord*>(h->state_correlator); }

// The calling thread's environment, attaching it first.
JNIEnv* attach(StateCorrelatorRecord* r) {
  auto* vm = static_cast<JavaVM*>(r->vm);
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2) == JNI_OK) return env;
  if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return nullptr;
  return env;
}

const char* class_name(MoxHandle* h) {
  const char* c = agent_getenv(mox_handle_info(h), "StateCorrelatorClass");
  return c != nullptr && *c ? c : kDefaultClass;
}

void* load_library(const AgentInfo* info, const std::string& search) {
  std::vector<std::string> candidates;
  if (const char* configured = agent_getenv(info, "JvmLibrary")) candidates.emplace_back(configured);
  size_t start = 0;
  while (start <= search.size() && !search.empty()) {
    size_t end = search.find(':', start);
    std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && dir[0] == '/') candidates.push_back(dir + "/libjvm.so");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  candidates.emplace_back("libjvm.so");
  const char* error = nullptr;
  for (const std::string& c : candidates) {
    if (void* lib = dlopen(c.c_str(), RTLD_LAZY)) return lib;
    error = dlerror();
  }
  ED_DIAG(ED_DIAG_WNG, kModule, "Unable to load %s", "libjvm.so");
  fprintf(stderr, "Unable to load %s\n", "libjvm.so");
  fprintf(stderr, "Error %s\n", error ? error : "unknown");
  return nullptr;
}

jboolean JNICALL process_non_correlated(JNIEnv* env, jclass, jbyteArray reference, jstring text) {
  ED_DIAG(ED_DIAG_TR2, kModule, "_processNonCorrelatedEvent");
  MoxHandle* h = nullptr;
  jsize n = env->GetArrayLength(reference);
  if (n > static_cast<jsize>(sizeof h)) n = sizeof h;
  env->GetByteArrayRegion(reference, 0, n, reinterpret_cast<jbyte*>(&h));
  if (h == nullptr || h->event_manager == nullptr || h->event_manager->put == nullptr || text == nullptr) {
    return JNI_FALSE;
  }
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) return JNI_FALSE;
  ED_DIAG(ED_DIAG_TR2, kModule, "state_correlator sending nonCorrelatedEvent");
  ED_DIAG(ED_DIAG_TR2, kModule, "Process and Release");
  int rc = h->event_manager->put(h, chars, static_cast<int>(strlen(chars)));
  env->ReleaseStringUTFChars(text, chars);
  return rc > 0 ? JNI_TRUE : JNI_FALSE;
}

void forget_class(StateCorrelatorRecord* r, JNIEnv* env) {
  if (r->cls != nullptr) env->DeleteGlobalRef(static_cast<jclass>(r->cls));
  r->cls = nullptr;
}

#endif

}  // namespace

bool state_correlator_supported() {
#ifdef ZQ_HAVE_JNI
  return true;
#else
  return false;
#endif
}

#ifdef ZQ_HAVE_JNI

int jvm_use_count() { return g_jvm.uses; }

bool init_jvm(MoxHandle* h) {
  ED_DIAG(ED_DIAG_TR1, kModule, "Initializing JVM...");
  const AgentInfo* info = mox_handle_info(h);
  const std::string search = join_path(info, "PREPEND_JVMPATH", "LD_LIBRARY_PATH", "APPEND_JVMPATH");
  ED_DIAG(ED_DIAG_TR1, kModule, "Setting PATH Environment");
  if (!search.empty()) {
    ED_DIAG(ED_DIAG_TR1, kModule, "Setting %s: %s", "LD_LIBRARY_PATH", search.c_str());
    setenv("LD_LIBRARY_PATH", search.c_str(), 1);
  }
  if (g_jvm.library == nullptr) {
    g_jvm.library = load_library(info, search);
    if (g_jvm.library == nullptr) return false;
  }
  if (g_jvm.vm != nullptr) {
    ED_DIAG(ED_DIAG_TR1, kModule, "JVM already created");
  } else {
    std::string option = "-Djava.class.path=" + join_path(info, "PREPEND_CLASSPATH", "CLASSPATH", "APPEND_CLASSPATH");
    ED_DIAG(ED_DIAG_TR1, kModule, "Setting CP PARM  : %s", option.c_str());
    ED_DIAG(ED_DIAG_TR1, kModule, "Setting JVM Environment");
    JavaVMOption opts[1];
    opts[0].optionString = option.data();
    opts[0].extraInfo = nullptr;
    JavaVMInitArgs args{};
    args.version = 0x10002;
    args.nOptions = 1;
    args.options = opts;
    args.ignoreUnrecognized = JNI_FALSE;
    ED_DIAG(ED_DIAG_TR1, kModule, "Creating JVM");
    using CreateFn = jint (*)(JavaVM**, void**, void*);
    auto create = reinterpret_cast<CreateFn>(dlsym(g_jvm.library, "JNI_CreateJavaVM"));
    if (create == nullptr) {
      ED_DIAG(ED_DIAG_WNG, kModule, "Can't find create Java VM");
      return false;
    }
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (create(&vm, reinterpret_cast<void**>(&env), &args) < 0) {
      ED_DIAG(ED_DIAG_WNG, kModule, "Can't create Java VM");
      return false;
    }
    g_jvm.vm = vm;
    g_jvm.env = env;
  }
  ED_DIAG(ED_DIAG_TR1, kModule, "Recording initialized JVM.");
  ++g_jvm.uses;
  auto* r = static_cast<StateCorrelatorRecord*>(ed_xcalloc(1, sizeof(StateCorrelatorRecord)));
  r->env = g_jvm.env;
  r->vm = g_jvm.vm;
  h->state_correlator = r;
  return true;
}

int init_state_correlator(MoxHandle* h, char* configuration) {
  StateCorrelatorRecord* r = h ? record(h) : nullptr;
  if (r == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "attempt to initialize state_correlator, yet a JVM has not been created");
    free(configuration);
    return 0;
  }
  JNIEnv* env = attach(r);
  if (env == nullptr) {
    free(configuration);
    return 0;
  }
  const char* name = class_name(h);
  if (r->cls == nullptr) {
    ED_DIAG(ED_DIAG_TR1, kModule, "FindClass: %s", name);
    jclass local = env->FindClass(name);
    if (local == nullptr) {
      env->ExceptionClear();
      ED_DIAG(ED_DIAG_WNG, kModule, "Can't locate the %s class to initialize.", name);
      free(configuration);
      return 0;
    }
    r->cls = env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
  }
  auto cls = static_cast<jclass>(r->cls);
  ED_DIAG(ED_DIAG_TR1, kModule, "Registering native methods.");
  JNINativeMethod native{const_cast<char*>("processNonCorrelatedEvent"), const_cast<char*>("([BLjava/lang/String;)Z"),
                         reinterpret_cast<void*>(process_non_correlated)};
  if (env->RegisterNatives(cls, &native, 1) != 0) env->ExceptionClear();
  const char* create_sig = "([BLjava/lang/String;)Ljava/lang/Object;";
  ED_DIAG(ED_DIAG_TR1, kModule, "Getting create_method: %s", "createStateCorrelator");
  jmethodID create = env->GetStaticMethodID(cls, "createStateCorrelator", create_sig);
  if (create == nullptr) {
    env->ExceptionClear();
    ED_DIAG(ED_DIAG_WNG, kModule, "Can't locate the %s method.", "createStateCorrelator");
    forget_class(r, env);
    free(configuration);
    return 0;
  }
  ED_DIAG(ED_DIAG_TR2, kModule, "porting arguments");
  jstring config = env->NewStringUTF(configuration ? configuration : "");
  free(configuration);
  jbyteArray reference = env->NewByteArray(sizeof(MoxHandle*));
  env->SetByteArrayRegion(reference, 0, sizeof(MoxHandle*), reinterpret_cast<const jbyte*>(&h));
  ED_DIAG(ED_DIAG_TR1, kModule, "Calling create_method: %s", "createStateCorrelator");
  jobject object = env->CallStaticObjectMethod(cls, create, reference, config);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    object = nullptr;
  }
  env->DeleteLocalRef(config);
  env->DeleteLocalRef(reference);
  if (object == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "Can't create state correlator.");
    forget_class(r, env);
    return 0;
  }
  r->object = env->NewGlobalRef(object);
  env->DeleteLocalRef(object);
  return 1;
}

int correlate_event(MoxHandle* h, const char* text) {
  StateCorrelatorRecord* r = h ? record(h) : nullptr;
  if (r == nullptr || r->cls == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "attempt to correlate_event, but state correlator was not initialized");
    return 0;
  }
  JNIEnv* env = attach(r);
  if (env == nullptr) return 0;
  auto cls = static_cast<jclass>(r->cls);
  if (r->correlate == nullptr) {
    ED_DIAG(ED_DIAG_TR1, kModule, "Getting correlate_method: %s", "correlateCEvent");
    r->correlate = env->GetStaticMethodID(cls, "correlateCEvent", "(Ljava/lang/Object;Ljava/lang/String;)Z");
    if (r->correlate == nullptr) {
      env->ExceptionClear();
      ED_DIAG(ED_DIAG_WNG, kModule, "Can't locate the correlateCEvent method.");
      return 0;
    }
  }
  jstring s = env->NewStringUTF(text);
  if (s == nullptr) {
    env->ExceptionClear();
    return 0;
  }
  ED_DIAG(ED_DIAG_TR2, kModule, "Calling correlate_method: %s", "correlateCEvent");
  jboolean took = env->CallStaticBooleanMethod(cls, static_cast<jmethodID>(r->correlate),
                                               static_cast<jobject>(r->object), s);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    took = JNI_FALSE;
  }
  env->DeleteLocalRef(s);
  return took ? 1 : 0;
}

int delete_state_correlator(MoxHandle* h) {
  ED_DIAG(ED_DIAG_TR1, kModule, "delete_state_correlator");
  StateCorrelatorRecord* r = h ? record(h) : nullptr;
  if (r == nullptr || r->cls == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "attempt to delete_state_correlator, but state correlator was not initialized");
    return 0;
  }
  JNIEnv* env = attach(r);
  if (env == nullptr) return 0;
  auto cls = static_cast<jclass>(r->cls);
  ED_DIAG(ED_DIAG_TR1, kModule, "Getting delete_method: %s", "deleteStateCorrelator");
  jmethodID del = env->GetStaticMethodID(cls, "deleteStateCorrelator", "(Ljava/lang/Object;)Ljava/lang/String;");
  if (del == nullptr) {
    env->ExceptionClear();
    ED_DIAG(ED_DIAG_WNG, kModule, "Can't locate the %s method.", "deleteStateCorrelator");
  } else {
    ED_DIAG(ED_DIAG_TR1, kModule, "Calling delete_method: %s", "deleteStateCorrelator");
    jobject result = env->CallStaticObjectMethod(cls, del, static_cast<jobject>(r->object));
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (result != nullptr) env->DeleteLocalRef(result);
  }
  if (r->object != nullptr) env->DeleteGlobalRef(static_cast<jobject>(r->object));
  r->object = nullptr;
  forget_class(r, env);
  r->correlate = nullptr;
  return 0;
}

int destroy_jvm(MoxHandle* h) {
  ED_DIAG(ED_DIAG_TR1, kModule, "destroy_jvm");
  int rc = 1;
  if (g_jvm.vm != nullptr && --g_jvm.uses <= 0) {
    ED_DIAG(ED_DIAG_TR1, kModule, "Destroying JVM!!!");
    using DestroyFn = jint (*)(JavaVM*);
    if (auto destroy = reinterpret_cast<DestroyFn>(dlsym(g_jvm.library, "DestroyJavaVM"))) rc = destroy(g_jvm.vm);
    if (rc >= 0) rc = 1;
    g_jvm = ProcessJvm{};
  }
  if (h != nullptr) {
    free(h->state_correlator);
    h->state_correlator = nullptr;
  }
  return rc;
}

#else  // no JNI headers at build time: no virtual machine can be started

int jvm_use_count() { return 0; }
bool init_jvm(MoxHandle*) {
  ED_DIAG(ED_DIAG_WNG, kModule, "Unable to load %s", "libjvm.so");
  fprintf(stderr, "Unable to load %s\n", "libjvm.so");
  fprintf(stderr, "Error %s\n", "this build has no Java native interface");
  return false;
}
int init_state_correlator(MoxHandle*, char* configuration) {
  free(configuration);
  ED_DIAG(ED_DIAG_WNG, kModule, "attempt to initialize state_correlator, yet a JVM has not been created");
  return 0;
}
int correlate_event(MoxHandle*, const char*) {
  ED_DIAG(ED_DIAG_WNG, kModule, "attempt to correlate_event, but state correlator was not initialized");
  return 0;
}
int delete_state_correlator(MoxHandle*) { return 0; }
int destroy_jvm(MoxHandle* h) {
  if (h != nullptr) {
    free(h->state_correlator);
    h->state_correlator = nullptr;
  }
  return 1;
}

#endif
