/*
** The standard renderer (module 12, "kirenstd"): the scan-line framework
** and its three z-buffer classes (flat, Gouraud, Phong), with the settings
** and hooks the renderers share. A scan-line class is a record of
** call-backs and controls that decides how active polygons and edges are
** kept and how a scan line becomes pixels; the framework sorts, expands
** and walks the lines. Its ids are in ki/standard_renderer_ids.h.
**
** Positions are in 1/256 pixel (column c covers [256c, 256c + 256), its
** centre 256c + 128); depths run from 0 (nearest) to 2147483647. One
** scan-line render runs at a time; a second one waits for the first.
*/
#ifndef KI_STANDARD_RENDERER_H
#define KI_STANDARD_RENDERER_H

#include "ki/geometry.h"
#include "ki/standard_renderer_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* A list of edges or active polygons: every element starts with its
   previous and next links. */
typedef struct _KtScanLineList {
  void *first;
  void *last;
} KtScanLineList;

/* The fields every active polygon starts with; a class adds its own after. */
typedef struct _KtScanLinePolygon {
  struct _KtScanLinePolygon *previous, *next; /* next also links a line's bucket */
  KtPrim primitive;
  KtPoly polygon;
  KtFloat plane[4];    /* the polygon's plane in screen space */
  KtNat32 edge_count;  /* edges made and not yet retired */
  KtNat32 active;      /* cleared when the edges are made */
  KtNat32 outside;     /* 1 when made */
  KtInt32 depth_dx;    /* depth change per pixel to the right */
  KtInt32 depth_dy;    /* depth change per pixel down */
  void *ring_tail;     /* cleared when made, for the A-buffer's classes */
} KtScanLinePolygon;

/* The fields every edge starts with; a class adds its own after. */
typedef struct _KtScanLineEdge {
  struct _KtScanLineEdge *previous, *next;
  KtScanLinePolygon *polygon;
  KtInt32 top_x, top_y, top_depth;          /* the end with the smaller y (x on a tie) */
  KtInt32 bottom_x, bottom_y, bottom_depth;
  KtNat32 abs_dx;
  KtInt32 dy;                               /* never negative */
  KtFloat slope;                            /* dx / dy, 1e20 when level */
  KtInt32 x_step, x_remainder, depth_step;  /* per scan line */
  KtInt32 x, error, y, word, depth;         /* at the current line; y its centre */
  KtFloat reciprocal;                       /* 1 / dy, 1 / dx when level */
  KtFloat w_difference;                     /* bottom w minus top w */
  KtVert top_vertex, bottom_vertex;
  KtVert scratch;                           /* for the class; whoever frees the edge destroys it */
} KtScanLineEdge;

typedef struct _KtScanLineClass *KtScanLineClass;

typedef KtStatus (*KtScanLineMethodFunc)(void);
/* The scan-out hook (call-back KI_CALL_BACK_SCAN_LINE_SCAN_OUT): a finished
   row, in the scan-line output's pixel format, or one float a column for a
   depth render. */
typedef KtStatus (*KtScanLineScanOutFunc)(KtNat32 row, void *pixels);
typedef void (*KtScanLinePolygonFunc)(KtScanLinePolygon *polygon);
typedef void (*KtScanLineShadeEdgeFunc)(KtScanLineEdge *edge, KtVert previous, KtVert current);
/* (edge, in/out first line, {dx, dy, dz}, {quotient, remainder} of dx / dy). */
typedef void (*KtScanLineInitEdgeFunc)(KtScanLineEdge *edge, KtInt32 *line, const KtInt32 deltas[3],
                                       const KtInt32 step[2]);
typedef KtStatus (*KtScanLineInsertEdgeFunc)(KtScanLinePolygon *polygon, KtInt32 start_line, KtScanLineEdge *edge);
typedef KtStatus (*KtScanLineUpdateFunc)(KtInt32 line, KtScanLinePolygon **bucket);
typedef void (*KtScanLineConvertFunc)(KtInt32 row);
typedef void (*KtScanLineProgressFunc)(KtDouble percentage);

