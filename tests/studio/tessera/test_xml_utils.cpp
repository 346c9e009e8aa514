// The XML utilities: file names, thumbnail folders, unique names, and the
// thumbnails themselves, embedded (made by PIL and zlib, data/) or beside
// the item, without a read that writes or leaves its folder.
#include <filesystem>

#include "support/files_support.h"
#include "tessera_test.h"

using tessera::TesseraNode;
using tessera::XMLUtils;
using tessera_test::Parse;

namespace {

// The first element child of a parsed text, as a node kept by the test.
struct One {
  explicit One(const char *text) : document(Parse(text)) {
    root.SetDomNode(document.documentElement());
    node = root.GetChild(1, 1);
  }
  ~One() { root.SetDomNode(QDomNode()); }
  // Declared before root, so it is constructed first and destroyed last; root and node both refer
  // to its tree.
  QDomDocument document;
  TesseraNode root;
  TesseraNode *node = nullptr;
};

TEST(TesseraXmlUtilsTest, IllegalFileNameCharactersBecomeLowerCaseHex) {
  // Each listed character becomes a percent sign and its two-digit hex code: a/b:c gives
  // a%2fb%3ac, as a slash is 0x2f and a colon 0x3a. A percent sign in the input becomes %25, but
  // those the replacement puts in are not escaped again.
  const struct {
    const char *in, *out;
  } cases[] = {{"a/b:c", "a%2fb%3ac"}, {"100%", "100%25"}, {"a\\b", "a%5cb"}, {"plain name", "plain name"},
               {"\\/:*?\"<>|%", "%5c%2f%3a%2a%3f%22%3c%3e%7c%25"}, {"", ""}};
  for (const auto &c : cases) {
    QString text = QString::fromUtf8(c.in);
    // The function changes its argument in place and also returns the text, so both are checked. A
    // caller that needs the original must keep a copy.
    EXPECT_EQ(XMLUtils::ReplaceIllegalCharacters(text), QString::fromUtf8(c.out)) << c.in;
    EXPECT_EQ(text, QString::fromUtf8(c.out));
  }
}

TEST(TesseraXmlUtilsTest, ImageNamesAndFolders) {
  // The rows show which attribute wins: imgname comes before name, and refname serves when there
  // is no name. A colon turns into a dash here and not into %3a, while a slash is still escaped,
  // so A:B/C gives A-B%2fC.
  const struct {
    const char *element, *name;
  } names[] = {{"<r><m name='A:B/C'/></r>", "A-B%2fC"},
               {"<r><m imgname='pic' name='N' refname='R'/></r>", "pic"},
               {"<r><m refname='R:1'/></r>", "R-1"},
               {"<r><m/></r>", ""}};
  for (const auto &n : names) {
    One one(n.element);
    EXPECT_EQ(XMLUtils::GetImageName(one.node), n.name) << n.element;
  }
  One metals("<r><m cat='Metals'/></r>");
  EXPECT_EQ(XMLUtils::ThumbPathFromTesseraNode(metals.node), "Metals/");
  EXPECT_EQ(XMLUtils::ImagePathFromTesseraNode(metals.node, "/base"), "/base/vlthumbs/Metals/");
  // The path follows the category, its backslashes turned into slashes. Without a category, as in
  // the next case, no slash is added: p stays p.
  One nested("<r><m cat='Metals' path='a\\b\\'/></r>");
  EXPECT_EQ(XMLUtils::ThumbPathFromTesseraNode(nested.node), "Metals/a/b/");
  One bare("<r><m path='p'/></r>");
  EXPECT_EQ(XMLUtils::ThumbPathFromTesseraNode(bare.node), "p");

  // A plain TEST has no handler fixture, so this one resets the shared directory handler itself,
  // here and again at the end, which keeps the custom folder from reaching later tests.
  tessera::GetDirectoryHandler()->Reset();
  velum_test::ScratchFolder custom;
  tessera::GetDirectoryHandler()->SetCustomArchivesFolder(QString::fromStdString(custom.path()));
  One user("<r type='UserArchives'><m cat='Wood'/></r>");
  EXPECT_EQ(XMLUtils::ImagePathFromTesseraNode(user.node, "/base"),
            QString::fromStdString(custom.path()) + "/Wood//thumbs/");
  tessera::GetDirectoryHandler()->Reset();
}

TEST(TesseraXmlUtilsTest, DuplicateNamesGetANumberInOnePass) {
  // The siblings are compared once, in order. With Red before Red (2), the name becomes Red (2) at
  // the first and Red (3) at the second. In the reverse order Red (2) does not match Red when it
  // is looked at, so the result stays Red (2). An empty name gets no number.
  const struct {
    const char *children, *name, *result;
  } cases[] = {{"<c name='Red'/><c name='Red (2)'/>", "Red", "Red (3)"},
               {"<c name='Red (2)'/><c name='Red'/>", "Red", "Red (2)"},
               {"<c name='Red'/>", "Blue", "Blue"},
               {"<c name=''/>", "", ""},
               {"", "Red", "Red"}};
  for (const auto &c : cases) {
    std::string text = std::string("<r><p>") + c.children + "</p></r>";
    One one(text.c_str());
    EXPECT_EQ(XMLUtils::CheckNameDuplication(one.node, c.name), c.result) << c.children;
  }
}

TEST(TesseraXmlUtilsTest, UnreadableOrIllFormedFilesReadAsNoDocument) {
  velum_test::ScratchFolder folder;
  EXPECT_EQ(XMLUtils::ReadXmlDocument(QString::fromStdString(folder / "missing.kvx")), nullptr);
  { std::ofstream(folder / "bad.kvx") << "<a><b></a>"; }
  EXPECT_EQ(XMLUtils::ReadXmlDocument(QString::fromStdString(folder / "bad.kvx")), nullptr);
  { std::ofstream(folder / "ns.kvx") << "<a xmlns:p='urn:x'><p:b/></a>"; }
  // The caller owns the returned document. The parse resolves prefixes, so p:b reports the
  // namespace urn:x.
  std::unique_ptr<QDomDocument> ns(XMLUtils::ReadXmlDocument(QString::fromStdString(folder / "ns.kvx")));
  ASSERT_NE(ns, nullptr);
  EXPECT_EQ(ns->documentElement().firstChildElement().namespaceURI(), "urn:x");
}

// Each file's document holds the text a UTF-8 text stream in text mode
// reads from it (carriage returns dropped, a declared encoding ignored, a
// broken sequence replaced, a UTF-16 mark followed), whichever way it is parsed.
TEST(TesseraXmlUtilsTest, AFileReadsAsItsUtf8TextInTextMode) {
  velum_test::ScratchFolder folder;
  // The carriage return in the first row is gone before the parse; an XML parser alone would turn
  // it into a space. In the fourth row two bytes read as one UTF-8 character although the
  // declaration names another encoding. The last row contains zero bytes and needs its length: a
  // mark of 2 bytes and 13 characters of 2 bytes make 28.
  const struct {
    std::string bytes;
    QString name;
  } cases[] = {
      {"<a name='x\ry'/>\r\n", "xy"},
      {"<?xml version='1.0' encoding='UTF-8'?><a name='\xc3\xa9'/>", QString::fromUtf8("\xc3\xa9")},
      {"\xef\xbb\xbf<a name='b'/>", "b"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a name='\xc3\xa9'/>", QString::fromUtf8("\xc3\xa9")},
      {"<a name='\xff'/>", QString(QChar(0xFFFD))},
      {std::string("\xff\xfe<\0a\0 \0n\0a\0m\0e\0=\0'\0q\0'\0/\0>\0", 28), "q"},
  };
  for (const auto &c : cases) {
    { std::ofstream(folder / "one.kvx", std::ios::binary) << c.bytes; }
    std::unique_ptr<QDomDocument> document(XMLUtils::ReadXmlDocument(QString::fromStdString(folder / "one.kvx")));
    ASSERT_NE(document, nullptr) << c.bytes;
    EXPECT_EQ(document->documentElement().attribute("name"), c.name) << c.bytes;
  }
}

std::string Hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up still give indexes between 0 and 15;
  // 0x9c yields 9 and c.
  for (unsigned char c : bytes) out += std::string{digits[c >> 4], digits[c & 15]};
  return out;
}

TEST(TesseraThumbnailTest, AnEmbeddedImageDecodesToThePixelsPilDrew) {
  const std::string hex = velum_test::ReadFile(std::string(TESSERA_TEST_DATA) + "/thumbnail.hex");
  ASSERT_FALSE(hex.empty());
  std::string text = "<r><m name='x' xmlImage='" + hex + "'/></r>";
  One one(text.c_str());
  // The base folder passed in has no part in the result: the picture has to come from the
  // attribute.
  QImage image = XMLUtils::ImageFromTesseraNode(one.node, "/nowhere");
  ASSERT_FALSE(image.isNull());
  ASSERT_EQ(image.width(), 4);
  ASSERT_EQ(image.height(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(image.pixel(x, y), qRgb(60 * x, 100 * y, 200)) << x << "," << y;
}

TEST(TesseraThumbnailTest, AnOversizedLengthIsRefusedBeforeInflating) {
  // zlib's stream of a single zero byte, behind lengths that claim more.
  const std::string stream("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
  // Each claim stands where Qt's compressed data has its four-byte big-endian length. The claims
  // contain zero bytes, hence the explicit lengths. The last is two bytes short, so a four-byte
  // read would run on into the stream and give 00 01 78 9c, which is 96412.
  const std::string claims[] = {std::string("\xff\xff\xff\xff", 4), std::string("\x04\x00\x00\x01", 4),
                                std::string("\x00\x00\x00\x00", 4), std::string("\x00\x01", 2)};
  for (const auto &claim : claims)
    EXPECT_TRUE(XMLUtils::DecodeEmbeddedImage(QString::fromStdString(Hex(claim + stream))).isNull()) << Hex(claim);
  EXPECT_TRUE(XMLUtils::DecodeEmbeddedImage("not hex at all").isNull());
}

class TesseraThumbnailFiles : public tessera_test::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    std::filesystem::create_directories(base / "vlthumbs/Metals");
    std::filesystem::create_directories(outside / "secret");
    std::filesystem::create_directories(base / "snaps");
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    // Written as PNG despite the .jpg name: PNG is lossless, so the tests can compare the pixel
    // exactly.
    ASSERT_TRUE(image.save(QString::fromStdString(base / "vlthumbs/Metals/Chrome.jpg"), "PNG"));
    // The same picture lies outside the base folder, so a path that got there would give an image
    // and fail the test, instead of finding nothing and looking refused.
    ASSERT_TRUE(image.save(QString::fromStdString(outside / "secret/Chrome.jpg"), "PNG"));
    // Where a collection named ".." would lead.
    ASSERT_TRUE(image.save(QString::fromStdString(base / "icon_x.jpg"), "PNG"));
    std::filesystem::create_directory_symlink(outside / "secret", base / "vlthumbs/Linked");
    tessera::GetDirectoryHandler()->SetSnapshotsFolder(QString::fromStdString(base / "snaps"));
  }
  QImage Thumb(TesseraNode *node) { return XMLUtils::ImageFromTesseraNode(node, QString::fromStdString(base.path())); }
  velum_test::ScratchFolder base, outside;
};

TEST_F(TesseraThumbnailFiles, AnItemsThumbnailIsReadFromItsFolderOnly) {
  One good("<r><m cat='Metals' name='Chrome'/></r>");
  EXPECT_EQ(Thumb(good.node).pixel(0, 0), qRgb(10, 20, 30));
  // Compared with the listings at the end, to show that the reads created or changed nothing in
  // either folder.
  const std::string before = tessera_test::Listing(base.path()) + tessera_test::Listing(outside.path());
  // Paths that leave the thumbnails folder, by steps or by a link.
  const std::string outside_steps = "../../../" + std::filesystem::path(outside.path()).filename().string() + "/secret";
  for (const std::string &path : {outside_steps, std::string("Metals/../../..") + outside.path() + "/secret"}) {
    std::string text = "<r><m path='" + path + "' name='Chrome'/></r>";
    One hostile(text.c_str());
    EXPECT_TRUE(Thumb(hostile.node).isNull()) << path;
  }
  // The text of this path stays inside the thumbnails folder. Only following the link shows that
  // it ends in the outside folder, where a Chrome.jpg does exist.
  One linked("<r><m cat='Linked' name='Chrome'/></r>");
  EXPECT_TRUE(Thumb(linked.node).isNull());
  EXPECT_EQ(tessera_test::Listing(base.path()) + tessera_test::Listing(outside.path()), before);
}

TEST_F(TesseraThumbnailFiles, ASnapshotIconIsReadWithoutMakingFoldersOrLeavingTheSnapshotsFolder) {
  const std::string before = tessera_test::Listing(base.path()) + tessera_test::Listing(outside.path());
  QDomDocument document = Parse("<r><snapshots name='Model'><m name='x'/><snapshot name='a/b'/></snapshots></r>");
  auto make = [&](const char *collection) {
    auto *snapshots = new tessera::SnapShots();
    QDomElement element = document.documentElement().firstChildElement();
    // QDomElement is a handle to shared data, so this renames the one collection in the document
    // for the current round.
    element.setAttribute("name", collection);
    snapshots->SetDomNode(element);
    return snapshots;
  };
  const std::string parent_up = "../" + std::filesystem::path(outside.path()).filename().string();
  for (const char *collection : {"Model", "..", ".", "", parent_up.c_str()}) {
    std::unique_ptr<tessera::SnapShots> snapshots(make(collection));
    TesseraNode *child = snapshots->GetChild(1, 1);
    EXPECT_TRUE(Thumb(child).isNull()) << collection;
    // A typed snapshot takes its own file name, its name escaped.
    tessera::SnapShot snapshot(child->GetNext()->GetDomNode());
    EXPECT_EQ(snapshot.GetThumbFilename(), QString::fromStdString(base / "snaps/icon_a%2fb.jpg"));
    snapshot.SetDomNode(QDomNode());
    snapshots->SetDomNode(QDomNode());
    // PeekNext follows the nodes already made and makes none, which matters here because their DOM
    // nodes are being cleared one after another.
    for (TesseraNode *n = child; n != nullptr; n = n->PeekNext()) n->SetDomNode(QDomNode());
  }
  EXPECT_EQ(tessera_test::Listing(base.path()) + tessera_test::Listing(outside.path()), before) << "reading a thumbnail made or changed files";
}

}  // namespace
