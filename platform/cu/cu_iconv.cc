#include "platform/cu/cu_iconv.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

struct cu_iconv_s {
  iconv_t cd;
  std::mutex mu;
};

int cu_iconv_open_1(const char* codeset, unsigned flag, cu_iconv_t* out) {
  if (out == nullptr) return CU_ICONV_BAD_ARGUMENT;
  *out = nullptr;
  if (flag != CU_ICONV_SYS_TO_UTF8 && flag != CU_ICONV_UTF8_TO_SYS) return CU_ICONV_BAD_ARGUMENT;
  std::string system = (codeset && *codeset) ? codeset : nl_langinfo(CODESET);
  iconv_t cd = flag == CU_ICONV_SYS_TO_UTF8 ? iconv_open("UTF-8", system.c_str())
                                            : iconv_open(system.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    switch (errno) {
      case ENOMEM: return CU_ICONV_NO_MEMORY;
      case EMFILE: case ENFILE: return CU_ICONV_NO_RESOURCE;
      case EINVAL: return CU_ICONV_NOT_SUPPORTED;
      default: return CU_ICONV_NOT_SUPPORTED;
    }
  }
  auto* h = new (std::nothrow) cu_iconv_s;
  if (h == nullptr) {
    iconv_close(cd);
    return CU_ICONV_NO_MEMORY;
  }
  h->cd = cd;
  *out = h;
  return CU_ICONV_OK;
}

int cu_iconv_str_1(cu_iconv_t h, unsigned flags, const char* in, size_t* inLength, char** out,
                   size_t* outLength) {
  if (out != nullptr) *out = nullptr;
  if (h == nullptr || flags != 0 || in == nullptr || inLength == nullptr || out == nullptr ||
      outLength == nullptr) {
    return CU_ICONV_BAD_ARGUMENT;
  }
  size_t inSize = *inLength == 0 ? std::strlen(in) : *inLength;
  std::lock_guard<std::mutex> lock(h->mu);
  iconv(h->cd, nullptr, nullptr, nullptr, nullptr);  // fresh shift state per text
  size_t capacity = inSize * 4 + 16;
  char* buffer = static_cast<char*>(std::malloc(capacity));
  if (buffer == nullptr) return CU_ICONV_NO_MEMORY;
  char* src = const_cast<char*>(in);
  size_t srcLeft = inSize;
  size_t used = 0;
  for (bool flushing = false;;) {
    char* dst = buffer + used;
    size_t dstLeft = capacity - used - 1;  // room for the NUL
    size_t rc = flushing ? iconv(h->cd, nullptr, nullptr, &dst, &dstLeft)
                         : iconv(h->cd, &src, &srcLeft, &dst, &dstLeft);
    used = static_cast<size_t>(dst - buffer);
    if (rc != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;  // write the closing shift sequence of stateful code sets
      continue;
    }
    if (errno != E2BIG) {
      std::free(buffer);
      return CU_ICONV_BAD_INPUT;
    }
    size_t grown = capacity * 2;
    char* bigger = static_cast<char*>(std::realloc(buffer, grown));
    if (bigger == nullptr) {
      std::free(buffer);
      return CU_ICONV_NO_MEMORY;
    }
    buffer = bigger;
    capacity = grown;
  }
  buffer[used] = '\0';
  *inLength = inSize;
  *out = buffer;
  *outLength = used;
  return CU_ICONV_OK;
}

int cu_iconv_close_1(cu_iconv_t h) {
  if (h == nullptr) return CU_ICONV_BAD_ARGUMENT;
  iconv_close(h->cd);
  delete h;
  return CU_ICONV_OK;
}