/* A class with the default cells; null when none can be allocated. */
KI_API KtScanLineClass KiScanLineCreateClass(void) KI_NOEXCEPT;
/* KI_STATUS_FAIL for a null class. */
KI_API KtStatus KiScanLineDestroyClass(KtScanLineClass scan_class) KI_NOEXCEPT;
/* Stores a function in the call-back cell of the id; KI_STATUS_BAD_ARGUMENT
   for an id that is not a cell; a null class is ignored. */
KI_API KtStatus KiScanLineSetCallBack(KtScanLineClass scan_class, KtNat32 id, void *function) KI_NOEXCEPT;
/* Stores the value of the cell in the control of the id, unchecked. */
KI_API KtStatus KiScanLineSetControl(KtScanLineClass scan_class, KtNat32 id, const KtData *value) KI_NOEXCEPT;
/* The control's type code and value; a null class leaves the value. */
KI_API KtStatus KiScanLineGetControl(KtScanLineClass scan_class, KtNat32 id, KtData *value) KI_NOEXCEPT;

/* List operations; the edge and polygon families are the same. Removal
   leaves the removed element's own links as they were. */
KI_API KtStatus KiScanLineEdgeInsertFirst(KtScanLineList *list, KtScanLineEdge *element) KI_NOEXCEPT;
KI_API KtStatus KiScanLineEdgeInsertLast(KtScanLineList *list, KtScanLineEdge *element) KI_NOEXCEPT;
KI_API KtStatus KiScanLineEdgeInsertAfter(KtScanLineList *list, KtScanLineEdge *after,
                                          KtScanLineEdge *element) KI_NOEXCEPT;
KI_API KtScanLineEdge *KiScanLineEdgeRemoveFirst(KtScanLineList *list) KI_NOEXCEPT;
KI_API KtScanLineEdge *KiScanLineEdgeRemoveLast(KtScanLineList *list) KI_NOEXCEPT;
KI_API KtScanLineEdge *KiScanLineEdgeRemove(KtScanLineList *list, KtScanLineEdge *element) KI_NOEXCEPT;
KI_API KtStatus KiScanLinePolygonInsertFirst(KtScanLineList *list, KtScanLinePolygon *element) KI_NOEXCEPT;
KI_API KtStatus KiScanLinePolygonInsertLast(KtScanLineList *list, KtScanLinePolygon *element) KI_NOEXCEPT;
KI_API KtStatus KiScanLinePolygonInsertAfter(KtScanLineList *list, KtScanLinePolygon *after,
                                             KtScanLinePolygon *element) KI_NOEXCEPT;
KI_API KtScanLinePolygon *KiScanLinePolygonRemoveFirst(KtScanLineList *list) KI_NOEXCEPT;
KI_API KtScanLinePolygon *KiScanLinePolygonRemoveLast(KtScanLineList *list) KI_NOEXCEPT;
KI_API KtScanLinePolygon *KiScanLinePolygonRemove(KtScanLineList *list, KtScanLinePolygon *element) KI_NOEXCEPT;

/* Renders the current view with the class, one scan line at a time. */
KI_API KtStatus KiScanLineExecute(KtScanLineClass scan_class) KI_NOEXCEPT;
/* Makes the edges of an active polygon through the class of the pass; for
   the class's update call-back. */
KI_API KtStatus KiScanLineCreateEdges(KtScanLinePolygon *polygon) KI_NOEXCEPT;

/* The ready-made memory-exhaustion policies (call-back 0xC0013): 0 stop,
   1 continue without asking again, 2 release and continue. */
KI_API KtInt32 KiRenderMemoryExhaustedStop(void) KI_NOEXCEPT;
KI_API KtInt32 KiRenderMemoryExhaustedContinue(void) KI_NOEXCEPT;
KI_API KtInt32 KiRenderMemoryExhaustedReleaseAndContinue(void) KI_NOEXCEPT;

/* The module's entry. */
KI_API KtStatus KiEntryStandardRenderer(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
