/*
 * Links and unlinks elements that carry their own links. Insertion goes through addBefore or
 * addAfter on a linked neighbour, except into an empty list, where linkFirstIntoEmpty sets both
 * ends. An element that is already linked first leaves its old list through remove, which keeps
 * that list's count right.
 */
#include "engine/base/qel_list.h"

QelList::Element::~Element() {
  if (iv_pList != nullptr) iv_pList->remove(this);
}

void QelList::Element::addBefore(Element* e) {
  // Placing e next to itself, or where it already is, would unlink the reference first.
  if (e == this || (e->iv_pList == iv_pList && iv_pPrev == e)) return;
  // Must come before e's links are overwritten, since remove reads them to join the old
  // neighbours.
  if (e->iv_pList != nullptr) e->iv_pList->remove(e);
  e->iv_pPrev = iv_pPrev;
  if (iv_pPrev != nullptr) {
    iv_pPrev->iv_pNext = e;
  } else {
    iv_pList->iv_pHead = e;
  }
  iv_pPrev = e;
  e->iv_pList = iv_pList;
  e->iv_pNext = this;
  // A move within one list leaves the count as it was, because remove has already subtracted one.
  ++iv_pList->iv_uNumOfElems;
}

void QelList::Element::addAfter(Element* e) {
  if (e == this || (e->iv_pList == iv_pList && iv_pNext == e)) return;
  if (e->iv_pList != nullptr) e->iv_pList->remove(e);
  e->iv_pNext = iv_pNext;
  if (iv_pNext != nullptr) {
    iv_pNext->iv_pPrev = e;
  } else {
    iv_pList->iv_pTail = e;
  }
  iv_pNext = e;
  e->iv_pList = iv_pList;
  e->iv_pPrev = this;
  ++iv_pList->iv_uNumOfElems;
}

void QelList::linkFirstIntoEmpty(Element* e) {
  if (e->iv_pList != nullptr) e->iv_pList->remove(e);
  e->iv_pList = this;
  e->iv_pPrev = nullptr;
  e->iv_pNext = nullptr;
  iv_pHead = iv_pTail = e;
  iv_uNumOfElems = 1;
}

void QelList::addAsFirst(Element* e) {
  if (iv_pHead == nullptr) {
    linkFirstIntoEmpty(e);
  } else {
    iv_pHead->addBefore(e);
  }
}

void QelList::addAsLast(Element* e) {
  if (iv_pTail == nullptr) {
    linkFirstIntoEmpty(e);
  } else {
    iv_pTail->addAfter(e);
  }
}

bool QelList::remove(Element* e) {
  if (e->iv_pList != this) return false;
  if (e->iv_pPrev != nullptr) {
    e->iv_pPrev->iv_pNext = e->iv_pNext;
  } else {
    iv_pHead = e->iv_pNext;
  }
  if (e->iv_pNext != nullptr) {
    e->iv_pNext->iv_pPrev = e->iv_pPrev;
  } else {
    iv_pTail = e->iv_pPrev;
  }
  e->iv_pPrev = e->iv_pNext = nullptr;
  e->iv_pList = nullptr;
  --iv_uNumOfElems;
  return true;
}

// Each remove advances the head, so the loop ends with head and tail null and the count at 0.
void QelList::removeAll() {
  while (iv_pHead != nullptr) remove(iv_pHead);
}
