// The framework without a domain process: control points made and removed at registry commits,
// committed class changes, response records, and the value helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/rmc/c_values.h"
#include "platform/rmc/rmac_types.h"
#include "platform/rmc/wire_value.h"
#include "platform/rmf/rm_control_points.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmf/rm_rmcp.h"
#include "platform/sr/rm_ver_upd.h"
#include "testing/test_env.h"

namespace qopl_rmf2v {
namespace {

// An attribute's id is its position in these tables: ResourceHandle is 0 and Name is 1 here,
// Variety is 0 and Mode is 1 in the class table. The tests pass bare ids, so reordering a table
// changes which attribute they touch.
const RMPersAttrDefs kResAttrs[] = {{"ResourceHandle", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0, {2}},
                                    {"Name", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0, {2}}};
const RMPersAttrDefs kClassAttrs[] = {{"Variety", ZQ_UINT32, nullptr, nullptr, 0, 0, {2}},
                                      {"Mode", ZQ_UINT32, nullptr, nullptr, 0, 0, {2}}};
// The two counts of 2 must match the lengths of kClassAttrs and kResAttrs.
const RMClassDef kDef = {"ZQ.Unit", 0x15, nullptr, nullptr, nullptr, kClassAttrs, 2, kResAttrs, 2,
                         nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
// The 7 is the number by which addResource, chgClass and delResource below pick this class.
const RMVuObject kObjects[] = {{0xFF, 7, &kDef}};

// Records what a commit hands to the slots, so a test can compare it with what it queued. Id 1
// means Name in createRCP but Mode in chgClassCommitted, because the values come from different
// tables.
struct UnitRccp : RMRccp {
  explicit UnitRccp(RMRmcp* rmcp) : RMRccp("ZQ.Unit", 0, rmcp) {}
  void createRCP(const zq_resource_handle_t* h, const rm_attribute_value* values, unsigned count) override {
    for (unsigned k = 0; k < count; ++k) {
      if (values[k].rm_attribute_id == 1) names.push_back(values[k].rm_value.ptr_char);
    }
    // The pointer is not kept: the base constructor ties the object to this class control point,
    // where findRcpByHandle finds it.
    new RMRcp(h, this, 0);
  }
  void chgClassCommitted(const rm_attribute_value* values, unsigned count, const zq_structured_data_t*) override {
    for (unsigned k = 0; k < count; ++k) {
      if (values[k].rm_attribute_id == 1) modes.push_back(values[k].rm_value.val_uint32);
    }
  }
  std::vector<std::string> names;
  std::vector<uint32_t> modes;
};

// Takes queued changes through the whole cycle: fetch them as a block, apply and commit that block
// with the tree mounted, then clear them so that the next call starts empty. The ASSERT returns
// from this helper alone; the calling test carries on.
void commit(RMVerUpd& vu) {
  void* data = nullptr;
  int length = 0;
  vu.getUpdates(data, length);
  ASSERT_NE(data, nullptr);
  // Apply and commit both work on this private copy, so they don't depend on how long the buffer
  // from getUpdates stays valid.
  std::string block(static_cast<const char*>(data), length);
  vu.getTree()->mountTree();
  vu.applyUpdates(block.data(), length);
  vu.commitUpdates(block.data(), length);
  vu.getTree()->unmountTree();
  vu.clearUpdates();
}

TEST(Framework, CommitsMakeAndRemoveControlPointsAndAnnounceClassChanges) {
  zq::testing::TempRoot root;
  ::unsetenv("ZQ_DOMAIN");
  // No classes are passed in; the definition of ZQ.Unit reaches the framework through the RMVerUpd
  // built from kObjects.
  RMRmcp rmcp("ZQ.UnitRM", 1, nullptr, 0, 0);
  EXPECT_STREQ(rmcp.getClusterName(), "IW");  // no peer domain
  UnitRccp rccp(&rmcp);
  // Found without publish() because this thread made it; all the commits in this test run on the
  // same thread too.
  EXPECT_EQ(rmcp.findRccpByName("ZQ.Unit"), &rccp);
  RMVerUpd vu(kObjects, 1, &rmcp, "unit", nullptr);
  qopl_rmf::RMCreateResourceTable(vu.getTree(), "/ZQ/Unit/Resources", kResAttrs, 2, "ResourceHandle", nullptr, 1);
  qopl_rmf::RMCreateClassTable(vu.getTree(), "/ZQ/Unit/Class", kClassAttrs, 2, "Variety");

  zq_resource_handle_t h = cu_make_resource_handle_1(64, 1, 0x77, 5, false);
  rm_attribute_value row[2] = {{0, ZQ_RSRC_HANDLE_PTR, {}}, {1, ZQ_CHAR_PTR, {}}};
  // The row holds pointers to h and to the literal, so both must stay alive through addResource.
  row[0].rm_value.ptr_rsrc_handle = &h;
  row[1].rm_value.ptr_char = const_cast<char*>("u1");
  vu.addResource(7, &h, row, 2, nullptr);
  commit(vu);
  ASSERT_NE(rccp.findRcpByHandle(&h), nullptr);
  EXPECT_EQ(rccp.names, std::vector<std::string>{"u1"});

  // Id 1 is Mode, so the value 3 must come back as the one entry in rccp.modes.
  rm_attribute_value mode{1, ZQ_UINT32, {}};
  mode.rm_value.val_uint32 = 3;
  vu.chgClass(7, &mode, 1, nullptr);
  commit(vu);
  EXPECT_EQ(rccp.modes, std::vector<uint32_t>{3});

  vu.delResource(7, &h, nullptr);
  commit(vu);
  EXPECT_EQ(rccp.findRcpByHandle(&h), nullptr);
}

// A slot that waits inside its control point (as a command waits for its update) while the
// commit of the row's deletion removes the control point: the control point leaves the framework
// at once and is deleted only after the slot returned.
TEST(Framework, AControlPointInUseOutlivesTheCommitThatDeletesItsRow) {
  zq::testing::TempRoot root;
  ::unsetenv("ZQ_DOMAIN");
  // The plain flags entered and go are guarded by mu and paired with cv. The atomics are read and
  // written without the lock. Declared first so that it outlives the control points that refer to
  // it.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, go = false;
    std::atomic<bool> inSlot{false}, destroyed{false}, destroyedInSlot{false};
  } gate;
  struct WaitingRcp : RMRcp {
    WaitingRcp(const zq_resource_handle_t* h, RMRccp* rccp, Gate& g) : RMRcp(h, rccp, 0), gate(g) {}
    ~WaitingRcp() override {
      // Stored before destroyed is set, so a reader that sees destroyed as true also sees the
      // final destroyedInSlot.
      gate.destroyedInSlot = gate.inSlot.load();
      gate.destroyed = true;
    }
    void setAttributeValues(RMAttributeIdResponse* r, const rm_attribute_value*, unsigned) override {
      gate.inSlot = true;
      {
        std::unique_lock<std::mutex> lock(gate.mu);
        gate.entered = true;
        gate.cv.notify_all();
        // The wait gives up gate.mu, which lets the test thread take it to set go; the predicate
        // covers spurious wakeups.
        gate.cv.wait(lock, [&] { return gate.go; });
      }
      ++answered;  // touches the control point after the wait
      r->ResponseComplete();
      // Comes last, after the final use of the members: a destructor that runs earlier finds
      // inSlot still true and records it.
      gate.inSlot = false;
    }
    Gate& gate;
    int answered = 0;
  };
  struct WaitingRccp : RMRccp {
    WaitingRccp(RMRmcp* rmcp, Gate& g) : RMRccp("ZQ.Unit", 0, rmcp), gate(g) {}
    void createRCP(const zq_resource_handle_t* h, const rm_attribute_value*, unsigned) override {
      new WaitingRcp(h, this, gate);
    }
    Gate& gate;
  };
  RMRmcp rmcp("ZQ.UnitRM", 1, nullptr, 0, 0);
  WaitingRccp rccp(&rmcp, gate);
  rccp.publish();  // served from another thread below, with no start
  RMVerUpd vu(kObjects, 1, &rmcp, "unit", nullptr);
  zq_resource_handle_t h = cu_make_resource_handle_1(64, 1, 0x77, 6, false);
  // A row with no attribute values is enough, since this createRCP uses the handle alone.
  vu.addResource(7, &h, nullptr, 0, nullptr);
  commit(vu);
  ASSERT_NE(rccp.findRcpByHandle(&h), nullptr);

  zq::wire::Request req;
  req.kind = zq::wire::RQ_SET_P;
  req.className = "ZQ.Unit";
  // The handle directs the request to the resource's control point, and RQ_SET_P ends in its
  // setAttributeValues.
  req.hasHandle = true;
  req.handle = zq::wire::toWire(h);
  // Needs a thread of its own: serve does not return until go is set further down.
  std::thread slot([&] { rmcp.serve(1, req); });
  {
    std::unique_lock<std::mutex> lock(gate.mu);
    // Without this wait the commit could remove the control point before the slot was entered, and
    // the test would miss the overlap it is about.
    gate.cv.wait(lock, [&] { return gate.entered; });
  }
  vu.delResource(7, &h, nullptr);
  commit(vu);
  EXPECT_EQ(rccp.findRcpByHandle(&h), nullptr);
  // The commit has returned while the slot still waits: the object is gone from lookups but not
  // yet deleted.
  EXPECT_FALSE(gate.destroyed);
  {
    std::lock_guard<std::mutex> lock(gate.mu);
    // Set under the lock, so the slot can't check the predicate, miss the change and then sleep
    // through the notify.
    gate.go = true;
  }
  gate.cv.notify_all();
  // After the join serve has returned, so the delayed deletion must have happened by the next
  // line.
  slot.join();
  EXPECT_TRUE(gate.destroyed);
  EXPECT_FALSE(gate.destroyedInSlot);
}

// Holds a constructor on the maker's thread, once its base is built, until the test releases it.
struct BuildGate {
  std::mutex mu;
  std::condition_variable cv;
  bool baseBuilt = false, go = false;
  // Called from inside a constructor. It reports that the base is built, then blocks until
  // release(); since go stays true, a release that comes first is not lost.
  void holdBuild() {
    std::unique_lock<std::mutex> lock(mu);
    baseBuilt = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
  }
  // Returns at once when the base is already built, so the two threads may arrive in either order.
  void awaitBase() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return baseBuilt; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mu);
      go = true;
    }
    cv.notify_all();
  }
};

