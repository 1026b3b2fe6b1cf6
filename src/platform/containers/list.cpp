// Doubly linked list of untyped values.
#include "platform/containers/list.h"

#include <stdlib.h>
#include <string.h>

#include <new>

namespace {

// Keeps untyped pointers in a ring of nodes in which the struct_list itself is the sentinel, so
// linking and unlinking need no case for an empty list or an end. Walks stop when item() gives
// null at the sentinel. LinkAfter and Unlink keep count in step with the ring. Clearing, replacing
// and removing with the release flag pass the value to the list's callback, if it has one, while
// pops hand the value to the caller. Searches treat a comparison result of 0 as a match.
void Release(struct_list* list, void* value) {
  if (list->release) list->release(value);
}

void LinkAfter(struct_list* list, list_linkage* at, list_item* item) {
  item->prev = at;
  item->next = at->next;
  at->next->prev = item;
  at->next = item;
  ++list->count;
}

// Removing the sole item joins the sentinel to itself, which is the empty state.
void Unlink(struct_list* list, list_item* item) {
  item->prev->next = item->next;
  item->next->prev = item->prev;
  item->prev = item->next = nullptr;
  --list->count;
}

list_item* NewItem(void* value) {
  list_item* item = new list_item;
  item->value = value;
  return item;
}

// Each node is unlinked and deleted before its value is released, so the callback sees a list
// without it. The first item is read afresh every round, so anything the callback adds is cleared
// too.
void ClearItems(struct_list* list) {
  while (list_item* item = list->next->item()) {
    Unlink(list, item);
    void* value = item->value;
    delete item;
    Release(list, value);
  }
}

}  // namespace

struct_list::~struct_list() {
  ClearItems(this);
  free(name);
}

