# nlohmann-json, header-only plain C++: Debian's package as it is found. The cross build finds no
# package of the target's for it; it takes the same headers through a folder that holds them alone
# (the host's /usr/include as a whole would bring in its C library).
if(TARGET nlohmann_json::nlohmann_json)
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json REQUIRED)
  return()
endif()
find_path(OVRIN_NLOHMANN_JSON_HEADERS nlohmann/json.hpp PATHS /usr/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(ovrin_json_folder ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ovrin_json_folder})
file(CREATE_LINK ${OVRIN_NLOHMANN_JSON_HEADERS}/nlohmann ${ovrin_json_folder}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${ovrin_json_folder})
