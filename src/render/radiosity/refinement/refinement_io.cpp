/*
** A refinement's stored forms and its interface form: the archive element
** "RadiosityRefinement" (tag 0x60001, 22 attributes, the areas also as
** given in their "_usr" forms), the object-stream type 0x60001 (version 2;
** version 1 streams carry an older flag word, translated here), and the
** conversion to and from a "radiosity refinement" interface shader. Both
** stored forms are declared at a module update once their modules are up.
**
** Stored values are not trusted: sample counts are clamped to 1-64, the
** sampling level is made again from the minimum count and an FF accuracy
** above 2 is refused, so nothing read indexes past the 16 sampling levels.
** min_bounds_size is in neither stored form (criterion 24 comes back set
** with 0); areas in the object-stream form come back as 100 x the stored
** fractions, so absolute areas survive only in the archive form.
*/
#include <algorithm>
#include <cstring>
#include <iterator>

#include "ki/control.h"
#include "ki/kva_calls.h"
#include "ki/kva_object_io.h"
#include "ki/module.h"
#include "ki/object_io_types.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "system/kit/cells.h"

namespace {

using R = KtRadiosityRefinement;

template <class Call>
typename Call::Type archive() noexcept {
  // Looks the archive function up at each use. The result may be null when the archive module is
  // not there, so callers test it.
  return KvCallBackAs<typename Call::Type>(Call::id);
}

bool up(KtNat32 module) noexcept { return KiModuleIsInitialised(module, 0) == KI_STATUS_OK; }

// Values a reader may keep: refused (with a diagnostic) when they would
// select past the sampling levels or the three methods.
KtStatus sanitise(R &r) noexcept {
  // Comes first, so a refused record is not changed any further.
  if (r.ff_accu > 2) {
    kv_rp_diagnostic(KI_STATUS_RADIOSITY_BAD_STORED, KV_RP_MSG_STORED_VALUE, {kv_cell_nat32(r.ff_accu)});
    return KI_STATUS_RADIOSITY_BAD_STORED;
  }
  auto clamp = [](KtNat32 m) { return m == 0 ? 1u : std::min(m, KV_RP_MAX_SAMPLES); };
  r.min_samples = clamp(r.min_samples);
  // The maximum is brought up to the minimum: a stored 10 and 4 become 10 and 10.
  r.max_samples = std::max(clamp(r.max_samples), r.min_samples);
  // The stored level is ignored in favour of the one that belongs to the count just clamped.
  r.min_samples_index = kv_rp_sort_sampling(r.min_samples);
  r.quality = std::min<KtNat32>(r.quality, 9);
  // A record stored while it was marked as destroyed would otherwise come back as one that
  // KiRadiosityRefinementDestroy refuses.
  r.bits &= ~KV_RP_DESTROYED;
  return KI_STATUS_OK;
}

// Per cent to a fraction with a cap at 1: 3.18 becomes 0.0318, while an absolute area of 250
// becomes 1 and would read back as 100.
KtFloat fraction(KtFloat area) noexcept { return std::min(1.0f, area * 0.01f); }

// ---- the archive element ----

enum Attr : KtNat32 {
  // Declaring, writing and reading all use these ids, so the three must agree on them. They start
  // at 1 and differ from the order of declaration: the patch areas, 18 and 19, are declared right
  // after the minimum area.
  kBits = 1, kSetBits, kMeshAccu, kMinArea, kMinAreaEps, kMaxArea, kMaxEdgeLen, kMaxEltArea, kMaxEltEdgeLen,
  kNumPats, kInitElts, kMaxElts, kMinSamples, kMaxSamples, kQuality, kMinSamplesIndex, kFfAccu, kMinPatArea,
  kMinPatAreaEps, kMinAreaUsr, kMaxAreaUsr, kMaxEltAreaUsr,
};
struct AttrDecl {
  KtNat32 id;
  const char *name;
  KtNat32 type;
};
constexpr AttrDecl kAttributes[] = {  // in declaration order
    {kBits, "bits", KI_TYPE_NAT32},
    {kSetBits, "setbits", KI_TYPE_NAT32},
    {kMeshAccu, "mesh_accu", KI_TYPE_FLOAT},
    {kMinArea, "min_area", KI_TYPE_FLOAT},
    {kMinAreaEps, "min_area_eps", KI_TYPE_FLOAT},
    {kMinPatArea, "min_pat_area", KI_TYPE_FLOAT},
    {kMinPatAreaEps, "min_pat_area_eps", KI_TYPE_FLOAT},
    {kMaxArea, "max_area", KI_TYPE_FLOAT},
    {kMaxEdgeLen, "max_edge_len", KI_TYPE_FLOAT},
    {kMaxEltArea, "max_elt_area", KI_TYPE_FLOAT},
    {kMaxEltEdgeLen, "max_elt_edge_len", KI_TYPE_FLOAT},
    {kNumPats, "num_pats", KI_TYPE_NAT32},
    {kInitElts, "init_elts", KI_TYPE_NAT32},
    {kMaxElts, "max_elts", KI_TYPE_NAT32},
    {kMinSamples, "min_samples", KI_TYPE_NAT32},
    {kMaxSamples, "max_samples", KI_TYPE_NAT32},
    {kQuality, "quality", KI_TYPE_NAT32},
    {kMinSamplesIndex, "min_samples_index", KI_TYPE_NAT32},
    {kFfAccu, "ff_accu", KI_TYPE_ENUM},
    {kMinAreaUsr, "min_area_usr", KI_TYPE_FLOAT},
    {kMaxAreaUsr, "max_area_usr", KI_TYPE_FLOAT},
    {kMaxEltAreaUsr, "max_elt_area_usr", KI_TYPE_FLOAT},
};
constexpr KtNat32 kElementVersion = KI_RADIOSITY_VERSION_7_5;

KtStatus kva_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  const R *r = static_cast<const R *>(object);
  if (!r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto add = archive<kv_kva_call::AttributeAdd>();
  auto start = archive<kv_kva_call::WriteStart>();
  auto end = archive<kv_kva_call::WriteEnd>();
  // WriteEnd may be missing and is tested again below; without the other two nothing can be
  // written.
  if (!add || !start) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Cell i is written under kOrder[i]. The assertion below compares the lengths alone, so a
  // swapped pair would compile and store values under the wrong names.
  const KtData cells[] = {
      kv_cell_nat32(r->bits),          kv_cell_nat32(r->setbits),         kv_cell_float(r->mesh_accu),
      kv_cell_float(r->min_area),      kv_cell_float(fraction(r->min_area)), kv_cell_float(r->min_area_eps),
      kv_cell_float(r->min_pat_area),  kv_cell_float(r->min_pat_area_eps), kv_cell_float(r->max_area),
      kv_cell_float(fraction(r->max_area)), kv_cell_float(r->max_edge_len), kv_cell_float(r->max_elt_area),
      kv_cell_float(fraction(r->max_elt_area)), kv_cell_float(r->max_elt_edge_len), kv_cell_nat32(r->num_pats),
      kv_cell_nat32(r->init_elts),     kv_cell_nat32(r->max_elts),        kv_cell_nat32(r->min_samples),
      kv_cell_nat32(r->max_samples),   kv_cell_nat32(r->quality),         kv_cell_nat32(r->min_samples_index),
      kv_cell_enum(r->ff_accu)};
  constexpr KtNat32 kOrder[] = {kBits,         kSetBits,       kMeshAccu,  kMinAreaUsr,     kMinArea,    kMinAreaEps,
                                kMinPatArea,   kMinPatAreaEps, kMaxAreaUsr, kMaxArea,       kMaxEdgeLen, kMaxEltAreaUsr,
                                kMaxEltArea,   kMaxEltEdgeLen, kNumPats,   kInitElts,       kMaxElts,    kMinSamples,
                                kMaxSamples,   kQuality,       kMinSamplesIndex, kFfAccu};
  static_assert(std::size(kOrder) == std::size(cells));
  KtStatus status = 0;
  for (size_t i = 0; i < std::size(kOrder); ++i) status |= add(list, kOrder[i], &cells[i], 0);
  // Leaves before the element is opened, so a list that could not be filled writes nothing.
  if (status != KI_STATUS_OK) return status;
  status |= start(writer, KI_TAG_RADIOSITY_REFINEMENT, list);
  if (end) status |= end();
  return status;
}

const KtData *attr(KcTagStackElement *e, KtNat32 id) noexcept {
  auto get = archive<kv_kva_call::StackGetAttribute>();
  // Null stands for an absent attribute and for a missing archive function alike; the readers
  // below treat both as not stored.
  return get ? get(e, id, 1) : nullptr;
}

KtStatus kva_read(KcTagStackElement *element, KtStatus flags) noexcept {
  // Returned before anything is allocated, so there is nothing to give back.
  if (flags & 0x2) return flags;
  R *r = KiRadiosityRefinementCreate();
  if (!r) return KI_STATUS_FATAL_NO_MEMORY;
  // Gathered over all the reads and judged once at the end, which leaves a single place for the
  // clean-up.
  bool missing = false;
  auto nat = [&](KtNat32 id) -> KtNat32 {
    const KtData *c = attr(element, id);
    missing = missing || !c;
    return c ? c->value.n32 : 0;
  };
  auto flt = [&](KtNat32 id) -> KtFloat {
    const KtData *c = attr(element, id);
    missing = missing || !c;
    return c ? c->value.f32 : 0.0f;
  };
  // The "_usr" form as given, else 100 x the stored fraction.
  auto area = [&](KtNat32 usr, KtNat32 stored) -> KtFloat {
    // An absent "_usr" attribute is no error. The record counts as incomplete only if the fraction
    // is absent as well. A stored 0.0318 gives 3.18.
    if (const KtData *c = attr(element, usr)) return c->value.f32;
    return flt(stored) * 100;
  };
  r->bits = nat(kBits);
  r->setbits = nat(kSetBits);
  r->mesh_accu = flt(kMeshAccu);
  r->min_area = area(kMinAreaUsr, kMinArea);
  r->min_area_eps = flt(kMinAreaEps);
  // The patch area pair is optional and does not touch missing. Without the scene-unit form the
  // area itself is dropped too, giving 0 and -1.
  const KtData *pat = attr(element, kMinPatArea), *pat_eps = attr(element, kMinPatAreaEps);
  r->min_pat_area = pat && pat_eps ? pat->value.f32 : 0.0f;
  r->min_pat_area_eps = pat_eps ? pat_eps->value.f32 : -1.0f;
  r->max_area = area(kMaxAreaUsr, kMaxArea);
  r->max_edge_len = flt(kMaxEdgeLen);
  r->max_elt_area = area(kMaxEltAreaUsr, kMaxEltArea);
  r->max_elt_edge_len = flt(kMaxEltEdgeLen);
  r->num_pats = nat(kNumPats);
  r->init_elts = nat(kInitElts);
  r->max_elts = nat(kMaxElts);
  r->min_samples = nat(kMinSamples);
  r->max_samples = nat(kMaxSamples);
  r->quality = nat(kQuality);
  r->min_samples_index = nat(kMinSamplesIndex);
  r->ff_accu = nat(kFfAccu);
  // This field is not stored, so it gets a fixed value.
  r->min_bounds_size = 0;
  r->ref_count = 1;
  // Tested before the values are judged, because an absent number was filled in with 0.
  if (missing) {
    KiRadiosityRefinementDestroy(r);
    return KI_STATUS_FAIL;
  }
  if (const KtStatus s = sanitise(*r)) {
    KiRadiosityRefinementDestroy(r);
    return s;
  }
  auto give = archive<kv_kva_call::StackReturn>();
  // On success the element takes over the one reference made above. If handing over fails the
  // record is still ours, so it is destroyed here.
  const KtStatus status = give ? give(element, r) : KI_STATUS_FAIL;
  if (status != KI_STATUS_OK) KiRadiosityRefinementDestroy(r);
  return status;
}

KtStatus kva_destroy(_KtKVAObject *record) noexcept {
  if (!record || !record->object) return KI_STATUS_OK;
  auto *r = static_cast<R *>(record->object);
  // Cleared first, so a second call on the same archive record finds nothing to release.
  record->object = nullptr;
  // If the owner has already destroyed the refinement, a second destroy would be refused and this
  // reference would stay counted, so it is dropped directly. Otherwise destroying marks the record
  // and drops the reference in one go.
  return (r->bits & KV_RP_DESTROYED) ? kv_rp_ref_deallocate(r) : KiRadiosityRefinementDestroy(r);
}

void *kva_reference(_KtKVAObject *record) noexcept {
  if (!record || !record->object) return nullptr;
  // The extra count belongs to the archive record and is given back in kva_destroy.
  kv_rp_ref_hold(static_cast<R *>(record->object));
  return record->object;
}

KtStatus declare_element() noexcept {
  auto get = archive<kv_kva_call::InterpreterGet>();
  auto declare = archive<kv_kva_call::Declare>();
  auto declare_attribute = archive<kv_kva_call::DeclareAttributeEx>();
  auto map = KvCallBackAs<decltype(&KvKVAMapTAG2LOB)>(KI_CALL_BACK_KVA_MAP_TAG2LOB);
  // An interpreter already present for the tag means the work is done, which lets every module
  // update call this. Missing archive functions are no error either; a later update tries again.
  if (!get || !declare || !declare_attribute || get(KI_TAG_RADIOSITY_REFINEMENT)) return KI_STATUS_OK;
  KcTagIntUser *interpreter = declare(KI_TAG_RADIOSITY_REFINEMENT, "RadiosityRefinement", kElementVersion, nullptr,
                                      kva_read, kva_write, kva_destroy, kva_reference, nullptr, nullptr);
  if (!interpreter) return KI_STATUS_FATAL_NO_MEMORY;
  KtStatus status = 0;
  for (const AttrDecl &a : kAttributes) status |= declare_attribute(interpreter, a.id, a.name, a.type, 0, nullptr);
  // Ties the archive tag to the object type, where the archive offers that call.
  if (map) status |= map(KI_TAG_RADIOSITY_REFINEMENT, KI_OBJECT_RADIOSITY_REFINEMENT_TYPE);
  return status;
}

// ---- the object stream ----

using DataIo = KtStatus (*)(KtNat32 type_word, void *object, _KtStream *stream) noexcept;
using StreamVersion = KtNat32 (*)(_KtStream *stream, KtNat32 id) noexcept;
constexpr KtNat32 kNat = 2, kEnum = 3, kFloat = 4;  // the stream's atom types
constexpr KtNat32 kStreamVersion = 2;

// Old flag words (version 1): the bits of `bits` and of `setbits` they stand for.
struct OldBit {
  // One bit of the old word and the bit that takes its place.
  KtNat32 old_bit, new_bit;
};
// Old bits without an entry here are dropped.
constexpr OldBit kOldValueBits[] = {{0x1, 0x1},        {0x4, 0x2},        {0x40, 0x800},   {0x100, 0x1000},
                                    {0x10000, 0x4000}, {0x100000, 0x2000}, {0x400000, 0x80}, {0x1000000, 0x4},
                                    {0x2000000, 0x8},  {0x4000000, 0x10}, {0x8000000, 0x20}};
// The set marks sat in the same old word, in places between the value bits, which is why a version
// 1 word is translated twice.
constexpr OldBit kOldSetBits[] = {{0x2, 0x1},      {0x8, 0x2},      {0x10, 0x4},      {0x20, 0x8},     {0x80, 0x10},
                                  {0x200, 0x20},   {0x400, 0x40},   {0x800, 0x80},    {0x1000, 0x100}, {0x2000, 0x200},
                                  {0x4000, 0x400}, {0x8000, 0x800}, {0x80000, 0x2000}, {0x800000, 0x8000},
                                  {0x10000000, 0x10000}};

KtNat32 translate(KtNat32 old, const OldBit *table, size_t count) noexcept {
  KtNat32 out = 0;
  for (size_t i = 0; i < count; ++i)
    if (old & table[i].old_bit) out |= table[i].new_bit;
  return out;
}

}  // namespace

