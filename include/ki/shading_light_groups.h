/*
** Light groups and light sources of the shading module (5), as far as the
** reflectance terms need them: the group record with its three sample
** lists for the current shading point, the ring of groups and the default
** group, the lights' illumination of a point (through each light's
** illuminate-point method) and the classification of lights by
** light-source context (the sources themselves: shading_light_sources.h).
**
** Every record here belongs to the calling thread's module context: a
** render thread works on its own copies, so nothing locks. Sample lists
** are circular and handed around by their last sample; the samples belong
** to their lights.
*/
#ifndef KI_SHADING_LIGHT_GROUPS_H
#define KI_SHADING_LIGHT_GROUPS_H

#include "ki/handles.h"
#include "ki/shading_lights.h"
#include "ki/shading_light_sources.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Light components: every component of a point. */
#define KI_LIGHT_COMPONENTS_ALL 0x47FFu

/* Group arguments of KiLightGroupGetArg / SetArg. */
#define KI_LIGHT_GROUP_ARG_INTENSITY 0u /* one float */
#define KI_LIGHT_GROUP_ARG_COLOUR 1u    /* three floats */

/* One node of a group's list of hidden lights: records that the group's
   lights reach through their shader arguments. The nodes are the group's,
   so one record may be hidden in several groups. */
typedef struct _KtLightHiddenRef {
  struct _KtLightHiddenRef *next;
  KtGenericLight *light;
} *KtLightHiddenRef;

/* Scales-lights flags of a group. */
#define KI_LIGHT_GROUP_SCALES_COLOUR 0x1u
#define KI_LIGHT_GROUP_SCALES_INTENSITY 0x2u

/* A group of lights. The alias lists link records through their
   next-alias field; the sample lists are the shading point's. */
typedef struct _KtLightGroup {
  KtShaderRef lights;             /* the group's own references */
  KtGenericLight *ambient;        /* kind 1, type bit 0x8 */
  KtGenericLight *ambient_2;      /* kind 1, type bit 0x10 */
  KtGenericLight *point_like;     /* kind 2 */
  KtGenericLight *extended;       /* kind 4 */
  KtLightHiddenRef hidden;
  KtFloat intensity;
  KtFloat colour[3];
  KtFloat scaled_colour[3];       /* intensity x colour */
  KtInt32 active;                 /* holds lights, intensity and colour not 0 */
  KtLightSample *shared;          /* direct samples, serving every reflectance class */
  KtLightSample *diffuse_only;    /* samples of extended lights classified 0 */
  KtLightSample *specular_only;   /* samples of extended lights of other classifications */
  KtNat32 scaled;                 /* KI_LIGHT_GROUP_SCALES_...; non-zero: samples and power are scaled */
  KtNat32 initialised;            /* light components already done for the point */
  KtNat32 id;
} KtLightGroup;

/* One node of a circular list of light groups, named by its last node. */
typedef struct _KtLightGroupRef {
  struct _KtLightGroupRef *next;
  KtLightGroup *group;
} *KtLightGroupRef;


/* A new inactive group of colour (1, 1, 1) and intensity 1 with the next
   identifier; null without memory. */
KI_API KtLightGroup *KiLightGroupCreate(void) KI_NOEXCEPT;
/* Frees a group and its light references (not the lights); 0. */
KI_API KtStatus KiLightGroupDestroy(KtLightGroup *group) KI_NOEXCEPT;
/* A group of the same settings and a copy of its light references, with
   a new identifier; null without memory. */
KI_API KtLightGroup *KiLightGroupCopy(const KtLightGroup *group) KI_NOEXCEPT;
KI_API KtNat32 KiLightGroupGetId(const KtLightGroup *group) KI_NOEXCEPT;
KI_API KtStatus KiLightGroupSetId(KtLightGroup *group, KtNat32 id) KI_NOEXCEPT;
/* Argument 0 intensity (float), 1 colour (three floats); KI_STATUS_BAD_ARGUMENT for others. */
KI_API KtStatus KiLightGroupGetArg(const KtLightGroup *group, KtNat32 argument, KtData *out) KI_NOEXCEPT;
KI_API KtStatus KiLightGroupSetArg(KtLightGroup *group, KtNat32 argument, const KtData *value) KI_NOEXCEPT;
/* Adds a copy of a list of lights to the group's (null: drops them all)
   and recomputes whether the group is active. */
KI_API KtStatus KiLightGroupAddLights(KtLightGroup *group, KtShaderRef lights) KI_NOEXCEPT;
/* A new list of the group's lights, which the caller releases. */
KI_API KtShaderRef KiLightGroupGetLights(const KtLightGroup *group) KI_NOEXCEPT;

/* Group lists: a one-node list (null without memory), a concatenation, the
   first node detached (the rest returned), a list of an array's non-null
   groups, a copy (of the groups too with copy set), the release of the
   nodes (and of the groups with destroy set). */
