# The kernel runner runs a kernel library built beside the benchmark.
add_library(bench_glrun_kernels MODULE ${CMAKE_CURRENT_SOURCE_DIR}/kernels/Saxpy.cpp)
target_include_directories(bench_glrun_kernels PRIVATE ${PROJECT_SOURCE_DIR}/include)
set_target_properties(bench_glrun_kernels PROPERTIES PREFIX "" OUTPUT_NAME "saxpy" SUFFIX ".metallib"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/kernels)
add_dependencies(bench_${area} bench_glrun_kernels)
target_link_libraries(bench_${area} PRIVATE tessarinmac)
target_compile_definitions(bench_${area} PRIVATE TESSARIN_BENCH_KERNELS="${CMAKE_CURRENT_BINARY_DIR}/kernels/saxpy")
