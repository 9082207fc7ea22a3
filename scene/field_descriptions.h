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
  // The values the field means something for (the class knows no others or
  // caps them). Stated in the description; `build` reads every value of the
  // field's type, as the binary form holds any, so these bound nothing...
  double minimum = kNoBound;
  double maximum = kNoBound;
  // ...unless they are the reader's own bounds (wider than the type's).
  bool readerBounds = false;
};

std::span<const FieldDescription> FieldDescriptions();

// The description of `field` of `record`, or null. A group member not
// described for its record takes the "*" entry of its member name.
const FieldDescription* FindFieldDescription(std::string_view record, std::string_view field);

}  // namespace vistrello
