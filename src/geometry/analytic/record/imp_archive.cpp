/*
** The tagged-archive elements of the analytic records: each class writes
** its element with its parameters and, inside it, one "ImplicitSurf"
** element with the common part (w and the count are not written: w is
** u × v on reading). An archive is untrusted: a class element hands its
** record on only when every attribute is present with its type, the frame
** is unit and orthogonal, the type is one the class carries and the
** parameters make a surface; otherwise it fails with 2 and the record goes
** back. An element naming a record by reference gets a use of its own
** (the record's count), as a copy does. Reading runs on the thread that
** reads the archive, through the archive functions fetched at update.
*/
#include <algorithm>
#include <iterator>

#include "geometry/analytic/analytic_private.h"

namespace {

constexpr KtNat32 kTypeWord = 2, kTypeDouble = 4, kTypePoint = 42, kTypeVector = 43;
constexpr KtNat32 kSkipped = 0x2;  // a read-pop status bit: the element is not wanted

struct Param {
  KtNat32 id;
  const char *name;
};
struct Element {
  KvImKind kind;
  KtNat32 tag;
  const char *name;
  Param params[3];
};
// In the order of the declarations.
constexpr Element kElements[] = {
    {kImCone, KI_KVA_TAG_IMP_CONE, "ConeSurf", {{1, "cos_semi_angle"}, {2, "sin_semi_angle"}}},
    {kImCylinder, KI_KVA_TAG_IMP_CYLINDER, "CylinderSurf", {{1, "radius"}}},
    {kImDisk, KI_KVA_TAG_IMP_DISK, "DiskSurf", {{1, "inner_radius"}, {2, "outer_radius"}}},
    {kImHelix, KI_KVA_TAG_IMP_HELIX, "HelixSurf", {{1, "minor_radius"}, {2, "major_radius"}, {3, "axis_scale"}}},
    {kImParaboloid, KI_KVA_TAG_IMP_PARABOLOID, "ParaboloidSurf", {{1, "a"}}},
    {kImSphere, KI_KVA_TAG_IMP_SPHERE, "SphereSurf", {{1, "radius"}}},
    {kImTorus, KI_KVA_TAG_IMP_TORUS, "TorusSurf", {{1, "minor_radius"}, {2, "major_radius"}}},
};
constexpr Param kSurfAttributes[] = {{1, "origin"}, {2, "u_axis"}, {3, "v_axis"}, {4, "type"}, {5, "flags"}};
constexpr KtNat32 kSurfTypes[] = {kTypePoint, kTypeVector, kTypeVector, kTypeWord, kTypeWord};

const KvImArchive *archive() noexcept {
  KtImpVars *c = kv_im_context();
  return c && c->archive.declare ? &c->archive : nullptr;
}

const Element &element_of(KvImKind k) noexcept {
  for (const Element &e : kElements)
    if (e.kind == k) return e;
  return kElements[0];  // every class has a row
}

KtStatus add(const KvImArchive &a, KcTagAttributes *list, KtNat32 id, KtNat32 type, const KtDouble *v) noexcept {
  KtData cell{};
  cell.type = type;
  for (int i = 0; i < (type == kTypeDouble ? 1 : 3); ++i) cell.value.d[i] = v[i];
  return a.attribute_add(list, id, &cell, 0);
}

KtStatus im_imp_surf_kva_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  const KvImArchive *a = archive();
  const auto *r = static_cast<const KtImpSurf *>(object);
  if (!r || !a) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus s = add(*a, list, 1, kTypePoint, r->origin) | add(*a, list, 2, kTypeVector, r->u_axis) |
               add(*a, list, 3, kTypeVector, r->v_axis);
  KtData word{};
  word.type = kTypeWord;
  word.value.n32 = r->type;
  s |= a->attribute_add(list, 4, &word, 0);
  word.value.n32 = r->flags;
  s |= a->attribute_add(list, 5, &word, 0);
  if (s) return s;
  return a->start(writer, KI_KVA_TAG_IMP_SURF, list) | a->end();
}

// The common part into the class element's record; 2 for a missing or mistyped attribute.
KtStatus im_imp_surf_kva_read(KcTagStackElement *element, KtStatus flags) noexcept {
  if (flags & kSkipped) return flags;
  const KvImArchive *a = archive();
  KcTagStackElement *parent = a ? a->parent(element) : nullptr;
  // Only a class element's record is filled: another parent's data are no record.
  const KtNat32 tag = parent && a->element_tag ? KtNat32(a->element_tag(parent)) & KI_KVA_TAG_MASK : 0;
  if (parent && std::none_of(std::begin(kElements), std::end(kElements), [&](const Element &e) { return e.tag == tag; }))
    return KI_STATUS_FAIL;
  auto *r = parent ? static_cast<KtImpSurf *>(a->get_data(parent)) : nullptr;
  if (!r) return KI_STATUS_NO_MEMORY;
  KtImpSurf in = *r;
  KtDouble *vectors[3] = {in.origin, in.u_axis, in.v_axis};
  for (int i = 0; i < 5; ++i) {
    const KtData *cell = a->attribute(element, kSurfAttributes[i].id, 0);
    if (!cell || cell->type != kSurfTypes[i]) return KI_STATUS_FAIL;
    if (i < 3)
      for (int k = 0; k < 3; ++k) vectors[i][k] = cell->value.d[k];
    else if (cell->value.n32 > 0xFF)
      return KI_STATUS_FAIL;  // a byte in a word: anything above is no record's
    else
      (i == 3 ? in.type : in.flags) = KtNat8(cell->value.n32);
  }
  kv_im_rebuild_w(in);
  *r = in;
  return KI_STATUS_OK;
}

