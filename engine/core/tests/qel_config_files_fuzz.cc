// Fuzz target: the engine configuration files. The input is at once a location and set lines
// for the text rules, and the set file and the part file of a configuration read end to end by
// the configuration manager (map, set, part prefix, preprocessing of the part); what the read
// stages is cancelled again so that nothing grows across runs.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/base/qel_diag_file.h"
#include "engine/core/qel_admin_structure.h"
#include "engine/core/qel_config_files.h"
#include "engine/core/qel_zolme.h"
#include "engine/dv/qel_inp_msg.h"

namespace {

void writeFile(const std::string& name, const void* data, std::size_t size) {
  if (std::FILE* f = std::fopen((QelDiagFile::folder() + "/" + name).c_str(), "wb")) {
    if (size) (void)std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

Qel_ZOLME& engine() {
  static Qel_ZOLME* e = [] {
    static std::string root = "/tmp/zq_config_fuzz_XXXXXX";
    if (::mkdtemp(root.data())) ::setenv("ZQ_ROOT", root.c_str(), 1);
    for (const char* d : {"/var", "/var/zq", "/var/zq/diag"}) ::mkdir((root + d).c_str(), 0700);
    auto* z = new Qel_ZOLME();
    QelAdmStructure::createInstance();
    writeFile("FZWUKACFMP", "* map\nID x SET\n", 15);
    return z;
  }();
  return *e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  Qel_ZOLME& z = engine();
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The text rules on their own.
  QelConfigFiles::Location loc;
  const std::string first = text.substr(0, text.find('\n'));
  if (QelConfigFiles::parseLocation(first.c_str(), loc)) (void)QelConfigFiles::fileName(loc, "M");
  const std::string stripped = QelConfigFiles::stripLeading(text);
  if (!QelConfigFiles::isComment(stripped)) (void)QelConfigFiles::parseSetLine(stripped);

  // A read of the input as set file and as every part file it names ("P...").
  writeFile("FZSET", data, size);
  for (const char* part : {"FZP", "FZP1", "FZP2"}) writeFile(part, data, size);
  QelAdmStructure::AdminInterpreter interpreter;
  QelPCode::Interpreter::Context context(&interpreter);
  QelDataVector::InpMsg input(QelPart::Request::getCurrent(), QelStructure::current->dictionary(),
                              QelStructure::getProcedureFactory());
  if (input.preprocess(&context, nullptr, 0, "FUZZ")) {
    QelConfig::Manager* m = QelAdmStructure::current->getConfigManager();
    m->readConfig(&context, "ID", "FZ");
    (void)m->cancelConfigUpdate(nullptr);
  }
  (void)z;
  return 0;
}
