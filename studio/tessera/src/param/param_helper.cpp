// Finding a node's parameters by name in the leading run of "param"
// children, and adding new ones with their defaults.
#include <QDomDocument>
#include <QDomElement>

#include "tessera/param.h"

namespace tessera {

// Finds and adds the parameters of owner_, the node the helper serves. Populate walks the children
// with GetNext just for the effect of the walk, hence the empty body; FindParam then follows links
// that already exist, so it must come second, as GetParam arranges. The value getters go through
// GetParam and pass on the parameter's own result. Adding runs in three steps: CreateParam makes a
// loose node, a typed setter gives it type and default, and Append links it to the owner.
void ParamHelper::Populate() {
  for (TesseraNode *n = owner_->GetChild(1, 1); n != nullptr; n = n->GetNext()) {
  }
}

Param *ParamHelper::GetFirstParam() const { return dynamic_cast<Param *>(owner_->PeekChild()); }

// Returns the first match, so a later parameter of the same name stays hidden. Called without
// Populate, it sees just the nodes linked so far.
Param *ParamHelper::FindParam(const QString &name) const {
  for (Param *p = GetFirstParam(); p != nullptr; p = p->GetNext())
    if (p->GetName() == name) return p;
  return nullptr;
}

Param *ParamHelper::GetParam(const QString &name) {
  Populate();
  return FindParam(name);
}

// kTsrMissing has two causes here, which the caller cannot tell apart: no parameter of that name,
// or one that refused the read, for instance because its type differs.
int ParamHelper::GetValBool(const QString &name, int *out) {
  Param *p = GetParam(name);
  return p != nullptr ? p->GetValBool(out) : kTsrMissing;
}
int ParamHelper::GetValColour(const QString &name, float out[3]) {
  Param *p = GetParam(name);
  return p != nullptr ? p->GetValColour(out) : kTsrMissing;
}
int ParamHelper::GetValFloat(const QString &name, float *out) {
  Param *p = GetParam(name);
  return p != nullptr ? p->GetValFloat(out) : kTsrMissing;
}

// The element is created by the owner's own document but not yet inserted into it. Until Append
// runs, the node is in no chain and the caller must not lose it.
Param *ParamHelper::CreateParam(const QString &name) {
  Param *param = new Param();
  QDomElement element = owner_->GetDomNode().ownerDocument().createElement(QStringLiteral("param"));
  param->SetDomNode(element);
  param->SetName(name);
  return param;
}

Param *ParamHelper::Append(Param *param) {
  owner_->AddNode(param, true);
  return param;
}

// None of the Add methods looks for an existing parameter of that name, so calling one twice makes
// two elements.
Param *ParamHelper::AddStringParam(const QString &name) {
  Param *p = CreateParam(name);
  p->SetTypeString(QString());
  return Append(p);
}
Param *ParamHelper::AddBoolParam(const QString &name) {
  Param *p = CreateParam(name);
  p->SetTypeBool(1);
  return Append(p);
}
Param *ParamHelper::AddIntParam(const QString &name) {
  Param *p = CreateParam(name);
  p->SetTypeInt(0);
  return Append(p);
}
Param *ParamHelper::AddFloatParam(const QString &name) { return AddFloatParam(name, 0.0f); }
Param *ParamHelper::AddFloatParam(const QString &name, float value) {
  Param *p = CreateParam(name);
  p->SetTypeFloat(value);
  return Append(p);
}
// The setter comes in as a member pointer, since point, vector and colour differ in nothing but
// the type they write. All three start as 1, 1, 1.
Param *ParamHelper::AddTriple(const QString &name, void (Param::*type)(const float[3])) {
  static const float one[3] = {1, 1, 1};
  Param *p = CreateParam(name);
  (p->*type)(one);
  return Append(p);
}
Param *ParamHelper::AddPointParam(const QString &name) { return AddTriple(name, &Param::SetTypePoint); }
Param *ParamHelper::AddVectorParam(const QString &name) { return AddTriple(name, &Param::SetTypeVector); }
Param *ParamHelper::AddColourParam(const QString &name) { return AddTriple(name, &Param::SetTypeColour); }

}  // namespace tessera
