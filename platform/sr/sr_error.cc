/*
 * Turns failures inside the registry into platform exceptions. A catch block calls
 * rethrowAsPlatform, which picks an error id by the exception's type; throwSrError then finds the
 * message for that id and throws it packaged with the detail text.
 */
#include "platform/sr/sr_error.h"

#include <cstdarg>
#include <new>

#include "platform/sr/sr_block.h"
#include "platform/sr/sr_registry.h"
#include "platform/sr/sr_store.h"
#include "platform/sr/value_codec.h"

namespace zq::sr {

namespace {

struct Text {
  int msgNum;
  const char* text;
};

// An id outside the switch falls back to message 3 with the bare detail as its text.
Text textOf(SrErrorId id) {
  switch (id) {
    case SR_ERR_BAD_BLOCK: return {1, "The registry change block is not valid: %1$s."};
    case SR_ERR_OLD_BLOCK: return {2, "The registry change block is older than the committed configuration: %1$s."};
    case SR_ERR_STATE: return {3, "The registry operation is not possible now: %1$s."};
    case SR_ERR_STORE: return {4, "The registry store failed: %1$s."};
    case SR_ERR_ARGUMENT: return {5, "The registry request is not valid: %1$s."};
    case SR_ERR_SELECTION: return {6, "The selection string is not valid: %1$s."};
    case SR_ERR_NO_ROW: return {7, "The resource handle is not known: %1$s."};
  }
  return {3, "%1$s"};
}

}  // namespace

void throwSrError(const char* function, unsigned line, SrErrorId id, const std::string& detail) {
  Text t = textOf(id);
  cu_error_t* err = nullptr;
  cu_pkg_error_1(&err, id, nullptr, SR_CATALOG, 1, t.msgNum, t.text, detail.c_str());
  throw qopl_base::CErrorException(function, line, __FILE__, err);
}

// The bare throw gives the exception in flight back its type so that the handlers can sort it;
// with none in flight it ends the process. Specific types stand before general ones: BlockError,
// for one, is a std::runtime_error, so std::exception has to come last.
void rethrowAsPlatform(const char* function, unsigned line) {
  try {
    throw;
  } catch (const qopl_base::CException&) {
    throw;
  } catch (const BlockError& e) {
    throwSrError(function, line, SR_ERR_BAD_BLOCK, e.what());
  } catch (const ValueError& e) {
    throwSrError(function, line, SR_ERR_BAD_BLOCK, e.what());
  } catch (const RegistryError& e) {
    throwSrError(function, line, e.kind == RegistryError::OLD_BLOCK ? SR_ERR_OLD_BLOCK : SR_ERR_STATE,
                 e.what());
  } catch (const StoreError& e) {
    throwSrError(function, line, SR_ERR_STORE, e.what());
  } catch (const std::bad_alloc&) {
    throwSrError(function, line, SR_ERR_STORE, "out of memory");
  } catch (const std::exception& e) {
    throwSrError(function, line, SR_ERR_STATE, e.what());
  }
}

void srTrace(int level, int point, const char* format, ...) {
  qopl_trace::TraceComponent* t = qopl_base::getPlatformTrace();
  // Checked before the arguments are touched, so a trace that is off costs no formatting.
  if (t == nullptr || !t->isOn(0, level)) return;
  va_list args;
  va_start(args, format);
  t->recordFmtStringV(0, level, point, format, args);
  va_end(args);
}

}  // namespace zq::sr
