/*
** Structured importance sampling of a latitude-longitude image: thresholds
** of equal summed luminance, the levels from the brightest down, 8-connected
** components per level, samples by metric and by farthest-point choice,
** deferred components, and the chosen samples' pixel counts and average
** colours.
**
** Components of every level live in one paged vector in label order
** (label l at position l - 1), so a failure anywhere releases one vector.
** Merged components are a union-find whose root alone holds the sums: a
** component merged twice passes its sums on once. The per-pixel luminance
** array belongs to the call, never to the module context, whose byte
** copies would share it. Runs in the calling thread with its controls.
*/
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ki/cobalt_importance.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "shaders/cobalt/support/importance/importance_private.h"

namespace {

using SampleList = kv_list<KtSample *>;
using ComponentVector = kv_vector<KtConnectedComponent>;
using ChosenVector = kv_vector<KtChosenSampleInfo *>;  // in choosing order
using LabelList = kv_list<KtNat32>;

// Entries per page, used for the component vectors and the chosen-sample vectors alike.
constexpr KtNat32 kComponentPage = 256;
constexpr KtNat32 kMaxSide = 65535;  // pixels are 16-bit pairs

KtStatus image_ready(KtImage *image) noexcept {
  if (!image || !image->Width || !image->Height) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (image->Width > kMaxSide || image->Height > kMaxSide) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Decodes on demand. The result of the call is not looked at, because the test on Data that
  // follows decides.
  if (!image->Data) KiImageDataDecode(image);
  if (!image->Data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Float pixels need three floats; byte pixels are read as 8, 24 or 32
  // bits, and a depth between would read past the row.
  if (image->Format == KI_IMAGE_KIND_HDR ? image->Depth < 96
                                         : image->Depth != 8 && image->Depth != 24 && image->Depth != 32)
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KI_STATUS_OK;
}

void pixel_colour(const KtImage *image, KtNat32 x, KtNat32 y, KtFloat c[3]) noexcept {
  const auto *data = static_cast<const unsigned char *>(image->Data);
  if (image->Format == KI_IMAGE_KIND_HDR) {
    // Float pixels are addressed as tightly packed rows, without RowOffset. At depth 128 and width
    // 10, pixel (3, 2) starts at float 23 * 4 = 92, and its fourth float is ignored.
    const KtNat32 floats = image->Depth / 32;
    const auto *p = reinterpret_cast<const KtFloat *>(data) + (size_t(y) * image->Width + x) * floats;
    c[0] = p[0], c[1] = p[1], c[2] = p[2];
    return;
  }
  // RowOffset is the byte distance between rows here, so padded rows are read correctly.
  const unsigned char *row = data + size_t(y) * image->RowOffset;
  if (image->Depth == 8) {
    // The single channel lands in the first component with the others zero: a byte of 255 becomes
    // (1, 0, 0).
    c[0] = row[x] / 255.0f, c[1] = c[2] = 0.0f;
    return;
  }
  const unsigned char *p = row + size_t(x) * (image->Depth == 24 ? 3 : 4);
  for (int i = 0; i < 3; ++i) c[i] = p[i] / 255.0f;
}

KtNat16 *make_pixel(KtNat32 x, KtNat32 y) noexcept {
  // The caller owns the pair. The 16-bit casts lose nothing because image_ready has limited both
  // sides to kMaxSide.
  auto *p = static_cast<KtNat16 *>(KiAllocate(2 * sizeof(KtNat16)));
  if (p) p[0] = static_cast<KtNat16>(x), p[1] = static_cast<KtNat16>(y);
  return p;
}

KtSample *make_sample(KtNat32 x, KtNat32 y) noexcept {
  auto *s = static_cast<KtSample *>(KiAllocate(sizeof(KtSample)));
  if (!s) return nullptr;
  KvSampleInitialise(s);
  // A negative index means no chosen sample is known yet; the final averaging pass tests for it.
  s->nearest = -1;
  s->distance = KV_CO_AGW_UNKNOWN_DISTANCE;
  // Either a complete sample comes back or null, so callers have no half-built record to undo.
  if (!(s->pixel = make_pixel(x, y))) KiDeallocate(s), s = nullptr;
  return s;
}

void free_sample(KtSample *s) noexcept {
  KvSampleDestroy(s);
  KiDeallocate(s);
}

_KtSampleList *make_list() noexcept {
  void *block = KiAllocate(sizeof(_KtSampleList));
  // KiAllocate gives raw memory, so the list is built in place and must be ended by an explicit
  // destructor call followed by KiDeallocate, as free_list does.
  return block ? new (block) _KtSampleList() : nullptr;
}

// Frees a list's samples and the list.
void free_list(_KtSampleList *list) noexcept {
  if (!list) return;
  // The samples must go before the destructor runs, since the list frees its nodes and knows
  // nothing of what the items own.
  for (list->SetCursorBegin(); !list->IsEnd(); list->AdvanceCursor()) free_sample(list->GetCurrent());
  list->~_KtSampleList();
  KiDeallocate(list);
}

void co_release_components_samples_lists(ComponentVector &v) noexcept {
  // Clearing each pointer leaves no component referring to a freed list.
  for (KtNat32 k = 0; k < v.Size(); ++k) free_list(v[k].list), v[k].list = nullptr;
}
void co_release_vector_of_components(ComponentVector &v) noexcept {
  // Lists first, then each component's own blocks, then the pages: kv_vector::Clear drops the
  // pages without destroying the entries, so anything still held by them would leak.
  co_release_components_samples_lists(v);
  for (KtNat32 k = 0; k < v.Size(); ++k) KvConnectedComponentDestroy(&v[k]);
  v.Clear();
}
void co_release_array_of_components(KtConnectedComponent *array, KtNat32 count) noexcept {
  if (!array) return;
  // A component may hold its samples in the array or still in the list, depending on how far
  // co_build_samp_arrays_for_components got. It moves them from one to the other, so freeing both
  // forms releases each sample once.
  for (KtNat32 k = 0; k < count; ++k) {
    for (KtNat32 i = 0; i < array[k].sample_count; ++i) free_sample(array[k].samples[i]);
    free_list(array[k].list);
    KvConnectedComponentDestroy(&array[k]);
  }
  KiDeallocate(array);
}
void co_release_list_of_chosen(ChosenVector &chosen) noexcept {
  // The infos own their average colour but merely borrow the sample, which is freed through its
  // component.
  for (KtNat32 i = 0; i < chosen.Size(); ++i) {
    KvChosenSampleInfoDestroy(chosen[i]);
    KiDeallocate(chosen[i]);
  }
  chosen.Clear();
}
void co_release_array_of_chosen_samples(KtChosenSampleInfo *array, KtNat32 count) noexcept {
  if (!array) return;
  // The infos lie in one block here, so their averages are freed one by one and the records
  // together.
  for (KtNat32 i = 0; i < count; ++i) KvChosenSampleInfoDestroy(&array[i]);
  KiDeallocate(array);
}

// The root label of a component (path halving); the vector holds label l at l - origin.
template <typename Components>
KtNat32 find_root(Components &v, KtNat32 origin, KtNat32 l) noexcept {
  // A component is a root when its label is its own; otherwise the label names its parent. Each
  // step points a component at its grandparent: with 5 -> 3 -> 1, looking up 5 rewrites its label
  // to 1 and ends there. Merges point to smaller labels, so the walk cannot loop.
  while (v[l - origin].label != l) {
    KtConnectedComponent &c = v[l - origin];
    c.label = v[c.label - origin].label;
    l = c.label;
  }
  return l;
}

// Groups the pixels of non-zero label into 8-connected components with
// labels from *next; the vector holds label l at position l - origin.
KtStatus co_find_image_components(const KtAgarwalContext &a, const KtImage *image, KtNat32 *labels,
                                  ComponentVector &v, KtNat32 origin, KtNat32 *next) noexcept {
  // A pixel's incoming label serves just as a mark that it belongs. The scan overwrites every
  // non-zero label with a fresh one, so pixels labelled at an earlier level are grouped again with
  // the newly admitted ones, while the earlier components stay in the vector under their old
  // labels.
  const KtNat32 w = image->Width, h = image->Height;
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      KtNat32 &label = labels[size_t(y) * w + x];
      if (!label) continue;
      KtNat32 roots[4], n = 0;
      // Gathers the distinct roots among the neighbours. Two neighbours often share a root, and
      // without the duplicate check a merged component's sums would be added twice.
      auto collect = [&](KtNat32 neighbour) noexcept {
        if (!neighbour) return;
        const KtNat32 r = find_root(v, origin, neighbour);
        for (KtNat32 i = 0; i < n; ++i)
          if (roots[i] == r) return;
        roots[n++] = r;
      };
      const size_t i = size_t(y) * w + x;
      // Only neighbours already visited in row-major order count: upper left, above, upper right
      // and left. They carry labels of this scan; the other four neighbours will look back at this
      // pixel in their turn.
      if (y && x) collect(labels[i - w - 1]);
      if (y) collect(labels[i - w]);
      if (y && x + 1 < w) collect(labels[i - w + 1]);
      if (x) collect(labels[i - 1]);
      KtFloat colour[3];
      pixel_colour(image, x, y, colour);
      const KtFloat lum = a.luminance(colour, x, y, w, h), angle = a.solid_angle(colour, x, y, w, h);
      if (!n) {
        // Stopping here keeps the counter from wrapping to 0, which means a pixel outside every
        // component.
        if (*next == 0xFFFFFFFFu) return KI_STATUS_ERROR_BAD_ARGUMENT;  // labels exhausted
        KtConnectedComponent c;
        KvConnectedComponentInitialise(&c);
        // Its own label makes the component a root, and its position in the vector must equal
        // label - origin; that holds because one push goes with each increment of *next.
        c.label = *next;
        c.luminance_sum = lum;
        c.solid_angle_sum = angle;
        // The first pixel met becomes the seed, through which a later level finds the component
        // enclosing this one.
        if (!(c.seed = make_pixel(x, y))) return KI_STATUS_NO_MEMORY;
        // After a successful push the copy in the vector owns the seed, so it is freed here just
        // on failure.
        if (v.PushBack(c)) {
          KvConnectedComponentDestroy(&c);
          return KI_STATUS_NO_MEMORY;
        }
        label = (*next)++;
        continue;
      }
      // The smallest root survives. A pixel touching roots 2 and 5 is labelled 2, component 5 gets
      // label 2 as its parent, and root 2 gains both the pixel's values and the sums of 5.
      const KtNat32 H = *std::min_element(roots, roots + n);
      KtConnectedComponent &root = v[H - origin];
      root.luminance_sum += lum;
      root.solid_angle_sum += angle;
      label = H;
      for (KtNat32 j = 0; j < n; ++j) {
        if (roots[j] == H) continue;
        KtConnectedComponent &merged = v[roots[j] - origin];
        // The merged component keeps its old sums, which are no longer meaningful; read them from
        // roots alone.
        merged.label = H;
        root.luminance_sum += merged.luminance_sum;
        root.solid_angle_sum += merged.solid_angle_sum;
      }
    }
  // Labels given before a merge may name a component that has since lost its root status. This
  // pass replaces them, so a pixel's label leads straight to the component holding the sums.
  for (size_t i = 0, n = size_t(w) * h; i < n; ++i)
    if (labels[i]) labels[i] = find_root(v, origin, labels[i]);
  // Flattens the parents too. Afterwards label == position + origin identifies a root, the test
  // used by the allotment, choice and averaging loops. Merged entries stay in the vector, so its
  // size counts more than the distinct components.
  for (KtNat32 k = 0; k < v.Size(); ++k)
    if (v[k].label >= origin) v[k].label = find_root(v, origin, v[k].label);
  return KI_STATUS_OK;
}

// Makes a sample chosen: appends an info record that borrows it and marks the sample itself. On
// failure nothing has been added and the sample is unchanged.
KtStatus add_chosen(ChosenVector &chosen, KtSample *s) noexcept {
  auto *info = static_cast<KtChosenSampleInfo *>(KiAllocate(sizeof(KtChosenSampleInfo)));
  if (!info) return KI_STATUS_NO_MEMORY;
  KvChosenSampleInfoInitialise(info);
  info->average = static_cast<KtFloat *>(KiAllocate(3 * sizeof(KtFloat)));
  // The average is tested first, so the push happens with a complete record and the failure branch
  // never frees one that the vector holds.
  if (!info->average || chosen.PushBack(info)) {
    KvChosenSampleInfoDestroy(info);
    KiDeallocate(info);
    return KI_STATUS_NO_MEMORY;
  }
  info->sample = s;
  std::memset(info->average, 0, 3 * sizeof(KtFloat));
  // The sample becomes its own nearest, by position in choosing order: the third one chosen gets
  // index 2. Distance 0 marks it as taken, so the farthest-point passes skip it and no later
  // comparison can replace it.
  s->nearest = static_cast<KtInt32>(chosen.Size() - 1);
  s->distance = 0.0f;
  return KI_STATUS_OK;
}

// The squared pixel distance of the default function, inline: the passes
// below run it billions of times on a large map.
inline KtFloat pixel_distance(KtFloat ax, KtFloat ay, KtFloat bx, KtFloat by) noexcept {
  // Must give the same result as KvImageSamplesDistance, because the code switches to this version
  // whenever that function is the one set.
  const KtFloat dx = bx - ax, dy = by - ay;
  return dx * dx + dy * dy;
}

// The chosen samples' pixels in choosing order, for the default distance.
struct ChosenPixels {
  KtFloat *x = nullptr, *y = nullptr;
  KtNat32 count = 0;
  ~ChosenPixels() { KiDeallocate(x), KiDeallocate(y); }
  KtStatus load(ChosenVector &chosen) noexcept {
    KiDeallocate(x), KiDeallocate(y);
    count = chosen.Size();
    // The extra element keeps the request above zero bytes while nothing has been chosen, so the
    // null test below does not depend on how an empty allocation is answered.
    x = static_cast<KtFloat *>(KiAllocate((count + 1) * sizeof(KtFloat)));
    y = static_cast<KtFloat *>(KiAllocate((count + 1) * sizeof(KtFloat)));
    if (!x || !y) return KI_STATUS_NO_MEMORY;
    for (KtNat32 i = 0; i < count; ++i) x[i] = chosen[i]->sample->pixel[0], y[i] = chosen[i]->sample->pixel[1];
    return KI_STATUS_OK;
  }
};

// The nearest chosen sample, most recently chosen first; on a tie the more
// recent one stays.
void update_nearest(const KtAgarwalContext &a, KtSample *s, ChosenVector &chosen, const ChosenPixels *pixels) noexcept {
  if (pixels) {
    const KtFloat x = s->pixel[0], y = s->pixel[1];
    // Starts from the distance the sample already has, so an earlier and closer result is kept.
    // The strict comparison, walking down from the newest, is what leaves the more recent sample
    // in place on a tie.
    KtFloat best = s->distance;
    KtInt32 nearest = s->nearest;
    for (KtNat32 i = pixels->count; i-- > 0;) {
      const KtFloat d = pixel_distance(x, y, pixels->x[i], pixels->y[i]);
      if (best > d) best = d, nearest = static_cast<KtInt32>(i);
    }
    s->distance = best, s->nearest = nearest;
    return;
  }
  for (KtNat32 i = chosen.Size(); i-- > 0;) {
    const KtFloat d = a.distance(s, chosen[i]->sample);
    if (s->distance > d) s->distance = d, s->nearest = static_cast<KtInt32>(i);
  }
}

KtStatus update_component(const KtAgarwalContext &a, _KtSampleList *list, ChosenVector &chosen) noexcept {
  // Components merged into another have no list, and there is nothing to measure for them.
  if (!list) return KI_STATUS_OK;
  ChosenPixels pixels;
  // Comparing the function pointer selects the flat arrays and inline formula; a custom distance
  // function is called through the context for each pair.
  const bool inline_distance = a.distance == &KvImageSamplesDistance;
  if (inline_distance)
    if (KtStatus s = pixels.load(chosen)) return s;
  for (auto *node = list->Head(); node; node = node->next)
    update_nearest(a, node->item, chosen, inline_distance ? &pixels : nullptr);
  return KI_STATUS_OK;
}

// A component's samples laid out in list order for the farthest-point passes.
struct PassArrays {
  // Working copies: the passes change distance and nearest here, and the samples see the result
  // after store().
  KtSample **samples = nullptr;
  KtFloat *x = nullptr, *y = nullptr, *distance = nullptr;
  KtInt32 *nearest = nullptr;
  KtNat32 count = 0;
  ~PassArrays() {
    KiDeallocate(samples), KiDeallocate(x), KiDeallocate(y), KiDeallocate(distance), KiDeallocate(nearest);
  }
  KtStatus load(_KtSampleList &list) noexcept {
    count = list.Size();
    samples = static_cast<KtSample **>(KiAllocate(count * sizeof(KtSample *)));
    x = static_cast<KtFloat *>(KiAllocate(count * sizeof(KtFloat)));
    y = static_cast<KtFloat *>(KiAllocate(count * sizeof(KtFloat)));
    distance = static_cast<KtFloat *>(KiAllocate(count * sizeof(KtFloat)));
    nearest = static_cast<KtInt32 *>(KiAllocate(count * sizeof(KtInt32)));
    if (!samples || !x || !y || !distance || !nearest) return KI_STATUS_NO_MEMORY;
    KtNat32 i = 0;
    // Position 0 is the list's head, which the choosing code relies on when it starts with last =
    // 0.
    for (auto *node = list.Head(); node; node = node->next, ++i) {
      KtSample *s = node->item;
      samples[i] = s, x[i] = s->pixel[0], y[i] = s->pixel[1], distance[i] = s->distance, nearest[i] = s->nearest;
    }
    return KI_STATUS_OK;
  }
  void store() noexcept {
    // Writes back for chosen samples as well, so the arrays must already carry the marks that
    // add_chosen put on them.
    for (KtNat32 i = 0; i < count; ++i) samples[i]->distance = distance[i], samples[i]->nearest = nearest[i];
  }
};

// One level's choice over the root components at positions [first, end)
// (label = position + origin): farthest-point samples by the remaining count,
// components earning less than one sample deferred.
template <typename Components>
KtStatus co_agarwal_choose_samples(const KtAgarwalContext &a, Components &v, KtNat32 first, KtNat32 end,
                                   KtNat32 origin, LabelList &deferred, ChosenVector &chosen) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 k = first; k < end; ++k) {
    KtConnectedComponent &c = v[k];
    // Skips entries that were merged into another component and those without pixels of their own.
    if (c.label != k + origin || !c.list || !c.list->Size()) continue;
    if (!(c.remaining_samples >= 1.0f)) {  // NaN defers too
      // Deferred labels are prepended, so the list is read back with the latest deferral first.
      if (KtStatus s = deferred.Add(c.label)) return s;
      continue;
    }
    // The test keeps the unsigned subtraction from wrapping once the requested number is reached.
    const KtNat32 room = a.samples > chosen.Size() ? a.samples - chosen.Size() : 0;
    const KtNat32 cap = std::min(c.list->Size(), room);
    // Rounds halves up, 2.5 to 3 and 2.4 to 2. The comparison with cap is made in double before
    // the cast, because a huge or infinite value would not fit 32 bits. With 7.6 remaining, 5
    // pixels and room for 20, cap is 5 and so r is 5.
    const KtDouble rounded = std::floor(static_cast<KtDouble>(c.remaining_samples) + 0.5);
    const KtNat32 r = rounded >= cap ? cap : static_cast<KtNat32>(rounded);
    if (!r) continue;
    KtSample *first_sample = c.list->Head()->item;
    // Must precede p.load, so that the arrays pick up the first sample's zero distance and its
    // index.
    if (add_chosen(chosen, first_sample)) {
      // A memory failure is noted and the remaining components are still tried; the caller sees it
      // in the returned status.
      status |= KI_STATUS_NO_MEMORY;
      continue;
    }
    PassArrays p;
    if (p.load(*c.list)) {
      status |= KI_STATUS_NO_MEMORY;
      continue;
    }
    const bool inline_distance = a.distance == &KvImageSamplesDistance;
    KtNat32 last = 0;  // the first sample heads the list
    // Each pass measures the pixels against the last choice and finds the next in the same sweep.
    // Take r = 3 and pixels at 0, 1, 4 and 9 on a row: 0 is chosen before the loop, pass 0 finds
    // distances 1, 16 and 81 and picks 9, pass 1 leaves 1 and 16 and picks 4, and pass 2 just
    // measures against 4.
    for (KtNat32 pass = 0; pass < r; ++pass) {
      // An index past the end stands for no candidate left.
      KtNat32 best = p.count;
      KtFloat farthest = -1.0f;
      const KtInt32 index = p.nearest[last];
      const KtFloat lx = p.x[last], ly = p.y[last];
      for (KtNat32 i = 0; i < p.count; ++i) {
        // Zero means already chosen.
        if (p.distance[i] == 0.0f) continue;
        const KtFloat d = inline_distance ? pixel_distance(lx, ly, p.x[i], p.y[i]) : a.distance(p.samples[i], p.samples[last]);
        // Distances only shrink, so they hold the minimum over the choices made so far, including
        // those from brighter levels when update_component ran first. That keeps new samples away
        // from the old ones.
        if (d < p.distance[i]) p.distance[i] = d, p.nearest[i] = index;
        if (p.distance[i] > farthest) farthest = p.distance[i], best = i;
      }
      // The last pass stops after measuring, so the pixels have been compared with the final
      // choice too.
      if (pass + 1 == r || best == p.count) break;
      if (add_chosen(chosen, p.samples[best])) {
        status |= KI_STATUS_NO_MEMORY;
        break;
      }
      // add_chosen changed the sample itself; the arrays must follow, or the next pass could pick
      // it again and store() would overwrite its marks.
      p.distance[best] = 0.0f, p.nearest[best] = p.samples[best]->nearest;
      last = best;
    }
    p.store();
  }
  return status;
}

