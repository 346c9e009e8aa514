/*
** Schemes: copies of the entities a scheme entity holds, found by name
** and entity type below it, with their named user data.
*/
#include <string>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_user_data.h"
#include "velum/vl_entity_find.h"
#include "velum/vl_scheme.h"
#include "vl/internal/child_names.h"
#include "vl/internal/find_named.h"

namespace velum {

// Takes null so that a failed find can be passed straight in. Null comes back only when there is
// no entity or it could not be copied; trouble with the user data still yields the copy, with
// whatever names were carried over. No reference to the copy is kept here.
_KtEntity *CopyEntityAndUserData(_KtEntity *entity) noexcept {
  if (!entity) return nullptr;
  _KtEntity *copy = KiEntityCopy(entity, nullptr);
  if (!copy) return nullptr;
  KtData count{}, names{};
  // Both queries must succeed before the listing is used; otherwise the copy is returned without
  // going through the names.
  if (KiEntityGetUserData(entity, KI_USER_DATA_KEY(KI_USER_DATA_NAMED), 0, &count) != VL_OK ||
      KiEntityGetUserData(entity, KI_USER_DATA_KEY(KI_USER_DATA_NAMES), 0, &names) != VL_OK)
    return copy;
  const char *const *list = static_cast<const char *const *>(names.value.array.data);
  // The smaller of the two counts bounds the loop, so neither is trusted beyond the other: a table
  // of 5 entries with a count of 3 gives 3 passes, and so does a table of 3 with a count of 5.
  const KtNat32 listed = names.value.array.count < count.value.n32 ? names.value.array.count : count.value.n32;
  // Each name is copied out first: the listing's table is the session manager's.
  for (KtNat32 i = 0; list && i < listed; ++i) {
    // One place more than the longest name taken, kept for the terminator.
    char name[KI_USER_DATA_LISTED_NAME + 1];
    if (!list[i]) continue;
    size_t n = 0;
    // The length is tested before the character is read, so n ends at KI_USER_DATA_LISTED_NAME at
    // most and the terminator written next still falls inside the buffer.
    for (; n < KI_USER_DATA_LISTED_NAME && list[i][n]; ++n) name[n] = list[i][n];
    name[n] = '\0';
    KtData value{};
    // A name whose value cannot be read is passed over and the remaining ones are still tried.
    if (KiEntityGetUserData(entity, name, 0, &value) == VL_OK) KiEntitySetUserData(copy, name, 0, &value);
  }
  return copy;
}

namespace {

// Looks at direct children only, so a folder of the same name deeper in the scheme is not taken.
_KtEntity *folder_of(_KtEntity *scheme, const char *name) { return FindNamed(scheme, name, KI_ENTITY_TYPE_DIRECTORY, Below::kChildren); }

}  // namespace

// The folders are looked up once, here, and kept as plain pointers; one added to the scheme later
// is not noticed. Each lookup uses the constructor's argument, not another member, so the order of
// the members does not matter. mLastName must start null because the destructor tests it.
Scheme::Scheme(_KtEntity *entity) noexcept
    : Entity(entity), mBackgrounds(folder_of(entity, "Backgrounds")), mAmbient(folder_of(entity, "Ambient")),
      mFill(folder_of(entity, "Fill")), mRealtime(folder_of(entity, "Realtime")), mKey(folder_of(entity, "Key")),
      mNatural(folder_of(entity, "Natural")), mForegrounds(folder_of(entity, "Foregrounds")),
      mEnvironments(folder_of(entity, "Environments")), mControllers(folder_of(entity, "Controllers")),
      mScenery(folder_of(entity, "Scenery")), mLastName(nullptr), mSession(nullptr), mSessionView(nullptr) {}

// The name string is the one thing released here. The folder pointers refer into the scheme's own
// tree, and the session and view were only lent by SetSchemeInfo.
Scheme::~Scheme() {
  if (mLastName) KiGStringDestroy(mLastName);
}

// Serves all the entity getters below. A missing folder, a null name and a search without a match
// all end in null. Otherwise the result is a copy, so changes to it are made apart from the
// scheme's own entity.
_KtEntity *Scheme::CopyNamed(_KtEntity *folder, void *name, KtNat32 type) noexcept {
  if (!folder || !name) return nullptr;
  EntityFind find(folder);
  return CopyEntityAndUserData(find.BeginFind(name, nullptr, type, nullptr, 0, 1, 1));
}

// The folder decides which studio is meant: the five light studio getters ask for the same type,
// so one name may stand in both Ambient and Fill without confusion. The int argument is ignored in
// all ten getters.
_KtEntity *Scheme::GetAmbientLightStudioEntity(void *name, int) { return CopyNamed(mAmbient, name, KI_ENTITY_TYPE_LIGHT_STUDIO); }
_KtEntity *Scheme::GetFillLightStudioEntity(void *name, int) { return CopyNamed(mFill, name, KI_ENTITY_TYPE_LIGHT_STUDIO); }
_KtEntity *Scheme::GetRealTimeLightStudioEntity(void *name, int) { return CopyNamed(mRealtime, name, KI_ENTITY_TYPE_LIGHT_STUDIO); }
_KtEntity *Scheme::GetKeyLightStudioEntity(void *name, int) { return CopyNamed(mKey, name, KI_ENTITY_TYPE_LIGHT_STUDIO); }
_KtEntity *Scheme::GetNaturalLightStudioEntity(void *name, int) { return CopyNamed(mNatural, name, KI_ENTITY_TYPE_LIGHT_STUDIO); }
_KtEntity *Scheme::GetForegroundEntity(void *name, int) { return CopyNamed(mForegrounds, name, KI_ENTITY_TYPE_FOREGROUND); }
_KtEntity *Scheme::GetEnvironmentEntity(void *name, int) { return CopyNamed(mEnvironments, name, KI_ENTITY_TYPE_ENVIRONMENT); }
_KtEntity *Scheme::GetBackgroundEntity(void *name, int) { return CopyNamed(mBackgrounds, name, KI_ENTITY_TYPE_BACKGROUND); }
_KtEntity *Scheme::GetControllerEntity(void *name, int) { return CopyNamed(mControllers, name, KI_ENTITY_TYPE_CONTROL_INTERFACE); }
_KtEntity *Scheme::GetSceneryEntity(void *name, int) { return CopyNamed(mScenery, name, KI_ENTITY_TYPE_SCENERY); }

// The counts are taken from the folder alone, with no entity type passed, whereas CopyNamed does
// filter by type.
int Scheme::GetNumAmbientLightStudios() noexcept { return CountChildren(mAmbient); }
int Scheme::GetNumFillLightStudios() noexcept { return CountChildren(mFill); }
int Scheme::GetNumRealTimeLightStudios() noexcept { return CountChildren(mRealtime); }
int Scheme::GetNumKeyLightStudios() noexcept { return CountChildren(mKey); }
int Scheme::GetNumNaturalLightStudios() noexcept { return CountChildren(mNatural); }
int Scheme::GetNumForegrounds() noexcept { return CountChildren(mForegrounds); }
int Scheme::GetNumEnvironments() noexcept { return CountChildren(mEnvironments); }
int Scheme::GetNumBackgrounds() noexcept { return CountChildren(mBackgrounds); }
int Scheme::GetNumControllers() noexcept { return CountChildren(mControllers); }
int Scheme::GetNumScenery() noexcept { return CountChildren(mScenery); }

// All ten name getters pass the same mLastName, so a scheme keeps a single name string between
// them, not one for each folder.
char *Scheme::GetNameAmbientLightStudio(unsigned i) noexcept { return NameChild(mLastName, mAmbient, i); }
char *Scheme::GetNameFillLightStudio(unsigned i) noexcept { return NameChild(mLastName, mFill, i); }
char *Scheme::GetNameRealTimeLightStudio(unsigned i) noexcept { return NameChild(mLastName, mRealtime, i); }
char *Scheme::GetNameKeyLightStudio(unsigned i) noexcept { return NameChild(mLastName, mKey, i); }
char *Scheme::GetNameNaturalLightStudio(unsigned i) noexcept { return NameChild(mLastName, mNatural, i); }
char *Scheme::GetNameForeground(unsigned i) noexcept { return NameChild(mLastName, mForegrounds, i); }
char *Scheme::GetNameEnvironment(unsigned i) noexcept { return NameChild(mLastName, mEnvironments, i); }
char *Scheme::GetNameBackground(unsigned i) noexcept { return NameChild(mLastName, mBackgrounds, i); }
char *Scheme::GetNameController(unsigned i) noexcept { return NameChild(mLastName, mControllers, i); }
char *Scheme::GetNameScenery(unsigned i) noexcept { return NameChild(mLastName, mScenery, i); }

// Stores the two pointers as given, null included, and takes no ownership; a second call simply
// replaces them.
int Scheme::SetSchemeInfo(Session *session, SessionView *view) {
  mSession = session;
  mSessionView = view;
  return VL_OK;
}

// Does no work and reports success.
int Scheme::PreRenderCallback() { return VL_OK; }

// Runs before the base destructor, so the entity is let go while the Scheme part is still whole;
// ~Scheme then releases the name string.
SchemeImpl::~SchemeImpl() { _SetEntity(nullptr); }

}  // namespace velum
