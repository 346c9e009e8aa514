// Backgrounds by kind ("subcat") and the depth-cue foreground. One table of
// kinds gives each kind's parameters, which PopulateParams adds and Equal
// compares.
#include "items/item_params.h"
#include "tessera/items.h"

namespace tessera {

// Generates the parameter accessors of both classes from row lists and ties a background's
// behaviour to its "subcat", which is looked up afresh on each call. The subcat must therefore be
// set before PopulateParams, which adds nothing for a kind outside the table. Foreground has the
// single kind "Depth Cue" and takes its parameters from its row list instead.
#define TSR_CLASS Background
TSR_DEFINE_ACCESSORS(TSR_BACKGROUND_ROWS)
#undef TSR_CLASS
#define TSR_CLASS Foreground
TSR_DEFINE_ACCESSORS(TSR_FOREGROUND_ROWS)
#undef TSR_CLASS

Background::~Background() = default;
Foreground::~Foreground() = default;

namespace {

// How Equal treats a kind's parameters: colours that must all be readable
// and equal, colours compared only where both read, or a file name
// compared without case.
enum class Compare { AllColours, ReadableColours, FileName };

struct Kind {
  const char *subcat;
  Compare compare;
  // Unused slots are null: "Plain" holds "Colour" and three nulls. "Horizon" fills all four and
  // has no closing null, so loops must also stop at the array's end.
  const char *params[4];
};

const Kind kKinds[] = {
    {"Plain", Compare::AllColours, {"Colour"}},
    {"Graduated", Compare::AllColours, {"Primary Colour", "Secondary Colour"}},
    {"Horizon", Compare::ReadableColours, {"Sky Colour", "Horizon Sky Colour", "Horizon Ground Colour", "Ground Colour"}},
    {"Image", Compare::FileName, {"File Name"}},
    {"Image3D", Compare::FileName, {"File Name"}},
    {"Reflection", Compare::FileName, {"File Name"}},
};

// The match is exact, case included. The result points into the static table and is null for an
// unknown kind.
const Kind *KindOf(const TesseraNode *node) {
  const QString subcat = node->GetSubCat();
  for (const Kind &k : kKinds)
    if (subcat == QLatin1String(k.subcat)) return &k;
  return nullptr;
}

bool IsKind(const TesseraNode *node, const char *subcat) { return node->GetSubCat() == QLatin1String(subcat); }

}  // namespace

bool Background::IsPlainColour() const { return IsKind(this, "Plain"); }
bool Background::IsGraduated() const { return IsKind(this, "Graduated"); }
bool Background::IsHorizon() const { return IsKind(this, "Horizon"); }
bool Background::IsImage() const { return IsKind(this, "Image"); }
bool Background::IsImage3D() const { return IsKind(this, "Image3D"); }
bool Background::IsReflection() const { return IsKind(this, "Reflection"); }

void Background::PopulateParams() {
  GetParamHelper().Populate();
  // One existing parameter is enough to stop here, so a partial set is left as it is and not
  // completed.
  if (GetParamHelper().GetFirstParam() != nullptr) return;
  const Kind *kind = KindOf(this);
  if (kind == nullptr) return;
  for (const char *name : kind->params)
    if (name != nullptr)
      items::AddParam(this, QString::fromLatin1(name),
                      kind->compare == Compare::FileName ? items::Type::String : items::Type::Colour);
}

// Needs a non-null other. Two backgrounds of the same unknown kind are unequal, even one compared
// with itself.
bool Background::Equal(Background *other) {
  if (GetSubCat() != other->GetSubCat()) return false;
  const Kind *kind = KindOf(this);
  if (kind == nullptr) return false;
  using Colour = items::Access<items::Type::Colour>;
  for (const char *param : kind->params) {
    if (param == nullptr) break;
    QString name = QString::fromLatin1(param);
    if (kind->compare == Compare::FileName) {
      using Text = items::Access<items::Type::String>;
      // Returns on the first name, which is enough because each FileName kind has just one;
      // "Sky.JPG" equals "sky.jpg".
      return Text::Get(this, name, items::Keep, 0).toLower() == Text::Get(other, name, items::Keep, 0).toLower();
    }
    float a[3], b[3];
    // When either read fails, a or b may hold no value, so the triples are compared only if read
    // is true.
    bool read = Colour::Get(this, name, items::Keep, 0, a) == kTsrOk && Colour::Get(other, name, items::Keep, 0, b) == kTsrOk;
    // A "Plain" background with an unreadable colour equals nothing, whereas a "Horizon" skips
    // that colour; two horizons without any readable colour are equal.
    if (!read && kind->compare == Compare::AllColours) return false;
    if (read && !items::SameTriple(a, b)) return false;
  }
  return true;
}

bool Foreground::IsDepthCue() const { return IsKind(this, "Depth Cue"); }

void Foreground::PopulateParams() {
  if (GetParamHelper().GetFirstParam() != nullptr || !IsDepthCue()) return;
  static const items::Row rows[] = TSR_ROWS_TABLE(TSR_FOREGROUND_ROWS);
  items::AddRows(this, rows, static_cast<int>(std::size(rows)));
}

}  // namespace tessera
