# Build options, declared once here and mirrored in CMakePresets.json.
option(TAVRO_WERROR "Treat compiler warnings as errors" OFF)
option(TAVRO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TAVRO_TSAN "Build with ThreadSanitizer" OFF)
option(TAVRO_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(TAVRO_BUILD_BENCH "Build the benchmarks in bench/" OFF)

add_compile_options(-Wall -Wextra -Wpedantic)
if(TAVRO_WERROR)
  add_compile_options(-Werror)
endif()
# GCC 12 reports its own std::string and std::vector code once it is inlined
# at -O2 and above (false positives, GCC bugs 105329 and 105651): a release
# build would print pages about libstdc++ and nothing about our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo>:-Wno-restrict;-Wno-array-bounds;-Wno-stringop-overread>")
endif()

if(TAVRO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TAVRO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TAVRO_FUZZ needs clang (use the fuzz preset)")
  endif()
  # Everything is instrumented for coverage; only the fuzz targets get libFuzzer's main.
  # No UBSan here: clang 14 cannot emit coroutines built with it.
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
endif()
if(TAVRO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Third-party packages, found once for every folder. Boost must be 1.81 (Beast
# with C++20 coroutines); Debian's default 1.74 is too old.
find_package(Threads REQUIRED)
find_package(Boost 1.81...<1.82 CONFIG REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MAXMINDDB REQUIRED IMPORTED_TARGET libmaxminddb)
find_package(Protobuf 3.12 REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
find_package(GTest REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Concurrent Gui Widgets Network DBus Svg HttpServer WebEngineWidgets Test)
find_package(QCoro6 0.8 REQUIRED COMPONENTS Core Network DBus)
find_package(Qt6Keychain REQUIRED)
