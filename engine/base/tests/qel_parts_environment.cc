// Keeps a structure part and a request part alive for a whole test binary, for tests of
// pool-backed containers that are not about the parts themselves.
#include <gtest/gtest.h>

#include "engine/base/qel_mem_part.h"

namespace {

class PartsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    iv_pStructure = new QelPart::Structure;
    iv_pRequest = new QelPart::Request;
  }
  void TearDown() override {
    delete iv_pRequest;
    delete iv_pStructure;
  }

 private:
  QelPart::Structure* iv_pStructure = nullptr;
  QelPart::Request* iv_pRequest = nullptr;
};

const auto* const gpPartsEnvironment = ::testing::AddGlobalTestEnvironment(new PartsEnvironment);

}  // namespace
