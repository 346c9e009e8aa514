// Material descriptions onto session-layer materials. A table of
// descriptions, each written by hand from the element vocabulary, and the
// calls a recording material must see in order; then, live on the
// first-image session with the pack "base": pack references by kind, the
// repository matched by name, the current snapshot's mirror that skips
// unchanged entries, and recording a material into the current snapshot.
#include <QDomElement>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "driver_fixture.h"
#include "snapshot_driver/vl_driver.h"
#include "tessera/manager.h"
#include "support/temp_folder.h"
#include "tessera/snapshot.h"

using driver_test::Described;
using driver_test::RecordingMaterial;
using tessera::TesseraDriver;
using Calls = std::vector<std::string>;

namespace {

// The text is pasted in unescaped, so callers pass only values that are legal inside a
// double-quoted attribute. Param("Width", "float", "2") gives a param element with name Width,
// type float and val 2.
std::string Param(const char *name, const char *type, const char *value) {
  return std::string("<param name=\"") + name + "\" type=\"" + type + "\" val=\"" + value + "\"/>";
}
// The shader colour is itself a param, with its parts as children. A plain colour and a map are
// therefore joined into one inner string, in the order the caller writes them.
std::string ShaderColour(const std::string &inner) {
  return "<param name=\"Colour\" type=\"shader\" val=\"colour\">" + inner + "</param>";
}
// The colour is one string of three numbers separated by spaces. The enabled flag stays text
// because it goes straight into the attribute, where "0" describes a colour that is present but
// switched off.
std::string Plain(const char *rgb, const char *enabled = "1") {
  return std::string("<plainColour enabled=\"") + enabled + "\">" + Param("Colour", "colour", rgb) + "</plainColour>";
}
// The S and T values differ on purpose, so swapped axes would show. Through the driver the five
// values become three calls: "SetTextureMapping 1 0", "SetTextureOffset 0.25 0.5" and
// "SetTextureRotation 30".
const std::string kPlacement = Param("S Reflect", "boolean", "1") + Param("T Reflect", "boolean", "0") +
                               Param("S Offset", "float", "0.25") + Param("T Offset", "float", "0.5") +
                               Param("Rotation", "float", "30");
// Width 2 and height 3 are fixed here, which is why each expected texture call reads "2 3" after
// the file name. The extra text lands inside the map element, where placement parameters or "Use
// Alpha" belong.
std::string Map(const char *file, const std::string &more, const char *enabled = "1") {
  return std::string("<map enabled=\"") + enabled + "\">" + Param("Texture", "string", file) +
         Param("Width", "float", "2") + Param("Height", "float", "3") + more + "</map>";
}
// Wraps the shader colour in the diffuse slot. The result serves both as a part of a material and,
// in the mapping mark test, as a whole document.
std::string Colour(const std::string &shader) { return "<colour><diffuse>" + ShaderColour(shader) + "</diffuse></colour>"; }

}  // namespace

