// Reading and writing parameter values inside their owners' records.
//
// Parameters have no record of their own: each owner reads the raw values in
// its record's order and stores them, with SetValue (controllers are told) or
// by direct assignment where the owner's layout says so. These helpers do one
// value each, under the field name the owner gives (its JSON key).
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "document/archive.h"
#include "params/media_param.h"
#include "platform/d3dtypes.h"

namespace vistrello {

// kSetValue: SetValue with no source (controllers hear of a real change);
// kAssign: the value is stored without telling anyone. Each owner's layout
// says which; there is no default.
enum class ParamStore { kAssign, kSetValue };

// The 4-byte primitive a record uses for a 32-bit value.
enum class Primitive32 { kInt, kUInt, kULong };

// Reads/writes one 32-bit value of a parameter with the given primitive.
template <class T>
void ReadParam32(DS_IOF_Virtual& ar, MediaParamTB<T>& param, std::string_view field,
                 Primitive32 primitive, ParamStore store);
template <class T>
void WriteParam32(DS_IOF_Virtual& ar, const MediaParamTB<T>& param, std::string_view field,
                  Primitive32 primitive);

// A vector: three ReadFloat x, y, z (JSON: field: {"x", "y", "z"}).
void ReadVectorParam(DS_IOF_Virtual& ar, MediaParamTB<D3DXVECTOR3>& param, std::string_view field,
                     ParamStore store);
void WriteVectorParam(DS_IOF_Virtual& ar, const MediaParamTB<D3DXVECTOR3>& param,
                      std::string_view field);

// A string: one ReadString (an empty stored string keeps the current value).
void ReadStringParam(DS_IOF_Virtual& ar, MediaParamTB<ds_string>& param, std::string_view field,
                     ParamStore store);
void WriteStringParam(DS_IOF_Virtual& ar, const MediaParamTB<ds_string>& param,
                      std::string_view field);

// --- Template implementations ---

namespace detail {
std::uint32_t Read32(DS_IOF_Virtual& ar, std::string_view field, Primitive32 primitive);
void Write32(DS_IOF_Virtual& ar, std::uint32_t bits, std::string_view field, Primitive32 primitive);
}  // namespace detail

template <class T>
void ReadParam32(DS_IOF_Virtual& ar, MediaParamTB<T>& param, std::string_view field,
                 Primitive32 primitive, ParamStore store) {
  static_assert(sizeof(T) == 4 && std::is_integral_v<T>, "32-bit integer parameters only");
  const T v = static_cast<T>(detail::Read32(ar, field, primitive));
  if (store == ParamStore::kSetValue) {
    param.SetValue(v);
  } else {
    param.value = v;
  }
}

template <class T>
void WriteParam32(DS_IOF_Virtual& ar, const MediaParamTB<T>& param, std::string_view field,
                  Primitive32 primitive) {
  static_assert(sizeof(T) == 4 && std::is_integral_v<T>, "32-bit integer parameters only");
  detail::Write32(ar, static_cast<std::uint32_t>(param.value), field, primitive);
}

}  // namespace vistrello