// A control point is seen by the framework's other threads only once its most derived
// constructor finished: lookups from another thread miss it while it is being built (its maker
// sees it at once), and a request for its class waits for the publication, then runs the
// derived slot on the finished object. What a committed row makes is published by the commit.
TEST(Framework, AControlPointIsSeenByOtherThreadsOnlyOnceBuilt) {
  zq::testing::TempRoot root;
  ::unsetenv("ZQ_DOMAIN");
  BuildGate gate;
  struct BuildingRccp : RMRccp {
    BuildingRccp(RMRmcp* rmcp, BuildGate& g, const zq_resource_handle_t& h) : RMRccp("ZQ.Unit", 0, rmcp) {
      new RMRcp(&h, this, 0);
      // Both lookups run on the maker's thread inside the constructor, before any publish(), and
      // must already succeed.
      seenByMaker = findRcpByHandle(&h) != nullptr && getRmcp()->findRccpByName("ZQ.Unit") == this;
      g.holdBuild();
      built = true;
    }
    void refreshConfig(RMSimpleResponse* r) override {
      // Copies built at the moment the slot runs; false would mean that the request reached a
      // half-built object.
      servedBuilt = built;
      r->SimpleResponse(nullptr);
    }
    bool seenByMaker = false;
    bool built = false;
    std::atomic<bool> servedBuilt{false};
  };
  RMRmcp rmcp("ZQ.UnitRM", 1, nullptr, 0, 0);
  const zq_resource_handle_t h = cu_make_resource_handle_1(64, 1, 0x77, 8, false);
  BuildingRccp* made = nullptr;
  std::thread maker([&] {
    auto* rccp = new BuildingRccp(&rmcp, gate, h);
    rccp->publish();
    made = rccp;
  });
  gate.awaitBase();
  // The maker is held in the constructor: the object is registered but not published, so this
  // thread must not see it.
  EXPECT_EQ(rmcp.findRccpByName("ZQ.Unit"), nullptr);
  zq::wire::Request req;
  req.kind = zq::wire::RQ_REFRESH;
  req.className = "ZQ.Unit";
  // Started before the release so that the request can meet the unfinished object. If the thread
  // is scheduled late it finds the published one, and the checks below hold either way.
  std::thread server([&] { rmcp.serve(1, req); });
  gate.release();
  maker.join();
  server.join();
  // made is a plain pointer written by the maker thread; the join above makes it readable here.
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->seenByMaker);
  EXPECT_TRUE(made->servedBuilt);
  EXPECT_EQ(rmcp.findRccpByName("ZQ.Unit"), made);
  RMRcp* built = made->findRcpByHandle(&h);
  EXPECT_NE(built, nullptr);  // published with its class control point
  // The resource control point goes first, because it refers to its class control point.
  delete built;
  delete made;

  // A row committed on another thread: its control point is seen here once the commit returned.
  auto* unit = new UnitRccp(&rmcp);
  unit->publish();
  RMVerUpd vu(kObjects, 1, &rmcp, "unit", nullptr);
  const zq_resource_handle_t row = cu_make_resource_handle_1(64, 1, 0x77, 9, false);
  std::thread committer([&] {
    vu.addResource(7, &row, nullptr, 0, nullptr);
    commit(vu);
  });
  committer.join();
  // createRCP ran on the committer thread and nothing here published its object, so finding it
  // shows that the commit did.
  RMRcp* committed = unit->findRcpByHandle(&row);
  EXPECT_NE(committed, nullptr);
  delete committed;
  delete unit;
}

