# Compiles C and C++ through ccache when it is installed (tools/deps installs it): a file
# compiled before with the same command and the same headers comes from the cache, so
# rebuilding unchanged files costs little (after a clean, a switch of branches, or in a fresh
# clone at the same place: with debug information the folder is part of the command). A
# launcher given from outside wins; -DCMAKE_CXX_COMPILER_LAUNCHER= (empty) builds without it.
# The assembler is left out: the engine's payload comes in by .incbin, which no cache follows.
find_program(KELMOR_CCACHE ccache)
if(KELMOR_CCACHE AND NOT DEFINED CMAKE_CXX_COMPILER_LAUNCHER AND NOT DEFINED ENV{CMAKE_CXX_COMPILER_LAUNCHER})
  set(CMAKE_C_COMPILER_LAUNCHER ${KELMOR_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KELMOR_CCACHE})
endif()
