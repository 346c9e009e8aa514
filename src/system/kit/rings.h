// C++ only.
/*
** Rings of reference nodes ({next, item} records whose last node leads
** back to the first), as bytecode may change them: whether a walk from a
** node comes back to it, and relinking one node's successor so that every
** node stays on exactly one ring. Header only; for the modules' bytecode
** adapters of reference lists.
*/
#ifndef KV_SS_RINGS_H
#define KV_SS_RINGS_H

#include <utility>

// Whether following next from `head` comes back to it (fast and slow
// walkers: a loop that misses head makes them meet first).
template <class Node>
bool kv_ring_is_ring(Node *head) noexcept {
  Node *slow = head, *fast = head;
  for (;;) {
    for (int step = 0; step < 2; ++step) {
      fast = fast->next;
      if (!fast) return false;
      if (fast == head) return true;
    }
    slow = slow->next;
    if (slow == fast) return false;
  }
}

// node->next = next as a splice: the node that led to `next` takes over
// node's old successor, so two rings become one (next's ring joins after
// node) or one ring parts in two (the nodes between node and next leave
// as a ring of their own). Both must lie on rings.
template <class Node>
void kv_ring_splice(Node *node, Node *next) noexcept {
  if (node->next == next) return;
  Node *before = next;
  while (before->next != next) before = before->next;
  std::swap(node->next, before->next);
}

#endif
