// Fuzzes the expression parser and evaluator: any text is parsed; what parses is evaluated
// against a fixed set of attribute values of every kind, with long texts for the patterns of
// `=~` to run over.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/expr/expression.h"

using zq::expr::Expression;
using zq::expr::HandleValue;
using zq::expr::MapSource;
using zq::expr::Value;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto e = Expression::parse(text, &error);
  if (!e) return 0;
  static const MapSource source = [] {
    MapSource s;
    HandleValue h{0x4001, 0x30, {1, 2, 3, 4}};
    s.setCurrent("Name", Value::ofText("web1"));
    s.setCurrent("Long", Value::ofText(std::string(400, 'a') + "\nb" + std::string(400, 'a')));
    s.setPrevious("Long", Value::ofText("(a|aa)*c"));
    s.setCurrent("OpState", Value::ofUint(1));
    s.setPrevious("OpState", Value::ofUint(2));
    s.setCurrent("NodeIDs", Value::ofArray({Value::ofUint(7), Value::ofUint(9)}));
    s.setCurrent("AggregateResource", Value::ofHandle(h));
    s.setCurrent("Level", Value::ofFloat(1.5));
    s.setCurrent("Delta", Value::ofInt(-3));
    s.setCurrent("MoveState", Value::ofStruct({Value::ofUint(1), Value::ofArray({})}, {"State", "NodeIDs"}));
    return s;
  }();
  (void)e->evaluate(source);
  return 0;
}