extern "C" {

struct_list* ListInit(const char* name, list_release_fn release) {
  struct_list* list = new struct_list;
  if (name) {
    list->name = strdup(name);
    if (list->name == nullptr) {
      delete list;
      return nullptr;
    }
  }
  list->release = release;
  return list;
}

void ListFree(struct_list* list) { delete list; }

const char* ListName(struct_list* list) { return list ? list->name : nullptr; }

size_t ListSize(struct_list* list) { return list ? list->count : 0; }

int ListRename(struct_list* list, const char* name) {
  if (list == nullptr || name == nullptr) return -1;
  // Copying before the free keeps the old name if memory runs out and lets name be the list's own.
  char* copy = strdup(name);
  if (copy == nullptr) return -1;
  free(list->name);
  list->name = copy;
  return 0;
}

int ListPrepend(struct_list* list, void* value) {
  LinkAfter(list, list, NewItem(value));
  return 0;
}

int ListAppend(struct_list* list, void* value) {
  LinkAfter(list, list->prev, NewItem(value));
  return 0;
}

int ListInsert(struct_list* list, list_item* after, void* value) {
  // A null after means the end: list->prev is the last item, or the list itself when empty.
  LinkAfter(list, after ? static_cast<list_linkage*>(after) : list->prev, NewItem(value));
  return 0;
}

int ListInsertAfter(struct_list* list, list_item* after, void* value) {
  list_item* item = new (std::nothrow) list_item;
  if (item == nullptr) return 1;
  item->value = value;
  LinkAfter(list, after ? static_cast<list_linkage*>(after) : list->prev, item);
  return 0;
}

list_item* ListFirst(struct_list* list) { return list ? list->next->item() : nullptr; }

list_item* ListLast(struct_list* list) { return list ? list->prev->item() : nullptr; }

list_item* ListIteratorNext(list_item* item) { return item ? item->next->item() : nullptr; }

list_item* ListIteratorPrev(list_item* item) { return item ? item->prev->item() : nullptr; }

void* ListIteratorValue(list_item* item) { return item ? item->value : nullptr; }

// Leaves the release callback alone, since the caller now owns the value. A null result can also
// be a stored null.
static void* PopItem(struct_list* list, list_item* item) {
  if (item == nullptr) return nullptr;
  Unlink(list, item);
  void* value = item->value;
  delete item;
  return value;
}

void* ListPopFirst(struct_list* list) { return list ? PopItem(list, list->next->item()) : nullptr; }

void* ListPopLast(struct_list* list) { return list ? PopItem(list, list->prev->item()) : nullptr; }

void ListClear(struct_list* list) {
  if (list) ClearItems(list);
}

list_item* ListIteratorRemove(struct_list* list, list_item* item, int release) {
  if (list == nullptr || item == nullptr) return nullptr;
  // Taken before PopItem, which deletes the node; returning it lets a caller remove items while
  // walking.
  list_item* following = item->next->item();
  void* value = PopItem(list, item);
  if (release) Release(list, value);
  return following;
}

// Matches by pointer identity and removes just the first match. Null means either no match or that
// the last item was removed.
list_item* ListRemove(struct_list* list, void* value, int release) {
  if (list == nullptr) return nullptr;
  for (list_item* it = ListFirst(list); it; it = ListIteratorNext(it))
    if (it->value == value) return ListIteratorRemove(list, it, release);
  return nullptr;
}

list_item* ListFindIterator(struct_list* list, const void* key, list_cmp_fn cmp) {
  if (list == nullptr || cmp == nullptr) return nullptr;
  for (list_item* it = ListFirst(list); it; it = ListIteratorNext(it))
    if (cmp(it->value, key) == 0) return it;
  return nullptr;
}

void* ListFind(struct_list* list, const void* key, list_cmp_fn cmp) {
  list_item* it = ListFindIterator(list, key, cmp);
  return it ? it->value : nullptr;
}

void* ListFindPop(struct_list* list, const void* key, list_cmp_fn cmp) {
  list_item* it = ListFindIterator(list, key, cmp);
  return it ? PopItem(list, it) : nullptr;
}

// The key must not live inside a value that gets released, as later items are still compared with
// it.
void ListFindRemoveAll(struct_list* list, const void* key, list_cmp_fn cmp) {
  if (list == nullptr || cmp == nullptr) return;
  list_item* it = ListFirst(list);
  while (it) {
    if (cmp(it->value, key) == 0)
      it = ListIteratorRemove(list, it, 1);
    else
      it = ListIteratorNext(it);
  }
}

// True when an item compares equal to value and holds a non-null value.
static bool HasEqual(struct_list* list, const void* value, list_cmp_fn cmp) {
  list_item* it = ListFindIterator(list, value, cmp);
  return it != nullptr && it->value != nullptr;
}

// The value is handed over in either case: a duplicate is released at once, and the result is 0 as
// for an append.
int ListAppendCheck(struct_list* list, void* value, list_cmp_fn cmp) {
  if (HasEqual(list, value, cmp)) {
    if (value) Release(list, value);
    return 0;
  }
  return ListAppend(list, value);
}

// Unlike ListAppendCheck, a duplicate gives 1 and stays with the caller, unreleased.
int ListAppendIgnore(struct_list* list, void* value, list_cmp_fn cmp) {
  if (HasEqual(list, value, cmp)) return 1;
  return ListAppend(list, value);
}

int ListAppendList(struct_list* list, struct_list* other, list_copy_fn copy) {
  if (other == nullptr) return 1;
  // Items appended to the list itself are not walked again.
  size_t n = other->count;
  list_item* it = ListFirst(other);
  for (size_t i = 0; i < n && it; ++i, it = ListIteratorNext(it)) ListAppend(list, copy(it->value));
  return 0;
}

// Copies already appended take part in the comparison, so repeats within other are dropped as
// well: a list of a, given b and b, becomes a, b.
int ListAppendListCheck(struct_list* list, struct_list* other, list_copy_fn copy, list_cmp_fn cmp) {
  if (other == nullptr) return 1;
  size_t n = other->count;
  list_item* it = ListFirst(other);
  for (size_t i = 0; i < n && it; ++i, it = ListIteratorNext(it)) {
    void* c = copy(it->value);
    if (HasEqual(list, c, cmp))
      Release(list, c);
    else
      ListAppend(list, c);
  }
  return 0;
}

struct_list* ListInitCopy(struct_list* list, list_copy_fn copy, list_filter_fn filter) {
  if (list == nullptr || copy == nullptr) return nullptr;
  // The new list gets the same release callback, so freeing it after a failed copy also releases
  // the copies made so far.
  struct_list* out = ListInit(list->name, list->release);
  if (out == nullptr) return nullptr;
  for (list_item* it = ListFirst(list); it; it = ListIteratorNext(it)) {
    if (filter && !filter(it->value)) continue;
    void* c = copy(it->value);
    if (c == nullptr) {
      ListFree(out);
      return nullptr;
    }
    ListAppend(out, c);
  }
  return out;
}

void ListIteratorReplace(struct_list* list, list_item* item, void* value) {
  if (list == nullptr || item == nullptr) return;
  // Storing the same pointer again must not release it, or the item would hold a released value.
  if (item->value != value) Release(list, item->value);
  item->value = value;
}

// Swaps the values and leaves both nodes in place, without releasing anything.
void ListIteratorReplaceValues(list_item* a, list_item* b) {
  if (a == nullptr || b == nullptr) return;
  void* v = a->value;
  a->value = b->value;
  b->value = v;
}

// Both arguments are addresses of char pointers, as qsort passes for an array of strings, not the
// strings themselves.
int ListCmp(const void* a, const void* b) {
  return strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

}  // extern "C"
