// Scenery (drop shadow, sunlight and reflection), the two light studios and
// the scheme with its background.
#include "items/item_params.h"
#include "tessera/items.h"
#include "tessera/schema.h"

namespace tessera {

// Gives the scenery and the two light studios their accessors and default parameters, each from
// its own table of rows. PopulateParams adds the defaults only while the node has no parameter at
// all, so it can be called again without harm to existing values.
#define TSR_CLASS Scenery
TSR_DEFINE_ACCESSORS(TSR_SCENERY_ROWS)
#undef TSR_CLASS
#define TSR_CLASS ArtificialLightStudio
TSR_DEFINE_ACCESSORS(TSR_ARTIFICIAL_ROWS)
#undef TSR_CLASS
#define TSR_CLASS NaturalLightStudio
TSR_DEFINE_ACCESSORS(TSR_NATURAL_ROWS)
#undef TSR_CLASS

Scenery::~Scenery() = default;
ArtificialLightStudio::~ArtificialLightStudio() = default;
NaturalLightStudio::~NaturalLightStudio() = default;
Scheme::~Scheme() = default;

void Scenery::PopulateParams() {
  static const items::Row rows[] = TSR_ROWS_TABLE(TSR_SCENERY_ROWS);
  items::PopulateRows(this, rows, static_cast<int>(std::size(rows)));
}

void ArtificialLightStudio::PopulateParams() {
  static const items::Row rows[] = TSR_ROWS_TABLE(TSR_ARTIFICIAL_ROWS);
  items::PopulateRows(this, rows, static_cast<int>(std::size(rows)));
}

void NaturalLightStudio::PopulateParams() {
  static const items::Row rows[] = TSR_ROWS_TABLE(TSR_NATURAL_ROWS);
  items::PopulateRows(this, rows, static_cast<int>(std::size(rows)));
}

// Only looks the background up: a scheme without one gives null, and none is made.
Background *Scheme::GetBackground() { return items::FirstChild(this, &TesseraSchema::isNodeBackground); }

}  // namespace tessera
