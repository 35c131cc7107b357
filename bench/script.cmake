# Boost.Regex is what the regular-expression object is built on, and the library a user would call instead.
find_package(Boost 1.74 REQUIRED COMPONENTS regex)
target_link_libraries(bench_${area} PRIVATE Boost::regex)
