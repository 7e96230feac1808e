# Precompiled headers: Qt, QCoro and GoogleTest headers dominate compile time.
set(NEMBA_COMMON_PCH
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo>
  <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QJsonValue> <QList> <QMap> <QMutex>
  <QObject> <QPointer> <QRegularExpression> <QSet> <QString> <QStringList> <QThread> <QTimer>
  <QUrl> <QUuid> <QVariant>
  <QCoro/QCoroTask>
  <chrono> <functional> <memory> <optional> <variant> <vector>)

# Clang takes one precompiled header for targets whose definitions differ only
# in macros its headers never read (the QT_*_LIB of the modules a target links),
# so the libraries and benchmarks share a single one instead of parsing the same
# headers into a copy each (every copy is some 200 MB in a sanitized build).
# GCC rejects a header built with other options, so there each target keeps its own.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_library(nemba_common_pch STATIC ${CMAKE_CURRENT_LIST_DIR}/PrecompiledHeader.cpp)
  target_link_libraries(nemba_common_pch PRIVATE Qt6::Core QCoro6::Core)
  set_target_properties(nemba_common_pch PROPERTIES AUTOMOC OFF UNITY_BUILD OFF)
  target_precompile_headers(nemba_common_pch PRIVATE ${NEMBA_COMMON_PCH})
endif()

function(nemba_precompile target)
  if(TARGET nemba_common_pch AND NOT ARGN)
    target_precompile_headers(${target} REUSE_FROM nemba_common_pch)
  else()
    target_precompile_headers(${target} PRIVATE ${NEMBA_COMMON_PCH} ${ARGN})
  endif()
endfunction()

# Every other target below <dir> that compiles C++ and has no precompiled header
# of its own takes the shared one: the test fakes and programs, the benchmarks,
# the targets Qt generates for QML modules and resources. Called once the whole
# tree is defined.
function(nemba_precompile_remaining dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$" OR target STREQUAL "nemba_common_pch")
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reused)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cxx|cc)$")
    if(sources)
      target_precompile_headers(${target} REUSE_FROM nemba_common_pch)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    nemba_precompile_remaining(${subdirectory})
  endforeach()
endfunction()
