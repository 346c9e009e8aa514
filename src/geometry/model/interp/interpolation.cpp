/*
** Vertex interpolation: the per-layout table of what each property does
** when vertices are blended (weighted sums, sums then normalised, copies
** from the heaviest source, functions of their own), the general blend and
** increment over it, the four fast paths of layouts that hold only
** positions, normals and texture coordinates, and parametric derivatives.
**
** Sums are formed in double and stored as float at each step; a vector
** shorter than 1e-10 falls back to the first source's. Tables are made
** under the contents lock and read without one; the pair table of the last
** two layouts interpolated together is cached in the thread's context.
*/
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "geometry/model/entities/entities_private.h"
#include "geometry/model/interp/interp_private.h"

namespace {

// Property ids in the form kind << 8 | index, as build() composes them: 1030 is 4 * 256 + 6, the
// vertex property of index 6. They must match that form, or the comparisons in build() miss.
constexpr KtNat32 kWorld = 1025, kNext = 1026, kScreen = 1027, kCovert = 1029, kNormal = 1030, kChange = 1032,
                  kDerivs = 1033, kTexture = 1034, kFlags = 1036;
constexpr double kTiny = 1e-10;

// Serves as a mark rather than a function: build() recognises its address and either skips the
// property or turns it into a sum, so it never enters a table.
KtStatus parametric_change_marker(KtPrim, KtNat32, const KtVert *, const KtFloat *, KtVert) { return KI_STATUS_OK; }
KtStatus parametric_derivatives(KtPrim p, KtNat32 count, const KtVert *sources, const KtFloat *weights, KtVert out);

KtFloat *floats(const void *record, KtNat32 offset) noexcept {
  return reinterpret_cast<KtFloat *>(kv_rec_ptr(const_cast<void *>(record), KtInt32(offset), alignof(KtFloat)));
}

// group := its unit vector, else fallback's, else zero.
void normalise(KtFloat *group, const KtFloat *fallback) noexcept {
  // The squares are summed in double. A group (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). A
  // NaN length fails the test as well and takes the fallback.
  const double l = std::sqrt(double(group[0]) * group[0] + double(group[1]) * group[1] + double(group[2]) * group[2]);
  if (l >= kTiny) {
    for (int i = 0; i < 3; ++i) group[i] = KtFloat(group[i] / l);
    return;
  }
  // The fallback is scaled too, as a source need not hold a unit vector; one that is also too
  // short gives zero instead of a division by almost nothing.
  const double f =
      std::sqrt(double(fallback[0]) * fallback[0] + double(fallback[1]) * fallback[1] + double(fallback[2]) * fallback[2]);
  for (int i = 0; i < 3; ++i) group[i] = f >= kTiny ? KtFloat(fallback[i] / f) : 0.0f;
}

KvPgInterpolation interpolation_of(KtNat32 index) noexcept {
  const KtPropertyDescriptor *d = kv_pg_descriptor(kKvPgVertex, index);
  return d && d->declared ? d->interpolation : KvPgInterpolation{};
}

bool is(const KvPgInterpolation &k, KvPgPropertyInterpolate f) noexcept {
  return k.kind == KvPgInterpolation::kFunction && reinterpret_cast<KvPgPropertyInterpolate>(k.function) == f;
}

// ---- the fast paths ----

template <bool Normals, bool Textures>
KtStatus fast(KtPrim p, void *, KtNat32 count, const KtFloat *weights, const KtVert *sources, KtVert out) {
  if (!p) return KI_STATUS_OK;
  const KtEntityContents *layout = kv_pg_layout(p, kKvPgVertex);
  // Either four sources are read or exactly two, so both arrays must hold at least two items.
  const KtNat32 n = count == 4 ? 4 : 2;
  // Blends one property and returns where it was written, or null when the layout has no storage
  // for it. The sum stays in double and is rounded once, so the last bit can differ from
  // KiVertexInterpolate, which rounds after every source. With weights 0.25 and 0.75, values 0 and
  // 4 give 3.
  auto blend = [&](KtNat32 id, int width) {
    const KtInt32 offset = layout->entries[kv_pg_index_of(id)].offset;
    if (offset < 0) return static_cast<KtFloat *>(nullptr);
    double sum[3] = {0, 0, 0};
    for (KtNat32 k = 0; k < n; ++k) {
      const KtFloat *v = floats(sources[k], KtNat32(offset));
      for (int i = 0; i < width; ++i) sum[i] += double(weights[k]) * v[i];
    }
    KtFloat *o = floats(out, KtNat32(offset));
    for (int i = 0; i < width; ++i) o[i] = KtFloat(sum[i]);
    return o;
  };
  blend(kWorld, 3);
  if constexpr (Textures) blend(kTexture, 2);
  if constexpr (Normals) {
    if (KtFloat *normal = blend(kNormal, 3))
      normalise(normal, floats(sources[0], KtNat32(layout->entries[kv_pg_index_of(kNormal)].offset)));
  }
  return KI_STATUS_OK;
}

// Only swaps the order of weights and sources and passes no restriction, so the full table of the
// primitive's layout is used.
KtStatus general(KtPrim p, void *, KtNat32 count, const KtFloat *weights, const KtVert *sources, KtVert out) {
  return KiVertexInterpolate(p, nullptr, count, sources, weights, out);
}

// ---- building ----

struct Build {
  // The lists are gathered first because the table keeps them in one block whose size must be
  // known before it is allocated.
  std::vector<KvPgPropertyInterpolate> functions;
  std::vector<KvPgSpan> sums, copies, normalises;
};

// Without a second layout only the first one counts.
bool present(const KtEntityContents *a, const KtEntityContents *b, KtNat32 id) noexcept {
  const KtNat32 i = kv_pg_index_of(id);
  return a->entries[i].offset >= 0 && (!b || b->entries[i].offset >= 0);
}

// Fills t from layout (restricted to what also has storage in other).
KtStatus build(KtVertexTable *t, const KtEntityContents *layout, const KtEntityContents *other) noexcept try {
  Build b;
  bool textures = false, normals = false, slow = false;
  for (KtNat32 n = 0; n < layout->present_count; ++n) {
    const KtNat32 index = layout->present[n];
    if (other && other->entries[index].offset < 0) continue;
    const KvPgEntry &e = layout->entries[index];
    // A normal of 12 bytes at offset 12 gives the span {12, 3}; its normalise span below counts
    // groups of three floats instead and is {12, 1}.
    const KvPgSpan floats{KtNat16(e.offset), KtNat16(e.size / sizeof(KtFloat))};
    KvPgInterpolation k = interpolation_of(index);
    // The derivative function needs the magnitudes as well and would leave the output untouched
    // without them. The derivatives are then summed and normalised like normals: 24 bytes make six
    // floats to sum and two groups to normalise.
    if (is(k, parametric_derivatives) && !present(layout, other, kChange)) k.kind = KvPgInterpolation::kNormalise;
    if (is(k, parametric_change_marker)) {
      if (present(layout, other, kDerivs)) continue;  // the derivative function sets it
      k.kind = KvPgInterpolation::kSum;
    }
    switch (k.kind) {
      case KvPgInterpolation::kNone: break;
      case KvPgInterpolation::kCopy: b.copies.push_back({KtNat16(e.offset), KtNat16(e.size)}); break;
      case KvPgInterpolation::kSum: b.sums.push_back(floats); break;
      case KvPgInterpolation::kNormalise:
        // A normalised property is listed twice, because the normalising pass works on what the
        // sum has left in the output.
        b.sums.push_back(floats);
        b.normalises.push_back({KtNat16(e.offset), KtNat16(e.size / (3 * sizeof(KtFloat)))});
        break;
      case KvPgInterpolation::kFunction: b.functions.push_back(reinterpret_cast<KvPgPropertyInterpolate>(k.function)); break;
    }
    const KtNat32 id = KI_PROP_KIND_VERTEX << 8 | index;
    // These ids do not rule out a fast path, though of them only kWorld is blended there. One that
    // is copied or has a function still leads to the general blend, through the counts tested
    // below.
    if (id == kWorld || id == kNext || id == kScreen || id == kCovert || id == kFlags) continue;
    if (id == kTexture) textures = true;
    else if (id == kNormal) normals = true;
    else if (k.kind != KvPgInterpolation::kNone) slow = true;
  }
  const size_t bytes = b.functions.size() * sizeof(KvPgPropertyInterpolate) +
                       (b.sums.size() + b.copies.size() + b.normalises.size()) * sizeof(KvPgSpan);
  // Everything that can fail comes before t is touched: the lists are complete and the new block
  // is there before the old one goes. That is what lets a failed rebuild leave a usable table. A
  // layout with nothing to blend gets a null block and zero counts.
  void *entries = bytes ? KiAllocate(bytes) : nullptr;
  if (bytes && !entries) return KI_STATUS_NO_MEMORY;
  KiDeallocate(t->entries);
  t->entries = entries;
  t->functions = KtNat32(b.functions.size());
  t->sums = KtNat32(b.sums.size());
  t->copies = KtNat32(b.copies.size());
  t->normalises = KtNat32(b.normalises.size());
  // Functions come first since pointers need the stricter alignment; the spans follow in the order
  // the accessors of KtVertexTable expect. With 8-byte pointers, one function, two sums and one
  // copy take 20 bytes, and the copy starts at 16.
  auto *f = static_cast<KvPgPropertyInterpolate *>(entries);
  std::copy(b.functions.begin(), b.functions.end(), f);
  auto *s = reinterpret_cast<KvPgSpan *>(f + t->functions);
  s = std::copy(b.sums.begin(), b.sums.end(), s);
  s = std::copy(b.copies.begin(), b.copies.end(), s);
  std::copy(b.normalises.begin(), b.normalises.end(), s);
  // A fast path knows only positions, normals and texture coordinates. One more blended property,
  // even a plain sum, sets slow and selects the general blend, as it would otherwise be left out
  // of the result.
  if (t->copies || t->functions || slow) t->chosen = general;
  else if (normals && textures) t->chosen = fast<true, true>;
  else if (normals) t->chosen = fast<true, false>;
  else if (textures) t->chosen = fast<false, true>;
  else t->chosen = fast<false, false>;
  return KI_STATUS_OK;
} catch (const std::bad_alloc &) {
  return KI_STATUS_NO_MEMORY;
}

// The table is returned unlinked: kv_pg_vertex_table_for puts it on the module's list, pair_table
// keeps it in the context, and whichever holds it frees it.
KtVertexTable *new_table(const KtEntityContents *layout, const KtEntityContents *other) noexcept {
  auto *t = static_cast<KtVertexTable *>(KiAllocate(sizeof(KtVertexTable)));
  if (!t) return nullptr;
  *t = {nullptr, layout, nullptr, 0, 0, 0, 0, nullptr};
  if (build(t, layout, other) != KI_STATUS_OK) {
    KiDeallocate(t);
    return nullptr;
  }
  return t;
}

void free_table(KtVertexTable *t) noexcept {
  if (!t) return;
  KiDeallocate(t->entries);
  KiDeallocate(t);
}

// The thread's pair cache: the two layouts and the table.
KtVertexTable *pair_table(const KtEntityContents *a, const KtEntityContents *b) noexcept {
  KtGeometryContext *c = kv_pg_context();
  // The order of the pair matters, as offsets are taken from a. Only one pair is kept, so a caller
  // alternating between two pairs builds a table at every call.
  if (c->pair_cache[0] == a && c->pair_cache[1] == b && c->pair_cache[2]) return static_cast<KtVertexTable *>(c->pair_cache[2]);
  KtVertexTable *t = new_table(a, b);
  if (!t) return nullptr;
  // The old pair is released only once the new table exists; when memory runs out it stays cached.
  kv_pg_pair_cache_release(c);
  c->pair_cache[0] = const_cast<KtEntityContents *>(a);
  c->pair_cache[1] = const_cast<KtEntityContents *>(b);
  c->pair_cache[2] = t;
  return t;
}

// The table of the primitive's contents, made now when memory ran out before.
KtVertexTable *table_of(KtPrim p) noexcept {
  if (!p->contents->vertex_table) {
    kv_pg_vars *v = kv_pg_module();
    std::lock_guard<std::mutex> hold(v->contents_lock);
    // Tested again under the lock, since another thread may have made the table in the meantime.
    // kv_pg_vertex_table_for takes the tables lock inside this one, the same order as in the
    // rebuild; the reverse order could deadlock.
    if (!p->contents->vertex_table) p->contents->vertex_table = kv_pg_vertex_table_for(p->contents->entities[kKvPgVertex]);
  }
  return static_cast<KtVertexTable *>(p->contents->vertex_table);
}

KtStatus parametric_derivatives(KtPrim p, KtNat32 count, const KtVert *sources, const KtFloat *weights, KtVert out) {
  const KtEntityContents *layout = kv_pg_layout(p, kKvPgVertex);
  const KtInt32 d = layout->entries[kv_pg_index_of(kDerivs)].offset, c = layout->entries[kv_pg_index_of(kChange)].offset;
  if (d < 0 || c < 0) return KI_STATUS_OK;
  KtFloat *od = floats(out, KtNat32(d)), *oc = floats(out, KtNat32(c));
  // Each unit derivative is scaled by its magnitude and weight, and the sum is split again into
  // direction and length. Directions (1, 0, 0) and (0, 1, 0), both of magnitude 2 and weight 0.5,
  // sum to (1, 1, 0): magnitude 1.414, direction (0.707, 0.707, 0).
  KtFloat sum[6] = {0, 0, 0, 0, 0, 0};
  for (KtNat32 k = 0; k < count; ++k) {
    const KtFloat *dk = floats(sources[k], KtNat32(d)), *ck = floats(sources[k], KtNat32(c));
    for (int i = 0; i < 2; ++i) {
      const KtFloat e = ck[i] * weights[k];
      for (int j = 0; j < 3; ++j) sum[3 * i + j] += dk[3 * i + j] * e;
    }
  }
  for (int i = 0; i < 2; ++i) {
    const KtFloat l = std::sqrt(sum[3 * i] * sum[3 * i] + sum[3 * i + 1] * sum[3 * i + 1] + sum[3 * i + 2] * sum[3 * i + 2]);
    oc[i] = l;
    // A shorter sum is stored unscaled, which avoids dividing by almost zero; its length is still
    // written.
    if (std::fabs(l) >= 1e-5f)
      for (int j = 0; j < 3; ++j) sum[3 * i + j] /= l;
  }
  std::memcpy(od, sum, sizeof sum);
  return KI_STATUS_OK;
}

}  // namespace