// start() on one thread while a request on another makes a class control point (createRCCP):
// start leaves the object being built, and what it makes, to that request, which publishes them
// once the constructors returned.
TEST(Framework, StartLeavesAControlPointARequestIsMakingToThatRequest) {
  zq::testing::TempRoot root;
  ::unsetenv("ZQ_DOMAIN");
  BuildGate gate;
  const zq_resource_handle_t h = cu_make_resource_handle_1(64, 1, 0x77, 10, false);
  struct SlowRccp : RMRccp {
    SlowRccp(RMRmcp* rmcp, BuildGate& g, const zq_resource_handle_t& h) : RMRccp("ZQ.Unit", 0, rmcp) {
      new RMRcp(&h, this, 0);
      g.holdBuild();
    }
  };
  struct MakingRmcp : RMRmcp {
    MakingRmcp(BuildGate& g, const zq_resource_handle_t& h) : RMRmcp("ZQ.UnitRM", 1, nullptr, 0, 0), gate(g), handle(h) {}
    // Runs on the request's thread, as no control point exists yet. made is assigned after the
    // constructor returns and is read by the test after the join.
    RMRccp* createRCCP(const char*, cu_error_t**) override { return made = new SlowRccp(this, gate, handle); }
    BuildGate& gate;
    zq_resource_handle_t handle;
    RMRccp* made = nullptr;
  } rmcp(gate, h);
  zq::wire::Request req;
  req.kind = zq::wire::RQ_REFRESH;
  req.className = "ZQ.Unit";
  std::thread server([&] { rmcp.serve(1, req); });
  gate.awaitBase();
  // Must return while the constructor is still held. If start() waited for it, release() below
  // would not be reached and the test would hang.
  rmcp.start();
  EXPECT_EQ(rmcp.findRccpByName("ZQ.Unit"), nullptr);
  gate.release();
  server.join();
  ASSERT_NE(rmcp.made, nullptr);
  EXPECT_EQ(rmcp.findRccpByName("ZQ.Unit"), rmcp.made);
  // The resource control point made inside the constructor must have been published along with its
  // class.
  RMRcp* rcp = rmcp.made->findRcpByHandle(&h);
  EXPECT_NE(rcp, nullptr);
  delete rcp;
  delete rmcp.made;
}

