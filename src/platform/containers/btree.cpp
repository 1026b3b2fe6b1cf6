// Red-black tree of untyped values.
#include "platform/containers/btree.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr uint32_t kRed = 1;
// Black is zero, so a node fresh from calloc is black until BtreeInsert makes it red.
constexpr uint32_t kBlack = 0;

// Missing children count as black, which lets the fix-ups test a child without checking for null
// first.
bool IsBlack(const btree_node* n) { return n == nullptr || n->colour == kBlack; }

// Lifts x's right child y into x's place and hands y's left subtree to x, which keeps the sorted
// order. With 10 above 20 above 15, 20 ends on top, 10 is its left child and 15 becomes 10's right
// child. x->right must exist; colours are left to the caller.
void RotateLeft(btree* t, btree_node* x) {
  btree_node* y = x->right;
  x->right = y->left;
  if (y->left) y->left->parent = x;
  y->parent = x->parent;
  if (x->parent == nullptr)
    t->root = y;
  else if (x == x->parent->left)
    x->parent->left = y;
  else
    x->parent->right = y;
  y->left = x;
  x->parent = y;
}

// Mirror of RotateLeft; x->left must exist.
void RotateRight(btree* t, btree_node* x) {
  btree_node* y = x->left;
  x->left = y->right;
  if (y->right) y->right->parent = x;
  y->parent = x->parent;
  if (x->parent == nullptr)
    t->root = y;
  else if (x == x->parent->right)
    x->parent->right = y;
  else
    x->parent->left = y;
  y->right = x;
  x->parent = y;
}

// On entry the only rule that can be broken is that a red node has no red parent, since adding a
// red node changes no black count. Each round either repairs this or moves it two levels up.
void InsertFixup(btree* t, btree_node* z) {
  while (z->parent && z->parent->colour == kRed) {
    btree_node* p = z->parent;
    btree_node* g = p->parent;  // a red parent is never the root
    if (p == g->left) {
      btree_node* u = g->right;
      // With a red uncle, recolouring is enough: the black of g moves down to both children, so
      // each path keeps its count, and g may now clash with its own parent.
      if (u && u->colour == kRed) {
        p->colour = kBlack;
        u->colour = kBlack;
        g->colour = kRed;
        z = g;
        continue;
      }
      // An inner grandchild is first turned into an outer one. The rotation puts the old parent
      // below z, so the two names swap roles.
      if (z == p->right) {
        RotateLeft(t, p);
        z = p;
        p = z->parent;
      }
      // Inserting 30, 20, 10 arrives here with z = 10: 20 becomes black and rises to the top, with
      // red 10 and 30 below it. The top of the subtree is now black, so the loop ends.
      p->colour = kBlack;
      g->colour = kRed;
      RotateRight(t, g);
    } else {
      btree_node* u = g->left;
      if (u && u->colour == kRed) {
        p->colour = kBlack;
        u->colour = kBlack;
        g->colour = kRed;
        z = g;
        continue;
      }
      if (z == p->left) {
        RotateRight(t, p);
        z = p;
        p = z->parent;
      }
      p->colour = kBlack;
      g->colour = kRed;
      RotateLeft(t, g);
    }
  }
  // Recolouring may have reached the root, and a first node arrives red. Blackening the root adds
  // one to every path alike, so the balance holds.
  t->root->colour = kBlack;
}

// Restores the black heights before the black leaf x is taken out: x stands
// for the missing black node during the fix-up.
// The two branches are mirror images (left and right swapped), written out
// as the textbook cases rather than through a direction parameter.
void RemoveFixup(btree* t, btree_node* x) {
  while (x != t->root && IsBlack(x)) {
    btree_node* p = x->parent;
    if (x == p->left) {
      // The sibling cannot be null: x's side holds at least one black node, so the other side must
      // hold one too.
      btree_node* s = p->right;
      // A red sibling is rotated above p, which gives x a black sibling and leads to one of the
      // cases below.
      if (s->colour == kRed) {
        s->colour = kBlack;
        p->colour = kRed;
        RotateLeft(t, p);
        s = p->right;
      }
      if (IsBlack(s->left) && IsBlack(s->right)) {
        // Taking one black from the sibling's side makes both sides equally short, so the shortage
        // moves up to p. If p is red the loop stops, and the last line of the function makes up
        // for it by painting p black.
        s->colour = kRed;
        x = p;
      } else {
        // Only the child nearer to x is red; this rotation makes the farther one red, as the final
        // step requires.
        if (IsBlack(s->right)) {
          s->left->colour = kBlack;
          s->colour = kRed;
          RotateRight(t, s);
          s = p->right;
        }
        // The sibling takes over p's place and colour, while p and the far child become black.
        // That gives x's side the black it lacked and changes nothing above, so x is set to the
        // root to end the loop.
        s->colour = p->colour;
        p->colour = kBlack;
        s->right->colour = kBlack;
        RotateLeft(t, p);
        x = t->root;
      }
    } else {
      btree_node* s = p->left;
      if (s->colour == kRed) {
        s->colour = kBlack;
        p->colour = kRed;
        RotateRight(t, p);
        s = p->left;
      }
      if (IsBlack(s->left) && IsBlack(s->right)) {
        s->colour = kRed;
        x = p;
      } else {
        // On this side the far child is s->left, so the near and far roles are exchanged.
        if (IsBlack(s->left)) {
          s->right->colour = kBlack;
          s->colour = kRed;
          RotateLeft(t, s);
          s = p->left;
        }
        s->colour = p->colour;
        p->colour = kBlack;
        s->left->colour = kBlack;
        RotateRight(t, p);
        x = t->root;
      }
    }
  }
  x->colour = kBlack;
}

