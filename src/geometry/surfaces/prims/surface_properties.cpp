/*
** The primitive properties of a surface, declared at initialise as
** "kisurf:<name>:<id>" so that the geometry model gives them exactly the
** ids the engine uses, with their call-backs: creation values, defaults
** (module-static constants), copy and destroy of the class data and of
** the discontinuity arrays, their object-stream forms and debug reports.
** Call-backs run on whichever thread copies or destroys a primitive; they
** touch only that primitive and the constants here.
**
** Discontinuity arrays read from a stream are adopted only whole: a count
** past the 16-bit range the faceter keeps, or a value that is not finite,
** gives status 2 and leaves the primitive without an array.
*/
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/surfaces/surfaces_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"

namespace {

// Object type codes given to KiSurfaceWriteObject and KiSurfaceReadObject. Each value must be read
// with the code it was written with, so the write and read call-backs below share these constants.
constexpr KtNat32 kNat32Object = 2;
constexpr KtNat32 kDoubleObject = 5;
constexpr KtNat32 kStringObject = 6;

// ---- the values in a primitive's record ----

// The property's place in the record the geometry model hands a call-back.
template <class T>
T *at(KtPrim p, void *record, KtNat32 id) noexcept {
  // The offset comes from the primitive's own contents, and a negative one means that layout does
  // not store the property. Callers get null then, or when there is no record, and must test for
  // it before touching the value.
  const KtInt32 offset = KiContentsFindOffset(KiPrimitiveGetContents(p), id);
  return record && offset >= 0 ? reinterpret_cast<T *>(static_cast<char *>(record) + offset) : nullptr;
}

// ---- defaults (module-static constants) ----

constexpr KtGenericPtr kNullPointer = nullptr;
// One zero word serves the flags and both discontinuity counts as their default.
constexpr KtNat32 kZeroWord = 0;
// Each pair runs from 0 to -1, so the upper end lies below the lower one and the bounds count as
// empty rather than as a point at the origin.
constexpr KtBounds kEmptyBounds = {{0.0f, -1.0f, 0.0f, -1.0f, 0.0f, -1.0f}};
// An inverted box marks a parameter range not yet set. KvQuerySurfacePrimitive requires uv[1] >
// uv[0]; with these values -1 > 0 is false, so a new surface is refused for evaluation until its
// uv bound is given.
constexpr KtDouble kEmptyBox[4] = {0.0, -1.0, 0.0, -1.0};
constexpr KtDouble kZeroDouble = 0.0;
// Default for the two discontinuity arrays: the property's value is itself a pointer, so the
// default is the address of this null pointer, not null itself.
constexpr KtDouble *kNullArray = nullptr;

// One instance is made per default, with the value's address fixed as a template argument, so the
// constant needs static storage. The cell points straight at that shared constant; the const_cast
// only fits the cell's field, and nobody may write through it.
template <KtNat32 type, const auto *value>
KtStatus default_of(KtPrim, KtData *cell) noexcept {
  if (!cell) return KI_STATUS_ERROR_BAD_ARGUMENT;
  cell->type = type;
  cell->value.ptr = const_cast<void *>(static_cast<const void *>(value));
  return KI_STATUS_OK;
}

// Creation values that are not all zero bytes.
template <KtNat32 id, class T, const T *value>
KtStatus init_to(KtPrim p, void *record, KtNat32, KtNat32) noexcept {
  // memcpy lets the same template serve array types such as KtDouble[4], which cannot be assigned.
  // A layout that does not store the property has no slot, and nothing is done.
  if (T *slot = at<T>(p, record, id)) std::memcpy(slot, value, sizeof(T));
  return KI_STATUS_OK;
}

// ---- class and data (277, 278) ----

// Runs for whichever of the two is destroyed first; the second finds no data.
KtStatus destroy_data(KtPrim p, void *record, KtNat32, KtNat32) noexcept {
  // Both values are looked up in the record because only the class knows how to free the data.
  // That is why the class and data properties register this same call-back: the data must go while
  // the class pointer beside it can still be read.
  void **data = at<void *>(p, record, KI_PROP_PRIM_SURF_DATA);
  KtSurfaceClass **c = at<KtSurfaceClass *>(p, record, KI_PROP_PRIM_SURF_CLASS);
  if (!data || !*data) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  // Data whose class is missing or has no destroy slot cannot be freed here; the status reports
  // that, and the pointer is cleared all the same.
  if (c && *c && (*c)->calls.destroy) (*c)->calls.destroy(*data);
  else status = KI_STATUS_SURF_NO_CALL_BACK;
  *data = nullptr;
  return status;
}

// Duplicates the class data through the class's copy slot, so each primitive ends up with data of
// its own to destroy. The two offsets place the value separately in the source and target records,
// whose layouts may differ.
KtStatus copy_data(KtPrim source, KtPrim, KtPrim, KtPrim, void *from, void *to, KtInt32 from_at,
                   KtInt32 to_at) noexcept {
  void *data = *reinterpret_cast<void **>(static_cast<char *>(from) + from_at);
  // The class is taken from the source primitive, so the copy does not depend on whether the
  // target has received its class yet.
  KtSurfaceClass **c = kv_sf_prim_value<KtSurfaceClass *>(source, KI_PROP_PRIM_SURF_CLASS);
  KtStatus status = KI_STATUS_OK;
  // Starts as null so that the target slot is overwritten on every path; a refused copy must not
  // leave the source's pointer in the target record.
  void *copy = nullptr;
  if (data) {
    // Without a copy slot the copy is refused: sharing the data would let
    // the two primitives' destroys free it twice.
    if (c && *c && (*c)->calls.copy) copy = (*c)->calls.copy(data);
    else status = KI_STATUS_SURF_NO_CALL_BACK;
  }
  *reinterpret_cast<void **>(static_cast<char *>(to) + to_at) = copy;
  return status;
}

// Writes class and data as one unit: the class name, then whatever the class's write slot adds.
// The data property's own stream call-backs are no_stream, so the data is not written a second
// time. A name is used because a class pointer means nothing to another process.
KtStatus write_class(KtPrim p, void *stream) noexcept {
  KtSurfaceClass **c = kv_sf_prim_value<KtSurfaceClass *>(p, KI_PROP_PRIM_SURF_CLASS);
  void **data = kv_sf_prim_value<void *>(p, KI_PROP_PRIM_SURF_DATA);
  if (!c || !*c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  char *name = (*c)->name;  // a string object is written from the pointer to its characters
  KtStatus status = KiSurfaceWriteObject(kStringObject, &name, stream);
  // The write slot is called even when there is no data, with null, so a class that has one must
  // accept that.
  if ((*c)->calls.write) status |= (*c)->calls.write(data ? *data : nullptr, stream);
  return status;
}

// Mirror of write_class: name first, then the class's own data through its read slot. The class
// must be registered under that name before the stream is read, or the read fails with
// KI_STATUS_ERROR_INVALID. Neither property is set until both class and data are in hand.
KtStatus read_class(KtPrim p, void *stream) noexcept {
  char *name = nullptr;
  KtStatus status = KiSurfaceReadObject(kStringObject, &name, stream);
  if (KI_FAILED(status)) {
    KiDeallocate(name);  // a failed read may still have made the string
    return status;
  }
  // The name is needed for the lookup alone, so it is freed straight after, before the result is
  // tested, and both outcomes release it.
  KtSurfaceClass *c = KvEvalSurfaceLookup(name);
  KiDeallocate(name);
  if (!c) return KI_STATUS_ERROR_INVALID;
  void *data = c->calls.read ? c->calls.read(stream) : nullptr;
  // Null is a failure only when the class has a read slot. A class without one is accepted and its
  // surface gets null data.
  if (c->calls.read && !data) return KI_STATUS_ERROR_INVALID;  // damaged data: no surface without its record
  KtData cell{KI_TYPE_GENERIC_PTR, 0, {}};
  // The cell carries the address of the value, not the value itself, so a pointer property takes a
  // pointer to the local pointer. The same cell is reused for the data, since both properties have
  // the same type.
  cell.value.ptr = &c;
  status |= KiPrimitiveSetProperty(p, KI_PROP_PRIM_SURF_CLASS, &cell);
  cell.value.ptr = &data;
  return status | KiPrimitiveSetProperty(p, KI_PROP_PRIM_SURF_DATA, &cell);
}

// Must stay in the order of the fields of KvSfClassCalls, because kv_sf_debug_class uses one index
// for both. The static assertion on that record checks its size, not this order.
const char *const kSlotNames[KI_SURF_SLOT_COUNT] = {"destroy", "point", "normal", "derivs1", "derivs2", "bound",
                                                    "prop",    "copy",  "write",  "read",    "debug"};

}  // namespace

// Reports the class pointer, then one line per slot saying whether it is set. With no class, the
// null pointer is the whole report.
KtStatus kv_sf_debug_class(KtPrim p, void *) noexcept {
  KtSurfaceClass **c = kv_sf_prim_value<KtSurfaceClass *>(p, KI_PROP_PRIM_SURF_CLASS);
  KtSurfaceClass *k = c ? *c : nullptr;
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvSfMsgClass, KI_MODULE_SURFACES);
  KiDiagnosticGenericPtr(k);
  KiDiagnosticEnd();
  if (!k) return KI_STATUS_OK;
  // The call-backs are walked as a plain array of pointers. This relies on the record being
  // exactly KI_SURF_SLOT_COUNT pointers wide, which the header asserts.
  const void *const *slots = reinterpret_cast<const void *const *>(&k->calls);
  for (KtNat32 i = 0; i < KI_SURF_SLOT_COUNT; ++i) {
    KiDiagnosticBegin(KI_STATUS_DEBUG, kKvSfMsgClassSlot, KI_MODULE_SURFACES);
    KiDiagnosticString(kSlotNames[i]);
    // A set slot prints a fixed mark instead of its address, so the report does not change with
    // where the functions are loaded.
    KiDiagnosticInt32(slots[i] ? kKvSfSlotSetMark : 0);
    KiDiagnosticEnd();
  }
  return KI_STATUS_OK;
}


