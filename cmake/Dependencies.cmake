# Qt, pjproject (static build in a cache folder), libssh, MariaDB's client, OpenSSL.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Xml Multimedia Test)
find_package(PkgConfig REQUIRED)

set(PJPROJECT_DIR "/var/cache/tz83-dispatcher/pjproject-2.12.1-v1" CACHE PATH
    "Install prefix of the pjproject build made by scripts/setup.sh")
set(ENV{PKG_CONFIG_PATH} "${PJPROJECT_DIR}/lib/pkgconfig:$ENV{PKG_CONFIG_PATH}")

pkg_check_modules(PJPROJECT REQUIRED libpjproject)
pkg_check_modules(LIBSSH REQUIRED libssh)
pkg_check_modules(MYSQLCLIENT REQUIRED mysqlclient)
find_package(OpenSSL REQUIRED)

# The imported target of libpjproject misses libcrypto on its link line: use the static set.
add_library(tz83_pjproject INTERFACE)
target_include_directories(tz83_pjproject SYSTEM INTERFACE ${PJPROJECT_STATIC_INCLUDE_DIRS})
target_compile_options(tz83_pjproject INTERFACE ${PJPROJECT_STATIC_CFLAGS_OTHER})
target_link_directories(tz83_pjproject INTERFACE ${PJPROJECT_STATIC_LIBRARY_DIRS})
target_link_libraries(tz83_pjproject INTERFACE ${PJPROJECT_STATIC_LIBRARIES})

add_library(tz83_libssh INTERFACE)
target_include_directories(tz83_libssh SYSTEM INTERFACE ${LIBSSH_INCLUDE_DIRS})
target_link_directories(tz83_libssh INTERFACE ${LIBSSH_LIBRARY_DIRS})
target_link_libraries(tz83_libssh INTERFACE ${LIBSSH_LIBRARIES})

add_library(tz83_mysqlclient INTERFACE)
target_include_directories(tz83_mysqlclient SYSTEM INTERFACE ${MYSQLCLIENT_INCLUDE_DIRS})
target_compile_options(tz83_mysqlclient INTERFACE ${MYSQLCLIENT_CFLAGS_OTHER})
target_link_directories(tz83_mysqlclient INTERFACE ${MYSQLCLIENT_LIBRARY_DIRS})
target_link_libraries(tz83_mysqlclient INTERFACE ${MYSQLCLIENT_LIBRARIES})
