/*
** Tree primitives: the tree records, the procedural class
** "KV:PROCEDURAL_SIMPLE_TREE" with its create, destroy, copy and expand
** slots, tree creation, and the swap of tree materials around a tone pass.
**
** A record is shared by a tree and its copies and counts them itself; the
** type's use count only counts the trees of the type. Records come zeroed
** from the free list, so a record read in part frees only what it got.
** Expansion maps the template quads through the record's placement and
** gives them the record's material, which follows the type's.
**
** Trees are made, copied and destroyed on the thread that owns the scene;
** expansion runs under the geometry's expansion lock.
*/
#include <cstring>

#include "geometry/tree/tree_private.h"
#include "ki/poly.h"
#include "ki/shader.h"

namespace {

constexpr KtNat32 kInternalTreeQuad = 0x4u;  // internal flag of a quad a tree expanded into
// Number of buckets for the table `KvSimpleTreePreTone` builds. The table is keyed by record
// address, so copies sharing a record take one entry between them.
constexpr KtNat32 kHashBuckets = 20;
// The flags a quad takes over from its tree in `make_quad`. A flag outside this set stays on the
// tree, so a new flag that must show on the quads has to be added here.
constexpr KtNat32 kPassedFlags =
    KI_PRIM_FLAG_NO_SHADOW_CAST | KI_PRIM_FLAG_NO_SHADOW_RECEIVE | KI_PRIM_FLAG_BACKDROP | KI_PRIM_FLAG_SUPPORT_PLANE;

// The template, in tree units.
constexpr KtFloat kQuads[2][4][3] = {
    {{-0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 1}, {-0.5f, 0, 1}},
    {{0, -0.5f, 0}, {0, 0.5f, 0}, {0, 0.5f, 1}, {0, -0.5f, 1}},
};
// The first corner of each template quad, row for row with `kQuads`: quad 0 starts at (-0.5, 0,
// 0), quad 1 at (0, -0.5, 0). Change a quad and its origin and normal must follow.
constexpr KtFloat kOrigins[2][3] = {{-0.5f, 0, 0}, {0, -0.5f, 0}};
// Quad 0 lies in the plane y = 0 and faces +y; quad 1 lies in x = 0 and faces +x.
constexpr KtFloat kNormals[2][3] = {{0, 1, 0}, {1, 0, 0}};
constexpr KtFloat kUp[3] = {0, 0, 1};
constexpr KtDouble kCentre[3] = {0, 0, 0};
constexpr KtDouble kAxis[3] = {0, 0, 1};
// Low and high for x, then y, then z, enclosing both quads. `kv_tr_create_tree` maps this box
// through the placement: scale 2 and theta 0 at the origin give -1, 1, -1, 1, 0, 2.
constexpr KtFloat kBounds[6] = {-0.5f, 0.5f, -0.5f, 0.5f, 0, 1};

kv_tr_vars *vars() noexcept { return kv_tr_module(); }
KvTrRecord *as_record(void *p) noexcept { return static_cast<KvTrRecord *>(p); }

// The three floats travel inside the cell itself, not behind its pointer; `type` says whether the
// shader argument is a point or a vector.
KtStatus set_triple(KtShader s, const char *name, KtNat32 type, const KtFloat v[3]) noexcept {
  KtData cell{};
  cell.type = type;
  std::memcpy(cell.value.f, v, 3 * sizeof(KtFloat));
  return KiShaderSetArg(s, name, &cell);
}

KtStatus set_float(KtShader s, const char *name, KtFloat value) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_FLOAT;
  cell.value.f32 = value;
  return KiShaderSetArg(s, name, &cell);
}

// A texture space of quad q in tree units.
KtShader make_space(int q) noexcept {
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane");
  if (!s) return nullptr;
  // These statuses are dropped on purpose of the flow: a null return means just that the shader
  // could not be made. The origin, normal and up set here are in tree units, and `make_quad`
  // overwrites them with placed values at each expansion.
  set_float(s, "aspect ratio", 1.0f);
  set_triple(s, "origin", KI_TYPE_POINT, kOrigins[q]);
  set_triple(s, "normal vector", KI_TYPE_VECTOR, kNormals[q]);
  set_triple(s, "up", KI_TYPE_VECTOR, kUp);
  return s;
}

