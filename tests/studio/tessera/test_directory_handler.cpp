// The directory handler: folders forgotten once gone, archives cached by
// their exact path text, saving through a new file renamed over the old,
// and archive references from documents that may not leave their folder.
#include <sys/stat.h>

#include <filesystem>

#include "support/files_support.h"
#include "tessera_test.h"

using tessera::DirectoryHandler;
using tessera::GetDirectoryHandler;
using tessera::TesseraNode;

namespace {

// Runs the shared directory handler against real files in a scratch folder. The tests write
// archives by hand, load them as node trees, and then check both the nodes and the names and bytes
// left on disk. The base fixture resets the handler before and after each test, so folder settings
// and cached archives do not carry over. Archive nodes are compared by pointer and are not deleted
// by the tests. Nodes set up on the stack over a locally parsed document are detached from it
// before the scope ends.
class TesseraHandlerTest : public tessera_test::HandlerTest {
 protected:
  QString Q(const std::string &s) { return QString::fromStdString(s); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // handler reads it. An existing file is truncated, and a missing parent folder is not created.
  void Write(const std::string &path, const char *text) { std::ofstream(path) << text; }
  // As a fixture member it outlives TearDown, so the handler is reset while the folder object
  // still exists.
  velum_test::ScratchFolder folder;
};

TEST_F(TesseraHandlerTest, FoldersAreForgottenOnceTheyNameNoDirectory) {
  DirectoryHandler *h = GetDirectoryHandler();
  h->SetPelorinArchivesFolder(Q(folder.path()));
  EXPECT_EQ(h->GetFolder("Pelorin"), Q(folder.path()));
  // The kind name is matched with case, and an unknown or empty kind answers an empty string
  // instead of failing.
  EXPECT_EQ(h->GetFolder("pelorin"), "");
  EXPECT_EQ(h->GetFolder(""), "");
  const std::string later = folder / "later";
  h->SetCustomArchivesFolder(Q(later));
  // This query does two things: it answers empty because the path names no directory yet, and it
  // drops the setting. That is why creating the directory afterwards does not help.
  EXPECT_EQ(h->GetCustomArchivesFolder(), "");
  std::filesystem::create_directory(later);
  EXPECT_EQ(h->GetCustomArchivesFolder(), "") << "a forgotten folder stays forgotten until set again";
  h->SetCustomArchivesFolder(Q(later));
  EXPECT_EQ(h->GetFolder("Custom"), Q(later));
  EXPECT_EQ(h->GetUserArchives(), nullptr);
}

TEST_F(TesseraHandlerTest, ArchivesAreReadOncePerPathText) {
  DirectoryHandler *h = GetDirectoryHandler();
  const std::string path = folder / "a.kvx";
  Write(path, "<materials><material name='A'/></materials>");
  TesseraNode *first = h->LoadArchive(Q(path));
  ASSERT_NE(first, nullptr);
  Write(path, "<materials><material name='B'/></materials>");
  EXPECT_EQ(h->LoadArchive(Q(path)), first);
  EXPECT_EQ(first->GetChild(1, 1)->GetName(), "A") << "the file is read once";
  // The extra "/./" reaches the same file through a different text, so it gets its own entry and
  // reads the newer content, B, while the first entry still holds A.
  TesseraNode *other = h->LoadArchive(Q(folder.path() + "/./a.kvx"));
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);
  EXPECT_EQ(other->GetChild(1, 1)->GetName(), "B");
  // Closing drops the cached tree but leaves the file. From here on the test no longer uses the
  // first pointer, and the next load reads the disk again.
  h->CloseArchive(Q(path));
  EXPECT_TRUE(std::filesystem::exists(path));
  TesseraNode *again = h->LoadArchive(Q(path));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetChild(1, 1)->GetName(), "B");
  Write(folder / "empty.kvx", "");
  EXPECT_EQ(h->LoadArchive(Q(folder / "empty.kvx")), nullptr);
  EXPECT_EQ(h->LoadArchive(Q(folder / "missing.kvx")), nullptr);
}

