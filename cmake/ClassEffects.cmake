# vistrello_embed_class_effects(TARGET CLASS...)
# Embeds assets/effects/<CLASS>.fx into TARGET as
#   vistrello::res_data::kClassEffect_<CLASS>[] and kClassEffect_<CLASS>_size,
# the built-in effects of layer classes whose effect only documents carry
# (registered with RegisterClassEffect by the subsystem's registration code).
include_guard(GLOBAL)

function(vistrello_embed_class_effects target)
  foreach(class_name ${ARGN})
    set(input ${PROJECT_SOURCE_DIR}/assets/effects/${class_name}.fx)
    set(symbol kClassEffect_${class_name})
    set(output ${CMAKE_CURRENT_BINARY_DIR}/class_effects/${symbol}.cpp)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
              -P ${PROJECT_SOURCE_DIR}/res/file_to_cpp.cmake
      DEPENDS ${input} ${PROJECT_SOURCE_DIR}/res/file_to_cpp.cmake
      COMMENT "Embedding the built-in effect of ${class_name}"
      VERBATIM)
    target_sources(${target} PRIVATE ${output})
  endforeach()
endfunction()
