// Intrusive singly linked sequence (a queue of history records), and its typed view QelSeqFor.
//
// Lighter than QelList: an element holds only its next link and does not know its sequence, so it
// must be taken out (removeFirst, removeAll) before it is deleted or added to another sequence.
// Threads: none of its own; used under the engine lock only.
// Invariants: iv_pHead and iv_pTail are both null exactly when the sequence is empty; following
// iv_pNext from the head reaches the tail after iv_uNumOfElems - 1 steps.
#pragma once

class QelSeq {
 public:
  class Element {
   public:
    Element() = default;
    Element(const Element&) {}
    Element& operator=(const Element&) { return *this; }
    Element* getSeqNextElement() const { return iv_pNext; }

   private:
    friend class QelSeq;
    Element* iv_pNext = nullptr;
  };

  QelSeq() = default;
  QelSeq(const QelSeq&) = delete;
  QelSeq& operator=(const QelSeq&) = delete;
  ~QelSeq() { removeAll(); }

  void add(Element* e) { addAsLast(e); }
  void addAsFirst(Element* e);
  void addAsLast(Element* e);
  // False on an empty sequence. The removed element's next link is left as it was.
  bool removeFirst();
  void removeAll();

  Element* getFirstElement() const { return iv_pHead; }
  Element* getLastElement() const { return iv_pTail; }
  const unsigned& numberOfElements() const { return iv_uNumOfElems; }
  bool isEmpty() const { return iv_uNumOfElems == 0; }

 private:
  Element* iv_pHead = nullptr;
  Element* iv_pTail = nullptr;
  unsigned iv_uNumOfElems = 0;
};

// Typed view; Owner is a tag naming the sequence. Null converts to null both ways.
template <class Owner, class T>
class QelSeqFor : public QelSeq {
 public:
  class Element : public QelSeq::Element {
   public:
    T* getSeqNextElement() const { return fromLink(QelSeq::Element::getSeqNextElement()); }
  };

  static QelSeq::Element* toLink(T* p) { return p ? static_cast<Element*>(p) : nullptr; }
  static T* fromLink(QelSeq::Element* e) {
    return e ? static_cast<T*>(static_cast<Element*>(e)) : nullptr;
  }

  void add(T* p) { QelSeq::add(toLink(p)); }
  T* getFirstElement() const { return fromLink(QelSeq::getFirstElement()); }
};
