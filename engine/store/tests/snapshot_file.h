// A storage's snapshot through a file, for the snapshot tests of the persistent classes: record
// it, then (in a new engine) load and restore it. Failures are fatal to the calling test step;
// wrap a call in ASSERT_NO_FATAL_FAILURE to stop the test there.
// Threads: the test's thread only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/base/ifile.h"
#include "engine/store/qel_persistent_media.h"
#include "engine/store/qel_persistent_storage.h"
#include "engine/store/tests/persistent_test_classes.h"

namespace store_test {

// Records the storage's snapshot into the file at `path`.
inline void saveSnapshot(QelPersistent::Storage& storage, const std::string& path = QelPersistent::snapshotFilePath()) {
  IFile* f = QelPersistent::openImageFile(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(storage.recordSnapshot(f, 0), 1);
  IFile::fclose(f);
  delete f;
}

// Loads the snapshot at `path` into the storage and restores its objects; the image's level in
// *level when asked.
inline void loadSnapshot(QelPersistent::Storage& storage, const std::string& path = QelPersistent::snapshotFilePath(),
                         IString* level = nullptr) {
  RecordingContext context;
  IString set, imageLevel, version, location;
  int flag = -1;
  IFile* in = IFile::fopen(path.c_str(), "rb", nullptr);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(storage.initLoad(&context, set, imageLevel, version, location, in, &flag), 1) << context.text;
  if (level) *level = imageLevel;
  ASSERT_EQ(storage.load(&context), 1) << context.text;
  storage.restore(0);
  IFile::fclose(in);
  delete in;
}

// A new engine from the storage's snapshot: the snapshot saved, the engine's objects (one owner,
// e.g. the structure) and then the storage dropped, both made again, the snapshot loaded.
template <class Objects>
void restartFromSnapshot(std::unique_ptr<QelPersistent::Storage>& storage, std::unique_ptr<Objects>& objects) {
  ASSERT_NO_FATAL_FAILURE(saveSnapshot(*storage));
  objects.reset();
  storage.reset();
  storage = std::make_unique<QelPersistent::Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);
  objects = std::make_unique<Objects>();
  loadSnapshot(*storage);
}

}  // namespace store_test
