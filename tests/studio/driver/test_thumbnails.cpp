// Thumbnails rendered through the driver on the first-image session, read
// back by decoders of their own (djpeg, and PIL through the system Python), and
// document-supplied folders that would lead the file out of its folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>

#include "driver_fixture.h"
#include "snapshot_driver/vl_driver.h"
#include "support/shell_support.h"
#include "tessera/components.h"
#include "tessera/snapshot.h"

using tessera::TesseraDriver;

namespace {

struct Size {
  int width = -1, height = -1;
};

// The size djpeg decodes the file to (its PNM header).
Size DjpegSize(const QString &file) {
  const std::string header = velum_test::ShellOutput("djpeg -pnm '" + file.toStdString() + "' 2>/dev/null | head -c 32");
  Size s;
  char magic[3] = {};
  if (std::sscanf(header.c_str(), "%2s %d %d", magic, &s.width, &s.height) != 3 || std::string(magic) != "P6")
    return {};
  return s;
}

// The size PIL decodes the file to.
Size PilSize(const QString &file) {
  const velum_test::PilDecoded d = velum_test::PilDecode(file.toStdString());
  if (d.mode.empty()) return {};
  return {int(d.width), int(d.height)};
}

std::string SnapshotWith(const char *width, const char *height, const char *aspect) {
  return std::string("<snapshot name=\"Shot\"><renderTargets><renderTarget name=\"Print\" subcat=\"Image\">") +
         "<param name=\"Width\" type=\"integer\" val=\"" + width + "\"/>" +
         "<param name=\"Height\" type=\"integer\" val=\"" + height + "\"/>" +
         "<param name=\"Aspect Ratio\" type=\"float\" val=\"" + aspect + "\"/>" +
         "</renderTarget></renderTargets></snapshot>";
}

// Every entry below folder, links included, by path.
QStringList Entries(const QString &folder) {
  QStringList out;
  QDir dir(folder);
  for (const QFileInfo &info :
       dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    out << info.filePath();
    if (info.isDir() && !info.isSymLink()) out += Entries(info.filePath());
  }
  return out;
}

}  // namespace

using DriverThumbnails = driver_test::LiveDriver;

TEST_F(DriverThumbnails, SnapshotThumbnailsAreJpegsOf128OnTheLongSide) {
  struct Case {
    const char *width, *height, *aspect;
    int expectWidth, expectHeight;
  } cases[] = {{"800", "600", "1.3333", 128, 96}, {"600", "800", "0.75", 96, 128}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.width) + "x" + c.height);
    QTemporaryDir folder;
    QDomDocument document = driver_test::Parse("<snapRoot unitsScale=\"1\"><snapshots name=\"Model\">" +
                                               SnapshotWith(c.width, c.height, c.aspect) + "</snapshots></snapRoot>");
    tessera::SnapShot shot(document.documentElement().firstChildElement().firstChildElement());
    shot.SetSnapShotPath(folder.path());
    ASSERT_EQ(TesseraDriver::SessCreateNodeThumb(session.get(), &shot, folder.path(), nullptr, nullptr, nullptr, 0),
              0);
    const QString file = shot.GetThumbFilename();
    const Size d = DjpegSize(file), p = PilSize(file);
    EXPECT_EQ(d.width, c.expectWidth) << file.toStdString();
    EXPECT_EQ(d.height, c.expectHeight);
    EXPECT_EQ(p.width, c.expectWidth);
    EXPECT_EQ(p.height, c.expectHeight);
    // Only the thumbnail: no temporary file is left beside it.
    EXPECT_EQ(Entries(folder.path()), QStringList{file});
  }
}

TEST_F(DriverThumbnails, MaterialThumbnailsAreSquareJpegsUnderTheirCategoryFolders) {
  QTemporaryDir folder;
  driver_test::Described<tessera::Material> m("<material name=\"Blue Gloss\" cat=\"Paints\" path=\"Car/Metal\"/>");
  ASSERT_EQ(TesseraDriver::SessCreateMaterialThumb(session.get(), &m.node, folder.path()), 0);
  const QString file = folder.path() + "/vlthumbs/Paints/Car/Metal/Blue Gloss.jpg";
  EXPECT_EQ(DjpegSize(file).width, 128) << file.toStdString();
  EXPECT_EQ(DjpegSize(file).height, 128);
  EXPECT_EQ(PilSize(file).width, 128);
  EXPECT_EQ(PilSize(file).height, 128);
}

