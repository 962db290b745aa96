# Third-party libraries as imported targets Quorvex::<name>.
# Natively they come from Debian's -dev packages; for Windows from the static
# prefix that scripts/build-win-deps.sh builds (found through pkg-config with
# PKG_CONFIG_LIBDIR, so no native .pc file can leak in).
find_package(PkgConfig REQUIRED)

if(WIN32)
  set(QUORVEX_DEPS_PREFIX "" CACHE PATH "Prefix of the cross-built Windows libraries")
  if(NOT QUORVEX_DEPS_PREFIX)
    execute_process(
      COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-win-deps.sh ${QUORVEX_TRIPLET}
      OUTPUT_VARIABLE _qv_out RESULT_VARIABLE _qv_rc)
    if(NOT _qv_rc EQUAL 0)
      message(FATAL_ERROR "scripts/build-win-deps.sh failed")
    endif()
    string(REGEX MATCH "${QUORVEX_TRIPLET}=([^\n]*)" _qv_m "${_qv_out}")
    set(QUORVEX_DEPS_PREFIX "${CMAKE_MATCH_1}" CACHE PATH "" FORCE)
  endif()
  if(NOT EXISTS "${QUORVEX_DEPS_PREFIX}/lib/pkgconfig")
    message(FATAL_ERROR "No Windows libraries under '${QUORVEX_DEPS_PREFIX}'")
  endif()
  set(ENV{PKG_CONFIG_LIBDIR} "${QUORVEX_DEPS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  list(APPEND CMAKE_FIND_ROOT_PATH "${QUORVEX_DEPS_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${QUORVEX_DEPS_PREFIX}")
endif()

function(quorvex_pkg name)
  pkg_check_modules(_qv_${name} REQUIRED QUIET ${ARGN})
  add_library(Quorvex::${name} INTERFACE IMPORTED GLOBAL)
  if(WIN32)
    # Static link: the private libraries too.
    set(_inc ${_qv_${name}_STATIC_INCLUDE_DIRS})
    set(_libs ${_qv_${name}_STATIC_LDFLAGS})
    set(_cflags ${_qv_${name}_STATIC_CFLAGS_OTHER})
  else()
    set(_inc ${_qv_${name}_INCLUDE_DIRS})
    set(_libs ${_qv_${name}_LINK_LIBRARIES})
    set(_cflags ${_qv_${name}_CFLAGS_OTHER})
  endif()
  set_target_properties(Quorvex::${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_inc}"
    INTERFACE_LINK_LIBRARIES "${_libs}"
    INTERFACE_COMPILE_OPTIONS "${_cflags}")
endfunction()

# The macOS watcher needs libcrypto alone; a watcher-only build looks for
# nothing else.
quorvex_pkg(crypto libcrypto)
if(QUORVEX_MAC_WATCHER_ONLY)
  return()
endif()

find_package(Threads REQUIRED)
quorvex_pkg(x264 x264)
quorvex_pkg(openh264 openh264)
quorvex_pkg(lame lame)
quorvex_pkg(minizip minizip zlib)

# asio, standalone and header-only. For mingw only its own headers are made
# visible: -I/usr/include would pull glibc's headers into a Windows compile.
add_library(Quorvex::asio INTERFACE IMPORTED GLOBAL)
if(WIN32)
  set(_asio_inc ${CMAKE_BINARY_DIR}/third_party/asio/include)
  file(MAKE_DIRECTORY ${_asio_inc})
  file(CREATE_LINK /usr/include/asio.hpp ${_asio_inc}/asio.hpp SYMBOLIC)
  file(CREATE_LINK /usr/include/asio ${_asio_inc}/asio SYMBOLIC)
  set_target_properties(Quorvex::asio PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_asio_inc}
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_asio_inc}
    INTERFACE_COMPILE_DEFINITIONS "ASIO_STANDALONE;ASIO_NO_DEPRECATED"
    INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
else()
  set_target_properties(Quorvex::asio PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS "ASIO_STANDALONE;ASIO_NO_DEPRECATED"
    INTERFACE_LINK_LIBRARIES Threads::Threads)
endif()

# libyuv: the BGRA to I420 conversion and its scaling. Debian ships no .pc file for
# it natively; the Windows prefix has one.
if(WIN32)
  quorvex_pkg(yuv libyuv)
else()
  find_path(QUORVEX_YUV_INCLUDE libyuv.h REQUIRED)
  find_library(QUORVEX_YUV_LIBRARY yuv REQUIRED)
  add_library(Quorvex::yuv INTERFACE IMPORTED GLOBAL)
  set_target_properties(Quorvex::yuv PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${QUORVEX_YUV_INCLUDE}"
    INTERFACE_LINK_LIBRARIES "${QUORVEX_YUV_LIBRARY}")
endif()
