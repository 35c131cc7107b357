# The model loader lives in libtessarinmac; RapidJSON (header-only) is the JSON reader's peer. The image
# benchmarks encode their pictures with the tests' writers and decode them with each library alone too.
target_link_libraries(bench_${area} PRIVATE tessarinmac)
target_include_directories(bench_${area} PRIVATE ${PROJECT_SOURCE_DIR}/src/mac ${PROJECT_SOURCE_DIR}/tests/mac/render/model)
find_package(PNG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_IMAGE_CODECS REQUIRED IMPORTED_TARGET
  libgif libtiff-4 libwebp libwebpmux libheif libopenjp2 stb lcms2)
find_library(TURBOJPEG_LIBRARY NAMES turbojpeg REQUIRED)
find_path(TURBOJPEG_INCLUDE_DIR turbojpeg.h REQUIRED)
target_sources(bench_${area} PRIVATE ${PROJECT_SOURCE_DIR}/tests/mac/render/model/images/TestImages.cpp)
target_include_directories(bench_${area} PRIVATE ${TURBOJPEG_INCLUDE_DIR})
find_package(JPEG REQUIRED)
target_link_libraries(bench_${area} PRIVATE PNG::PNG JPEG::JPEG PkgConfig::BENCH_IMAGE_CODECS ${TURBOJPEG_LIBRARY})