TEST(DriverMaterials, DescriptionsBecomeTheseCallsInOrder) {
  // The values are all different, so two parameters taken in the wrong order change the recorded
  // call. They are also exact in binary floating point and print back as written. Ten parameters
  // give twelve numbers, since the light colour brings three.
  const std::string lit = Param("diffuse factor", "float", "0.5") + Param("specular factor", "float", "0.25") +
                          Param("transmission factor", "float", "0.125") + Param("mirror factor", "float", "0.0625") +
                          Param("roughness", "float", "0.75") + Param("refraction", "float", "1.5") +
                          Param("light intensity", "float", "40") + Param("object area", "float", "2") +
                          Param("object size", "float", "3") + Param("light colour", "colour", "1 0.5 0.25");
  // The call lists are compared whole, so a call that is missing, added or out of order fails the
  // case. An empty list states that the part must be left out altogether.
  struct Case {
    const char *what;
    std::string material;
    Calls calls;
  } cases[] = {
      {"a texture filtered by the enabled plain colour, which is set too",
       "<material>" + Colour(Plain("1 0 0") + Map("wood.jpg", kPlacement)) + "</material>",
       {"SetTexture wood.jpg 2 3 0 1 0 0", "SetTextureMapping 1 0", "SetTextureOffset 0.25 0.5",
        "SetTextureRotation 30", "SetPlainColour 1 0 0"}},
      {"a texture without a plain colour is filtered by white",
       "<material>" + Colour(Map("wood.jpg", "")) + "</material>", {"SetTexture wood.jpg 2 3 0 1 1 1"}},
      {"a disabled plain colour neither filters nor is set",
       "<material>" + Colour(Plain("1 0 0", "0") + Map("wood.jpg", "")) + "</material>",
       {"SetTexture wood.jpg 2 3 0 1 1 1"}},
      {"a disabled map is not applied", "<material>" + Colour(Plain("0 1 0") + Map("wood.jpg", "", "0")) + "</material>",
       {"SetPlainColour 0 1 0"}},
      {"finish kinds: Environment 4", R"(<material><finish refname="Chrome" subcat="Environment"/></material>)",
       {"SetFinish Chrome 4"}},
      {"finish kinds: Advanced 6", R"(<material><finish refname="Gold" subcat="Advanced"/></material>)",
       {"SetFinish Gold 6"}},
      {"finish kinds: any other 5", R"(<material><finish refname="Matte" subcat="Standard"/></material>)",
       {"SetFinish Matte 5"}},
      {"a lit appearance by its ten parameters", "<material><finish shaderClass=\"lit appearance\">" + lit + "</finish></material>",
       {"SetFinishLight 0.5 0.25 0.125 0.0625 0.75 1.5 40 2 3 1 0.5 0.25"}},
      {"a plain transparency takes its first component, the map unread",
       "<material><transparency>" + ShaderColour(Plain("0.25 0.5 0.5") + Map("mask.png", "")) + "</transparency></material>",
       {"SetTransparency 0.25"}},
      {"a transparency texture with alpha and the invert mask",
       "<material><transparency>" + Param("InvertMask", "boolean", "1") +
           ShaderColour(Map("mask.png", Param("Use Alpha", "boolean", "1"))) + "</transparency></material>",
       {"SetTransparencyTexture mask.png 2 3 1 1"}},
      {"a pack transparency is not applied",
       "<material><transparency refname=\"Glass\">" + ShaderColour(Plain("0.5 0.5 0.5")) + "</transparency></material>",
       {}},
      {"a pack bump and its height", "<material><bump refname=\"Dimples\">" + Param("Height", "float", "0.3") + "</bump></material>",
       {"SetBump Dimples", "SetBumpiness 0.3"}},
      {"a bump from the colour", "<material><bump>" + Param("Use Diffuse", "boolean", "1") + Param("Height", "float", "0.7") + "</bump></material>",
       {"SetBump From Colour Medium", "SetBumpiness 0.7"}},
      {"a bump texture places itself when the colour did not",
       "<material><bump>" + Param("Height", "float", "0.4") + ShaderColour(Map("bump.png", kPlacement)) + "</bump></material>",
       {"SetBumpTexture bump.png 2 3 0.4 0", "SetTextureMapping 1 0", "SetTextureOffset 0.25 0.5", "SetTextureRotation 30"}},
      {"after a placed colour texture the bump texture is not placed again",
       "<material>" + Colour(Map("wood.jpg", kPlacement)) + "<bump>" + Param("Height", "float", "0.4") +
           ShaderColour(Map("bump.png", Param("Rotation", "float", "90"))) + "</bump></material>",
       {"SetTexture wood.jpg 2 3 0 1 1 1", "SetTextureMapping 1 0", "SetTextureOffset 0.25 0.5",
        "SetTextureRotation 30", "SetBumpTexture bump.png 2 3 0.4 0"}},
      {"a bump without its height is not applied",
       "<material><bump>" + ShaderColour(Map("bump.png", "")) + "</bump></material>", {}},
      {"the base fills the parts the entry lacks, in the fixed order",
       "<material><bump refname=\"Dimples\"/>" + Colour(Plain("0 0 1")) +
           "<material><finish refname=\"Matte\"/>" + Colour(Plain("1 1 0")) + "<bump refname=\"Ridges\"/></material></material>",
       {"SetPlainColour 0 0 1", "SetFinish Matte 5", "SetBump Dimples"}},
  };
  // Document and recorder are built anew for each case, so no call from one description can appear
  // in the list of the next.
  for (const Case &c : cases) {
    Described<tessera::Material> d(c.material);
    RecordingMaterial material;
    // The result is 0 even where nothing is applied, as with the pack transparency or the bump
    // without a height. Only the recorded calls tell whether a part took effect.
    EXPECT_EQ(TesseraDriver::ApplyMaterial(&d.node, &material), 0) << c.what;
    EXPECT_EQ(material.calls, c.calls) << c.what;
  }
  // A null description is accepted: it reports success and must not touch the material.
  RecordingMaterial untouched;
  EXPECT_EQ(TesseraDriver::ApplyMaterial(nullptr, &untouched), 0);
  EXPECT_TRUE(untouched.calls.empty());
}

