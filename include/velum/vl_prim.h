// C++ only. An engine primitive held by the session layer, an ordered list
// of them that can merge their meshes for real-time display, and an engine
// transform. A Prim owns its primitive: deleting it destroys the primitive.
// The mesh and instance kinds derive from it.
#ifndef VELUM_VL_PRIM_H
#define VELUM_VL_PRIM_H

#include "velum/vl_base.h"
#include "velum/vl_lists.h"

struct _KtPrim;
struct _KtTransform;

namespace velum {

class Material;
class Session;
class TextureSpace;
class Transform;

class VL_API Prim : public Base {
 public:
  Prim() noexcept : mPrim(nullptr), mOwned(1) {}
  // Takes the primitive over (owned unless `owned` is 0).
  explicit Prim(_KtPrim *prim, int owned = 1) noexcept : mPrim(prim), mOwned(owned) {}
  virtual ~Prim();
  Prim(const Prim &) = delete;
  Prim &operator=(const Prim &) = delete;

  _KtPrim *GetPrim() const noexcept { return mPrim; }
  // Replaces the held primitive (owned from then on); the old one is not destroyed.
  void SetPrim(void *prim) noexcept;
  // Replaces the held primitive; the old one is destroyed when it was owned.
  void SetPrim(_KtPrim *prim, int owned) noexcept;
  // Both hold the same primitive.
  bool operator==(const Prim &other) const noexcept { return mPrim == other.mPrim; }

  // Without a primitive each answers the value in brackets.
  int GetVisibility() noexcept;                           // (1)
  KtStatus SetVisibility(int on) noexcept;                // (VL_FAIL)
  KtStatus SetTransform(const Transform *t) noexcept;     // (VL_FAIL, also for null or an empty transform)
  KtStatus Reverse() noexcept;                            // (VL_INVALID)
  // Negates every vertex normal by its sign bits (zero becomes -0); 0.
  KtStatus ReverseNormals() noexcept;                     // (VL_INVALID)
  // World-space bounds in x min, x max, y min, y max, z min, z max order:
  // the primitive's own box mapped through its transform, if it has one.
  KtStatus GetBounds(float *out6) noexcept;               // (VL_INVALID)
  // Sets shadow casting then receiving; always VL_INVALID, as front ends expect.
  KtStatus SetShadowProps(int cast, int receive) noexcept;
  KtStatus SetMaterial(Material *material) noexcept;      // (VL_INVALID, also for null or no entity)
  KtStatus SetTextureSpace(TextureSpace *space) noexcept; // (VL_FAIL, also for null or no entity)
  // The session's listed wrapper of the primitive's material entity, or null.
  Material *GetMaterial(Session *session) noexcept;
  KtStatus SetSidedness(int sides) noexcept;              // (VL_INVALID)

 protected:
  _KtPrim *mPrim;
  int mOwned;
};

// Prims owned by the list, newest at the head. GetFirst starts a walk from
// the head, GetNext continues it until it comes back round (then null).
class VL_API PrimList : public Base {
 public:
  PrimList() noexcept : mList(1), mCursor(nullptr), mDestroyPrims(1) {}
  virtual ~PrimList();
  PrimList(const PrimList &) = delete;
  PrimList &operator=(const PrimList &) = delete;

  // 0: the list's wrappers keep their primitives when it is cleared or deleted.
  KtStatus SetDestroyPrims(int destroy) noexcept;
  // Inserts the prim at the head; VL_INVALID for null or without memory.
  KtStatus AddPrim(Prim *prim) noexcept;
  Prim *GetFirst() noexcept;
  Prim *GetNext() noexcept;
  // Moves the other list's nodes, one by one from its head, to this list's
  // head (so reversed, in front of ours); VL_INVALID for null.
  KtStatus Transfer(PrimList *other) noexcept;
  // Deletes every wrapper; their primitives go too when both the list's
  // flag and `destroy` are set.
  void Clear(int destroy) noexcept;
  unsigned Length() const noexcept { return mList.Length(); }
  // The union of the prims' world bounds, the empty box (+-1e20 inverted)
  // when none has any; always VL_INVALID, as front ends expect.
  KtStatus GetBounds(float *out6) noexcept;
  // Joins the polygon meshes into as few primitives as possible, one chain
  // per sidedness, each chain growing until it holds more than `limit`
  // polygons (0: 9999999). Only shadow casters with the chain's layout,
  // transform and no edge records join; the kept primitives carry flag
  // 0x40000 and are the list's new prims, with their counts summed. The
  // emptied primitives stay alive for the caller to destroy; 0.
  KtStatus MergeMeshes(unsigned limit) noexcept;

 private:
  GenListHdlr mList;
  GenericList *mCursor;
  int mDestroyPrims;
};

class VL_API Transform : public Base {
 public:
  // Holds the identity.
  Transform() noexcept;
  // Holds KiTransformDefine(m): empty when the matrix cannot be used.
  explicit Transform(double m[4][4]) noexcept;
  virtual ~Transform();
  Transform(const Transform &) = delete;
  Transform &operator=(const Transform &) = delete;

  _KtTransform *GetTransform() const noexcept { return mTransform; }
  // Holds a transform newly defined from m and answers it; the old one is not destroyed.
  _KtTransform *Define(double m[4][4]) noexcept;
  // 1 when the transform mirrors; 0 when empty.
  int IsReflective() noexcept;
  // The engine's mapping with the arguments as given (output first); VL_INVALID when empty.
  KtStatus transformPoint(float *out, float *point) noexcept;
  KtStatus TransformVector(float *out, float *vector) noexcept;
  KtStatus TransformNormal(float *out, float *point, float *normal) noexcept;

 private:
  _KtTransform *mTransform;
};

VL_API KtStatus MatrixSetIdentity(double m[4][4]) noexcept;
VL_API KtStatus MatrixMultiply(double out[4][4], double a[4][4], double b[4][4]) noexcept;

}  // namespace velum

#endif
