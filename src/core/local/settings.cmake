# The presentation runtime whose tool-library documents the application accepts.
set(VARROW_PRESENTATION_MANIFEST_DIGEST "" CACHE STRING
    "Manifest digest (\"sha256:\" and 64 lowercase hex digits) of the one presentation runtime whose tool library the application shows; empty: none")

string(LENGTH "${VARROW_PRESENTATION_MANIFEST_DIGEST}" varrow_manifest_digest_length)
if(NOT VARROW_PRESENTATION_MANIFEST_DIGEST STREQUAL ""
   AND (NOT VARROW_PRESENTATION_MANIFEST_DIGEST MATCHES "^sha256:[0-9a-f]+$"
        OR NOT varrow_manifest_digest_length EQUAL 71))
    message(FATAL_ERROR "VARROW_PRESENTATION_MANIFEST_DIGEST must be \"sha256:\" followed by 64 lowercase hex digits")
endif()

target_compile_definitions(VarrowDesktopCore PRIVATE
    VARROW_PRESENTATION_MANIFEST_DIGEST="${VARROW_PRESENTATION_MANIFEST_DIGEST}")
