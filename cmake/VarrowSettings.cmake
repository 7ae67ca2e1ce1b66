# Build settings that a release sets and the README lists.
set(VARROW_BUILD_NUMBER "1" CACHE STRING "Build number used outside an application bundle")
set(VARROW_BUNDLE_IDENTIFIER "" CACHE STRING "Bundle identifier used outside an application bundle (empty: none)")
