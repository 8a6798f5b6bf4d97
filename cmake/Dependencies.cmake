# Qt, pjproject and libssh (static builds in a cache folder), MariaDB's client, OpenSSL.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Xml Multimedia Test)
find_package(PkgConfig REQUIRED)

set(PJPROJECT_DIR "/var/cache/tz83-dispatcher/pjproject-2.12.1-v1" CACHE PATH
    "Install prefix of the pjproject build made by scripts/setup.sh")
set(LIBSSH_DIR "/var/cache/tz83-dispatcher/libssh-0.11.5-v1" CACHE PATH
    "Install prefix of the libssh build made by scripts/setup.sh")
set(ENV{PKG_CONFIG_PATH} "${PJPROJECT_DIR}/lib/pkgconfig:${LIBSSH_DIR}/lib/pkgconfig:$ENV{PKG_CONFIG_PATH}")

pkg_check_modules(PJPROJECT REQUIRED libpjproject)
# 0.11 at least: its SFTP rename replaces an existing file in one step.
pkg_check_modules(LIBSSH REQUIRED libssh>=0.11)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(MYSQLCLIENT REQUIRED mysqlclient)
find_package(OpenSSL REQUIRED)

# The imported target of libpjproject misses libcrypto on its link line: use the static set.
add_library(tz83_pjproject INTERFACE)
target_include_directories(tz83_pjproject SYSTEM INTERFACE ${PJPROJECT_STATIC_INCLUDE_DIRS})
target_compile_options(tz83_pjproject INTERFACE ${PJPROJECT_STATIC_CFLAGS_OTHER})
target_link_directories(tz83_pjproject INTERFACE ${PJPROJECT_STATIC_LIBRARY_DIRS})
target_link_libraries(tz83_pjproject INTERFACE ${PJPROJECT_STATIC_LIBRARIES})

# The static library, with what its pkg-config file leaves out: an imported library, so that
# the linker sees its own dependencies after it.
find_library(LIBSSH_STATIC_LIBRARY NAMES libssh.a PATHS ${LIBSSH_LIBRARY_DIRS} NO_DEFAULT_PATH)
if(NOT LIBSSH_STATIC_LIBRARY)
  message(FATAL_ERROR "No libssh.a in ${LIBSSH_LIBRARY_DIRS}: run scripts/setup.sh")
endif()
add_library(tz83_libssh STATIC IMPORTED GLOBAL)
set_target_properties(tz83_libssh PROPERTIES IMPORTED_LOCATION ${LIBSSH_STATIC_LIBRARY})
target_include_directories(tz83_libssh SYSTEM BEFORE INTERFACE ${LIBSSH_INCLUDE_DIRS})
target_compile_definitions(tz83_libssh INTERFACE LIBSSH_STATIC=1)
target_link_libraries(tz83_libssh INTERFACE OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)

add_library(tz83_mysqlclient INTERFACE)
target_include_directories(tz83_mysqlclient SYSTEM INTERFACE ${MYSQLCLIENT_INCLUDE_DIRS})
target_compile_options(tz83_mysqlclient INTERFACE ${MYSQLCLIENT_CFLAGS_OTHER})
target_link_directories(tz83_mysqlclient INTERFACE ${MYSQLCLIENT_LIBRARY_DIRS})
target_link_libraries(tz83_mysqlclient INTERFACE ${MYSQLCLIENT_LIBRARIES})