// Reports the data pointer, null included, and then lets the class describe the contents if it has
// a debug slot. That slot is called only with data that exists, and its status becomes the result.
KtStatus kv_sf_debug_data(KtPrim p, void *) noexcept {
  KtSurfaceClass **c = kv_sf_prim_value<KtSurfaceClass *>(p, KI_PROP_PRIM_SURF_CLASS);
  void **data = kv_sf_prim_value<void *>(p, KI_PROP_PRIM_SURF_DATA);
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvSfMsgData, KI_MODULE_SURFACES);
  KiDiagnosticGenericPtr(data ? *data : nullptr);
  KiDiagnosticEnd();
  if (data && *data && c && *c && (*c)->calls.debug) return (*c)->calls.debug(*data);
  return KI_STATUS_OK;
}

namespace {

// ---- flags (279) ----

struct FlagLabel {
  // Bits of the flags word this row stands for; the row is reported when at least one of them is
  // set.
  KtNat32 mask;
  const char *label;
};
// Rows are reported in table order. The facet mode is a field of several bits and gets special
// treatment in kv_sf_debug_flags; the other rows report just 1. Bits with no name here are
// labelled by their number.
constexpr FlagLabel kFlagLabels[] = {
    {KI_SURF_FLAG_UMIN_POLE, "U-Min Pole:"}, {KI_SURF_FLAG_UMAX_POLE, "U-Max Pole:"},
    {KI_SURF_FLAG_VMIN_POLE, "V-Min Pole:"}, {KI_SURF_FLAG_VMAX_POLE, "V-Max Pole:"},
    {KI_SURF_FLAG_U_CLOSED, "U-Closed:"},    {KI_SURF_FLAG_V_CLOSED, "V-Closed:"},
    {KI_SURF_FLAG_U_LINEAR, "U-Linear:"},    {KI_SURF_FLAG_V_LINEAR, "V-Linear:"},
    {KI_SURF_FLAG_PLANAR, "Planar:"},        {KI_SURF_FLAG_UV_PLANAR, "UV-Planar:"},
    {KI_SURF_FLAG_REVERSED, "Reversed:"},    {KI_SURF_FLAG_LEFT_HANDED, "Left-Handed:"},
    {KI_SURF_FLAG_FACET_MODE, "Facet-Mode:"}, {0x8000u, "Bit-15:"},
    {KI_SURF_FLAG_SHARE_VMIN, "Share-Vmin:"}, {KI_SURF_FLAG_SHARE_UMAX, "Share-Umax:"},
    {KI_SURF_FLAG_SHARE_VMAX, "Share-Vmax:"}, {KI_SURF_FLAG_SHARE_UMIN, "Share-Umin:"},
    {KI_SURF_FLAG_SHARE_USEAM, "Share-Useam:"}, {KI_SURF_FLAG_SHARE_VSEAM, "Share-Vseam:"},
    {0x400000u, "Bit-22:"},                  {0x800000u, "Bit-23:"},
};

void report_flag(const char *label, KtNat32 value) noexcept {
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvSfMsgFlag, KI_MODULE_SURFACES);
  KiDiagnosticString(label);
  KiDiagnosticNat32(value);
  KiDiagnosticEnd();
}

}  // namespace

