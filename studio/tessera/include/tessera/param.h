// A "param" element: a named, typed value of a scene-description item, with
// its text encodings and the document's units scale for lengths.
#ifndef TESSERA_PARAM_H
#define TESSERA_PARAM_H

#include "tessera/node.h"

namespace tessera {

class TSR_API Param : public TesseraNode {
 public:
  Param() = default;
  explicit Param(TesseraNode *source) : TesseraNode(source) {}
  ~Param() override;

  virtual void SetDomNode(const QDomNode &node) { TesseraNode::SetDomNode(node); }

  bool IsString() const { return TypeIs("string"); }
  bool IsBool() const { return TypeIs("boolean"); }
  bool IsInt() const { return TypeIs("integer"); }
  bool IsFloat() const { return TypeIs("float"); }
  bool IsPoint() const { return TypeIs("point"); }
  bool IsVector() const { return TypeIs("vector"); }
  bool IsColour() const { return TypeIs("colour"); }
  bool IsShader() const { return TypeIs("shader"); }
  bool IsDimensional() const { return GetAttributeString("prop").contains(QLatin1Char('D')); }
  bool IsReadOnly() const { return GetAttributeString("prop").contains(QLatin1Char('R')); }

  void SetTypeString(const QString &value);
  void SetTypeBool(int value);
  void SetTypeInt(int value);
  void SetTypeFloat(float value);
  void SetTypePoint(const float value[3]);
  void SetTypeVector(const float value[3]);
  void SetTypeColour(const float value[3]);
  void SetTypeShader(const QString &value);

  int SetValString(const QString &value);
  int SetValBool(int value);
  int SetValInt(int value);
  int SetValFloat(float value);
  int SetValPoint(const float value[3]);
  int SetValVector(const float value[3]);
  int SetValColour(const float value[3]);
  int SetValShaderType(const QString &value);

  QString GetValString() const;
  QString GetValShaderType() const;
  int GetValBool(int *out) const;
  int GetValInt(int *out) const;
  int GetValFloat(float *out);
  int GetValPoint(float out[3]) const;
  int GetValVector(float out[3]) const;
  int GetValColour(float out[3]) const;

  int GetFloatRange(float *min, float *max) const;
  float GetUnitsScale();

  // The next sibling when it is a parameter; follows the existing link only.
  Param *GetNext() const;

 private:
  bool TypeIs(const char *type) const;
  int GetValTriple(bool typed, float out[3]) const;
  QString EncodeFloat(float value);

  float units_scale_ = 0.0f;
};

// The texts of numbers in the documents: six significant digits by the C
// "%g" rule for floats, sixteen for doubles, in the C locale whatever the
// process locale is.
TSR_API QString EncodeFloatText(float value);
TSR_API QString EncodeDoubleText(double value);

}  // namespace tessera

#endif
