// A model of Corosync's process-group client library for one member, linked into a test in
// place of the library: joining delivers the member's own join, a multicast is delivered back to
// it in order, the test can tell it of other members joining and leaving, and the test can make Corosync answer "try again" to every
// multicast for a while, as it does while it forms a membership.
//
// Threads: every call may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zq::corosync::model {

// This member's node id.
constexpr uint32_t kNode = 1;

// While held, every multicast is answered CS_ERR_TRY_AGAIN.
void hold(bool held);
// Multicasts answered "try again" so far.
size_t tryAgains();
// The messages Corosync took, in their order.
std::vector<std::string> taken();
// Wakes the member's dispatch (nothing to deliver): its thread looks at its clock again.
void poke();
// Corosync tells the member of a change of its group: every member (node id, pid) after it,
// and the ones that left and joined. Changes told at once are delivered in one dispatch.
using Member = std::pair<uint32_t, uint32_t>;
void change(const std::vector<Member>& all, const std::vector<Member>& left, const std::vector<Member>& joined);
// This member's pid in the group.
uint32_t pid();

}  // namespace zq::corosync::model
