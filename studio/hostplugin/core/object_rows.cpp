// The scripting methods on the content manager and its iterators,
// transforms, prims, meshes, instances and images.
#include <cstdint>

#include "hostplugin/core/object_calls.h"
#include "hostplugin/core/selector_table.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_image.h"
#include "velum/vl_mesh.h"
#include "velum/vl_prim.h"

namespace fastglow {

using namespace velum;
using Iterator = ContentManager::ContentIterator;

namespace {

ContentManager::ContentLocatorType Locator(int type) { return static_cast<ContentManager::ContentLocatorType>(type); }

// Vertex keys start at 1: the host's index 0 is key 1.
void *VertexKey(int index) { return reinterpret_cast<void *>(static_cast<intptr_t>(index) + 1); }

}  // namespace

std::span<const SelectorRow> ObjectRows() {
  static const SelectorRow rows[] = {
      Row("contentManagerGetScheme:contentName:locatorType:",
          [](ContentManager *m, Text name, int type) -> void * { return m->GetScheme(In(name), Locator(type)); }),
      Row("contentManagerGetMaterial:name:contentName:locatorType:",
          [](ContentManager *m, Text newName, Text name, int type) -> void * {
            return m->GetMaterial(In(newName), In(name), Locator(type));
          }),
      Row("contentManagerGetCamera:name:contentName:",
          [](ContentManager *m, Text newName, Text name) -> void * { return m->GetCamera(In(newName), In(name)); }),
      Row("contentManagerGetLight:name:contentName:",
          [](ContentManager *m, Text newName, Text name) -> void * { return m->GetLight(In(newName), In(name)); }),
      Row("contentManagerResetTraversal:locatorType:",
          [](ContentManager *m, int type) -> void * { return m->ResetTraversal(Locator(type)); }),

      Row("contentIteratorIsDirectory:", [](Iterator *i) { return Flag(i->IsDirectory()); }),
      Row("contentIteratorGetFirstChild:", [](Iterator *i) -> void * { return i->GetFirstChild(); }),
      Row("contentIteratorGetNumChildren:", [](Iterator *i) { return i->GetNumChildren(); }),
      Row("contentIteratorGetNext:", [](Iterator *i) -> void * { return i->GetNext(); }),
      Row("contentIteratorGetName:", [](Iterator *i) { return Out(i->GetName()); }),
      Row("contentIteratorGetImage:", [](Iterator *i) -> void * { return i->GetImage(); }),
      Row("contentIteratorGetImagePath:", [](Iterator *i) { return Out(i->GetImagePath()); }),
      Row("contentIteratorGetLocatorType:", [](Iterator *i) { return static_cast<int>(i->GetLocatorType()); }),

      Row("newTransform:", [](Matrix m) -> void * { return m ? NewObject<Transform>(m) : nullptr; }),
      Row("newTransform", []() -> void * { return NewObject<Transform>(); }),
      Row("deleteTransform:", [](Transform *t) { DeleteObject<Transform>(t); }),
      Row("transformNormal:transformedNormal:point:normal:",
          [](Transform *t, float *out, float *point, float *normal) { return Ok(t->TransformNormal(out, point, normal)); }),
      Row("transformVector:transformedVector:vector:",
          [](Transform *t, float *out, float *vector) { return Ok(t->TransformVector(out, vector)); }),
      Row("transformPoint:transformedPoint:point:",
          [](Transform *t, float *out, float *point) { return Ok(t->transformPoint(out, point)); }),
      Row("transformIsReflective:", [](Transform *t) { return Flag(t->IsReflective()); }),
      Row("transformDefine:matrix:", [](Transform *t, Matrix m) {
        if (m) t->Define(m);
      }),

      Row("primSetSidedness:doubleSided:", [](Prim *p, Bool two) { return Ok(p->SetSidedness(two)); }),
      Row("primSetShadowProps:shadowCast:shadowReceive:",
          [](Prim *p, Bool cast, Bool receive) { return Ok(p->SetShadowProps(cast, receive)); }),
      Row("primSetMaterial:material:", [](Prim *p, Material *m) { return Ok(p->SetMaterial(m)); }),
      Row("primGetMaterial:", [](Prim *p) -> void * { return p->GetMaterial(nullptr); }),
      Row("primReverseNormals:", [](Prim *p) { return Ok(p->ReverseNormals()); }),
      Row("primReverse:", [](Prim *p) { return Ok(p->Reverse()); }),
      Row("primGetBounds:bnds:", [](Prim *p, float *bounds) { return Ok(p->GetBounds(bounds)); }),
      Row("primSetTransform:transform:", [](Prim *p, Transform *t) { return Ok(p->SetTransform(t)); }),
      Row("primSetTextureSpace:tspace:", [](Prim *p, TextureSpace *s) { return Ok(p->SetTextureSpace(s)); }),
      Row("primSetVisibility:visible:", [](Prim *p, Bool on) { return Ok(p->SetVisibility(on)); }),
      Row("primGetVisibility:", [](Prim *p) { return Flag(p->GetVisibility()); }),

      Row("newMesh", []() -> void * { return NewObject<Mesh>(); }),
      Row("deleteMesh:", [](Mesh *m) { DeleteObject<Mesh>(m); }),
      Row("meshBeginMesh:normals:textureCoords:",
          [](Mesh *m, Bool normals, Bool coords) { return Ok(m->BeginMesh(normals, coords)); }),
      Row("meshBeginVertices:", [](Mesh *m) { return Ok(m->BeginVertices()); }),
      Row("meshAddVertex:index:point:normal:textureCoord:",
          [](Mesh *m, int index, float *point, float *normal, float *coord) {
            return Ok(m->AddVertex(VertexKey(index), point, normal, coord));
          }),
      Row("meshEndVertices:", [](Mesh *m) { return Ok(m->EndVertices()); }),
      Row("meshBeginPolygon:", [](Mesh *m) { return Ok(m->BeginPolygon()); }),
      Row("meshAddVertexRef:index:", [](Mesh *m, int index) { return Ok(m->AddVertexRef(VertexKey(index))); }),
      Row("meshBeginLoop:", [](Mesh *m) { return Ok(m->BeginLoop()); }),
      Row("meshEndLoop:", [](Mesh *m) { return Ok(m->EndLoop()); }),
      Row("meshEndPolygon:", [](Mesh *m) { return Ok(m->EndPolygon()); }),
      Row("meshEndMesh:", [](Mesh *m) { return Ok(m->EndMesh()); }),
      Row("meshResetNormals:", [](Mesh *m) { return Ok(m->ResetNormals()); }),
      Row("meshResetNormalsMedium:smoothingAngle:", [](Mesh *m, float angle) { return Ok(m->ResetNormalsMedium(angle)); }),
      Row("meshCheckNormalsVsPlaneNormal:", [](Mesh *m) { return Ok(m->CheckNormalsVsPlaneNormal()); }),
      Row("meshCreateTestGeometry", []() -> void * { return Mesh::CreateTestGeometry(); }),
      Row("newInstance", []() -> void * { return NewObject<Instance>(); }),
      Row("deleteInstance:", [](Instance *i) { DeleteObject<Instance>(i); }),
      Row("instanceCreate:mesh:", [](Instance *i, Prim *p) { return Ok(i->Create(p)); }),

      Row("newImage", []() -> void * { return new Image; }),
      Row("deleteImage:", [](Image *i) { delete i; }),
      Row("imageReadImage:filename:", [](Image *i, Text file) { return Ok(i->ReadImage(In(file))); }),
      Row("imageCreateImage:width:height:depth:",
          [](Image *i, unsigned w, unsigned h, unsigned d) { return Ok(i->CreateImage(w, h, d)); }),
      Row("imageCreateImage:inImage:copyData:", [](Image *i, Image *from, Bool copy) { return Ok(i->CreateImage(from, copy)); }),
      Row("imageAddImage:inImage:blendImage:blendFactor:",
          [](Image *i, Image *in, Image *blend, float factor) { return Ok(i->AddImage(in, blend, factor)); }),
      Row("imageScaleImage:scale:", [](Image *i, float scale) { return Ok(i->ScaleImage(scale)); }),
      Row("imageGetImageWidth:", [](Image *i) { return i->GetImageWidth(); }),
      Row("imageGetImageHeight:", [](Image *i) { return i->GetImageHeight(); }),
      Row("imageGetImageDepth:", [](Image *i) { return i->GetImageDepth(); }),
      Row("imageGetImageData:depth:", [](Image *i, unsigned *depth) { return i->GetImageData(depth); }),
      Row("imageReset:", [](Image *i) { return Ok(i->Reset()); }),
      Row("imageReSize:newWidth:newHeight:", [](Image *i, unsigned w, unsigned h) { return Ok(i->ReSize(w, h)); }),
      Row("imageGetFilename:", [](Image *i) -> Text {
        void *name = nullptr;
        return i->GetFilename(name) == 0 ? Out(name) : nullptr;
      }),
  };
  return rows;
}

}  // namespace fastglow
