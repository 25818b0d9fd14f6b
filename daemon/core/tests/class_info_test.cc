// Class records: what the class definition gives, the class attributes and the attribute names.
#include "daemon/core/class_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/core/tests/daemon_world.h"

namespace {

// The rows fix which bit wins when several are set: 0x8000 beats 0x2000, and 0x2000 beats 0x4000.
// Thus 0x2000 | 0x4000 gives 0x2000. Bit 4 goes with being controllable, and only the last row,
// which also has 0x200, supports move.
TEST(ClassInfo, PropertiesGiveManagementTypeControlAndMove) {
  struct Case {
    uint32_t properties;
    uint32_t mgmtType;
    bool controllable;
    bool move;
  } cases[] = {{0, 0, false, false},
               {0x2000, 0x2000, false, false},
               {0x4000 | 4, 0x4000, true, false},
               {0x2000 | 0x8000, 0x8000, false, false},
               {0x2000 | 0x4000, 0x2000, false, false},
               {0x8204, 0x8000, true, true}};
  for (const Case& c : cases) {
    ClassInfo info(48, c.properties, "NRV.Test");
    EXPECT_EQ(info.getMgmtType(), c.mgmtType) << std::hex << c.properties;
    EXPECT_EQ(info.isControllable(), c.controllable) << std::hex << c.properties;
    // A new record's operational state is expected to equal its controllable flag in every row.
    EXPECT_EQ(info.getOpState(), c.controllable) << std::hex << c.properties;
    EXPECT_EQ(info.getSupportsMove(), c.move) << std::hex << c.properties;
    // Type, timeout and retries start from fixed defaults, whatever the properties say.
    EXPECT_EQ(info.getType(), RSRC_TYPE_NOT_READ);
    EXPECT_EQ(info.getTimeOut(), 10u);
    EXPECT_EQ(info.getOnlineRetries(), 5);
  }
}

TEST(ClassInfo, OnlyKnownTypesAreStored) {
  ClassInfo info(32, 4, "NRV.Application");
  info.setType(RMC_TYPE_CONCURRENT);
  EXPECT_EQ(info.getType(), RMC_TYPE_CONCURRENT);
  // A known type is stored first, so the check can tell an ignored value from one that resets the
  // type to RSRC_TYPE_NOT_READ.
  info.setType(3);
  EXPECT_EQ(info.getType(), RMC_TYPE_CONCURRENT);
}

// The class attributes name other classes: those without a record count as 0 (start sequence,
// supporting classes) or are left out (share counts).
class ClassAttrs : public ::testing::Test {
 protected:
  // Only a and b are registered, each under its id and its name. "Class.Unknown" therefore has no
  // record to resolve to, which is the case the rows probe.
  ClassAttrs() {
    for (auto* info : {&a, &b}) {
      model.droma.mapInsert(info->getClassId(), info);
      model.droma.mapInsert(std::string(info->getClsName()), info);
    }
  }
  // Element 0 is the name and element 1 the number. The parts come from the platform's allocators
  // because the test hands the whole value to zq_free_value().
  static zq_structured_data_t* pair(const char* name, uint32_t n) {
    zq_structured_data_t* sd = zq_alloc_sd(2);
    sd->elems[0].data_type = ZQ_CHAR_PTR;
    sd->elems[0].value.ptr_char = zq_alloc_string(name);
    sd->elems[1].data_type = ZQ_UINT32;
    sd->elems[1].value.val_uint32 = n;
    return sd;
  }
  // {A, unknown, B} as the array the attribute has.
  static zq_value_t rows(zq_data_type_t type) {
    zq_array_t* array = zq_alloc_array(3);
    const char* names[] = {"Class.A", "Class.Unknown", "Class.B"};
    for (uint32_t i = 0; i < 3; ++i) {
      if (type == ZQ_CHAR_PTR_ARRAY) {
        array->elems[i].ptr_char = zq_alloc_string(names[i]);
      } else {
        // The numbers differ by row: A carries 10, the unknown class 11 and B 12, so a result
        // shows which row it came from.
        array->elems[i].ptr_sd = pair(names[i], 10 + i);
      }
    }
    zq_value_t v;
    v.ptr_array = array;
    return v;
  }

