// Thumbnails rendered through the driver on the first-image session and on
// a sphere session of its own, read back by decoders of their own (djpeg,
// and PIL through the system Python), and document-supplied folders that
// would lead the file out of its folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// The engine's headers before Qt's, whose "slots" keyword would take a
// field of the shading globals for itself.
#include "ki/entity.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_session_view_ids.h"
#include "scenes/session_builder.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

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

// The picture djpeg decodes the file to: its size and RGB bytes, rows top
// first; no size when it does not decode.
struct Picture {
  Size size;
  std::string rgb;
  // The pixel's hue in degrees (0 red, 60 yellow, 120 green, 240 blue) and
  // its saturation; a pixel outside the picture reads black.
  std::pair<double, double> HueAt(int x, int y) const {
    const size_t at = 3 * (size_t(y) * size_t(size.width) + size_t(x));
    if (x < 0 || y < 0 || x >= size.width || y >= size.height || at + 3 > rgb.size()) return {0, 0};
    const double r = uint8_t(rgb[at]), g = uint8_t(rgb[at + 1]), b = uint8_t(rgb[at + 2]);
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b}), span = hi - lo;
    if (span <= 0) return {0, 0};
    double h = hi == r ? std::fmod((g - b) / span, 6.0) : hi == g ? (b - r) / span + 2 : (r - g) / span + 4;
    if (h < 0) h += 6;
    return {60 * h, span / hi};
  }
  std::array<int, 3> At(int x, int y) const {
    const size_t at = 3 * (size_t(y) * size_t(size.width) + size_t(x));
    if (at + 3 > rgb.size()) return {-1, -1, -1};
    return {uint8_t(rgb[at]), uint8_t(rgb[at + 1]), uint8_t(rgb[at + 2])};
  }
};

Picture DjpegPicture(const QString &file) {
  const std::string out = velum_test::ShellOutput("djpeg -pnm '" + file.toStdString() + "' 2>/dev/null");
  Picture p;
  int depth = 0, used = 0;
  char magic[3] = {};
  if (std::sscanf(out.c_str(), "%2s %d %d %d%n", magic, &p.size.width, &p.size.height, &depth, &used) != 4 ||
      std::string(magic) != "P6" || depth != 255)
    return {};
  p.rgb = out.substr(size_t(used) + 1);
  if (p.rgb.size() != 3 * size_t(p.size.width) * size_t(p.size.height)) return {};
  return p;
}

// The same file as PIL decodes it, in RGB.
Picture PilPicture(const QString &file) {
  const velum_test::PilDecoded d = velum_test::PilDecode(file.toStdString());
  Picture p;
  if (d.mode != "RGB") return p;
  p.size = {int(d.width), int(d.height)};
  for (size_t i = 0; i + 1 < d.hex.size(); i += 2) p.rgb += char(std::stoi(d.hex.substr(i, 2), nullptr, 16));
  return p;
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

// A material thumbnail shows the node's colour on the session's material
// "vlmaterial": the sphere at the picture's centre takes the colour and the
// sky behind it keeps its own.
TEST_F(DriverThumbnails, MaterialThumbnailsShowTheNodesColourOnTheSphere) {
  // A grey sphere of the material "vlmaterial" under a point light before a
  // black sky, seen from the front, as a session file.
  QTemporaryDir saved;
  const std::string kga = saved.path().toStdString() + "/sphere.kga";
  velum_example::Failure failure;
  velum_example::SessionBuilder b("thumbnail", failure);
  b.Add(first_image_scene::UvSphere({0, 0, 0}, 1, 48, 24), b.Material("vlmaterial", "matte", 0.5f, 0.5f, 0.5f));
  b.PointLight("light", {3, 4, 5}, 1.0f, {1, 1, 1});
  b.Finish({0, 0, 0}, {0, 0, 3.5f}, {0, 0, 0}, 128, 128);
  const bool written = !failure.step && !KI_FAILED(KiSessionSaveToKGA(b.session(), kga.c_str()));
  b.Destroy();
  ASSERT_TRUE(written) << (failure.step ? failure.step : "KiSessionSaveToKGA");
  session = std::make_unique<velum::Session>();
  ASSERT_EQ(session->RestoreKGA(driver_test::T(kga.c_str()), 0), 0u);
  struct Case {
    const char *name, *colour;
    double hue;
  } cases[] = {{"Yellow", "0.9 0.8 0.1", 53}, {"Blue", "0.1 0.3 0.9", 225}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    driver_test::Described<tessera::Material> m(
        std::string("<material name=\"") + c.name + "\" cat=\"Paints\"><colour><diffuse enabled=\"1\">"
        "<param name=\"Colour\" type=\"shader\" val=\"colour\"><plainColour enabled=\"1\"><param name=\"Colour\" "
        "type=\"colour\" val=\"" + c.colour + "\"/></plainColour></param></diffuse></colour><finish refname=\"Matte\"/>"
        "</material>");
    ASSERT_EQ(TesseraDriver::SessCreateMaterialThumb(session.get(), &m.node, folder.path()), 0);
    const QString file = folder.path() + "/vlthumbs/Paints/" + c.name + ".jpg";
    for (const Picture &p : {DjpegPicture(file), PilPicture(file)}) {
      ASSERT_EQ(p.size.width, 128) << file.toStdString();
      ASSERT_EQ(p.size.height, 128);
      const auto [hue, saturation] = p.HueAt(64, 64);
      EXPECT_NEAR(hue, c.hue, 12) << "the sphere's centre";
      EXPECT_GT(saturation, 0.5);
      const std::array<int, 3> centre = p.At(64, 64), corner = p.At(2, 2);
      EXPECT_GT(std::abs(centre[0] - corner[0]) + std::abs(centre[1] - corner[1]) + std::abs(centre[2] - corner[2]), 60)
          << "the background is not the sphere's colour";
    }
  }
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

// A file render replaces a link planted at its path (the link's target
// is left as it was), and no render leaves its closed file with the view.
TEST_F(DriverThumbnails, AFileRenderNeverWritesThroughALinkNorKeepsItsFile) {
  QTemporaryDir root;
  const QString victim = root.path() + "/victim", target = root.path() + "/render.jpg";
  {
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("keep");
  }
  ASSERT_EQ(symlink(victim.toUtf8().constData(), target.toUtf8().constData()), 0);
  QByteArray path = target.toUtf8();
  EXPECT_EQ(TesseraDriver::SessRenderToFile(session.get(), nullptr, path.data(), 64, 48), 0);
  QFile v(victim);
  ASSERT_TRUE(v.open(QIODevice::ReadOnly));
  EXPECT_EQ(v.readAll(), QByteArray("keep"));
  EXPECT_FALSE(QFileInfo(target).isSymLink());
  EXPECT_EQ(DjpegSize(target).width, 64);
  EXPECT_EQ(Entries(root.path()), (QStringList{target, victim}));  // no temporary left

  driver_test::Described<tessera::Material> m("<material name=\"Red\" cat=\"c\"/>");
  ASSERT_EQ(TesseraDriver::SessCreateMaterialThumb(session.get(), &m.node, root.path()), 0);
  KtData device{};
  ASSERT_EQ(KiEntityGetVariable(session->GetSessionView(0)->GetEntity(), KI_SESSION_VIEW_VAR_DEVICE, &device),
            KI_STATUS_OK);
  EXPECT_EQ(device.value.ptr, nullptr);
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
