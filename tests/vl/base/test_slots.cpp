// The session layer's binary interface: every public class's virtual
// operations sit in their fixed vtable slots, read from the Itanium
// pointer-to-member representation (a virtual member is its vtable byte
// offset plus one), and the classes that must have no virtual destructor
// have none.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "velum/vl_application.h"
#include "velum/vl_archive_handler.h"
#include "velum/vl_background.h"
#include "velum/vl_camera.h"
#include "velum/vl_natural_light_studio.h"
#include "velum/vl_foreground.h"
#include "velum/vl_light_studio.h"
#include "velum/vl_base.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_content_utils.h"
#include "velum/vl_export.h"
#include "velum/vl_image.h"
#include "velum/vl_light.h"
#include "velum/vl_lists.h"
#include "velum/vl_mesh.h"
#include "velum/vl_material.h"
#include "velum/vl_notify.h"
#include "velum/vl_parameters.h"
#include "velum/vl_prim.h"
#include "velum/vl_registers.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_render_info.h"
#include "velum/vl_scenery.h"
#include "velum/vl_scheme.h"
#include "velum/vl_session.h"
#include "vl/registers/registers_private.h"

// Destructors are virtual exactly where the slots say so.
static_assert(std::has_virtual_destructor_v<velum::Entity> && std::has_virtual_destructor_v<velum::Plugin> &&
              std::has_virtual_destructor_v<velum::PluginRegister> && std::has_virtual_destructor_v<velum::Bridge> &&
              std::has_virtual_destructor_v<velum::EntityFactory> && std::has_virtual_destructor_v<velum::FactoryRegister> &&
              std::has_virtual_destructor_v<velum::ExportHelper> && std::has_virtual_destructor_v<velum::PickInfo> &&
              std::has_virtual_destructor_v<velum::PluginUtil> && std::has_virtual_destructor_v<velum::Image> &&
              std::has_virtual_destructor_v<velum::Vector<int>>);
// A virtual destructor takes two neighbouring vtable slots in the Itanium layout, one entry for
// the complete object and one that also frees it. RenderInfo has the pair first, so its first
// operation sits in slot 2. PluginFactory and BridgeRegister have virtual operations from slot 0
// and no pair: a virtual destructor declared ahead of BridgeRegister::Find would push Find from 0
// to 2 and the operations after it by two as well. The last four classes must have no virtual
// member at all, because the first one would add a hidden vtable pointer to every object and
// change its layout.
static_assert(std::has_virtual_destructor_v<velum::RenderInfo> && !std::has_virtual_destructor_v<velum::PluginFactory> && !std::has_virtual_destructor_v<velum::BridgeRegister> &&
              !std::is_polymorphic_v<velum::Base> && !std::is_polymorphic_v<velum::ContentUtils> &&
              !std::is_polymorphic_v<velum::GenericList> && !std::is_polymorphic_v<velum::Manifest>);
// Where the pair sits depends on the class. ArchiveHandler has it first, so LoadArchive follows in
// slot 2. Entity has _SetEntity in slot 0 and SetEnabled in slot 3, which puts its pair in 1 and
// 2, and the classes built on it start their own operations at slot 5. Mesh has no row in the
// table further down, so this assertion is the one check on it here.
static_assert(std::has_virtual_destructor_v<velum::Material> && std::has_virtual_destructor_v<velum::Light> &&
              std::has_virtual_destructor_v<velum::ArchiveHandler> && std::has_virtual_destructor_v<velum::Mesh> &&
              std::has_virtual_destructor_v<velum::DropScenery>);
