/*
** One primitive of the list baked: with one distinct normal its textured
** copy replaces it; with several, one copy per normal holds the polygons of
** that normal, every piece's image is written first, and only then do the
** pieces replace the primitive (the first takes its node, the others are
** appended), so a skipped piece leaves the primitive as it was, and a
** failed one leaves it without the images made for it.
**
** The pieces are sorted out in one walk over the primitive: each normal's
** polygons and the vertices they use, in ring order, so each piece copies
** only its own records (a copy of the whole primitive cut down per normal
** made a bake of n pieces cost n whole copies).
*/
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "ki/memory.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/texgen/prims/normal_index.h"
#include "render/texgen/texgen_private.h"
#include "system/kit/cells.h"
#include "system/kit/text_copy.h"

namespace {

// Vertices no kept polygon uses leave the vertex ring, so that the piece
// is fitted to its own corners only.
void drop_loose_vertices(KtPrim copy, const std::vector<KtPoly> &kept) {
  std::vector<KtVert> used;
  for (KtPoly poly : kept) {
    const KtVref ring = kv_tx_poly_value<KtVref>(copy, poly, KI_PROP_POLY_VREFS);
    for (KtVref r = ring; r; r = r->next == ring ? nullptr : r->next) used.push_back(r->vertex);
  }
  std::sort(used.begin(), used.end());
  const KtVert first = kv_tx_prim_value<KtVert>(copy, KI_PROP_PRIM_VERTS);
  std::vector<KtVert> ring, loose;
  kv_tx_prop_set_prim_offsets(copy);
  for (KtVert v = first; v;) {
    (std::binary_search(used.begin(), used.end(), v) ? ring : loose).push_back(v);
    v = kv_tx_vert_next(v);
    if (v == first) break;
  }
  if (loose.empty() || ring.empty()) return;
  for (size_t i = 0; i < ring.size(); ++i) {
    KtVert next = ring[(i + 1) % ring.size()];
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &next);
    KiVertexSetProperty(copy, ring[i], KI_PROP_VERT_NEXT, &cell);
  }
  KtVert head = ring.front();
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &head);
  KiPrimitiveSetProperty(copy, KI_PROP_PRIM_VERTS, &cell);
  for (KtVert v : loose) KiVertexDestroy(copy, v);
  KiPrimitiveResetProperty(copy, KI_PROP_PRIM_NVERTS);
}

// The copy keeps only the polygons of normal n.
void keep_normal(KtPrim copy, const KtFloat *n) {
  const KtPoly first = kv_tx_prim_value<KtPoly>(copy, KI_PROP_PRIM_POLYS);
  std::vector<KtPoly> ring;
  for (KtPoly poly = first; poly;) {
    ring.push_back(poly);
    poly = kv_tx_poly_value<KtPoly>(copy, poly, KI_PROP_POLY_NEXT);
    if (poly == first) break;
  }
  std::vector<KtPoly> kept;
  for (KtPoly poly : ring) {
    const KtFloat *m = kv_tx_poly_plane(copy, poly);
    if (m && kv_tx_same_normal(m, n)) kept.push_back(poly);
    else KiPolygonDestroy(copy, poly);
  }
  for (size_t i = 0; i < kept.size(); ++i) {  // relink the kept ones as a ring
    KtPoly next = kept[(i + 1) % kept.size()];
    KtData cell = {KI_TYPE_GENERIC_PTR, 0, {}};
    cell.value.ptr = &next;
    KiPolygonSetProperty(copy, kept[i], KI_PROP_POLY_NEXT, &cell);
  }
  KtPoly head = kept.empty() ? nullptr : kept.back();
  KtData cell = {KI_TYPE_GENERIC_PTR, 0, {}};
  cell.value.ptr = &head;
  KiPrimitiveSetProperty(copy, KI_PROP_PRIM_POLYS, &cell);
  KiPrimitiveResetProperty(copy, KI_PROP_PRIM_NPOLYS);
  drop_loose_vertices(copy, kept);
}

