# SPDX-License-Identifier: Apache-2.0
# Cross-building the probe for 64-bit Arm Linux with Debian's cross compiler
# (package g++-aarch64-linux-gnu). The probe links against nothing, so no
# sysroot is searched.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# Clang cross-builds as well: -DCMAKE_CXX_COMPILER=clang++ takes the target
# below and Debian's aarch64 binutils and headers.
if(NOT DEFINED CMAKE_CXX_COMPILER)
  set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
  set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
endif()
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