// ---- the tables ----

// Faceting workers make contents on their own registries while a merge
// makes them on the main one: the list is shared by both.
KtVertexTable *kv_pg_vertex_table_for(const KtEntityContents *layout) noexcept {
  kv_pg_vars *v = kv_pg_module();
  // Held through the search and the build, so that two threads asking for the same layout end up
  // with one table.
  std::lock_guard<std::mutex> hold(v->vertex_tables_lock);
  auto *&head = reinterpret_cast<KtVertexTable *&>(v->vertex_tables);
  for (KtVertexTable *t = head; t; t = t->next)
    if (t->layout == layout) return t;
  KtVertexTable *t = new_table(layout, nullptr);
  if (!t) return nullptr;  // interpolation through this layout is then not possible
  t->next = head;
  head = t;
  return t;
}

KtStatus kv_pg_vertex_tables_rebuild() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return KI_STATUS_OK;
  std::lock_guard<std::mutex> hold(v->contents_lock);
  std::lock_guard<std::mutex> tables(v->vertex_tables_lock);
  KtStatus status = KI_STATUS_OK;  // a failed build keeps the table as it was
  // Tables are refilled in place, so the pointers that contents hold to them stay valid. A failure
  // is noted and the remaining tables are still built.
  for (auto *t = static_cast<KtVertexTable *>(v->vertex_tables); t; t = t->next) status |= build(t, t->layout, nullptr);
  kv_pg_pair_cache_release(kv_pg_context());  // its choices may be out of date
  return status;
}

