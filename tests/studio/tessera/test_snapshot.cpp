// Snapshots: the members read from a hand-written element (once), get-or-
// create, the taking-over and copying Adds, the file names, the snapshot
// as a document of its own (re-read into an equal snapshot, and well formed
// for xmllint) and the collections.
#include <fstream>
#include <memory>

#include "support/files_support.h"
#include "tessera/manager.h"
#include "tessera_test.h"

using namespace tessera;
using tessera_test::Canon;
using tessera_test::ChainAndDom;
using tessera_test::Parse;

namespace {

// The tests depend on details of this text: two camera elements, no artificialLightStudio, a
// background nested in the scheme, and a slash in the snapshot's name and a colon in the short
// file name, which both need escaping. Change it together with the expected strings below.
const char *kSnapshot = R"(<snapRoot unitsScale="1"><snapshot name="Front/Back" ImageBorder="0">
  <camera name="first"/>
  <scheme name="Studio"><background subcat="Plain"><param name="Colour" type="colour" val="0 0 0"/></background></scheme>
  <background subcat="Image"><param name="File Name" type="string" val="C:/Backdrops/Sky.JPG"/></background>
  <foreground subcat="Depth Cue"><param name="Near" type="float" val="1"/></foreground>
  <naturalLightStudio><param name="Enabled" type="boolean" val="1"/></naturalLightStudio>
  <camera name="second"><param name="Field Of View" type="float" val="30"/></camera>
  <lens><param name="Angle" type="float" val="50"/></lens>
  <snapShotSettings><param name="Session Folder" type="string" val="/sessions/a"/></snapShotSettings>
  <scenery><param name="Drop Shadow" type="boolean" val="0"/></scenery>
  <materialRepository><material linkname="Body" refname="Oak"/><material linkname="Glass"/></materialRepository>
  <renderTargets><renderTarget subcat="Image"><param name="Short Filename" type="string" val="out:1.jpg"/></renderTarget>
    <renderTarget subcat="Image"/></renderTargets>
</snapshot></snapRoot>)";

// Every member's element as canonical text, in member order.
std::string Members(SnapShot &s) {
  std::string out;
  // The list names its element type because the members have different pointer types. A null
  // member still gives a line, a dash, so the text has ten lines in a fixed order and two
  // snapshots compare member by member.
  for (TesseraNode *n : std::initializer_list<TesseraNode *>{s.scheme, s.background, s.foreground, s.naturalLightStudio,
                                                            s.artificialLightStudio, s.camera, s.snapShotSettings,
                                                            s.materialRepository, s.renderTargets, s.scenery})
    out += (n != nullptr ? Canon(n->GetDomNode()) : std::string("-")) + "\n";
  return out;
}

}  // namespace

// The file name test expects no snapshots folder at its start, and that setting lives in the
// directory handler the tests share.
class TesseraSnapShot : public tessera_test::HandlerTest {};

TEST_F(TesseraSnapShot, MembersAreReadOnceTheLaterElementWinning) {
  QDomDocument d = Parse(kSnapshot);
  SnapShot s(d.documentElement().firstChildElement());
  ASSERT_NE(s.camera, nullptr);
  EXPECT_EQ(s.camera->GetName(), "second");
  EXPECT_EQ(s.artificialLightStudio, nullptr);
  EXPECT_EQ(s.materialRepository->GetNumMaterials(), 2);
  EXPECT_EQ(s.renderTargets->GetFirstRenderTarget()->GetShortFileName(), "out:1.jpg");
  // The node chain and the DOM both keep the first camera in its place, although the camera member
  // points to the second. The lens stays too, and the order is that of the source text.
  EXPECT_EQ(ChainAndDom(&s),
            "camera scheme background foreground naturalLightStudio camera lens snapShotSettings scenery "
            "materialRepository renderTargets | camera scheme background foreground naturalLightStudio camera lens "
            "snapShotSettings scenery materialRepository renderTargets");
  const std::string before = Members(s);
  Camera *camera = s.camera;
  EXPECT_EQ(s.Populate(), 0);  // a second run rebuilds nothing
  EXPECT_EQ(s.camera, camera);
  EXPECT_EQ(Members(s), before);
  // The 14 characters are the first two names with their spaces. They show that the second
  // Populate put no new nodes at the front of the chain.
  EXPECT_EQ(ChainAndDom(&s).substr(0, 14), "camera scheme ");
}

