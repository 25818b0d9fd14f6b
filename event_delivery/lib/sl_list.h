// Growable list of item pointers (SL_ operations) and the character classification used by the
// configuration reader, the filters and the code-set converter.
// A list has no lock: the owner serialises writers; concurrent readers of an unchanging list
// are fine. Items keep append order; the list owns only its array, never the items.
#pragma once

struct SL_List {
  void** items;   // array of item pointers
  int capacity;   // slots in `items`
  int count;      // items in use
};

typedef int (*SL_MatchFn)(void* item, const void* key);
typedef void (*SL_DestroyFn)(void* item);
typedef int (*SL_WalkFn)(void* item, int position);
typedef int (*SL_Walk2Fn)(void* item, void* user);

// A new, empty list record (zeroed); ends the process when memory runs out.
SL_List* SL_Create();
int SL_InsLast(SL_List* list, void* item);
int SL_FindPos(const SL_List* list, const void* key, SL_MatchFn match);
void* SL_Find(const SL_List* list, const void* key, SL_MatchFn match);
int SL_Delete(SL_List* list, void* item, SL_DestroyFn destroy);
void SL_DelAll(SL_List* list, SL_DestroyFn destroy);
int SL_Walk(const SL_List* list, SL_WalkFn fn);
int SL_Walk2(const SL_List* list, SL_Walk2Fn fn, void* user);

int krt_isalnum(int c);
int krt_iscntrl(int c);
int krt_isdigit(int c);
int krt_isspace(int c);
int krt_toupper(int c);