  zq::testing::ModelWorld model;
  ClassInfo a{64, 4, "Class.A"}, b{65, 4, "Class.B"};
  ClassInfo subject{66, 4, "Class.C"};
};

// The same unknown middle row ends differently by attribute. The start sequence keeps its place as
// 0, giving 64, 0, 65. The supporting classes keep the row but drop its 11, giving id 0 with
// relation 0. The share counts close the gap, so B's 12 moves to index 1.
TEST_F(ClassAttrs, StartSequenceSupportingClassesAndShareCounts) {
  zq_value_t seq = rows(ZQ_CHAR_PTR_ARRAY), sup = rows(ZQ_SD_PTR_ARRAY), share = rows(ZQ_SD_PTR_ARRAY);
  subject.applyClassAttr(&model.droma, "ClassStartSequence", ZQ_CHAR_PTR_ARRAY, seq);
  subject.applyClassAttr(&model.droma, "SupportingClasses", ZQ_SD_PTR_ARRAY, sup);
  subject.applyClassAttr(&model.droma, "ShareCount", ZQ_SD_PTR_ARRAY, share);
  uint32_t n = 0;
  uint16_t* ids = nullptr;
  // getStartSeq() and getShareCounts() hand out arrays the caller must delete[], while the pointer
  // from getSupportCls() is only read here.
  subject.getStartSeq(n, ids);
  EXPECT_EQ(std::vector<uint16_t>(ids, ids + n), (std::vector<uint16_t>{64, 0, 65}));
  delete[] ids;
  ASSERT_EQ(subject.getSupportCnt(), 3u);
  const classIdRel_t* support = subject.getSupportCls();
  EXPECT_EQ(support[0].id, 64);
  EXPECT_EQ(support[0].rel, 10u);
  EXPECT_EQ(support[1].id, 0);
  EXPECT_EQ(support[1].rel, 0u);
  EXPECT_EQ(support[2].id, 65);
  classIdShrCnt* counts = nullptr;
  subject.getShareCounts(n, counts);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(counts[0].id, 64);
  EXPECT_EQ(counts[0].cnt, 10u);
  EXPECT_EQ(counts[1].id, 65);
  EXPECT_EQ(counts[1].cnt, 12u);
  delete[] counts;
  for (zq_value_t v : {seq, sup, share}) {
    // The value does not carry its own type, so the array pointer tells the one string array from
    // the two structured ones; the type must match for the elements to be freed properly.
    zq_free_value(v.ptr_array == seq.ptr_array ? ZQ_CHAR_PTR_ARRAY : ZQ_SD_PTR_ARRAY, v);
  }
}

TEST_F(ClassAttrs, AttributesOfAnotherTypeAreIgnored) {
  zq_value_t text;
  // The text is a literal, so applyClassAttr() must neither change nor free it.
  text.ptr_char = const_cast<char*>("ResourceType");
  subject.applyClassAttr(&model.droma, "ResourceType", ZQ_CHAR_PTR, text);
  subject.applyClassAttr(&model.droma, "ClassStartSequence", ZQ_CHAR_PTR, text);
  subject.applyClassAttr(&model.droma, "ControlTimeout", ZQ_CHAR_PTR, text);
  EXPECT_EQ(subject.getType(), RSRC_TYPE_NOT_READ);
  EXPECT_EQ(subject.getTimeOut(), 10u);
  // Both start with values that cannot be right, so the checks prove that getStartSeq() writes 0
  // and null for an empty sequence instead of leaving its arguments alone.
  uint32_t n = 7;
  uint16_t* ids = reinterpret_cast<uint16_t*>(1);
  subject.getStartSeq(n, ids);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(ids, nullptr);
  zq_value_t number;
  number.val_uint32 = 45;
  subject.applyClassAttr(&model.droma, "ControlTimeout", ZQ_UINT32, number);
  // DependsOn needs no value: it is passed as ZQ_NONE and still turns hasDependsOn() true.
  subject.applyClassAttr(&model.droma, "DependsOn", ZQ_NONE, number);
  EXPECT_EQ(subject.getTimeOut(), 45u);
  EXPECT_TRUE(subject.hasDependsOn());
}

// Names come out in the table's order, and a bit without a name adds nothing: 32 | 1 yields "Name"
// alone. Even with no bits the names count as available, which separates an empty answer from one
// never set.
TEST(ClassInfo, AttributeNamesFollowTheTableOrder) {
  struct Case {
    uint32_t bits;
    std::vector<std::string> names;
    bool aggregate;
  } cases[] = {{0, {}, false},
               {2 | 4, {"ResourceType", "AggregateResource"}, true},
               {8 | 16 | 1, {"Name", "ActiveNodes", "NodeIDs"}, false},
               {32 | 1, {"Name"}, false}};
  for (const Case& c : cases) {
    ClassInfo info(32, 4, "NRV.Application");
    info.setAttrName(c.bits);
    uint32_t count = 0;
    // The list is reached through a pointer to const and is not freed here; it is read while info
    // is still alive.
    const std::vector<std::string>* names = nullptr;
    info.getAttrName(count, names);
    EXPECT_EQ(*names, c.names) << c.bits;
    EXPECT_EQ(count, names->size());
    EXPECT_TRUE(info.attrNameAvail());
    EXPECT_EQ(info.hasAggregate(), c.aggregate);
  }
}

}  // namespace
