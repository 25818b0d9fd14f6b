/*
 * Creates, restores, stores and re-offsets time references, and applies a reference's offset to a
 * timeout. A stored reference holds persistent handles, which are resolved through the structure
 * part's current dictionary, so that dictionary must be in place before a restore. Destruction and
 * offset changes reach the registry only while one is installed.
 */
#include "engine/base/qel_time_ref.h"

namespace {
QelImmStr::Dictionary* structureDictionary() { return QelGlobPartFor<QelPart::Structure>::current; }
}  // namespace

// Relies on iv_fLocal being declared before iv_uOffsetFromGMT: members initialise in that order,
// and the choice of offset reads the flag.
QelTime::Ref::Ref(QelImmStr::Handle* id, QelImmStr::Handle* description, unsigned offset)
    : iv_strId(id), iv_strDescription(description), iv_fLocal(offset == LOCAL_OFFSET),
      iv_uOffsetFromGMT(iv_fLocal ? getLocalOffsetFromGMT() : offset) {}

QelTime::Ref::Ref(const PersistentDescriptor* d)
    : iv_strId(structureDictionary()->locateHandle(d->hId)),
      iv_strDescription(structureDictionary()->locateHandle(d->hDescription)),
      iv_fLocal(d->fLocal != 0), iv_uOffsetFromGMT(d->uOffsetFromGMT) {}

QelTime::Ref::~Ref() {
  if (cv_pRegistry) cv_pRegistry->removeTimeRef(this);
}

QelTime::Ref* QelTime::Ref::Factory::restoreObject(const PersistentDescriptor* descriptor) {
  Ref* ref = new Ref(descriptor);
  if (cv_pRegistry) cv_pRegistry->addOrReplaceTimeRef(ref);
  return ref;
}

void QelTime::Ref::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hId = iv_strId.getPersistentHandle();
  d->hDescription = iv_strDescription.getPersistentHandle();
  d->fLocal = iv_fLocal ? 1 : 0;
  d->uOffsetFromGMT = iv_uOffsetFromGMT;
}

int QelTime::Ref::setOffsetFromGMT(unsigned offset) {
  iv_fLocal = offset == LOCAL_OFFSET;
  unsigned newOffset = iv_fLocal ? getLocalOffsetFromGMT() : offset;
  if (newOffset == iv_uOffsetFromGMT) return 0;
  // Must run before the field is overwritten, since the registry is given the old offset as well
  // as the new one.
  if (cv_pRegistry) cv_pRegistry->adjustTimeouts(iv_strId.getHandle(), iv_uOffsetFromGMT, newOffset);
  iv_uOffsetFromGMT = newOffset;
  handlePersistentUpdate();
  return 1;
}

QelTimeout::QelTimeout(unsigned begDate, unsigned begTime, unsigned endDate, unsigned endTime,
                       QelTime::Ref* ref)
    : Interval(begDate, begTime, endDate, endTime) {
  if (ref) setTimeRef(ref);
}

void QelTimeout::setTimeRef(QelTime::Ref* ref) {
  if (!ref) {
    iv_strTimeRefId.setToNull();
    return;
  }
  iv_strTimeRefId = ref->getId();
  subOffsetFromGMT(ref->getOffsetFromGMT());
}
