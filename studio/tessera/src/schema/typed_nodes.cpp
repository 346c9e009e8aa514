// The typed node classes: their virtual destructors live here, once.
#include "tessera/directory_handler.h"
#include "tessera/typed_nodes.h"
#include "tessera/xml_utils.h"

namespace tessera {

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
