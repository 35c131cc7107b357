# The wire format's classes are internal to the library; ZeroMQ (Debian: libzmq3-dev) is the library a
# user would pick instead of the messenger's transport.
target_include_directories(bench_${area} PRIVATE ${PROJECT_SOURCE_DIR}/src/lib/tessarin)
find_library(ZMQ_LIBRARY NAMES zmq REQUIRED)
find_path(ZMQ_INCLUDE_DIR zmq.h REQUIRED)
target_include_directories(bench_${area} PRIVATE ${ZMQ_INCLUDE_DIR})
target_link_libraries(bench_${area} PRIVATE ${ZMQ_LIBRARY})
