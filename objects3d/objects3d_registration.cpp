/*
 * Builds one RegisterLayer local for each of the three 3D layer constructor classes, passing its
 * kClassName; the objects end when the call returns.
 */
#include "objects3d/objects3d_registration.h"

#include "document/registry.h"
#include "objects3d/array2d.h"
#include "objects3d/butterfly.h"
#include "objects3d/clock.h"

namespace vistrello {

void RegisterObjects3DReaders() {
  RegisterLayer<DS_ButterflyConstructor> butterfly(DS_ButterflyConstructor::kClassName);
  RegisterLayer<DS_ClockConstructor> clock(DS_ClockConstructor::kClassName);
  RegisterLayer<DS_3D_in_2D_array_Constructor> array(DS_3D_in_2D_array_Constructor::kClassName);
}

}  // namespace vistrello
