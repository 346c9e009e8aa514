/*
** Primitives held by the session layer, their list and its mesh merging,
** and engine transforms.
*/
#include <cstring>

#include "ki/entity.h"
#include "ki/geomops.h"
#include "ki/geometry.h"
#include "ki/matrix.h"
#include "ki/memory.h"
#include "ki/sesman_ids.h"
#include "ki/transform.h"
#include "ki/vl_ids.h"
#include "system/kit/cells.h"
#include "velum/vl_material.h"
#include "velum/vl_prim.h"
#include "velum/vl_session.h"
#include "velum/vl_texture_space.h"

namespace velum {

namespace {

// Reads slot 0, where AddPrim puts the wrapper. A null node gives null, so an ended cursor can be
// passed straight in.
Prim *held(GenericList *node) noexcept { return node ? static_cast<Prim *>(node->mSlots[0]) : nullptr; }

// The first record of one of the primitive's rings (262 polygons, 266 vertices), null when none.
void *ring_first(KtPrim prim, KtNat32 id) noexcept {
  // The cell holds the address of the place where the record pointer is stored, not the record
  // itself, hence the one further read through memcpy.
  KtData cell{};
  if (KiPrimitiveGetProperty(prim, id, &cell) != VL_OK || !cell.value.ptr) return nullptr;
  void *first;
  std::memcpy(&first, cell.value.ptr, sizeof first);
  return first;
}

// A failed query also counts as 0 polygons, so MergeMeshes passes over such a primitive as it does
// an empty one.
KtNat32 polygon_count(KtPrim prim) noexcept {
  KtData cell{};
  if (KiPrimitiveGetProperty(prim, KI_PROP_PRIM_NPOLYS, &cell) != VL_OK || !cell.value.ptr) return 0;
  KtNat32 n;
  std::memcpy(&n, cell.value.ptr, sizeof n);
  return n;
}

}  // namespace

// ---- Prim ----

Prim::~Prim() { SetPrim(nullptr, 1); }

// Unlike the two-argument form, this lets go of the former primitive without destroying it. Clear
// passes null here so that deleting a wrapper leaves its primitive alive.
void Prim::SetPrim(void *prim) noexcept {
  mPrim = static_cast<KtPrim>(prim);
  mOwned = 1;
}

// The former primitive is destroyed only if it was owned and is really being replaced. Setting the
// same primitive again just changes who owns it. The destructor comes through here with null.
void Prim::SetPrim(_KtPrim *prim, int owned) noexcept {
  if (mPrim && mOwned && mPrim != prim) KiPrimitiveDestroy(mPrim);
  mPrim = prim;
  mOwned = owned;
}

// Without a primitive the answer is 1, visible.
int Prim::GetVisibility() noexcept { return mPrim ? KiPrimitiveGetVisibility(mPrim) : 1; }

KtStatus Prim::SetVisibility(int on) noexcept { return mPrim ? KiPrimitiveSetVisibility(mPrim, on) : VL_FAIL; }

KtStatus Prim::SetTransform(const Transform *t) noexcept {
  if (!mPrim || !t) return VL_FAIL;
  return KiPrimitiveSetTransform(mPrim, t->GetTransform());
}

KtStatus Prim::Reverse() noexcept { return mPrim ? KiPrimitiveReverse(mPrim) : VL_INVALID; }

// Negates the stored normals in place, one vertex after another round the ring. The polygons are
// not touched; turning them is left to Reverse.
KtStatus Prim::ReverseNormals() noexcept {
  if (!mPrim) return VL_INVALID;
  KtVert first = static_cast<KtVert>(ring_first(mPrim, KI_PROP_PRIM_VERTS));
  for (KtVert v = first; v;) {
    KtData cell{};
    if (KiVertexGetProperty(mPrim, v, KI_PROP_VERT_NORMAL, &cell) == VL_OK && cell.value.ptr) {
      unsigned char *n = static_cast<unsigned char *>(cell.value.ptr);
      for (int i = 0; i < 3; ++i) {
        KtNat32 bits;
        std::memcpy(&bits, n + i * sizeof bits, sizeof bits);
        // Flips the sign bit of a 32-bit float: 1.0 is 0x3F800000 and becomes 0xBF800000, which is
        // -1.0. The other bits stay, so the length is exactly kept.
        bits ^= 0x80000000u;
        std::memcpy(n + i * sizeof bits, &bits, sizeof bits);
      }
    }
    KtData next{};
    if (KiVertexGetProperty(mPrim, v, KI_PROP_VERT_NEXT, &next) != VL_OK || !next.value.ptr) break;
    std::memcpy(&v, next.value.ptr, sizeof v);
    // The ring is closed, so coming back to the first vertex is the normal end; without this test
    // the normals would be flipped over and over.
    if (v == first) break;
  }
  return VL_OK;
}

KtStatus Prim::GetBounds(float *out6) noexcept {
  if (!mPrim || !out6) return VL_INVALID;
  const KtStatus status = KiPrimitiveGetBounds(mPrim, out6);
  // If the primitive has a transform, the box is carried through it. The copy in own keeps the
  // input apart from out6, which receives the result.
  if (KtTransform t = KiPrimitiveGetTransform(mPrim)) {
    float own[6];
    std::memcpy(own, out6, sizeof own);
    KiTransformBounds(out6, own, t);
  }
  return status;
}

KtStatus Prim::SetShadowProps(int cast, int receive) noexcept {
  if (mPrim) {
    KiPrimitiveSetShadowCast(mPrim, cast);
    KiPrimitiveSetShadowReceive(mPrim, receive);
  }
  return VL_INVALID;
}

KtStatus Prim::SetMaterial(Material *material) noexcept {
  if (!mPrim || !material || !material->GetEntity()) return VL_INVALID;
  return KiPrimitiveSetEntity(mPrim, KI_ENTITY_TYPE_MATERIAL, material->GetEntity());
}

KtStatus Prim::SetTextureSpace(TextureSpace *space) noexcept {
  if (!mPrim || !space || !space->GetEntity()) return VL_FAIL;
  return KiPrimitiveSetEntity(mPrim, KI_ENTITY_TYPE_TEXTURE_SPACE, space->GetEntity());
}

// The primitive knows only the engine's entity; the session looks up the material object for it.
// Null when the session, the primitive or its material entity is missing.
Material *Prim::GetMaterial(Session *session) noexcept {
  _KtEntity *entity = session && mPrim ? KiPrimitiveGetEntity(mPrim, KI_ENTITY_TYPE_MATERIAL) : nullptr;
  return entity ? session->FindMaterial(entity) : nullptr;
}

KtStatus Prim::SetSidedness(int sides) noexcept {
  return mPrim ? KiPrimitiveSetSidedness(mPrim, sides) : VL_INVALID;
}

// ---- PrimList ----

PrimList::~PrimList() { Clear(1); }

KtStatus PrimList::SetDestroyPrims(int destroy) noexcept {
  mDestroyPrims = destroy;
  return VL_OK;
}

// On success the list takes over the wrapper, which Clear later deletes; on failure it stays with
// the caller. New nodes go to the head, so GetFirst gives the primitive added last. The cursor is
// dropped, and a walk must start again with GetFirst.
KtStatus PrimList::AddPrim(Prim *prim) noexcept {
  mCursor = nullptr;
  if (!prim) return VL_INVALID;
  GenericList *node = mList.Add();
  if (!node) return VL_INVALID;
  node->mSlots[0] = prim;
  return VL_OK;
}

Prim *PrimList::GetFirst() noexcept {
  mCursor = mList.mHead;
  return held(mCursor);
}

Prim *PrimList::GetNext() noexcept {
  if (!mCursor) return nullptr;
  mCursor = mCursor->mNext;
  // The ring has no end of its own, so reaching the head again ends the walk. Further calls then
  // answer null until GetFirst.
  if (mCursor == mList.mHead) mCursor = nullptr;
  return held(mCursor);
}

// The wrappers move with their nodes, and the other list's cursor is cleared because its node now
// belongs to this one. Giving the list to itself only resets the cursor.
KtStatus PrimList::Transfer(PrimList *other) noexcept {
  mCursor = nullptr;
  if (!other) return VL_INVALID;
  if (other != this) {
    mList.TransferAll(&other->mList);
    other->mCursor = nullptr;
  }
  return VL_OK;
}

// Primitives are destroyed only when both the list's setting and the argument ask for it; the
// wrappers are deleted either way. Each node leaves the ring before its wrapper goes, so the list
// never holds a deleted one.
void PrimList::Clear(int destroy) noexcept {
  while (GenericList *node = mList.mHead) {
    Prim *prim = held(node);
    mList.Remove(node, 1);
    if (!prim) continue;
    if (!(mDestroyPrims && destroy)) prim->SetPrim(static_cast<void *>(nullptr));  // the primitive survives its wrapper
    delete prim;
  }
  mCursor = nullptr;
}

KtStatus PrimList::GetBounds(float *out6) noexcept {
  if (!out6) return VL_INVALID;
  // Tells whether out6 already holds a box. The first box is taken whole, since out6 comes in with
  // unknown contents; later ones only widen it, so x from 0 to 2 and then -1 to 1 gives -1 to 2.
  bool any = false;
  GenericList *node = mList.mHead;
  for (unsigned n = mList.Length(); n--; node = node->mNext) {
    float box[6];
    Prim *prim = held(node);
    if (!prim || prim->GetBounds(box) != VL_OK) continue;
    for (int a = 0; a < 6; a += 2) {
      out6[a] = any && out6[a] < box[a] ? out6[a] : box[a];
      out6[a + 1] = any && out6[a + 1] > box[a + 1] ? out6[a + 1] : box[a + 1];
    }
    any = true;
  }
  // With no box at all the result is inside out, minimum above maximum, so that joining it with a
  // real box yields that box.
  if (!any)
    for (int a = 0; a < 6; a += 2) out6[a] = 1e20f, out6[a + 1] = -1e20f;
  return VL_INVALID;
}

// Joins meshes into as few primitives as the limit and their properties allow, then rebuilds the
// list around those kept. Primitives without polygons leave the list but are not destroyed.
KtStatus PrimList::MergeMeshes(unsigned limit) noexcept {
  const KtNat32 most = limit ? limit : 9999999u;
  // One open chain for each sidedness, zero and non-zero, so meshes that differ in it are never
  // joined. Each chain keeps the primitive that collects the others and its polygon count so far.
  struct Chain {
    KtPrim prim = nullptr;
    KtNat32 count = 0;
  } chains[2];
  // The kept primitives, in the order kept; the wrappers are rebuilt from them.
  const unsigned length = mList.Length();
  if (!length) return VL_OK;
  KtPrim *kept = static_cast<KtPrim *>(KiAllocate(length * sizeof(KtPrim)));
  if (!kept) return VL_OK;  // without memory the list stays as it is
  unsigned keptCount = 0;
  GenericList *node = mList.mHead;
  for (unsigned n = length; n--; node = node->mNext) {
    Prim *wrapper = held(node);
    KtPrim prim = wrapper ? wrapper->GetPrim() : nullptr;
    if (!prim) continue;
    const KtNat32 count = polygon_count(prim);
    if (!count) continue;
    const int cast = KiPrimitiveGetShadowCast(prim);
    Chain &chain = chains[KiPrimitiveGetSidedness(prim) ? 1 : 0];
    // Records move as they are: only a primitive laid out and placed as the chain's joins it.
    if (cast && chain.prim && chain.count <= most &&
        KiPrimitiveGetTransform(prim) == KiPrimitiveGetTransform(chain.prim) &&
        KvPrimitiveJoin(chain.prim, prim) == VL_OK) {
      chain.count += count;
      continue;
    }
    // What cannot join is kept and opens a new chain; the earlier chain of that sidedness gets no
    // more meshes. The limit is tested before the new count is added: with a limit of 100, meshes
    // of 60 and 50 join to 110, and a following 30 starts afresh.
    kept[keptCount++] = prim;
    KiPrimitiveSetFlags(prim, KiPrimitiveGetFlags(prim) | KI_PRIM_FLAG_MARKED);
    chain.prim = prim;
    // A primitive that casts no shadow starts above the limit, which closes its chain at once and
    // keeps later meshes from joining it.
    chain.count = cast ? count : most + 1;
  }
  // The wrappers go; every primitive stays alive, the emptied ones for the caller to destroy.
  Clear(0);
  // AddPrim puts each new wrapper at the head, so the list reads in reverse of the kept order: P,
  // Q becomes Q, P. The bounds are reset because a primitive that took in others no longer fits
  // its old box.
  for (unsigned k = 0; k < keptCount; ++k) {
    KiPrimitiveResetProperty(kept[k], KI_PROP_PRIM_BOUNDS);
    Prim *wrapper = new Prim(kept[k]);
    if (wrapper && AddPrim(wrapper) != VL_OK) {
      wrapper->SetPrim(static_cast<void *>(nullptr));  // its primitive stays in the session, still flagged
      delete wrapper;
    }
  }
  KiDeallocate(kept);
  return VL_OK;
}

// ---- Transform ----

Transform::Transform() noexcept {
  KtMatrix m;
  KiMatrixSetIdentity(m);
  mTransform = KiTransformDefine(m);
}

// A null matrix leaves no transform; the point, vector and normal methods then answer VL_INVALID
// and IsReflective answers 0.
Transform::Transform(double m[4][4]) noexcept : mTransform(m ? KiTransformDefine(&m[0][0]) : nullptr) {}

Transform::~Transform() {
  if (mTransform) KiTransformDestroy(mTransform);
}

_KtTransform *Transform::Define(double m[4][4]) noexcept {
  mTransform = m ? KiTransformDefine(&m[0][0]) : nullptr;
  return mTransform;
}

// The type is a set of flags; the one tested is brought down to 1 or 0.
int Transform::IsReflective() noexcept {
  return mTransform && (KiTransformGetType(mTransform) & KI_TRANSFORM_REFLECTIVE) ? 1 : 0;
}

KtStatus Transform::transformPoint(float *out, float *point) noexcept {
  return mTransform ? KiTransformPoint(out, point, mTransform) : VL_INVALID;
}

KtStatus Transform::TransformVector(float *out, float *vector) noexcept {
  return mTransform ? KiTransformVector(out, vector, mTransform) : VL_INVALID;
}

KtStatus Transform::TransformNormal(float *out, float *point, float *normal) noexcept {
  return mTransform ? KiTransformNormal(out, point, normal, mTransform) : VL_INVALID;
}

KtStatus MatrixSetIdentity(double m[4][4]) noexcept { return KiMatrixSetIdentity(&m[0][0]); }

KtStatus MatrixMultiply(double out[4][4], double a[4][4], double b[4][4]) noexcept {
  return KiMatrixMultiply(&out[0][0], &a[0][0], &b[0][0]);
}

}  // namespace velum