// The per-pixel luminances (into lum) and their total, and the overall metric.
KtStatus co_calc_overall_image_metric(KtAgarwalContext &a, const KtImage *image, KtFloat *lum) noexcept {
  const KtNat32 w = image->Width, h = image->Height;
  // The total and the overall metric are stored in the context, where level_thresholds and the
  // allotment read them. Resetting matters because the previous run's total is still there.
  a.total_luminance = 0.0f;
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      KtFloat colour[3];
      pixel_colour(image, x, y, colour);
      const KtFloat l = a.luminance(colour, x, y, w, h);
      lum[size_t(y) * w + x] = l;
      a.total_luminance += l;
    }
  // The whole image is measured as a full sphere, 4 * pi, with the same metric as the components,
  // so their quotient is a component's share.
  a.overall_metric = a.metric(a.total_luminance, static_cast<KtFloat>(4 * M_PI), a.metric_user_data);
  return KI_STATUS_OK;
}

int samples_comparator(const void *a, const void *b) {
  const KtFloat x = *static_cast<const KtFloat *>(a), y = *static_cast<const KtFloat *>(b);
  // Comparing instead of subtracting keeps differences below 1 from being cut to 0 in the int
  // result.
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Level thresholds of about equal summed luminance, the lowest 0. A position
// that runs past the last pixel takes the last (largest) value.
KtStatus level_thresholds(const KtAgarwalContext &a, const KtFloat *lum, size_t n, KtFloat *thresholds) noexcept {
  auto *sorted = static_cast<KtFloat *>(KiAllocate(n * sizeof(KtFloat)));
  if (!sorted) return KI_STATUS_NO_MEMORY;
  // Sorts a copy, because the original must stay in pixel order for the threshold tests.
  std::memcpy(sorted, lum, n * sizeof(KtFloat));
  std::qsort(sorted, n, sizeof(KtFloat), samples_comparator);
  const KtFloat q = a.total_luminance / a.levels;
  thresholds[0] = 0.0f;
  size_t i = 0;
  for (KtNat32 j = 1; j < a.levels; ++j) {
    // Each step continues where the last stopped, so thresholds do not decrease. For luminances 1,
    // 1, 2, 4 and two levels, q is 4: the sum reaches 4 after three values and the threshold is
    // the fourth, 4. The top level then holds one pixel and the bottom one all four. For a black
    // image q is 0, and each threshold is the smallest value.
    if (q > 0 && i < n) {
      KtFloat sum = 0.0f;
      while (i < n && sum < q) sum += sorted[i++];
    }
    thresholds[j] = sorted[std::min(i, n - 1)];
  }
  KiDeallocate(sorted);
  return KI_STATUS_OK;
}

// The whole sampling into the caller's vector and chosen samples; on failure
// the caller releases both.
KtStatus co_agarwal_image_sampling(KtAgarwalContext &a, KtImage *image, ComponentVector &all,
                                   ChosenVector &chosen) noexcept {
  if (KtStatus s = image_ready(image)) return s;
  if (!a.levels || !a.luminance || !a.solid_angle || !a.metric || !a.distance) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtNat32 w = image->Width, h = image->Height;
  const size_t n = size_t(w) * h;
  // Releases the scratch arrays on every return, along with samples that have not yet moved to a
  // component.
  struct Scratch {
    KtNat32 *labels = nullptr;
    KtFloat *lum = nullptr, *thresholds = nullptr;
    SampleList level;
    ~Scratch() {
      for (level.SetCursorBegin(); !level.IsEnd(); level.AdvanceCursor()) free_sample(level.GetCurrent());
      KiDeallocate(labels), KiDeallocate(lum), KiDeallocate(thresholds);
    }
  } work;
  work.labels = static_cast<KtNat32 *>(KiAllocate(n * sizeof(KtNat32)));
  work.lum = static_cast<KtFloat *>(KiAllocate(n * sizeof(KtFloat)));
  work.thresholds = static_cast<KtFloat *>(KiAllocate(size_t(a.levels) * sizeof(KtFloat)));
  if (!work.labels || !work.lum || !work.thresholds) return KI_STATUS_NO_MEMORY;
  std::memset(work.labels, 0, n * sizeof(KtNat32));
  if (KtStatus s = co_calc_overall_image_metric(a, image, work.lum)) return s;
  if (KtStatus s = level_thresholds(a, work.lum, n, work.thresholds)) return s;
  // The overall metric divides the allotments; this form rejects NaN as well as zero and negative
  // values.
  if (!(a.overall_metric > 0)) return KI_STATUS_ERROR_BAD_ARGUMENT;

  LabelList deferred;
  // Labels start at 1 because 0 marks a pixel not reached yet. The empty previous range makes the
  // first level subtract nothing.
  KtNat32 next = 1, previous_first = 0, previous_end = 0;
  for (KtNat32 t = a.levels; t-- > 0;) {
    const KtFloat T = work.thresholds[t];
    const KtNat32 first = all.Size();  // the level's labels start at first + 1
    for (size_t i = 0; i < n; ++i) {
      // Pixels from brighter levels keep their label and get no second sample, so a component's
      // list holds just the pixels new at this level although its sums cover the brighter ones
      // inside it. A NaN luminance passes no threshold.
      if (work.labels[i] || !(work.lum[i] >= T)) continue;
      // Any non-zero mark will do, since the labelling below replaces it.
      work.labels[i] = 1;
      KtSample *s = make_sample(static_cast<KtNat32>(i % w), static_cast<KtNat32>(i / w));
      if (!s) return KI_STATUS_NO_MEMORY;
      if (KtStatus st = work.level.Add(s)) {
        // The sample is in no list yet, so the scratch destructor would miss it.
        free_sample(s);
        return st;
      }
    }
    // The origin stays 1 at each level, because the one vector holds all levels and label l sits
    // at l - 1 throughout.
    if (KtStatus s = co_find_image_components(a, image, work.labels, all, 1, &next)) return s;
    const KtNat32 end = all.Size();
    for (KtNat32 k = first; k < end; ++k) {
      KtConnectedComponent &c = all[k];
      if (c.label != k + 1) continue;
      // The component's share of the requested number: with 100 samples, an overall metric of 8
      // and a component metric of 2, it is allotted 25.
      c.allotted_samples = static_cast<KtFloat>(a.samples) *
                           a.metric(c.luminance_sum, c.solid_angle_sum, a.metric_user_data) / a.overall_metric;
      c.remaining_samples = c.allotted_samples;
    }
    for (KtNat32 k = previous_first; k < previous_end; ++k) {
      const KtConnectedComponent &p = all[k];
      if (p.label != k + 1) continue;
      // The previous component's seed pixel now carries the label of the component that encloses
      // it.
      const KtNat32 l = work.labels[size_t(p.seed[1]) * w + p.seed[0]];
      // Subtracts the full allotment, not what remained of it, since that already covers the
      // levels inside. A component allotted 10 around two allotted 3 and 4 keeps 3 for its own
      // pixels. The result may be negative, which leads to deferral. This must come before the
      // choice below.
      all[l - 1].remaining_samples -= p.allotted_samples;
    }
    // The level's samples join their components (in row-major order).
    for (auto *node = work.level.Head(); node; node = node->next) {
      KtSample *s = node->item;
      KtConnectedComponent &c = all[work.labels[size_t(s->pixel[1]) * w + s->pixel[0]] - 1];
      if (!c.list && !(c.list = make_list())) return KI_STATUS_NO_MEMORY;
      if (KtStatus st = c.list->Add(s)) return st;
      // The component's list owns the sample from here on; clearing the item keeps the scratch
      // destructor from freeing it a second time if a later step fails.
      node->item = nullptr;
    }
    work.level.Clear();
    // Measures the new pixels against samples chosen at brighter levels before choosing here. The
    // top level has none, and components below one sample are left for the deferred pass.
    if (t + 1 < a.levels)
      for (KtNat32 k = first; k < end; ++k)
        if (all[k].label == k + 1 && all[k].remaining_samples >= 1.0f)
          if (KtStatus s = update_component(a, all[k].list, chosen)) return s;
    if (KtStatus s = co_agarwal_choose_samples(a, all, first, end, 1, deferred, chosen); KI_FAILED(s)) return s;
    previous_first = first, previous_end = end;
  }

  // Deferred components get one sample each while the count allows.
  KtNat32 left = a.samples > chosen.Size() ? a.samples - chosen.Size() : 0;
  // Walks from the latest deferral, so when the count runs short the dimmer levels are served
  // first.
  for (auto *node = deferred.Head(); node && left; node = node->next) {
    KtConnectedComponent &c = all[node->item - 1];
    if (!c.list || !c.list->Size()) continue;
    if (KtStatus s = add_chosen(chosen, c.list->Head()->item)) return s;
    --left;
  }
  // Waits until the deferred choices are complete, so that these pixels can pick from all chosen
  // samples. A component's own chosen pixel keeps its distance 0.
  for (auto *node = deferred.Head(); node; node = node->next)
    if (KtStatus s = update_component(a, all[node->item - 1].list, chosen)) return s;
  // Reached when the controls ask for zero samples, for instance.
  if (!chosen.Size()) return KI_STATUS_ERROR_BAD_ARGUMENT;

  // Every pixel counts towards its nearest chosen sample. A component that
  // the count ran out for at the top level was never measured: it is now.
  for (KtNat32 k = 0; k < all.Size(); ++k) {
    KtConnectedComponent &c = all[k];
    // Going through the roots' lists visits each admitted pixel once, whatever level it came from.
    if (c.label != k + 1 || !c.list) continue;
    for (auto *node = c.list->Head(); node; node = node->next) {
      KtSample *s = node->item;
      if (s->nearest < 0) update_nearest(a, s, chosen, nullptr);
      KtFloat colour[3];
      pixel_colour(image, s->pixel[0], s->pixel[1], colour);
      // Weights the colour but not the count below, so the average is a weighted sum divided by
      // the plain number of pixels.
      if (a.post) a.post(colour, s->pixel[0], s->pixel[1], w, h);
      KtChosenSampleInfo *info = chosen[static_cast<KtNat32>(s->nearest)];
      for (int i = 0; i < 3; ++i) info->average[i] += colour[i];
      ++info->pixel_count;
    }
  }
  for (KtNat32 i = 0; i < chosen.Size(); ++i) {
    KtChosenSampleInfo *info = chosen[i];
    if (info->pixel_count)
      for (int j = 0; j < 3; ++j) info->average[j] /= static_cast<KtFloat>(info->pixel_count);
  }
  return KI_STATUS_OK;
}

KtStatus co_build_array_of_components(ComponentVector &v, KtConnectedComponent **out) noexcept {
  if (!v.Size()) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto *array = static_cast<KtConnectedComponent *>(KiAllocate(v.Size() * sizeof(KtConnectedComponent)));
  if (!array) return KI_STATUS_NO_MEMORY;
  // Plain record copies: seeds and lists now have two holders. After success the caller must drop
  // the vector's pages without releasing its components.
  for (KtNat32 k = 0; k < v.Size(); ++k) array[k] = v[k];
  *out = array;
  return KI_STATUS_OK;
}

// The chosen infos in list order: the most recently chosen first.
KtStatus co_build_array_of_chosen_samples(ChosenVector &chosen, KtChosenSampleInfo **out) noexcept {
  if (!chosen.Size()) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtNat32 n = chosen.Size();
  auto *array = static_cast<KtChosenSampleInfo *>(KiAllocate(n * sizeof(KtChosenSampleInfo)));
  if (!array) return KI_STATUS_NO_MEMORY;
  // Also shallow, and in reverse. The samples' nearest indices are not renumbered and still follow
  // choosing order: index m is found at n - 1 - m, so with 5 chosen, nearest 0 means array[4].
  for (KtNat32 i = 0; i < n; ++i) array[i] = *chosen[n - 1 - i];
  *out = array;
  return KI_STATUS_OK;
}

// Each component's list becomes an array of its samples in list order; the
// list goes. An empty list leaves a null array.
KtStatus co_build_samp_arrays_for_components(KtConnectedComponent *array, KtNat32 count) noexcept {
  for (KtNat32 k = 0; k < count; ++k) {
    _KtSampleList *list = array[k].list;
    if (!list) continue;
    if (list->Size()) {
      auto **samples = static_cast<KtSample **>(KiAllocate(list->Size() * sizeof(KtSample *)));
      // Components not yet converted keep their lists, and co_release_array_of_components copes
      // with that mix.
      if (!samples) return KI_STATUS_NO_MEMORY;
      KtNat32 i = 0;
      for (auto *node = list->Head(); node; node = node->next) samples[i++] = node->item;
      array[k].samples = samples;
      array[k].sample_count = i;
    }
    // Frees the nodes alone; the samples live on in the new array.
    list->~_KtSampleList();
    KiDeallocate(list);
    array[k].list = nullptr;
  }
  return KI_STATUS_OK;
}

}  // namespace

