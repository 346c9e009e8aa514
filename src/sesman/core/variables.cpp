/*
** Reading and writing entity variables: the checks around every
** type-specific access (deferred read, class default entity, type match
** with reference following, rights, header-only protection, update), the
** modified mark and notification 114 after a write, and the geometric
** variables derived for classes that serve only some of position, target
** and direction.
**
** Directions shorter than the single-precision 1e-5 are degenerate. A
** disinherit whose parent leaves the item shared fails, so the write never
** reaches the shared item. Caller's
** thread, inside the guard; no lock.
*/
#include <cmath>

#include "ki/notify.h"
#include "sesman/core/sesman_entity.h"
#include "system/kit/cells.h"

namespace {

constexpr double kShortest = static_cast<double>(1e-5f);  // 9.999999747378752e-6
constexpr KtNat32 kNotifyEvent = 1;
constexpr KtStatus kNotServed = 2;

bool common(KtNat32 id) noexcept { return kv_sn_id_type(id) == 0 && (id & KI_ENTITY_ID_NUMBER) <= KI_ENTITY_COMMON_LAST; }

// Type match: a reference is replaced by its final target when the id is of
// another type and may follow; false when the id still does not fit.
bool match_type(KtEntity &e, KtNat32 id) noexcept {
  const KtNat32 type = kv_sn_id_type(id);
  if (type != e->item->entity_class->type && !(id & KI_ENTITY_ID_NO_FOLLOW) && kv_sn_entity_is_reference(e)) {
    KtEntity t = kv_sn_entity_follow(nullptr, e, 1, nullptr);
    if (!t || kv_sn_dead(t) || !t->item) return false;
    e = t;
  }
  return type == 0 || type == e->item->entity_class->type;
}

double length(const double *d) noexcept { return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]); }

KtData triple(KtNat32 type, const double *d) noexcept {
  KtData cell = kv_cell(type);
  for (int k = 0; k < 3; ++k) cell.value.d[k] = d[k];
  return cell;
}

// The class's callbacks of one entity with the caller's owner marker.
struct Geometry {
  KtEntity e;
  KtEntityVarFunc get, set;
  KtNat32 marker;
  KtStatus read(KtNat32 number, KtData *cell) const noexcept { return get(e, e->item->data, marker | number, cell); }
  KtStatus write(KtNat32 number, KtData *cell) const noexcept { return set(e, e->item->data, marker | number, cell); }
  bool readable(KtNat32 number) const noexcept { return get && !KI_FAILED(read(KI_ENTITY_ID_PROBE | number, nullptr)); }
  bool writable(KtNat32 number) const noexcept { return set && !KI_FAILED(write(KI_ENTITY_ID_PROBE | number, nullptr)); }
};

// What a derivation starts from: the id's key, which of target and
// direction the class serves (readable ones for a read, writable ones for a
// write), and the position.
struct Derivation {
  KtNat32 key;
  bool target, direction;
  KtData position;
};

// The checks both derivations make first: true to go on with the position
// read; false with the answer in *status (a probe's 0 among them).
bool derive_start(const Geometry &g, KtNat32 id, bool writing, const KtData *value, Derivation *v,
                  KtStatus *status) noexcept {
  *status = kNotServed;
  if (!g.readable(KI_ENTITY_VAR_POSITION)) return false;
  const KtNat32 key = v->key = kv_sn_id_key(id);
  v->target = writing ? g.writable(KI_ENTITY_VAR_TARGET) : g.readable(KI_ENTITY_VAR_TARGET);
  v->direction = writing ? g.writable(KI_ENTITY_VAR_DIRECTION) : g.readable(KI_ENTITY_VAR_DIRECTION);
  bool served = false;
  if (key == KI_ENTITY_VAR_TARGET) served = v->direction;
  else if (key == KI_ENTITY_VAR_DIRECTION) served = v->target;
  else if (key == KI_ENTITY_VAR_UNIT_DIRECTION) served = v->direction || v->target;
  if (!served) return false;
  *status = KI_STATUS_OK;
  if (kv_sn_id_probe(id)) return false;
  *status = KI_STATUS_BAD_ARGUMENT;
  if (!value) return false;
  v->position = KtData{};
  *status = g.read(KI_ENTITY_VAR_POSITION, &v->position);
  return !KI_FAILED(*status);
}