void kv_pg_pair_cache_release(KtGeometryContext *c) noexcept {
  if (!c) return;
  // The two layouts are only keys and are not owned; just the table is freed.
  free_table(static_cast<KtVertexTable *>(c->pair_cache[2]));
  c->pair_cache[0] = c->pair_cache[1] = c->pair_cache[2] = nullptr;
}

// Takes no lock and does not clear the vertex_table pointers held by contents, so nothing may
// interpolate through them afterwards. The pair table released is the master's; thread copies free
// theirs in context_destroy.
void kv_pg_vertex_tables_free() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return;
  for (auto *t = static_cast<KtVertexTable *>(v->vertex_tables); t;) {
    KtVertexTable *next = t->next;
    free_table(t);
    t = next;
  }
  v->vertex_tables = nullptr;
  kv_pg_pair_cache_release(&v->master);
}

KtStatus kv_pg_interpolation_start() noexcept {
  KtStatus status = KiPropertySetCallBack(kChange, 21, reinterpret_cast<KtFunc>(parametric_change_marker)) |
                    KiPropertySetCallBack(kDerivs, 21, reinterpret_cast<KtFunc>(parametric_derivatives));
  // Every table, the default contents' first, as the standard slots now say.
  kv_pg_vars *v = kv_pg_module();
  if (KtContents d = v->default_contents; d && !d->vertex_table) {
    // The lock ends with this block. The rebuild below takes the same std::mutex, which a thread
    // must not lock twice.
    std::lock_guard<std::mutex> hold(v->contents_lock);
    d->vertex_table = kv_pg_vertex_table_for(d->entities[kKvPgVertex]);
    if (!d->vertex_table) return KI_STATUS_NO_MEMORY;
  }
  status |= kv_pg_vertex_tables_rebuild();
  return KI_FAILED(status) ? KI_STATUS_NO_MEMORY : KI_STATUS_OK;
}