// Releases what KvAgarwalImageSampling returned. The samples go with the components, so the chosen
// infos' sample pointers must not be used afterwards.
void kv_co_agw_release(KtConnectedComponent *components, KtNat32 component_count, KtChosenSampleInfo *chosen,
                       KtNat32 chosen_count) noexcept {
  co_release_array_of_components(components, component_count);
  co_release_array_of_chosen_samples(chosen, chosen_count);
}

KtStatus KvAgarwalImageSampling(KtImage *image, KtConnectedComponent **components, KtNat32 *component_count,
                                KtChosenSampleInfo **chosen, KtNat32 *chosen_count) noexcept {
  // The four outputs are required. They are cleared right after this test, so a later failure
  // leaves null arrays and zero counts.
  if (!components || !component_count || !chosen || !chosen_count) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *components = nullptr, *chosen = nullptr;
  *component_count = *chosen_count = 0;
  KtCobaltContext *m = kv_co_vars_get_lg_data();
  if (!m) return KI_STATUS_ERROR_BAD_ARGUMENT;
  ComponentVector all(kComponentPage);
  ChosenVector picked(kComponentPage);
  KtStatus status = co_agarwal_image_sampling(m->importance, image, all, picked);
  KtConnectedComponent *array = nullptr;
  KtChosenSampleInfo *infos = nullptr;
  // If this copy fails, the vector still owns the components, and control falls through to the
  // release at the end.
  if (!KI_FAILED(status)) status = co_build_array_of_components(all, &array);
  if (!KI_FAILED(status)) {
    const KtNat32 count = all.Size();
    all.Clear();  // the array holds the components now
    status = co_build_samp_arrays_for_components(array, count);
    if (!KI_FAILED(status)) status = co_build_array_of_chosen_samples(picked, &infos);
    // Ownership is split at this point: the array has the components while picked still has the
    // infos, since building their array was the last step that could fail.
    if (KI_FAILED(status)) {
      co_release_array_of_components(array, count);
      co_release_list_of_chosen(picked);
      return status;
    }
    // Frees the individual records but not their averages, which the array's copies now own. The
    // vector itself is not cleared, so its size can still be read below.
    for (KtNat32 i = 0; i < picked.Size(); ++i) KiDeallocate(picked[i]);  // the array holds the infos now
    *components = array, *component_count = count;
    *chosen = infos, *chosen_count = picked.Size();
    return status;
  }
  co_release_vector_of_components(all);
  co_release_list_of_chosen(picked);
  return status;
}

