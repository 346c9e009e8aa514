/* C++ only.
** The tagged archive's functions that modules on lower rungs reach by
** call-back number (the system's parameter-definition elements), each
** function's type paired with its number so that a caller cannot fetch one
** function under another's type. The records they pass (attribute lists,
** writers, read-stack elements, child records) come with them. The caller
** fetches through its own call-back lookup; any may be absent.
*/
#ifndef KI_KVA_CALLS_H
#define KI_KVA_CALLS_H

#include "ki/control.h"
#include "ki/kva.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/kva_text.h"

namespace kv_kva_call {

using AttributeAdd = KvCall<decltype(&KvKVAAttributeAdd), KI_CALL_BACK_KVA_ATTRIBUTE_ADD>;
using WriteStart = KvCall<decltype(&KvKVAWriteStartElement), KI_CALL_BACK_KVA_WRITE_START_ELEMENT>;
using WriteEnd = KvCall<decltype(&KvKVAWriteEndElement), KI_CALL_BACK_KVA_WRITE_END_ELEMENT>;
using WriteComment = KvCall<decltype(&KvKVAWriteComment), KI_CALL_BACK_KVA_WRITE_COMMENT>;
using WriterFlags = KvCall<decltype(&KvKVAElementWriterGetFlags), KI_CALL_BACK_KVA_ELEMENT_WRITER_GET_FLAGS>;
using StackGetData = KvCall<decltype(&KvKVAReadStackGetData), KI_CALL_BACK_KVA_READ_STACK_GET_DATA>;
using StackSetData = KvCall<decltype(&KvKVAReadStackSetData), KI_CALL_BACK_KVA_READ_STACK_SET_DATA>;
using StackGetPrev = KvCall<decltype(&KvKVAReadStackGetPrev), KI_CALL_BACK_KVA_READ_STACK_GET_PREV>;
using StackGetAttribute = KvCall<decltype(&KvKVAReadStackGetAttribute), KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTE>;
using StackReturn = KvCall<decltype(&KvKVAReadStackReturn), KI_CALL_BACK_KVA_READ_STACK_RETURN>;
using StackSubElements = KvCall<decltype(&KvKVAReadStackGetSubElements), KI_CALL_BACK_KVA_READ_STACK_GET_SUB_ELEMENTS>;
using StackGetId = KvCall<decltype(&KvKVAReadStackGetId), KI_CALL_BACK_KVA_READ_STACK_GET_ID>;
using Declare = KvCall<decltype(&KvKVAInterpreterDeclare), KI_CALL_BACK_KVA_INTERPRETER_DECLARE>;
using DeclareAttributeEx =
    KvCall<decltype(&KvKVAInterpreterDeclareAttributeEx), KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE_EX>;
using DefineEnumeration =
    KvCall<decltype(&KvKVAInterpreterDefineEnumeration), KI_CALL_BACK_KVA_INTERPRETER_DEFINE_ENUMERATION>;
using InterpreterGet = KvCall<decltype(&KvKVAInterpreterGet), KI_CALL_BACK_KVA_INTERPRETER_GET>;
using InterpreterWrite = KvCall<decltype(&KvKVAInterpreterWrite), KI_CALL_BACK_KVA_INTERPRETER_WRITE>;
using DataTypeTag = KvCall<decltype(&KvKVADataTypeGetTag), KI_CALL_BACK_KVA_DATA_TYPE_GET_TAG>;

}  // namespace kv_kva_call

// What a module's element readers and writers use, fetched together while
// the archive module is up; `complete` says whether every member came.
struct KvKvaElementCalls {
  decltype(&KvKVAInterpreterDeclare) declare = nullptr;
  decltype(&KvKVAInterpreterDeclareAttribute) declare_attribute = nullptr;
  decltype(&KvKVAWriteStartElement) start = nullptr;
  decltype(&KvKVAWriteEndElement) end = nullptr;
  decltype(&KvKVAReadStackReturn) hand_up = nullptr;
  decltype(&KvKVAReadStackGetData) get_data = nullptr;
  decltype(&KvKVAReadStackSetData) set_data = nullptr;
  decltype(&KvKVAReadStackGetSubElements) children = nullptr;
  decltype(&KvKVAReadStackGetAttribute) attribute = nullptr;
  decltype(&KvKVAReadStackGetPrev) parent = nullptr;
  decltype(&KvKVAReadStackGetId) element_tag = nullptr;  // the tag of an element being read
  decltype(&KvKVAInterpreterWrite) write = nullptr;
  decltype(&KvKVAMapTAG2LOB) map_tag = nullptr;
  decltype(&KvKVAAttributeAdd) attribute_add = nullptr;
  decltype(&KiKVAObjectDestroy) destroy_object = nullptr;  // an element's object released by its tag

  static KvKvaElementCalls fetch() noexcept {
    KvKvaElementCalls a;
    KvCallBackInto(a.declare, KI_CALL_BACK_KVA_INTERPRETER_DECLARE);
    KvCallBackInto(a.declare_attribute, KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE);
    KvCallBackInto(a.start, KI_CALL_BACK_KVA_WRITE_START_ELEMENT);
    KvCallBackInto(a.end, KI_CALL_BACK_KVA_WRITE_END_ELEMENT);
    KvCallBackInto(a.hand_up, KI_CALL_BACK_KVA_READ_STACK_RETURN);
    KvCallBackInto(a.get_data, KI_CALL_BACK_KVA_READ_STACK_GET_DATA);
    KvCallBackInto(a.set_data, KI_CALL_BACK_KVA_READ_STACK_SET_DATA);
    KvCallBackInto(a.children, KI_CALL_BACK_KVA_READ_STACK_GET_SUB_ELEMENTS);
    KvCallBackInto(a.attribute, KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTE);
    KvCallBackInto(a.parent, KI_CALL_BACK_KVA_READ_STACK_GET_PREV);
    KvCallBackInto(a.element_tag, KI_CALL_BACK_KVA_READ_STACK_GET_ID);
    KvCallBackInto(a.write, KI_CALL_BACK_KVA_INTERPRETER_WRITE);
    KvCallBackInto(a.map_tag, KI_CALL_BACK_KVA_MAP_TAG2LOB);
    KvCallBackInto(a.attribute_add, KI_CALL_BACK_KVA_ATTRIBUTE_ADD);
    KvCallBackInto(a.destroy_object, KI_CALL_BACK_KVA_OBJECT_DESTROY);
    return a;
  }

  bool complete() const noexcept {
    return declare && declare_attribute && start && end && hand_up && get_data && set_data && children && attribute &&
           parent && write && map_tag && attribute_add;
  }
};

#endif
