# Compiles C and C++ through ccache when it is installed (tools/deps installs it): a file
# compiled before with the same command and the same headers comes from the cache, so a
# rebuild after a checkout, a fresh clone or a changed CMakeLists costs little. A launcher
# given from outside wins; -DCMAKE_CXX_COMPILER_LAUNCHER= (empty) builds without the cache.
# The assembler is left out: the engine's payload comes in by .incbin, which no cache follows.
find_program(KELMOR_CCACHE ccache)
if(KELMOR_CCACHE AND NOT DEFINED CMAKE_CXX_COMPILER_LAUNCHER AND NOT DEFINED ENV{CMAKE_CXX_COMPILER_LAUNCHER})
  set(CMAKE_C_COMPILER_LAUNCHER ${KELMOR_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KELMOR_CCACHE})
endif()
