/*
 * Moves single parameter values between an archive and the parameters. Read32 and Write32 turn the
 * chosen primitive into one archive call and carry the value as raw 32 bits, which the header
 * templates cast to and from the parameter's type. The vector and string readers collect the whole
 * value first and then hand it to Store, which decides whether controllers hear of it.
 */
#include "params/param_io.h"

namespace vistrello {

namespace detail {

// A signed value keeps its bit pattern in the cast: -1 travels as 0xFFFFFFFF, and Write32 casts it
// back to -1.
std::uint32_t Read32(DS_IOF_Virtual& ar, std::string_view field, Primitive32 primitive) {
  switch (primitive) {
    case Primitive32::kInt: {
      std::int32_t v = 0;
      ar.ReadInt(v, field);
      return static_cast<std::uint32_t>(v);
    }
    case Primitive32::kUInt: {
      std::uint32_t v = 0;
      ar.ReadUInt(v, field);
      return v;
    }
    case Primitive32::kULong:
      break;
  }
  std::uint32_t v = 0;
  ar.ReadULong(v, field);
  return v;
}

void Write32(DS_IOF_Virtual& ar, std::uint32_t bits, std::string_view field,
             Primitive32 primitive) {
  switch (primitive) {
    case Primitive32::kInt:
      ar.WriteInt(static_cast<std::int32_t>(bits), field);
      return;
    case Primitive32::kUInt:
      ar.WriteUInt(bits, field);
      return;
    case Primitive32::kULong:
      break;
  }
  ar.WriteULong(bits, field);
}

}  // namespace detail

namespace {

template <class P, class T>
void Store(P& param, const T& v, ParamStore store) {
  // SetValue skips equal values; plain assignment leaves derived state, such as an undo snapshot,
  // at the old value.
  if (store == ParamStore::kSetValue) {
    param.SetValue(v);
  } else {
    param.value = v;
  }
}

}  // namespace

void ReadVectorParam(DS_IOF_Virtual& ar, MediaParamTB<D3DXVECTOR3>& param, std::string_view field,
                     ParamStore store) {
  // Read into a copy: a failed read leaves the parameter as it was.
  D3DXVECTOR3 v = param.value;
  ar.BeginGroup(field);
  ar.ReadFloat(v.x, "x");
  ar.ReadFloat(v.y, "y");
  ar.ReadFloat(v.z, "z");
  ar.EndGroup();
  Store(param, v, store);
}

void WriteVectorParam(DS_IOF_Virtual& ar, const MediaParamTB<D3DXVECTOR3>& param,
                      std::string_view field) {
  ar.BeginGroup(field);
  ar.WriteFloat(param.value.x, "x");
  ar.WriteFloat(param.value.y, "y");
  ar.WriteFloat(param.value.z, "z");
  ar.EndGroup();
}

void ReadStringParam(DS_IOF_Virtual& ar, MediaParamTB<ds_string>& param, std::string_view field,
                     ParamStore store) {
  // Starting from the current text means it survives when the archive leaves s untouched.
  ds_string s = param.value;
  ar.ReadString(s, field);
  Store(param, s, store);
}

void WriteStringParam(DS_IOF_Virtual& ar, const MediaParamTB<ds_string>& param,
                      std::string_view field) {
  ar.WriteString(param.value, field);
}

}  // namespace vistrello
