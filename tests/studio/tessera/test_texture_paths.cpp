// Texture paths over a palette written here: the map, background and
// reflected-environment paths are stripped, given a new folder or listed,
// and the listing's walk adds the "diffuse" children it asks for.
#include "tessera/manager.h"
#include "tessera_test.h"

using namespace tessera;
using tessera_test::Parse;

namespace {

const char *kPalette = R"(<snapRoot unitsScale="1"><snapshots name="Model SnapShots">
  <snapshot name="one">
    <snapShotSettings><param name="Reflected Env Path" type="string" val="/env/hdr/sky.hdr"/>
      <param name="Reflected Env Intensity" type="float" val="0.5"/></snapShotSettings>
    <background subcat="Image"><param name="File Name" type="string" val="/backs/old/wall.jpg"/></background>
    <materialRepository>
      <material linkname="Body"><colour><diffuse><param name="Colour" type="shader" val="colour">
          <map><param name="Texture" type="string" val="/maps/wood/oak.jpg"/></map></param></diffuse></colour>
        <bump><param name="Colour" type="shader" val="colour"><map><param name="Texture" type="string" val="/maps/bump/grain.png"/></map></param></bump>
        <transparency><param name="Colour" type="shader" val="colour"><map><param name="Texture" type="string" val="/maps/alpha.png"/></map></param></transparency>
        <material><colour><diffuse><param name="Colour" type="shader" val="colour">
          <map><param name="Texture" type="string" val="/maps/wood/oak.jpg"/></map></param></diffuse></colour></material>
      </material>
      <material linkname="Bare"><colour/></material>
    </materialRepository>
  </snapshot>
  <snapshot name="two"><background subcat="Plain"><param name="Colour" type="colour" val="1 0 0"/></background>
    <background subcat="Image3D"><param name="File Name" type="string" val="C:\dome\pano.jpg"/></background></snapshot>
</snapshots></snapRoot>)";

struct Loaded {
  Loaded() { manager.LoadSnapShotDocFromString(QString::fromUtf8(kPalette)); }
  SnapShot *one() { return manager.GetSnapShots()->GetFirstSnapShot(); }
  std::string Paths() {
    QStringList list;
    manager.FindTesseraNodeTextures(manager.GetSnapShots(), list);
    return list.join(" | ").toStdString();
  }
  TesseraManager manager;
};

}  // namespace

TEST(TesseraTexturePaths, ListingWalksEverySnapshotInOrder) {
  Loaded l;
  EXPECT_EQ(l.Paths(),
            "/env/hdr/sky.hdr | /backs/old/wall.jpg | /maps/wood/oak.jpg | /maps/wood/oak.jpg | /maps/bump/grain.png | "
            "C:\\dome\\pano.jpg");  // the base material's first; a plain background has none
  // The "Bare" material's colour had no "diffuse": the walk added it, with
  // its shader colour (two elements more in the document).
  Material *bare = l.one()->materialRepository->GetMaterial("Bare");
  EXPECT_EQ(tessera_test::Canon(bare->GetDomNode()),
            R"(<material linkname="Bare"><colour><diffuse enabled="1"><param name="Colour" type="shader" val="colour"/>)"
            R"(</diffuse></colour></material>)");
  QStringList list;
  EXPECT_EQ(l.manager.FindMaterialTextures(l.one()->materialRepository->GetMaterial("Body"), list), 3);
}

TEST(TesseraTexturePaths, StripAndNewFolder) {
  Loaded l;
  l.manager.ReplaceSnapShotTexturePaths(l.one(), "/new/");
  float intensity = 0;
  EXPECT_EQ(l.one()->snapShotSettings->GetBackgroundReflected(&intensity), "/new/sky.hdr");
  EXPECT_EQ(intensity, 0.5f);
  // The environment takes the folder, the snapshot's other textures are
  // stripped; a base material is listed but not rewritten.
  EXPECT_EQ(l.Paths(), "/new/sky.hdr | wall.jpg | /maps/wood/oak.jpg | oak.jpg | grain.png | C:\\dome\\pano.jpg");

  Material *body = l.one()->materialRepository->GetMaterial("Body");
  l.manager.ReplaceMaterialTexturePaths(body, "/glued");  // no separator is added
  QStringList list;
  l.manager.FindMaterialTextures(body, list);
  EXPECT_EQ(list.join(" | ").toStdString(), "/maps/wood/oak.jpg | /gluedoak.jpg | /gluedgrain.png");
  l.manager.ReplaceTexturePath(l.manager.GetSnapShots(), "/x/");  // a snapshot inside: its own rule
  EXPECT_EQ(l.Paths(), "/x/sky.hdr | wall.jpg | /maps/wood/oak.jpg | gluedoak.jpg | gluedgrain.png | C:\\dome\\pano.jpg");
  l.manager.StripTexturePaths(l.manager.GetSnapShots());
  EXPECT_EQ(l.Paths(), "sky.hdr | wall.jpg | /maps/wood/oak.jpg | gluedoak.jpg | gluedgrain.png | C:\\dome\\pano.jpg");
  // The transparency's map is no texture path.
  EXPECT_TRUE(l.manager.GetSnapShotDocumentAsString().contains("/maps/alpha.png"));
  l.manager.StripShaderColourTexturePaths(nullptr);
}
