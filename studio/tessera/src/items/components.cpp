// Material components: the colour → diffuse → shader colour → plain colour
// or map tree, the finish's "lit appearance" set, and the equality tests
// the repository uses to keep a component that already matches.
#include "tessera/components.h"

#include "items/item_params.h"
#include "tessera/schema.h"

namespace tessera {

using items::FirstChild;
using items::Same;

// Finds shader nodes among a node's children and makes some of the missing ones, already linked,
// so that calls can be chained down from a Colour, Transparency or Bump. The equality tests go
// down the same tree: refname first, then parameters, then the shader colour with its plain colour
// and map. A parameter that one side cannot read is not a difference, while a value that is not a
// number never matches. Comparing is not purely a read, because GetDiffuse and GetColour add what
// they do not find, on either side.
#define TSR_CLASS ShaderPlainColour
TSR_DEFINE_ACCESSORS(TSR_PLAIN_COLOUR_ROWS)
#undef TSR_CLASS
#define TSR_CLASS ShaderMap
TSR_DEFINE_ACCESSORS(TSR_MAP_ROWS)
#undef TSR_CLASS
#define TSR_CLASS Transparency
TSR_DEFINE_ACCESSORS(TSR_TRANSPARENCY_ROWS)
#undef TSR_CLASS
#define TSR_CLASS Bump
TSR_DEFINE_ACCESSORS(TSR_BUMP_ROWS)
#undef TSR_CLASS

ShaderColour::~ShaderColour() = default;
ShaderPlainColour::~ShaderPlainColour() = default;
ShaderMap::~ShaderMap() = default;
ShaderDiffuse::~ShaderDiffuse() = default;
Colour::~Colour() = default;
Finish::~Finish() = default;
Transparency::~Transparency() = default;
Bump::~Bump() = default;

namespace {

// The shader colour of a diffuse, transparency or bump: the first "param"
// of shader type "colour", else a new one linked as the last child.
ShaderColour *ShaderColourOf(TesseraNode *owner) {
  if (ShaderColour *found = FirstChild(owner, &TesseraSchema::isNodeShaderColour)) return found;
  ShaderColour *colour = new ShaderColour();
  colour->SetDomNode(owner->GetDomNode().ownerDocument().createElement(QStringLiteral("param")));
  colour->SetName(QStringLiteral("Colour"));
  // The lookup above goes by this shader type, so a param without it would not be found again and
  // each call would add another.
  colour->SetTypeShader(QStringLiteral("colour"));
  owner->AddNode(colour, true);
  return colour;
}

// A child made enabled and linked when missing (and create is set).
template <class T>
T *EnabledChild(TesseraNode *owner, T *(*test)(TesseraNode *), const char *element, int create) {
  // A child that is found comes back as it stands, even when disabled; only one made below is
  // switched on.
  if (T *found = FirstChild(owner, test)) return found;
  if (create == 0) return nullptr;
  T *made = items::OnNewElement<T>(owner, element);
  owner->AddNode(made, true);
  made->SetEnabled(1);
  return made;
}

// A float that both sides read must match; one either cannot read passes.
bool FloatsAgree(TesseraNode *a, TesseraNode *b, const char *name) {
  float x = 0, y = 0;
  QString n = QString::fromLatin1(name);
  // Width 2 against 3 gives false, while 2 against a missing Width gives true. Two values that are
  // not numbers also give false, through Same.
  if (items::ReadFloat(a, n, &x) != kTsrOk || items::ReadFloat(b, n, &y) != kTsrOk) return true;
  return Same(x, y);
}

// The same rule as FloatsAgree for a flag: a flag set on one side and missing on the other passes.
bool BoolsAgree(TesseraNode *a, TesseraNode *b, const char *name) {
  int x = 0, y = 0;
  QString n = QString::fromLatin1(name);
  if (a->GetParamHelper().GetValBool(n, &x) != kTsrOk || b->GetParamHelper().GetValBool(n, &y) != kTsrOk) return true;
  return x == y;
}

}  // namespace

// With create 0 a missing child gives null and no element is added, which is what Equal relies on
// to see whether the child exists.
ShaderPlainColour *ShaderColour::GetPlainColour(int create) {
  return EnabledChild(this, &TesseraSchema::isNodeShaderPlainColour, "plainColour", create);
}

ShaderMap *ShaderColour::GetMap(int create) { return EnabledChild(this, &TesseraSchema::isNodeShaderMap, "map", create); }

// Both sides must have the same kinds of children: a plain colour with a map does not match a
// plain colour alone, even if the plain colours are equal.
bool ShaderColour::Equal(ShaderColour *other) {
  ShaderPlainColour *p = GetPlainColour(0), *q = other->GetPlainColour(0);
  ShaderMap *m = GetMap(0), *n = other->GetMap(0);
  if (p != nullptr && q != nullptr) {
    if (m != nullptr && n != nullptr) return p->Equal(q) && m->Equal(n);
    if (m == nullptr && n == nullptr) return p->Equal(q);
    return false;
  }
  if (p != nullptr || q != nullptr) return false;
  // Reached only when neither side has a plain colour, so the maps decide alone. Two shader
  // colours with neither child compare as different.
  return m != nullptr && n != nullptr && m->Equal(n);
}

bool ShaderPlainColour::Equal(ShaderPlainColour *other) {
  if (IsEnabled() != other->IsEnabled()) return false;
  float a[3], b[3];
  // A colour that either side cannot read passes, but only after the enabled flags have been found
  // to agree.
  if (GetColour(a) != kTsrOk || other->GetColour(b) != kTsrOk) return true;
  // The components are compared exactly, with no tolerance.
  return items::SameTriple(a, b);
}

int ShaderMap::GetOffset(float *s, float *t) {
  int status = items::ReadFloat(this, QStringLiteral("S Offset"), s);
  // T Offset is read only when it exists, and its status then replaces that of S. With S Offset
  // alone the caller gets the status of S, and *t keeps the value it had.
  if (GetParamHelper().GetParam(QStringLiteral("T Offset")) != nullptr)
    status = items::ReadFloat(this, QStringLiteral("T Offset"), t);
  return status;
}

int ShaderMap::SetOffset(float s, float t) {
  using A = items::Access<items::Type::Float>;
  // Both offsets are dimensional. In Adding mode only a parameter added by this call is marked,
  // and one already there keeps its prop.
  int status = A::Set(this, QStringLiteral("S Offset"), items::Adding, true, s);
  int second = A::Set(this, QStringLiteral("T Offset"), items::Adding, true, t);
  // The status of T counts once T Offset exists; that of S is returned only when T Offset could
  // not be added.
  return GetParamHelper().GetParam(QStringLiteral("T Offset")) != nullptr ? second : status;
}

// The status is that of T Reflect alone, so callers should give *s a value beforehand, as Equal
// does with 0.
int ShaderMap::GetMapping(int *s, int *t) {
  GetParamHelper().GetValBool(QStringLiteral("S Reflect"), s);
  return GetParamHelper().GetValBool(QStringLiteral("T Reflect"), t);
}

// Follows SetOffset in adding what is missing and in choosing the status, but the flags are not
// dimensional.
int ShaderMap::SetMapping(int s, int t) {
  using A = items::Access<items::Type::Bool>;
  int status = A::Set(this, QStringLiteral("S Reflect"), items::Adding, false, s);
  int second = A::Set(this, QStringLiteral("T Reflect"), items::Adding, false, t);
  return GetParamHelper().GetParam(QStringLiteral("T Reflect")) != nullptr ? second : status;
}

// The enabled flag and the texture must match outright; the numbers and flags after them count
// only where both sides can be read.
bool ShaderMap::Equal(ShaderMap *other) {
  if (IsEnabled() != other->IsEnabled()) return false;
  if (GetTexture() != other->GetTexture()) return false;
  if (!FloatsAgree(this, other, "Width") || !FloatsAgree(this, other, "Height")) return false;
  int s1 = 0, t1 = 0, s2 = 0, t2 = 0;
  if (GetMapping(&s1, &t1) == kTsrOk && other->GetMapping(&s2, &t2) == kTsrOk && (s1 != s2 || t1 != t2)) return false;
  // The zeros take the place of a missing T Offset: S 0.25 alone matches S 0.25 with T 0, because
  // GetOffset succeeds on both sides and leaves the first T at 0.
  float so1 = 0, to1 = 0, so2 = 0, to2 = 0;
  if (GetOffset(&so1, &to1) == kTsrOk && other->GetOffset(&so2, &to2) == kTsrOk &&
      (!Same(so1, so2) || !Same(to1, to2)))
    return false;
  if (!FloatsAgree(this, other, "Rotation")) return false;
  int a1 = 0, a2 = 0;
  if (GetUseAlpha(&a1) != kTsrOk || other->GetUseAlpha(&a2) != kTsrOk) return true;
  return a1 == a2;
}

ShaderColour *ShaderDiffuse::GetColour() { return ShaderColourOf(this); }

// Passes create 1, so a missing diffuse is made, enabled and linked; Equal can therefore chain
// GetColour onto the result.
ShaderDiffuse *Colour::GetDiffuse() {
  return EnabledChild(this, &TesseraSchema::isNodeShaderDiffuse, "diffuse", 1);
}

int Colour::SetDiffuse(ShaderDiffuse *diffuse) {
  ShaderDiffuse *current = FirstChild(this, &TesseraSchema::isNodeShaderDiffuse);
  // Must come before the delete: handing back the current diffuse would otherwise delete the very
  // node that is about to be linked.
  if (current == diffuse) return kTsrOk;
  // A null diffuse stops here, leaving the colour without one until GetDiffuse makes it again.
  if (current != nullptr) DeleteNode(current);
  if (diffuse != nullptr) AddNode(diffuse, true);
  return kTsrOk;
}

bool Colour::Equal(Colour *other) {
  bool decided = false;
  bool same = items::RefNameRule(this, other, &decided);
  // Refnames "a" and "a" give true, "a" and an empty one give false, and only two empty ones go on
  // to compare the diffuse colours.
  if (decided) return same;
  return GetDiffuse()->GetColour()->Equal(other->GetDiffuse()->GetColour());
}

int Finish::SetAndPopulateShaderClass(const QString &className) {
  // Any other class name is refused with 18 before the node is touched.
  if (className != QLatin1String("lit appearance")) return 18;
  SetShaderClass(className);
  static const items::Row rows[] = TSR_ROWS_TABLE(TSR_FINISH_ROWS);
  // AddRows does not look for parameters already present, as PopulateRows would.
  items::AddRows(this, rows, static_cast<int>(std::size(rows)));
  return kTsrOk;
}

bool Finish::Equal(Finish *other) {
  bool decided = false;
  bool same = items::RefNameRule(this, other, &decided);
  // With no refname on either side two finishes count as equal whatever their parameters hold, so
  // AddFinish then keeps the one already in the material.
  return decided ? same : true;
}

ShaderColour *Transparency::GetColour() { return ShaderColourOf(this); }

bool Transparency::Equal(Transparency *other) {
  bool decided = false;
  bool same = items::RefNameRule(this, other, &decided);
  if (decided) return same;
  // Compared before the colours, so a mismatch returns before GetColour can add a param to either
  // side.
  if (!BoolsAgree(this, other, "InvertMask")) return false;
  return GetColour()->Equal(other->GetColour());
}

ShaderColour *Bump::GetColour() { return ShaderColourOf(this); }

bool Bump::Equal(Bump *other) {
  bool decided = false;
  bool same = items::RefNameRule(this, other, &decided);
  if (decided) return same;
  // The cheap parameter tests come first here too, and GetColour runs only when they all pass.
  if (!FloatsAgree(this, other, "Height") || !FloatsAgree(this, other, "Softness") ||
      !BoolsAgree(this, other, "Use Diffuse"))
    return false;
  return GetColour()->Equal(other->GetColour());
}

}  // namespace tessera