TEST_F(DriverThumbnails, FoldersLeadingOutOfTheThumbnailFolderAreRefused) {
  QTemporaryDir root;
  const QString folder = root.path() + "/thumbs", outside = root.path() + "/outside";
  ASSERT_TRUE(QDir().mkpath(folder + "/vlthumbs"));
  ASSERT_TRUE(QDir().mkpath(outside));
  // A link inside the folder to one outside it, and one to the folder's own
  // subfolder: a link is never walked, wherever it points.
  ASSERT_EQ(symlink(outside.toUtf8().constData(), (folder + "/vlthumbs/out").toUtf8().constData()), 0);
  ASSERT_TRUE(QDir().mkpath(folder + "/vlthumbs/real"));
  ASSERT_EQ(symlink("real", (folder + "/vlthumbs/inner").toUtf8().constData()), 0);
  const QStringList before = Entries(root.path());
  const char *hostile[][2] = {{"../x", ""},   {"..", "x"},     {"/tmp", ""}, {"out", ""},
                              {"out/deep", ""}, {"ok", "../../x"}, {"", "/etc"}, {"inner", ""}};
  for (const auto &h : hostile) {
    SCOPED_TRACE(std::string("cat=") + h[0] + " path=" + h[1]);
    driver_test::Described<tessera::Material> m(std::string("<material name=\"Red\" cat=\"") + h[0] + "\" path=\"" +
                                                h[1] + "\"/>");
    EXPECT_EQ(TesseraDriver::SessCreateMaterialThumb(session.get(), &m.node, folder), 2);
    driver_test::Described<tessera::Background> b(std::string("<background name=\"Sky\" cat=\"") + h[0] +
                                                  "\" path=\"" + h[1] + "\"/>");
    EXPECT_EQ(TesseraDriver::SessCreateNodeThumb(session.get(), &b.node, folder, nullptr, nullptr, nullptr, 1), 2);
    EXPECT_EQ(Entries(root.path()), before);
  }
  EXPECT_TRUE(QDir(outside).isEmpty());
  EXPECT_FALSE(QFile::exists(root.path() + "/x"));

  // A link standing at the thumbnail's own name is replaced, never written
  // through.
  const QString victim = outside + "/victim";
  ASSERT_TRUE(QFile(victim).open(QIODevice::WriteOnly));
  ASSERT_EQ(symlink(victim.toUtf8().constData(), (folder + "/vlthumbs/real/Red.jpg").toUtf8().constData()), 0);
  driver_test::Described<tessera::Material> m("<material name=\"Red\" cat=\"real\"/>");
  EXPECT_EQ(TesseraDriver::SessCreateMaterialThumb(session.get(), &m.node, folder), 0);
  EXPECT_EQ(QFileInfo(victim).size(), 0);
  EXPECT_FALSE(QFileInfo(folder + "/vlthumbs/real/Red.jpg").isSymLink());
  EXPECT_EQ(DjpegSize(folder + "/vlthumbs/real/Red.jpg").width, 128);
}

TEST_F(DriverThumbnails, WithoutAViewOrANodeOrOfAnotherKindTheAnswerIs2) {
  QTemporaryDir folder;
  driver_test::Described<tessera::Colour> colour("<colour name=\"c\"/>");
  EXPECT_EQ(TesseraDriver::SessCreateNodeThumb(session.get(), &colour.node, folder.path(), nullptr, nullptr, nullptr, 1),
            2);
  EXPECT_EQ(TesseraDriver::SessCreateNodeThumb(session.get(), nullptr, folder.path(), nullptr, nullptr, nullptr, 1), 2);
  EXPECT_EQ(TesseraDriver::SessCreateMaterialThumb(session.get(), nullptr, folder.path()), 2);
  EXPECT_EQ(TesseraDriver::SessRenderToFile(nullptr, nullptr, nullptr, 128, 128), 2);
  EXPECT_TRUE(QDir(folder.path()).isEmpty());
}
