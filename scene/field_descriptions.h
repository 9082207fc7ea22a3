// What each field of the scene JSON means, for the schema that editors read:
// one short line per field, and the range of values where the class's
// behaviour or our reader bounds it. Kept as data beside the schema maker.
#pragma once

#include <limits>
#include <span>
#include <string_view>

namespace vistrello {

inline constexpr double kNoBound = std::numeric_limits<double>::quiet_NaN();

struct FieldDescription {
  // The class whose record holds the field ("" for the top level of a scene,
  // "storedBytes" for stored file contents, "*" for a member of a group of
  // any record: a link's "name", a rectangle's "left", a vector's "x").
  std::string_view record;
  // The field's JSON key; a member of a group is "group.member".
  std::string_view field;
  std::string_view text;
  double minimum = kNoBound;
  double maximum = kNoBound;
};

std::span<const FieldDescription> FieldDescriptions();

// The description of `field` of `record`, or null. A group member not
// described for its record takes the "*" entry of its member name.
const FieldDescription* FindFieldDescription(std::string_view record, std::string_view field);

}  // namespace vistrello