// The mark follows the placement, not the texture. The same map gives 1 with the five placement
// parameters and 0 without them. The table above expects a bump texture to place itself only when
// the colour has not already done so.
TEST(DriverMaterials, TheMappingMarkReportsAPlacedTexture) {
  struct Case {
    std::string colour;
    int mark;
  } cases[] = {{Colour(Map("wood.jpg", kPlacement)), 1}, {Colour(Map("wood.jpg", "")), 0}, {Colour(Plain("1 1 1")), 0}};
  for (const Case &c : cases) {
    Described<tessera::Colour> d(c.colour);
    RecordingMaterial material;
    // Cleared for each case, so a 1 can only have been written by ApplyColour during this call.
    int mark = 0;
    TesseraDriver::ApplyColour(&d.node, &material, &mark);
    EXPECT_EQ(mark, c.mark) << c.colour;
  }
}

namespace {

// The repository of a snapshot written by hand: an entry per session
// material of first-image ("red", "floor", "mirror") that the test names.
std::string Snapshot(const std::string &entries) {
  return "<snapshot name=\"s\"><materialRepository>" + entries + "</materialRepository></snapshot>";
}
// The link name is the key that is matched against the names of the session's materials.
// Entry("red", "0 0 1") describes the session material "red" turned blue.
std::string Entry(const char *link, const char *rgb) {
  return std::string("<material linkname=\"") + link + "\">" + Colour(Plain(rgb)) + "</material>";
}

// The start value of -1 lies outside the colours used in these tests, so an array left unwritten
// cannot pass for a real colour. The check is an EXPECT because a fatal assertion cannot be used
// in a function that returns a value.
std::vector<float> PlainOf(velum::Material *m) {
  float c[3] = {-1, -1, -1};
  EXPECT_EQ(m->GetPlainColour(c), 0u);
  return {c[0], c[1], c[2]};
}

}  // namespace

using DriverMaterialsLive = driver_test::LiveDriver;

TEST_F(DriverMaterialsLive, PackReferencesAreLookedUpByKind) {
  // The pack "base" holds "Plastic" among the standard materials only.
  struct Case {
    // The kind decides which of the pack's lists is searched. An empty one finds the same material
    // as "Standard", while the two other kinds miss although the name is right.
    const char *subcat;
    bool found;
  } cases[] = {{"Standard", true}, {"", true}, {"Advanced", false}, {"Environment", false}};
  for (const Case &c : cases) {
    // The entry also carries a green of its own. Without it, the empty call list expected for a
    // failed lookup would not show that a reference shuts out the entry's own colour.
    Described<tessera::Material> d(std::string("<material refname=\"Plastic\" subcat=\"") + c.subcat + "\">" +
                                   Colour(Plain("0 1 0")) + "</material>");
    // GetMaterial hands the material over to the caller, so it is held in a unique_ptr and
    // released at the end of each pass.
    std::unique_ptr<velum::Material> pack(TesseraDriver::GetMaterial(&d.node));
    EXPECT_EQ(pack != nullptr, c.found) << c.subcat;
    RecordingMaterial material;
    TesseraDriver::ApplyMaterial(&d.node, &material);
    // A reference replaces the whole material and nothing of its own is applied.
    EXPECT_EQ(material.calls, c.found ? Calls{"ReplaceMaterial Plastic"} : Calls{}) << c.subcat;
  }
  // Pack bumps and finishes go on a copy of the pack's standard "Plain"
  // (white); a bump the packs lack leaves it as it is.
  Described<tessera::Bump> bump("<bump refname=\"Dimples\"/>");
  std::unique_ptr<velum::Material> bumped(TesseraDriver::GetBump(&bump.node));
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(bumped, nullptr);
  EXPECT_EQ(PlainOf(bumped.get()), (std::vector<float>{1, 1, 1}));
}