KtStatus KvFindImageComponents(KtImage *image, KtNat32 *labels, KtConnectedComponent **components, KtNat32 *count,
                               KtNat32 first_label, KtNat32 *next_label) noexcept {
  // Label 0 is reserved for pixels outside, hence the non-zero first label. The caller's label
  // image is both mask and result: its non-zero entries are replaced by root labels, and it needs
  // width * height entries.
  if (!labels || !components || !count || !next_label || !first_label || *next_label != first_label)
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  *components = nullptr, *count = 0;
  KtCobaltContext *m = kv_co_vars_get_lg_data();
  if (!m) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (KtStatus s = image_ready(image)) return s;
  ComponentVector v(kComponentPage);
  KtNat32 next = first_label;
  KtStatus status = co_find_image_components(m->importance, image, labels, v, first_label, &next);
  // An image with no marked pixel gives an empty vector, which this reports as a bad argument. On
  // success the array takes over the seeds and v's destructor frees just the pages; *next_label
  // then becomes first_label plus the count.
  if (!KI_FAILED(status)) status = co_build_array_of_components(v, components);
  if (KI_FAILED(status)) {
    co_release_vector_of_components(v);
    return status;
  }
  *count = v.Size();
  *next_label = next;
  return status;
}

KtStatus KvAgarwalChooseSamples(KtConnectedComponent *components, KtNat32 count, KtNat32 **deferred,
                                KtNat32 *deferred_count, KtChosenSampleInfo **chosen, KtNat32 *chosen_count,
                                KtNat32 first_label) noexcept {
  // The caller supplies components with their samples and remaining_samples filled in; a root at
  // position k must carry label first_label + k to be considered.
  if (!components || !deferred || !deferred_count || !chosen || !chosen_count) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *deferred = nullptr, *chosen = nullptr;
  *deferred_count = *chosen_count = 0;
  KtCobaltContext *m = kv_co_vars_get_lg_data();
  if (!m) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  // Each sample array becomes a list for the choice (in array order) and is
  // restored afterwards.
  for (KtNat32 k = 0; k < count; ++k) components[k].list = nullptr;
  for (KtNat32 k = 0; k < count && !status; ++k) {
    KtConnectedComponent &c = components[k];
    if (!c.samples || !c.sample_count || !(c.list = make_list())) {
      status = KI_STATUS_NO_MEMORY;
      break;
    }
    // Added from the back because the list prepends: for A, B, C the order of adding is C, B, A,
    // which leaves A at the head as the first choice.
    for (KtNat32 i = c.sample_count; i-- > 0;)
      if ((status = c.list->Add(c.samples[i]))) break;
  }
  LabelList labels;
  ChosenVector picked(kComponentPage);
  if (!status) status = co_agarwal_choose_samples(m->importance, components, 0, count, first_label, labels, picked);
  // Runs on failure too. The temporary lists are removed without their samples, which the
  // components' arrays still own.
  for (KtNat32 k = 0; k < count; ++k)
    if (components[k].list) {
      components[k].list->~_KtSampleList();
      KiDeallocate(components[k].list);
      components[k].list = nullptr;
    }
  // Success requires at least one chosen sample and at least one deferred label.
  if (!KI_FAILED(status) && (!picked.Size() || !labels.Size())) status = KI_STATUS_ERROR_BAD_ARGUMENT;
  KtChosenSampleInfo *infos = nullptr;
  KtNat32 *out = nullptr;
  if (!KI_FAILED(status)) status = co_build_array_of_chosen_samples(picked, &infos);
  if (!KI_FAILED(status) && !(out = static_cast<KtNat32 *>(KiAllocate(labels.Size() * sizeof(KtNat32)))))
    status = KI_STATUS_NO_MEMORY;
  if (KI_FAILED(status)) {
    KiDeallocate(infos);  // shallow: the infos' colours still belong to picked
    co_release_list_of_chosen(picked);
    return status;
  }
  KtNat32 i = 0;
  // The labels come out latest first: 4 deferred before 7 is returned as 7, 4.
  for (auto *node = labels.Head(); node; node = node->next) out[i++] = node->item;
  // As in KvAgarwalImageSampling, the averages have passed to the returned array and the separate
  // records are no longer needed.
  for (KtNat32 j = 0; j < picked.Size(); ++j) KiDeallocate(picked[j]);
  *deferred = out, *deferred_count = i;
  *chosen = infos, *chosen_count = picked.Size();
  return status;
}
