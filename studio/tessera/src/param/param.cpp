// "param" elements: typed values, their text encodings and the units scale
// of dimensional floats.
#include "tessera/param.h"

#include <algorithm>
#include <cmath>

#include <QDomDocument>
#include <QDomElement>

#include "tessera/schema.h"

namespace tessera {

// Qt's number text drops the sign of a negative zero, which printf keeps.
QString EncodeDoubleText(double value) {
  // The two zeros compare equal, so the sign bit is what tells them apart: -0.0 gives "-0", while
  // 0.0 goes on to the number text "0".
  if (value == 0.0 && std::signbit(value)) return QStringLiteral("-0");
  // Sixteen significant digits write 0.1 as "0.1", where seventeen would write
  // 0.10000000000000001. A double that needs the seventeenth digit is rounded here.
  return QString::number(value, 'g', 16);
}
QString EncodeFloatText(float value) {
  if (value == 0.0f && std::signbit(value)) return QStringLiteral("-0");
  // Widening to double is exact, so the rounding comes from the six digits: 0.1f gives "0.1" and
  // 1234567 gives "1.23457e+06".
  return QString::number(static_cast<double>(value), 'g', 6);
}

Param::~Param() = default;

bool Param::TypeIs(const char *type) const { return GetAttributeString("type") == QLatin1String(type); }

// Stored text of a dimensional float is in document units. With a scale of 100, 2.5 is written as
// "250", and GetValFloat divides it back to 2.5; the two must stay inverse to each other.
QString Param::EncodeFloat(float value) {
  if (IsDimensional()) value *= GetUnitsScale();
  return EncodeFloatText(value);
}

// The SetType methods overwrite the type whatever it was before, so they can turn a parameter into
// another kind. The SetVal methods below keep the type and refuse a mismatch.
void Param::SetTypeString(const QString &value) {
  SetAttributeString("type", "string");
  SetAttributeString("val", value);
}
void Param::SetTypeBool(int value) {
  SetAttributeString("type", "boolean");
  SetAttributeBool("val", value);
}
void Param::SetTypeInt(int value) {
  SetAttributeString("type", "integer");
  SetAttributeInt("val", value);
}
void Param::SetTypeFloat(float value) {
  SetAttributeString("type", "float");
  SetAttributeString("val", EncodeFloat(value));
}
void Param::SetTypePoint(const float v[3]) {
  SetAttributeString("type", "point");
  SetAttributeString("val", EncodeFloat3(v[0], v[1], v[2]));
}
void Param::SetTypeVector(const float v[3]) {
  SetAttributeString("type", "vector");
  SetAttributeString("val", EncodeFloat3(v[0], v[1], v[2]));
}
void Param::SetTypeColour(const float v[3]) {
  SetAttributeString("type", "colour");
  SetAttributeString("val", EncodeFloat3(v[0], v[1], v[2]));
}
void Param::SetTypeShader(const QString &value) {
  SetAttributeString("type", "shader");
  SetAttributeString("val", value);
}

// On a type mismatch the SetVal methods return kTsrMissing before touching an attribute, so the
// old value survives a refused call.
int Param::SetValString(const QString &value) {
  if (!IsString()) return kTsrMissing;
  SetAttributeString("val", value);
  return kTsrOk;
}
int Param::SetValBool(int value) {
  if (!IsBool()) return kTsrMissing;
  SetAttributeBool("val", value);
  return kTsrOk;
}
int Param::SetValInt(int value) {
  if (!IsInt()) return kTsrMissing;
  SetAttributeInt("val", value);
  return kTsrOk;
}
int Param::SetValFloat(float value) {
  if (!IsFloat()) return kTsrMissing;
  SetAttributeString("val", EncodeFloat(value));
  return kTsrOk;
}
int Param::SetValPoint(const float v[3]) {
  if (!IsPoint()) return kTsrMissing;
  SetAttributeString("val", EncodeFloat3(v[0], v[1], v[2]));
  return kTsrOk;
}
int Param::SetValVector(const float v[3]) {
  if (!IsVector()) return kTsrMissing;
  SetAttributeString("val", EncodeFloat3(v[0], v[1], v[2]));
  return kTsrOk;
}
int Param::SetValColour(const float v[3]) {
  if (!IsColour()) return kTsrMissing;
  SetAttributeString("val", EncodeFloat3(v[0], v[1], v[2]));
  return kTsrOk;
}
int Param::SetValShaderType(const QString &value) {
  if (!IsShader()) return kTsrMissing;
  SetAttributeString("val", value);
  return kTsrOk;
}

// A parameter of another type gives a null string, not an error code, so a caller who must tell
// that from an empty value has to test the type itself.
QString Param::GetValString() const { return IsString() ? GetAttributeString("val") : QString(); }
QString Param::GetValShaderType() const { return IsShader() ? GetAttributeString("val") : QString(); }

int Param::GetValBool(int *out) const {
  if (!IsBool() || out == nullptr) return kTsrMissing;
  return GetAttributeBool("val", out);
}
int Param::GetValInt(int *out) const {
  if (!IsInt() || out == nullptr) return kTsrMissing;
  return GetAttributeInt("val", out);
}
// Not const, because GetUnitsScale may fill its cache. The value is read into a local first, so
// *out is written on success alone and a caller's default survives a failure.
int Param::GetValFloat(float *out) {
  if (!IsFloat() || out == nullptr) return kTsrMissing;
  float value = 0.0f;
  if (GetAttributeFloat("val", &value) != kTsrOk) return kTsrMissing;
  *out = IsDimensional() ? value / GetUnitsScale() : value;
  return kTsrOk;
}

// The caller passes the result of its own type test as typed, which lets point, vector and colour
// share one decoder. Empty text fails before out is touched.
int Param::GetValTriple(bool typed, float out[3]) const {
  if (!typed || out == nullptr) return kTsrMissing;
  QString text = GetAttributeString("val");
  if (text.isEmpty()) return kTsrMissing;
  DecodeFloat3(text, &out[0], &out[1], &out[2]);
  return kTsrOk;
}
int Param::GetValPoint(float out[3]) const { return GetValTriple(IsPoint(), out); }
int Param::GetValVector(float out[3]) const { return GetValTriple(IsVector(), out); }
int Param::GetValColour(float out[3]) const { return GetValTriple(IsColour(), out); }

// Gives the narrower of two limits: rangeMin to rangeMax, and a window of range percent around
// centre. With limits 0 and 10, centre 8 and range 50, the window is 4 to 12 and the result 4 to
// 10. No units scale is applied here, unlike in GetValFloat.
int Param::GetFloatRange(float *min, float *max) const {
  if (!IsFloat()) return kTsrMissing;
  float lo = 0.0f, hi = 0.0f;
  if (GetAttributeFloat("rangeMin", &lo) != kTsrOk || GetAttributeFloat("rangeMax", &hi) != kTsrOk) return kTsrMissing;
  float centre = 0.0f, range = 0.0f;
  // The window needs both centre and range; if one is missing, the plain limits are the answer.
  // Either output pointer may be null.
  if (GetAttributeFloat("centre", &centre) != kTsrOk || GetAttributeFloat("range", &range) != kTsrOk) {
    if (min != nullptr) *min = lo;
    if (max != nullptr) *max = hi;
    return kTsrOk;
  }
  // The absolute value keeps the half-width positive for a negative centre: -8 with 50 gives 4, so
  // the window runs from -12 to -4 and its ends stay in order.
  float d = static_cast<float>(std::fabs(static_cast<double>(centre)) * range * 0.01);
  float low = centre - d, high = centre + d;
  // Both ends are clamped to both limits, because the window may lie wholly outside them: limits 0
  // and 10 with a window of 18 to 22 give 10 and 10.
  if (min != nullptr) *min = std::max(lo, std::min(hi, low));
  if (max != nullptr) *max = std::min(hi, std::max(lo, high));
  return kTsrOk;
}

// Cached per parameter, with 0 standing for "not read yet". Once a nonzero scale is held, a later
// change of the root's unitsScale is not seen by this object.
float Param::GetUnitsScale() {
  if (units_scale_ != 0.0f) return units_scale_;
  // The root is the first element of a document: most documents answer
  // without a search.
  QDomDocument document = GetDomNode().ownerDocument();
  QDomElement root = document.documentElement();
  // Under another root the first snapRoot in document order is used. If there is none, the element
  // is null and its attribute call returns the default, so the scale is 1.
  if (root.tagName() != QLatin1String("snapRoot"))
    root = document.elementsByTagName(QStringLiteral("snapRoot")).item(0).toElement();
  units_scale_ = root.attribute(QStringLiteral("unitsScale"), QStringLiteral("1.0")).toFloat();
  return units_scale_;
}

// The cast gives null at the first sibling that is not a Param, which ends a walk there even if
// more parameters follow.
Param *Param::GetNext() const {
  // The link is read through the base without making a node.
  TesseraNode *next = PeekNext();
  return dynamic_cast<Param *>(next);
}

}  // namespace tessera
