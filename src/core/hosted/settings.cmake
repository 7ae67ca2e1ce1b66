# Hosted endpoints of this build: the control plane's API base URL (also the OAuth resource and
# audience, so it is written exactly as it should be compared) and the identity service's two
# OAuth endpoints. The defaults are placeholders under the reserved ".invalid" domain.
set(VARROW_HOSTED_API_BASE_URL "https://api.varrow.invalid/api" CACHE STRING
    "Hosted control-plane API base URL (HTTPS, path /api)")
set(VARROW_MARQUEN_AUTHORIZATION_URL "https://id.marquen.invalid/oauth/authorize" CACHE STRING
    "Marquen OAuth authorization endpoint (HTTPS, path /oauth/authorize)")
set(VARROW_MARQUEN_TOKEN_URL "https://id.marquen.invalid/api/oauth/token" CACHE STRING
    "Marquen OAuth token endpoint (HTTPS, path /api/oauth/token)")

foreach(setting VARROW_HOSTED_API_BASE_URL VARROW_MARQUEN_AUTHORIZATION_URL VARROW_MARQUEN_TOKEN_URL)
    if(NOT "${${setting}}" MATCHES "^https://[A-Za-z0-9._~:/?@!$&'()*+,;=%-]+$")
        message(FATAL_ERROR "${setting} must be an absolute https:// URL without spaces or quotes: "
                            "\"${${setting}}\"")
    endif()
endforeach()

target_compile_definitions(VarrowDesktopCore PRIVATE
    VARROW_HOSTED_API_BASE_URL="${VARROW_HOSTED_API_BASE_URL}"
    VARROW_MARQUEN_AUTHORIZATION_URL="${VARROW_MARQUEN_AUTHORIZATION_URL}"
    VARROW_MARQUEN_TOKEN_URL="${VARROW_MARQUEN_TOKEN_URL}")
