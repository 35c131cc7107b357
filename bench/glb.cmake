# The model loader lives in libtessarinmac; RapidJSON (header-only) is the JSON reader's peer.
target_link_libraries(bench_${area} PRIVATE tessarinmac)
target_include_directories(bench_${area} PRIVATE ${PROJECT_SOURCE_DIR}/src/mac)