TEST_F(DriverMaterialsLive, TheRepositoryMeetsSessionMaterialsByName) {
  // An unknown name yields null. That is what makes the two null checks below meaningful before
  // the pointers are used.
  ASSERT_EQ(TesseraDriver::SessGetMaterial(session.get(), QStringLiteral("none of these")), nullptr);
  velum::Material *red = TesseraDriver::SessGetMaterial(session.get(), QStringLiteral("red"));
  velum::Material *floor = TesseraDriver::SessGetMaterial(session.get(), QStringLiteral("floor"));
  ASSERT_NE(red, nullptr);
  ASSERT_NE(floor, nullptr);
  // Read before anything is applied, since "floor" gets no entry and can only be compared with its
  // own earlier state.
  const std::vector<float> floorBefore = PlainOf(floor);

  // "red" exists in both the entries and the session. "nobody" exists only in the entries, so it
  // must be passed over without an error and must not reach the mirror either.
  Described<tessera::SnapShot> d(Snapshot(Entry("red", "0 0 1") + Entry("nobody", "1 1 0")));
  tessera::SnapShot snapshot(d.node.GetDomNode());
  tessera::SnapShot current;
  // The mirror needs an element to write into. createElement makes one that belongs to the
  // document but is not inserted in its tree, so the applied snapshot does not gain a child.
  current.SetDomNode(d.document.createElement(QStringLiteral("snapshot")));
  EXPECT_EQ(TesseraDriver::ApplyMaterialRepository(snapshot.GetMaterialRepository(), &current, nullptr,
                                                   session.get(), view),
            0);
  EXPECT_EQ(PlainOf(red), (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(PlainOf(floor), floorBefore) << "no entry, no change";
  // The mirror records only entries that met a session material. Its copy of "red" is what the
  // second application below is compared with.
  tessera::Material *mirrored = current.GetMaterialRepository()->GetMaterial(QStringLiteral("red"));
  ASSERT_NE(mirrored, nullptr) << "the current snapshot holds what was applied";
  EXPECT_EQ(current.GetMaterialRepository()->GetMaterial(QStringLiteral("nobody")), nullptr);

  // Changed behind the mirror's back: applying the same entry again is
  // skipped, so the session material keeps the outside change.
  float green[3] = {0, 1, 0};
  // Green is neither the entry's blue nor a colour the driver was given, so the colour read
  // afterwards shows who wrote last.
  ASSERT_EQ(red->SetPlainColour(green), 0u);
  TesseraDriver::ApplyMaterialRepository(snapshot.GetMaterialRepository(), &current, nullptr, session.get(), view);
  EXPECT_EQ(PlainOf(red), (std::vector<float>{0, 1, 0}));
  // Without a mirror the entry is applied.
  TesseraDriver::ApplyMaterialRepository(snapshot.GetMaterialRepository(), nullptr, nullptr, session.get(), view);
  EXPECT_EQ(PlainOf(red), (std::vector<float>{0, 0, 1}));
}

TEST_F(DriverMaterialsLive, RecordingBuildsTheEntrysBaseAndRenamesArchiveNodes) {
  // The manager's default archive, written here: a "Smooth" bump and two finishes.
  const std::filesystem::path root = velum_test::TempName("tsr_archive");
  // An output stream does not create directories, so the folder must exist before the archive is
  // opened.
  std::filesystem::create_directories(root / "xml");
  {
    // The stream lives in a block of its own. Its destructor flushes and closes the archive before
    // Initialise reads it.
    std::ofstream kvx(root / "xml" / "Default.kvx");
    kvx << "<snapRoot type=\"Pelorin\" unitsScale=\"1\"><bumps><bump name=\"Smooth\" refname=\"Smooth\"/></bumps>"
           "<finishes><finish name=\"Matte\" refname=\"Matte\"/><finish name=\"Satin\" refname=\"Satin\"/>"
           "</finishes></snapRoot>";
  }
  tessera::TesseraManager manager;
  ASSERT_EQ(manager.Initialise(1, 0, QString::fromStdString(root.string())), 0);
  tessera::MaterialRepository *repository = manager.GetCurrentSnapShot()->GetMaterialRepository();

  auto red = Named("red");
  // The state is what the fake material reports when the driver reads it. The calls list collects
  // what the driver sets on it in return, so both directions are seen on one object.
  driver_test::MaterialState &s = red->state;
  s.texture = "wood.jpg", s.textureSize[0] = 2, s.textureSize[1] = 3;
  s.mapping[0] = 1, s.offset[0] = 0.25f, s.offset[1] = 0.5f, s.rotation = 30;
  // The filter and the plain colour differ so that the recorded value tells its source. A grey of
  // 0.5 comes from the filter, a red from the plain colour.
  s.filter[0] = s.filter[1] = s.filter[2] = 0.5f;
  s.plain[0] = 1, s.plain[1] = s.plain[2] = 0;  // not what a textured colour records
  s.transparency = 0.25f, s.transparencyStatus = 0;
  // The archive has a single bump, "Smooth". It is expected to stand in for the unknown name,
  // which is why "SetBump Smooth" is applied back below.
  s.bump = "Knobbly";  // not in the archive
  // The second of the two finishes, so finding it proves a match by name and not just the first
  // entry taken.
  s.finish = "Satin";
  // The second pass meets an archive whose bump the first pass has already renamed and a
  // repository that already has the entry. It must still give the same calls and add nothing.
  for (int pass = 0; pass < 2; ++pass) {
    // The recorder keeps adding to its list, so without this the second pass would be compared
    // with both passes' calls.
    red->calls.clear();
    TesseraDriver::AddUpdateMaterialFromVLMaterial(&manager, red.get());
    // Each part recorded is applied back, except a pack finish found by name.
    EXPECT_EQ(red->calls, (Calls{"SetTexture wood.jpg 2 3 0 0.5 0.5 0.5", "SetTextureMapping 1 0",
                                 "SetTextureOffset 0.25 0.5", "SetTextureRotation 30", "SetPlainColour 0.5 0.5 0.5",
                                 "SetTransparency 0.25", "SetBump Smooth"}))
        << pass;
  }
  EXPECT_EQ(repository->GetNumMaterials(), 1) << "recorded twice, one entry";
  tessera::Material *entry = repository->GetMaterial(QStringLiteral("red"));
  ASSERT_NE(entry, nullptr);
  // The recorded parts are read from the material nested in the entry, not from the entry itself.
  tessera::Material *base = entry->GetBaseMaterial();
  ASSERT_NE(base, nullptr);
  // Only direct children are counted. GetBaseMaterial returns a single node and so could not
  // reveal a second base left over from the first pass.
  int bases = 0;
  for (QDomElement e = entry->GetDomNode().firstChildElement(QStringLiteral("material")); !e.isNull();
       e = e.nextSiblingElement(QStringLiteral("material")))
    ++bases;
  EXPECT_EQ(bases, 1) << "the base is rebuilt, not added";
  float c[3] = {};
  tessera::ShaderColour *colour = base->GetColour(0)->GetDiffuse()->GetColour();
  ASSERT_NE(colour->GetPlainColour(0), nullptr);
  ASSERT_EQ(colour->GetPlainColour(0)->GetColour(c), 0);
  EXPECT_EQ(std::vector<float>(c, c + 3), (std::vector<float>{0.5f, 0.5f, 0.5f})) << "the filter colour";
  ASSERT_NE(colour->GetMap(0), nullptr);
  EXPECT_EQ(colour->GetMap(0)->GetTexture(), QStringLiteral("wood.jpg"));
  // The single transparency of 0.25 is stored as a grey with three equal components. That suits
  // the way back, where a plain transparency is taken from its first component.
  ASSERT_EQ(base->GetTransparency(0)->GetColour()->GetPlainColour(0)->GetColour(c), 0);
  EXPECT_EQ(std::vector<float>(c, c + 3), (std::vector<float>{0.25f, 0.25f, 0.25f}));
  // Starting at -1 shows that the 0 below was really read from the node.
  int invert = -1;
  EXPECT_EQ(base->GetTransparency(0)->GetInvertMask(&invert), 0);
  EXPECT_EQ(invert, 0);
  ASSERT_NE(base->GetBump(0), nullptr);
  // Name and reference name part ways here. The name is the one the session material used, and the
  // reference name is the archive entry that took its place.
  EXPECT_EQ(base->GetBump(0)->GetName(), QStringLiteral("Knobbly"));
  EXPECT_EQ(base->GetBump(0)->GetRefName(), QStringLiteral("Smooth"));
  // Found by its reference name, which the renaming leaves alone. The name argument is empty
  // because the node no longer carries its old one.
  tessera::TesseraNode *smooth = manager.FindTesseraNodeFromType(QStringLiteral("bumps"), QString(), QStringLiteral("Smooth"));
  ASSERT_NE(smooth, nullptr);
  EXPECT_EQ(smooth->GetName(), QStringLiteral("Knobbly")) << "the archive's node is renamed in place";
  ASSERT_NE(base->GetFinish(), nullptr);
  EXPECT_EQ(base->GetFinish()->GetRefName(), QStringLiteral("Satin"));

  // A light: the archive's "Matte" becomes the lit appearance, its ten values written and applied back.
  auto lamp = Named("lamp");
  lamp->state.light = 1, lamp->state.lightStatus = 0;
  // Nine of the ten light parameters, in the order in which SetFinishLight prints them. The light
  // colour is the tenth and is held in a separate field.
  const float values[9] = {0.5f, 0.25f, 0.125f, 0.0625f, 0.75f, 1.5f, 40, 2, 3};
  std::copy(values, values + 9, lamp->state.lightFinish);
  // Only the middle component is changed. The expected colour "1 0.5 1" shows that the other two
  // already stood at 1.
  lamp->state.lightColour[1] = 0.5f;
  TesseraDriver::AddUpdateMaterialFromVLMaterial(&manager, lamp.get());
  // Taking the last element of an empty vector is undefined, so this check is fatal. Only the last
  // call is compared, as the light finish comes after the calls for the other parts.
  ASSERT_FALSE(lamp->calls.empty());
  EXPECT_EQ(lamp->calls.back(), "SetFinishLight 0.5 0.25 0.125 0.0625 0.75 1.5 40 2 3 1 0.5 1");
  tessera::Finish *lit = repository->GetMaterial(QStringLiteral("lamp"))->GetBaseMaterial()->GetFinish();
  ASSERT_NE(lit, nullptr);
  EXPECT_EQ(lit->GetShaderClass(), QStringLiteral("lit appearance"));
  float intensity = 0;
  // Read from the written parameters and not from the lamp, so this proves that the value reached
  // the node as well as the call.
  EXPECT_EQ(lit->GetParamHelper().GetValFloat(QStringLiteral("light intensity"), &intensity), 0);
  EXPECT_EQ(intensity, 40);
  // As with the bump, the archive's own node carries the new name while its reference name still
  // finds it.
  tessera::TesseraNode *matte = manager.FindTesseraNodeFromType(QStringLiteral("finishes"), QString(), QStringLiteral("Matte"));
  ASSERT_NE(matte, nullptr);
  EXPECT_EQ(matte->GetName(), QStringLiteral("lit appearance"));
  std::filesystem::remove_all(root);
}
