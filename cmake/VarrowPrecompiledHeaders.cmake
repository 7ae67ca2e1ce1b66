# Precompiled Qt, QCoro and standard headers. Nearly every source spends most of its compile time
# parsing the same Qt headers; a few shared precompiled headers, reused by every target whose
# compile flags match, take that away. The clang preset builds without them (clang refuses a
# precompiled header whenever a command-line macro differs), which also keeps the plain includes
# of every source honest. Off by default: measured with gcc 12 here, each compile saved in parsing
# about what it then spent in the kernel mapping the 160 MB header, so the build cost no less.
option(VARROW_PRECOMPILED_HEADERS "Precompile the Qt and QCoro headers shared by most sources" OFF)

set(VARROW_PCH_CORE_HEADERS
    <algorithm> <chrono> <functional> <memory> <optional> <utility> <vector>
    <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument>
    <QJsonObject> <QJsonValue> <QList> <QMap> <QObject> <QPointer> <QProcess>
    <QRegularExpression> <QSet> <QString> <QStringList> <QTimer> <QUrl>
    <QCoroTask> <QCoroNetworkReply>)
set(VARROW_PCH_WIDGETS_HEADERS
    <QAbstractButton> <QApplication> <QColor> <QComboBox> <QFrame> <QHBoxLayout> <QLabel>
    <QLineEdit> <QPainter> <QPainterPath> <QPushButton> <QScrollArea> <QToolButton>
    <QVBoxLayout> <QWidget>)
set(VARROW_PCH_TEST_HEADERS <QtTest> <QSignalSpy> <QTemporaryDir>)

# Holds one precompiled header for the targets that reuse it; the compile flags (position
# independence, sanitizers, QT_NO_KEYWORDS) must be those of the reusing targets.
function(_varrow_pch_holder name)
    cmake_parse_arguments(ARG "" "" "HEADERS;LIBRARIES" ${ARGN})
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Holds the precompiled header of ${name}.\n")
    add_library(${name} OBJECT ${source})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON AUTOMOC OFF)
    target_link_libraries(${name} PRIVATE varrow_warnings ${ARG_LIBRARIES})
    target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

if(VARROW_PRECOMPILED_HEADERS)
    # A precompiled header that does not fit is an error, not a silently slower build.
    target_compile_options(varrow_warnings INTERFACE -Winvalid-pch)
endif()

# varrow_precompiled_headers(<target> <CORE|WIDGETS|TEST|TEST_WIDGETS>): reuse the shared
# precompiled header of that kind (made on first use).
function(varrow_precompiled_headers target kind)
    if(NOT VARROW_PRECOMPILED_HEADERS)
        return()
    endif()
    set(headers ${VARROW_PCH_CORE_HEADERS})
    set(libraries Qt6::Core Qt6::Network Qt6::Concurrent QCoro6::Core QCoro6::Network)
    if(kind MATCHES "WIDGETS$")
        list(APPEND headers ${VARROW_PCH_WIDGETS_HEADERS})
        list(APPEND libraries Qt6::Widgets Qt6::Gui)
    endif()
    if(kind MATCHES "^TEST")
        list(APPEND headers ${VARROW_PCH_TEST_HEADERS})
        list(APPEND libraries Qt6::Test Qt6::HttpServer)
    endif()
    if(NOT kind MATCHES "^(CORE|WIDGETS|TEST|TEST_WIDGETS)$")
        message(FATAL_ERROR "varrow_precompiled_headers: unknown kind ${kind}")
    endif()
    string(TOLOWER "varrow_pch_${kind}" holder)
    if(NOT TARGET ${holder})
        _varrow_pch_holder(${holder} HEADERS ${headers} LIBRARIES ${libraries})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

# Whether `target` links Qt Widgets, directly or through the project's own libraries.
function(varrow_links_widgets out target)
    set(result OFF)
    set(pending ${target})
    set(seen)
    while(pending)
        list(POP_FRONT pending current)
        if(current IN_LIST seen OR NOT TARGET ${current})
            continue()
        endif()
        list(APPEND seen ${current})
        if(current STREQUAL "Qt6::Widgets")
            set(result ON)
            break()
        endif()
        get_target_property(imported ${current} IMPORTED)
        if(imported)
            continue()
        endif()
        get_target_property(links ${current} LINK_LIBRARIES)
        get_target_property(interface_links ${current} INTERFACE_LINK_LIBRARIES)
        foreach(link IN LISTS links interface_links)
            if(link AND NOT link MATCHES "NOTFOUND$")
                list(APPEND pending ${link})
            endif()
        endforeach()
    endwhile()
    set(${out} ${result} PARENT_SCOPE)
endfunction()