TEST(Framework, ResponsesCarryValuesErrorsAndRedirects) {
  zq::wire::Response got;
  // Each finished response replaces got, so the checks must come before the next response is sent.
  auto sink = [&](zq::wire::Response&& r) { got = std::move(r); };
  auto* values = new RMAttributeValueResponse(sink);
  rm_attribute_value v{2, ZQ_UINT32, {}};
  v.rm_value.val_uint32 = 9;
  values->AttributeValueResponse(&v, 1);
  cu_error_t* e = nullptr;
  qopl_rmf::RMPkgCommonError(0x10006, nullptr, &e);
  // The error is passed again to SimpleResponse and released at the end, so the responses leave
  // its ownership here. The 4 must come back as the record's index.
  values->AttributeValueErrorResponse(4, e);
  values->ResponseComplete();
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[0].attrs.at(0).id, 2);
  EXPECT_EQ(zq::wire::toExpr(got.records[0].attrs.at(0).value).u, 9u);
  EXPECT_EQ(got.records[1].errnum, 0x10006u);
  EXPECT_EQ(got.records[1].index, 4);

  auto* redirected = new RMDefineResourceResponse(sink);
  // Sends the response by itself, without ResponseComplete, and yields one record with error
  // number 0.
  redirected->RedirectResponse(0x5a51000000020002ull);
  EXPECT_EQ(got.redirectNode, 0x5a51000000020002ull);
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].errnum, 0u);

  auto* simple = new RMSimpleResponse(sink);
  simple->SimpleResponse(e);
  EXPECT_EQ(got.records.back().errnum, 0x10006u);
  cu_rel_error_1(e);

  auto* action = new RMActionResponse(sink);
  // The count is followed by type and value pairs. The arguments are variadic, so each must have
  // exactly the width its type names, as 1u does for ZQ_UINT32.
  zq_structured_data_t* out = qopl_rmf::RMMakeSdImm(2, ZQ_UINT32, 1u, ZQ_CHAR_PTR, "done");
  action->ActionResponse(3, out);
  action->ResponseComplete();
  EXPECT_EQ(got.records[0].index, 3);
  EXPECT_EQ(zq::wire::valueText(got.records[0].sd), "{1, \"done\"}");
  zq_value_t ov;
  ov.ptr_sd = out;
  zq_free_value(ZQ_SD_PTR, ov);
}