// The placement: scaled, turned about the vertical, moved to the position.
KtTransform make_placement(const KvTrFetched &f, double scale, double theta, const float position[3]) noexcept {
  // All five functions are needed, so with one of them unfetched there is no placement and
  // `kv_tr_create_tree` gives up the tree.
  if (!f.transform_create || !f.transform_scale || !f.transform_rotate_axis || !f.transform_translate ||
      !f.transform_assign)
    return nullptr;
  KtTransform t = f.transform_create();
  if (!t) return nullptr;
  const KtDouble to[3] = {position[0], position[1], position[2]};
  const KtStatus status = f.transform_scale(t, scale, scale, scale) | f.transform_rotate_axis(t, kCentre, kAxis, theta) |
                          f.transform_translate(t, to);
  // The assign takes the address of `t` because the failure path counts on it being null
  // afterwards: the next line returns `t` whatever happened.
  if (KI_FAILED(status)) f.transform_assign(&t, nullptr);
  return t;
}

// Tells a tree by the name of its procedural class, not by the class pointer. The property cell
// points at where the class pointer is stored, hence the double indirection; a primitive without
// the property is simply not a tree.
bool is_tree(KtPrim p) noexcept {
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_PROCCLASS, &cell) != KI_STATUS_OK || !cell.value.ptr) return false;
  auto *c = *static_cast<KtProceduralClass **>(cell.value.ptr);
  const char *name = c ? KiProceduralClassGetName(c) : nullptr;
  return name && std::strcmp(name, KI_SIMPLE_TREE_CLASS_NAME) == 0;
}

// The cast is unchecked, so call this for a primitive `is_tree` has accepted: another class keeps
// data of its own in the same property.
KvTrRecord *record_of(KtPrim p) noexcept {
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_PROCDATA, &cell) != KI_STATUS_OK || !cell.value.ptr) return nullptr;
  return *static_cast<KvTrRecord **>(cell.value.ptr);
}

