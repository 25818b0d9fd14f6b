// The response objects of the daemon's RMC exchanges: resource definition, resource-handle
// validation, class definitions, node count, the class and attribute queries that complete a
// class record, the quorum-type query and the peer-domain registration.
//
// Each object with a bundle locks it, does its work, counts its answer down (or sets its counter
// to 0), signals and unlocks; errors found are kept (owned) for the asking thread, which reads
// them with the bundle locked after its wait. A record with an error is skipped and traced; an
// attribute of an unexpected type is ignored.
// Threads: processResponse runs on the session's dispatch thread (through the completion
// callback), or on the asking thread for a synchronous query.
#pragma once

#include <cstdint>
#include <vector>

#include "daemon/core/rmc_exchange.h"

class ClassInfo;
class DROMA;

// Releases a kept error.
struct KeptError {
  KeptError() = default;
  ~KeptError();
  KeptError(const KeptError&) = delete;
  KeptError& operator=(const KeptError&) = delete;
  void set(cu_error_t* error);
  // Hands the error over (the caller owns it).
  cu_error_t* take();
  cu_error_t* get() const { return its_Error; }

 private:
  cu_error_t* its_Error = nullptr;
};

class DefResp : public RMACDefineResourceResponseV1 {
 public:
  void processIndividualResponse(const void* record, unsigned index, void* data) override;
};

class ValidRHResp : public RMACValidateRHResponseV1 {
 public:
  explicit ValidRHResp(BundlePtr cond) : pCond(std::move(cond)) {}
  void processIndividualResponse(const void* record, unsigned index, void* data) override;
  // The error (owned by the response) and whether RMC reported a resource gone.
  void getError(cu_error_t*& error, bool& gone);
  // The handles RMC reported gone, in the order of the answer.
  const std::vector<zq_resource_handle_t>& goneHandles() const { return its_Gone; }

 private:
  KeptError pError;
  BundlePtr pCond;
  bool rsrcGone = false;
  std::vector<zq_resource_handle_t> its_Gone;
};

class QdefClsResp : public RMACQdefResClassResponseV1 {
 public:
  explicit QdefClsResp(DROMA* droma) : pDROMA(droma) {}
  int processResponse() override;
  void processIndividualResponse(const void* record, unsigned index, void* data) override;

 private:
  DROMA* pDROMA;
};

class NodeCntResp : public RMACEnumerateResourcesResponseV1 {
 public:
  explicit NodeCntResp(DROMA* droma) : pItsDROMA(droma) {}
  int processResponse() override;
  bool getErr() const { return err; }

 private:
  DROMA* pItsDROMA;
  bool err = false;
};

// The counters of the class-attribute exchange, one per query.
enum ClassQueryCounter { CLS_ATTRS = 0, PATTR_NAMES = 1, OPSTATE_DEF = 2, OPQUORUM_DEF = 3, HEALTH_DEF = 4 };

class QryClsPAttrResp : public RMACQueryResourceClassResponseV1 {
 public:
  // droma: whose class records name the classes the attributes name.
  QryClsPAttrResp(DROMA* droma, ClassInfo* info, BundlePtr cond)
      : pDROMA(droma), pClass(info), pCond(std::move(cond)) {}
  int processResponse() override;
  cu_error_t* getError() const { return pError.get(); }

 private:
  DROMA* pDROMA;
  ClassInfo* pClass;
  KeptError pError;
  BundlePtr pCond;
};

class QdefPAttrResp : public RMACQdefPAttrResponseV1 {
 public:
  QdefPAttrResp(ClassInfo* info, BundlePtr cond) : pClass(info), pCond(std::move(cond)) {}
  int processResponse() override;
  cu_error_t* getError() const { return pError.get(); }

 private:
  ClassInfo* pClass;
  KeptError pError;
  BundlePtr pCond;
};

// The three dynamic-attribute definition responses: each looks for one attribute among the
// definitions, marks its bit as queried and records whether the class has it.
class QdefDAttrRespBase : public RMACQdefDAttrResponseV1 {
 public:
  int processResponse() override;
  cu_error_t* getError() const { return pError.get(); }

 protected:
  QdefDAttrRespBase(ClassInfo* info, BundlePtr cond, const char* attribute, uint32_t bit, int counter)
      : pClass(info), pCond(std::move(cond)), its_Attr(attribute), its_Bit(bit), its_Counter(counter) {}
  // Stores whether the class has the attribute; may package an error for its absence.
  virtual void record(bool found) = 0;

  ClassInfo* pClass;
  KeptError pError;
  BundlePtr pCond;

 private:
  const char* its_Attr;
  uint32_t its_Bit;
  int its_Counter;
};

class QdefDAttrResp : public QdefDAttrRespBase {
 public:
  QdefDAttrResp(ClassInfo* info, BundlePtr cond) : QdefDAttrRespBase(info, std::move(cond), "OpState", 1, OPSTATE_DEF) {}

 protected:
  void record(bool found) override;
};

class QdefDAttrRBOQResp : public QdefDAttrRespBase {
 public:
  QdefDAttrRBOQResp(ClassInfo* info, BundlePtr cond)
      : QdefDAttrRespBase(info, std::move(cond), "OpQuorumState", 2, OPQUORUM_DEF) {}

 protected:
  void record(bool found) override;
};

class QdefDAttrHealthResp : public QdefDAttrRespBase {
 public:
  QdefDAttrHealthResp(ClassInfo* info, BundlePtr cond)
      : QdefDAttrRespBase(info, std::move(cond), "HealthState", 4, HEALTH_DEF) {}

 protected:
  void record(bool found) override;
};

class QuorumTypeEvntRgstrResp : public RMACQueryResourceClassResponseV1 {
 public:
  QuorumTypeEvntRgstrResp(DROMA* droma, BundlePtr cond) : pDROMA(droma), pCond(std::move(cond)) {}
  int processResponse() override;
  cu_error_t* getError() const { return pError.get(); }

 private:
  DROMA* pDROMA;
  KeptError pError;
  BundlePtr pCond;
  [[maybe_unused]] mc_registration_id_t id = 0;
};

class PeerDomainEvntRgstrResp : public RegistrationResponse {
 public:
  explicit PeerDomainEvntRgstrResp(BundlePtr cond) : pCond(std::move(cond)) {}
  int processResponse() override;
  cu_error_t* getError() const { return pError.get(); }
  mc_registration_id_t getRegID() const { return id; }

 private:
  KeptError pError;
  BundlePtr pCond;
  mc_registration_id_t id = 0;
};

// The attribute of the given name among a record's attributes, or null.
const mc_attribute_t* findAttribute(const mc_attribute_t* attrs, uint32_t count, const char* name);
// Reads a 32-bit number of type ZQ_UINT32 or ZQ_INT32; false for any other type.
bool readNumber32(const mc_attribute_t& attr, uint32_t* out);
