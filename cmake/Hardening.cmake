# Debian's hardening flags for the optimised build types: the README's
# default (RelWithDebInfo), hence the .deb made from it, and the static
# Release build of the benchmarks. They are what dpkg-buildflags gives with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all (stack protector strong,
# _FORTIFY_SOURCE=2, format checks, full RELRO with BIND_NOW, PIE), plus the
# stack clash and control-flow protection that later dpkg versions add.
# Left out under sanitizers and the fuzzer, which bring their own runtime
# checks, and in Debug, where _FORTIFY_SOURCE needs optimisation.
# KESTRINE_HARDENED tells the rest of the build (a static link becomes a
# static PIE; the package test checks the binary).
option(KESTRINE_HARDENING "Build with Debian's hardening flags" ON)

set(KESTRINE_HARDENED OFF)
if(KESTRINE_HARDENING AND NOT KESTRINE_SANITIZE AND NOT KESTRINE_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(KESTRINE_HARDENED ON)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
                      -Wformat -Werror=format-security)
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # A static link gets -static-pie instead (src/lifecycle); a -pie after it
  # would make the binary dynamic again.
  if(NOT KESTRINE_STATIC)
    include(CheckPIESupported)
    check_pie_supported()
  endif()
endif()
