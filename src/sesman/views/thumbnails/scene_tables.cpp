/*
** The preview scenes as data: the three preview cameras with their
** geometry kinds and renderers, the preview light studio's values in the
** material and render-style scenes, the material scene's quads and the
** images they show, and the corners and faces of the studio box and the
** render-style cube. Lengths are in the scenes' own unit; the builders
** divide them by the session manager's linear unit scale.
*/
#include "sesman/views/thumbnails/thumbnails.h"

const KvSnThumbCamera kv_sn_thumb_cameras[3] = {
    {"$General material", {3, -5.4687f, 1.4f}, {-0.919165f, -0.623629f, -0.7f}, {0, 0, 1}, 41.5548, 20, 0x890001u},
    {"$Studio icon view", {1.73205f, -0.1f, -0.15f}, {0, 0, -0.35f}, {0, 0, 1}, 27.4, 21, 0x200002u},
    {"$Render Style icon view", {0.662f, 1.413f, 0.8f}, {-0.039f, 0.073f, -0.103f}, {0, 0, 1}, 60.0, 22, 0x200004u},
};

const KvSnThumbLights kv_sn_thumb_lights[2] = {
    {0.1f, 0.9f, {3, -2, 5}},
    {0.4f, 0.6f, {1.32f, -0.39f, 2.5f}},
};

const KvSnThumbQuad kv_sn_thumb_material_quads[4] = {
    {"$Shadowed", {{-3, -2.5f, -2.4f}, {2.5f, -2.5f, -2.4f}, {2.5f, 2.7f, -2.4f}, {-3, 2.7f, -2.4f}}},
    {"$Back", {{-2.4f, -2, -2}, {-2.4f, 4, -2}, {-2.4f, 4, 1.2f}, {-2.4f, -2, 1.2f}}},
    {"$Floor", {{-2.4f, -2, -2}, {0, -2, -2}, {0, 4, -2}, {-2.4f, 4, -2}}},
    {"$Left", {{-2.4f, -2, 1.2f}, {0, -2, 1.2f}, {0, -2, -4}, {-2.4f, -2, -4}}},
};

const char *const kv_sn_thumb_material_images[3] = {
    "textures/patterns/bluegreychecks.tif",
    "textures/patterns/bluewhitechecks.tif",
    "textures/patterns/blackgreychecks.tif",
};

const KtFloat kv_sn_thumb_studio_box[8][3] = {
    {-0.276383f, 0.099605f, -0.5f},       {-0.073488f, -0.012745f, -0.5f},      {0.061518f, 0.231065f, -0.5f},
    {-0.141377f, 0.343414f, -0.5f},       {-0.276383f, 0.099605f, -0.261937f},  {-0.073488f, -0.012745f, -0.261937f},
    {0.061518f, 0.231065f, -0.261937f},   {-0.141377f, 0.343414f, -0.261937f},
};

const KtFloat kv_sn_thumb_style_cube[8][3] = {
    {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f},
    {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f},  {-0.5f, -0.5f, 0.5f},
};

const KtNat32 kv_sn_thumb_box_faces[6][4] = {{3, 2, 1, 0}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                             {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
