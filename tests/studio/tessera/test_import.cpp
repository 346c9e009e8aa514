// Snapshot import from a second folder: the snapshots arrive under the
// manager's model collection with the current camera when asked, their
// thumbnails are copied without overwriting, and names or links that would
// lead out of the two folders are refused without touching any file.
#include <fstream>
#include <memory>

#include "support/files_support.h"
#include "tessera/manager.h"
#include "tessera_test.h"

using namespace tessera;
using tessera_test::Canon;
using tessera_test::Listing;

namespace {

// Builds two sibling folders, one local and one foreign, and imports the foreign folder's snapshot
// document into a manager. The foreign document holds seven snapshots, some with ordinary names
// and some whose names or thumbnail links lead elsewhere, plus one snapshot outside the
// collection. The tests compare the manager's records with the folder listing and file contents
// taken around the import. With a snapshots folder set on the handler, thumbnails are copied
// there; without one they are referred to where they lie.
void Write(const std::string &path, const std::string &text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The camera name and session folder mark the snapshot as foreign, so a test can tell whether the
// import replaced them. The name is inserted unescaped and must not hold XML special characters.
std::string Snapshot(const std::string &name) {
  return "<snapshot name=\"" + name + R"("><camera name="theirs"/><snapShotSettings>)"
         R"(<param name="Session Folder" type="string" val="/sessions/theirs"/></snapShotSettings></snapshot>)";
}

class TesseraImport : public tessera_test::HandlerTest {
 protected:
  void SetUp() override {
    // The base set-up is hidden by this override and must be called, or the handler would keep the
    // folder set by an earlier test.
    HandlerTest::SetUp();
    local = folder / "local";
    other = folder / "other";
    std::filesystem::create_directories(local);
    // Both folders hold icon_Kept.jpg with different bytes, so overwriting the local one would
    // show.
    Write(local + "/icon_Kept.jpg", "old bytes");
    Write(other + "/icon_Front.jpg", "front bytes");
    Write(other + "/icon_Kept.jpg", "new bytes");
    Write(folder / "secret.jpg", "secret");
    Write(folder / "victim.jpg", "victim");
    // Here the source is the link: following it would bring a file from outside the foreign folder
    // into the local one.
    std::filesystem::create_symlink(folder / "secret.jpg", other + "/icon_Linked.jpg");
    Write(other + "/icon_Planted.jpg", "planted source");
    // Here the destination is the link: copying onto it would write through to victim.jpg.
    std::filesystem::create_symlink(folder / "victim.jpg", local + "/icon_Planted.jpg");
    Write(other + "/docs.kvx", "<snapRoot><snapshots name=\"SnapShots\">" + Snapshot("Front") + Snapshot("Kept") +
                                   Snapshot("../../x") + Snapshot("a/b") + Snapshot("..") + Snapshot("Linked") +
                                   Snapshot("Planted") + "</snapshots>" +
                                   R"(<snapshot name="their current"><camera name="theirs"/></snapshot></snapRoot>)");
    path = QString::fromStdString(other + "/docs.kvx");
  }
  velum_test::ScratchFolder folder;
  std::string local, other;
  QString path;
};

}  // namespace

