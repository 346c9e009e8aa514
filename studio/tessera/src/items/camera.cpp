// The camera with its pinhole and clipping, and the lens and aspect-ratio
// nodes. A new camera's rows make it orthographic with "View Fit" off.
#include "items/item_params.h"
#include "tessera/items.h"

namespace tessera {

// Generates the accessors of the camera, lens and aspect-ratio nodes from row lists, and reads or
// writes the pinhole as a group of five named parameters. SetPinhole writes only parameters that
// are already there, so a new camera needs PopulateParams first.
#define TSR_CLASS Camera
TSR_DEFINE_ACCESSORS(TSR_CAMERA_ROWS)
#undef TSR_CLASS
#define TSR_CLASS Lens
TSR_DEFINE_ACCESSORS(TSR_LENS_ROWS)
#undef TSR_CLASS
#define TSR_CLASS AspectRatio
TSR_DEFINE_ACCESSORS(TSR_ASPECT_ROWS)
#undef TSR_CLASS
#define TSR_CLASS AspectRatioOrient
TSR_DEFINE_ACCESSORS(TSR_ORIENT_ROWS)
#undef TSR_CLASS

Camera::~Camera() = default;
Lens::~Lens() = default;
AspectRatio::~AspectRatio() = default;
AspectRatioOrient::~AspectRatioOrient() = default;

void Camera::PopulateParams() {
  // The row list that generates the accessors also fills this table, so a row added to it reaches
  // both.
  static const items::Row rows[] = TSR_ROWS_TABLE(TSR_CAMERA_ROWS);
  items::PopulateRows(this, rows, static_cast<int>(std::size(rows)));
}

// A null vector leaves its parameter unchanged while the others are still written. The result is
// the status of the last parameter found, or kTsrMissing when none of the five exists.
int Camera::SetPinhole(float *from, float *to, float *up, int orthographic, float fieldOfView) {
  ParamHelper &h = GetParamHelper();
  int status = kTsrMissing;
  if (Param *p = h.GetParam(QStringLiteral("From"))) status = from != nullptr ? p->SetValPoint(from) : kTsrMissing;
  if (Param *p = h.GetParam(QStringLiteral("To"))) status = to != nullptr ? p->SetValPoint(to) : kTsrMissing;
  if (Param *p = h.GetParam(QStringLiteral("Up"))) status = up != nullptr ? p->SetValVector(up) : kTsrMissing;
  if (Param *p = h.GetParam(QStringLiteral("Orthographic"))) status = p->SetValBool(orthographic);
  if (Param *p = h.GetParam(QStringLiteral("Field Of View"))) status = p->SetValFloat(fieldOfView);
  return status;
}

// The result speaks for "Field Of View" alone. The pointers are passed on without the null tests
// that SetPinhole makes.
int Camera::GetPinhole(float *from, float *to, float *up, int *orthographic, float *fieldOfView) {
  ParamHelper &h = GetParamHelper();
  if (Param *p = h.GetParam(QStringLiteral("From"))) p->GetValPoint(from);
  if (Param *p = h.GetParam(QStringLiteral("To"))) p->GetValPoint(to);
  if (Param *p = h.GetParam(QStringLiteral("Up"))) p->GetValVector(up);
  h.GetValBool(QStringLiteral("Orthographic"), orthographic);
  return h.GetValFloat(QStringLiteral("Field Of View"), fieldOfView);
}

int Camera::SetClipping(float nearDistance, float farDistance) {
  using A = items::Access<items::Type::Float>;
  // The bitwise or, unlike ||, always runs both calls, so "Far" is set even if "Near" fails;
  // statuses 2 and 0 combine to 2.
  return A::Set(this, QStringLiteral("Near"), items::Existing, false, nearDistance) |
         A::Set(this, QStringLiteral("Far"), items::Existing, false, farDistance);
}

int Camera::SetSubCatAsUpVector() {
  SetSubCat(QStringLiteral("Up Vector"));
  return kTsrOk;
}

bool Camera::IsUpVector() const { return GetSubCat() == QLatin1String("Up Vector"); }

}  // namespace tessera
