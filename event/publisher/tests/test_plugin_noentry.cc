// A plug-in without "pub_plugin_publish": it loads, and its first event fails.
extern "C" int pub_plugin_init(void*) { return 0; }
extern "C" void pub_plugin_destroy(void*) {}
