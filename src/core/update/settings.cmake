# Signing trust of the self-update and the identity a release bundle must declare.
set(VARROW_TEAM_IDENTIFIER "BRIMFOLD01" CACHE STRING
    "Team identifier every signed application bundle must carry (10 upper-case letters or digits)")
set(VARROW_TRUSTED_RELEASE_KEYS "" CACHE STRING
    "Comma-separated raw Ed25519 public keys (64 lowercase hex digits each) of the team's release keys; empty: the public key of VARROW_BUNDLE_SIGNING_KEY")
set(VARROW_BUNDLE_SIGNING_KEY "" CACHE FILEPATH
    "Ed25519 private key (PEM) the build signs its bundle with; empty: a development key generated once in the build folder")

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(varrow_default_architecture "x64")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(varrow_default_architecture "arm64")
else()
    string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" varrow_default_architecture)
endif()
set(VARROW_RELEASE_PLATFORM "linux" CACHE STRING
    "Platform an installed bundle's embedded identity must declare")
set(VARROW_RELEASE_ARCHITECTURE "${varrow_default_architecture}" CACHE STRING
    "Architecture (Node.js naming) an installed bundle's embedded identity must declare")

if(NOT VARROW_TEAM_IDENTIFIER MATCHES "^[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]$")
    message(FATAL_ERROR "VARROW_TEAM_IDENTIFIER must be 10 upper-case letters or digits")
endif()

# The key the build signs with. The development key is made once per build folder and never
# leaves it; a release passes its own key file.
set(varrow_signing_key "${VARROW_BUNDLE_SIGNING_KEY}")
if(varrow_signing_key STREQUAL "")
    set(varrow_signing_key "${PROJECT_BINARY_DIR}/signing/development-release-key.pem")
    if(NOT EXISTS "${varrow_signing_key}")
        find_program(VARROW_OPENSSL_EXECUTABLE openssl REQUIRED)
        file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/signing")
        execute_process(
            COMMAND "${VARROW_OPENSSL_EXECUTABLE}" genpkey -algorithm ed25519 -out "${varrow_signing_key}.new"
            RESULT_VARIABLE result ERROR_VARIABLE error)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "Could not generate the development signing key: ${error}")
        endif()
        file(CHMOD "${varrow_signing_key}.new" PERMISSIONS OWNER_READ OWNER_WRITE)
        file(RENAME "${varrow_signing_key}.new" "${varrow_signing_key}")
    endif()
endif()
set_property(GLOBAL PROPERTY VARROW_BUNDLE_SIGNING_KEY_FILE "${varrow_signing_key}")

set(varrow_trusted_keys "${VARROW_TRUSTED_RELEASE_KEYS}")
if(varrow_trusted_keys STREQUAL "")
    # Trust the signing key itself: the raw key is the last 32 bytes of its DER public key.
    find_program(VARROW_OPENSSL_EXECUTABLE openssl REQUIRED)
    execute_process(
        COMMAND "${VARROW_OPENSSL_EXECUTABLE}" pkey -in "${varrow_signing_key}" -pubout -outform DER
                -out "${PROJECT_BINARY_DIR}/signing/signing-public-key.der"
        RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Could not read the bundle signing key ${varrow_signing_key}: ${error}")
    endif()
    file(READ "${PROJECT_BINARY_DIR}/signing/signing-public-key.der" der HEX)
    if(NOT der MATCHES "^302a300506032b6570032100([0-9a-f]+)$")
        message(FATAL_ERROR "${varrow_signing_key} is not an Ed25519 key")
    endif()
    set(varrow_trusted_keys "${CMAKE_MATCH_1}")
endif()
string(REPLACE "," ";" varrow_key_list "${varrow_trusted_keys}")
foreach(key IN LISTS varrow_key_list)
    string(STRIP "${key}" key)
    string(LENGTH "${key}" length)
    if(NOT key MATCHES "^[0-9a-f]+$" OR NOT length EQUAL 64)
        message(FATAL_ERROR "VARROW_TRUSTED_RELEASE_KEYS: \"${key}\" is not 64 lowercase hex digits")
    endif()
endforeach()

target_compile_definitions(VarrowDesktopCore PRIVATE
    VARROW_TEAM_IDENTIFIER="${VARROW_TEAM_IDENTIFIER}"
    VARROW_TRUSTED_RELEASE_KEYS="${varrow_trusted_keys}"
    VARROW_RELEASE_PLATFORM="${VARROW_RELEASE_PLATFORM}"
    VARROW_RELEASE_ARCHITECTURE="${VARROW_RELEASE_ARCHITECTURE}")