// One quad of the tree, laid out and flagged for the expansion; null when
// any of it cannot be had (it stops there: a layout it never needs is not
// made).
KtPrim make_quad(KtPrim tree, KvTrRecord *r, int q, KtContents contents) noexcept {
  // Relies on the checks in `kv_tr_expand_cbk`: the placement, `transform_point` and
  // `transform_vector` are used here without a test.
  kv_tr_vars *v = vars();
  const KvTrFetched &f = v->f;
  KtFloat corners[4][3];
  for (int k = 0; k < 4; ++k) f.transform_point(corners[k], kQuads[q][k], r->placement);
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = &corners[0][0];
  KtPrim quad = KiPrimitiveCreatePolygon(4, 1, ids, &cell);
  if (!quad) return nullptr;
  KtShader space = r->space[q];
  // Has a side effect: on a failed status it destroys the quad, so the caller must return at once
  // and must not test a second failure.
  const auto failed = [&](KtStatus status) {
    if (KI_FAILED(status)) KiPrimitiveDestroy(quad);
    return KI_FAILED(status);
  };
  // The `||` chain stops at the first failure, which keeps the quad from being destroyed twice. A
  // setter that was not fetched skips its step and does not count as a failure.
  if (failed(KiPrimitiveSetBounds(quad, r->bounds.v)) ||
      (r->material && f.prim_set_material && failed(f.prim_set_material(quad, r->material))) ||
      (f.prim_set_texture_space && failed(f.prim_set_texture_space(quad, space))))
    return nullptr;
  // Flags are gathered in a local and written once further down, so the bits added on the way must
  // go into `flags`, not onto the quad.
  KtNat32 flags = KiPrimitiveGetFlags(quad) | KI_PRIM_FLAG_TEMPORARY | KI_PRIM_FLAG_SIDEDNESS;
  // The corners already hold the record's placement. A transform set on the tree itself comes on
  // top of that, so it is handed to the quad instead of being applied to the corners.
  if (KtTransform t = f.prim_get_transform ? f.prim_get_transform(tree) : nullptr) {
    if (f.prim_set_transform && failed(f.prim_set_transform(quad, t))) return nullptr;
    flags |= KI_PRIM_FLAG_TRANSFORMED;
  }
  // The texture space belongs to the record and is shared by the tree's copies. Rewriting it at
  // each expansion is harmless to them, since they share the placement and scale it is derived
  // from.
  if (space) {
    KtFloat origin[3], normal[3], up[3];
    f.transform_point(origin, kOrigins[q], r->placement);
    f.transform_vector(normal, kNormals[q], r->placement);
    f.transform_vector(up, kUp, r->placement);
    set_float(space, "scale", KtFloat(r->scale));  // a stand-in without one keeps the rest
    // Joined with `|` and not `||`: the three settings are all made and their statuses tested
    // once, so the quad is destroyed at most once.
    if (failed(set_triple(space, "origin", KI_TYPE_POINT, origin) |
               set_triple(space, "normal vector", KI_TYPE_VECTOR, normal) | set_triple(space, "up", KI_TYPE_VECTOR, up)))
      return nullptr;
  }
  if (v->empirical) flags |= KI_PRIM_FLAG_EMPIRICAL;
  flags |= KiPrimitiveGetFlags(tree) & kPassedFlags;
  if (failed(KiPrimitiveSetFlags(quad, flags))) return nullptr;
  if (contents) {
    // The normal is taken out of what the caller asked for before the union, so a request for it
    // adds no normal to the quad's vertices. The other requested properties are added to those the
    // quad has.
    const KtNat32 normal_id[1] = {KI_PROP_VERT_NORMAL};
    KtContents wanted = KiContentsFindOffset(contents, KI_PROP_VERT_NORMAL) >= 0
                            ? KiContentsSubtract(contents, 1, normal_id)
                            : contents;
    KtContents united = wanted ? KiContentsUnionContents(KiPrimitiveGetContents(quad), wanted, 0) : nullptr;
    // Without a union the quad keeps the contents it was made with, and the expansion goes on.
    if (united && failed(KiPrimitiveSetContents(quad, united))) return nullptr;
  }
  if (failed(KiPrimitiveSetInternalFlags(quad, KiPrimitiveGetInternalFlags(quad) | kInternalTreeQuad)) ||
      failed(KiPrimitiveExpandUpdate(tree, quad, 1)))
    return nullptr;
  KtData first{};
  void *vertex = nullptr;
  // The property yields the quad's first vertex, which the procedural update below needs; when
  // there is none, that update is skipped and the quad is still returned.
  if (KiPrimitiveGetProperty(quad, KI_PROP_PRIM_VERTS, &first) == KI_STATUS_OK && first.value.ptr)
    vertex = *static_cast<void **>(first.value.ptr);
  if (vertex && failed(KiPrimitiveExpandUpdateProcedural(tree, quad, vertex, 1))) return nullptr;
  return quad;
}

// Gives the trees of the table their own materials back and the table's
// uses of them up; the flat material goes last.
KtStatus restore(KtHashTable state) noexcept {
  kv_tr_vars *v = vars();
  uintptr_t key = 0;
  void *material = nullptr;
  // A null or empty table is a success with nothing to do, which is what a tone pass that swapped
  // no tree leaves behind.
  if (!v || !state || !KiHashTableGetFirst(state, &key, &material)) return KI_STATUS_OK;
  // Every record in the table was given the same flat material, so the first one tells which it
  // is. It must be read before the loop, which replaces it.
  KtMaterial flat = reinterpret_cast<KvTrRecord *>(key)->material;
  do {
    auto *r = reinterpret_cast<KvTrRecord *>(key);
    // The record takes its own hold on the material before the table's use is released on the next
    // line, so the material is not left without a user in between.
    kv_tr_record_set_material(r, static_cast<KtMaterial>(material));
    v->f.material_release(static_cast<KtMaterial>(material));
  } while (KiHashTableGetNext(state, &key, &material));
  return v->f.material_destroy(flat);
}

}  // namespace

KvTrRecord *kv_tr_record_new(KvTrType *type) noexcept {
  kv_tr_vars *v = vars();
  auto *r = static_cast<KvTrRecord *>(v && v->records ? KiFreeListAllocate(v->records) : nullptr);
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  // Set before the join, which adds the sharer count to the type's uses. The new record's one
  // share belongs to the caller.
  r->sharers = 1;
  if (type) kv_tr_record_join(r, type);
  return r;
}

