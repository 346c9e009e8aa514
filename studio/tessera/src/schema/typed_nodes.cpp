// The typed node classes: their virtual destructors live here, once.
#include "tessera/directory_handler.h"
#include "tessera/typed_nodes.h"
#include "tessera/xml_utils.h"

namespace tessera {

Scheme::~Scheme() = default;
Background::~Background() = default;
Foreground::~Foreground() = default;
Camera::~Camera() = default;
Lens::~Lens() = default;
AspectRatio::~AspectRatio() = default;
AspectRatioOrient::~AspectRatioOrient() = default;
Scenery::~Scenery() = default;
SnapShotSettings::~SnapShotSettings() = default;
RenderTargets::~RenderTargets() = default;
RenderTarget::~RenderTarget() = default;
NaturalLightStudio::~NaturalLightStudio() = default;
ArtificialLightStudio::~ArtificialLightStudio() = default;
MaterialRepository::~MaterialRepository() = default;
Material::~Material() = default;
Colour::~Colour() = default;
Finish::~Finish() = default;
Bump::~Bump() = default;
Transparency::~Transparency() = default;
ShaderDiffuse::~ShaderDiffuse() = default;
ShaderPlainColour::~ShaderPlainColour() = default;
ShaderMap::~ShaderMap() = default;
ShaderColour::~ShaderColour() = default;
SnapShots::~SnapShots() = default;

SnapShot::SnapShot() : snapShotPath(GetDirectoryHandler()->GetSnapshotsFolder()) {}

SnapShot::SnapShot(const QDomNode &element) : SnapShot() { SetDomNode(element); }

SnapShot::SnapShot(TesseraNode *source) : TesseraNode(source), snapShotPath(GetDirectoryHandler()->GetSnapshotsFolder()) {}

SnapShot::~SnapShot() = default;

void SnapShot::SetSnapShotPath(const QString &folder) {
  if (!folder.isEmpty()) snapShotPath = folder;
}

QString SnapShot::GetThumbFilename() const {
  if (snapShotPath.isEmpty()) return QString();
  QString name = GetName();
  return snapShotPath + VLAPP_BSLASH + SNAP_ICON + XMLUtils::ReplaceIllegalCharacters(name) + SNAP_FILE_TYPE_JPEG;
}

Directory::~Directory() = default;
AlbumInfo::~AlbumInfo() = default;

QString AlbumInfo::GetLocation() {
  Param *location = GetParamHelper().GetParam(QStringLiteral("Location"));
  return location != nullptr ? location->GetValString() : QString();
}

int AlbumInfo::SetLocation(const QString &text) {
  Param *location = GetParamHelper().GetParam(QStringLiteral("Location"));
  return location != nullptr ? location->SetValString(text) : kTsrMissing;
}

}  // namespace tessera