TEST(Framework, ValuesPackAtEightByteBoundaries) {
  // The explicit uint64_t matters in a variadic call, where a bare 7 would be passed as an int. 1
  // << 40 doesn't fit in 32 bits, so a shortened element would show.
  zq_array_t* ids = qopl_rmf::RMMakeArray(ZQ_UINT64, 2, uint64_t{7}, uint64_t{1} << 40);
  zq_structured_data_t* sd = qopl_rmf::RMMakeSdImm(3, ZQ_UINT32, 5u, ZQ_CHAR_PTR, "abc", ZQ_UINT64_ARRAY, ids);
  zq_value_t v;
  v.ptr_sd = sd;
  size_t size = qopl_rmf::RMSizeValue(ZQ_SD_PTR, v);
  EXPECT_EQ(size % 8, 0u);
  // Elements of uint64_t give the buffer 8-byte alignment. The extra word is slack: a size of 64
  // gives 9 words.
  std::vector<uint64_t> buffer(size / 8 + 1, 0);
  char* cursor = reinterpret_cast<char*>(buffer.data());
  zq_value_t copy = qopl_rmf::RMCopyValue(ZQ_SD_PTR, v, &cursor);
  // The copy must use exactly the bytes RMSizeValue announced, since callers size their buffers by
  // it.
  EXPECT_EQ(static_cast<size_t>(cursor - reinterpret_cast<char*>(buffer.data())), size);
  // Compares encodings because the two values hold different pointers. The copy lives inside
  // buffer and is not freed on its own.
  EXPECT_EQ(zq::wire::encodeC(ZQ_SD_PTR, copy), zq::wire::encodeC(ZQ_SD_PTR, v));
  EXPECT_STREQ(copy.ptr_sd->elems[1].value.ptr_char, "abc");
  zq_free_value(ZQ_SD_PTR, v);
  zq_value_t a;
  a.ptr_array = ids;
  // ids is freed separately after sd, so the structured data must hold its own copy of the array.
  zq_free_value(ZQ_UINT64_ARRAY, a);
  // An empty array is the shared constant, compared by address and not freed here.
  EXPECT_EQ(qopl_rmf::RMMakeArray(ZQ_UINT32, 0), cu_ptr_empty_array);
}

TEST(Framework, ExceptionsAndResponseRecordsMapToErrors) {
  // The failed call's name must survive into the message, as must the text of a plain std
  // exception below.
  qopl_rmf::RMOperError oper(__func__, __LINE__, __FILE__, "pthread_mutex_init", EAGAIN);
  cu_error_t* e = qopl_rmf::RMMapExceptionToError(oper);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->message.find("pthread_mutex_init"), std::string::npos);
  cu_rel_error_1(e);
  cu_error_t* g = qopl_rmf::RMMapExceptionToError(std::runtime_error("boom"));
  EXPECT_NE(g->message.find("boom"), std::string::npos);
  cu_rel_error_1(g);
  mc_errnum_t ok{0, const_cast<char*>("")}, gone{0x10008, const_cast<char*>("no such resource")};
  // Error number 0 means success and maps to null, so there is nothing to release; a non-zero one
  // keeps its number and text.
  EXPECT_EQ(qopl_rmf::RMMapRspToError(&ok, qopl_rmf::RMRspMap, qopl_rmf::RMRspMapSize, 1), nullptr);
  cu_error_t* m = qopl_rmf::RMMapRspToError(&gone, qopl_rmf::RMRspMap, qopl_rmf::RMRspMapSize, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->error_id, 0x10008);
  EXPECT_EQ(m->message, "no such resource");
  cu_rel_error_1(m);
}

}  // namespace
}  // namespace qopl_rmf2v
