// Fixture of the administration side of the engine: the facade's administration structure (with
// its configuration manager, persistent storage and the schedule structure),
// work items run on an admin interpreter, and files written into the confined folder of files
// named by work items.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/base/qel_diag_file.h"
#include "engine/core/qel_admin_structure.h"
#include "engine/core/qel_schedule_structure.h"
#include "engine/core/tests/core_fixture.h"
#include "engine/dv/qel_inp_msg.h"
#include "engine/dv/qel_out_msg.h"

class AdminTest : public CoreTest {
 protected:
  AdminTest() {
    std::filesystem::create_directories(root.path() + "/var/zq");
    std::filesystem::create_directories(QelDiagFile::folder());
  }

  QelConfig::Manager* manager() const { return QelAdmStructure::current->getConfigManager(); }
  static std::string file(const std::string& name) { return QelDiagFile::folder() + "/" + name; }
  static void writeText(const std::string& name, const std::string& text) { std::ofstream(file(name)) << text; }
  static void writeWords(const std::string& name, const std::vector<std::uint32_t>& w) {
    std::ofstream(file(name), std::ios::binary).write(reinterpret_cast<const char*>(w.data()), std::streamsize(w.size() * 4));
  }
  static std::string readAll(const std::string& name) {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs the vector's MAIN on an admin interpreter; `before` may add output tables first.
  unsigned runAdmin(const B& b, const std::function<void(DV::InpMsg&)>& before = {}) {
    words = b.build(false, false);
    QelAdmStructure::AdminInterpreter interpreter;
    QelPCode::Interpreter::Context context(&interpreter);
    DV::InpMsg input(QelPart::Request::getCurrent(), structure()->dictionary(), QelStructure::getProcedureFactory());
    unsigned rc = 0;
    if (input.preprocess(&context, words.data(), unsigned(words.size() * 4), "ADMIN")) {
      if (before) before(input);
      auto* main = dynamic_cast<QelPCode::Procedure*>(input.locateProcedure("MAIN"));
      EXPECT_NE(main, nullptr);
      if (main) context.runProcedure(main);
    }
    rc = context.getRetCode();
    DV::OutMsg* out = input.getOutMsg(0);
    const auto response = qelDvExternalize(out, rc, context.getRetCodeReason());
    answer = QelDvParsedVector::parse(response.data(), response.size() * 4);
    return rc;
  }
  unsigned read(const char* location, const char* id) {
    B b;
    b.procedure("MAIN");
    b.record(P::instReadConfiguration, {b.str(location), b.str(id), 0, 'M'});
    return runAdmin(b);
  }
  unsigned apply(unsigned action = QelConfig::Manager::UpdateConfig) {
    B b;
    b.procedure("MAIN");
    b.record(P::instApplyConfiguration, {action});
    return runAdmin(b);
  }
  // The read response row: level, location, new parts, parts to remove, other change.
  std::string readRow() const {
    const auto* t = answer.table(0x80000101);
    if (!t || t->rows.size() != 1) return "none";
    const auto& c = t->rows[0].cells;
    return answer.text(c[0]) + "|" + answer.text(c[1]) + "|" + std::to_string(c[2]) + std::to_string(c[3]) +
           std::to_string(c[4]);
  }
};