// Reports only the flags that are set, one line each. A missing property counts as a zero word.
KtStatus kv_sf_debug_flags(KtPrim p, void *) noexcept {
  const KtNat32 *flags = kv_sf_prim_value<KtNat32>(p, KI_PROP_PRIM_SURF_FLAGS);
  const KtNat32 f = flags ? *flags : 0;
  // Without this case a zero word would match no row and the report would be empty, which could
  // not be told from a report that never ran.
  if (f == 0) {
    report_flag("All-Flags:", 0);
    return KI_STATUS_OK;
  }
  for (const FlagLabel &l : kFlagLabels) {
    if (!(f & l.mask)) continue;
    // The facet mode is a number held in bits 12 to 14, so it is shifted down and printed as such:
    // a word of 0x5000 gives (0x5000 >> 12) & 7 = 5. Other flags print 1.
    report_flag(l.label, l.mask == KI_SURF_FLAG_FACET_MODE ? (f >> 12) & 7u : 1u);
  }
  return KI_STATUS_OK;
}

namespace {

// ---- discontinuities (281 with 274, 283 with 275) ----

template <KtNat32 count_id, KtNat32 array_id>
struct Discs {
  // Gives the target primitive its own array. Sharing the source's pointer would make both
  // primitives' destroy call-backs free the same memory. The length comes from the source's count
  // property, which the array itself does not carry.
  static KtStatus copy(KtPrim source, KtPrim, KtPrim, KtPrim, void *from, void *to, KtInt32 from_at,
                       KtInt32 to_at) noexcept {
    const KtDouble *values = *reinterpret_cast<KtDouble **>(static_cast<char *>(from) + from_at);
    const KtNat32 *count = kv_sf_prim_value<KtNat32>(source, count_id);
    KtDouble *&target = *reinterpret_cast<KtDouble **>(static_cast<char *>(to) + to_at);
    // Cleared before anything can fail: on an empty source or a failed allocation the target then
    // holds no array, instead of a stale or shared pointer.
    target = nullptr;
    const KtNat32 n = count && values ? *count : 0;
    if (n == 0) return KI_STATUS_OK;
    target = static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble)));
    if (!target) return KI_STATUS_NO_MEMORY;
    std::memcpy(target, values, n * sizeof(KtDouble));
    return KI_STATUS_OK;
  }

  // Frees only the array; the count is a separate property and is left as it is. Code here that
  // uses the pair therefore treats a null array as no discontinuities, whatever the count says.
  static KtStatus destroy(KtPrim p, void *record, KtNat32, KtNat32) noexcept {
    if (KtDouble **values = at<KtDouble *>(p, record, array_id)) {
      KiDeallocate(*values);
      *values = nullptr;
    }
    return KI_STATUS_OK;
  }

  // Stream form is the count followed by that many doubles. The count property itself has
  // no_stream call-backs, so the count travels once, here, next to the values it describes.
  static KtStatus write(KtPrim p, void *stream) noexcept {
    const KtNat32 *count = kv_sf_prim_value<KtNat32>(p, count_id);
    KtDouble *const *values = kv_sf_prim_value<KtDouble *>(p, array_id);
    // The count is written as 0 when the array is missing, so the reader never expects values that
    // do not follow.
    KtNat32 n = count && values && *values ? *count : 0;
    const KtStatus status = KiSurfaceWriteObject(kNat32Object, &n, stream);
    // The values pointer is dereferenced only for a non-zero count, as it may itself be null
    // otherwise.
    return KI_FAILED(status) ? status : status | kv_sf_write_doubles(stream, n, n ? *values : nullptr);
  }

  // Reads the count, then the values, and hands them to kv_sf_adopt_discs, which sets count and
  // array together. Until that succeeds the array belongs to this function.
  static KtStatus read(KtPrim p, void *stream) noexcept {
    KtNat32 n = 0;
    KtStatus status = KiSurfaceReadObject(kNat32Object, &n, stream);
    if (KI_FAILED(status)) return status;
    KtDouble *values = nullptr;
    // The count comes straight from the stream; kv_sf_read_doubles checks it against the limit
    // before it allocates.
    status |= kv_sf_read_doubles(stream, n, &values);
    if (!KI_FAILED(status)) status = kv_sf_adopt_discs(p, count_id, array_id, n, values);
    if (KI_FAILED(status)) KiDeallocate(values);
    return status;
  }

  static KtStatus debug(KtPrim p, void *) noexcept {
    const KtNat32 *count = kv_sf_prim_value<KtNat32>(p, count_id);
    KtDouble *const *values = kv_sf_prim_value<KtDouble *>(p, array_id);
    // The label is chosen by the instance's array id. KvDebugDoubleArray prints in threes: seven
    // values give lines for 0 to 2, 3 to 5 and then 6 alone.
    if (values && *values) KvDebugDoubleArray(array_id == KI_PROP_PRIM_SURF_U_DISC ? "U-Discs" : "V-Discs", *count, *values);
    return KI_STATUS_OK;
  }
};
using UDiscs = Discs<KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC>;
using VDiscs = Discs<KI_PROP_PRIM_SURF_NUM_V_DISC, KI_PROP_PRIM_SURF_V_DISC>;

