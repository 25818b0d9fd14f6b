/*
 * Keeps shared texts alive by counting their usages. A lookup by plain text tries findText first
 * and builds a String key only when that finds nothing. References let go through decUsage, which
 * has the entry's own dictionary destroy it at zero.
 */
#include "engine/base/qel_imm_str.h"

#include <cstring>

const IString QelImmStr::cv_strNull("<NULL>");

QelImmStr::String::String(const char* text)
    : iv_strText(text), iv_uTextLength(unsigned(std::strlen(text))) {}

QelImmStr::String::String(const char* text, unsigned length)
    : iv_strText(text), iv_uTextLength(length) {}

// Length decides before content, so "b" sorts before "aa": this is not alphabetical order.
int QelImmStr::String::compare(const String& key, const String& element) {
  if (key.iv_uTextLength != element.iv_uTextLength) {
    return key.iv_uTextLength < element.iv_uTextLength ? -1 : 1;
  }
  int r = std::memcmp(key.iv_strText.c_str(), element.iv_strText.c_str(), key.iv_uTextLength);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

QelImmStr::Dictionary::Dictionary(Dictionary** ppCurrent, int trackUsage)
    : iv_ppDictionary(ppCurrent), iv_fTrackUsage(trackUsage != 0) {
  if (iv_ppDictionary) *iv_ppDictionary = this;
}

QelImmStr::Dictionary::~Dictionary() { detach(); }

void QelImmStr::Dictionary::detach() {
  // Another dictionary may have taken over the slot since, so it is cleared only while it still
  // names this one.
  if (iv_ppDictionary && *iv_ppDictionary == this) *iv_ppDictionary = nullptr;
  iv_ppDictionary = nullptr;
}

QelImmStr::Handle* QelImmStr::Dictionary::acquireHandle(const char* text) {
  if (!text) return nullptr;
  const unsigned length = unsigned(std::strlen(text));
  if (Handle* h = findText(text, length)) {
    incUsage(h);
    return h;
  }
  // No incUsage here: this overload returns the entry with the new usage already counted.
  return acquireHandle(String(text, length));
}

QelImmStr::Handle* QelImmStr::Dictionary::locateHandle(const char* text) {
  if (!text) return nullptr;
  const unsigned length = unsigned(std::strlen(text));
  if (Handle* h = findText(text, length)) return h;
  return locateHandle(String(text, length));
}

QelImmStr::Handle* QelImmStr::Dictionary::acquireHandle(void* persistentHandle) {
  Handle* h = locateHandle(persistentHandle);
  incUsage(h);
  return h;
}

void QelImmStr::decUsage(Handle* h) {
  if (h && --h->iv_uUsage == 0) h->getDictionary()->destroyHandle(h);
}

void QelImmStr::setText(const char* text, Dictionary* dictionary) {
  decUsage(iv_pHandle);
  iv_pHandle = text ? dictionary->acquireHandle(text) : nullptr;
}

void QelImmStr::setHandle(Handle* h) {
  // Without this test, setting the same handle again at usage 1 would destroy the entry and then
  // keep it.
  if (h == iv_pHandle) return;
  decUsage(iv_pHandle);
  iv_pHandle = h;
  incUsage(h);
}
