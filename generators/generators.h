// Every registered generator kind, for the registration and the tests that
// go through all of them. Each kind has a header of its own next to its
// implementation (custom_air_brush.h, twinkling_stars.h, ...).
#pragma once

#include "generators/bling.h"
#include "generators/brown_animation.h"
#include "generators/custom_air_brush.h"
#include "generators/falling_stars.h"
#include "generators/firework_simple.h"
#include "generators/lightning.h"
#include "generators/path_animation.h"
#include "generators/plant.h"
#include "generators/radial_rays.h"
#include "generators/smoke.h"
#include "generators/static_animation.h"
#include "generators/twinkling_stars.h"
