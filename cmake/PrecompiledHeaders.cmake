# Precompiled headers. Under C++20 Qt's headers alone come to some 120,000 lines for every file
# that names a QString, and most of the project's files are small: parsing the same system headers
# again was most of the build. Only system headers go in, never our own (a change to one of ours
# would rebuild everything) and never X11's (its macros clash with common names). The fuzz build
# compiles without them, which keeps every reader it fuzzes honest about its own includes.
option(VORNIX_PCH "Precompile the system headers most files include" ON)

set(VORNIX_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <deque> <functional> <limits>
  <map> <memory> <mutex> <optional> <set> <string> <string_view> <utility> <variant> <vector>)
set(VORNIX_PCH_QT_CORE
  <QtCore/QByteArray> <QtCore/QDateTime> <QtCore/QDir> <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QHash>
  <QtCore/QJsonArray> <QtCore/QJsonDocument> <QtCore/QJsonObject> <QtCore/QList> <QtCore/QMap>
  <QtCore/QObject> <QtCore/QPointer> <QtCore/QPointF> <QtCore/QRect> <QtCore/QRectF> <QtCore/QRegularExpression>
  <QtCore/QSet> <QtCore/QSize> <QtCore/QSizeF> <QtCore/QString> <QtCore/QStringList> <QtCore/QTimer> <QtCore/QUrl>
  <QtCore/QUuid> <QtCore/QVariant>)
set(VORNIX_PCH_QT_GUI <QtGui/QColor> <QtGui/QImage>)
set(VORNIX_PCH_QT_WIDGETS
  <QtGui/QPainter> <QtGui/QPainterPath> <QtWidgets/QApplication> <QtWidgets/QLabel> <QtWidgets/QPushButton>
  <QtWidgets/QWidget>)
set(VORNIX_PCH_JSON <nlohmann/json.hpp>)
set(VORNIX_PCH_TESTS <gtest/gtest.h> <gmock/gmock.h>)

# Precompiles the named header sets for `target` (only its own objects).
function(vornix_precompile target)
  if(VORNIX_PCH AND NOT VORNIX_FUZZ)
    set(headers "")
    foreach(set_name IN LISTS ARGN)
      list(APPEND headers ${VORNIX_PCH_${set_name}})
    endforeach()
    target_precompile_headers(${target} PRIVATE ${headers})
    vornix_skip_precompiled_for_gio(${target})
  endif()
endfunction()

# GIO's headers name a field `signals`, which Qt's keywords turn into an access specifier: files
# that include them compile without the precompiled Qt headers (they include GIO first).
function(vornix_skip_precompiled_for_gio target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${source_dir}/${source}")
    endif()
    if(EXISTS "${source}")
      file(STRINGS "${source}" gio_includes REGEX "^#include <gio/")
      if(gio_includes)
        set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endif()
  endforeach()
endfunction()

# `target` takes the headers `owner` precompiled; both must be compiled alike (both executables, or
# both libraries, with the same definitions).
function(vornix_reuse_precompiled target owner)
  if(VORNIX_PCH AND NOT VORNIX_FUZZ)
    target_precompile_headers(${target} REUSE_FROM ${owner})
    vornix_skip_precompiled_for_gio(${target})
  endif()
endfunction()