TEST_F(TesseraSnapShot, AddsTakeOverOrCopyAndASchemeBringsItsOwn) {
  QDomDocument d = Parse(kSnapshot);
  SnapShot s(d.documentElement().firstChildElement());
  QDomDocument other = Parse(R"(<r><camera name="c"><param name="Near" type="float" val="2"/></camera>
      <scheme name="Night"/><background subcat="Graduated"/></r>)");
  Camera given;
  given.SetDomNode(other.documentElement().firstChildElement("camera"));
  // The element of given still hangs in the other document, so the snapshot makes a copy. The
  // returned pointer, not the argument, is the camera it uses.
  Camera *copy = s.AddCamera(&given);
  EXPECT_NE(copy, &given);
  EXPECT_EQ(Canon(copy->GetDomNode()), Canon(given.GetDomNode()));
  EXPECT_EQ(given.GetDomNode().parentNode(), other.documentElement());  // the caller's stays where it was
  // The held camera ("second") was replaced; the earlier one, never held, stays.
  QDomNodeList cameras = s.GetDomNode().toElement().elementsByTagName("camera");
  ASSERT_EQ(cameras.size(), 2);
  EXPECT_EQ(cameras.at(0).toElement().attribute("name"), "first");
  EXPECT_EQ(cameras.at(1).toElement().attribute("name"), "c");
  Background bg;
  bg.SetDomNode(other.documentElement().firstChildElement("background"));
  Background *added = s.AddBackground(&bg);
  float colour[3] = {};
  EXPECT_EQ(added->GetPrimaryColour(colour), 0);  // a copy without parameters gets its kind's

  Scenery *scenery = s.CreateScenery(nullptr);
  EXPECT_TRUE(scenery->GetDomNode().parentNode().isNull());
  s.AddScenery(scenery);
  // CreateScenery left its element without a parent, and here the snapshot takes over that very
  // object instead of copying it, so the test does not delete it.
  EXPECT_EQ(s.scenery, scenery);
  EXPECT_EQ(scenery->GetDomNode().parentNode(), s.GetDomNode());

  Scheme scheme;
  scheme.SetDomNode(other.documentElement().firstChildElement("scheme"));
  s.AddScheme(&scheme);
  // The Night scheme has no children, yet all three members go: their removal does not depend on
  // what the new scheme contains.
  EXPECT_EQ(s.background, nullptr);
  EXPECT_EQ(s.foreground, nullptr);
  EXPECT_EQ(s.naturalLightStudio, nullptr);
  EXPECT_EQ(s.GetDomNode().lastChild().toElement().attribute("name"), "Night");
  // The search covers all descendants, so zero accounts for the background added above and also
  // for the one nested in the replaced Studio scheme.
  EXPECT_EQ(s.GetDomNode().toElement().elementsByTagName("background").size(), 0);
  EXPECT_EQ(s.GetDomNode().toElement().elementsByTagName("naturalLightStudio").size(), 0);

  // Get-or-create, and the studio's defaults.
  ArtificialLightStudio *studio = s.GetArtificialLightStudio();
  EXPECT_EQ(s.GetArtificialLightStudio(), studio);
  float scale = 0;
  EXPECT_EQ(studio->GetIntensityScale(&scale), 0);
  EXPECT_EQ(scale, 1.0f);
  s.ClearMaterialRepository();
  EXPECT_EQ(s.GetDomNode().toElement().elementsByTagName("material").size(), 0);
  MaterialRepository *fresh = s.GetMaterialRepository();
  EXPECT_EQ(fresh->GetNumMaterials(), 0);
  s.ClearSnapShotSettings();
  int selected = 0;
  // With the settings cleared the query returns 2 and not the 0 that the successful calls above
  // give.
  EXPECT_EQ(s.IsSelected(&selected), 2);
  EXPECT_EQ(ChainAndDom(&s).find("not in"), std::string::npos);
}

TEST_F(TesseraSnapShot, FileNamesEscapeTheNameInTheSnapshotsFolder) {
  velum_test::ScratchFolder folder;
  QDomDocument d = Parse(kSnapshot);
  // Built before the snapshots folder is set on the handler, so both names come back empty
  // although the snapshot has a name and a short file name.
  SnapShot empty(d.documentElement().firstChildElement());
  EXPECT_EQ(empty.GetThumbFilename(), "");
  EXPECT_EQ(empty.GetPhotoFilename(), "");
  GetDirectoryHandler()->SetSnapshotsFolder(QString::fromStdString(folder.path()));
  SnapShot s(d.documentElement().firstChildElement());
  const QString f = QString::fromStdString(folder.path());
  // A slash is 0x2f and becomes %2f, so Front/Back stays a single file name and does not point
  // into a subfolder.
  EXPECT_EQ(s.GetThumbFilename(), f + "/icon_Front%2fBack.jpg");
  EXPECT_EQ(s.GetRealTimeFilename(), f + "/real_time_Front%2fBack.jpg");
  // This name comes from the first render target's Short Filename and gets no prefix or extension:
  // out:1.jpg becomes out%3a1.jpg.
  EXPECT_EQ(s.GetPhotoFilename(), f + "/out%3a1.jpg");
  s.ClearRenderTargets();
  EXPECT_EQ(s.GetPhotoFilename(), "");
  EXPECT_NE(s.renderTargets, nullptr);  // asking made the child
}

