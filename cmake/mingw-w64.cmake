# Cross-builds for 64-bit Windows with Debian's mingw-w64
# (scripts/setup.sh windows installs it and builds Qt for Windows):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#   cmake --build build-win && (cd build-win && cpack)
# With Qt for Windows in its cache (scripts/build-qt-windows.sh) the window
# is built too; without it, radioctl.exe and the core's tests alone. With
# SQLite for Windows in its cache (scripts/build-sqlite-windows.sh)
# radioctl.exe keeps its record; without it, none.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RADIODEMO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RADIODEMO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RADIODEMO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${RADIODEMO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RADIODEMO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt for Windows where the set-up built it, or where RADIODEMO_QT_WINDOWS
# says. Its host tools (moc, rcc, uic) are the Linux Qt's of the same
# version. The prefix is a root of its own: under the mingw root it would
# not be found.
if(NOT RADIODEMO_QT_WINDOWS AND DEFINED ENV{RADIODEMO_QT_WINDOWS})
  set(RADIODEMO_QT_WINDOWS $ENV{RADIODEMO_QT_WINDOWS})
endif()
if(NOT RADIODEMO_QT_WINDOWS)
  execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/../scripts/build-qt-windows.sh --prefix
                  OUTPUT_VARIABLE radiodemo_qt_prefix OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE radiodemo_qt_found)
  if(radiodemo_qt_found EQUAL 0 AND EXISTS "${radiodemo_qt_prefix}/lib/cmake/Qt6/Qt6Config.cmake")
    set(RADIODEMO_QT_WINDOWS ${radiodemo_qt_prefix})
  endif()
endif()
if(RADIODEMO_QT_WINDOWS)
  set(RADIODEMO_QT_WINDOWS ${RADIODEMO_QT_WINDOWS} CACHE PATH "Qt for Windows, as scripts/build-qt-windows.sh builds it")
  list(APPEND CMAKE_FIND_ROOT_PATH ${RADIODEMO_QT_WINDOWS})
  list(APPEND CMAKE_PREFIX_PATH ${RADIODEMO_QT_WINDOWS})
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()

# SQLite for Windows, static, where the set-up built it (or where
# SQLite3_INCLUDE_DIR and SQLite3_LIBRARY say). It is no root: CMake's
# FindSQLite3 takes these two as they are.
if(NOT SQLite3_LIBRARY)
  execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/../scripts/build-sqlite-windows.sh --prefix
                  OUTPUT_VARIABLE radiodemo_sqlite_prefix OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE radiodemo_sqlite_found)
  if(radiodemo_sqlite_found EQUAL 0 AND EXISTS "${radiodemo_sqlite_prefix}/lib/libsqlite3.a")
    set(SQLite3_INCLUDE_DIR ${radiodemo_sqlite_prefix}/include CACHE PATH "sqlite3.h for Windows" FORCE)
    set(SQLite3_LIBRARY ${radiodemo_sqlite_prefix}/lib/libsqlite3.a CACHE FILEPATH "libsqlite3.a for Windows" FORCE)
  endif()
endif()
