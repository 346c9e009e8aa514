// The parameter rows of the item classes. Each item kind lists its
// parameters once, as a macro of rows of three kinds:
//   ROW(Type, "Display Name", value, dimensional)   written by PopulateParams,
//                                                     in the list's order
//   GET(Type, "Display Name", Getter, fail, value)   a getter; fail says when
//                                                     value is written to the
//                                                     output on a failed read
//   SET(Type, "Display Name", Setter, mode, dimensional)  an existing-only or
//                                                     adding setter
// and the class body, its definitions and its defaults are all expanded
// from that one list. Types: Bool, Int, Float, String, Colour, Point,
// Vector. A triple row's value is written to all three components.
#ifndef TESSERA_ITEM_ROWS_H
#define TESSERA_ITEM_ROWS_H

#include <QString>

#include "tessera/tessera_export.h"

namespace tessera {

class TesseraNode;

namespace items {

enum class Type { Bool, Int, Float, String, Colour, Point, Vector };
// When a getter writes its fallback: never, on any failed read, or only
// when the parameter is missing.
enum Fail { Keep, OnFailure, OnMissing };
// Existing-only setters answer 2 for a missing parameter; adding ones add
// it with its type's default first.
enum Mode { Existing, Adding };

struct Row {
  const char *name;
  Type type;
  float value;
  bool dimensional;
};

// The typed reads and writes every generated accessor calls.
template <Type T>
struct Access;

#define TSR_ACCESS_NUMBER(T, Number)                                                                   \
  template <>                                                                                          \
  struct TSR_API Access<Type::T> {                                                                     \
    static int Get(TesseraNode *node, const QString &name, Fail fail, float fallback, Number *out);    \
    static int Set(TesseraNode *node, const QString &name, Mode mode, bool dimensional, Number value); \
  };
TSR_ACCESS_NUMBER(Bool, int)
TSR_ACCESS_NUMBER(Int, int)
TSR_ACCESS_NUMBER(Float, float)
#undef TSR_ACCESS_NUMBER
#define TSR_ACCESS_TRIPLE(T)                                                                                \
  template <>                                                                                               \
  struct TSR_API Access<Type::T> {                                                                          \
    static int Get(TesseraNode *node, const QString &name, Fail fail, float fallback, float *out);          \
    static int Set(TesseraNode *node, const QString &name, Mode mode, bool dimensional, const float *value); \
  };
TSR_ACCESS_TRIPLE(Colour)
TSR_ACCESS_TRIPLE(Point)
TSR_ACCESS_TRIPLE(Vector)
#undef TSR_ACCESS_TRIPLE
template <>
struct TSR_API Access<Type::String> {
  // The empty text when the parameter is missing or not a string.
  static QString Get(TesseraNode *node, const QString &name, Fail fail, float fallback);
  static int Set(TesseraNode *node, const QString &name, Mode mode, bool dimensional, const QString &value);
};

// Adds the rows when the node's first child, as visited so far, is not a
// parameter; AddRows adds them whatever the node holds.
TSR_API void PopulateRows(TesseraNode *node, const Row *rows, int count);
TSR_API void AddRows(TesseraNode *node, const Row *rows, int count);

}  // namespace items
}  // namespace tessera

#define TSR_GETTER_RESULT_Bool int
#define TSR_GETTER_RESULT_Int int
#define TSR_GETTER_RESULT_Float int
#define TSR_GETTER_RESULT_Colour int
#define TSR_GETTER_RESULT_Point int
#define TSR_GETTER_RESULT_Vector int
#define TSR_GETTER_RESULT_String QString
#define TSR_GETTER_ARGS_Bool int *out
#define TSR_GETTER_ARGS_Int int *out
#define TSR_GETTER_ARGS_Float float *out
#define TSR_GETTER_ARGS_Colour float *out
#define TSR_GETTER_ARGS_Point float *out
#define TSR_GETTER_ARGS_Vector float *out
#define TSR_GETTER_ARGS_String
#define TSR_GETTER_PASS_Bool , out
#define TSR_GETTER_PASS_Int , out
#define TSR_GETTER_PASS_Float , out
#define TSR_GETTER_PASS_Colour , out
#define TSR_GETTER_PASS_Point , out
#define TSR_GETTER_PASS_Vector , out
#define TSR_GETTER_PASS_String
#define TSR_SETTER_ARG_Bool int
#define TSR_SETTER_ARG_Int int
#define TSR_SETTER_ARG_Float float
#define TSR_SETTER_ARG_Colour const float *
#define TSR_SETTER_ARG_Point const float *
#define TSR_SETTER_ARG_Vector const float *
#define TSR_SETTER_ARG_String const QString &

#define TSR_NO_ROW(...)
#define TSR_DECLARE_GETTER(T, name, Getter, fail, fallback) TSR_GETTER_RESULT_##T Getter(TSR_GETTER_ARGS_##T);
#define TSR_DECLARE_SETTER(T, name, Setter, mode, dimensional) int Setter(TSR_SETTER_ARG_##T value);
// Inside a class body: the accessors of its row list.
#define TSR_DECLARE_ACCESSORS(ROWS) ROWS(TSR_NO_ROW, TSR_DECLARE_GETTER, TSR_DECLARE_SETTER)

// In the library, with TSR_CLASS defined as the class: the accessors'
// bodies and the class's population table.
#define TSR_DEFINE_GETTER(T, name, Getter, fail, fallback)                                    \
  TSR_GETTER_RESULT_##T TSR_CLASS::Getter(TSR_GETTER_ARGS_##T) {                              \
    return items::Access<items::Type::T>::Get(this, QStringLiteral(name), items::fail,        \
                                              static_cast<float>(fallback) TSR_GETTER_PASS_##T); \
  }
#define TSR_DEFINE_SETTER(T, name, Setter, mode, dimensional)                                             \
  int TSR_CLASS::Setter(TSR_SETTER_ARG_##T value) {                                                       \
    return items::Access<items::Type::T>::Set(this, QStringLiteral(name), items::mode, dimensional, value); \
  }
#define TSR_DEFINE_ACCESSORS(ROWS) ROWS(TSR_NO_ROW, TSR_DEFINE_GETTER, TSR_DEFINE_SETTER)
#define TSR_ROW_ENTRY(T, name, value, dimensional) {name, items::Type::T, static_cast<float>(value), dimensional},
#define TSR_ROWS_TABLE(ROWS) {ROWS(TSR_ROW_ENTRY, TSR_NO_ROW, TSR_NO_ROW)}

#endif