KI_API KtLightGroupRef KiLightGroupReferenceCreate(KtLightGroup *group) KI_NOEXCEPT;
KI_API KtLightGroupRef KiLightGroupReferenceAppend(KtLightGroupRef list, KtLightGroupRef other) KI_NOEXCEPT;
KI_API KtLightGroupRef KiLightGroupReferenceRemove(KtLightGroupRef list, KtLightGroupRef *first) KI_NOEXCEPT;
KI_API KtLightGroupRef KiLightGroupReferenceListCreate(KtNat32 count, KtLightGroup **groups) KI_NOEXCEPT;
KI_API KtLightGroupRef KiLightGroupReferenceCopy(KtLightGroupRef list, KtInt32 copy) KI_NOEXCEPT;
KI_API KtStatus KiLightGroupReferenceDestroy(KtLightGroupRef list, KtInt32 destroy) KI_NOEXCEPT;
/* The calling thread's list of light groups (groups are in use while it
   is not null; the caller keeps it): every light of the light list is
   filed into the first group that holds it, else into the default group. */
KI_API KtStatus KiLightGroupListSet(KtLightGroupRef list) KI_NOEXCEPT;
KI_API KtLightGroupRef KiLightGroupListGet(void) KI_NOEXCEPT;
/* The calling thread's default group, used while no ring is set. */
KI_API KtLightGroup *KvLightGroupGetDefault(void) KI_NOEXCEPT;

/* The record a light shader's illumination uses: while the thread takes
   part in a farmed render, its alias in the thread's groups (null when no
   group holds it); otherwise the shader's instance data. */
KI_API KtGenericLight *KiLightAliasGetLight(KtShader light) KI_NOEXCEPT;
/* Illuminates a point by a light through its method 19, its samples
   scaled by its group; none from an inactive group; KI_STATUS_BAD_ARGUMENT
   with a null list for a light without a record. */
KI_API KtStatus KiLightIlluminatePoint(KtShader light, KtInt32 shadows, void *primitive, void *polygon,
                                       const KtFloat *point, const KtFloat *normal, KtFloat a, KtFloat b, KtFloat c,
                                       KtLightSample **out) KI_NOEXCEPT;
/* Illuminates the calling thread's point by every active group's lights. */
KI_API KtStatus KiShadingInitialiseLights(void) KI_NOEXCEPT;

/* Where a light's samples go in a light-source context: 0x50000 left out,
   0xFFFFFFF the direct list, 0 or another value an extended light's
   classified lists. */
KI_API KtNat32 KvLightSourceContextSupportsLight(KtNat32 context, const KtGenericLight *light) KI_NOEXCEPT;

/* Light shading of a render (out flags: 0x1 ambient lights, 0x2
   point-like, 0x4 extended lights held by some group) and of a thread
   (0x10000 as well: some light traces shadow rays); begin and thread begin
   together, and their ends. */
KI_API KtStatus KiLightShadingBegin(KtNat32 unused, KtNat32 *flags) KI_NOEXCEPT;
KI_API KtStatus KiLightShadingEnd(void) KI_NOEXCEPT;
KI_API KtStatus KiLightShadingThreadBegin(KtNat32 *flags) KI_NOEXCEPT;
KI_API KtStatus KiLightShadingThreadEnd(void) KI_NOEXCEPT;
KI_API KtStatus KiLightShadingInitialise(KtNat32 unused, KtNat32 *flags) KI_NOEXCEPT;
KI_API KtStatus KiLightShadingTerminate(void) KI_NOEXCEPT;

/* The shading point and normal into the globals ("Pw", "N", "Ng"); the
   point receives shadows. */
KI_API KtStatus KiShadingInitialisePoint(const KtFloat point[3], const KtFloat normal[3]) KI_NOEXCEPT;
/* One group's lights at the point for the components of the mask. */
KI_API KtStatus KiShadingInitialiseLightsFromLightGroup(KtLightGroup *group, KtNat32 mask) KI_NOEXCEPT;
/* Ends the point's lights: the active groups' sample lists and masks
   cleared (the default group's without a group list); null. */
KI_API void *KiShadingTerminateLights(void) KI_NOEXCEPT;
/* Illuminates a point by one light for its own sake (samples not
   returned); without a normal the point is on no primitive. */
KI_API KtStatus KiShadingInitLightsShadingPoint(KtShader light, const KtFloat *point, const KtFloat *normal) KI_NOEXCEPT;
/* The sum over a light's samples at a point of colour x cosine; *positive
   1 when a component is above 0. */
KI_API KtStatus KiLightIrradianceAtPoint(KtShader light, KtInt32 shadows, void *primitive, void *polygon,
                                         const KtFloat *point, const KtFloat *normal, KtFloat a, KtFloat b, KtFloat c,
                                         KtFloat colour[3], KtInt32 *positive) KI_NOEXCEPT;
/* The light's own default sample: visible, its shadow factor, its colour. */
KI_API KtStatus KiLightGetIntensity(KtShader light, KtInt32 *positive, KtFloat *factor, KtFloat colour[3]) KI_NOEXCEPT;

KI_END_DECLS

#endif
