# Text on the drawing surface beside Cairo's cairo_show_text over the same FreeType face.
find_package(PkgConfig REQUIRED)
find_package(Freetype REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-ft)
target_link_libraries(bench_${area} PRIVATE tessarinmac PkgConfig::CAIRO Freetype::Freetype)
target_include_directories(bench_${area} PRIVATE ${PROJECT_SOURCE_DIR}/src/mac)
