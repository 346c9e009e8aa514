// The vocabulary: a palette written by hand (data/palette.kvx) loads into
// the classes the element table names, saves back equal under xmllint's
// canonical form whatever its input encoding, and the palette containers
// hold what the containment table allows.
#include <functional>
#include <map>
#include <set>

#include "support/files_support.h"
#include "support/locale_support.h"
#include "tessera_test.h"

using tessera::TesseraNode;
using tessera::TesseraSchema;
using tessera_test::Run;

namespace {

const std::string kPalette = std::string(TESSERA_TEST_DATA) + "/palette.kvx";

// Every node of the tree, depth first, each made by navigation.
void Walk(TesseraNode *node, const std::function<void(TesseraNode *)> &visit) {
  // Siblings go by the loop and children by recursion, so the call depth follows the tree's depth.
  // GetNext is read after the visit and the descent, so a visitor must leave its node linked.
  for (TesseraNode *n = node; n != nullptr; n = n->GetNext()) {
    // The visitor runs before the walk asks this node for a child. The loading test depends on
    // that order when it uses PeekChild to see whether a child had been made already.
    visit(n);
    if (TesseraNode *child = n->GetChild(1, 1)) Walk(child, visit);
  }
}

// The typed tests that accept a node, by name.
std::string Accepted(TesseraNode *n) {
  using S = TesseraSchema;
  // The table is built on the first call and kept. Its order fixes the order of the joined names:
  // Param stands before ShaderColour, so a node that both accept reads Param+ShaderColour, as the
  // expected map spells it.
  static const std::pair<const char *, std::function<bool(TesseraNode *)>> tests[] = {
      {"Scheme", [](TesseraNode *x) { return S::isNodeScheme(x) != nullptr; }},
      {"Background", [](TesseraNode *x) { return S::isNodeBackground(x) != nullptr; }},
      {"Foreground", [](TesseraNode *x) { return S::isNodeForeground(x) != nullptr; }},
      {"Camera", [](TesseraNode *x) { return S::isNodeCamera(x) != nullptr; }},
      {"Lens", [](TesseraNode *x) { return S::isNodeLens(x) != nullptr; }},
      {"AspectRatio", [](TesseraNode *x) { return S::isNodeAspectRatio(x) != nullptr; }},
      {"AspectRatioOrient", [](TesseraNode *x) { return S::isNodeAspectRatioOrient(x) != nullptr; }},
      {"Scenery", [](TesseraNode *x) { return S::isNodeScenery(x) != nullptr; }},
      {"SnapShotSettings", [](TesseraNode *x) { return S::isNodeSnapShotSettings(x) != nullptr; }},
      {"RenderTargets", [](TesseraNode *x) { return S::isNodeRenderTargets(x) != nullptr; }},
      {"RenderTarget", [](TesseraNode *x) { return S::isNodeRenderTarget(x) != nullptr; }},
      {"NaturalLightStudio", [](TesseraNode *x) { return S::isNodeNaturalLightStudio(x) != nullptr; }},
      {"MaterialRepository", [](TesseraNode *x) { return S::isNodeMaterialRepository(x) != nullptr; }},
      {"Material", [](TesseraNode *x) { return S::isNodeMaterial(x) != nullptr; }},
      {"Colour", [](TesseraNode *x) { return S::isNodeColour(x) != nullptr; }},
      {"Finish", [](TesseraNode *x) { return S::isNodeFinish(x) != nullptr; }},
      {"Bump", [](TesseraNode *x) { return S::isNodeBump(x) != nullptr; }},
      {"Transparency", [](TesseraNode *x) { return S::isNodeTransparency(x) != nullptr; }},
      {"ShaderDiffuse", [](TesseraNode *x) { return S::isNodeShaderDiffuse(x) != nullptr; }},
      {"ShaderPlainColour", [](TesseraNode *x) { return S::isNodeShaderPlainColour(x) != nullptr; }},
      {"ShaderMap", [](TesseraNode *x) { return S::isNodeShaderMap(x) != nullptr; }},
      {"Param", [](TesseraNode *x) { return S::isNodeParam(x) != nullptr; }},
      {"ShaderColour", [](TesseraNode *x) { return S::isNodeShaderColour(x) != nullptr; }},
      {"SnapShot", [](TesseraNode *x) { return S::isNodeSnapShot(x) != nullptr; }},
      {"SnapShots", [](TesseraNode *x) { return S::isNodeSnapShots(x) != nullptr; }},
      {"dir", [](TesseraNode *x) { return S::isNodeDir(x) != nullptr; }},
      {"materials", [](TesseraNode *x) { return S::isNodeMaterials(x) != nullptr; }},
      {"colours", [](TesseraNode *x) { return S::isNodeColours(x) != nullptr; }},
      {"finishes", [](TesseraNode *x) { return S::isNodeFinishes(x) != nullptr; }},
      {"bumps", [](TesseraNode *x) { return S::isNodeBumps(x) != nullptr; }},
      {"transparencies", [](TesseraNode *x) { return S::isNodeTransparencies(x) != nullptr; }},
      {"backgrounds", [](TesseraNode *x) { return S::isNodeBackgrounds(x) != nullptr; }},
      {"foregrounds", [](TesseraNode *x) { return S::isNodeForegrounds(x) != nullptr; }},
      {"cameras", [](TesseraNode *x) { return S::isNodeCameras(x) != nullptr; }},
      {"schemes", [](TesseraNode *x) { return S::isNodeSchemes(x) != nullptr; }},
  };
  std::string out;
  for (const auto &t : tests)
    if (t.second(n)) out += (out.empty() ? "" : "+") + std::string(t.first);
  // The word plain says only that none of the listed tests took the node; it says nothing of the
  // node's C++ class.
  return out.empty() ? "plain" : out;
}

class TesseraSchemaTest : public tessera_test::HandlerTest {};

TEST_F(TesseraSchemaTest, AHandWrittenPaletteLoadsIntoTheTypedClasses) {
  TesseraNode *root = tessera::GetDirectoryHandler()->LoadArchive(QString::fromStdString(kPalette));
  // Walk visits nothing when given null, so without this stop a failed load would show only later,
  // as an empty map of kinds.
  ASSERT_NE(root, nullptr);
  // Each element name maps to the distinct answers of Accepted. Repeated elements collapse into
  // one entry, so how often a name occurs is not checked.
  std::map<std::string, std::set<std::string>> kinds;
  std::set<std::string> eager;
  Walk(root, [&](TesseraNode *n) {
    if (!n->GetDomNode().isElement()) return;
    kinds[n->GetNodeName().toStdString()].insert(Accepted(n));
    // PeekChild reports a child without making one. It has to be asked here, before Walk calls
    // GetChild on the node; afterwards a node with children would look eager whatever its kind.
    if (n->PeekChild() != nullptr) eager.insert(n->GetNodeName().toStdString());
  });
  // From the element table: the class the factory makes for each element
  // reached by navigation; the snapshot's own children are plain until
  // the snapshot makes them, and so are names outside the vocabulary.
  const std::map<std::string, std::set<std::string>> expected = {
      {"snapRoot", {"plain"}},
      {"materials", {"materials"}},
      {"dir", {"dir"}},
      {"material", {"Material"}},
      {"param", {"Param", "Param+ShaderColour", "plain"}},
      {"colour", {"Colour"}},
      {"diffuse", {"ShaderDiffuse"}},
      {"plainColour", {"ShaderPlainColour"}},
      {"map", {"ShaderMap"}},
      {"finish", {"Finish"}},
      {"bump", {"Bump"}},
      {"transparency", {"Transparency"}},
      {"colours", {"colours"}},
      {"finishes", {"finishes"}},
      {"bumps", {"bumps"}},
      {"transparencies", {"transparencies"}},
      {"cameras", {"cameras"}},
      {"camera", {"Camera"}},
      {"lens", {"Lens"}},
      {"backgrounds", {"backgrounds"}},
      {"background", {"Background"}},
      {"foregrounds", {"foregrounds"}},
      {"foreground", {"plain"}},
      {"schemes", {"schemes"}},
      {"scheme", {"Scheme"}},
      {"snapshots", {"plain"}},
      {"snapshot", {"SnapShot"}},
      // A snapshot makes its children's nodes itself, typed.
      {"scenery", {"Scenery"}},
      {"snapShotSettings", {"SnapShotSettings"}},
      {"renderTargets", {"RenderTargets"}},
      {"renderTarget", {"RenderTarget"}},
      {"naturalLightStudio", {"NaturalLightStudio"}},
      {"artificialLightStudio", {"plain"}},  // a class the schema has no test for
      {"materialRepository", {"MaterialRepository"}},
      {"aspectratio", {"AspectRatio"}},
      {"aspectratioorient", {"AspectRatioOrient"}},
      {"vendorExtension", {"plain"}},
      {"v:item", {"plain"}},
      {"Camera", {"plain"}},
  };
  // The maps must match in both directions: a tag in the palette without a row fails, and so does
  // a row whose tag the palette lacks. A new element in the palette therefore needs a row here.
  EXPECT_EQ(kinds, expected);
  // The eager kinds come with their children made; a material does not.
  for (const char *kind : {"background", "camera", "diffuse", "plainColour", "map"}) EXPECT_EQ(eager.count(kind), 1u) << kind;
  TesseraNode *chrome = nullptr;
  Walk(root, [&](TesseraNode *n) {
    if (n->GetName() == "Chrome" && chrome == nullptr) chrome = n;
  });
  ASSERT_NE(chrome, nullptr);
  float reflectivity = 0, lo = 0, hi = 0;
  EXPECT_EQ(chrome->GetParamHelper().GetValFloat("Reflectivity", &reflectivity), 0);
  EXPECT_FLOAT_EQ(reflectivity, 0.8f);
  EXPECT_EQ(chrome->GetParamHelper().GetParam("Reflectivity")->GetFloatRange(&lo, &hi), 0);
  // The value 0.8 lies outside its own range of 0.4 to 0.6, so these checks also show that reading
  // the value does not clamp it to the range.
  EXPECT_FLOAT_EQ(lo, 0.4f);
  EXPECT_FLOAT_EQ(hi, 0.6f);
}

// The canonical form of a file by xmllint, blank text between elements
// dropped (the library writes its own indentation).
std::string Canonical(const std::string &path) {
  int status = -1;
  // The second xmllint writes canonical XML, which is UTF-8 without a declaration and with sorted
  // attributes, so files in different encodings compare as strings. A pipeline ends with the
  // status of its last command; a parse failure in the first stage shows because the second then
  // gets no document. The path stands in single quotes and must contain none.
  std::string out = tessera_test::Run("xmllint --noblanks '" + path + "' | xmllint --c14n - 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

TEST_F(TesseraSchemaTest, LoadAndSaveGiveBackTheInputInEveryUnicodeEncoding) {
  velum_test::ScratchFolder folder;
  const std::string utf8 = velum_test::ReadFile(kPalette);
  ASSERT_FALSE(utf8.empty());
  // Swaps the first UTF-8 in the text, expected to be the one in the XML declaration, for another
  // name. The palette must have that spelling: otherwise find returns npos and replace throws
  // std::out_of_range.
  auto declared = [&](const char *encoding) {
    std::string text = utf8;
    text.replace(text.find("UTF-8"), 5, encoding);
    return text;
  };
  // The declared name leaves the byte order open, since the mark in front gives it. iconv writes
  // no mark when its target names the order, so each is added by hand. The UTF-32 marks contain
  // zero bytes and need their length of 4: from a bare literal the little-endian one would end
  // after two bytes and the big-endian one would be empty.
  const struct {
    const char *name;
    std::string bytes;
  } inputs[] = {
      {"utf8", utf8},
      {"utf8-bom", "\xEF\xBB\xBF" + utf8},
      {"utf16le", "\xFF\xFE" + velum_test::Iconv("UTF-16LE", "UTF-8", declared("UTF-16"))},
      {"utf16be", "\xFE\xFF" + velum_test::Iconv("UTF-16BE", "UTF-8", declared("UTF-16"))},
      {"utf32le", std::string("\xFF\xFE\0\0", 4) + velum_test::Iconv("UTF-32LE", "UTF-8", declared("UTF-32"))},
      {"utf32be", std::string("\0\0\xFE\xFF", 4) + velum_test::Iconv("UTF-32BE", "UTF-8", declared("UTF-32"))},
  };
  const std::string reference = Canonical(kPalette);
  for (const auto &input : inputs) {
    const std::string path = folder / (std::string(input.name) + ".kvx");
    { std::ofstream(path, std::ios::binary) << input.bytes; }
    const QString qpath = QString::fromStdString(path);
    TesseraNode *root = tessera::GetDirectoryHandler()->LoadArchive(qpath);
    ASSERT_NE(root, nullptr) << input.name;
    // The visitor does nothing, but the walk makes the nodes of the tree, so the comparison below
    // would show a change to the document caused by making them.
    Walk(root, [](TesseraNode *) {});
    // The save goes over the input file. The test must stop if it fails, because the file would
    // still hold the input and could compare equal to the reference.
    ASSERT_TRUE(tessera::GetDirectoryHandler()->SaveArchive(qpath)) << input.name;
    const std::string saved = velum_test::ReadFile(path);
    EXPECT_NE(saved.substr(0, 3), "\xEF\xBB\xBF") << input.name << ": no byte-order mark is written";
    // One level below the root means a newline and three spaces. Finding these bytes also rules
    // out UTF-16 output, which would have a zero byte beside each character.
    EXPECT_NE(saved.find("\n   <materials"), std::string::npos) << input.name << ": indented by 3";
    int status = -1;
    // The comma operator runs the command first and then yields the status it filled in; the inner
    // parentheses keep this one macro argument.
    EXPECT_EQ((tessera_test::Run("xmllint --noout '" + path + "' 2>&1", &status), status), 0) << input.name << "\n" << saved;
    EXPECT_EQ(Canonical(path), reference) << input.name;
  }
}

TEST(TesseraSchemaRules, CanAddNodeFollowsTheContainmentTable) {
  QDomDocument document = tessera_test::Parse(
      "<r><dir/><materials/><bumps/><snapshots/><material/><bump/><finish/><colour/><transparency/><camera/>"
      "<cameras/><Camera/></r>");
  TesseraNode root;
  root.SetDomNode(document.documentElement());
  std::map<std::string, TesseraNode *> n;
  // The keys are case-sensitive tags, so camera and Camera stay apart. A tag repeated in the text
  // above would overwrite the earlier pointer.
  for (TesseraNode *c = root.GetChild(1, 1); c != nullptr; c = c->GetNext()) n[c->GetNodeName().toStdString()] = c;
  // The pairs have a direction and an exact case: bumps takes a dir while material does not, and
  // cameras takes camera but refuses Camera, which dir accepts.
  const struct {
    const char *container, *item;
    bool allowed;
  } cases[] = {
      {"dir", "snapshots", true}, {"dir", "Camera", true},       {"bumps", "dir", true},
      {"bumps", "bump", true},    {"bumps", "material", false},  {"materials", "material", true},
      {"material", "dir", false}, {"material", "bump", true},    {"material", "finish", true},
      {"material", "colour", true}, {"material", "transparency", true}, {"material", "camera", false},
      {"snapshots", "dir", false}, {"cameras", "camera", true},  {"cameras", "Camera", false},
      {"Camera", "dir", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(TesseraSchema::canAddNode(n.at(c.container), n.at(c.item)), c.allowed) << c.container << " / " << c.item;
  root.SetDomNode(QDomNode());
}

}  // namespace

namespace {

TEST(TesseraSchemaRules, DirectoryAndAlbumInfoNodesWorkOnCopiesOfTheirSource) {
  QDomDocument document = tessera_test::Parse(
      "<r><dir name='Folder'><material/></dir><album><param name='Location' type='string' val='Here'/></album>"
      "<album><param name='Other' type='string' val='x'/></album></r>");
  TesseraNode root;
  root.SetDomNode(document.documentElement());
  TesseraNode *dir = root.GetChild(1, 1);
  ASSERT_NE(TesseraSchema::isNodeDir(dir), nullptr);
  EXPECT_NE(dynamic_cast<tessera::Directory *>(dir), nullptr);
  {
    tessera::Directory copy(dir);
    EXPECT_TRUE(copy.GetDomNode().parentNode().isNull()) << "attached nowhere";
    copy.SetName("Changed");
    EXPECT_EQ(dir->GetName(), "Folder");
    EXPECT_EQ(copy.GetDomNode().firstChild().nodeName(), "material") << "a deep copy";
  }
  tessera::AlbumInfo album(dir->GetNext());
  EXPECT_EQ(album.GetLocation(), "Here");
  EXPECT_EQ(album.SetLocation("There"), 0);
  EXPECT_EQ(album.GetLocation(), "There");
  // The source is read again through its own node: the new location went to the album's copy
  // alone.
  EXPECT_EQ(dir->GetNext()->GetParamHelper().GetParam("Location")->GetValString(), "Here");
  tessera::AlbumInfo bare(dir->GetNext()->GetNext());
  // This album has only the parameter Other. Setting a location it lacks returns 2 instead of
  // creating the parameter, and reading one gives an empty string.
  EXPECT_EQ(bare.SetLocation("There"), 2);
  EXPECT_EQ(bare.GetLocation(), "");
  EXPECT_EQ(bare.GetDomNode().childNodes().count(), 1) << "nothing is added";
  tessera::AlbumInfo none(nullptr);
  EXPECT_TRUE(none.GetDomNode().isNull());
  root.SetDomNode(QDomNode());
}

}  // namespace