// The face (273): a copy shares it (one more use); destroying the value
// takes the primitive's facets and one use of the face.
KtStatus destroy_face(KtPrim p, void *record, KtNat32, KtNat32) noexcept {
  // Facets go first, while the face is still held, because releasing this use may be the face's
  // last. KvDestroyFacets passes the primitive to the faceter and answers KI_STATUS_OK when there
  // is none.
  auto **face = at<KtPrimFace *>(p, record, KI_PROP_PRIM_SURF_FACE);
  if (!face || !*face) return KI_STATUS_OK;
  const KtStatus status = KvDestroyFacets(*face, p);
  KvPrimFaceDestroy(*face);
  *face = nullptr;
  return status;
}
KtStatus copy_face(KtPrim, KtPrim, KtPrim, KtPrim, void *from, void *to, KtInt32 from_at, KtInt32 to_at) noexcept {
  KtPrimFace *face = *reinterpret_cast<KtPrimFace **>(static_cast<char *>(from) + from_at);
  // The count must rise with each pointer stored, since destroy_face gives back one use for every
  // primitive that holds the face.
  if (face) ++face->count;
  *reinterpret_cast<KtPrimFace **>(static_cast<char *>(to) + to_at) = face;
  return KI_STATUS_OK;
}
// The face through the stream as an entity reference. A face read fresh
// is the primitive's; one an earlier primitive of the stream holds (a
// copy's) is shared with one more use. A face that breaks the one-owner
// rule (kv_sf_claim_read_face) fails the read.
KtStatus write_face(KtPrim p, void *stream) noexcept {
  // Writes the entity header, which starts the face record; read_face casts the header back to the
  // whole face. A surface without a face passes null.
  KtPrimFace **face = kv_sf_prim_value<KtPrimFace *>(p, KI_PROP_PRIM_SURF_FACE);
  return kv_sf_entity_write(face && *face ? &(*face)->header : nullptr, stream);
}
KtStatus read_face(KtPrim p, void *stream) noexcept {
  KtTopologyEntity *e = nullptr;
  // The expected kind is passed along, which is what makes the cast to KtPrimFace below valid. No
  // entity means the surface simply has no face, and the property is left alone.
  KtStatus status = kv_sf_entity_read(&e, KI_ENTITY_PRIM_FACE, stream);
  if (KI_FAILED(status) || !e) return status;
  auto *face = reinterpret_cast<KtPrimFace *>(e);
  // Refused, the face is still the primitive's, with what it holds alone.
  if (kv_sf_read_nested()) kv_sf_claim_read_face_later(face);
  else status |= kv_sf_claim_read_face(face);
  // A face already naming another primitive was read earlier in the stream, so this surface
  // becomes one more user, to be balanced by its own destroy_face. A face with no primitive, or
  // with this one, gets no extra use.
  if (face->primitive && face->primitive != p) ++face->count;
  return status | kv_sf_adopt_face(p, face);
}
// Registered where a property has nothing to print, such as the face and the surface contents.
KtStatus no_report(KtPrim, void *) noexcept { return KI_STATUS_OK; }
// Registered for values that travel inside another property's stream form: the data with the
// class, and each count with its array. It must neither write nor consume anything, or the reader
// would lose its place in the stream.
KtStatus no_stream(KtPrim, void *) noexcept { return KI_STATUS_OK; }

