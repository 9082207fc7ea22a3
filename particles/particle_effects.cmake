# The built-in effects of the effect-particle layers whose effect only
# documents carry (included from this folder's CMakeLists.txt).
include(${PROJECT_SOURCE_DIR}/cmake/ClassEffects.cmake)
vistrello_embed_class_effects(vistrello_particles DS_ExplosionConstructor)