template <KvImKind K>
struct ClassElement {
  static KtStatus write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
    const KvImArchive *a = archive();
    auto *r = static_cast<KtImpSurf *>(object);
    if (!r || !a) return KI_STATUS_ERROR_BAD_ARGUMENT;
    const Element &e = element_of(K);
    KtStatus s = KI_STATUS_OK;
    for (int i = 0; i < kv_im_param_count(K); ++i)
      s |= add(*a, list, e.params[i].id, kTypeDouble, &kv_im_record(r)->param[i]);
    if (s) return s;
    s = a->start(writer, e.tag, list);
    s |= a->write(KI_KVA_TAG_IMP_SURF, writer, 0, 0, r);
    return s | a->end();
  }
  // A zeroed record with no holder until it is complete.
  static KtStatus pre_read(KcTagStackElement *element) noexcept {
    const KvImArchive *a = archive();
    KvImRecord *r = a ? kv_im_take(K) : nullptr;
    if (!r) return KI_STATUS_NO_MEMORY;
    const KtStatus s = a->set_data(element, r);
    if (KI_FAILED(s)) kv_im_give_back(K, r);
    return s;
  }
  static KtStatus read(KcTagStackElement *element, KtStatus flags) noexcept {
    const KvImArchive *a = archive();
    auto *r = a ? static_cast<KvImRecord *>(a->get_data(element)) : nullptr;
    if (!r) return KI_STATUS_NO_MEMORY;
    a->set_data(element, nullptr);  // from here the record is handed on or given back
    KtStatus s = flags & kSkipped ? flags : KI_STATUS_OK;
    const Element &e = element_of(K);
    for (int i = 0; !s && i < kv_im_param_count(K); ++i) {
      const KtData *cell = a->attribute(element, e.params[i].id, 0);
      if (!cell || cell->type != kTypeDouble) s = KI_STATUS_FAIL;
      else r->param[i] = cell->value.f64;
    }
    // No "ImplicitSurf" child leaves the count at 0.
    if (!s && (r->surf.reference_count != 1 || !kv_im_record_sound(K, *r))) s = KI_STATUS_FAIL;
    if (!s) s = a->hand_up(element, &r->surf);
    if (s) kv_im_give_back(K, r);
    return s;
  }
  // The reader's own reference goes; a record someone else holds stays theirs.
  static KtStatus destroy(_KtKVAObject *holder) noexcept {
    if (holder && holder->object) kv_im_release(K, static_cast<KtImpSurf *>(holder->object));
    return KI_STATUS_OK;
  }
  // A later element naming the record by reference gets a use of its own:
  // whoever takes it releases it, as the first place releases its own.
  static void *reference(_KtKVAObject *holder) noexcept {
    auto *r = holder ? static_cast<KtImpSurf *>(holder->object) : nullptr;
    if (r) kv_im_count(r->reference_count).fetch_add(1);
    return r;
  }
};

KtStatus declare(const KvImArchive &a, KtNat32 tag, const char *name, KtKVAReadPushFunc push, KtKVAReadPopFunc pop,
                 KtKVAWriteFunc write, KtKVADestroyFunc destroy, const Param *params, const KtNat32 *types,
                 int count, KtKVARefGeneratorFunc reference = nullptr) noexcept {
  KcTagIntUser *i = a.declare(tag, name, KI_KVA_IMP_VERSION, push, pop, write, destroy, reference, nullptr, nullptr);
  if (!i) return KI_STATUS_FAIL;
  KtStatus s = KI_STATUS_OK;
  for (int k = 0; k < count; ++k) s |= a.declare_attribute(i, params[k].id, params[k].name, types ? types[k] : kTypeDouble);
  return s;
}

template <KvImKind K>
KtStatus declare_class() noexcept {
  const KvImArchive *a = archive();
  if (!a) return KI_STATUS_OK;
  const Element &e = element_of(K);
  return declare(*a, e.tag, e.name, &ClassElement<K>::pre_read, &ClassElement<K>::read, &ClassElement<K>::write,
                 &ClassElement<K>::destroy, e.params, nullptr, kv_im_param_count(K), &ClassElement<K>::reference);
}

}  // namespace

KtStatus kv_im_init_surf_kva_interp() noexcept {
  const KvImArchive *a = archive();
  return a ? declare(*a, KI_KVA_TAG_IMP_SURF, "ImplicitSurf", nullptr, im_imp_surf_kva_read, im_imp_surf_kva_write, nullptr,
                     kSurfAttributes, kSurfTypes, int(std::size(kSurfAttributes)))
           : KI_STATUS_OK;
}
KtStatus kv_im_init_cone_kva_interp() noexcept { return declare_class<kImCone>(); }
KtStatus kv_im_init_cyl_kva_interp() noexcept { return declare_class<kImCylinder>(); }
KtStatus kv_im_init_disk_kva_interp() noexcept { return declare_class<kImDisk>(); }
KtStatus kv_im_init_helix_kva_interp() noexcept { return declare_class<kImHelix>(); }
KtStatus kv_im_init_parab_kva_interp() noexcept { return declare_class<kImParaboloid>(); }
KtStatus kv_im_init_sphere_kva_interp() noexcept { return declare_class<kImSphere>(); }
KtStatus kv_im_init_torus_kva_interp() noexcept { return declare_class<kImTorus>(); }

KtStatus kv_im_declare_archive_elements() noexcept {
  return kv_im_init_surf_kva_interp() | kv_im_init_cone_kva_interp() | kv_im_init_cyl_kva_interp() |
         kv_im_init_disk_kva_interp() | kv_im_init_helix_kva_interp() | kv_im_init_parab_kva_interp() |
         kv_im_init_sphere_kva_interp() | kv_im_init_torus_kva_interp();
}