// ---- the declarations ----

enum Kind { kPrimitive, kPolygon, kVertex };

// One call-back and the slot it goes into. A null function marks an unused entry, which
// KvInitialiseSurfaceProperties skips.
struct Call {
  KtNat32 slot;
  KtFunc function;
};
// Casts call-backs of different signatures to the one stored type. The compiler therefore no
// longer checks that a function suits its slot; whoever adds a row must match them by hand.
#define KV_SF_CALL(slot, f) Call{slot, reinterpret_cast<KtFunc>(&f)}

// One row per property. The kind selects the declaring call, and the id is the one the model is
// required to return.
struct Declaration {
  const char *name;
  KtNat32 id, type, count;
  Kind kind;
  // Entries not listed are zero-filled, so their function is null. The data, face and
  // discontinuity rows already fill all eight, so a further slot for them needs a larger array.
  Call calls[8];
};

// The inner parentheses keep the comma of the template arguments from splitting the macro's
// argument.
#define KV_SF_DEFAULT(type, value) KV_SF_CALL(KI_PROPERTY_SLOT_DEFAULT, (default_of<type, &value>))
// The order of declaration is that of the module's start.
const Declaration kDeclarations[] = {
    {"class", KI_PROP_PRIM_SURF_CLASS, KI_TYPE_GENERIC_PTR, 1, kPrimitive,
     {KV_SF_DEFAULT(KI_TYPE_GENERIC_PTR, kNullPointer), KV_SF_CALL(KI_PROPERTY_SLOT_DESTROY, destroy_data),
      KV_SF_CALL(KI_PROPERTY_SLOT_STREAM_WRITE, write_class), KV_SF_CALL(KI_PROPERTY_SLOT_STREAM_READ, read_class),
      KV_SF_CALL(KI_PROPERTY_SLOT_DEBUG, kv_sf_debug_class),
      KV_SF_CALL(KI_PROPERTY_SLOT_ARCHIVE_WRITE, kv_sf_class_kva_write), KV_SF_CALL(KI_PROPERTY_SLOT_ARCHIVE_READ, kv_sf_class_kva_read)}},
    {"data", KI_PROP_PRIM_SURF_DATA, KI_TYPE_GENERIC_PTR, 1, kPrimitive,
     {KV_SF_DEFAULT(KI_TYPE_GENERIC_PTR, kNullPointer), KV_SF_CALL(KI_PROPERTY_SLOT_DESTROY, destroy_data),
      KV_SF_CALL(KI_PROPERTY_SLOT_COPY, copy_data), KV_SF_CALL(KI_PROPERTY_SLOT_STREAM_WRITE, no_stream),
      KV_SF_CALL(KI_PROPERTY_SLOT_STREAM_READ, no_stream), KV_SF_CALL(KI_PROPERTY_SLOT_DEBUG, kv_sf_debug_data),
      KV_SF_CALL(KI_PROPERTY_SLOT_ARCHIVE_WRITE, kv_sf_no_prop_kva_write), KV_SF_CALL(KI_PROPERTY_SLOT_ARCHIVE_READ, kv_sf_no_prop_kva_read)}},
    {"surf_bound", KI_PROP_PRIM_SURF_BOUND, KI_TYPE_FLOAT, 6, kPrimitive,
     {KV_SF_DEFAULT(KI_TYPE_FLOAT_PTR, kEmptyBounds),
      KV_SF_CALL(KI_PROPERTY_SLOT_CREATE, (init_to<KI_PROP_PRIM_SURF_BOUND, KtBounds, &kEmptyBounds>))}},
    {"surf_uv_bound", KI_PROP_PRIM_SURF_UV_BOUND, KI_TYPE_DOUBLE, 4, kPrimitive,
     {KV_SF_DEFAULT(KI_TYPE_DOUBLE_PTR, kEmptyBox),
      KV_SF_CALL(KI_PROPERTY_SLOT_CREATE, (init_to<KI_PROP_PRIM_SURF_UV_BOUND, KtDouble[4], &kEmptyBox>))}},
    {"face_loop", KI_PROP_PRIM_SURF_FACE, KI_TYPE_GENERIC_PTR, 1, kPrimitive,
     {KV_SF_DEFAULT(KI_TYPE_GENERIC_PTR, kNullPointer), KV_SF_CALL(KI_PROPERTY_SLOT_DESTROY, destroy_face),
      KV_SF_CALL(KI_PROPERTY_SLOT_COPY, copy_face), KV_SF_CALL(KI_PROPERTY_SLOT_STREAM_WRITE, write_face),
      KV_SF_CALL(KI_PROPERTY_SLOT_STREAM_READ, read_face),
      KV_SF_CALL(KI_PROPERTY_SLOT_ARCHIVE_WRITE, kv_sf_face_kva_write),
      KV_SF_CALL(KI_PROPERTY_SLOT_ARCHIVE_READ, kv_sf_face_kva_read),
      KV_SF_CALL(KI_PROPERTY_SLOT_DEBUG, no_report)}},
    {"flags", KI_PROP_PRIM_SURF_FLAGS, KI_TYPE_BITFIELD, 1, kPrimitive,
     {KV_SF_DEFAULT(KI_TYPE_NAT32_PTR, kZeroWord), KV_SF_CALL(KI_PROPERTY_SLOT_DEBUG, kv_sf_debug_flags)}},
    {"u_period", KI_PROP_PRIM_SURF_U_PERIOD, KI_TYPE_DOUBLE, 1, kPrimitive,
     {KV_SF_DEFAULT(KI_TYPE_DOUBLE_PTR, kZeroDouble)}},
    {"num_u_disc", KI_PROP_PRIM_SURF_NUM_U_DISC, KI_TYPE_NAT32, 1, kPrimitive,
     {KV_SF_DEFAULT(KI_TYPE_NAT32_PTR, kZeroWord), KV_SF_CALL(KI_PROPERTY_SLOT_STREAM_WRITE, no_stream),
      KV_SF_CALL(KI_PROPERTY_SLOT_STREAM_READ, no_stream), KV_SF_CALL(KI_PROPERTY_SLOT_ARCHIVE_WRITE, kv_sf_no_prop_kva_write),
      KV_SF_CALL(KI_PROPERTY_SLOT_ARCHIVE_READ, kv_sf_no_prop_kva_read)}},
    {"u_disc", KI_PROP_PRIM_SURF_U_DISC, KI_TYPE_DOUBLE_PTR, 1, kPrimitive,
     {KV_SF_DEFAULT(KI_TYPE_DOUBLE_PTR, kNullArray), KV_SF_CALL(KI_PROPERTY_SLOT_COPY, UDiscs::copy),
      KV_SF_CALL(KI_PROPERTY_SLOT_DESTROY, UDiscs::destroy), KV_SF_CALL(KI_PROPERTY_SLOT_STREAM_WRITE, UDiscs::write),
      KV_SF_CALL(KI_PROPERTY_SLOT_STREAM_READ, UDiscs::read), KV_SF_CALL(KI_PROPERTY_SLOT_DEBUG, UDiscs::debug),
      KV_SF_CALL(KI_PROPERTY_SLOT_ARCHIVE_WRITE, (kv_sf_discs_kva_write<KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC>)),
      KV_SF_CALL(KI_PROPERTY_SLOT_ARCHIVE_READ, (kv_sf_discs_kva_read<KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC>))}},
    {"v_period", KI_PROP_PRIM_SURF_V_PERIOD, KI_TYPE_DOUBLE, 1, kPrimitive,
     {KV_SF_DEFAULT(KI_TYPE_DOUBLE_PTR, kZeroDouble)}},
    {"num_v_disc", KI_PROP_PRIM_SURF_NUM_V_DISC, KI_TYPE_NAT32, 1, kPrimitive,
     {KV_SF_DEFAULT(KI_TYPE_NAT32_PTR, kZeroWord), KV_SF_CALL(KI_PROPERTY_SLOT_STREAM_WRITE, no_stream),
      KV_SF_CALL(KI_PROPERTY_SLOT_STREAM_READ, no_stream), KV_SF_CALL(KI_PROPERTY_SLOT_ARCHIVE_WRITE, kv_sf_no_prop_kva_write),
      KV_SF_CALL(KI_PROPERTY_SLOT_ARCHIVE_READ, kv_sf_no_prop_kva_read)}},
    {"v_disc", KI_PROP_PRIM_SURF_V_DISC, KI_TYPE_DOUBLE_PTR, 1, kPrimitive,
     {KV_SF_DEFAULT(KI_TYPE_DOUBLE_PTR, kNullArray), KV_SF_CALL(KI_PROPERTY_SLOT_COPY, VDiscs::copy),
      KV_SF_CALL(KI_PROPERTY_SLOT_DESTROY, VDiscs::destroy), KV_SF_CALL(KI_PROPERTY_SLOT_STREAM_WRITE, VDiscs::write),
      KV_SF_CALL(KI_PROPERTY_SLOT_STREAM_READ, VDiscs::read), KV_SF_CALL(KI_PROPERTY_SLOT_DEBUG, VDiscs::debug),
      KV_SF_CALL(KI_PROPERTY_SLOT_ARCHIVE_WRITE, (kv_sf_discs_kva_write<KI_PROP_PRIM_SURF_NUM_V_DISC, KI_PROP_PRIM_SURF_V_DISC>)),
      KV_SF_CALL(KI_PROPERTY_SLOT_ARCHIVE_READ, (kv_sf_discs_kva_read<KI_PROP_PRIM_SURF_NUM_V_DISC, KI_PROP_PRIM_SURF_V_DISC>))}},
    {"topo-data", KI_PROP_PRIM_SURF_TOPO_DATA, KI_TYPE_GENERIC_PTR, 1, kPrimitive, {}},
    {"topo-data", KI_PROP_POLY_SURF_TOPO_DATA, KI_TYPE_GENERIC_PTR, 1, kPolygon, {}},
    {"topo-data", KI_PROP_VERT_SURF_TOPO_DATA, KI_TYPE_GENERIC_PTR, 1, kVertex, {}},
    {"surf_contents", KI_PROP_PRIM_SURF_CONTENTS, KI_TYPE_GENERIC_PTR, 1, kPrimitive,
     {KV_SF_DEFAULT(KI_TYPE_GENERIC_PTR, kNullPointer), KV_SF_CALL(KI_PROPERTY_SLOT_DEBUG, no_report)}},
};