KtStatus derive_read(const Geometry &g, KtNat32 id, KtData *value) noexcept {
  Derivation v;
  KtStatus s;
  if (!derive_start(g, id, false, value, &v, &s)) return s;
  const KtNat32 key = v.key;
  const bool direction = v.direction;
  const KtData &p = v.position;
  KtData q{};
  double d[3];
  if (key == KI_ENTITY_VAR_TARGET) {
    if (KI_FAILED(s = g.read(KI_ENTITY_VAR_DIRECTION, &q))) return s;
    for (int k = 0; k < 3; ++k) d[k] = p.value.d[k] + q.value.d[k];
    *value = triple(KI_TYPE_DOUBLE_POINT, d);
    return KI_STATUS_OK;
  }
  bool have = false;
  if (key == KI_ENTITY_VAR_UNIT_DIRECTION && direction) {
    s = g.read(KI_ENTITY_VAR_DIRECTION, &q);
    if (!KI_FAILED(s)) {
      for (int k = 0; k < 3; ++k) d[k] = s == KI_STATUS_OK ? q.value.d[k] : 0.0;  // served without value: zero
      have = true;
    }
  }
  if (!have) {
    if (KI_FAILED(s = g.read(KI_ENTITY_VAR_TARGET, &q))) return s;
    for (int k = 0; k < 3; ++k) d[k] = q.value.d[k] - p.value.d[k];
  }
  if (key == KI_ENTITY_VAR_DIRECTION) {
    *value = triple(KI_TYPE_DOUBLE_VECTOR, d);
    return KI_STATUS_OK;
  }
  const double l = length(d);
  if (!(l >= kShortest)) return KI_STATUS_BAD_ARGUMENT;
  for (double &x : d) x /= l;
  *value = triple(KI_TYPE_DOUBLE_VECTOR, d);
  return KI_STATUS_OK;
}

KtStatus derive_write(const Geometry &g, KtNat32 id, KtData *value) noexcept {
  Derivation v;
  KtStatus s;
  if (!derive_start(g, id, true, value, &v, &s)) return s;
  const KtNat32 key = v.key;
  const bool target = v.target, direction = v.direction;
  const KtData &p = v.position;
  KtData q{};
  const double *in = value->value.d;
  double d[3];
  if (key == KI_ENTITY_VAR_TARGET) {
    for (int k = 0; k < 3; ++k) d[k] = in[k] - p.value.d[k];
    KtData cell = triple(KI_TYPE_DOUBLE_VECTOR, d);
    return g.write(KI_ENTITY_VAR_DIRECTION, &cell);
  }
  if (key == KI_ENTITY_VAR_DIRECTION) {
    if (!(length(in) >= kShortest)) return kNotServed;
    for (int k = 0; k < 3; ++k) d[k] = p.value.d[k] + in[k];
    KtData cell = triple(KI_TYPE_DOUBLE_POINT, d);
    return g.write(KI_ENTITY_VAR_TARGET, &cell);
  }
  if (direction && g.readable(KI_ENTITY_VAR_DIRECTION) && g.read(KI_ENTITY_VAR_DIRECTION, &q) == KI_STATUS_OK) {
    const double l = length(q.value.d);
    if (l >= kShortest) {
      for (int k = 0; k < 3; ++k) d[k] = in[k] * l;
      KtData cell = triple(KI_TYPE_DOUBLE_VECTOR, d);
      return g.write(KI_ENTITY_VAR_DIRECTION, &cell);
    }
  }
  if (!target) return kNotServed;
  if (KI_FAILED(s = g.read(KI_ENTITY_VAR_TARGET, &q))) return s;
  for (int k = 0; k < 3; ++k) d[k] = q.value.d[k] - p.value.d[k];
  const double l = length(d);
  if (!(l >= kShortest)) return kNotServed;
  for (int k = 0; k < 3; ++k) d[k] = p.value.d[k] + l * in[k];
  KtData cell = triple(KI_TYPE_DOUBLE_POINT, d);
  return g.write(KI_ENTITY_VAR_TARGET, &cell);
}

}  // namespace

KtStatus kv_sn_entity_get_variable(KtEntity e, KtNat32 id, KtData *value) noexcept {
  if (!kv_sn_tree()) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_entity_complete_read(e) != KI_STATUS_OK) return KI_STATUS_INVALID;
  if (!e && !(e = kv_sn_entity_default_of(id))) return KI_STATUS_BAD_ARGUMENT;
  if (common(id)) return sn_entity_get_pre_def_variable(e, id, value);
  if (kv_sn_dead(e) || !e->item || !match_type(e, id)) return KI_STATUS_BAD_ARGUMENT;
  if (!kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kGetVar)) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 key = kv_sn_id_key(id);
  const KtNat32 mode = id & (KI_ENTITY_ID_PROBE | KI_ENTITY_ID_OWNER);
  if (key != KI_ENTITY_VAR_IMAGE && key != KI_ENTITY_VAR_SHADER_INDEX &&
      !(kv_sn_entity_get_access(e, KI_ENTITY_RIGHT_READ, mode) & KI_ENTITY_RIGHT_READ))
    return kv_sn_id_probe(id) ? KI_STATUS_ACCESS_DENIED : sn_entity_access_failure(e, KI_ENTITY_RIGHT_READ);
  const bool writable = kv_sn_entity_get_access(e, KI_ENTITY_RIGHT_WRITE, KI_ENTITY_ACCESS_QUIET | (id & KI_ENTITY_ID_OWNER)) &
                        KI_ENTITY_RIGHT_WRITE;
  const KtNat32 pass = writable ? id & ~KI_ENTITY_ID_OWNER : id | KI_ENTITY_ID_OWNER;
  if ((e->item->flags & KI_ENTITY_HEADER) && !kv_sn_id_probe(id)) return kv_sn_entity_header_refusal(e, "KiEntityGetVariable()");
  if (!kv_sn_id_probe(id) && key != KI_ENTITY_VAR_IMAGE && key != KI_ENTITY_VAR_SHADER_INDEX && key != KI_ENTITY_VAR_CLASS_DEFINED)
    kv_sn_entity_update_state(e, 0, nullptr);
  if (key == KI_ENTITY_VAR_IMAGE && !kv_sn_id_probe(id)) return kv_sn_entity_get_image(e, 0, value);
  auto get = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kGetVar);  // the update may change it
  if (!get) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus s = get(e, e->item->data, pass, value);
  if (s != kNotServed) return s;
  const Geometry g{e, get, kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kSetVar), pass & KI_ENTITY_ID_OWNER};
  return derive_read(g, id, value);
}

