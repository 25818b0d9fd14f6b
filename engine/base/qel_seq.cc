/*
 * Links and unlinks elements without allocating or deleting them, keeping head, tail and count in
 * step.
 */
#include "engine/base/qel_seq.h"

void QelSeq::addAsFirst(Element* e) {
  if (iv_pHead == nullptr) {
    iv_pHead = iv_pTail = e;
    e->iv_pNext = nullptr;
  } else {
    e->iv_pNext = iv_pHead;
    iv_pHead = e;
  }
  ++iv_uNumOfElems;
}

void QelSeq::addAsLast(Element* e) {
  if (iv_pTail != nullptr) {
    iv_pTail->iv_pNext = e;
  } else {
    iv_pHead = e;
  }
  iv_pTail = e;
  // An element removed earlier may still carry its old link.
  e->iv_pNext = nullptr;
  ++iv_uNumOfElems;
}

bool QelSeq::removeFirst() {
  if (iv_pHead == nullptr) return false;
  // One element left: the tail must go null too, or addAsLast would append behind the removed one.
  if (iv_pHead == iv_pTail) {
    iv_pHead = iv_pTail = nullptr;
  } else {
    iv_pHead = iv_pHead->iv_pNext;
  }
  --iv_uNumOfElems;
  return true;
}

void QelSeq::removeAll() {
  while (iv_uNumOfElems != 0) removeFirst();
}
