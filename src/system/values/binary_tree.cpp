/*
** Height-balanced binary trees from pointer-sized keys (never 0) to data.
**
** Keys are unique and ordered as unsigned integers. Every node stores the
** heights of its two subtrees (an empty subtree has height 0) and the tree
** keeps them within 1 of each other, so lookups, insertions and removals
** visit O(log n) nodes; insertion and removal recurse on the link that
** holds a subtree and rebalance on the way back up. Tree records come from
** free list KI_FREE_LIST_SYSTEM_TREE and nodes from
** KI_FREE_LIST_SYSTEM_TREE_NODE. The tree calls its destroy
** function with each datum it drops, after the tree is consistent again.
** No locks: a tree belongs to one thread at a time.
*/
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "ki/containers.h"
#include "ki/free_list.h"
#include "system/system_private.h"

namespace {

struct TreeNode {
  TreeNode *left;
  TreeNode *right;
  void *data;
  uintptr_t key;
  KtNat32 left_height;
  KtNat32 right_height;
};

// The documented field order: three pointers, the key, then the heights.
static_assert(offsetof(TreeNode, data) == 2 * sizeof(void *) &&
                  offsetof(TreeNode, key) == 3 * sizeof(void *) &&
                  offsetof(TreeNode, left_height) == 4 * sizeof(void *) &&
                  offsetof(TreeNode, right_height) == 4 * sizeof(void *) + 4,
              "tree node layout");

struct TreeLists {
  KtFreeList trees;  // KI_FREE_LIST_SYSTEM_TREE
  KtFreeList nodes;  // KI_FREE_LIST_SYSTEM_TREE_NODE
};

TreeLists *lists = nullptr;

}  // namespace

struct _KtBinaryTree {
  TreeNode *root;
  KtDestroyFunc destroy;
};

namespace {

KtNat32 height(const TreeNode *n) {
  if (!n) return 0;
  return 1 + (n->left_height > n->right_height ? n->left_height : n->right_height);
}

//   n            l
//  l c   =>    a   n
// a b             b c
void rotate_right(TreeNode **link) {
  TreeNode *n = *link, *l = n->left;
  n->left = l->right;
  n->left_height = l->right_height;
  l->right = n;
  l->right_height = height(n);
  *link = l;
}

void rotate_left(TreeNode **link) {
  TreeNode *n = *link, *r = n->right;
  n->right = r->left;
  n->right_height = r->left_height;
  r->left = n;
  r->left_height = height(n);
  *link = r;
}

// Restore balance at *link, whose subtrees are balanced and whose stored
// heights differ by at most 2; answers the subtree's height.
KtNat32 rebalance(TreeNode **link) {
  TreeNode *n = *link;
  if (n->left_height >= n->right_height + 2) {
    if (n->left->right_height > n->left->left_height) {
      rotate_left(&n->left);
      n->left_height = height(n->left);
    }
    rotate_right(link);
  } else if (n->right_height >= n->left_height + 2) {
    if (n->right->left_height > n->right->right_height) {
      rotate_right(&n->right);
      n->right_height = height(n->right);
    }
    rotate_left(link);
  }
  assert((*link)->left_height <= (*link)->right_height + 1 &&
         (*link)->right_height <= (*link)->left_height + 1);
  return height(*link);
}

// Insert into the subtree at *link; *fresh is the node to use for a new
// key (set to null once it is linked).
KtNat32 insert(TreeNode **link, TreeNode **fresh, uintptr_t key, void *data) {
  TreeNode *n = *link;
  if (!n) {
    *link = *fresh;
    *fresh = nullptr;
    return 1;
  }
  if (key == n->key) {
    n->data = data;
    return height(n);
  }
  if (key < n->key) n->left_height = insert(&n->left, fresh, key, data);
  else n->right_height = insert(&n->right, fresh, key, data);
  return rebalance(link);
}

// Remove key from the subtree at *link; the unlinked node goes to *gone.
KtNat32 remove(TreeNode **link, uintptr_t key, TreeNode **gone) {
  TreeNode *n = *link;
  if (!n) return 0;
  if (key < n->key) {
    n->left_height = remove(&n->left, key, gone);
  } else if (key > n->key) {
    n->right_height = remove(&n->right, key, gone);
  } else if (!n->left || !n->right) {
    *link = n->left ? n->left : n->right;
    *gone = n;
    return height(*link);
  } else {
    // Swap with the in-order predecessor, which keeps the left subtree in
    // order (the removed key exceeds all of its keys), then remove it there.
    TreeNode *p = n->left;
    while (p->right) p = p->right;
    uintptr_t k = p->key;
    void *d = p->data;
    p->key = n->key, p->data = n->data;
    n->key = k, n->data = d;
    n->left_height = remove(&n->left, key, gone);
  }
  return rebalance(link);
}

void destroy_subtree(TreeNode *n, KtDestroyFunc destroy) {
  if (!n) return;
  destroy_subtree(n->left, destroy);
  destroy_subtree(n->right, destroy);
  if (destroy) destroy(n->data);
  if (lists) KiFreeListDeallocate(lists->nodes, n);
}

const TreeNode *extreme(const TreeNode *n, bool largest) {
  if (n)
    while (largest ? n->right : n->left) n = largest ? n->right : n->left;
  return n;
}

KtStatus end_key(KtBinaryTree tree, uintptr_t *key, bool largest) {
  if (key) *key = 0;
  if (!tree || !key || !tree->root) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *key = extreme(tree->root, largest)->key;
  return 0;
}

}  // namespace

