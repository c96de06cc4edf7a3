# The fuzz targets built with the ordinary compiler and a plain main that
# replays their seed corpus and the inputs of past findings
# (regressions/TARGET), one test per target. Included from tests/.
set(_fuzz_dir ${PROJECT_SOURCE_DIR}/tests/fuzz)
file(GLOB _replay_db_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/vantrel_db_*.cpp)
foreach(_target table index run users program)
  set(_extra)
  if(_target STREQUAL "run" OR _target STREQUAL "table")
    set(_extra ${_replay_db_sources})
  endif()
  add_executable(${_target}_replay ${_fuzz_dir}/${_target}_fuzz.cpp ${_fuzz_dir}/replay_main.cpp ${_extra})
  target_include_directories(${_target}_replay PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${_target}_replay PRIVATE vantrel_driver)
  set(_inputs ${_fuzz_dir}/corpus/${_target})
  if(EXISTS ${_fuzz_dir}/regressions/${_target})
    list(APPEND _inputs ${_fuzz_dir}/regressions/${_target})
  endif()
  add_test(NAME fuzz_replay.${_target} COMMAND ${_target}_replay ${_inputs})
endforeach()
