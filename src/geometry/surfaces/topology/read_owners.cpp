/*
** The one-owner rule for a primitive face read from outside (an archive or
** an object stream), checked when the primitive takes the face: every loop,
** primitive face edge and curve the face would free on its end must be the
** face's alone. A loop is the face's when it names the face as its owner and
** sits once in its chain; a primitive face edge when it names its loop and
** sits once in that loop's closed ring; a curve when one face edge of the
** face names it and no other face took it (a face marks the curves it took
** with its surface, which the surface update binds them to anyway; a face
** left without one takes none). A face edge keeps its companion ring only
** when the ring closes on it through face edges of one edge entity whose
** first member is on it; any other ring would let one face's end free an
** edge or a companion that another still walks.
**
** What breaks the rule is cut off the face (the loop chain ends, the ring
** closes, the curve or the ring is let go), so the face's end frees what it
** holds alone, and the read is refused (by its status: the module has no
** message for it). Nothing the engine writes breaks it. A face taken while
** another topology element is still being read (a primitive written in full
** within a graph) may name entities whose elements are still open: it is
** judged when the last of them closes, that element failing where it breaks
** the rule. A face no primitive took is judged before its end frees
** anything. A loop whose element went unclaimed and whose owner does not
** hold it, or a curve whose element no parent took, is freed at once, though
** a face read alongside may still name it: its address is kept until a
** record of its kind is made there again. A face judged meanwhile is cut off
** at it, a walk of a face's loops ends there, and a face's end does not free
** it again. Runs on the reading thread.
*/
#include <unordered_set>
#include <vector>

#include "geometry/surfaces/surfaces_private.h"
#include "ki/diagnostics.h"

namespace {

// Loops and curves freed by a read while a face may still name them (see above).
thread_local std::unordered_set<const void *> t_let_go;

struct Claim {
  KtPrimFace *face;
  KtSurface *mark;
  std::unordered_set<const void *> seen;
  bool broken = false;  // a record was cut off

  void cut() noexcept { broken = true; }
  bool fresh(const void *p) { return seen.insert(p).second; }

  // A companion ring that closes on f through members of f's edge, with
  // the edge's first member on it; a lone record is sound without an edge.
  static bool sound_ring(KtFaceEdge *f) {
    KtEdgeEntity *e = f->topology->edge;
    if (f->topology->companion == f) return !e || e->first == f;
    if (!e) return false;
    std::unordered_set<const KtFaceEdge *> ring;
    bool first_on = false;
    for (KtFaceEdge *m = f;;) {
      if (!m->topology || m->topology->edge != e || !ring.insert(m).second) return false;
      first_on |= m == e->first;
      m = m->topology->companion;
      if (m == f) return first_on;
      if (!m) return false;
    }
  }

  void edge(KtFaceEdge *p) {
    if (p->link) {  // never read, so never set on a face read back
      p->link = nullptr;
      cut();
    }
    if (KtSurfaceCurve *c = p->curve) {
      if (kv_sf_record_gone(c) || !mark || !fresh(c) || (c->surface && c->surface != mark)) {
        p->curve = nullptr;
        cut();
      } else {
        c->surface = mark;
      }
    }
    if (p->topology && !sound_ring(p)) {
      p->topology->companion = p;
      p->topology->edge = nullptr;
      cut();
    }
  }

  void ring(KtFaceLoop *l) {
    KtFaceEdge *first = l->first;
    auto ours = [&](KtFaceEdge *f) {
      return kv_sf_type(&f->header) == KI_ENTITY_PRIM_FACE_EDGE && f->loop == &l->header && fresh(f);
    };
    if (!first || !ours(first)) {
      if (first) cut();
      l->first = l->last = nullptr;
      return;
    }
    bool last_on = false;
    KtFaceEdge *p = first;
    for (;;) {
      edge(p);
      last_on |= p == l->last;
      KtFaceEdge *next = p->next;
      if (next == first) break;
      if (!next || !ours(next)) {
        p->next = first;  // the ring closes here
        cut();
        break;
      }
      p = next;
    }
    if (!last_on) {
      l->last = p;
      cut();
    }
  }

  void run() {
    for (KtFaceLoop **link = &face->loops; *link; link = &(*link)->next) {
      KtFaceLoop *l = *link;
      if (kv_sf_record_gone(l) || kv_sf_type(&l->header) != KI_ENTITY_PRIM_FACE_LOOP || l->owner != &face->header ||
          !fresh(l)) {
        *link = nullptr;
        cut();
        return;
      }
      ring(l);
    }
  }
};

// The open topology reads of this thread and the faces taken inside them.
struct Scope {
  KtNat32 open = 0;
  std::vector<KtPrimFace *> later;  // each with a use held
};
thread_local Scope t_scope;

// Judges the held faces in the order taken and gives their uses back.
KtStatus judge_later() noexcept {
  std::vector<KtPrimFace *> faces;
  faces.swap(t_scope.later);
  KtStatus status = KI_STATUS_OK;
  for (KtPrimFace *f : faces) status |= kv_sf_claim_read_face(f);
  for (KtPrimFace *f : faces) KvPrimFaceDestroy(f);
  return status;
}

}  // namespace

void kv_sf_read_open(bool outermost) noexcept {
  if (outermost && t_scope.open) {
    t_scope.open = 0;
    judge_later();  // left by a read given up half way
  }
  ++t_scope.open;
}

KtStatus kv_sf_read_close() noexcept {
  if (!t_scope.open || --t_scope.open) return KI_STATUS_OK;
  return t_scope.later.empty() ? KI_STATUS_OK : judge_later();
}

bool kv_sf_read_nested() noexcept { return t_scope.open != 0; }

void kv_sf_claim_read_face_later(KtPrimFace *face) noexcept {
  if (!face) return;
  try {
    t_scope.later.push_back(face);
    ++face->count;
  } catch (...) {  // out of memory: judged by nobody, as before the rule
  }
}

void kv_sf_record_let_go(const void *record) noexcept {
  try {
    t_let_go.insert(record);
  } catch (...) {  // out of memory: a face still naming it is not cut off, as before
  }
}

void kv_sf_record_made(const void *record) noexcept {
  if (!t_let_go.empty()) t_let_go.erase(record);
}

bool kv_sf_record_gone(const void *record) noexcept { return !t_let_go.empty() && t_let_go.count(record); }

void kv_sf_read_reset() noexcept {
  t_scope.open = 0;
  t_scope.later.clear();
}

KtStatus kv_sf_claim_read_face(KtPrimFace *face) noexcept {
  if (!face) return KI_STATUS_OK;
  try {
    // A face whose element failed before its end has no surface yet: it
    // gets the one it would have had, which marks its curves.
    if (!face->surface) face->surface = KvEvalSurfaceInstCreate();
    Claim claim{face, face->surface, {}};  // without one no curve is its own
    claim.run();
    return claim.broken ? KI_STATUS_FAIL : KI_STATUS_OK;
  } catch (...) {
    return KI_STATUS_FATAL_NO_MEMORY;
  }
}
