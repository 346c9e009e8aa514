/*
** Light groups and light sources of the shading module (5), as far as the
** reflectance terms need them: the group record with its three sample
** lists for the current shading point, the ring of groups and the default
** group, the lights' illumination of a point (through each light's
** illuminate-point method), the stack of light-source contexts with their
** registered gathering sources, and the final-gather switch.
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
#include "ki/types.h"

KI_BEGIN_DECLS

/* Light components: every component of a point. */
#define KI_LIGHT_COMPONENTS_ALL 0x47FFu

/* Group arguments of KiLightGroupGetArg / SetArg. */
#define KI_LIGHT_GROUP_ARG_INTENSITY 0u /* one float */
#define KI_LIGHT_GROUP_ARG_COLOUR 1u    /* three floats */

/* Light-source context kind that makes the ambient term black. */
#define KI_LIGHT_SOURCE_CONTEXT_NO_AMBIENT 4u
/* Levels of the light-source context stack. */
#define KI_LIGHT_SOURCE_CONTEXT_LEVELS 9u
/* Light sources that can be registered at one level. */
#define KI_LIGHT_SOURCE_LEVEL_SOURCES 16u
/* Light-source flag: the source takes part; kind of a gathering source. */
#define KI_LIGHT_SOURCE_TAKES_PART 0x1u
#define KI_LIGHT_SOURCE_KIND_GATHER 2u

/* A group of lights: the first members in record order as the terms read
   them, then what this layer keeps. */
typedef struct _KtLightGroup {
  KtNat32 active;
  KtFloat colour[3];
  KtNat32 scaled;                 /* the group's colour scales its lights */
  KtLightSample *shared;          /* samples that serve every reflectance class */
  KtLightSample *diffuse_only;
  KtLightSample *specular_only;
  KtNat32 initialised;            /* light components already done for the point */
  KtNat32 id;
  KtFloat intensity;
  KtShaderRef lights;             /* not owned */
  KtFloat accumulated[3];         /* cleared per shading point */
  KtNat32 accumulated_count;
} KtLightGroup;

/* One node of a circular list of light groups, named by its last node. */
typedef struct _KtLightGroupRef {
  struct _KtLightGroupRef *next;
  KtLightGroup *group;
} *KtLightGroupRef;


struct _KtLightSource;
/* Gathering functions of a light source; the record carries an answered
   component mask and a colour. */
typedef struct _KtLightGatherRecord {
  KtNat32 answered;
  KtFloat colour[3];
} KtLightGatherRecord;
typedef KtStatus (*KtLightGatherFunc)(struct _KtLightSource *source, void *globals, void *reflectance_class,
                                      KtLightGatherRecord *record);
typedef KtStatus (*KtLightGroupGatherFunc)(struct _KtLightSource *source, void *globals, KtLightGroup *group,
                                           void *reflectance_class, KtLightGatherRecord *record);
/* A registrable light source (final gather, radiosity, caches). */
typedef struct _KtLightSource {
  KtNat32 flags;
  KtNat32 kind;
  KtLightGatherFunc gather;
  KtLightGroupGatherFunc gather_grouped;
} KtLightSource;

/* A new inactive group of colour (1, 1, 1) and intensity 1; null without memory. */
KI_API KtLightGroup *KiLightGroupCreate(void) KI_NOEXCEPT;
/* Frees a group (not its lights); 0. */
KI_API KtStatus KiLightGroupDestroy(KtLightGroup *group) KI_NOEXCEPT;
KI_API KtNat32 KiLightGroupGetId(const KtLightGroup *group) KI_NOEXCEPT;
KI_API KtStatus KiLightGroupSetId(KtLightGroup *group, KtNat32 id) KI_NOEXCEPT;
/* Argument 0 intensity (float), 1 colour (three floats); KI_STATUS_BAD_ARGUMENT for others. */
KI_API KtStatus KiLightGroupGetArg(const KtLightGroup *group, KtNat32 argument, KtData *out) KI_NOEXCEPT;
KI_API KtStatus KiLightGroupSetArg(KtLightGroup *group, KtNat32 argument, const KtData *value) KI_NOEXCEPT;
/* The group's lights: the list the group keeps (not copied). */
KI_API KtStatus KiLightGroupAddLights(KtLightGroup *group, KtShaderRef lights) KI_NOEXCEPT;
/* A new list of the group's lights, which the caller releases. */
KI_API KtShaderRef KiLightGroupGetLights(const KtLightGroup *group) KI_NOEXCEPT;

/* Group lists: a one-node list (null without memory), a concatenation, the
   release of the nodes (the groups stay). */
KI_API KtLightGroupRef KiLightGroupReferenceCreate(KtLightGroup *group) KI_NOEXCEPT;
KI_API KtLightGroupRef KiLightGroupReferenceAppend(KtLightGroupRef list, KtLightGroupRef other) KI_NOEXCEPT;
KI_API KtStatus KiLightGroupReferenceDestroy(KtLightGroupRef list) KI_NOEXCEPT;
/* The calling thread's ring of light groups: groups are in use while it is
   not null. The caller keeps the list. */
KI_API KtStatus KiLightGroupListSet(KtLightGroupRef list) KI_NOEXCEPT;
KI_API KtLightGroupRef KiLightGroupListGet(void) KI_NOEXCEPT;
/* The calling thread's default group, used while no ring is set. */
KI_API KtLightGroup *KvLightGroupGetDefault(void) KI_NOEXCEPT;

/* The record a light shader's illumination uses (its instance data). */
KI_API KtGenericLight *KiLightAliasGetLight(KtShader light) KI_NOEXCEPT;
/* Illuminates a point by a light through its method 19; KI_STATUS_BAD_ARGUMENT with a
   null list for a light without a record. */
KI_API KtStatus KiLightIlluminatePoint(KtShader light, KtInt32 shadows, void *primitive, void *polygon,
                                       const KtFloat *point, const KtFloat *normal, KtFloat a, KtFloat b, KtFloat c,
                                       KtLightSample **out) KI_NOEXCEPT;
/* Illuminates the calling thread's point by every group's lights (the
   default group while none is set). */
KI_API KtStatus KiShadingInitialiseLights(void) KI_NOEXCEPT;

/* The light-source context stack: push a level of a kind
   (KI_STATUS_BAD_ARGUMENT on a full stack), pop to the previous level (its kind, 0 for
   none), the current kind (0 for none). */
KI_API KtStatus KvLightSourceContextPush(KtNat32 kind) KI_NOEXCEPT;
KI_API KtNat32 KvLightSourceContextPop(void) KI_NOEXCEPT;
KI_API KtNat32 KvLightSourceContextGet(void) KI_NOEXCEPT;
/* Registers a source at the current level (the caller keeps it);
   KI_STATUS_BAD_ARGUMENT without a level or on a full level. */
KI_API KtStatus KvLightSourceRegister(KtLightSource *source) KI_NOEXCEPT;
/* Switches the final-gather light sources on or off; the previous state. */
KI_API KtInt32 KvLightSourceActivateFG(KtInt32 on) KI_NOEXCEPT;

KI_END_DECLS

#endif
