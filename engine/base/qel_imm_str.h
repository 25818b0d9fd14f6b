// Interned strings: QelImmStr (a counted reference to one dictionary entry), its Handle (the
// entry), the key form String, and the abstract Dictionary that owns entries.
//
// A text is stored once per dictionary; two interned strings are equal exactly when their
// handles are the same object, so the engine compares and keys by handle. Every acquisition of
// a handle (acquireHandle, incUsage, a QelImmStr copy) is balanced by one release; at usage 0 the
// owning dictionary destroys the entry. The null string (no handle) reads as "<NULL>".
// Threads: none of its own; engine-lock thread only.
#pragma once

#include <cstring>

#include "engine/base/istring.h"

class QelImmStr {
 public:
  class Dictionary;

  // The key form of a text: the text and its length in bytes.
  class String {
   public:
    explicit String(const char* text);
    String(const char* text, unsigned length);
    const IString& getText() const { return iv_strText; }
    unsigned getTextLength() const { return iv_uTextLength; }
    // Length first, then bytes: negative, 0 or positive.
    static int compare(const String& key, const String& element);

   protected:
    IString iv_strText;
    unsigned iv_uTextLength;
  };

  // One dictionary entry.
  class Handle : public String {
   public:
    virtual Dictionary* getDictionary() const = 0;
    virtual ~Handle() = default;

   protected:
    explicit Handle(const String& text) : String(text) {}

   private:
    friend class QelImmStr;
    unsigned iv_uUsage = 1;
  };

  class Dictionary {
   public:
    Dictionary(Dictionary** ppCurrent, int trackUsage);
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    virtual ~Dictionary();

    // The entry of the text with one more usage; created with usage 1 when absent.
    virtual Handle* acquireHandle(const String& text) = 0;
    // The entry of the text or null; the usage is not touched.
    virtual Handle* locateHandle(const char* text);
    virtual Handle* locateHandle(const String& text) = 0;
    virtual Handle* locateHandle(void* persistentHandle) = 0;
    virtual Handle* acquireHandle(void* persistentHandle);
    virtual void* getPersistentHandle(Handle* handle) = 0;
    // Removes the entry from the dictionary and deletes it.
    virtual void destroyHandle(Handle* handle) = 0;

    Handle* acquireHandle(const char* text);
    bool isTrackingUsage() const { return iv_fTrackUsage; }
    void enableUsageTracking(int on) { iv_fTrackUsage = on != 0; }

   protected:
    // The entry of a text given as it is (no key form made for it), null when absent or when
    // the dictionary has no such shortcut; the usage is not touched.
    virtual Handle* findText(const char* text, unsigned length) { return nullptr; }
    // Called by the most derived dictionary's destructor, while its entries can still be freed.
    void detach();

   private:
    Dictionary** iv_ppDictionary;
    bool iv_fTrackUsage;
  };

  // Class-wide operations on bare handles; each accepts null.
  static const IString& getText(Handle* h) { return h ? h->getText() : cv_strNull; }
  static unsigned getTextLength(Handle* h) { return h ? h->getTextLength() : 0; }
  static unsigned getUsage(Handle* h) { return h ? h->iv_uUsage : 0; }
  static void setUsage(Handle* h, unsigned usage) {
    if (h) h->iv_uUsage = usage;
  }
  static void incUsage(Handle* h) {
    if (h) ++h->iv_uUsage;
  }
  static void decUsage(Handle* h);
  static void releaseHandle(Handle* h) { decUsage(h); }
  static Dictionary* getDictionary(Handle* h) { return h ? h->getDictionary() : nullptr; }
  static void* getPersistentHandle(Handle* h) {
    return h ? h->getDictionary()->getPersistentHandle(h) : nullptr;
  }
  static const IString& nullText() { return cv_strNull; }

  QelImmStr() = default;
  QelImmStr(const char* text, Dictionary* dictionary)
      : iv_pHandle(text ? dictionary->acquireHandle(text) : nullptr) {}
  explicit QelImmStr(Handle* h) : iv_pHandle(h) { incUsage(h); }
  QelImmStr(const QelImmStr& other) : iv_pHandle(other.iv_pHandle) { incUsage(iv_pHandle); }
  ~QelImmStr() { decUsage(iv_pHandle); }

  void setText(const char* text, Dictionary* dictionary);
  void setHandle(Handle* h);
  QelImmStr& operator=(const QelImmStr& other) {
    setHandle(other.iv_pHandle);
    return *this;
  }
  void setToNull() { setHandle(nullptr); }

  Handle* getHandle() const { return iv_pHandle; }
  const IString& getText() const { return getText(iv_pHandle); }
  unsigned getTextLength() const { return getTextLength(iv_pHandle); }
  bool isNull() const { return iv_pHandle == nullptr; }
  void* getPersistentHandle() const { return getPersistentHandle(iv_pHandle); }
  bool operator==(const QelImmStr& other) const { return iv_pHandle == other.iv_pHandle; }
  bool operator!=(const QelImmStr& other) const { return iv_pHandle != other.iv_pHandle; }

 private:
  Handle* iv_pHandle = nullptr;
  static const IString cv_strNull;
};

// Orders handles by their text. Collections walked "in handle order" use it so that every walk
// (queries, dumps, callbacks) is the same on every run, whatever the interned addresses are.
struct QelHandleTextLess {
  bool operator()(QelImmStr::Handle* a, QelImmStr::Handle* b) const {
    return std::strcmp(QelImmStr::getText(a), QelImmStr::getText(b)) < 0;
  }
};