// Puts the record at the head of its type's list. It must not be in a list yet, and its
// `previous_of_type` must still be null from the zeroing, as it is not written here. The uses grow
// by the sharers, so a record joined late with 3 sharers adds 3.
void kv_tr_record_join(KvTrRecord *r, KvTrType *type) noexcept {
  r->type = type;
  type->uses += KtInt32(r->sharers);
  r->next_of_type = type->records;
  if (type->records) type->records->previous_of_type = r;
  type->records = r;
}

// Takes a record in any state of completion: null members are skipped, and one without a type is
// in no list.
void kv_tr_record_free(KvTrRecord *r) noexcept {
  kv_tr_vars *v = vars();
  if (!r || !v) return;
  const KvTrFetched &f = v->f;
  if (KvTrType *t = r->type) {
    // Whatever shares remain leave the type too. Coming from `kv_tr_record_release` the count is
    // already 0 and nothing is subtracted; at the module's end a record with 3 sharers takes off
    // 3.
    t->uses -= KtInt32(r->sharers);
    if (r->previous_of_type) r->previous_of_type->next_of_type = r->next_of_type;
    else if (t->records == r) t->records = r->next_of_type;
    if (r->next_of_type) r->next_of_type->previous_of_type = r->previous_of_type;
  }
  if (r->placement && f.transform_assign) f.transform_assign(&r->placement, nullptr);
  for (KtShader &s : r->space)
    if (s) KiShaderDestroy(s);
  // Setting null gives up the record's hold on its material; this must come before the record goes
  // back to the free list.
  kv_tr_record_set_material(r, nullptr);
  KiFreeListDeallocate(v->records, r);
}

// The one way to change a record's material, as it keeps the holds in step. The new material is
// held before the old one is released, and setting the same one again changes no count. The
// module's variables must exist.
void kv_tr_record_set_material(KvTrRecord *r, KtMaterial material) noexcept {
  const KvTrFetched &f = vars()->f;
  if (r->material == material) return;
  if (material && f.material_hold) f.material_hold(material);
  KtMaterial old = r->material;
  r->material = material;
  if (old && f.material_release) f.material_release(old);
}

KtStatus kv_tr_init_tree() noexcept {
  kv_tr_vars *v = vars();
  // Made before the class, whose slots work on records from this list.
  v->records = KiFreeListCreate(KI_FREE_LIST_SIMPLE_TREE_RECORDS, sizeof(KvTrRecord));
  if (!v->records) return kKvTrFreeListFailed;
  KtProceduralClass *c = KiProceduralClassCreate();
  if (!c) return KI_STATUS_NO_MEMORY;
  // Stored before the slots are filled, so `kv_tr_term_tree` can destroy the class if a later step
  // of the start fails.
  v->klass = c;
  const struct {
    KtNat32 slot;
    void *function;
  } slots[] = {
      {KI_PROCEDURAL_SLOT_CREATE, reinterpret_cast<void *>(&kv_tr_create_cbk)},
      {KI_PROCEDURAL_SLOT_DESTROY, reinterpret_cast<void *>(&kv_tr_destroy_cbk)},
      {KI_PROCEDURAL_SLOT_EXPAND, reinterpret_cast<void *>(&kv_tr_expand_cbk)},
      {KI_PROCEDURAL_SLOT_COPY, reinterpret_cast<void *>(&kv_tr_copy_cbk)},
      {KI_PROCEDURAL_SLOT_STREAM_READ, reinterpret_cast<void *>(&kv_tr_read_cbk)},
      {KI_PROCEDURAL_SLOT_STREAM_WRITE, reinterpret_cast<void *>(&kv_tr_write_cbk)},
      {KI_PROCEDURAL_SLOT_ARCHIVE_READ, reinterpret_cast<void *>(&kv_tr_kva_read_cbk)},
      {KI_PROCEDURAL_SLOT_ARCHIVE_WRITE, reinterpret_cast<void *>(&kv_tr_kva_write_cbk)},
  };
  for (const auto &s : slots) KiProceduralClassSetCallBack(c, s.slot, s.function);
  return KiProceduralClassSetName(c, KI_SIMPLE_TREE_CLASS_NAME);
}

KtStatus kv_tr_term_tree() noexcept {
  kv_tr_vars *v = vars();
  KtStatus status = KI_STATUS_OK;
  if (v->klass) status |= KiProceduralClassDestroy(v->klass);
  v->klass = nullptr;
  // Types go after the trees: a record still listed leaves its type here.
  kv_tr_each_type([](KvTrType *t) {
    while (t->records) kv_tr_record_free(t->records);
  });
  // Freeing a record unlinks it from its type, which is what ends the loop above. The list itself
  // goes after that, because `kv_tr_record_free` returns records to it.
  if (v->records) status |= KiFreeListDestroy(v->records);
  v->records = nullptr;
  return status;
}

