# Standalone Asio (Debian libasio-dev). It is header only and ships no CMake
# or pkg-config file, so the project makes its own target, quevlan::asio, once
# for every part that includes this file.
include_guard(GLOBAL)

if(NOT TARGET quevlan::asio)
  find_package(Threads REQUIRED)
  find_path(QUEVLAN_ASIO_INCLUDE_DIR asio.hpp)
  if(NOT QUEVLAN_ASIO_INCLUDE_DIR)
    message(FATAL_ERROR "Standalone Asio (asio.hpp) not found. Install the Debian package libasio-dev "
                        "(scripts/install-deps does) or point QUEVLAN_ASIO_INCLUDE_DIR at its include folder.")
  endif()
  add_library(quevlan_asio INTERFACE)
  add_library(quevlan::asio ALIAS quevlan_asio)
  target_include_directories(quevlan_asio SYSTEM INTERFACE ${QUEVLAN_ASIO_INCLUDE_DIR})
  target_compile_definitions(quevlan_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
  target_link_libraries(quevlan_asio INTERFACE Threads::Threads)
endif()
