# Cross build for the target controller: 32-bit little-endian MIPS, Debian's mipsel-linux-gnu
# toolchain. Tests run under qemu-mipsel with the target's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)
# The cross toolchain's own root, then the system root for the :mipsel packages (jsoncpp, GTest)
# under /usr/lib/mipsel-linux-gnu.
set(CMAKE_FIND_ROOT_PATH /usr/mipsel-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel;-L;/usr/mipsel-linux-gnu)
# No procedure descriptor sections: nothing on the target reads them.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mno-pdr")
