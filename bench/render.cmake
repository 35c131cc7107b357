# The 3D renderer of libtessarinmac, with Embree's own closest-hit loop and Mesa's llvmpipe (EGL
# without a window, OpenGL ES 3) beside it.
find_package(embree 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GLPEER REQUIRED IMPORTED_TARGET egl glesv2)
target_include_directories(bench_${area} PRIVATE ${PROJECT_SOURCE_DIR}/src/mac)
target_link_libraries(bench_${area} PRIVATE tessarinmac embree PkgConfig::GLPEER)