KtPrim kv_tr_create_tree(const char *type_name, double scale, double theta, const float position[3],
                         float brightness) noexcept {
  kv_tr_vars *v = vars();
  KvTrType *type = v ? kv_tr_dbase_find_tree(type_name) : nullptr;
  // Written as `!(scale > 0)` so that a NaN is refused along with zero and negative scales.
  if (!(scale > 0) || !type || !position || !v->f.transform_bounds || !v->f.transform_point ||
      !v->f.transform_vector)
    return nullptr;
  KvTrRecord *r = kv_tr_record_new(type);
  if (!r) return nullptr;
  if (!kv_tr_type_ready(type, brightness)) {
    kv_tr_record_free(r);
    return nullptr;
  }
  // Read after `kv_tr_type_ready` has succeeded. The record holds the material for itself from
  // here on.
  kv_tr_record_set_material(r, type->material);
  r->space[0] = make_space(0);
  r->space[1] = make_space(1);
  if (!r->space[0] || !r->space[1]) {
    kv_tr_record_free(r);
    return nullptr;
  }
  r->scale = scale;
  r->theta = theta;
  std::memcpy(r->position, position, sizeof r->position);
  r->placement = make_placement(v->f, scale, theta, position);
  KtPrim p = nullptr;
  // The create slot returns nothing, so `kv_tr_create_cbk` reports through this field while the
  // primitive is being made. Starting from a failure means a slot that did not run, or left early,
  // counts as one.
  v->created = KI_STATUS_FAIL;
  if (r->placement && !KI_FAILED(v->f.transform_bounds(r->bounds.v, kBounds, r->placement)))
    p = KiPrimitiveCreateProcedural(v->klass, r);
  // Without a primitive the record is still ours to free. Once there is one, the record is its
  // data and goes with it, so freeing it here as well would be a double free.
  if (!p) {
    kv_tr_record_free(r);
    return nullptr;
  }
  if (KI_FAILED(v->created)) {
    KiPrimitiveDestroy(p);  // its destroy slot frees the record
    return nullptr;
  }
  KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  return p;
}

void kv_tr_create_cbk(KtPrim prim, void *data) noexcept {
  kv_tr_vars *v = vars();
  KvTrRecord *r = as_record(data);
  if (!v || !r) return;
  KtStatus status = KiPrimitiveSetBounds(prim, r->bounds.v);
  if (r->material && v->f.prim_set_material) status |= v->f.prim_set_material(prim, r->material);
  status |= KiPrimitiveSetSidedness(prim, 1);
  // The control's value is copied onto the tree at creation, and `KvSimpleTreePreTone` picks trees
  // by this flag. Changing the control later leaves the flag of existing trees alone, while
  // `make_quad` reads the control afresh.
  if (v->empirical) status |= KiPrimitiveSetFlags(prim, KiPrimitiveGetFlags(prim) | KI_PRIM_FLAG_EMPIRICAL);
  v->created = status;
}

// The sharers and the type's uses move together: a type's uses are the sum of the sharers of its
// records.
void kv_tr_record_share(KvTrRecord *r) noexcept {
  ++r->sharers;
  if (r->type) ++r->type->uses;
}

void kv_tr_record_release(KvTrRecord *r) noexcept {
  if (!r || !vars()) return;  // the module's end freed its records
  // Taken off here for this one share; the free below then finds 0 sharers and does not subtract
  // it again.
  if (r->type) --r->type->uses;
  if (--r->sharers == 0) kv_tr_record_free(r);
}

// A copy gets the same record, not a duplicate, so a change to the record's material or placement
// shows in all the trees sharing it.
void *kv_tr_copy_cbk(KtPrim, void *data) noexcept {
  KvTrRecord *r = as_record(data);
  if (r) kv_tr_record_share(r);
  return r;
}

KtStatus kv_tr_destroy_cbk(KtPrim, void *data) noexcept {
  kv_tr_record_release(as_record(data));
  return KI_STATUS_OK;
}

