# The library's sources and its floating-point flags, in one place for the
# Linux build (the root CMakeLists.txt) and the Windows cross build
# (windows/dll/CMakeLists.txt), so that both compile the same files the same
# way.  A new source file of the library is added here and nowhere else.
#
#   DEDERIR_SOURCES       the sources, relative to the repository root
#   DEDERIR_SOURCE_FILES  the same as absolute paths
#   DEDERIR_FP_FLAGS      compile options every file of the library gets
get_filename_component(dederir_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

set(DEDERIR_SOURCES
  src/entry/dederirdll.cpp
  src/entry/call_with_workspace.cpp
  src/entry/check_and_partition.cpp
  src/entry/workspace_plan.cpp
  src/linalg/chol_decomp.cpp
  src/linalg/triangular_solve.cpp
  src/linalg/lu.cpp
  src/likelihood/exact_likelihood.cpp
  src/likelihood/factor_innovation_cov.cpp
  src/likelihood/solve_autocovariances.cpp
  src/likelihood/build_presample_cov.cpp
  src/likelihood/psi_weights.cpp
  src/likelihood/conditional_residuals.cpp
  src/likelihood/correct_and_assemble.cpp
  src/likelihood/exact_residuals.cpp
)
list(TRANSFORM DEDERIR_SOURCES PREPEND ${dederir_root}/ OUTPUT_VARIABLE DEDERIR_SOURCE_FILES)

# Results must be reproducible bit for bit: no contraction into fused
# multiply-adds, no fast-math, and on 32-bit x86 IEEE double arithmetic on
# SSE2, never the 80-bit x87 registers (the Windows DLL's results are then
# bit-identical to the Linux x86-64 build).
set(DEDERIR_FP_FLAGS -ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  list(APPEND DEDERIR_FP_FLAGS -msse2 -mfpmath=sse)
endif()
