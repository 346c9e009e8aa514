// The typed reads and writes behind every generated item accessor, and the
// population of an item from its rows. Parameters are found by display name
// among the node's leading "param" children (ParamHelper).
#include "tessera/item_rows.h"

#include "items/item_params.h"
#include "tessera/param.h"

namespace tessera::items {

namespace {

// Turns a parameter name and a type into a read or write on the node's Param. Reads go through
// Find and then the fallback rule; writes go through Writable, which may add the parameter and
// mark it dimensional before the value is stored. The status of the Param is handed back, or
// kTsrMissing when there is none, except that a text read returns the string itself. AddRows
// builds a whole table of parameters in the same order of add, mark and write, and PopulateRows
// lets it do so only on a node without parameters.
Param *Find(TesseraNode *node, const QString &name) { return node->GetParamHelper().GetParam(name); }

// The parameter, added with its type's default when missing and the mode
// allows it; null otherwise. A dimensional row marks the parameter before
// any value is written, so that the value is stored scaled: an adding
// setter marks the one it adds, an existing-only one the one it finds.
Param *Writable(TesseraNode *node, const QString &name, Type type, Mode mode, bool dimensional) {
  Param *p = Find(node, name);
  bool added = false;
  if (p == nullptr && mode == Adding) {
    // An add that fails leaves p null, which the setters report as kTsrMissing, the same as a
    // missing parameter in Existing mode.
    p = AddParam(node, name, type);
    added = p != nullptr;
  }
  if (p != nullptr && dimensional && (added || mode == Existing)) MarkDimensional(p);
  return p;
}

// Writes the fallback after a failed read: OnFailure for any failure, OnMissing only when there is
// no parameter, Keep not at all. The status is passed on unchanged, so a caller still learns that
// the read failed. A missing Int read with OnMissing and fallback 2.7 gives 2 and kTsrMissing.
template <class Number>
int Fallback(int status, const Param *p, Fail fail, float fallback, Number *out) {
  if (status != kTsrOk && out != nullptr && (fail == OnFailure || (fail == OnMissing && p == nullptr)))
    *out = static_cast<Number>(fallback);
  return status;
}

}  // namespace

Param *AddParam(TesseraNode *node, const QString &name, Type type) {
  ParamHelper &h = node->GetParamHelper();
  switch (type) {
    case Type::Bool: return h.AddBoolParam(name);
    case Type::Int: return h.AddIntParam(name);
    case Type::Float: return h.AddFloatParam(name);
    case Type::String: return h.AddStringParam(name);
    case Type::Colour: return h.AddColourParam(name);
    case Type::Point: return h.AddPointParam(name);
    case Type::Vector: return h.AddVectorParam(name);
  }
  // Reached only for a value outside the cases above. Without a default label, compilers that
  // check enum switches can point out a new Type that has no case here.
  return nullptr;
}

void MarkDimensional(Param *p) {
  // The letter is appended to whatever prop already holds, so "A" becomes "AD", and a parameter
  // that is already dimensional is left alone.
  if (!p->IsDimensional()) p->SetAttributeString("prop", p->GetAttributeString("prop") + QLatin1Char('D'));
}

// Keep makes the 0 fallback unused: when the parameter is missing *out stays as the caller set it,
// so callers that go on to use the value give it a start value first.
int ReadFloat(TesseraNode *node, const QString &name, float *out) {
  return Access<Type::Float>::Get(node, name, Keep, 0, out);
}

int Access<Type::Bool>::Get(TesseraNode *node, const QString &name, Fail fail, float fallback, int *out) {
  Param *p = Find(node, name);
  // Fallback gets p as well as the status, because the status alone need not tell a missing
  // parameter from one that could not be read.
  return Fallback(p != nullptr ? p->GetValBool(out) : kTsrMissing, p, fail, fallback, out);
}
int Access<Type::Bool>::Set(TesseraNode *node, const QString &name, Mode mode, bool dimensional, int value) {
  Param *p = Writable(node, name, Type::Bool, mode, dimensional);
  return p != nullptr ? p->SetValBool(value) : kTsrMissing;
}
int Access<Type::Int>::Get(TesseraNode *node, const QString &name, Fail fail, float fallback, int *out) {
  Param *p = Find(node, name);
  return Fallback(p != nullptr ? p->GetValInt(out) : kTsrMissing, p, fail, fallback, out);
}
int Access<Type::Int>::Set(TesseraNode *node, const QString &name, Mode mode, bool dimensional, int value) {
  Param *p = Writable(node, name, Type::Int, mode, dimensional);
  return p != nullptr ? p->SetValInt(value) : kTsrMissing;
}
int Access<Type::Float>::Get(TesseraNode *node, const QString &name, Fail fail, float fallback, float *out) {
  Param *p = Find(node, name);
  return Fallback(p != nullptr ? p->GetValFloat(out) : kTsrMissing, p, fail, fallback, out);
}
int Access<Type::Float>::Set(TesseraNode *node, const QString &name, Mode mode, bool dimensional, float value) {
  Param *p = Writable(node, name, Type::Float, mode, dimensional);
  return p != nullptr ? p->SetValFloat(value) : kTsrMissing;
}

// The three-component form of Get and Set. It repeats the fallback rule because Fallback writes a
// single number, whereas here all three components take the same value. In Set a null v gives
// kTsrMissing, but Writable has run by then, so in Adding mode the parameter may already have been
// added with its default.
#define TSR_TRIPLE(T, Read, Write)                                                                                 \
  int Access<Type::T>::Get(TesseraNode *node, const QString &name, Fail fail, float fallback, float *out) {        \
    Param *p = Find(node, name);                                                                                   \
    int status = p != nullptr ? p->Read(out) : kTsrMissing;                                                        \
    if (status != kTsrOk && out != nullptr && (fail == OnFailure || (fail == OnMissing && p == nullptr)))          \
      out[0] = out[1] = out[2] = fallback;                                                                         \
    return status;                                                                                                 \
  }                                                                                                                \
  int Access<Type::T>::Set(TesseraNode *node, const QString &name, Mode mode, bool dimensional, const float *v) { \
    Param *p = Writable(node, name, Type::T, mode, dimensional);                                                   \
    return p != nullptr && v != nullptr ? p->Write(v) : kTsrMissing;                                               \
  }
TSR_TRIPLE(Colour, GetValColour, SetValColour)
TSR_TRIPLE(Point, GetValPoint, SetValPoint)
TSR_TRIPLE(Vector, GetValVector, SetValVector)
#undef TSR_TRIPLE

QString Access<Type::String>::Get(TesseraNode *node, const QString &name, Fail, float) {
  Param *p = Find(node, name);
  // A missing parameter and an empty text look the same to the caller, since the fail mode and the
  // fallback are ignored for text.
  return p != nullptr ? p->GetValString() : QString();
}
int Access<Type::String>::Set(TesseraNode *node, const QString &name, Mode mode, bool dimensional,
                              const QString &value) {
  Param *p = Writable(node, name, Type::String, mode, dimensional);
  return p != nullptr ? p->SetValString(value) : kTsrMissing;
}

void AddRows(TesseraNode *node, const Row *rows, int count) {
  for (int i = 0; i < count; ++i) {
    const Row &row = rows[i];
    Param *p = AddParam(node, QString::fromLatin1(row.name), row.type);
    // A row whose parameter could not be added is skipped, and the rows after it are still added.
    if (p == nullptr) continue;
    // Marked before the switch writes the default, as in Writable, so that the default is stored
    // scaled.
    if (row.dimensional) MarkDimensional(p);
    // A row carries one number, which fills all three components: 1 gives 1, 1, 1.
    const float triple[3] = {row.value, row.value, row.value};
    switch (row.type) {
      case Type::Bool: p->SetValBool(row.value != 0.0f); break;
      // The conversion drops the fraction, so 2.9 would be stored as 2.
      case Type::Int: p->SetValInt(static_cast<int>(row.value)); break;
      case Type::Float: p->SetValFloat(row.value); break;
      case Type::String: break;  // every text row starts empty
      case Type::Colour: p->SetValColour(triple); break;
      case Type::Point: p->SetValPoint(triple); break;
      case Type::Vector: p->SetValVector(triple); break;
    }
  }
}

void PopulateRows(TesseraNode *node, const Row *rows, int count) {
  // A single existing parameter is enough to stop this, so values already there are not
  // overwritten, but a partly filled node is not completed either.
  if (node->GetParamHelper().GetFirstParam() == nullptr) AddRows(node, rows, count);
}

}  // namespace tessera::items