// ---- the interface ----

KtVertexInterpolateFunc KiContentsGetVertexInterpolateFunc(KtContents contents) noexcept {
  // Null contents get the general blend, whereas contents without a table give null: unlike
  // table_of(), this does not try to make one, so the caller has to test the result.
  if (!contents) return general;
  auto *t = static_cast<KtVertexTable *>(contents->vertex_table);
  return t ? t->chosen : nullptr;
}

KtStatus KiVertexInterpolate(KtPrim p, KtVert restrict_to, KtNat32 count, const KtVert *sources, const KtFloat *weights,
                             KtVert out) noexcept {
  if (!p || !sources || !weights || !out || count == 0) return KI_STATUS_OK;
  // The second argument, when given, is contents whose vertex layout limits what is blended.
  auto contents = reinterpret_cast<KtContents>(restrict_to);
  const KtEntityContents *own = kv_pg_layout(p, kKvPgVertex);
  // A restriction to the same layout would remove nothing, so the primitive's ordinary table
  // serves and the pair cache is left alone.
  const KtVertexTable *t = contents && contents->entities[kKvPgVertex] != own
                                 ? pair_table(own, contents->entities[kKvPgVertex])
                                 : table_of(p);
  if (!t) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < t->functions; ++i) status |= t->function_entries()[i](p, count, sources, weights, out);
  const KvPgSpan *s = t->sum_entries();
  if (count == 2) {
    // Edges and spans blend two records, most of all the renderers' points:
    // the same sums, the weights widened once and no loop over the sources.
    const double w0 = weights[0], w1 = weights[1];
    for (KtNat32 i = 0; i < t->sums; ++i) {
      KtFloat *o = floats(out, s[i].offset);
      const KtFloat *a = floats(sources[0], s[i].offset), *b = floats(sources[1], s[i].offset);
      // The inner cast rounds after the first source just as the loop below does, so both ways
      // give the same bits.
      for (KtNat32 j = 0; j < s[i].count; ++j) o[j] = KtFloat(KtFloat(w0 * a[j]) + w1 * b[j]);
    }
  }
  for (KtNat32 i = 0; count != 2 && i < t->sums; ++i) {
    KtFloat *o = floats(out, s[i].offset);
    for (KtNat32 j = 0; j < s[i].count; ++j) {
      KtFloat value = KtFloat(double(weights[0]) * floats(sources[0], s[i].offset)[j]);
      for (KtNat32 k = 1; k < count; ++k) value = KtFloat(value + double(weights[k]) * floats(sources[k], s[i].offset)[j]);
      o[j] = value;
    }
  }
  if (t->copies) {
    // The strict comparison keeps the earliest source on a tie: weights 0.5 and 0.5 copy from
    // source 0, while 0.2, 0.5 and 0.3 copy from source 1. Copy spans count bytes, and memmove
    // allows the output to be that source itself.
    KtNat32 heaviest = 0;
    for (KtNat32 k = 1; k < count; ++k)
      if (weights[k] > weights[heaviest]) heaviest = k;
    const KvPgSpan *c = t->copy_entries();
    for (KtNat32 i = 0; i < t->copies; ++i)
      std::memmove(kv_rec_ptr(out, c[i].offset, 1), kv_rec_ptr(sources[heaviest], c[i].offset, 1), c[i].count);
  }
  const KvPgSpan *n = t->normalise_entries();
  for (KtNat32 i = 0; i < t->normalises; ++i)
    for (KtNat32 g = 0; g < n[i].count; ++g)
      normalise(floats(out, n[i].offset) + 3 * g, floats(sources[0], n[i].offset) + 3 * g);
  return status;
}