// Declares one property with the model and returns the id it got, which the caller compares with
// the one wanted. Surface contents that are already declared are accepted as they stand, and their
// id is returned without a second declaration.
KtNat32 declare(const Declaration &d) noexcept {
  // The geometry model declares the surface contents itself, for its own records.
  if (d.id == KI_PROP_PRIM_SURF_CONTENTS && KiPropertyEnquire(d.id, nullptr, nullptr, nullptr, nullptr) == KI_STATUS_OK)
    return d.id;
  char name[64];
  // The id is part of the name, for example kisurf:class:277. It also keeps apart the three rows
  // that are all called topo-data. The longest name, surf_uv_bound, needs at most 31 characters
  // with a ten-digit id, well inside the buffer.
  std::snprintf(name, sizeof name, "kisurf:%s:%u", d.name, unsigned(d.id));
  switch (d.kind) {
    case kPolygon: return KiPolygonDeclareProperty(name, d.type, d.count);
    case kVertex: return KiVertexDeclareProperty(name, d.type, d.count);
    default: return KiPrimitiveDeclareProperty(name, d.type, d.count);
  }
}

}  // namespace

// 65534, one below the largest 16-bit value. Both the stream reader and kv_sf_adopt_discs test
// against it, so the limit holds whichever way an array arrives.
KtNat32 kv_sf_max_discs() noexcept { return 0xFFFEu; }

