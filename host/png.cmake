# Panel pictures as PNG files: libpng (Debian's libpng-dev, i386).
find_package(PNG REQUIRED)
target_link_libraries(kvhost PRIVATE PNG::PNG)
