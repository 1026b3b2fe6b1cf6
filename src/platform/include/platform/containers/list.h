// Doubly linked list of untyped values. The head is the ring's sentinel: its
// links are the last and the first item (itself when empty), and its item()
// is null, which is how every walk stops. Values are owned only through the
// release function: without one the list never frees a value.
//
// Heads and items come from the standard allocation, which raises
// std::bad_alloc when memory runs out; only ListInsertAfter reports that case
// itself.
#pragma once

#include <stddef.h>

struct list_item;

struct list_linkage {
  virtual list_item* item() = 0;
  virtual ~list_linkage() = default;
  list_linkage* prev = nullptr;
  list_linkage* next = nullptr;
};

struct list_item : list_linkage {
  list_item* item() override { return this; }
  void* value = nullptr;
};

struct struct_list : list_linkage {
  struct_list() {
    prev = this;
    next = this;
  }
  ~struct_list() override;
  list_item* item() override { return nullptr; }
  char* name = nullptr;
  size_t count = 0;
  void (*release)(void*) = nullptr;
};

extern "C" {

typedef void (*list_release_fn)(void* value);
typedef int (*list_cmp_fn)(const void* value, const void* key);
typedef void* (*list_copy_fn)(void* value);
typedef int (*list_filter_fn)(void* value);

struct_list* ListInit(const char* name, list_release_fn release);
void ListFree(struct_list* list);
const char* ListName(struct_list* list);
size_t ListSize(struct_list* list);
int ListRename(struct_list* list, const char* name);
int ListPrepend(struct_list* list, void* value);
int ListAppend(struct_list* list, void* value);
int ListInsert(struct_list* list, list_item* after, void* value);
int ListInsertAfter(struct_list* list, list_item* after, void* value);
list_item* ListFirst(struct_list* list);
list_item* ListLast(struct_list* list);
list_item* ListIteratorNext(list_item* item);
list_item* ListIteratorPrev(list_item* item);
void* ListIteratorValue(list_item* item);
void* ListPopFirst(struct_list* list);
void* ListPopLast(struct_list* list);
void ListClear(struct_list* list);
list_item* ListIteratorRemove(struct_list* list, list_item* item, int release);
list_item* ListRemove(struct_list* list, void* value, int release);
void* ListFind(struct_list* list, const void* key, list_cmp_fn cmp);
list_item* ListFindIterator(struct_list* list, const void* key, list_cmp_fn cmp);
void* ListFindPop(struct_list* list, const void* key, list_cmp_fn cmp);
void ListFindRemoveAll(struct_list* list, const void* key, list_cmp_fn cmp);
int ListAppendCheck(struct_list* list, void* value, list_cmp_fn cmp);
int ListAppendIgnore(struct_list* list, void* value, list_cmp_fn cmp);
int ListAppendList(struct_list* list, struct_list* other, list_copy_fn copy);
int ListAppendListCheck(struct_list* list, struct_list* other, list_copy_fn copy, list_cmp_fn cmp);
struct_list* ListInitCopy(struct_list* list, list_copy_fn copy, list_filter_fn filter);
void ListIteratorReplace(struct_list* list, list_item* item, void* value);
void ListIteratorReplaceValues(list_item* a, list_item* b);
int ListCmp(const void* a, const void* b);

}  // extern "C"
