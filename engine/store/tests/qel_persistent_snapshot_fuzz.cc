// Fuzz target of the snapshot loader: any bytes as a snapshot file, loaded and restored into a
// fresh storage with the test classes bound; every restored object is deleted again.
#include <cstddef>
#include <cstdint>

#include "engine/base/ifile.h"
#include "engine/store/tests/persistent_test_classes.h"

namespace {

struct Engine {
  store_test::Environment env;
  store_test::TimeRefs timeRefs;
  Engine() { QelTime::Ref::setRegistry(&timeRefs); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Engine* engine = new Engine;
  if (size > (1u << 20)) return 0;
  IFile file;
  if (!file._fopen(nullptr, "wb")) return 0;
  IFile::fwrite(data, 1, unsigned(size), &file);
  file._fclose();
  if (!file._fopen(nullptr, "rb")) return 0;
  {
    QelPersistent::Storage storage(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);
    store_test::RecordingContext context;
    IString set, level, version, location;
    int flag = 0;
    int ok = storage.initLoad(&context, set, level, version, location, &file, &flag);
    if (ok) ok = storage.load(&context);
    if (ok) {
      storage.restore(0);
    } else {
      storage.cancelLoad();
    }
    store_test::Environment::deleteObjects();
    while (!engine->timeRefs.refs.empty()) delete *engine->timeRefs.refs.begin();
  }
  file._fclose();
  return 0;
}