// Each normal's polygons and the vertices they use, in ring order.
struct Groups {
  std::vector<std::vector<KtPoly>> polygons;
  std::vector<std::vector<KtVert>> vertices;
};

void group_by_normal(KtPrim source, const KtTexGenNormal *normals, Groups &g) {
  KvTxNormalIndex index;
  for (const KtTexGenNormal *n = normals; n; n = n->next) index.add(n->normal);
  g.polygons.assign(index.size(), {});
  g.vertices.assign(index.size(), {});
  std::unordered_map<KtVert, size_t> order;  // a vertex's place in the ring
  const KtVert first = kv_tx_prim_value<KtVert>(source, KI_PROP_PRIM_VERTS);
  kv_tx_prop_set_prim_offsets(source);
  for (KtVert v = first; v;) {
    order.emplace(v, order.size());
    v = kv_tx_vert_next(v);
    if (v == first) break;
  }
  std::vector<size_t> found;
  const KtPoly head = kv_tx_prim_value<KtPoly>(source, KI_PROP_PRIM_POLYS);
  for (KtPoly poly = head; poly;) {
    if (const KtFloat *m = kv_tx_poly_plane(source, poly)) {
      index.matches(m, found);
      for (size_t i : found) g.polygons[i].push_back(poly);
    }
    poly = kv_tx_poly_value<KtPoly>(source, poly, KI_PROP_POLY_NEXT);
    if (poly == head) break;
  }
  std::vector<std::pair<size_t, KtVert>> used;
  for (size_t i = 0; i < index.size(); ++i) {
    used.clear();
    for (KtPoly poly : g.polygons[i]) {
      const KtVref ring = kv_tx_poly_value<KtVref>(source, poly, KI_PROP_POLY_VREFS);
      for (KtVref r = ring; r; r = r->next == ring ? nullptr : r->next) {
        const auto at = order.find(r->vertex);
        used.emplace_back(at == order.end() ? order.size() : at->second, r->vertex);
      }
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    for (const auto &u : used) g.vertices[i].push_back(u.second);
  }
}

// While the pieces render, the primitive keeps a polygon index, so that
// each piece's render projects and files only the polygons that can reach
// its small view instead of every polygon of the primitive.
struct KeptIndex {
  KtPrim prim = nullptr;
  KtStatus status = KI_STATUS_OK;  // KI_STATUS_NO_MEMORY when it could not be had
  explicit KeptIndex(KtPrim p) noexcept {
    if (!kv_tx_state()->polygon_index) return;
    status = KvPrimitivePolygonIndexKeep(p, 1);
    if (!KI_FAILED(status)) prim = p;
  }
  ~KeptIndex() { drop(); }
  void drop() noexcept {
    if (prim) KvPrimitivePolygonIndexKeep(prim, 0);
    prim = nullptr;
  }
  KeptIndex(const KeptIndex &) = delete;
  KeptIndex &operator=(const KeptIndex &) = delete;
};

struct Piece {
  KtPrim copy = nullptr;
  char *file = nullptr;
  KtTexGenProjection projection{};
};

// The pieces not handed on; after a failure their images go too, since
// no copy will show them.
void drop_pieces(std::vector<Piece> &pieces, bool failed = false) noexcept {
  for (Piece &p : pieces) {
    if (p.copy) KiPrimitiveDestroy(p.copy);
    if (failed && p.file) kv_tx_remove_image_file(p.file);
    KiDeallocate(p.file);
  }
  pieces.clear();
}

}  // namespace

