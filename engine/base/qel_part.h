// Kinds of engine memory parts, as tags for the typed allocators and the pool-backed sets.
//
// Admin, Schedule and Structure are the global parts; Request is the part of one request. The
// classes are declared here so that sets and allocators can name their part while the parts
// themselves are defined with the memory subsystem (`class QelPart::Structure { ... };`).
// Threads: declarations only.
#pragma once

class QelPart {
 public:
  class Admin;
  class Schedule;
  class Structure;
  class Request;
};
