# The plot build and renderer of libtessarinmac, with Cairo's image surface beside it as the peer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_include_directories(bench_${area} PRIVATE ${PROJECT_SOURCE_DIR}/src/mac ${PROJECT_SOURCE_DIR}/src/lib/tessarin)
target_link_libraries(bench_${area} PRIVATE tessarinmac PkgConfig::CAIRO)
