// C++ only. The host plug-in's methods as one table: each row is a selector,
// its runtime type encoding and the C function the runtime calls for it,
// `R entry(void *self, void *_cmd, arguments...)` (the registers of id and
// SEL; session-layer objects as untyped pointers). Rows are made from lambdas:
// the encoding follows from the lambda's own signature, and every entry
// catches what the layer below throws and answers 0 (NO, nil) instead, so
// no exception reaches the host. The runtime layer registers every row; the
// table is read-only after its first use. Its scripting groups hold the
// protocol's 265 methods, each selector once, in the protocol's order.
//
// Pinned answers the host sees as NO though the work was done (the session
// layer answers 18 or 2 on success, and YES means status 0 exactly):
// sessionViewSetIBLName:iblName:, primSetShadowProps:shadowCast:shadowReceive:,
// imageAddImage:inImage:blendImage:blendFactor:, imageScaleImage:scale: and
// imageCreateImage:inImage:copyData: when it copies the pixels.
#ifndef FASTGLOW_SELECTOR_TABLE_H
#define FASTGLOW_SELECTOR_TABLE_H

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace fastglow {

class FastglowCore;

using Bool = signed char;  // the runtime's BOOL
inline constexpr Bool kYes = 1, kNo = 0;
using Text = const char *;  // UTF-8, valid during the call
using Matrix = double (*)[4];
using Entry = void (*)();

struct SelectorRow {
  const char *selector;
  const char *types;
  Entry entry;
};

// How an instance of the plug-in's class is laid out: the runtime's class
// pointer, then the one instance variable "core". The runtime layer checks
// the offset when it registers the class.
struct FastglowObject {
  void *isa;
  FastglowCore *core;
};
inline constexpr const char *kCoreIvar = "core";

// Status results: YES exactly for 0; truth values: YES for non-zero.
inline Bool Ok(unsigned status) { return status == 0 ? kYes : kNo; }
inline Bool Flag(long value) { return value != 0 ? kYes : kNo; }
// Texts: in, the host's UTF-8 as the session layer's narrow text; out, the
// layer's text (null for none), valid until the object's next call.
inline void *In(Text text) { return const_cast<char *>(text); }
inline Text Out(void *text) { return static_cast<Text>(text); }

template <class T>
inline constexpr std::string_view kTypeCode = std::is_pointer_v<T> ? "^v" : "?";
template <> inline constexpr std::string_view kTypeCode<void> = "v";
template <> inline constexpr std::string_view kTypeCode<Bool> = "c";
template <> inline constexpr std::string_view kTypeCode<int> = "i";
template <> inline constexpr std::string_view kTypeCode<unsigned> = "I";
template <> inline constexpr std::string_view kTypeCode<float> = "f";
template <> inline constexpr std::string_view kTypeCode<double> = "d";
template <> inline constexpr std::string_view kTypeCode<Text> = "r*";
template <> inline constexpr std::string_view kTypeCode<Bool *> = "^c";
template <> inline constexpr std::string_view kTypeCode<int *> = "^i";
template <> inline constexpr std::string_view kTypeCode<unsigned *> = "^I";
template <> inline constexpr std::string_view kTypeCode<float *> = "^f";
template <> inline constexpr std::string_view kTypeCode<double *> = "^d";
template <> inline constexpr std::string_view kTypeCode<Matrix> = "^[4d]";

template <class R, class... A>
const char *Encoding() {
  static_assert(kTypeCode<R> != "?" && ((kTypeCode<A> != "?") && ...), "a type the runtime encoding lacks");
  static const std::string text = (std::string(kTypeCode<R>) + "@:" + ... + std::string(kTypeCode<A>));
  return text.c_str();
}

template <class R>
R Nothing() {
  if constexpr (!std::is_void_v<R>) return R{};
}

// The host holds every session-layer object as an untyped pointer, so an
// entry takes it as one (the sanitizer's function check holds the types of a
// call to the definition's) and the lambda sees it typed.
template <class T>
inline constexpr bool kIsObject = std::is_pointer_v<T> && std::is_class_v<std::remove_pointer_t<T>>;
template <class T>
using HostType = std::conditional_t<kIsObject<T>, void *, T>;

// True when the first argument is a session-layer object and null: such a
// call is answered with 0 and never reaches the object.
template <class... A>
bool NullObject(const HostType<A> &...a) {
  if constexpr (sizeof...(A) == 0) {
    return false;
  } else if constexpr (kIsObject<std::tuple_element_t<0, std::tuple<A...>>>) {
    return std::get<0>(std::tie(a...)) == nullptr;
  } else {
    return false;
  }
}

template <class L, class Sig = decltype(&L::operator())>
struct Forward;
template <class L, class R, class... A>
struct Forward<L, R (L::*)(A...) const> {
  static R Call(void *, void *, HostType<A>... a) noexcept {
    if (NullObject<A...>(a...)) return Nothing<R>();
    try {
      return L{}(static_cast<A>(a)...);
    } catch (...) {
      return Nothing<R>();
    }
  }
  static const char *Types() { return Encoding<R, A...>(); }
};

template <class L, class Sig = decltype(&L::operator())>
struct ForwardCore;
template <class L, class R, class... A>
struct ForwardCore<L, R (L::*)(FastglowCore &, A...) const> {
  static R Call(void *self, void *, A... a) noexcept {
    FastglowCore *core = self ? static_cast<FastglowObject *>(self)->core : nullptr;
    if (!core) return Nothing<R>();  // not made by init
    try {
      return L{}(*core, a...);
    } catch (...) {
      return Nothing<R>();
    }
  }
  static const char *Types() { return Encoding<R, A...>(); }
};

// A row whose lambda works on its arguments alone.
template <class L>
SelectorRow Row(const char *selector, L) {
  return {selector, Forward<L>::Types(), reinterpret_cast<Entry>(&Forward<L>::Call)};
}
// A row whose lambda takes the plug-in object's state first.
template <class L>
SelectorRow CoreRow(const char *selector, L) {
  return {selector, ForwardCore<L>::Types(), reinterpret_cast<Entry>(&ForwardCore<L>::Call)};
}

// The protocol's methods in its order, then the class's others.
std::span<const SelectorRow> SelectorTable();

// The groups the table is made of, each in the protocol's order.
std::span<const SelectorRow> CoreRows();
std::span<const SelectorRow> SessionRows();
std::span<const SelectorRow> SessionViewRows();
std::span<const SelectorRow> ObjectRows();    // content, transforms, prims, meshes, instances, images
std::span<const SelectorRow> MaterialRows();
std::span<const SelectorRow> LightCameraRows();  // lights, light studios, cameras
std::span<const SelectorRow> UpdaterRows();
std::span<const SelectorRow> ClassRows();     // init, dealloc and the rest outside the protocol

}  // namespace fastglow

#endif
