# The hardening Debian's dpkg-buildflags gives with hardening=+all, for
# every program of the build, with what each target's toolchain can take:
#
#   ELF (Linux)   fortified C library calls, strong stack protector, stack
#                 clash protection, position-independent executables,
#                 read-only relocations bound at start (relro, now); control
#                 flow protection on x86-64 (CET) and arm64 (PAC and BTI)
#   PE (Windows)  address space randomisation with 64-bit entropy and no
#                 executable data (dynamicbase, high-entropy-va, nxcompat);
#                 the stack protector and fortified calls from mingw-w64's
#                 libssp, linked in statically
#
# KLANGIX_STATIC links the program statically, as a static PIE where the C
# library can start one (rcrt1.o); KLANGIX_STATIC_PIE tells which it was.
include(CheckCXXSourceCompiles)

set(KLANGIX_STATIC_PIE OFF)
if(KLANGIX_STATIC AND NOT WIN32)
  if(KLANGIX_HARDEN)
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
    check_cxx_source_compiles("int main() { return 0; }" KLANGIX_CAN_LINK_STATIC_PIE)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(KLANGIX_CAN_LINK_STATIC_PIE)
      set(KLANGIX_STATIC_PIE ON)
    else()
      message(STATUS "klangix: the C library cannot start a static PIE; the static program has fixed addresses")
    endif()
  endif()
  if(KLANGIX_STATIC_PIE)
    set(KLANGIX_STATIC_LINK -static-pie)
  else()
    set(KLANGIX_STATIC_LINK -static)
  endif()
endif()

if(KLANGIX_HARDEN)
  # Fortification needs the optimiser; a build without one gets none.
  if(NOT CMAKE_BUILD_TYPE MATCHES "^(Debug)?$")
    add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  endif()
  add_compile_options(-fstack-protector-strong)
  if(WIN32)
    # At the link the option brings in libssp, which mingw-w64's C library
    # lacks: the stack guard and the checked copies of its functions.
    add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
  else()
    add_compile_options(-fstack-clash-protection -fPIE)
    # A static PIE is one already; -pie beside -static-pie would make a
    # program that loads the C library it holds.
    if(NOT KLANGIX_STATIC_PIE)
      add_link_options(-pie)
    endif()
    add_link_options(-Wl,-z,relro -Wl,-z,now)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
      add_compile_options(-fcf-protection)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
      add_compile_options(-mbranch-protection=standard)
    endif()
  endif()
endif()