KtNat32 kv_rp_ref_upgrade_value(KtNat32 old) noexcept {
  // Starts from the default flags, so a flag on by default stays on whatever the old word says,
  // and the translated ones are added.
  return KV_RP_DEFAULT_BITS | translate(old, kOldValueBits, std::size(kOldValueBits));
}
// No defaults are added here: a criterion counts as set only if the old word marked it.
KtNat32 kv_rp_ref_upgrade_set(KtNat32 old) noexcept { return translate(old, kOldSetBits, std::size(kOldSetBits)); }

namespace {

KtStatus encode(void *object, _KtStream *stream) noexcept {
  auto put = KvCallBackAs<DataIo>(KI_CALL_BACK_OBJECT_DATA_WRITE);
  auto version = KvCallBackAs<StreamVersion>(KI_CALL_BACK_OBJECT_DATA_GET_VERSION);
  R *r = static_cast<R *>(object);
  if (!put || !r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The stream takes the address of each value, so the fractions need storage of their own.
  KtFloat areas[] = {fraction(r->min_area), fraction(r->max_area), fraction(r->max_elt_area)};
  KtStatus status = put(kNat, &r->bits, stream);
  // A version 1 stream has no separate word for the set bits. Without a way to ask for the
  // version, the current form is written.
  if (!version || version(stream, KI_OBJECT_RADIOSITY_REFINEMENT_TYPE) > 1) status |= put(kNat, &r->setbits, stream);
  status |= put(kFloat, &r->mesh_accu, stream) | put(kFloat, &areas[0], stream) | put(kFloat, &r->min_area_eps, stream) |
            put(kFloat, &areas[1], stream) | put(kFloat, &r->max_edge_len, stream) | put(kFloat, &areas[2], stream) |
            put(kFloat, &r->max_elt_edge_len, stream);
  for (KtNat32 *n : {&r->num_pats, &r->init_elts, &r->max_elts, &r->min_samples, &r->max_samples, &r->quality,
                     &r->min_samples_index})
    status |= put(kNat, n, stream);
  return status | put(kEnum, &r->ff_accu, stream);
}

KtStatus decode(void *destination, _KtStream *stream) noexcept {
  auto get = KvCallBackAs<DataIo>(KI_CALL_BACK_OBJECT_DATA_READ);
  auto version = KvCallBackAs<StreamVersion>(KI_CALL_BACK_OBJECT_DATA_GET_VERSION);
  R *r = static_cast<R *>(destination);
  if (!get || !r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Without the version call the stream is taken to be in the current form, to match encode.
  const KtNat32 stored = version ? version(stream, KI_OBJECT_RADIOSITY_REFINEMENT_TYPE) : kStreamVersion;
  R v = *r;  // read aside: a cut stream leaves r as it was
  KtStatus status = get(kNat, &v.bits, stream);
  if (stored >= 2) {
    status |= get(kNat, &v.setbits, stream);
  } else {
    // Both translations need the old word, so it is put aside before v.bits is overwritten.
    const KtNat32 old = v.bits;
    v.bits = kv_rp_ref_upgrade_value(old);
    v.setbits = kv_rp_ref_upgrade_set(old);
  }
  KtFloat areas[3] = {};
  status |= get(kFloat, &v.mesh_accu, stream) | get(kFloat, &areas[0], stream) | get(kFloat, &v.min_area_eps, stream) |
            get(kFloat, &areas[1], stream) | get(kFloat, &v.max_edge_len, stream) | get(kFloat, &areas[2], stream) |
            get(kFloat, &v.max_elt_edge_len, stream);
  for (KtNat32 *n : {&v.num_pats, &v.init_elts, &v.max_elts, &v.min_samples, &v.max_samples, &v.quality,
                     &v.min_samples_index})
    status |= get(kNat, n, stream);
  status |= get(kEnum, &v.ff_accu, stream);
  // Partial reads end here, before the translated areas are made and before the destination is
  // touched.
  if (KI_FAILED(status)) return status;
  // Fractions back to per cent, so 0.0318 becomes 3.18.
  v.min_area = areas[0] * 100, v.max_area = areas[1] * 100, v.max_elt_area = areas[2] * 100;
  // The patch area is not part of the stream form, so whatever the destination held is not kept.
  v.min_pat_area = v.min_pat_area_eps = 0;
  // A refused FF accuracy also leaves the destination as it was.
  if (const KtStatus s = sanitise(v)) return s;
  v.ref_count = r->ref_count;
  *r = v;
  return status;
}

// The size asked for is ignored: the block comes from the module's free list with the default
// values in it, and with one reference for the stream.
void *allocate(KtNat32) noexcept { return KiRadiosityRefinementCreate(); }
void deallocate(void *block) noexcept {
  // Goes through the live check, so a block that has outlived the module is refused and not
  // touched.
  if (block) KiRadiosityRefinementDestroy(static_cast<R *>(block));
}
void *reference(void *object) noexcept {
  // Sharing is by count: the same object is returned with one more holder, to be released through
  // deallocate.
  kv_rp_ref_hold(static_cast<R *>(object));
  return object;
}

KtStatus declare_object() noexcept {
  return kv_rp_declare_object_type(KI_OBJECT_RADIOSITY_REFINEMENT_TYPE, kStreamVersion, encode, decode, allocate,
                                   deallocate, reference);
}

// ---- the interface ----

struct InterfaceArg {
  // The number selects the bit in the mask and the field; the name is the shader argument that
  // carries the value.
  KtNat32 criterion;
  const char *name;
};
// Minimum samples, 8, come before maximum samples, 9, so the maximum decides if the two conflict.
// Quality, 11, has no entry: a preset passes through as its separate criteria, and its number is
// not carried.
constexpr InterfaceArg kInterfaceOrder[] = {
    {0, "adaptive meshing"},  {1, "keep edges"},         {2, "mesh accuracy"},      {3, "minimum area"},
    {13, "maximum element area"}, {21, "minimum patch area"}, {4, "maximum area"},  {15, "mesh bits"},
    {6, "initial elements"},  {5, "num patches"},        {7, "maximum elements"},   {8, "minimum samples"},
    {9, "maximum samples"},   {10, "FF accuracy"},       {16, "receive radiosity"}, {17, "bounce radiosity"},
    {18, "double sided"},     {14, "remove area direct"}, {20, "absolute size settings"}, {22, "direct occluder"},
    {23, "indirect occluder"}, {24, "minimum bounds size"},
};
// The mask argument uses the same bits as setbits.
constexpr const char *kSetCriteria = "set criteria";

}  // namespace

extern "C" KtStatus KvRadiosityRefinementFromInterface(KtShader shader, KtRadiosityRefinement *r) noexcept {
  if (!shader || !r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = KiShaderReset(shader);
  if (status) return status;
  KtData mask{};
  if ((status = KiShaderGetArg(shader, kSetCriteria, &mask))) return status;
  // An empty mask clears the quality mark as well, which the loop below has no entry for. The
  // values stay in their fields.
  if (mask.value.n32 == 0) {
    r->setbits = 0;
    return KI_STATUS_OK;
  }
  for (const InterfaceArg &a : kInterfaceOrder) {
    // The mask decides, not the presence of a value: a cleared bit unsets the criterion even if
    // the shader carries an argument for it.
    if (mask.value.n32 & kv_rp_crit_bit(a.criterion)) {
      KtData value{};
      status = KiShaderGetArg(shader, a.name, &value);
      // The cell's type must match the criterion's exactly, or the setter refuses it and the loop
      // stops.
      if (!status) status = KiRadiosityRefinementSetCriterion(r, a.criterion, &value);
    } else {
      status = KiRadiosityRefinementUnSetCriterion(r, a.criterion);
    }
    // Stops at the first failure; criteria handled before it keep their new state.
    if (status) return status;
  }
  return KI_STATUS_OK;
}

extern "C" KtStatus KvInterfaceFromRadiosityRefinement(KtRadiosityRefinement *r, KtShader shader) noexcept {
  if (!shader || !r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtNat32 mask = 0;
  KtStatus last = 0;
  for (const InterfaceArg &a : kInterfaceOrder) {
    // Criteria that are not set write no argument, and their bits stay out of the mask.
    if (!kv_rp_crit_set(r, a.criterion)) continue;
    KtData value{};
    last = KiRadiosityRefinementGetCriterion(r, a.criterion, &value);
    if (!last) last = KiShaderSetArg(shader, a.name, &value);
    if (last) {
      if (a.criterion == KI_RP_CRIT_ABSOLUTE_SIZE) continue;  // only its bit is left out
      return last;
    }
    // Added after the argument was stored, so the mask names just those values the shader really
    // received.
    mask |= kv_rp_crit_bit(a.criterion);
  }
  const KtData cell = kv_cell_word(KI_TYPE_BITFIELD, mask);
  return last | KiShaderSetArg(shader, kSetCriteria, &cell) | KiShaderReset(shader);
}

KtStatus kv_rp_update_refs() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->refinements) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = 0;
  // Declared only once the manager answers the declaration: before that a
  // mark would keep the type from ever being declared.
  if (!s->refinement_object_declared && up(KI_MODULE_OBJECT) && KiCallBackGet(KI_CALL_BACK_IOMGR_OBJECT_DECLARE)) {
    status = declare_object();
    // A failed declaration leaves the mark off, so the next update tries again.
    if (!KI_FAILED(status)) s->refinement_object_declared = 1;
  }
  // No mark is kept for the archive element, as declare_element finds out for itself whether the
  // tag is known.
  if (up(KI_MODULE_KVAIO)) status |= declare_element();
  return status;
}

KtStatus kv_rp_declare_object_type(KtNat32 type, KtNat32 version, KtDataObjectInterfaceEncoder encode,
                                   KtDataObjectInterfaceDecoder decode, KtDataObjectAllocator allocate,
                                   KtDataObjectDeallocator deallocate, void *(*reference)(void *)) noexcept {
  using Declare = KtStatus (*)(KtNat32, KtNat32, KtDataObjectInterfaceEncoder, KtDataObjectInterfaceDecoder,
                               KtDataObjectAllocator, KtDataObjectDeallocator) noexcept;
  using SetFunc = KtStatus (*)(KtNat32, KtNat32, void *) noexcept;
  auto declare = KvCallBackAs<Declare>(KI_CALL_BACK_IOMGR_OBJECT_DECLARE);
  auto set_func = KvCallBackAs<SetFunc>(KI_CALL_BACK_IOMGR_OBJECT_SET_FUNC);
  // Success without a declaration. A caller that keeps a mark must therefore check for the manager
  // first, as kv_rp_update_refs does.
  if (!declare) return KI_STATUS_OK;
  KtStatus s = declare(type, version, encode, decode, allocate, deallocate);
  if (KI_FAILED(s) && set_func)  // the registry outlives the module: the type is left from a start before
    s = set_func(type, KI_OBJECT_FUNCTION_ENCODER, reinterpret_cast<void *>(encode)) |
        set_func(type, KI_OBJECT_FUNCTION_DECODER, reinterpret_cast<void *>(decode)) |
        set_func(type, KI_OBJECT_FUNCTION_ALLOCATOR, reinterpret_cast<void *>(allocate)) |
        set_func(type, KI_OBJECT_FUNCTION_DEALLOCATOR, reinterpret_cast<void *>(deallocate));
  // Runs after a fresh declaration and after a repaired one alike, because the declaration itself
  // has no parameter for the reference function.
  if (!KI_FAILED(s) && set_func && reference)
    s |= set_func(type, KI_OBJECT_FUNCTION_REF_GENERATOR, reinterpret_cast<void *>(reference));
  return s;
}
