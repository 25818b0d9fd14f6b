// Fuzz target for the name space's path handling: resource and relationship names come from
// outside (policy definitions). Each input line is "op:path" with op a (add a new object),
// k (make the directories only), r (remove), l (locate), f (find), d (dump), R (remove all),
// x (drop the whole name space). After every step the object counts must agree, and at the end
// every interned path must have been given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/qel_hns.h"

namespace {

struct FObj;
using HNS = QelHNS<FObj, QelPart::Structure, 8, 4, 4, 4>;

struct FObj : HNS::Object {
  const QelImmStr& getPathId() const override { return id; }
  void addedToHNS(QelImmStr::Handle* h) override {
    id.setHandle(h);
    in = true;
  }
  void removedFromHNS() override { in = false; }
  QelImmStr id;
  bool in = false;
};

HNS::TestRemove removeAll(HNS::Object*, void*) { return HNS::trRemove; }

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QelPart::Structure structure;
  QelPart::Request request;
  const unsigned baseline = structure.numberOfEntries();
  std::vector<std::unique_ptr<FObj>> objects;
  auto root = std::make_unique<HNS::RootDir>();
  std::string input(reinterpret_cast<const char*>(data), size);
  std::istringstream lines(input);
  std::string line;
  for (int steps = 0; std::getline(lines, line) && steps < 2000; ++steps) {
    if (line.size() < 2 || line[1] != ':') continue;
    std::string path = line.substr(2);
    if (path.find('\0') != std::string::npos) continue;
    switch (line[0]) {
      case 'a': {
        objects.emplace_back(new FObj);
        HNS::Dir* d = root->add(path.c_str(), objects.back().get());
        check((d != nullptr) == objects.back()->in);
        if (d) check(root->locate(path.c_str()) == objects.back().get());
        break;
      }
      case 'k':
        root->add(path.c_str(), nullptr);
        break;
      case 'r':
        root->remove(path.c_str());
        check(root->locate(path.c_str()) == nullptr);
        break;
      case 'l':
        root->locate(path.c_str());
        root->locateDir(path.c_str());
        break;
      case 'f': {
        HNS::CollOfObjects found;
        unsigned n = root->find(found, path.c_str(), 1);
        check(found.numberOfElements() == n);
        break;
      }
      case 'd': {
        std::ostringstream os;
        root->dump(os);
        break;
      }
      case 'R':
        check(root->removeAll(removeAll, nullptr, nullptr));
        check(root->getNumberOfObjects() == 0);
        break;
      case 'x':
        root = std::make_unique<HNS::RootDir>();
        break;
    }
    unsigned in = 0;
    for (auto& o : objects) in += o->in;
    check(root->getNumberOfObjects() == in);
    check(root->calcNumOfObjects(1) == in);
  }
  root.reset();
  for (auto& o : objects) {
    check(!o->in);
    o->id.setToNull();
  }
  check(structure.numberOfEntries() == baseline);
  return 0;
}