KtPrimRef kv_tr_expand_cbk(KtPrim prim, void *data, KtContents contents, KtNat32) noexcept {
  kv_tr_vars *v = vars();
  KvTrRecord *r = as_record(data);
  if (!prim || !r || !v || !r->placement || !v->f.transform_point || !v->f.transform_vector) return nullptr;
  // The tree follows its record, whose material follows the type's.
  if (r->material && v->f.prim_set_material) v->f.prim_set_material(prim, r->material);
  KtPrimRef list = nullptr;
  for (int q = 0; q < 2; ++q) {
    KtPrim quad = make_quad(prim, r, q, contents);
    KtPrimRef node = quad ? KiPrimitiveReferenceCreate(quad) : nullptr;
    // A quad that got no node is not in the list and has to be destroyed by itself. The result is
    // both quads or null, not half a tree.
    if (!node) {
      if (quad) KiPrimitiveDestroy(quad);
      KiPrimitiveReferenceDestroy(list, 1);
      return nullptr;
    }
    list = KiPrimitiveReferenceAppend(list, node);
  }
  return list;
}

extern "C" {

KtPrim KiPrimitiveCreateSimpleTree(const char *type, double scale, double theta, const float position[3],
                                   float brightness) noexcept {
  return kv_tr_create_tree(type, scale, theta, position, brightness);
}

KtStatus KvSimpleTreePreTone(KtHashTable *state) noexcept {
  kv_tr_vars *v = vars();
  // Cleared first, so each failure below leaves the caller a null state, which
  // `KvSimpleTreePostTone` accepts.
  if (state) *state = nullptr;
  if (!v || !state || !v->f.material_create || !v->f.material_set_by_prototype || !v->f.material_destroy ||
      !v->f.material_release)
    return KI_STATUS_NO_MEMORY;
  KtMaterial flat = v->f.material_create();
  if (!flat) return KI_STATUS_NO_MEMORY;
  // Without one of these prototypes the default material's shader stays: flat enough.
  v->f.material_set_by_prototype(flat, KI_SHADER_CLASS_REFLECTANCE, "constant");
  v->f.material_set_by_prototype(flat, KI_SHADER_CLASS_COLOUR, "plain");
  KtPrimRef list = KiPrimitiveListGet();
  KtHashTable table = list ? KiHashTableCreate(kHashBuckets) : nullptr;
  if (list && !table) {
    v->f.material_destroy(flat);
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus status = KI_STATUS_OK;
  KtNat32 swapped = 0;
  KtPrimRef node = list;
  // The list is circular and ends where it began. With an empty list the body runs once with a
  // null primitive and stops, so the missing table is not touched.
  do {
    KtPrim p = node ? node->primitive : nullptr;
    if (p && (KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_EMPIRICAL) && is_tree(p)) {
      KvTrRecord *r = record_of(p);
      if (!r) {
        status = KI_STATUS_INVALID;
        break;
      }
      // `continue` goes to the loop's condition, which steps to the next node. Without this test
      // the second of two trees sharing a record would store the flat material as the one to give
      // back.
      if (r->material == flat) continue;  // a copy sharing a record swapped already
      // Stored before the swap, so if this fails the record still has its own material and the
      // table covers just the records already changed. The key is the bare record address, without
      // a share: the record must live until the materials are restored.
      if (KI_FAILED(status = KiHashTableStoreRecord(table, reinterpret_cast<uintptr_t>(r), r->material))) break;
      // The swap on the next line drops the record's own hold, so this one keeps the material
      // alive until `restore`.
      if (r->material) v->f.material_hold(r->material);  // the table's use
      kv_tr_record_set_material(r, flat);
      ++swapped;
    }
  } while (node && (node = node->next) != list);
  // The caller now owns the table and the flat material the records wear. With no tree swapped the
  // status can be OK and the state null.
  if (swapped && !KI_FAILED(status)) {
    *state = table;
    return status;
  }
  // Nothing to hand back: trees swapped before a failure get their own again.
  if (swapped) restore(table);
  else v->f.material_destroy(flat);
  if (table) KiHashTableDestroy(table);
  return status;
}

// Gives the materials back but leaves the emptied-of-use table to the caller to destroy.
KtStatus KvSimpleTreePostTone(KtHashTable state) noexcept { return restore(state); }

}  // extern "C"
