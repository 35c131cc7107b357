# cmake -P: installs the build tree BUILD into a new prefix in a new directory below /tmp (or $TMPDIR)
# and builds EXAMPLE against it, from copies outside the checkout: with find_package(Tessarin) through
# the project CONSUMER, and with the flags pkg-config gives. Neither the installed package files nor
# the two builds may name SOURCE or BUILD. FLAGS are compile and link flags both builds add (the
# sanitizers of an instrumented build).
set(temp_root /tmp)
if(DEFINED ENV{TMPDIR})
  set(temp_root $ENV{TMPDIR})
endif()
string(RANDOM LENGTH 10 tag)
set(TEMP ${temp_root}/tessarin-install.${tag})
set(prefix ${TEMP}/prefix)
set(user ${TEMP}/user)
file(MAKE_DIRECTORY ${user})

# Fails the test, leaving nothing behind.
function(fail text)
  file(REMOVE_RECURSE ${TEMP})
  message(FATAL_ERROR "${text}")
endfunction()

# Fails when `text` names one of the trees that follow `what`.
function(refuse_trees what text)
  foreach(tree ${ARGN})
    string(FIND "${text}" "${tree}" at)
    if(NOT at EQUAL -1)
      fail("${what} names ${tree}")
    endif()
  endforeach()
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(JOIN " " line ${ARGN})
    fail("${line}\nfailed (${status}):\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

# The installed package names its files relative to the prefix only.
file(GLOB_RECURSE package_files ${prefix}/${LIBDIR}/cmake/*.cmake ${prefix}/${LIBDIR}/pkgconfig/*.pc)
list(LENGTH package_files count)
if(count LESS 5)
  fail("the package files are missing: ${package_files}")
endif()
foreach(file IN LISTS package_files)
  file(READ ${file} text)
  refuse_trees(${file} "${text}" ${SOURCE} ${BUILD} ${prefix})
endforeach()

file(COPY_FILE ${EXAMPLE} ${user}/example.cpp)
get_filename_component(consumer_dir ${CONSUMER} DIRECTORY)
file(COPY ${CONSUMER} ${consumer_dir}/mac_linked.cpp DESTINATION ${user})

function(check_runs program)
  run(${program} ${TEMP})
  message(STATUS "${program}: ${out}")
endfunction()

# find_package, the package found through the prefix alone.
run(${CMAKE_COMMAND} -S ${user} -B ${user}/build -G Ninja -DCMAKE_BUILD_TYPE=
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=-O0 ${FLAGS}" -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
run(${CMAKE_COMMAND} --build ${user}/build)
file(READ ${user}/build/build.ninja ninja)
refuse_trees("the build through find_package" "${ninja}" ${SOURCE} ${BUILD})
check_runs(${user}/build/example)
check_runs(${user}/build/mac_linked)

# pkg-config, on the installed .pc files only.
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
run(pkg-config --cflags --libs tessarin)
string(STRIP "${out}" pc_flags)
refuse_trees("pkg-config's flags" "${pc_flags}" ${SOURCE} ${BUILD})
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra UNIX_COMMAND "${FLAGS}")
# No run path of its own: the .pc file's lets the program start.
run(${CXX} -std=c++20 -O0 ${extra} ${user}/example.cpp -o ${user}/example_pc ${pc_flags})
check_runs(${user}/example_pc)
run(pkg-config --libs tessarinmac)
if(NOT out MATCHES "-ltessarinmac" OR NOT out MATCHES "-ltessarin( |\n|$)")
  fail("pkg-config --libs tessarinmac: ${out}")
endif()
file(REMOVE_RECURSE ${TEMP})
