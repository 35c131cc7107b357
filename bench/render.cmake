# The 3D renderer of libtessarinmac, with Embree's own closest-hit loop beside it.
find_package(embree 3 REQUIRED)
target_include_directories(bench_${area} PRIVATE ${PROJECT_SOURCE_DIR}/src/mac)
target_link_libraries(bench_${area} PRIVATE tessarinmac embree)
