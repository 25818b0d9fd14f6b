/*
 * Builds the exception text from its arguments: "Node::Node", "new" and 12 give "Node::Node: new
 * failed, error 12."
 */
#include "daemon/core/oper_error.h"

#include "platform/cu/exception.h"

void throwOperError(const char* function, int line, const char* file, const char* call,
                    int errorNumber) {
  throw qopl_base::CErrorException(function, static_cast<unsigned>(line), file, nullptr, 0x10001,
                                   nullptr, 0, 0, "%1$s: %2$s failed, error %3$d.\n", function,
                                   call, errorNumber);
}