KtStatus kv_ss_init_btree() noexcept {
  if (lists) return 0;
  auto *l = static_cast<TreeLists *>(KiAllocate(sizeof(TreeLists)));
  if (!l) return KI_STATUS_NO_MEMORY;
  l->trees = KiFreeListCreate(KI_FREE_LIST_SYSTEM_TREE, sizeof(_KtBinaryTree));
  l->nodes = KiFreeListCreate(KI_FREE_LIST_SYSTEM_TREE_NODE, sizeof(TreeNode));
  if (!l->trees || !l->nodes) {
    if (l->trees) KiFreeListDestroy(l->trees);
    if (l->nodes) KiFreeListDestroy(l->nodes);
    KiDeallocate(l);
    return KI_STATUS_NO_MEMORY;
  }
  lists = l;
  return 0;
}

KtStatus kv_ss_term_btree() noexcept {
  if (!lists) return KI_STATUS_REFUSED;
  KtStatus status = KiFreeListDestroy(lists->trees) | KiFreeListDestroy(lists->nodes);
  KiDeallocate(lists);
  lists = nullptr;
  return status;
}

KtBinaryTree KiBinaryTreeCreate(KtDestroyFunc destroy) noexcept {
  auto *t = static_cast<_KtBinaryTree *>(lists ? KiFreeListAllocate(lists->trees) : nullptr);
  if (!t) return nullptr;
  *t = _KtBinaryTree{nullptr, destroy};
  return t;
}

KtStatus KiBinaryTreeInsert(KtBinaryTree tree, uintptr_t key, void *data) noexcept {
  if (!tree || key == 0) return 0;
  if (!lists) return KI_STATUS_NO_MEMORY;
  // Taken before the descent so that running out leaves the tree as it was.
  auto *fresh = static_cast<TreeNode *>(KiFreeListAllocate(lists->nodes));
  if (!fresh) return KI_STATUS_NO_MEMORY;
  *fresh = TreeNode{nullptr, nullptr, data, key, 0, 0};
  insert(&tree->root, &fresh, key, data);
  if (fresh) KiFreeListDeallocate(lists->nodes, fresh);  // the key was present
  return 0;
}

KtStatus KiBinaryTreeGetData(KtBinaryTree tree, uintptr_t key, void **data) noexcept {
  if (!data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *data = nullptr;
  if (!tree || key == 0) return 0;
  for (const TreeNode *n = tree->root; n; n = key < n->key ? n->left : n->right)
    if (n->key == key) {
      *data = n->data;
      return 0;
    }
  return KI_STATUS_FAIL;
}

KtStatus KiBinaryTreeRemove(KtBinaryTree tree, uintptr_t key) noexcept {
  if (!tree || key == 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  TreeNode *gone = nullptr;
  remove(&tree->root, key, &gone);
  if (!gone) return KI_STATUS_FAIL;
  if (tree->destroy) tree->destroy(gone->data);
  if (lists) KiFreeListDeallocate(lists->nodes, gone);
  return 0;
}

KtStatus KiBinaryTreeGetFirstNode(KtBinaryTree tree, uintptr_t *key) noexcept {
  return end_key(tree, key, false);
}

KtStatus KiBinaryTreeGetLastNode(KtBinaryTree tree, uintptr_t *key) noexcept {
  return end_key(tree, key, true);
}

KtStatus KiBinaryTreeGetNextNode(uintptr_t key, KtBinaryTree tree, uintptr_t *next) noexcept {
  if (next) *next = 0;
  if (!tree || !next || !tree->root) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const TreeNode *above = nullptr;  // smallest key seen that is greater than key
  for (const TreeNode *n = tree->root; n;) {
    if (n->key > key) {
      above = n;
      n = n->left;
    } else {
      n = n->right;
    }
  }
  *next = (above ? above : extreme(tree->root, false))->key;
  return 0;
}

KtStatus KiBinaryTreeDestroy(KtBinaryTree tree) noexcept {
  if (!tree) return KI_STATUS_ERROR_BAD_ARGUMENT;
  destroy_subtree(tree->root, tree->destroy);
  if (lists) KiFreeListDeallocate(lists->trees, tree);
  return 0;
}
