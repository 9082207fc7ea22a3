// A JSON Schema (draft 2020-12) of the scene JSON that `build` reads, made
// from the defaults of the registered classes (SceneJsonDefaults): every
// class's record with its fields, their types and defaults, so that editors
// complete and check scene files. A registered class appears in it with its
// registration.
#pragma once

#include <nlohmann/json.hpp>

namespace vistrello {

nlohmann::ordered_json SceneJsonSchema();

}  // namespace vistrello
