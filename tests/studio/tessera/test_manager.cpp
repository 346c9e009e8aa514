// The manager: a content root written here (Default.kvx and the two extra
// archives, plus a product archive folder), category lookups that merge an
// extra archive once, depth-first finds, the fresh document against the
// declared layout under xmllint's canonical form, load and save, names and
// the collections made on demand.
#include <malloc.h>

#include <fstream>

#include "support/files_support.h"
#include "tessera/manager.h"
#include "tessera_test.h"

using namespace tessera;
using tessera_test::Run;

namespace {

void Write(const std::string &path, const std::string &text) {
  // An output stream does not create folders, so the parents are made first. The temporary stream
  // closes at the end of its statement, which means the text is on disk when Write returns and can
  // be read at once. An existing file is overwritten.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// xmllint's canonical form with blank text dropped.
std::string Canonical(const std::string &path) {
  int status = 0;
  // Canonical form sorts attributes and writes empty elements one way, so such differences do not
  // count. It keeps white space, though, which is why --noblanks has to run first: otherwise
  // indentation alone would make two equal documents differ.
  std::string out = Run("xmllint --noblanks " + path + " | xmllint --c14n - 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// Counts direct children, so a dir with nested entries counts as one. Null gives -1, which keeps a
// missing category apart from an empty one, whose count is 0.
int Children(TesseraNode *node) { return node != nullptr ? node->GetDomNode().childNodes().size() : -1; }

class TesseraManagerTest : public tessera_test::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    root = folder.path() + "/root";
    // Three materials share the refname Oak. The one nested two dirs deep stands first in document
    // order, so a depth-first search reaches "deep oak" while a breadth-first one would stop at
    // "later oak". The third differs by its subcat.
    Write(root + "/xml/Default.kvx", R"(<?xml version="1.0" encoding="utf-8"?>
<snapRoot type="Pelorin" pelorin_version="3.1" unitsScale="1">
  <finishes><finish refname="Matte" name="default matte"/><finish refname="Smooth" name="default smooth"/></finishes>
  <bumps><bump refname="Dimples" name="default dimples"/></bumps>
  <materials>
    <dir name="Woods"><dir name="Dark"><material refname="Oak" name="deep oak"/></dir></dir>
    <material refname="Oak" name="later oak"/>
    <material refname="Oak" subcat="Pale" name="pale oak"/>
  </materials>
</snapRoot>)");
    // The refnames here occur in no other archive of the fixture, so a count or a name shows
    // whether this file was merged: two more finishes and one more bump.
    Write(root + "/xml/Product_extra.kvx", R"(<snapRoot type="Pelorin">
  <finishes><finish refname="Brushed" name="extra brushed"/><finish refname="Anodised" name="extra anodised"/></finishes>
  <bumps><bump refname="Knurl" name="extra knurl"/></bumps>
</snapRoot>)");
    Write(root + "/xml/Architectural_extra.kvx", R"(<snapRoot type="Pelorin">
  <finishes><finish refname="Concrete" name="arch concrete"/></finishes>
</snapRoot>)");
    archives = folder.path() + "/archives";
    // Matte is also in the default archive, under another name, which shows which archive a find
    // looked in first. There is deliberately no bumps category, for the lookups that must come
    // back empty or reach the default.
    Write(archives + "/Product Design.kvx", R"(<snapRoot type="Pelorin">
  <finishes><finish refname="Matte" subcat="Studio" name="product matte"/></finishes>
</snapRoot>)");
    // The category exists but is empty, so a finish found in it after selection must come from a
    // merge.
    Write(archives + "/Architectural.kvx", R"(<snapRoot type="Pelorin"><finishes/></snapRoot>)");
    GetDirectoryHandler()->SetPelorinArchivesFolder(QString::fromStdString(archives));
  }
  velum_test::ScratchFolder folder;
  std::string root, archives;
};

}  // namespace

TEST_F(TesseraManagerTest, InitialiseReadsTheDefaultArchive) {
  // The failing root gets a manager of its own, so the successful case below starts from an unused
  // one.
  TesseraManager missing;
  EXPECT_EQ(missing.Initialise(3, 1, QString::fromStdString(folder.path() + "/nowhere")), 18);
  EXPECT_EQ(missing.GetTesseraNodeFromType("finishes", true), nullptr);
  TesseraManager manager;
  EXPECT_EQ(manager.Initialise(3, 1, QString::fromStdString(root)), 0);
  // No archive is selected yet, so nothing is merged and the count is just the default's Matte and
  // Smooth.
  EXPECT_EQ(Children(manager.GetTesseraNodeFromType("finishes", true)), 2);
  // The version shows in the next fresh document.
  EXPECT_EQ(manager.GetSnapShotDocument()->documentElement().attribute("pelorin_version"), "0.0");
  // Null asks for a new empty document, and the result is 0. Initialise had left the existing
  // document alone, so this call is what brings 3.1 into the root attribute.
  EXPECT_EQ(manager.LoadSnapShotDoc(nullptr), 0);
  EXPECT_EQ(manager.GetSnapShotDocument()->documentElement().attribute("pelorin_version"), "3.1");
}

TEST_F(TesseraManagerTest, AnExtraArchiveMergesOncePerCategory) {
  TesseraManager manager;
  ASSERT_EQ(manager.Initialise(3, 1, QString::fromStdString(root)), 0);
  // A bare file name is resolved against the archives folder that SetUp gave to the handler.
  ASSERT_NE(manager.SetArchiveNode("Product Design.kvx", "Pelorin"), nullptr);
  TesseraNode *finishes = manager.GetTesseraNodeFromType("finishes", false);
  EXPECT_EQ(Children(finishes), 3);  // its own one and the product extra's two
  // A second merge would add the extra's two finishes again and give 5.
  EXPECT_EQ(Children(manager.GetTesseraNodeFromType("finishes", false)), 3);
  EXPECT_EQ(manager.GetTesseraNodeFromType("bumps", false), nullptr);  // no such category here: nothing merged
  // With true the lookup may go on to the default archive, where Dimples and the extra's Knurl
  // make 2. With false, as above, a category absent from the selected archive is null.
  EXPECT_EQ(Children(manager.GetTesseraNodeFromType("bumps", true)), 2);  // the default's, merged once too
  EXPECT_EQ(Children(manager.GetTesseraNodeFromType("bumps", true)), 2);
  // The merged entries are found like the archive's own, through the chain.
  EXPECT_EQ(manager.RecursiveFindTesseraNode(finishes, "", "Anodised")->GetName(), "extra anodised");

  // The selection by an empty name comes back from the handler's cache.
  EXPECT_EQ(manager.SetArchiveNode("", "Pelorin"), finishes->GetParent());
}

TEST_F(TesseraManagerTest, TheExtraArchiveFollowsTheTypeAndNameExactly) {
  // Differs from the fixture's product archive in letter case alone, so this needs a file system
  // that tells the two names apart.
  Write(archives + "/product design.kvx", R"(<snapRoot><finishes><finish/></finishes></snapRoot>)");
  struct Case {
    std::string name;
    const char *type;
    int finishes;
  };
  // The counts separate the outcomes. An archive with one finish stays at 1 when nothing is
  // merged, and would be 2 with the architectural extra or 3 with the product one.
  const Case cases[] = {
      {archives + "/Product Design.kvx", "pelorin", 1},  // another case of the type merges nothing
      {"Architectural.kvx", "Pelorin", 1},               // no "Product": the architectural extra's one
      {"product design.kvx", "Pelorin", 1},              // neither name, in this case: no extra
      {"Product Design.kvx", "Custom", 1},
  };
  for (const Case &c : cases) {
    // The handler caches archives and a merge adds entries to them, so each case starts with a
    // reset handler and a new manager. The folders are set after the reset, not before it.
    GetDirectoryHandler()->Reset();
    GetDirectoryHandler()->SetPelorinArchivesFolder(QString::fromStdString(archives));
    // Both types point to the same folder, so the Custom case opens the same file as the Pelorin
    // one and the type is the only difference.
    GetDirectoryHandler()->SetCustomArchivesFolder(QString::fromStdString(archives));
    TesseraManager manager;
    ASSERT_EQ(manager.Initialise(3, 1, QString::fromStdString(root)), 0);
    ASSERT_NE(manager.SetArchiveNode(QString::fromStdString(c.name), c.type), nullptr) << c.name;
    EXPECT_EQ(Children(manager.GetTesseraNodeFromType("finishes", false)), c.finishes) << c.name << " " << c.type;
    // The count of 1 does not say where the finish came from, so this case also checks its name.
    if (c.name == "Architectural.kvx") {
      EXPECT_EQ(manager.FindTesseraNodeFromType("finishes", "", "Concrete")->GetName(), "arch concrete");
    }
  }
}

TEST_F(TesseraManagerTest, FindsDepthFirstTheSelectedArchiveFirst) {
  TesseraManager manager;
  ASSERT_EQ(manager.Initialise(3, 1, QString::fromStdString(root)), 0);
  ASSERT_NE(manager.SetArchiveNode("Product Design.kvx", "Pelorin"), nullptr);
  // An empty subcat matches any: this finish has the subcat Studio and is still found.
  EXPECT_EQ(manager.FindTesseraNodeFromType("finishes", "", "Matte")->GetName(), "product matte");
  EXPECT_EQ(manager.FindTesseraNodeFromType("finishes", "Studio", "Matte")->GetName(), "product matte");
  // A subcat that matches nowhere gives null, with no fallback to an entry that has the right
  // refname.
  EXPECT_EQ(manager.FindTesseraNodeFromType("finishes", "Other", "Matte"), nullptr);
  // Smooth is not in the selected archive or its extra, so the find goes on to the default.
  EXPECT_EQ(manager.FindTesseraNodeFromType("finishes", "", "Smooth")->GetName(), "default smooth");
  EXPECT_EQ(manager.FindTesseraNodeFromType("materials", "", "Oak")->GetName(), "deep oak");
  // The subcat passes over the two earlier Oak entries, which have none.
  EXPECT_EQ(manager.FindTesseraNodeFromType("materials", "Pale", "Oak")->GetName(), "pale oak");
  EXPECT_EQ(manager.FindTesseraNodeFromType("cameras", "", "Oak"), nullptr);
}

// Initialising the snapshot document again replaces it: the heap in use
// does not grow with the calls, and the new document has the layout.
TEST_F(TesseraManagerTest, InitialisingTheDocumentAgainReplacesIt) {
  TesseraManager manager;
  // Counts the bytes glibc's allocator has handed out, so freed blocks do not count even if the
  // process keeps their pages.
  const auto inUse = [] { return mallinfo2().uordblks; };
  for (int i = 0; i < 20; ++i) manager.InitialiseSnapShotDoc();  // the heap's own growth settles
  const size_t before = inUse();
  for (int i = 0; i < 500; ++i) manager.InitialiseSnapShotDoc();
  // The allowance is 65536 bytes over 500 calls, about 131 bytes a call. That leaves room for
  // small noise but not for a document kept per call.
  EXPECT_LT(inUse(), before + (64u << 10)) << "each call left its document behind";
  ASSERT_NE(manager.GetSnapShotDocument(), nullptr);
  EXPECT_EQ(manager.GetSnapShotDocument()->documentElement().tagName(), "snapRoot");
  TesseraManager fresh;
  // Equal text also shows that repeated calls do not pile up elements in the document.
  EXPECT_EQ(manager.GetSnapShotDocument()->toString(), fresh.GetSnapShotDocument()->toString());
}

TEST_F(TesseraManagerTest, AFreshDocumentHasTheDeclaredLayout) {
  TesseraManager manager;
  const QString text = manager.GetSnapShotDocumentAsString();
  // Checked on the raw text because canonical form drops the XML declaration, so the comparison
  // below could not notice its absence.
  EXPECT_TRUE(text.startsWith(R"(<?xml version="1.0" encoding="utf-8"?>)")) << text.left(60).toStdString();
  Write(folder.path() + "/fresh.kvx", text.toStdString());
  Write(folder.path() + "/expected.kvx", R"(<?xml version="1.0" encoding="utf-8"?>
<snapRoot type="vantageDesk" pelorin_version="0.0" name="SnapRoot" unitsScale="1">
  <snapshots name="Model SnapShots"/>
  <snapshots name="Model Material Palettes"/>
  <snapshots name="Model Backgrounds"/>
  <snapshots name="Model Cameras"/>
  <snapshot name="CurrSnapshot">
    <snapShotSettings>
      <param name="Ambient Lights Intensity Scale" type="float" val="1"/>
      <param name="Twist" type="float" val="0"/>
      <param name="Orientation Up" type="vector" val="1 1 1"/>
      <param name="Orientation North" type="vector" val="1 1 1"/>
      <param name="Orientation Front Face" type="vector" val="1 1 1"/>
      <param name="Image File Name" type="string" val=""/>
      <param name="Session Folder" type="string" val=""/>
      <param name="Reflected Env Path" type="string" val=""/>
      <param name="Reflected Env Intensity" type="float" val="1"/>
      <param name="Reflect BackPlate" type="boolean" val="0"/>
    </snapShotSettings>
    <scenery>
      <param name="Drop Shadow" type="boolean" val="1"/>
      <param name="Drop Sunlight" type="boolean" val="1"/>
      <param name="Drop Reflection" type="boolean" val="0"/>
      <param name="Drop Shadow Quality" type="integer" val="10"/>
      <param name="Drop Shadow Contrast" type="float" val="0.8"/>
      <param name="Drop Sunlight Brightness" type="float" val="0.5"/>
      <param name="Drop Reflection Brightness" type="float" val="0.5"/>
      <param name="Drop Reflection Blur" type="float" val="0"/>
      <param name="Base Size" type="float" val="3"/>
      <param name="Drop Shadow Catch Spots" type="boolean" val="1"/>
    </scenery>
  </snapshot>
</snapRoot>
)");
  // Canonical form keeps element order, so the order of the collections and params is part of what
  // is compared, not just their values.
  EXPECT_EQ(Canonical(folder.path() + "/fresh.kvx"), Canonical(folder.path() + "/expected.kvx"));
  // Asked for later: the temporary collection and the original background.
  manager.GetTempSnapShots();
  Background *original = manager.GetOriginalBackground();
  EXPECT_TRUE(original->IsHorizon());
  // Collections made on demand are appended to the root in the order they were asked for: the
  // temporary one, then the background as last child.
  QDomElement last = manager.GetSnapShotDocument()->documentElement().lastChildElement();
  EXPECT_EQ(last, original->GetDomNode());
  EXPECT_EQ(last.previousSiblingElement().attribute("name"), "Temp SnapShots");
  manager.SetUnitsScale(0.001f);
  // The attribute holds the short decimal, not the digits of the float widened to double, which
  // would begin 0.00100000004.
  EXPECT_EQ(manager.GetSnapShotDocument()->documentElement().attribute("unitsScale"), "0.001");
}

TEST_F(TesseraManagerTest, ALoadedDocumentSavesBackEqual) {
  const std::string in = folder.path() + "/in.kvx", out = folder.path() + "/out.kvx";
  // The document lacks several collections of the fresh layout and has an unknown element with
  // text. Saving it back equal therefore shows that loading neither adds the missing parts nor
  // drops what it does not know.
  Write(in, R"(<?xml version="1.0" encoding="utf-8"?>
<snapRoot type="vantageDesk" pelorin_version="3.1" name="SnapRoot" unitsScale="2.54">
  <snapshots name="Model SnapShots">
    <snapshot name="Front"><camera><param name="Field Of View" type="float" val="45"/></camera>
      <renderTargets><renderTarget subcat="Image"><param name="Width" type="integer" val="640"/></renderTarget></renderTargets>
      <materialRepository><material linkname="Body"><colour><diffuse enabled="1"><param name="Colour" type="shader" val="colour">
        <map enabled="1"><param name="Texture" type="string" val="/maps/oak.jpg"/></map></param></diffuse></colour></material></materialRepository>
    </snapshot>
  </snapshots>
  <snapshots name="Temp SnapShots"><snapshot name="t"/></snapshots>
  <unknown keep="1">text</unknown>
  <snapshot name="CurrSnapshot"><scenery/></snapshot>
  <background subcat="Plain"><param name="Colour" type="colour" val="0.5 0.5 0.5"/></background>
</snapRoot>
)");
  TesseraManager manager;
  // Here 1 means loaded and 0 means failed, unlike Initialise, where 0 is success.
  ASSERT_EQ(manager.LoadSnapShotDocFromFile(QString::fromStdString(in)), 1);
  // The snapshots in the temporary collection and the current snapshot are not counted, just the
  // one named Front.
  EXPECT_EQ(manager.GetNumSnapShots(), 1);
  ASSERT_NE(manager.GetCurrentSnapShot(), nullptr);
  EXPECT_NE(manager.GetCurrentSnapShot()->scenery, nullptr);
  float grey[3] = {};
  // The background already in the document is used. Had a new one been made, the saved file would
  // hold two and the comparison below would fail. 0.5 is exact in binary, so plain equality is
  // enough.
  EXPECT_EQ(manager.GetOriginalBackground()->GetPlainColour(grey), 0);
  EXPECT_EQ(grey[0], 0.5f);
  ASSERT_TRUE(manager.SaveArchive(QString::fromStdString(out), manager.GetCurrentSnapShot()));
  int status = 0;
  tessera_test::Run("xmllint --noout " + out + " 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Canonical(out), Canonical(in));
  const std::string saved = velum_test::ReadFile(out);
  // Canonical comparison ignores indentation, so it is checked on the saved text: 3 spaces for the
  // first level, 6 for the second.
  EXPECT_NE(saved.find("\n   <snapshots name=\"Model SnapShots\">\n      <snapshot"), std::string::npos)
      << saved;  // indented by 3

  // The temporary collection is never adopted: asking for it adds a second.
  SnapShots *temp = manager.GetTempSnapShots();
  // The loaded collection holds the snapshot "t", so an empty one must be new.
  EXPECT_EQ(temp->GetFirstSnapShot(), nullptr);
  int temps = 0;
  for (QDomElement e = manager.GetSnapShotDocument()->documentElement().firstChildElement("snapshots"); !e.isNull();
       e = e.nextSiblingElement("snapshots"))
    temps += e.attribute("name") == "Temp SnapShots";
  EXPECT_EQ(temps, 2);

  // Text that does not parse, or a missing file, keeps the document.
  const QString before = manager.GetSnapShotDocumentAsString();
  EXPECT_EQ(manager.LoadSnapShotDocFromString("<snapRoot><unclosed></snapRoot>"), 0);
  EXPECT_EQ(manager.LoadSnapShotDocFromFile(QString::fromStdString(folder.path() + "/none.kvx")), 0);
  EXPECT_EQ(manager.LoadSnapShotDocFromFile(""), 0);
  EXPECT_EQ(manager.GetSnapShotDocumentAsString(), before);

  EXPECT_FALSE(manager.SaveArchive(QString::fromStdString(folder.path() + "/null.kvx"), nullptr));
  // A null snapshot is refused before the file is opened, so no empty file is left behind.
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/null.kvx"));
  // The parent folder does not exist, and saving reports failure instead of creating it.
  EXPECT_FALSE(manager.SaveArchive(QString::fromStdString(folder.path() + "/no/such/folder.kvx"), manager.GetCurrentSnapShot()));
}

TEST_F(TesseraManagerTest, AnOlderCollectionNameIsRewritten) {
  TesseraManager manager;
  ASSERT_EQ(manager.LoadSnapShotDocFromString(
                R"(<snapRoot><snapshots name="SnapShots"><snapshot name="a"/></snapshots></snapRoot>)"),
            1);
  EXPECT_EQ(manager.GetNumSnapShots(), 1);
  EXPECT_TRUE(manager.GetSnapShotDocumentAsString().contains(R"(name="Model SnapShots")"));
  // The current snapshot is not made on demand: without a CurrSnapshot element in the loaded text
  // it stays null, unlike the cameras collection below.
  EXPECT_EQ(manager.GetCurrentSnapShot(), nullptr);
  EXPECT_NE(manager.GetSnapShotsCameras(), nullptr);  // made on demand
}

TEST_F(TesseraManagerTest, NamesCountOnPerKindPastTakenNames) {
  TesseraManager manager;
  const auto snap = SnapShots::SnapShotTypeSnapShot;
  EXPECT_EQ(manager.GetNextSnapShotName("B", snap), "B1");
  EXPECT_EQ(manager.GetNextSnapShotName("B", snap), "B2");
  for (const char *name : {"B3", "B4"}) {
    SnapShot *s = manager.GetSnapShots()->CreateSnapShot(nullptr);
    s->SetName(name);
    // The snapshot is named first and then added to the collection, where the name search can meet
    // it.
    manager.GetSnapShots()->AddNode(s, true);
  }
  // The counter stands at 2 after B2, so 3 and 4 are tried, found taken and passed over, which
  // leaves B5.
  EXPECT_EQ(manager.GetNextSnapShotName("B", snap), "B5");
  // Cameras count from 1 on their own. The prefix is used as given, so the space in the name comes
  // from the caller.
  EXPECT_EQ(manager.GetNextSnapShotName("Camera ", SnapShots::SnapShotTypeCamera), "Camera 1");
  // A value that is none of the kinds used here shares the snapshot counter, which goes from 5 to
  // 6.
  EXPECT_EQ(manager.GetNextSnapShotName("B", static_cast<SnapShots::SnapShotType>(7)), "B6");
  EXPECT_EQ(manager.GetNextSnapShotName("P", SnapShots::SnapShotTypeMaterialPalette), "P1");
  manager.LoadSnapShotDoc(nullptr);  // counters survive a new document
  // The new document holds no snapshots, so B1 would be free again. B7 shows that the number comes
  // from the manager's counter and not from the names present.
  EXPECT_EQ(manager.GetNextSnapShotName("B", snap), "B7");
  EXPECT_EQ(manager.GetNumSnapShots(), 0);

  TesseraNode *decoded = manager.DecodeXML(R"(<camera><param name="Angle" type="float" val="1"/></camera>)");
  EXPECT_NE(TesseraSchema::isNodeCamera(decoded), nullptr);
  // The decoded node is not part of the manager's document, and the caller owns it and must delete
  // it.
  delete decoded;
  EXPECT_EQ(TesseraManager::StripPath("/a/b/c.jpg"), "c.jpg");
}
