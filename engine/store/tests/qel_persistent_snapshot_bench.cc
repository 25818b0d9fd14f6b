// Saving and restoring a snapshot of 100,000 small persistent objects (in-memory snapshot file).
// Counters: bytes of the snapshot, objects restored.
#include <benchmark/benchmark.h>

#include "engine/base/ifile.h"
#include "engine/store/tests/persistent_test_classes.h"

namespace {

using store_test::Peer;
constexpr unsigned OBJECTS = 100000;

struct Engine {
  store_test::Environment env;
};

Engine& engine() {
  // Allocated on first use and kept until the process ends, so both benchmarks share one
  // environment and no static destructor tears it down.
  static Engine* e = new Engine;
  return *e;
}

std::unique_ptr<QelPersistent::Storage> populated() {
  auto s = std::make_unique<QelPersistent::Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);
  // The pointers are dropped here. Callers get rid of the objects through
  // Environment::deleteObjects, and do so before they drop the storage.
  for (unsigned i = 0; i < OBJECTS; ++i) new Peer(i);
  return s;
}

void writeSnapshot(QelPersistent::Storage& s, IFile& file) {
  // The null name selects the in-memory file. The data stays with the IFile object after closing,
  // which is how the restore benchmark can reopen the same object with "rb" in each iteration.
  file._fopen(nullptr, "wb");
  if (!s.recordSnapshot(&file, 0)) std::abort();
  file._fclose();
}

// Writes the 100,000 descriptors and the snapshot.
void BM_SaveSnapshot(benchmark::State& state) {
  engine();
  unsigned bytes = 0;
  for (auto _ : state) {
    // Building the 100,000 objects stays outside the measured time, and so does the cleanup after
    // the write.
    state.PauseTiming();
    auto storage = populated();
    IFile file;
    state.ResumeTiming();
    writeSnapshot(*storage, file);
    state.PauseTiming();
    bytes = storage->getSnapshotSize();
    store_test::Environment::deleteObjects();
    storage.reset();
    state.ResumeTiming();
  }
  state.counters["bytes"] = bytes;
  state.counters["objects"] = OBJECTS;
}
BENCHMARK(BM_SaveSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads the snapshot into a new storage and recreates the 100,000 objects.
void BM_RestoreSnapshot(benchmark::State& state) {
  engine();
  IFile file;
  unsigned bytes;
  {
    // The inner scope ends this storage before the loop creates its own; only the recorded file
    // and its size survive.
    auto storage = populated();
    writeSnapshot(*storage, file);
    bytes = storage->getSnapshotSize();
    store_test::Environment::deleteObjects();
  }
  std::size_t restored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto storage = std::make_unique<QelPersistent::Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);
    file._fopen(nullptr, "rb");
    store_test::RecordingContext context;
    IString set, level, version, location;
    int flag = 0;
    state.ResumeTiming();
    // load runs only after initLoad has accepted the file; either failure skips the benchmark with
    // the text the context collected.
    if (!storage->initLoad(&context, set, level, version, location, &file, &flag) || !storage->load(&context)) {
      state.SkipWithError(context.text.c_str());
      break;
    }
    storage->restore(0);
    state.PauseTiming();
    // Counted before deleteObjects empties the list.
    restored = Peer::all().size();
    file._fclose();
    store_test::Environment::deleteObjects();
    storage.reset();
    state.ResumeTiming();
  }
  state.counters["bytes"] = bytes;
  state.counters["objects"] = double(restored);
}
BENCHMARK(BM_RestoreSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