// Adds step times delta to the vertex in place: a value of 2 with delta 0.5 and step 4 becomes 4.
// Copied properties are not touched, so the vertex keeps its own.
KtStatus KiVertexIncrement(KtPrim p, KtVert vertex, KtDouble step, KtVert delta) noexcept {
  if (!p || !vertex || !delta) return KI_STATUS_OK;
  const KtVertexTable *t = table_of(p);
  if (!t) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  if (t->functions) {
    // The functions write into the vertex while taking it as a source, so they read from a copy
    // made before anything changes. The increment is handed to them as a blend with weights 1 and
    // step.
    KtVert copy = KiVertexCopy(p, vertex);
    if (!copy) return KI_STATUS_NO_MEMORY;
    const KtVert sources[2] = {copy, delta};
    const KtFloat weights[2] = {1.0f, KtFloat(step)};
    for (KtNat32 i = 0; i < t->functions; ++i) status |= t->function_entries()[i](p, 2, sources, weights, vertex);
    status |= KiVertexDestroy(p, copy);
  }
  const KvPgSpan *s = t->sum_entries();
  for (KtNat32 i = 0; i < t->sums; ++i) {
    KtFloat *v = floats(vertex, s[i].offset);
    const KtFloat *d = floats(delta, s[i].offset);
    for (KtNat32 j = 0; j < s[i].count; ++j) v[j] = KtFloat(v[j] + double(d[j]) * step);
  }
  const KvPgSpan *n = t->normalise_entries();
  // The vertex has already been overwritten by the sums, so delta supplies the fallback direction
  // here.
  for (KtNat32 i = 0; i < t->normalises; ++i)
    for (KtNat32 g = 0; g < n[i].count; ++g) normalise(floats(vertex, n[i].offset) + 3 * g, floats(delta, n[i].offset) + 3 * g);
  return status;
}