// Changes only the links that point to old_child; its own fields stay intact, so the caller can
// still read its value before freeing it.
void ReplaceChild(btree* t, btree_node* parent, btree_node* old_child, btree_node* new_child) {
  if (parent == nullptr)
    t->root = new_child;
  else if (parent->left == old_child)
    parent->left = new_child;
  else
    parent->right = new_child;
  if (new_child) new_child->parent = parent;
}

// Each child link is cleared before the child is freed, so on returning to the parent the loop
// sees a leaf or goes on to the other side. The release function runs while the tree is half
// dismantled and must not walk it.
void FreeNodes(btree_node* n, btree_release_fn release) {
  // Post-order without recursion: descend, free on the way back up.
  while (n) {
    if (n->left) {
      n = n->left;
      continue;
    }
    if (n->right) {
      n = n->right;
      continue;
    }
    btree_node* parent = n->parent;
    if (parent) {
      if (parent->left == n)
        parent->left = nullptr;
      else
        parent->right = nullptr;
    }
    if (release) release(n->value);
    free(n);
    n = parent;
  }
}

}  // namespace

extern "C" {

// The tree keeps its own copy of the name. A null cmp is accepted, but BtreeInsert then fails and
// searches need a comparison of their own; a null release leaves the values to the caller.
btree* BtreeInit(const char* name, btree_cmp_fn cmp, btree_release_fn release) {
  btree* t = static_cast<btree*>(calloc(1, sizeof(btree)));
  if (t == nullptr) return nullptr;
  if (name) {
    t->name = strdup(name);
    if (t->name == nullptr) {
      free(t);
      return nullptr;
    }
  }
  t->cmp = cmp;
  t->release = release;
  return t;
}

// Name, comparison and release function are kept, so the tree can be filled again.
void BtreeClear(btree* tree) {
  if (tree == nullptr) return;
  FreeNodes(tree->root, tree->release);
  tree->root = nullptr;
  tree->count = 0;
}

void BtreeFree(btree* tree) {
  if (tree == nullptr) return;
  BtreeClear(tree);
  free(tree->name);
  free(tree);
}

// Returns 0 when a node was added, 1 when an equal value was already there and -1 on failure.
// After -1 the caller still owns value. After 1, a tree with a release function has disposed of
// whichever of the two it does not keep.
int BtreeInsert(btree* tree, void* value, int replace) {
  if (tree == nullptr || tree->cmp == nullptr) return -1;
  btree_node* parent = nullptr;
  btree_node* n = tree->root;
  int c = 0;
  while (n) {
    c = tree->cmp(value, n->value);
    if (c == 0) {
      if (replace) {
        // When the stored pointer itself is inserted again, releasing it would destroy the value
        // the tree goes on holding.
        if (tree->release && n->value != value) tree->release(n->value);
        n->value = value;
      } else if (tree->release && n->value != value) {
        tree->release(value);
      }
      return 1;
    }
    parent = n;
    n = c < 0 ? n->left : n->right;
  }
  btree_node* z = static_cast<btree_node*>(calloc(1, sizeof(btree_node)));
  if (z == nullptr) return -1;
  z->value = value;
  z->colour = kRed;
  z->parent = parent;
  if (parent == nullptr)
    tree->root = z;
  else if (c < 0)
    parent->left = z;
  else
    parent->right = z;
  InsertFixup(tree, z);
  ++tree->count;
  return 0;
}

// The stored value is passed first and the key second, the reverse of BtreeInsert, so the key may
// have a type of its own if cmp expects it. A cmp given here must order the values as the tree's
// own does, or the descent takes wrong turns.
btree_node* BtreeFindIterator(btree* tree, const void* key, btree_cmp_fn cmp) {
  if (tree == nullptr) return nullptr;
  if (cmp == nullptr) cmp = tree->cmp;
  if (cmp == nullptr) return nullptr;
  btree_node* n = tree->root;
  while (n) {
    // With 50 in the node and 30 as the key the result is positive, and the search goes left.
    int c = cmp(n->value, key);
    if (c == 0) return n;
    // The node orders after the key: the key lies to the left.
    n = c > 0 ? n->left : n->right;
  }
  return nullptr;
}

void* BtreeFind(btree* tree, const void* key, btree_cmp_fn cmp) {
  btree_node* n = BtreeFindIterator(tree, key, cmp);
  return n ? n->value : nullptr;
}

btree_node* BtreeFirst(btree* tree) {
  if (tree == nullptr || tree->root == nullptr) return nullptr;
  btree_node* n = tree->root;
  while (n->left) n = n->left;
  return n;
}

// The next value is the leftmost one of the right subtree. Without a right subtree it is the first
// ancestor reached from its left side. In a tree with 20 above 10 and 30, 10 leads to 20, 20 to
// 30, and 30 climbs past the root to null.
btree_node* BtreeIteratorNext(btree_node* node) {
  if (node == nullptr) return nullptr;
  if (node->right) {
    node = node->right;
    while (node->left) node = node->left;
    return node;
  }
  while (node->parent && node == node->parent->right) node = node->parent;
  return node->parent;
}

void* BtreeIteratorValue(btree_node* node) { return node ? node->value : nullptr; }

void BtreeRemoveIterator(btree* tree, btree_node* node, int release) {
  if (tree == nullptr || node == nullptr) return;
  // With two children, the values are swapped and the successor's node, which has no left child,
  // is removed instead. An iterator already moved on to the successor is then invalid, while the
  // one passed in stays valid and holds the successor's value.
  if (node->left && node->right) {
    btree_node* succ = node->right;
    while (succ->left) succ = succ->left;
    void* v = node->value;
    node->value = succ->value;
    succ->value = v;
    node = succ;
  }
  btree_node* child = node->left ? node->left : node->right;
  if (child) {
    // The only child of a node is red and its node black: the child takes
    // the node's colour and its place.
    child->colour = node->colour;
    ReplaceChild(tree, node->parent, node, child);
  } else {
    // The fix-up needs the node's parent and sibling links, so it runs before the node is
    // unlinked. A red leaf takes no black from its path, and a lone root just leaves the tree
    // empty.
    if (node->colour == kBlack && node != tree->root) RemoveFixup(tree, node);
    ReplaceChild(tree, node->parent, node, nullptr);
  }
  // The swap above has put the value being removed into this node, so it is the right one to
  // release.
  if (release && tree->release) tree->release(node->value);
  free(node);
  --tree->count;
}

// Unlike BtreeRemoveIterator, it gives the caller no choice about the value: the tree's release
// function is applied if there is one.
int BtreeRemove(btree* tree, const void* key, btree_cmp_fn cmp) {
  btree_node* n = BtreeFindIterator(tree, key, cmp);
  if (n == nullptr) return 0;
  BtreeRemoveIterator(tree, n, 1);
  return 1;
}

void BtreePrint(btree* tree, btree_print_fn print, FILE* stream) {
  if (stream == nullptr) return;
  if (tree == nullptr) {
    fputs("NULL BTREE\n", stream);
    return;
  }
  fprintf(stream, "Btree %s:", tree->name ? tree->name : "[unnamed]");
  bool first = true;
  // Walks from the smallest value up, so the output is sorted whatever the order of insertion.
  for (btree_node* n = BtreeFirst(tree); n; n = BtreeIteratorNext(n)) {
    fputs(first ? " " : ", ", stream);
    first = false;
    if (print)
      print(stream, n->value);
    else
      fprintf(stream, "%p", n->value);
  }
  fputc('\n', stream);
}

// Each argument points to a char pointer, not to the text itself, so stored values and keys must
// begin with such a pointer, for example a struct whose first member is its name.
int BtreeCmp(const void* a, const void* b) {
  return strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

size_t BtreeSize(btree* tree) { return tree ? tree->count : 0; }

const char* BtreeName(btree* tree) { return tree ? tree->name : nullptr; }

}  // extern "C"