TEST_F(TesseraHandlerTest, SavingWritesANewFileRenamedOverTheOld) {
  DirectoryHandler *h = GetDirectoryHandler();
  h->SetCustomArchivesFolder(Q(folder.path()));
  const std::string path = folder / "lib.kvx";
  Write(path, "<materials archiveType='Custom' archiveFilename='lib'><dir><material name='Deep'/></dir></materials>");
  // A path that was not loaded has no tree to write, so the save is refused and no empty file
  // appears.
  EXPECT_FALSE(h->SaveArchive(Q(folder / "never.kvx")));
  EXPECT_FALSE(std::filesystem::exists(folder / "never.kvx"));
  TesseraNode *root = h->LoadArchive(Q(path));
  ASSERT_NE(root, nullptr);
  TesseraNode *deep = root->GetChild(1, 1)->GetChild(1, 1);
  deep->SetName("Renamed");
  struct stat old_stat {};
  ASSERT_EQ(stat(path.c_str(), &old_stat), 0);
  // The save is asked for through a node two levels below the root, so the handler has to find the
  // archive that node belongs to.
  ASSERT_TRUE(h->SaveArchive(deep));
  struct stat new_stat {};
  ASSERT_EQ(stat(path.c_str(), &new_stat), 0);
  // The new file must exist beside the old one before the rename, so the two inode numbers cannot
  // coincide. Writing in place would keep the old number.
  EXPECT_NE(new_stat.st_ino, old_stat.st_ino) << "the old file was overwritten in place";
  const std::string saved = velum_test::ReadFile(path);
  // Each level is indented by three spaces: dir at depth one gets 3, material at depth two gets 6.
  EXPECT_NE(saved.find("\n   <dir>\n      <material"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Renamed"), std::string::npos);
  EXPECT_EQ(tessera_test::Listing(folder.path()), path + "\n") << "no temporary file is left";
  // Starts at -1 because Run leaves it alone when the pipe cannot be opened. A missing xmllint
  // also gives a non-zero status, so either case fails the check.
  int status = -1;
  tessera_test::Run("xmllint --noout '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0);

  EXPECT_TRUE(h->ArchiveWritable(deep));
  TesseraNode plain;
  EXPECT_FALSE(h->ArchiveWritable(&plain));
  EXPECT_FALSE(h->SaveArchive(&plain));
  std::filesystem::remove(path);
  EXPECT_FALSE(h->ArchiveWritable(deep)) << "a missing file is not writable";
}

// Undecodable bytes in a processing instruction's target read as
// replacement characters that Qt writes but will not read again: the save
// is refused and the file keeps its bytes.
TEST_F(TesseraHandlerTest, ASaveQtCouldNotReadBackLeavesTheFile) {
  DirectoryHandler *h = GetDirectoryHandler();
  const std::string path = folder / "odd.kvx";
  // The byte 0xE6 opens a three-byte UTF-8 sequence whose third byte is missing, which makes the
  // target undecodable.
  const std::string bytes = "<a><b name='x'/><?pi\xe6\x87?></a>";
  { std::ofstream(path, std::ios::binary) << bytes; }
  TesseraNode *root = h->LoadArchive(Q(path));
  ASSERT_NE(root, nullptr);
  // The edit makes the tree differ from the file, so unchanged bytes afterwards show that the save
  // really was refused.
  root->GetChild(1, 1)->SetName("changed");
  EXPECT_FALSE(h->SaveArchive(Q(path)));
  EXPECT_EQ(velum_test::ReadFile(path), bytes);
  EXPECT_EQ(tessera_test::Listing(folder.path()), path + "\n");
}

TEST_F(TesseraHandlerTest, RemoveDeletesOnlyAnOpenArchivesOwnFile) {
  DirectoryHandler *h = GetDirectoryHandler();
  const std::string closed = folder / "closed.kvx", open = folder / "open.kvx";
  Write(closed, "<a/>");
  Write(open, "<a/>");
  h->RemoveArchive(Q(closed));
  EXPECT_TRUE(std::filesystem::exists(closed));
  ASSERT_NE(h->LoadArchive(Q(open)), nullptr);
  h->RemoveArchive(Q(open));
  EXPECT_FALSE(std::filesystem::exists(open));
}

TEST_F(TesseraHandlerTest, DeletingAReferenceRemovesItsArchive) {
  DirectoryHandler *h = GetDirectoryHandler();
  h->SetCustomArchivesFolder(Q(folder.path()));
  Write(folder / "wood.kvx", "<materials><material name='Oak'/></materials>");
  QDomDocument document = tessera_test::Parse("<materials><dir archiveType='Custom' archiveFilename='wood'/><dir/></materials>");
  TesseraNode root;
  root.SetDomNode(document.documentElement());
  TesseraNode *reference = root.GetChild(1, 1);
  // Asking the reference for a child is what loads wood.kvx: the dir element itself has no
  // children in the document.
  ASSERT_NE(reference->GetChild(1, 1), nullptr);  // opened
  EXPECT_EQ(root.DeleteNode(reference), 0);
  EXPECT_FALSE(std::filesystem::exists(folder / "wood.kvx"));
  EXPECT_EQ(tessera_test::ChainAndDom(&root), "dir | dir");
  root.SetDomNode(QDomNode());
}

// References whose attributes would reach outside their folder answer 2;
// nothing is read, made or deleted anywhere, and the file a hostile name
// points at stays.
TEST_F(TesseraHandlerTest, HostileArchiveReferencesAreRefused) {
  DirectoryHandler *h = GetDirectoryHandler();
  const std::string archives = folder / "archives", outside = folder / "outside";
  std::filesystem::create_directories(archives + "/sub");
  std::filesystem::create_directories(outside);
  Write(outside + "/x.kvx", "<materials><material name='Secret'/></materials>");
  Write(archives + "/inner.kvx", "<materials><material name='Mine'/></materials>");
  std::filesystem::create_symlink(outside + "/x.kvx", archives + "/link.kvx");
  std::filesystem::create_directory_symlink(outside, archives + "/away");
  h->SetCustomArchivesFolder(Q(archives));
  // The rows cover separators in the name, absolute paths, dot names, parent steps in the path,
  // backslashes, links to a file and to a folder, and an unknown type. For example, path ".." with
  // name "outside/x" would lead from archives to outside/x.kvx.
  const struct {
    const char *type, *path, *name;
  } cases[] = {
      {"Custom", "", "../outside/x"}, {"Custom", "", "/etc/passwd"}, {"Custom", "", "a/b"},
      {"Custom", "", ".."},           {"Custom", "", "."},           {"Custom", "..", "outside/x"},
      {"Custom", "../outside", "x"},  {"Custom", "/etc", "passwd"},  {"Custom", "sub/../..", "x"},
      {"Custom", "", "link"},         {"Custom", "away", "x"},       {"Custom", "sub\\..\\..\\outside", "x"},
      {"Unknown", "", "inner"},
  };
  // The directory iterator does not follow folder links by default, so "away" is listed as one
  // entry and its target is listed under its own path.
  const std::string before = tessera_test::Listing(folder.path());
  for (const auto &c : cases) {
    std::string text = std::string("<materials><dir archiveType='") + c.type + "' path='" + c.path + "' archiveFilename='" +
                       c.name + "'/></materials>";
    QDomDocument document = tessera_test::Parse(text.c_str());
    TesseraNode root;
    root.SetDomNode(document.documentElement());
    TesseraNode *reference = root.GetChild(1, 1);
    // Preset to a visible value, so the empty result proves that a refusal clears the output.
    QString resolved = "unchanged";
    EXPECT_EQ(reference->ResolveArchiveFilename(&resolved), 2) << c.path << " " << c.name;
    EXPECT_EQ(resolved, "");
    EXPECT_EQ(reference->GetArchiveFilename(), "");
    EXPECT_EQ(reference->GetChild(1, 1), nullptr) << "a refused reference is read as its own element";
    EXPECT_FALSE(h->SaveArchive(reference));
    EXPECT_FALSE(h->ArchiveWritable(reference));
    // The status is 2 because the archive was not reached, yet the element itself still leaves the
    // document, as the empty chain shows.
    EXPECT_EQ(root.DeleteNode(reference), 2) << c.path << " " << c.name;
    EXPECT_EQ(tessera_test::ChainAndDom(&root), " | ");
    root.SetDomNode(QDomNode());
  }
  EXPECT_EQ(tessera_test::Listing(folder.path()), before);
  // The same folder's own archive is reached as usual.
  QDomDocument document = tessera_test::Parse("<materials><dir archiveType='Custom' archiveFilename='inner'/></materials>");
  TesseraNode root;
  root.SetDomNode(document.documentElement());
  ASSERT_NE(root.GetChild(1, 1)->GetChild(1, 1), nullptr);
  EXPECT_EQ(root.GetChild(1, 1)->GetChild(1, 1)->GetName(), "Mine");
  root.SetDomNode(QDomNode());
}

}  // namespace