TEST_F(TesseraImport, SnapshotsArriveWithTheirThumbnailsAndTheCurrentCamera) {
  GetDirectoryHandler()->SetSnapshotsFolder(QString::fromStdString(local));
  TesseraManager manager;
  SnapShot *current = manager.GetCurrentSnapShot();
  std::unique_ptr<Camera> ours(current->CreateCamera());  // the caller's: AddCamera attaches a copy
  current->AddCamera(ours.get())->SetName("ours");
  current->snapShotSettings->SetSessionName("/sessions/current");
  const std::string camera = Canon(current->camera->GetDomNode());
  const std::string before = Listing(folder.path());

  // The second argument asks for the current camera and the third for adding the snapshots at
  // once. Status 2 reports the refused thumbnails, but all seven records still arrive.
  EXPECT_EQ(manager.ImportSnapShotDoc(path, true, true), 2);  // hostile names refused
  ASSERT_EQ(manager.GetNumSnapShots(), 7);
  std::vector<std::string> names;
  for (SnapShot *s = manager.GetSnapShots()->GetFirstSnapShot(); s != nullptr; s = s->GetNext()) {
    names.push_back(s->GetName().toStdString());
    EXPECT_EQ(s->GetAttributeString("ImageBorder"), "1");
    EXPECT_EQ(Canon(s->camera->GetDomNode()), camera);
    // The elements must belong to the manager's own document, not to the one read from the foreign
    // file.
    EXPECT_EQ(s->GetDomNode().ownerDocument(), *manager.GetSnapShotDocument());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Front", "Kept", "../../x", "a/b", "..", "Linked", "Planted"}));
  EXPECT_EQ(Canon(current->camera->GetDomNode()), camera);

  // One new file, copied; the existing thumbnail and every file outside
  // the two folders as they were.
  EXPECT_EQ(velum_test::ReadFile(local + "/icon_Front.jpg"), "front bytes");
  EXPECT_EQ(velum_test::ReadFile(local + "/icon_Kept.jpg"), "old bytes");
  EXPECT_EQ(velum_test::ReadFile(folder / "victim.jpg"), "victim");
  EXPECT_TRUE(std::filesystem::is_symlink(local + "/icon_Planted.jpg"));
  EXPECT_FALSE(std::filesystem::exists(local + "/icon_Linked.jpg"));
  std::string expected = before;
  // The listing is sorted and "icon_Front" comes before "icon_Kept", so the one new path is
  // inserted just there.
  expected.insert(expected.find(local + "/icon_Kept.jpg"), local + "/icon_Front.jpg\n");
  EXPECT_EQ(Listing(folder.path()), expected);

  // The session folder follows only the copied thumbnail.
  SnapShot *front = manager.GetSnapShots()->GetFirstSnapShot();
  EXPECT_EQ(front->snapShotSettings->GetSessionName(), "/sessions/current");
  // Kept's thumbnail was not copied, so its session folder still names the place it came from.
  EXPECT_EQ(front->GetNext()->snapShotSettings->GetSessionName(), "/sessions/theirs");
  EXPECT_EQ(manager.GetImportCurrentSnapShot()->GetName(), "their current");

  // A second import adds the same snapshots again, names unchanged.
  manager.ImportSnapShotDoc(path, false, true);
  EXPECT_EQ(manager.GetNumSnapShots(), 14);
  int status = 0;
  std::ofstream(folder / "saved.kvx") << manager.GetSnapShotDocumentAsString().toStdString();
  tessera_test::Run("xmllint --noout " + (folder / "saved.kvx") + " 2>&1", &status);
  EXPECT_EQ(status, 0);
}

TEST_F(TesseraImport, WithoutALocalFolderTheImagesStayBesideTheFile) {
  TesseraManager manager;
  const std::string before = Listing(folder.path());
  // Reading without adding leaves the collection empty but keeps the document's records, which
  // AddImportedSnapShot then adds.
  EXPECT_EQ(manager.ImportSnapShotDoc(path, false, false), 0);
  EXPECT_EQ(manager.GetNumSnapShots(), 0);
  ASSERT_NE(manager.GetImportCurrentSnapShot(), nullptr);
  EXPECT_EQ(manager.GetImportCurrentSnapShot()->camera->GetName(), "theirs");
  EXPECT_EQ(manager.AddImportedSnapShot(false), 0);
  ASSERT_EQ(manager.GetNumSnapShots(), 7);
  SnapShot *front = manager.GetSnapShots()->GetFirstSnapShot();
  // With no snapshots folder set there is nowhere to copy to, so the thumbnail name points into
  // the foreign folder.
  EXPECT_EQ(front->GetThumbFilename(), QString::fromStdString(other + "/icon_Front.jpg"));
  EXPECT_EQ(front->camera->GetName(), "theirs");
  EXPECT_EQ(Listing(folder.path()), before);

  // A file that does not read changes nothing, the records included.
  manager.ImportSnapShotDoc(QString::fromStdString(folder / "missing.kvx"), false, true);
  EXPECT_EQ(manager.GetNumSnapShots(), 7);
  EXPECT_EQ(manager.GetImportCurrentSnapShot()->GetName(), "their current");
}