// Writes bare values without their count, which the caller must have written before. It stops at
// the first failure and returns the combined status; a zero count writes nothing and never looks
// at the pointer.
KtStatus kv_sf_write_doubles(void *stream, KtNat32 count, const KtDouble *values) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < count && !KI_FAILED(status); ++i)
    status |= KiSurfaceWriteObject(kDoubleObject, const_cast<KtDouble *>(&values[i]), stream);
  return status;
}

KtStatus kv_sf_read_doubles(void *stream, KtNat32 count, KtDouble **out) noexcept {
  *out = nullptr;
  // Checked before allocating, so a damaged count cannot ask for a huge block: the largest request
  // is 65534 doubles.
  if (count > kv_sf_max_discs()) return KI_STATUS_FAIL;
  if (count == 0) return KI_STATUS_OK;
  auto *values = static_cast<KtDouble *>(KiAllocate(count * sizeof(KtDouble)));
  if (!values) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < count && !KI_FAILED(status); ++i) {
    status |= KiSurfaceReadObject(kDoubleObject, &values[i], stream);
    // Tested only after a successful read, since a failed one may leave the element unset.
    // Infinity or NaN ends the loop as a failure.
    if (!KI_FAILED(status) && !std::isfinite(values[i])) status |= KI_STATUS_FAIL;
  }
  // A partly filled array is freed here and the output stays null, so the caller has nothing to
  // release after a failure.
  if (KI_FAILED(status)) {
    KiDeallocate(values);
    return status;
  }
  *out = values;
  return status;
}