KtStatus kv_tx_generate_output_prim_simple(KtPrimRef node, KtTexGenNormal *normals) noexcept {
  KtTexGenState &s = *kv_tx_state();
  KtPrim source = node->primitive;
  if (KiPrimitiveGetFlags(source) & KI_PRIM_FLAG_TRANSFORMED) {
    KtPrimRef expansion = KiPrimitiveExpand(source, KiPrimitiveGetContents(source), 2);
    if (!expansion) return KI_STATUS_TEXGEN_FAILED;
    source = expansion->primitive;
    KiPrimitiveSetFlags(source, KiPrimitiveGetFlags(source) & ~KI_PRIM_FLAG_TEMPORARY);
  }
  KtTexGenPlane plane{};
  KtContents contents = nullptr;
  KtNat32 count = 0;
  if (s.normal_count <= 1) {
    KtPrim copy = nullptr;
    KtTexGenProjection projection{};
    KtStatus status = tx_generate_new_prim(source, &copy, &plane, &contents, &count);
    if (!KI_FAILED(status)) status = kv_tx_generate_prim_bounds(node, nullptr, copy, &plane, count, 1, &projection);
    KtNat32 code = KI_TEXGEN_SKIPPED;
    if (!KI_FAILED(status)) status = kv_tx_render_to_file(node, &projection, &code);
    if (KI_FAILED(status) || code != KI_TEXGEN_BAKED) {
      if (copy) KiPrimitiveDestroy(copy);
      return status;
    }
    return kv_tx_swap_prim_for_textured(node, KI_TEXGEN_REPLACE, copy, &projection);
  }
  std::vector<Piece> pieces;
  Groups groups;
  try {
    pieces.reserve(s.normal_count);
    group_by_normal(source, normals, groups);
  } catch (...) {
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  KeptIndex kept(node->primitive);
  if (KI_FAILED(kept.status)) return KI_STATUS_FATAL_NO_MEMORY;
  size_t group = 0;
  for (KtTexGenNormal *n = normals; n; n = n->next, ++group) {
    pieces.push_back({});
    Piece &piece = pieces.back();
    const std::vector<KtPoly> &polys = groups.polygons[group];
    const std::vector<KtVert> &verts = groups.vertices[group];
    KtPrim subset = KvPrimitiveCopySubset(source, nullptr, KtNat32(polys.size()), polys.data(), KtNat32(verts.size()),
                                          verts.data());
    if (!subset) return drop_pieces(pieces, true), KI_STATUS_FATAL_NO_MEMORY;
    try {
      keep_normal(subset, n->normal);  // its planes are made afresh: the old test of each one stands
    } catch (...) {
      KiPrimitiveDestroy(subset);
      return drop_pieces(pieces, true), KI_STATUS_FATAL_NO_MEMORY;
    }
    KtStatus status = tx_generate_new_prim(subset, &piece.copy, &plane, &contents, &count);
    KiPrimitiveDestroy(subset);
    if (!KI_FAILED(status)) {
      const KtPoly first = kv_tx_prim_value<KtPoly>(piece.copy, KI_PROP_PRIM_POLYS);
      status = kv_tx_generate_prim_bounds(node, first, piece.copy, &plane, count, 1, &piece.projection);
    }
    KtNat32 code = KI_TEXGEN_SKIPPED;
    if (!KI_FAILED(status)) status = kv_tx_render_to_file(node, &piece.projection, &code);
    if (KI_FAILED(status) || code != KI_TEXGEN_BAKED) return drop_pieces(pieces, KI_FAILED(status)), status;
    piece.file = kv_ss_text_copy(s.current_file);
    if (!piece.file) {
      kv_tx_remove_image_file(s.current_file);
      return drop_pieces(pieces, true), KI_STATUS_FATAL_NO_MEMORY;
    }
  }
  kept.drop();  // the pieces replace the primitive now
  KtStatus status = KI_STATUS_OK;
  char *current = s.current_file;
  for (size_t i = 0; i < pieces.size(); ++i) {
    s.current_file = pieces[i].file;
    status |= kv_tx_swap_prim_for_textured(node, i ? KI_TEXGEN_FURTHER_PIECE : KI_TEXGEN_REPLACE, pieces[i].copy,
                                           &pieces[i].projection);
    pieces[i].copy = nullptr;  // the replacement's now, in the list or destroyed
  }
  s.current_file = current;
  drop_pieces(pieces);
  return status;
}