KtStatus kv_sn_entity_set_variable(KtEntity e, KtNat32 id, KtData *value) noexcept {
  if (!kv_sn_tree()) return KI_STATUS_BAD_ARGUMENT;
  if (e && kv_sn_dead(e)) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_entity_complete_read(e) != KI_STATUS_OK) return KI_STATUS_INVALID;
  if (!(id & KI_ENTITY_ID_WRITABLE)) {
    kv_sn_session_output_message(e, "Entity variable %u for 0x%p is not writeable\n", id, static_cast<void *>(e));
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (!e && !(e = kv_sn_entity_default_of(id))) return KI_STATUS_BAD_ARGUMENT;
  if (!e->item) return KI_STATUS_BAD_ARGUMENT;
  if (e->item->flags & KI_ENTITY_HEADER) return kv_sn_entity_header_refusal(e, "KiEntitySetVariable()");
  if (common(id)) return kv_sn_entity_set_common(e, id, value);
  if (!kv_sn_id_probe(id) && (e->item->flags & KI_ENTITY_INHERITED) && KI_FAILED(sn_entity_disinherit(e)))
    return KI_STATUS_BAD_ARGUMENT;
  if (!match_type(e, id)) return KI_STATUS_BAD_ARGUMENT;
  auto set = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kSetVar);
  if (!set) return KI_STATUS_BAD_ARGUMENT;
  if (!(kv_sn_entity_get_access(e, KI_ENTITY_RIGHT_WRITE, id & (KI_ENTITY_ID_PROBE | KI_ENTITY_ID_OWNER)) &
        KI_ENTITY_RIGHT_WRITE))
    return kv_sn_id_probe(id) ? KI_STATUS_ACCESS_DENIED : sn_entity_access_failure(e, KI_ENTITY_RIGHT_WRITE);
  const KtNat32 pass = id & ~KI_ENTITY_ID_OWNER;
  auto get = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kGetVar);
  // Only a flag word carries an operation: a pointer's low word is no flag word.
  const bool word = value && (value->type == KI_TYPE_BITFIELD || value->type == KI_TYPE_NAT32 ||
                              value->type == KI_TYPE_INT32);
  if ((id & KI_ENTITY_ID_FLAG_OPERATION) && get && word && (value->value.n32 & 0xC0000000u)) {
    KtData now{};
    if (get(e, e->item->data, pass, &now) != KI_STATUS_OK) return KI_STATUS_BAD_ARGUMENT;
    const KtNat32 m = value->value.n32 & 0x3FFFFFFFu;
    KtNat32 word = now.value.n32;
    switch (value->value.n32 & 0xC0000000u) {
      case KI_ENTITY_ADD_FLAGS: word |= m; break;
      case KI_ENTITY_REMOVE_FLAGS: word &= ~m; break;
      default: word ^= m; break;
    }
    *value = kv_cell_word(KI_TYPE_BITFIELD, word);
  }
  KtStatus s = set(e, e->item->data, pass, value);
  if (s == kNotServed) s = derive_write(Geometry{e, get, set, 0}, id, value);
  if (KI_FAILED(s)) return s;
  if (s != KI_STATUS_OK || kv_sn_id_probe(id)) return KI_STATUS_OK;
  kv_sn_entity_set_modified(e);
  kv_sn_entity_notify(kNotifyEvent, KV_SN_MSG_VARIABLE_SET, kv_sn_id_key(id), kv_sn_entity_printable(e), e);
  return KI_STATUS_OK;
}

KtStatus sn_entity_disinherit(KtEntity e) noexcept {
  if (!e || kv_sn_dead(e) || !e->item) return KI_STATUS_BAD_ARGUMENT;
  if (!(e->item->flags & KI_ENTITY_INHERITED)) return KI_STATUS_OK;
  if (!e->parent) return KI_STATUS_BAD_ARGUMENT;  // the assignment that copies a root's target comes with copies
  const KtStatus s = kv_sn_entity_action_call(e->parent, KI_ENTITY_ACTION_INHERITED, e, KtNat32{0});
  if (KI_FAILED(s)) return s;
  // A parent that answers without giving a private item would let the
  // write reach the shared one.
  return e->item && !(e->item->flags & KI_ENTITY_INHERITED) ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}