TEST_F(TesseraSnapShot, ADocumentOfItsOwnReadsBackEqual) {
  QDomDocument d = Parse(kSnapshot);
  SnapShot s(d.documentElement().firstChildElement());
  s.materialRepository->AddBaseMaterial(s.materialRepository->GetMaterial("Glass"), "Body");
  s.SetupSnapShotForSerialise();
  // The count includes nested materials, so after the set-up there are two material elements in
  // all, even though Body was given a base material.
  EXPECT_EQ(s.GetDomNode().toElement().elementsByTagName("material").size(), 2);
  const QString text = s.CreateSnapShotDocumentAsString();

  velum_test::ScratchFolder folder;
  const std::string path = folder.path() + "/one.kvx";
  std::ofstream(path) << text.toStdString();
  int status = 0;
  tessera_test::Run("xmllint --noout " + path + " 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(text.startsWith("<?xml"));

  TesseraManager manager;
  EXPECT_EQ(manager.LoadSnapShotDocFromString(text), 1);
  // Loading fills the collection but makes no snapshot current, so the test fetches it through
  // GetSnapShots.
  EXPECT_EQ(manager.GetCurrentSnapShot(), nullptr);
  ASSERT_EQ(manager.GetNumSnapShots(), 1);
  SnapShot *back = manager.GetSnapShots()->GetFirstSnapShot();
  // This compares canonical text; the two Equal calls that follow go through the classes' own
  // comparison, the second one for the material that was given a base.
  EXPECT_EQ(Members(*back), Members(s));
  EXPECT_TRUE(back->background->Equal(s.background));
  EXPECT_TRUE(back->materialRepository->GetMaterial("Body")->Equal(s.materialRepository->GetMaterial("Body"), true));
  QDomElement root = manager.GetSnapShotDocument()->documentElement();
  EXPECT_EQ(root.attribute("unitsScale"), "1");
  EXPECT_EQ(root.attribute("name"), "SnapRoot");
  EXPECT_FALSE(root.hasAttribute("type"));

  // A snapshot without children: one empty element with its attributes.
  QDomDocument e = Parse(R"(<r><snapshot name="bare" ImageBorder="1"/></r>)");
  SnapShot bare(e.documentElement().firstChildElement());
  QDomDocument doc = Parse(bare.CreateSnapShotDocumentAsString().toUtf8().constData());
  // The canonical text has sorted attributes, so ImageBorder comes before name although the source
  // has them the other way round.
  EXPECT_EQ(Canon(doc.documentElement()),
            R"(<snapRoot name="SnapRoot" unitsScale="1"><snapshots name="Model SnapShots">)"
            R"(<snapshot ImageBorder="1" name="bare"/></snapshots></snapRoot>)");
}

TEST_F(TesseraSnapShot, CollectionsWrapEveryChildAndClear) {
  QDomDocument d = Parse(R"(<snapshots name="Model SnapShots"><snapshot name="a"><camera/></snapshot>
      <other/><snapshot name="b"/></snapshots>)");
  auto collection = std::make_unique<SnapShots>(d.documentElement());
  collection->Populate();
  SnapShot *first = collection->GetFirstSnapShot();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->camera, nullptr);
  ASSERT_NE(first->GetNext(), nullptr);
  EXPECT_EQ(first->GetNext()->GetNodeName(), "other");  // wrapped as a snapshot too
  EXPECT_EQ(first->GetNext()->GetNext()->GetName(), "b");
  SnapShot *made = collection->CreateSnapShot(nullptr);
  collection->AddNode(made, true);
  // Three parsed elements and the one just added; the blank text around other is not kept as a
  // node by the parse.
  EXPECT_EQ(d.documentElement().childNodes().size(), 4);
  collection->Clear();
  EXPECT_EQ(d.documentElement().childNodes().size(), 0);
  EXPECT_EQ(collection->GetFirstSnapShot(), nullptr);
  // Clearing a collection that is already empty must do no harm.
  collection->Clear();
  EXPECT_EQ(collection->CreateCamera(nullptr), nullptr);
}
