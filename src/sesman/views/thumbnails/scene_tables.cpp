/*
** The preview scenes as data: the three preview cameras with their
** geometry kinds and renderers, the preview light studio's values in the
** material and render-style scenes, the material scene's spheres and quads
** with their settings, materials and texture spaces, the corners and faces
** of the studio room, the studio box and the render-style cube, and the
** flat preview's quad. Lengths are in the scenes' own unit; the builders
** divide them by the session manager's linear unit scale.
*/
#include "sesman/views/thumbnails/thumbnails.h"

namespace {
constexpr KtNat32 kTwoSided = KI_PRIM_FLAG_SIDEDNESS, kNoCast = KI_PRIM_FLAG_NO_SHADOW_CAST,
                  kNoReceive = KI_PRIM_FLAG_NO_SHADOW_RECEIVE;
}

const KvSnThumbCamera kv_sn_thumb_cameras[3] = {
    {"$General material", {3, -5.4687f, 1.4f}, {-0.919165f, -0.623629f, -0.7f}, {0, 0, 1}, 41.5548, 20, 0x890001u},
    {"$Studio icon view", {1.73205f, -0.1f, -0.15f}, {0, 0, -0.35f}, {0, 0, 1}, 27.4, 21, 0x200002u},
    {"$Render Style icon view", {0.662f, 1.413f, 0.8f}, {-0.039f, 0.073f, -0.103f}, {0, 0, 1}, 60.0, 22, 0x200004u},
};

const KvSnThumbLights kv_sn_thumb_lights[2] = {
    {0.1f, 0.9f, {3, -2, 5}},
    {0.4f, 0.6f, {1.32f, -0.39f, 2.5f}},
};

const KvSnThumbSphere kv_sn_thumb_material_spheres[2] = {
    {"$Outer sphere", 0, 1.7, kTwoSided},
    {"$Inner sphere", 8, 1.3, kTwoSided | kNoCast | kNoReceive},
};
const KtDouble kv_sn_thumb_sphere_centre[3] = {-0.6, -0.2, -0.2};
const KtFloat kv_sn_thumb_spherical_origin[3] = {1, 0, 0}, kv_sn_thumb_spherical_axis[3] = {0, 0, 1};

const KvSnThumbQuad kv_sn_thumb_material_quads[4] = {
    {"$Shadowed", {{-3, -2.5f, -2.4f}, {2.5f, -2.5f, -2.4f}, {2.5f, 2.7f, -2.4f}, {-3, 2.7f, -2.4f}},
     kNoCast, nullptr, 1.2f, 1.2f, {}},
    {"$Back", {{-2.4f, -2, -2}, {-2.4f, 4, -2}, {-2.4f, 4, 1.2f}, {-2.4f, -2, 1.2f}},
     0, "textures/patterns/bluegreychecks.tif", 4.5f, 1.0f, {1.6f, 1, {-2, -2, -2}, {1, 0, 0}, {0, 0, 1}}},
    {"$Floor", {{-2.4f, -2, -2}, {0, -2, -2}, {0, 4, -2}, {-2.4f, 4, -2}},
     0, "textures/patterns/bluewhitechecks.tif", 2.5f, 0.9f, {1.6f, 1, {-2.4f, -2, -2}, {0, 0, 1}, {1, 0, 0}}},
    {"$Left", {{-2.4f, -2, 1.2f}, {0, -2, 1.2f}, {0, -2, -4}, {-2.4f, -2, -4}},
     kNoCast, "textures/patterns/blackgreychecks.tif", 5.0f, 0.9f, {1.6f, 1, {-2, -2, -2}, {0, 1, 0}, {0, 0, 1}}},
};

const KtFloat kv_sn_thumb_secondary_colours[2][3] = {{0.7f, 0.7f, 0.7f}, {1.2f, 1.2f, 1.2f}};

const KvSnThumbBox kv_sn_thumb_studio_room = {{
    {0.8f, -0.5f, -0.5f}, {0.8f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f},
    {0.8f, -0.5f, 0.5f},  {0.8f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f},  {-0.5f, -0.5f, 0.5f},
}};

const KvSnThumbBox kv_sn_thumb_studio_box = {{
    {-0.276383f, 0.099605f, -0.5f},       {-0.073488f, -0.012745f, -0.5f},      {0.061518f, 0.231065f, -0.5f},
    {-0.141377f, 0.343414f, -0.5f},       {-0.276383f, 0.099605f, -0.261937f},  {-0.073488f, -0.012745f, -0.261937f},
    {0.061518f, 0.231065f, -0.261937f},   {-0.141377f, 0.343414f, -0.261937f},
}};

const KvSnThumbBox kv_sn_thumb_style_cube = {{
    {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f},
    {0.5f, -0.5f, 0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f},  {-0.5f, -0.5f, 0.5f},
}};

// The room's faces are these wound the other way round: it is seen from inside.
const KtNat32 kv_sn_thumb_box_faces[6][4] = {{3, 2, 1, 0}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                             {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};

const KtFloat kv_sn_thumb_studio_bounds[6] = {-0.5f, 0.8f, -0.5f, 0.5f, -0.5f, 0.5f};

const KtFloat kv_sn_thumb_flat_quad[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
