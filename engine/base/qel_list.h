// Intrusive doubly linked list of engine objects, and its typed view QelListFor.
//
// The links live inside the elements, so linking allocates nothing; an element knows its list,
// which makes contains() and remove() constant time and lets an element unlink itself when it is
// destroyed. The list never owns its elements.
// Threads: none of its own; used under the engine lock only.
// Invariants: an Element subobject is in at most one list; iv_pList is non-null exactly while it is
// linked; walking iv_pNext from the head (iv_pPrev from the tail) visits iv_uNumOfElems elements.
#pragma once

class QelList {
 public:
  class Element {
   public:
    Element() = default;
    // Links belong to the object's identity: a copy starts unlinked, assignment keeps them.
    Element(const Element&) {}
    Element& operator=(const Element&) { return *this; }
    virtual ~Element();

    // Links e directly before (after) this element, which must be linked. If e is linked anywhere,
    // it is moved, which also covers moving it within this element's list.
    void addBefore(Element* e);
    void addAfter(Element* e);

    QelList* getList() const { return iv_pList; }
    bool isInList() const { return iv_pList != nullptr; }
    Element* getListNextElement() const { return iv_pNext; }
    Element* getListPrevElement() const { return iv_pPrev; }

   private:
    friend class QelList;
    QelList* iv_pList = nullptr;
    Element* iv_pPrev = nullptr;
    Element* iv_pNext = nullptr;
  };

  class Cursor {
   public:
    explicit Cursor(const QelList& list) : iv_pList(&list) {}
    bool setToFirst() { return (iv_pElem = iv_pList->iv_pHead) != nullptr; }
    bool setToLast() { return (iv_pElem = iv_pList->iv_pTail) != nullptr; }
    // Defined only while the cursor is on an element.
    bool setToNext() { return (iv_pElem = iv_pElem->iv_pNext) != nullptr; }
    bool isValid() const { return iv_pElem != nullptr; }
    Element* element() const { return iv_pElem; }

   private:
    const QelList* iv_pList;
    Element* iv_pElem = nullptr;
  };

  QelList() = default;
  QelList(const QelList&) = delete;
  QelList& operator=(const QelList&) = delete;
  // Unlinks every element; the elements themselves survive.
  ~QelList() { removeAll(); }

  const unsigned& numberOfElements() const { return iv_uNumOfElems; }
  bool isEmpty() const { return iv_uNumOfElems == 0; }
  Element* getFirstElement() const { return iv_pHead; }
  Element* getLastElement() const { return iv_pTail; }

  void add(Element* e) { addAsLast(e); }
  void addAsFirst(Element* e);
  void addAsLast(Element* e);
  bool contains(const Element* e) const { return e->iv_pList == this; }
  // False, with nothing changed, when e is not linked in this list.
  bool remove(Element* e);
  // The cursor stays on the now unlinked element, whose next link is null.
  bool removeAt(const Cursor& c) { return remove(c.element()); }
  void removeAll();

 private:
  void linkFirstIntoEmpty(Element* e);

  Element* iv_pHead = nullptr;
  Element* iv_pTail = nullptr;
  unsigned iv_uNumOfElems = 0;
};

// Typed view: Owner is a tag naming the list, so that T can be an element of several lists by
// deriving from one QelListFor<Tag, T>::Element per tag. Null converts to null both ways.
template <class Owner, class T>
class QelListFor : public QelList {
 public:
  class Element : public QelList::Element {
   public:
    ~Element() override = default;
    QelListFor* getList() const { return static_cast<QelListFor*>(QelList::Element::getList()); }
    bool isInList() const { return QelList::Element::isInList(); }
  };

  class Cursor : public QelList::Cursor {
   public:
    explicit Cursor(const QelListFor& list) : QelList::Cursor(list) {}
    T* element() const { return fromLink(QelList::Cursor::element()); }
  };

  static QelList::Element* toLink(T* p) { return p ? static_cast<Element*>(p) : nullptr; }
  static const QelList::Element* toLink(const T* p) {
    return p ? static_cast<const Element*>(p) : nullptr;
  }
  static T* fromLink(QelList::Element* e) {
    return e ? static_cast<T*>(static_cast<Element*>(e)) : nullptr;
  }

  void add(T* p) { QelList::add(toLink(p)); }
  void addAsFirst(T* p) { QelList::addAsFirst(toLink(p)); }
  void addAsLast(T* p) { QelList::addAsLast(toLink(p)); }
  bool contains(const T* p) const { return QelList::contains(toLink(p)); }
  bool remove(T* p) { return QelList::remove(toLink(p)); }
  bool removeAt(const Cursor& c) { return QelList::removeAt(c); }
  T* getFirstElement() const { return fromLink(QelList::getFirstElement()); }
  T* getLastElement() const { return fromLink(QelList::getLastElement()); }
};
