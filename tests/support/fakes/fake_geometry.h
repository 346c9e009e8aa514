// A fake geometry model behind the services of ki/geometry_services.h, for
// tests of the code that stores and reads geometry. Records are laid out by
// interned layouts of declared properties (every field 8-aligned); a
// primitive owns every record it made. Materials and transforms are kept
// beside the record, not in it. A small module 2 answers the geometry
// controls of length scale, units and write contents for tests that
// install it.
//
// Limits: no expansion, no groups; only what persistence calls (and a
// change of layout, which the session-file repairs make).
#ifndef VELUM_TEST_FAKE_GEOMETRY_H
#define VELUM_TEST_FAKE_GEOMETRY_H

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ki/geometry_services.h"
#include "ki/module.h"

namespace fake_geometry {

struct FakeDeclaration {
  std::string name;
  KtNat32 type, count, size;
};
// The declared properties by id; tests may change them.
extern std::map<KtNat32, FakeDeclaration> g_declared;

struct FakeLayout {
  std::set<KtNat32> ids;
  std::map<KtNat32, KtInt32> offsets;
  KtNat32 size[5] = {};  // per kind, 8-aligned
};
extern std::deque<FakeLayout> g_layouts;  // interned; addresses stay

struct FakePrim {
  FakeLayout *layout;
  KtNat32 flags;
  std::vector<std::unique_ptr<uint64_t[]>> blocks;  // the record and every entity
  unsigned char *record;
  KtMaterial material;
  KtTransform transform;
  void *tag = nullptr;  // KiPrimitiveGetTag
  KtPrimRef ancestors = nullptr;  // KiPrimitiveGetAncestors; owned
  unsigned char *Make(KtNat32 bytes) {
    blocks.emplace_back(new uint64_t[bytes / 8 + 1]());
    return reinterpret_cast<unsigned char *>(blocks.back().get());
  }
};
extern std::set<FakePrim *> g_prims;  // every live primitive
extern unsigned char g_default_value[64];

// The property call-backs installed, by (id, slot); the model never calls
// them, tests do, in the primitive-property forms.
extern std::map<std::pair<KtNat32, KtNat32>, KtFunc> g_call_backs;

// What a new primitive's material is: the model's default material.
extern KtMaterial g_default_material;

inline FakePrim *Of(KtPrim p) { return reinterpret_cast<FakePrim *>(p); }

template <class T>
T &At(void *record, KtInt32 offset) {
  return *reinterpret_cast<T *>(static_cast<unsigned char *>(record) + offset);
}

// The byte size of a declared property's field.
KtNat32 FieldSize(KtNat32 id);
// The interned layout of exactly these ids; null when one is undeclared.
FakeLayout *Intern(const std::set<KtNat32> &ids);

// Declares the common properties: the primitive's flags, rings and counts,
// bounds, material, transform; polygon corners, link and plane; edge link;
// vertex position, link, screen position, normal (1030) and texture
// coordinates (1034).
void DeclareStandard();
// Back to a fresh model: the standard declarations, no default contents,
// the default material null, a fresh current state, the module's controls
// at their defaults. Layouts stay interned (live primitives point at them).
void Reset();

// Forgets every interned layout (after declarations change); primitives
// made before must not be used again.
void ForgetLayouts();

// Walks a ring of records from a primitive's list field along a link.
std::vector<unsigned char *> Ring(KtPrim p, KtNat32 list, KtNat32 link);
// A vertex's world position.
std::vector<float> World(KtPrim p, unsigned char *vertex);
// Every polygon's corners as indices into the vertex ring.
std::vector<std::vector<int>> Corners(KtPrim p);
// The primitives of a reference list, in list order.
std::vector<KtPrim> Primitives(KtPrimRef list);

// The current geometry state's primitive list.
KtPrimRef CurrentList();
// Holds taken on the render primitive list (the current list) and not
// yet released.
extern int g_render_holds;

// The fake geometry module (id 2): its controls, kept until Reset.
struct ModuleControls {
  KtFloat length_scale = 1.0f;
  KtEnum units = 6;  // metres
  void *write_contents = nullptr;
};
extern ModuleControls g_controls;
KtStatus EntryGeometry(KtNat32 query, KtData *answer);

}  // namespace fake_geometry

#endif
