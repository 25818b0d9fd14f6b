// Fuzz target of image loading into a whole engine: any bytes as a snapshot file, loaded and
// restored into a fresh engine (the facade, so every persistent class of the engine is bound),
// then a request on the restored resources through the facade and a query work item over every
// resource and global scope. Restored state must be safe to run, whatever the image held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/ifile.h"
#include "engine/core/qel_admin_structure.h"
#include "engine/core/qel_zolme.h"
#include "engine/dv/testing/qel_dv_builder.h"
#include "engine/pcode/qel_pcode.h"
#include "engine/store/qel_persistent_storage.h"

namespace {

using P = QelPCode;

struct LoadContext : QelPersistent::LoadContext {
  void setRetCode(unsigned, QelDataVector::RetCodeReason, const char*) override {}
};

Qel_ZOLME& engine() {
  static Qel_ZOLME* e = [] {
    // Files the engine writes go to a private install root.
    static std::string root = "/tmp/zq_image_fuzz_XXXXXX";
    if (::mkdtemp(root.data())) ::setenv("ZQ_ROOT", root.c_str(), 1);
    return new Qel_ZOLME();
  }();
  return *e;
}

bool loadImage(const std::uint8_t* data, std::size_t size) {
  QelPersistent::Storage* storage = QelAdmStructure::current->getPersistentStorage();
  IFile file;
  if (!file._fopen(nullptr, "wb")) return false;
  IFile::fwrite(data, 1, unsigned(size), &file);
  file._fclose();
  if (!file._fopen(nullptr, "rb")) return false;
  LoadContext context;
  IString set, level, version, location;
  int flag = 0;
  bool ok = storage->initLoad(&context, set, level, version, location, &file, &flag) &&
            storage->load(&context);
  if (ok) {
    storage->restore(0);
  } else {
    storage->cancelLoad();
  }
  file._fclose();
  return ok;
}

// The ids of the first restored resources.
std::vector<std::string> someResources(unsigned most) {
  std::vector<std::string> ids;
  for (QelResource* r : QelStructure::current->allResources()) {
    if (ids.size() == most) break;
    ids.emplace_back(QelImmStr::getText(r->getId().getHandle()).c_str());
  }
  return ids;
}

void runRequest(Qel_ZOLME& z, std::vector<std::string>& ids) {
  std::vector<char*> names;
  for (std::string& id : ids) names.push_back(id.data());
  Qel_String_Array_Structure selection{int(names.size()), names.data()};
  (void)z.Qel_Ins_Clear_Resource_Selection();
  (void)z.Qel_Ins_Add_By_Name(&selection);
  char variable[] = "fuzz/request";
  char text[] = "image";
  Qel_Variable_Structure parm{variable, 1, text};
  Qel_Variable_Array_Structure parms{1, &parm};
  (void)z.Qel_Ins_Add_Request("MakeAvailable", "FUZZ", "image fuzz", 1, 5, 0, 0, 0, &parms);
  char* response = nullptr;
  int length = 0;
  (void)z.Qel_Ins_End_Workitem(&response, &length, nullptr);
  delete[] response;
}

// A table descriptor parameter without columns.
std::vector<std::uint32_t> table(unsigned id, unsigned scope) { return {20, id, scope, 0, 0}; }

void runQuery(Qel_ZOLME& z, const std::vector<std::string>& ids) {
  QelDvBuilder b;
  b.procedure("MAIN");
  std::vector<std::uint32_t> selection{std::uint32_t(ids.size())};
  for (const std::string& id : ids) selection.push_back(b.str(id.c_str()));
  b.record(P::instAddByName, selection);
  unsigned id = 1;
  for (unsigned scope = 0x80000001; scope <= 0x8000000E; ++scope) b.record(P::instQueryData, table(id++, scope));
  for (unsigned scope = 0x80000201; scope <= 0x80000219; ++scope) b.record(P::instQueryData, table(id++, scope));
  for (unsigned scope = 0x80000601; scope <= 0x80000603; ++scope) {
    b.record(P::instDefineQuery, table(id, scope));
    b.record(P::instQueryHistory, {id++, 0, 0, 0, 0, 0, scope - 0x80000601});
  }
  std::vector<std::uint32_t> words = b.build(false, false);
  char* response = nullptr;
  int length = 0;
  (void)z.executeWorkitem(words.data(), int(words.size() * 4), &response, &length);
  delete[] response;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  Qel_ZOLME& z = engine();
  z.reinit();
  z.getContext().setExecutionStepLimit(4096);
  if (!loadImage(data, size)) return 0;
  std::vector<std::string> ids = someResources(16);
  runRequest(z, ids);
  runQuery(z, ids);
  return 0;
}
