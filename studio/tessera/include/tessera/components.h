// The components of a material: its colour, finish, transparency and bump,
// and the shader colour (a plain colour, a texture map or both) that the
// colour, transparency and bump carry. Each keeps its values as "param"
// children; children made on demand are linked into the owner's chain, so
// the owner deletes them with itself.
#ifndef TESSERA_COMPONENTS_H
#define TESSERA_COMPONENTS_H

#include "tessera/item_rows.h"
#include "tessera/param.h"

// The constructors every item class has: a node without an element, and a
// node on a deep copy of source's element (nowhere attached).
#define TSR_NODE_CONSTRUCTORS(Class, Base) \
  Class() = default;                       \
  explicit Class(TesseraNode *source) : Base(source) {} \
  ~Class() override;

namespace tessera {

class ShaderPlainColour;
class ShaderMap;

class TSR_API ShaderColour : public Param {
 public:
  TSR_NODE_CONSTRUCTORS(ShaderColour, Param)
  // The child; made (enabled) when missing only when create is non-zero.
  ShaderPlainColour *GetPlainColour(int create);
  ShaderMap *GetMap(int create);
  bool Equal(ShaderColour *other);
};

#define TSR_PLAIN_COLOUR_ROWS(ROW, GET, SET)            \
  GET(Colour, "Colour", GetColour, Keep, 0)             \
  SET(Colour, "Colour", SetColour, Adding, false)

class TSR_API ShaderPlainColour : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(ShaderPlainColour, TesseraNode)
  TSR_DECLARE_ACCESSORS(TSR_PLAIN_COLOUR_ROWS)
  bool Equal(ShaderPlainColour *other);
};

#define TSR_MAP_ROWS(ROW, GET, SET)                     \
  GET(String, "Texture", GetTexture, Keep, 0)           \
  SET(String, "Texture", SetTexture, Adding, false)     \
  GET(Float, "Width", GetWidth, Keep, 0)                \
  SET(Float, "Width", SetWidth, Adding, true)           \
  GET(Float, "Height", GetHeight, Keep, 0)              \
  SET(Float, "Height", SetHeight, Adding, true)         \
  GET(Float, "Rotation", GetRotation, Keep, 0)          \
  SET(Float, "Rotation", SetRotation, Adding, false)    \
  GET(Bool, "Use Alpha", GetUseAlpha, Keep, 0)          \
  SET(Bool, "Use Alpha", SetUseAlpha, Adding, false)

class TSR_API ShaderMap : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(ShaderMap, TesseraNode)
  TSR_DECLARE_ACCESSORS(TSR_MAP_ROWS)
  // "S Offset" and "T Offset": the status of the "T Offset" read, or of the
  // "S Offset" read when there is no "T Offset".
  int GetOffset(float *s, float *t);
  int SetOffset(float s, float t);
  // "S Reflect" and "T Reflect": the status of the "T Reflect" read.
  int GetMapping(int *s, int *t);
  int SetMapping(int s, int t);
  bool Equal(ShaderMap *other);
};

class TSR_API ShaderDiffuse : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(ShaderDiffuse, TesseraNode)
  ShaderColour *GetColour();
};

class TSR_API Colour : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(Colour, TesseraNode)
  ShaderDiffuse *GetDiffuse();
  int SetDiffuse(ShaderDiffuse *diffuse);
  bool Equal(Colour *other);
};

// The parameters of a "lit appearance" finish, in the order they are added.
#define TSR_FINISH_ROWS(ROW, GET, SET)           \
  ROW(Float, "diffuse factor", 0, false)         \
  ROW(Float, "specular factor", 0, false)        \
  ROW(Float, "transmission factor", 0, false)    \
  ROW(Float, "mirror factor", 0, false)          \
  ROW(Float, "roughness", 0, false)              \
  ROW(Float, "refraction", 0, false)             \
  ROW(Float, "light intensity", 0, false)        \
  ROW(Float, "object area", 0, true)             \
  ROW(Float, "object size", 0, true)             \
  ROW(Colour, "light colour", 1, false)

class TSR_API Finish : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(Finish, TesseraNode)
  // 18 for any class but "lit appearance"; else the class is written and
  // its ten parameters added, without looking for existing ones.
  int SetAndPopulateShaderClass(const QString &className);
  bool Equal(Finish *other);
};

#define TSR_TRANSPARENCY_ROWS(ROW, GET, SET)             \
  GET(Bool, "InvertMask", GetInvertMask, Keep, 0)        \
  SET(Bool, "InvertMask", SetInvertMask, Adding, false)

class TSR_API Transparency : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(Transparency, TesseraNode)
  TSR_DECLARE_ACCESSORS(TSR_TRANSPARENCY_ROWS)
  ShaderColour *GetColour();
  bool Equal(Transparency *other);
};

#define TSR_BUMP_ROWS(ROW, GET, SET)                     \
  GET(Float, "Height", GetHeight, Keep, 0)               \
  SET(Float, "Height", SetHeight, Adding, false)         \
  GET(Float, "Softness", GetSoftness, Keep, 0)           \
  SET(Float, "Softness", SetSoftness, Adding, false)     \
  GET(Bool, "Use Diffuse", GetUseDiffuse, Keep, 0)       \
  SET(Bool, "Use Diffuse", SetUseDiffuse, Adding, false)

class TSR_API Bump : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(Bump, TesseraNode)
  TSR_DECLARE_ACCESSORS(TSR_BUMP_ROWS)
  ShaderColour *GetColour();
  bool Equal(Bump *other);
};

}  // namespace tessera

#endif
