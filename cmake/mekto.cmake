# The libraries of src/ and the walls between them, one definition for the
# native build (CMakeLists.txt) and the web page's (web/CMakeLists.txt).

# The repository's root, whichever build includes this.
get_filename_component(MEKTO_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# System libraries whose headers sit on every compiler's own path
# (/usr/include): a library that does not link one finds, before them,
# headers of the same names that stop the compile. The headers a library's
# own include folder adds (pkg-config's -I) reach only the libraries that
# link it anyway.
#   name  the library's target  the header names walled off
set(mekto_system_libraries libpng sdl2 chafa x11)
set(mekto_system_libpng_target PNG::PNG)
set(mekto_system_libpng_headers png.h libpng/png.h libpng16/png.h)
set(mekto_system_sdl2_target PkgConfig::SDL2)
set(mekto_system_sdl2_headers SDL.h SDL2/SDL.h)
set(mekto_system_chafa_target PkgConfig::CHAFA)
set(mekto_system_chafa_headers chafa.h chafa/chafa.h)
set(mekto_system_x11_target PkgConfig::X11)
set(mekto_system_x11_headers X11/Xlib.h)
foreach(system ${mekto_system_libraries})
  foreach(header ${mekto_system_${system}_headers})
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/walls/${system}/${header} CONTENT
         "#error \"<${header}> belongs to ${system}: only a library that links ${system} includes it\"\n" @ONLY)
  endforeach()
endforeach()

# One library per folder of src/. Its public headers, and nothing else of
# the folder, are offered under an include root of its own
# (build/include/FOLDER/FOLDER/ holds a link to each), so a file sees the
# public headers of its own library and of the libraries it links, and an
# include across the layers fails to compile. The library's own files reach
# its internal headers by a quote include from their folder ("decoder.h").
#   mekto_library(NAME x [FOLDER dir] [SOURCES a.cc...] HEADERS x.h...
#                 [USES lib...] [PRIVATE lib...])
# USES are the libraries whose headers this one's public headers include:
# its callers see them too. PRIVATE ones serve its own files alone. Without
# SOURCES the library is its headers.
function(mekto_library)
  cmake_parse_arguments(L "" "NAME;FOLDER" "SOURCES;HEADERS;USES;PRIVATE" ${ARGN})
  if(NOT L_FOLDER)
    set(L_FOLDER ${L_NAME})
  endif()
  if(NOT L_HEADERS)
    message(FATAL_ERROR "mekto_library(${L_NAME}): no HEADERS; name its public headers")
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${L_FOLDER})
  set(offered ${root}/${L_FOLDER})
  # Made afresh at every configure: a header taken off the list is gone. An
  # older build tree's link to the whole folder goes as a link.
  if(IS_SYMLINK ${offered})
    file(REMOVE ${offered})
  endif()
  file(REMOVE_RECURSE ${offered})
  file(MAKE_DIRECTORY ${offered})
  foreach(header ${L_HEADERS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "mekto_library(${L_NAME}): no ${header} in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${offered}/${header} SYMBOLIC)
  endforeach()

  set(walls "")
  if(L_SOURCES)
    add_library(${L_NAME} ${L_SOURCES})
    target_include_directories(${L_NAME} PUBLIC ${root})
    target_link_libraries(${L_NAME} PUBLIC ${L_USES} PRIVATE ${L_PRIVATE})
    foreach(system ${mekto_system_libraries})
      if(NOT mekto_system_${system}_target IN_LIST L_USES AND
         NOT mekto_system_${system}_target IN_LIST L_PRIVATE)
        list(APPEND walls ${CMAKE_BINARY_DIR}/walls/${system})
      endif()
    endforeach()
    target_include_directories(${L_NAME} PRIVATE ${walls})
  else()
    if(L_PRIVATE)
      message(FATAL_ERROR "mekto_library(${L_NAME}): a library of headers alone has no PRIVATE uses")
    endif()
    add_library(${L_NAME} INTERFACE)
    target_include_directories(${L_NAME} INTERFACE ${root})
    target_link_libraries(${L_NAME} INTERFACE ${L_USES})
  endif()
  # What the tests' rule reads back.
  set_target_properties(${L_NAME} PROPERTIES MEKTO_LINKS "${L_USES};${L_PRIVATE}")
  set_property(DIRECTORY PROPERTY MEKTO_LIBRARY ${L_NAME})
  set_property(GLOBAL APPEND PROPERTY MEKTO_LIBRARIES ${L_NAME})
endfunction()

# True in `result` when library `from` uses `to`, itself or through the
# libraries it uses.
function(mekto_library_uses from to result)
  set(found FALSE)
  if(TARGET ${from})
    get_target_property(links ${from} MEKTO_LINKS)
    if(links)
      foreach(link ${links})
        if(link STREQUAL to)
          set(found TRUE)
        elseif(TARGET ${link})
          mekto_library_uses(${link} ${to} found)
        endif()
        if(found)
          break()
        endif()
      endforeach()
    endif()
  endif()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# The tests of a library link no library that uses it: a tier's tests
# include nothing above it. Stops the configure otherwise.
function(mekto_check_test_libraries test library)
  foreach(link ${ARGN})
    if(NOT link STREQUAL library)
      mekto_library_uses(${link} ${library} above)
      if(above)
        message(FATAL_ERROR "${test}: a test of ${library} links ${link}, which uses ${library}; "
                            "test that there, or with the tiers below")
      endif()
    endif()
  endforeach()
endfunction()

# A test executable beside the code it tests, with the test support:
#   mekto_test(NAME x_test SOURCES x_test.cc LIBS lib... [POSIX])
# It sees the public headers of the libraries it links; beside a library,
# that library's internal headers by quote includes as well. POSIX: the
# test drives the system from outside through POSIX's own calls (processes,
# signals, terminals, owners, file modes and locks) and is not built for
# Windows; what differs between the hosts otherwise is test_system's
# (tests/support/).
function(mekto_test)
  cmake_parse_arguments(T "POSIX" "NAME" "SOURCES;LIBS" ${ARGN})
  if(T_POSIX AND WIN32)
    return()
  endif()
  if(MEKTO_TESTS)
    get_directory_property(tested MEKTO_LIBRARY)
    if(tested)
      mekto_check_test_libraries(${T_NAME} ${tested} ${T_LIBS})
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} mekto_test_support GTest::gtest_main GTest::gmock)
    target_compile_definitions(${T_NAME} PRIVATE
      MEKTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      MEKTO_CORPUS_DIR="${MEKTO_CORPUS_DIR}"
      MEKTO_HAVE_CORPUS=${MEKTO_HAVE_CORPUS}
      MEKTO_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(CMAKE_CROSSCOMPILING)
      # One run of the whole program through the emulator (Wine): listing
      # its cases would take a start of it at build time, and one per case.
      add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    else()
      gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
    endif()
  endif()
endfunction()