// Prim, PrimList and KcLinkList have no row in the slot table, and the rows for Application and
// NotificationHandler name non-virtual members only, so for these five this assertion is what
// shows that a vtable exists. KcPBInfo and KcPBLayout must stay free of virtual members for the
// size check that follows: a vtable pointer would make KcPBInfo nine words instead of eight.
static_assert(std::has_virtual_destructor_v<velum::Application> && std::has_virtual_destructor_v<velum::NotificationHandler> &&
              std::has_virtual_destructor_v<velum::ContentManager> && std::has_virtual_destructor_v<velum::Prim> &&
              std::has_virtual_destructor_v<velum::PrimList> && std::has_virtual_destructor_v<velum::KcParameterBase> &&
              std::has_virtual_destructor_v<velum::KcLinkList> &&
              std::has_virtual_destructor_v<velum::KcParameterHandler> && std::has_virtual_destructor_v<velum::Scheme> &&
              std::has_virtual_destructor_v<velum::ContentManager::ContentIterator> &&
              !std::is_polymorphic_v<velum::KcPBInfo> && !std::is_polymorphic_v<velum::KcPBLayout> &&
              std::has_virtual_destructor_v<velum::RenderHelper>);
// Eight words and four values.
static_assert(sizeof(velum::KcPBInfo) == 8 * sizeof(void *) && sizeof(velum::KcPBLayout) == 4 * sizeof(int));


