# TurboJPEG's own API is the floor the wrapper is measured against.
find_library(TURBOJPEG_LIBRARY NAMES turbojpeg REQUIRED)
find_path(TURBOJPEG_INCLUDE_DIR turbojpeg.h REQUIRED)
target_include_directories(bench_${area} PRIVATE ${TURBOJPEG_INCLUDE_DIR})
target_link_libraries(bench_${area} PRIVATE ${TURBOJPEG_LIBRARY})