// Takes over the array on success, which is why it must come from KiAllocate: the destroy
// call-back later frees it with KiDeallocate.
KtStatus kv_sf_adopt_discs(KtPrim p, KtNat32 count_id, KtNat32 array_id, KtNat32 count, KtDouble *values) noexcept {
  // All checks come before the held array is touched, so refused values leave the surface with the
  // discontinuities it had.
  if (count > kv_sf_max_discs() || (count && !values)) return KI_STATUS_FAIL;
  for (KtNat32 i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return KI_STATUS_FAIL;
  KtDouble **held = kv_sf_prim_value<KtDouble *>(p, array_id);
  // The inner pointer is tested before it is cleared because the lookup may answer with the
  // module's constant default, which holds null and must not be written to.
  if (held && *held) {
    KiDeallocate(*held);
    *held = nullptr;
  }
  KtData cell{KI_TYPE_NAT32, 0, {}};
  cell.value.ptr = &count;
  KtStatus status = KiPrimitiveSetProperty(p, count_id, &cell);
  // A zero count always stores a null array, so the two properties agree.
  KtDouble *array = count ? values : nullptr;
  cell.type = KI_TYPE_DOUBLE_PTR;
  cell.value.ptr = &array;
  return status | KiPrimitiveSetProperty(p, array_id, &cell);
}

// Declares the table's rows in order and installs their call-backs. The first wrong id stops it
// with KI_STATUS_FAIL, and rows declared before that stay declared.
KtStatus KvInitialiseSurfaceProperties() noexcept {
  for (const Declaration &d : kDeclarations) {
    if (declare(d) != d.id) return KI_STATUS_FAIL;  // the model gave another id: the engine's ids would lie
    // Call-backs are attached under the row's id, so this must follow the check that the model
    // really gave that id.
    for (const Call &c : d.calls)
      if (c.function) KiPropertySetCallBack(d.id, c.slot, c.function);
  }
  return KI_STATUS_OK;
}

// Nothing to release: the defaults and the table are constants of the module.
KtStatus KvTerminateSurfaceProperties() noexcept { return KI_STATUS_OK; }
