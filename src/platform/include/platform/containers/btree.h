// Ordered set of untyped values: a red-black tree with a comparison function
// and an optional release function for the values it owns.
//
// The comparison is called as cmp(new value, node value) while inserting and
// as cmp(node value, key) while searching, so a search key has the shape the
// comparison expects. The tree takes no lock; it belongs to one thread at a
// time or to its owner's lock.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

extern "C" {

typedef int (*btree_cmp_fn)(const void* a, const void* b);
typedef void (*btree_release_fn)(void* value);
typedef void (*btree_print_fn)(FILE* stream, const void* value);

struct btree_node {
  void* value;
  uint32_t colour;  // 1 red, 0 black
  btree_node* parent;
  btree_node* left;
  btree_node* right;
};

struct btree {
  char* name;
  btree_node* root;
  btree_cmp_fn cmp;
  btree_release_fn release;
  size_t count;
};

// A new empty tree; name (copied) may be null. Null when memory runs out.
btree* BtreeInit(const char* name, btree_cmp_fn cmp, btree_release_fn release);
// Releases every value (when a release function is set), every node, the name
// and the handle. Null does nothing.
void BtreeFree(btree* tree);
// As BtreeFree for the values and nodes; the handle stays, empty.
void BtreeClear(btree* tree);
// 0 inserted; 1 an equal value was present (with replace the old value is
// released and the new one takes its node, without it the new value is
// released); -1 when memory runs out (nothing changed, value not released).
int BtreeInsert(btree* tree, void* value, int replace);
// The value equal to key, or null; cmp null means the tree's own comparison.
void* BtreeFind(btree* tree, const void* key, btree_cmp_fn cmp);
btree_node* BtreeFindIterator(btree* tree, const void* key, btree_cmp_fn cmp);
btree_node* BtreeFirst(btree* tree);
btree_node* BtreeIteratorNext(btree_node* node);
void* BtreeIteratorValue(btree_node* node);
// Removes node; with release set (and a release function) its value is
// released. A node with two children stays in the tree holding its in-order
// successor's value, and the successor's node pointer becomes invalid.
void BtreeRemoveIterator(btree* tree, btree_node* node, int release);
// Removes the value equal to key (released as above): 1; 0 when absent.
int BtreeRemove(btree* tree, const void* key, btree_cmp_fn cmp);
// "Btree <name>:" then " v1, v2, ..." in order (print null: "%p"), newline;
// "NULL BTREE\n" for a null tree.
void BtreePrint(btree* tree, btree_print_fn print, FILE* stream);
// strcmp of the texts the first fields of two values point at.
int BtreeCmp(const void* a, const void* b);
size_t BtreeSize(btree* tree);
const char* BtreeName(btree* tree);

}  // extern "C"
