/*
** Vertex interpolation tables: one per vertex layout, on a module-wide
** list guarded by the contents lock, rebuilt in place when a property's
** interpolation slot changes; pair tables for interpolating only what two
** layouts share, cached one per thread. C++ only; for src/geometry/model/.
*/
#ifndef KV_PG_INTERP_PRIVATE_H
#define KV_PG_INTERP_PRIVATE_H

#include "geometry/model/model_private.h"

// A run of a record: offset, and float, byte or three-float-group count.
struct KvPgSpan {
  KtNat16 offset, count;
};

using KvPgPropertyInterpolate = KtStatus (*)(KtPrim, KtNat32 count, const KtVert *sources, const KtFloat *weights,
                                             KtVert out);

struct KtVertexTable {
  KtVertexTable *next;
  const KtEntityContents *layout;
  void *entries;  // functions, then sums, copies and normalisations
  KtNat32 sums, normalises, copies, functions;
  KtVertexInterpolateFunc chosen;

  const KvPgPropertyInterpolate *function_entries() const {
    return static_cast<const KvPgPropertyInterpolate *>(entries);
  }
  const KvPgSpan *sum_entries() const {
    return reinterpret_cast<const KvPgSpan *>(function_entries() + functions);
  }
  const KvPgSpan *copy_entries() const { return sum_entries() + sums; }
  const KvPgSpan *normalise_entries() const { return copy_entries() + copies; }
};

// The table of a layout, made when first asked (contents lock held); null
// when memory ran out.
KtVertexTable *kv_pg_vertex_table_for(const KtEntityContents *layout) noexcept;
// Every table built again after an interpolation slot changed; a table
// whose build ran out of memory stays as it was.
KtStatus kv_pg_vertex_tables_rebuild() noexcept;
// Frees every table and the calling thread's pair table.
void kv_pg_vertex_tables_free() noexcept;
// Frees a context's cached pair table.
void kv_pg_pair_cache_release(KtGeometryContext *c) noexcept;
// The interpolation call-backs of "parametricchange" and "parametricderivs".
KtStatus kv_pg_interpolation_start() noexcept;

#endif
