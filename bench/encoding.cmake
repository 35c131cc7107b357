# msgpack-c's C++ side is header-only (Debian: libmsgpack-cxx-dev).
find_path(MSGPACK_CXX_INCLUDE_DIR msgpack.hpp REQUIRED)
target_include_directories(bench_${area} PRIVATE ${MSGPACK_CXX_INCLUDE_DIR})
target_compile_definitions(bench_${area} PRIVATE MSGPACK_NO_BOOST)