namespace velum_test {
namespace {

// Gives the vtable index of a member function, or -1 for a non-virtual one, without creating an
// object or calling anything. The member's type is deduced from the argument, so an overloaded
// name must first be narrowed to one signature with a static_cast, as the LoadPlugin and
// SetTexture rows do; otherwise the call does not compile. Worked example with 8-byte pointers: an
// operation in slot 3 lies 24 bytes into the vtable, is stored as 25, and (25 - 1) / 8 gives 3
// again.
template <class Member>
long Slot(Member member) {
  // Stops the build where a member pointer has another size, for example one word, since the copy
  // below would then read past the argument. It checks the size only. The decoding also relies on
  // the virtual mark being the low bit of the first word, as it is on x86-64.
  static_assert(sizeof member == 2 * sizeof(uintptr_t), "an Itanium pointer to member function");
  // The first word holds either the function's address or the marked vtable offset. The second
  // holds the adjustment applied to the object pointer before the call; it is copied so that the
  // sizes match but has no part in the slot number.
  uintptr_t word[2];
  // C++ has no cast from a member pointer to an integer, so the bytes are copied. Reading them
  // through a uintptr_t pointer instead would break the aliasing rules, and an optimising compiler
  // could then return anything.
  std::memcpy(word, &member, sizeof word);
  // The low bit can tell the two forms apart because vtable offsets are multiples of the pointer
  // size, so offset plus one is odd, while function addresses are even in this representation. No
  // real slot is negative, so a row can expect -1 to demand that a member stays non-virtual.
  if ((word[0] & 1) == 0) return -1;  // not virtual
  // The offset counts from the point an object's vtable pointer refers to, which lies after the
  // type information. Slot 0 is therefore the first virtual function, not the first word of the
  // table in memory.
  return static_cast<long>((word[0] - 1) / sizeof(void *));
}

// Code already compiled against these classes calls by slot number, so a moved operation would
// make it call a different function with no error from compiler or linker. An override keeps the
// slot of the operation it overrides, which is why SchemeImpl::PreRenderCallback and
// Scheme::PreRenderCallback both expect 16. A new virtual in a base class shifts what its derived
// classes add: one more in Entity would move SessionView::Create from 5 to 6. Destructors have no
// address to take and so no row; the gaps in the numbers show their place.
TEST(SlotOrderTest, EveryVirtualOperationSitsInItsSlot) {
  using namespace velum;
  // Each row sets the slot the compiler really assigned beside a number written by hand, so the
  // expected column must not be adjusted just to make a failing row pass. Not each operation is
  // listed. Where some are left out, the rows on both sides fix how many lie between: Material has
  // 27 and 34, so exactly six operations fit there, and their order among themselves needs rows of
  // its own to be held.
  struct Row {
    // Printed when a row fails, since two bare numbers would not say which operation moved.
    // Overloads carry a word in brackets, such as (file) and (image), because the member name
    // alone would be ambiguous.
    const char *what;
    // Both are signed, and of the type Slot returns, so that -1 can be stored and compared like
    // any other value.
    long slot, expected;
  } rows[] = {
      {"Entity::_SetEntity", Slot(&Entity::_SetEntity), 0},
      {"Entity::SetEnabled", Slot(&Entity::SetEnabled), 3},
      {"Entity::SetEnabledFromState", Slot(&Entity::SetEnabledFromState), 4},
      {"Session::SetEnabled", Slot(&Session::SetEnabled), 3},
      {"SessionView::SetEnabledFromState", Slot(&SessionView::SetEnabledFromState), 4},
      {"SessionView::Create", Slot(&SessionView::Create), 5},
      {"SessionView::SetupDevice", Slot(&SessionView::SetupDevice), 6},
      {"SessionView::PhotoRender", Slot(&SessionView::PhotoRender), 7},
      {"SessionView::SketchRender", Slot(&SessionView::SketchRender), 8},
      {"SessionView::ProgressiveRender", Slot(&SessionView::ProgressiveRender), 9},
      {"SessionView::PostRender", Slot(&SessionView::PostRender), 10},
      {"SessionView::RealTimeRender", Slot(&SessionView::RealTimeRender), 11},
      {"SessionView::Repaint", Slot(&SessionView::Repaint), 12},
      {"SessionView::SetClipping", Slot(&SessionView::SetClipping), 13},
      {"RenderHelper::Render", Slot(&RenderHelper::Render), 2},
      {"RenderHelper::PostRender", Slot(&RenderHelper::PostRender), 3},
      {"RenderHelper::RealTimeRender", Slot(&RenderHelper::RealTimeRender), 4},
      {"RenderHelper::Repaint", Slot(&RenderHelper::Repaint), 5},
      {"RenderHelper::ApplyQuality", Slot(&RenderHelper::ApplyQuality), 6},
      {"RenderHelper::SetUpLightMaterials", Slot(&RenderHelper::SetUpLightMaterials), 7},
      {"RenderHelper::ApplyDepthOfField", Slot(&RenderHelper::ApplyDepthOfField), 8},
      {"RenderHelper::ApplyOrientation", Slot(&RenderHelper::ApplyOrientation), 9},
      {"RenderHelper::SetupFG", Slot(&RenderHelper::SetupFG), 10},
      {"RenderHelper::SetupSSAO", Slot(&RenderHelper::SetupSSAO), 11},
      {"PluginFactory slot 0", Slot(&PluginFactory::Registered), 0},
      {"PluginFactory::Terminate", Slot(&PluginFactory::Terminate), 1},
      {"PluginFactory::CreatePlugin", Slot(&PluginFactory::CreatePlugin), 2},
      {"PluginFactory slot 3", Slot(&PluginFactory::Started), 3},
      {"PluginFactory slot 4", Slot(&PluginFactory::Reserved), 4},
      {"PluginRegister::Find", Slot(&PluginRegister::Find), 2},
      {"PluginRegister::Clear", Slot(&PluginRegister::Clear), 3},
      {"PluginRegister::Delete", Slot(&PluginRegister::Delete), 4},
      {"PluginRegister::LoadPlugin(char)", Slot(static_cast<int (PluginRegister::*)(const char *)>(&PluginRegister::LoadPlugin)), 5},
      {"PluginRegister::LoadPlugin(wchar_t)", Slot(static_cast<int (PluginRegister::*)(wchar_t *)>(&PluginRegister::LoadPlugin)), 6},
      {"PluginRegisterImpl::_GetFactory", Slot(&PluginRegisterImpl::_GetFactory), 7},
      {"Bridge::Import", Slot(&Bridge::Import), 2},
      {"BridgeRegister::Find", Slot(&BridgeRegister::Find), 0},
      {"BridgeRegister::AddBridge", Slot(&BridgeRegister::AddBridge), 1},
      {"BridgeRegister::ContainsBridge", Slot(&BridgeRegister::ContainsBridge), 2},
      {"BridgeRegister::Import", Slot(&BridgeRegister::Import), 3},
      {"EntityFactory::Create", Slot(&EntityFactory::Create), 2},
      {"SchemeFactory::Create", Slot(&SchemeFactory::Create), 2},
      {"FactoryRegister::Find", Slot(&FactoryRegister::Find), 2},
      {"FactoryRegister::Clear", Slot(&FactoryRegister::Clear), 3},
      {"FactoryRegister::Delete", Slot(&FactoryRegister::Delete), 4},
      {"ExportHelper::Write", Slot(&ExportHelper::Write), 2},
      {"PickInfo::GetPickedPrim", Slot(&PickInfo::GetPickedPrim), 2},
      {"PickInfo::GetPickedMaterial", Slot(&PickInfo::GetPickedMaterial), 3},
      {"RenderInfo::ProgressBegin", Slot(&RenderInfo::ProgressBegin), 2},
      {"RenderInfo::ProgressPercent", Slot(&RenderInfo::ProgressPercent), 3},
      {"RenderInfo::ProgressEnd", Slot(&RenderInfo::ProgressEnd), 4},
      {"RenderInfo::ImageBegin", Slot(&RenderInfo::ImageBegin), 5},
      {"RenderInfo::ImageScanline", Slot(&RenderInfo::ImageScanline), 6},
      {"RenderInfo::ImageEnd", Slot(&RenderInfo::ImageEnd), 7},
      {"RenderInfo::RealTimeImageEnd", Slot(&RenderInfo::RealTimeImageEnd), 8},
      {"RenderInfo::Filename", Slot(&RenderInfo::Filename), 9},
      {"RenderInfo::Diagnostic", Slot(&RenderInfo::Diagnostic), 10},
      {"RenderInfo::OnShadowCreationFailed", Slot(&RenderInfo::OnShadowCreationFailed), 11},
      {"Scheme::SetEnabledFromState", Slot(&Scheme::SetEnabledFromState), 4},
      {"Scheme::GetAmbientLightStudioEntity", Slot(&Scheme::GetAmbientLightStudioEntity), 5},
      {"Scheme::GetFillLightStudioEntity", Slot(&Scheme::GetFillLightStudioEntity), 6},
      {"Scheme::GetRealTimeLightStudioEntity", Slot(&Scheme::GetRealTimeLightStudioEntity), 7},
      {"Scheme::GetKeyLightStudioEntity", Slot(&Scheme::GetKeyLightStudioEntity), 8},
      {"Scheme::GetNaturalLightStudioEntity", Slot(&Scheme::GetNaturalLightStudioEntity), 9},
      {"Scheme::GetForegroundEntity", Slot(&Scheme::GetForegroundEntity), 10},
      {"Scheme::GetEnvironmentEntity", Slot(&Scheme::GetEnvironmentEntity), 11},
      {"Scheme::GetBackgroundEntity", Slot(&Scheme::GetBackgroundEntity), 12},
      {"Scheme::GetControllerEntity", Slot(&Scheme::GetControllerEntity), 13},
      {"Scheme::GetSceneryEntity", Slot(&Scheme::GetSceneryEntity), 14},
      {"Scheme::SetSchemeInfo", Slot(&Scheme::SetSchemeInfo), 15},
      {"Scheme::PreRenderCallback", Slot(&Scheme::PreRenderCallback), 16},
      {"SchemeImpl::PreRenderCallback", Slot(&SchemeImpl::PreRenderCallback), 16},
      {"Material::SetPlainColour", Slot(&Material::SetPlainColour), 5},
      {"Material::SetTexture(file)", Slot(static_cast<KtStatus (Material::*)(void *, float, float, float, float *)>(&Material::SetTexture)), 7},
      {"Material::SetTexture(image)", Slot(static_cast<KtStatus (Material::*)(Image *, float, float, float, float *)>(&Material::SetTexture)), 8},
      {"Material::SetTransparencyTexture(image)", Slot(static_cast<KtStatus (Material::*)(Image *, float, float, int, int)>(&Material::SetTransparencyTexture)), 10},
      {"Material::SetBumpTexture(image)", Slot(static_cast<KtStatus (Material::*)(Image *, float, float, float, int)>(&Material::SetBumpTexture)), 12},
      {"Material::GetTextureRotation", Slot(&Material::GetTextureRotation), 18},
      {"Material::ReplaceMaterial", Slot(&Material::ReplaceMaterial), 23},
      {"Material::SetFinish(name)", Slot(static_cast<KtStatus (Material::*)(void *, ContentManager::ContentLocatorType)>(&Material::SetFinish)), 24},
      {"Material::SetFinish(iterator)", Slot(static_cast<KtStatus (Material::*)(ContentManager::ContentIterator *)>(&Material::SetFinish)), 25},
      {"Material::GetFinish", Slot(&Material::GetFinish), 26},
      {"Material::SetFinishShininess", Slot(&Material::SetFinishShininess), 27},
      {"Material::GetFinishTransmission", Slot(&Material::GetFinishTransmission), 34},
      {"Material::SetBump(name)", Slot(static_cast<KtStatus (Material::*)(void *)>(&Material::SetBump)), 35},
      {"Material::GetBump", Slot(&Material::GetBump), 37},
      {"Material::SetFinishConstant", Slot(&Material::SetFinishConstant), 38},
      {"Material::SetFinishLight", Slot(&Material::SetFinishLight), 44},
      {"Material::GetFinishLight", Slot(&Material::GetFinishLight), 45},
      {"Material::GetTextureFileName", Slot(&Material::GetTextureFileName), 46},
      {"Material::IsTransparent", Slot(&Material::IsTransparent), 50},
      {"Material::AddSticker", Slot(&Material::AddSticker), 53},
      {"MaterialImpl::AddSticker", Slot(&MaterialImpl::AddSticker), 53},
      {"Light::SetIntensity", Slot(&Light::SetIntensity), 5},
      {"Light::GetShadows", Slot(&Light::GetShadows), 10},
      {"Light::SetQuality", Slot(&Light::SetQuality), 18},
      {"Light::IsScattering", Slot(&Light::IsScattering), 24},
      {"Light::SetLightMaterial", Slot(&Light::SetLightMaterial), 25},
      {"LightImpl::GetLightMaterial", Slot(&LightImpl::GetLightMaterial), 26},
      {"DropScenery::SetEnabledFromState", Slot(&DropScenery::SetEnabledFromState), 4},
      {"DropScenery::EnableSunShadow", Slot(&DropScenery::EnableSunShadow), -1},
      {"ArchiveHandler::LoadArchive", Slot(&ArchiveHandler::LoadArchive), 2},
      {"ArchiveHandler::SaveArchive", Slot(&ArchiveHandler::SaveArchive), 3},
      {"ArchiveHandler::GetIterator", Slot(&ArchiveHandler::GetIterator), 4},
      {"Background::GetType", Slot(&Background::GetType), 5},
      {"Image3DBackground::GetType", Slot(&Image3DBackground::GetType), 5},
      {"PlainBackground::SetColour", Slot(&PlainBackground::SetColour), 6},
      {"PlainBackground::GetColour", Slot(&PlainBackground::GetColour), 7},
      {"GraduatedBackground::GetColours", Slot(&GraduatedBackground::GetColours), 7},
      {"HorizonBackground::SetBlend", Slot(&HorizonBackground::SetBlend), 7},
      {"HorizonBackground::GetColours", Slot(&HorizonBackground::GetColours), 9},
      {"ImageBackground::GetImage", Slot(&ImageBackground::GetImage), 6},
      {"ImageBackground::SetRotation", Slot(&ImageBackground::SetRotation), 11},
      {"ImageBackground::GetImageName", Slot(&ImageBackground::GetImageName), 15},
      {"ImageBackground::SetImage(file)", Slot(static_cast<KtStatus (ImageBackground::*)(void *)>(&ImageBackground::SetImage)), 16},
      {"ImageBackground::SetImage(image)", Slot(static_cast<KtStatus (ImageBackground::*)(Image *)>(&ImageBackground::SetImage)), 17},
      {"Image3DBackground::SetImage(image)", Slot(static_cast<KtStatus (Image3DBackground::*)(Image *)>(&Image3DBackground::SetImage)), 9},
      {"ImageReflection::GetImageName", Slot(&ImageReflection::GetImageName), 7},
      {"LightStudio::SetIntensityScale", Slot(&LightStudio::SetIntensityScale), 5},
      {"ArtificialLightStudio::AddFixedLight", Slot(&ArtificialLightStudio::AddFixedLight), 6},
      {"ArtificialLightStudio::GetRealTimeLight", Slot(&ArtificialLightStudio::GetRealTimeLight), 11},
      {"Foreground::GetType", Slot(&Foreground::GetType), 5},
      {"NaturalLightStudio::SetAltitudeAzimuth", Slot(&NaturalLightStudio::SetAltitudeAzimuth), 6},
      {"NaturalLightStudio::GetAltitudeAzimuth", Slot(&NaturalLightStudio::GetAltitudeAzimuth), 7},
      {"NaturalLightStudio::SetLocationTime", Slot(&NaturalLightStudio::SetLocationTime), 8},
      {"NaturalLightStudio::GetSunIntensity", Slot(&NaturalLightStudio::GetSunIntensity), 9},
      {"NaturalLightStudio::SetSunIntensity", Slot(&NaturalLightStudio::SetSunIntensity), 10},
      {"LightVector::AddLight", Slot(&NaturalLightStudioImpl::LightVector::AddLight), 2},
      {"LightVector::RemoveLight", Slot(&NaturalLightStudioImpl::LightVector::RemoveLight), 3},
      {"LightVector::CreateLightIterator", Slot(&NaturalLightStudioImpl::LightVector::CreateLightIterator), 4},
      {"LightIterator::GetFirst", Slot(&NaturalLightStudioImpl::LightIterator::GetFirst), 2},
      {"LightIterator::GetNext", Slot(&NaturalLightStudioImpl::LightIterator::GetNext), 3},
      {"LightIterator::IsEnd", Slot(&NaturalLightStudioImpl::LightIterator::IsEnd), 4},
      {"Camera::SetPinhole", Slot(&Camera::SetPinhole), 5},
      {"Camera::Orbit", Slot(&Camera::Orbit), 6},
      {"Camera::GetPinhole", Slot(&Camera::GetPinhole), 7},
      {"Camera::SetOpenGLMatrices", Slot(&Camera::SetOpenGLMatrices), 8},
      {"Camera::SetOrthographic", Slot(&Camera::SetOrthographic), 9},
      {"Camera::GetOpenGLMatrices", Slot(&Camera::GetOpenGLMatrices), 10},
      {"Camera::SetOpenGLViewingVolume", Slot(&Camera::SetOpenGLViewingVolume), 11},
      {"Camera::GetOpenGLViewingVolume", Slot(&Camera::GetOpenGLViewingVolume), 12},
      {"PickInfoImpl::GetPickedPrim", Slot(&PickInfoImpl::GetPickedPrim), 2},
      {"PickInfoImpl::GetPickedMaterial", Slot(&PickInfoImpl::GetPickedMaterial), 3},
      {"KcParameterHandler::GetWindowRect", Slot(&KcParameterHandler::GetWindowRect), 2},
      {"KcParameterHandler::AddStringParameter", Slot(&KcParameterHandler::AddStringParameter), 4},
      {"KcParameterHandler::AddInterfaceParameter", Slot(&KcParameterHandler::AddInterfaceParameter), 7},
      {"KcParameterHandler::AddNumericParameter", Slot(&KcParameterHandler::AddNumericParameter), 13},
      {"KcParameterHandler::AddVectorParameter", Slot(&KcParameterHandler::AddVectorParameter), 14},
      {"KcParameterHandler::AddNewParameter", Slot(&KcParameterHandler::AddNewParameter), 15},
      {"KcParameterHandler::SetPositions", Slot(&KcParameterHandler::SetPositions), 16},
      {"KcParameterHandler::AddParameter", Slot(&KcParameterHandler::AddParameter), 17},
      {"KcParameterBase::SetPBInfo", Slot(&KcParameterBase::SetPBInfo), 2},
      {"KcParameterBase::SetParamMode", Slot(&KcParameterBase::SetParamMode), 10},
      {"KcParameterBase::UpdateControls", Slot(&KcParameterBase::UpdateControls), 11},
      {"KcParameterBase::SendUpdateShaderMessage", Slot(&KcParameterBase::SendUpdateShaderMessage), 16},
      {"KcParameterBase::UpdateParameter(argument)",
       Slot(static_cast<KtStatus (KcParameterBase::*)(_KtEntity *, unsigned short, KtData *)>(&KcParameterBase::UpdateParameter)), 17},
      {"KcParameterBase::UpdateParameter(variable)",
       Slot(static_cast<KtStatus (KcParameterBase::*)(_KtEntity *, unsigned)>(&KcParameterBase::UpdateParameter)), 18},
      {"KcParameterBase::GetValue", Slot(&KcParameterBase::GetValue), 19},
      {"KcParameterBase::IsReadOnly", Slot(&KcParameterBase::IsReadOnly), 31},
      {"KcParameterBase::SetValue", Slot(&KcParameterBase::SetValue), 33},
      {"KcParameterBase::SetBuddyParameter", Slot(&KcParameterBase::SetBuddyParameter), 38},
      {"KcParameterBase::DataIsNumeric", Slot(&KcParameterBase::DataIsNumeric), -1},
      {"ContentIterator::SetEnabledFromState", Slot(&ContentManager::ContentIterator::SetEnabledFromState), 4},
      {"ContentIterator::GetFirstChild", Slot(&ContentManager::ContentIterator::GetFirstChild), -1},
      {"ContentManager::GetContentUtils", Slot(&ContentManager::GetContentUtils), 2},
      {"ContentManager::AddPack", Slot(&ContentManager::AddPack), 3},
      {"ContentManager::Terminate", Slot(&ContentManager::Terminate), 4},
      {"ContentManager::Initialise", Slot(&ContentManager::Initialise), 5},
      {"ContentManager::ResetTraversal", Slot(&ContentManager::ResetTraversal), 6},
      {"ContentManager::Find", Slot(&ContentManager::Find), 7},
      {"ContentManager::materialStandardIterator", Slot(&ContentManager::materialStandardIterator), 8},
      {"ContentManager::materialEnvironmentIterator", Slot(&ContentManager::materialEnvironmentIterator), 9},
      {"ContentManager::materialAdvancedIterator", Slot(&ContentManager::materialAdvancedIterator), 10},
      {"ContentManager::materialEnvironmentFinishesIterator", Slot(&ContentManager::materialEnvironmentFinishesIterator), 11},
      {"ContentManager::materialStandardFinishesIterator", Slot(&ContentManager::materialStandardFinishesIterator), 12},
      {"ContentManager::materialAdvancedFinishesIterator", Slot(&ContentManager::materialAdvancedFinishesIterator), 13},
      {"ContentManager::materialBumpsIterator", Slot(&ContentManager::materialBumpsIterator), 14},
      {"ContentManager::foregroundIterator", Slot(&ContentManager::foregroundIterator), 15},
      {"ContentManager::backgroundIterator", Slot(&ContentManager::backgroundIterator), 16},
      {"ContentManager::archetypeBackgroundIterator", Slot(&ContentManager::archetypeBackgroundIterator), 17},
      {"ContentManager::plainBackgroundIterator", Slot(&ContentManager::plainBackgroundIterator), 18},
      {"ContentManager::graduatedBackgroundIterator", Slot(&ContentManager::graduatedBackgroundIterator), 19},
      {"ContentManager::threegraduatedBackgroundIterator", Slot(&ContentManager::threegraduatedBackgroundIterator), 20},
      {"ContentManager::horizonBackgroundIterator", Slot(&ContentManager::horizonBackgroundIterator), 21},
      {"ContentManager::imageBackgroundIterator", Slot(&ContentManager::imageBackgroundIterator), 22},
      {"ContentManager::image3DBackgroundIterator", Slot(&ContentManager::image3DBackgroundIterator), 23},
      {"ContentManager::imageReflectionIterator", Slot(&ContentManager::imageReflectionIterator), 24},
      {"ContentManager::lightIterator", Slot(&ContentManager::lightIterator), 25},
      {"ContentManager::IESLightIterator", Slot(&ContentManager::IESLightIterator), 26},
      {"ContentManager::sceneryIterator", Slot(&ContentManager::sceneryIterator), 27},
      {"ContentManager::schemeInteriorIterator", Slot(&ContentManager::schemeInteriorIterator), 28},
      {"ContentManager::schemeExteriorIterator", Slot(&ContentManager::schemeExteriorIterator), 29},
      {"ContentManager::schemeProductIterator", Slot(&ContentManager::schemeProductIterator), 30},
      {"ContentManager::cameraIterator", Slot(&ContentManager::cameraIterator), 31},
      {"ContentManager::controllerIterator", Slot(&ContentManager::controllerIterator), 32},
      {"ContentManager::GetScheme", Slot(static_cast<Scheme *(ContentManager::*)(void *, ContentManager::ContentLocatorType)>(&ContentManager::GetScheme)), -1},
      {"Application::SetControl", Slot(&Application::SetControl), -1},
      {"NotificationHandler::SetRenderInfo", Slot(&NotificationHandler::SetRenderInfo), -1},
      {"Entity::IsEnabled", Slot(&Entity::IsEnabled), -1},
      {"Image::ReSize", Slot(&Image::ReSize), -1},
  };
  // A failed EXPECT lets the loop go on, so one run reports all the misplaced operations. The
  // pattern then points to the cause: a virtual inserted ahead of Camera::Orbit would give 7 where
  // 6 is expected, 8 where 7 is, and so on up to 13 for 12, and the first failing row of the class
  // marks the spot.
  for (const Row &r : rows) EXPECT_EQ(r.slot, r.expected) << r.what;
}

// The base render information answers as a front end that takes no image
// and handles nothing, whichever slot the handler calls through.
TEST(SlotOrderTest, TheBaseRenderInformationAnswersThroughItsSlots) {
  // Creating the base class itself compiles only while none of its operations is pure virtual.
  // Making one pure would break this line, and with it any front end that leaves that operation to
  // the base.
  velum::RenderInfo base;
  // Called through a pointer, the operations are subject to virtual dispatch; a call on the object
  // by name would be bound directly to the class's own function.
  velum::RenderInfo *info = &base;
  // Three floats are enough while only the returned value is tested. If the base ever read further
  // from this pointer, the array would have to grow with it.
  float pixel[3] = {0, 0, 0};
  // The three progress operations answer 0, while the image operations below answer 2, so the two
  // groups must not be given one common default. Equal answers inside a group also mean that two
  // swapped slots would go unnoticed here; the table in the test above is what holds the order.
  EXPECT_EQ(info->ProgressBegin(), 0);
  EXPECT_EQ(info->ProgressPercent(50.0f), 0);
  EXPECT_EQ(info->ProgressEnd(), 0);
  // ImageBegin, ImageScanline and ImageEnd each answer 2 on their own. The later two are still
  // called after the first has declined the image, which shows that their answers do not depend on
  // an image having been started.
  EXPECT_EQ(info->ImageBegin(64, 48, 0, 0), 2);
  EXPECT_EQ(info->ImageScanline(pixel, 0), 2);
  EXPECT_EQ(info->ImageEnd(), 2);
  // This operation has slot 8, apart from ImageEnd in slot 7, so a front end that overrides only
  // ImageEnd still gives the base answer of 2 here.
  EXPECT_EQ(info->RealTimeImageEnd(), 2);
  // The base offers no name, so a caller has to be ready for a null result. Only a null argument
  // is tried.
  EXPECT_EQ(info->Filename(nullptr), nullptr);
  // The parameter is not const, hence the cast. A string literal must not be written to, so this
  // call is valid only as long as the base leaves the text unchanged; otherwise the test would
  // need a writable array.
  EXPECT_EQ(info->Diagnostic(const_cast<char *>("text"), 1), 0);
  // The answer here is 1, unlike the 0 and 2 above. A front end that does not override this
  // operation passes that 1 on to its caller, so changing it to match the others would change
  // behaviour for such front ends.
  EXPECT_EQ(info->OnShadowCreationFailed(), 1);
}

}  // namespace
}  // namespace velum_test
