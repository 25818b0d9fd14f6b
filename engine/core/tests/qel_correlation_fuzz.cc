// Fuzz target: an operator list as definition instructions give it (records of attribute,
// operand texts, constant, with closers), built into a correlation of a resource trigger, then
// evaluated on resources and rendered as text. Operands name the evaluated resource, another
// resource, a missing one, or carry an empty variable part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/qel_structure.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource_correlation.h"

namespace {

QelStructure& structure() {
  static Qel_ZOLME* e = [] {
    static std::string root = "/tmp/zq_correlation_fuzz_XXXXXX";
    if (::mkdtemp(root.data())) ::setenv("ZQ_ROOT", root.c_str(), 1);
    auto* z = new Qel_ZOLME();
    QelStructure* s = QelStructure::current;
    s->createResource("R", 0);
    s->createResource("Other", 0);
    QelResource::Trigger* t = s->createTrigger("T", "fuzz");
    s->locateResource("R")->linkToTrigger(t, t->getId().getHandle(), nullptr);
    return z;
  }();
  (void)e;
  return *QelStructure::current;
}

const char* operand(std::uint8_t b) {
  static const char* const kOperands[] = {nullptr, "a", "b", "a@Other", "b@Missing", "@Other", "", "a@R", "c@"};
  return kOperands[b % (sizeof kOperands / sizeof kOperands[0])];
}

unsigned operation(std::uint8_t b) {
  // The boolean range, the numeric range and values beyond both.
  if (b < 8) return b;
  if (b < 20) return 0x100 + (b - 8);
  return b * 0x1010u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  QelStructure& s = structure();
  QelResource::Trigger* t = s.locateTrigger("T");
  auto* c = t->createCorrelation("C", data[0] % 3, data[0] % 16);
  QelTrigger::Correlation::CompoundOperator* current = nullptr;
  for (std::size_t i = 1; i + 8 <= size; i += 8) {
    const std::uint8_t* r = data + i;
    const unsigned k = unsigned(r[4]) | unsigned(r[5]) << 8 | unsigned(r[6]) << 16 | unsigned(r[7]) << 24;
    if (r[0] == 0xFF) {
      current = c->closeCompoundOperator(current);
    } else {
      current = c->addOperator((operation(r[1]) << 8) | (r[0] & 3u), operand(r[2]), operand(r[3]), k, current);
    }
  }
  QelResource* res = s.locateResource("R");
  QelResource* other = s.locateResource("Other");
  const unsigned values[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  for (unsigned v : values) {
    res->setVarInt("a", v);
    res->setVarInt("b", v ^ 0x80000000u);
    other->setVarInt("a", ~v);
    s.evaluateCorrelations();
  }
  IString text;
  c->buildExpression(text);
  c->getCorrelationFactory()->deleteCorrelation(c);
  return 0;
}
