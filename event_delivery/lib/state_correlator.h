// State correlator of a sending handle: a Java virtual machine loaded into the process with
// dlopen (libjvm.so found by full path: the key "JvmLibrary", then each directory of the
// PREPEND_JVMPATH / LD_LIBRARY_PATH / APPEND_JVMPATH search path, then the loader's own search),
// one correlator object per handle made by the correlator class ("StateCorrelatorClass",
// default "zq/eventdelivery/StateCorrelator"), and the native method by which the correlator
// hands events back for sending.
// Threads: every call into the virtual machine first attaches the calling thread (as a daemon
// thread) and uses that thread's own JNI environment. The process-wide record is written only
// while handles are created (one thread at a time); once started, the VM lives as long as the
// process.
#pragma once

struct MoxHandle;

// Per-handle correlator record.
struct StateCorrelatorRecord {
  void* env;        // JNIEnv of the creating thread
  void* vm;         // JavaVM
  void* cls;        // global reference to the correlator class, null until found
  void* object;     // global reference to the handle's correlator object
  void* correlate;  // jmethodID of correlateCEvent, looked up on first use
  void* spare;
};

bool init_jvm(MoxHandle* handle);
// `configuration` is consumed (freed).
int init_state_correlator(MoxHandle* handle, char* configuration);
int correlate_event(MoxHandle* handle, const char* text);
int delete_state_correlator(MoxHandle* handle);
int destroy_jvm(MoxHandle* handle);
// Handles that started the virtual machine (for tests).
int jvm_use_count();
// True when this build can load a virtual machine (JNI headers were there).
bool state_correlator_supported();
