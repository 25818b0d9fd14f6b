#include "event_delivery/lib/sl_list.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "event_delivery/lib/ed_common.h"

namespace {
constexpr int kGrowBy = 5;

bool has_items(const SL_List* list) { return list != nullptr && list->items != nullptr; }
}  // namespace

SL_List* SL_Create() {
  auto* list = static_cast<SL_List*>(calloc(1, sizeof(SL_List)));
  if (list == nullptr) fatal_memory_error();
  return list;
}

int SL_InsLast(SL_List* list, void* item) {
  if (list == nullptr) return 0;
  if (list->count >= list->capacity) {
    int capacity = list->capacity + kGrowBy;
    void* grown = realloc(list->items, sizeof(void*) * capacity);
    if (grown == nullptr) return 0;
    list->items = static_cast<void**>(grown);
    list->capacity = capacity;
  }
  list->items[list->count++] = item;
  return 1;
}

int SL_FindPos(const SL_List* list, const void* key, SL_MatchFn match) {
  if (!has_items(list) || match == nullptr) return -1;
  for (int i = 0; i < list->count; ++i) {
    if (match(list->items[i], key) == 1) return i;
  }
  return -1;
}

void* SL_Find(const SL_List* list, const void* key, SL_MatchFn match) {
  int pos = SL_FindPos(list, key, match);
  return pos < 0 ? nullptr : list->items[pos];
}

int SL_Delete(SL_List* list, void* item, SL_DestroyFn destroy) {
  if (!has_items(list)) return -1;
  for (int i = 0; i < list->count; ++i) {
    if (list->items[i] != item) continue;
    if (destroy != nullptr) destroy(item);
    memmove(&list->items[i], &list->items[i + 1], sizeof(void*) * (list->count - i - 1));
    --list->count;
    return i;
  }
  return -1;
}

void SL_DelAll(SL_List* list, SL_DestroyFn destroy) {
  if (list == nullptr) return;
  if (destroy != nullptr) {
    for (int i = 0; i < list->count; ++i) destroy(list->items[i]);
  }
  free(list->items);
  free(list);
}

int SL_Walk(const SL_List* list, SL_WalkFn fn) {
  if (!has_items(list) || fn == nullptr) return 0;
  for (int i = 0; i < list->count; ++i) {
    int rc = fn(list->items[i], i + 1);
    if (rc == 0) return 1;
    if (rc == -1) return 0;
  }
  return 0;
}

int SL_Walk2(const SL_List* list, SL_Walk2Fn fn, void* user) {
  if (!has_items(list) || fn == nullptr) return 0;
  for (int i = 0; i < list->count; ++i) {
    int rc = fn(list->items[i], user);
    if (rc == 0) return 1;
    if (rc == -1) return 0;
  }
  return 0;
}

// The C library's classes take an unsigned char value or EOF; a plain char may arrive negative.
static int as_uchar(int c) { return c == EOF ? c : static_cast<unsigned char>(c); }

int krt_isalnum(int c) { return isalnum(as_uchar(c)); }
int krt_iscntrl(int c) { return iscntrl(as_uchar(c)); }
int krt_isdigit(int c) { return isdigit(as_uchar(c)); }
int krt_isspace(int c) { return isspace(as_uchar(c)); }
int krt_toupper(int c) { return toupper(as_uchar(c)); }
