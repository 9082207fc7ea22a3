// Registers the compiled-in scene document (resource 107 of type "DDS",
// written at build time from assets/scenes/default.json) when the program
// starts. Linked as object code so that nothing can drop the registration.
#include <cstddef>
#include <cstdint>
#include <span>

#include "res/module_resources.h"

namespace vistrello {
namespace res_data {
extern const std::uint8_t kRes_DDS_107[];
extern const std::size_t kRes_DDS_107_size;
}  // namespace res_data

namespace {

const bool kDocumentRegistered = [] {
  RegisterModuleResource(
      107, u"DDS",
      std::span<const std::uint8_t>(res_data::kRes_DDS_107, res_data::kRes_DDS_107_size));
  return true;
}();

}  // namespace
}  // namespace vistrello
